/*
 * Turns database operations into REST requests and their answers into a result code, an HTTP
 * status and a parsed payload. A public method checks the id, build assembles the request from the
 * current origin and token, send logs it and passes it to the HTTP client, and a handler for that
 * kind of operation sorts the answer. Completions hold the manager weakly, so once its owners let
 * it go, an answer that arrives is dropped without a callback. Logging happens along the way and
 * depends on a sink being set.
 */
#include "core/datasync/datasync_manager.hpp"

#include "core/datasync/datasync_db_modifier.hpp"
#include "core/datasync/datasync_json.hpp"
#include "core/datasync/datasync_origin.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace sarvel::datasync {

namespace {

const char* context_segment(database_context context) {
  switch (context) {
    case app: return "app";
    case user: return "user";
  }
  return "";
}

// The counts are chosen so that each title line is as wide as the 115 characters of frame_line: 52
// + 7 + 56 for "headers" and "queries", 54 + 4 + 57 for "body". A new title needs counts that add
// up the same way.
std::string separator(char c, std::size_t before, const char* word, std::size_t after) {
  return std::string(before, c) + word + std::string(after, c) + "\n";
}

// Built on the first call and kept until the process ends, so returning a reference is valid.
const std::string& frame_line() {
  static const std::string line = std::string(115, '=') + "\n";
  return line;
}

// The body re-written indented when it is JSON, else as it came.
std::string pretty_body(const std::string& body) {
  // Serves the log alone; the body that is sent or parsed is not touched. The tree keeps scalars
  // as text, so {"a":1} is logged with "1" in quotes.
  try {
    std::istringstream in(body);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
  } catch (const boost::property_tree::ptree_error&) {
    return body;
  }
}

// The token never reaches a log.
void dump_headers(std::ostream& out, const std::map<std::string, std::string>& headers) {
  if (headers.empty()) return;
  out << separator('-', 52, "headers", 56);
  for (const auto& header : headers)
    out << header.first << ": " << (boost::iequals(header.first, "Authorization") ? "<hidden>" : header.second)
        << "\n";
  out << "\n";
}

void dump_body(std::ostream& out, const std::string& body) {
  if (body.empty()) return;
  out << separator('-', 54, "body", 57) << pretty_body(body) << "\n";
}

std::string dump_request(const generic_request_info& request) {
  std::ostringstream out;
  out << frame_line() << request.method << " " << request.base_url << request.path << "\n";
  if (!request.queries.empty()) {
    out << separator('-', 52, "queries", 56);
    for (const auto& query : request.queries) {
      out << query.first;
      // A query without a value is listed by its name alone, which keeps it apart from one with an
      // empty value.
      if (query.second) out << ": " << *query.second;
      out << "\n";
    }
    out << "\n";
  }
  dump_headers(out, request.headers);
  dump_body(out, request.body);
  out << frame_line();
  return out.str();
}

std::string dump_response(const generic_response_info& response) {
  std::ostringstream out;
  out << frame_line() << "HTTP " << response.status << "\n";
  dump_headers(out, response.headers);
  dump_body(out, response.body);
  out << frame_line();
  return out.str();
}

// A missing, quoted, blank-padded or out-of-range value reads as nothing.
bool read_etag(const std::map<std::string, std::string>& headers, std::int32_t& revision) {
  for (const auto& header : headers) {
    // Names are not case-sensitive: an "etag" header is the same header.
    if (!boost::iequals(header.first, "ETag")) continue;
    // The first header that matches decides; if its value cannot be converted, no other is tried.
    return boost::conversion::try_lexical_convert(header.second, revision);
  }
  return false;
}

// A response with status 0 counts as no answer. The handlers test this first and may then use the
// response without a null check.
bool answered(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response) {
  return !error && response && response->status != 0;
}

}  // namespace

// The id becomes one segment of the request path. A slash would split it, so that "a/snapshot"
// named another resource, and "." or ".." could be resolved as a step within the path. Other
// characters are left to the sender, which escapes the path.
bool is_safe_database_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos;
}

// Has to be owned by a shared_ptr, because the completions and create_modifier rely on
// shared_from_this.
class datasync_manager_impl : public datasync_manager, public boost::enable_shared_from_this<datasync_manager_impl> {
public:
  datasync_manager_impl(const boost::shared_ptr<datasync_http_client>& client, const std::string& token)
      : client_(client), token_(token) {}

  // Applies to requests built from now on; one already sent keeps the header it was built with.
  void set_token(const std::string& token) override { token_ = token; }
  void set_log_sink(const boost::shared_ptr<datasync_log_sink>& sink) override { sink_ = sink; }

  void create_database(const std::string& id, database_context context, const info_callback& done) override {
    if (sink_) log_text("[Datasync Manager] Creating database --- id: " + id);
    // A refused id is reported before the method returns, in the caller's own stack, while the
    // result of a request comes later through the HTTP client. Callers must be ready for both.
    if (!is_safe_database_id(id)) return done(failure, 0, nullptr);
    // The callback is copied into the completion, so the caller's own copy need not outlive this
    // call.
    send(build("PUT", id, context, ""), "[Datasync Manager] Creating database",
         [weak = weak_self(), done](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
           if (const auto self = weak.lock()) self->on_info(e, r, "[Datasync Manager] Creating database", true, done);
         });
  }

  void get_database_info(const std::string& id, database_context context, const info_callback& done) override {
    if (sink_) log_text("[Datasync Manager] Getting database info --- id: " + id);
    if (!is_safe_database_id(id)) return done(failure, 0, nullptr);
    send(build("GET", id, context, ""), "[Datasync Manager] Getting database info",
         [weak = weak_self(), done](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
           if (const auto self = weak.lock())
             self->on_info(e, r, "[Datasync Manager] Getting database info", false, done);
         });
  }

  void get_database_snapshot(const std::string& id, database_context context,
                             const snapshot_callback& done) override {
    if (sink_) log_text("[Datasync Manager] Getting database snapshot --- id: " + id);
    if (!is_safe_database_id(id)) return done(failure, 0, nullptr);
    // The suffix is added after the check, which would refuse the slash in it.
    send(build("GET", id + "/snapshot", context, ""), "[Datasync Manager] Getting database snapshot",
         [weak = weak_self(), done](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
           if (const auto self = weak.lock()) self->on_snapshot(e, r, done);
         });
  }

  void apply_delta(const std::string& id, database_context context, const database_delta& delta,
                   std::int32_t base_revision, const delta_callback& done) override {
    if (sink_) log_text("[Datasync Manager] Applying delta --- id: " + id + ", revision: " + std::to_string(base_revision));
    // -1 takes the place of a revision where none is known.
    if (!is_safe_database_id(id)) return done(failure, 0, -1);
    // The delta is turned into text here, so the caller may change or release it as soon as this
    // method returns.
    auto request = build("POST", id + "/deltas", context, write_delta(delta));
    // If-Match ties the change to a known state: with base_revision 7 the header is "7", without
    // quotes, and a service that has moved on can refuse the delta instead of applying it to other
    // data.
    request->headers["If-Match"] = std::to_string(base_revision);
    send(request, "[Datasync Manager]  Applying delta",
         [weak = weak_self(), done](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
           if (const auto self = weak.lock()) self->on_delta(e, r, done);
         });
  }

  boost::shared_ptr<datasync_db_modifier> create_modifier(const std::string& id, database_context context,
                                                          std::int32_t base_revision,
                                                          const delta_callback& done) override {
    // The modifier gets a strong reference and the manager keeps none to the modifier, so the two
    // do not form a cycle.
    return make_db_modifier(shared_from_this(), id, context, base_revision, done);
  }

  void delete_database(const std::string& id, database_context context, const delete_callback& done) override {
    if (sink_) log_text("[Datasync Manager] Deleting database --- id: " + id);
    if (!is_safe_database_id(id)) return done(failure, 0);
    send(build("DELETE", id, context, ""), "[Datasync Manager] Deleting database",
         [weak = weak_self(), done](const boost::system::error_code& e, const boost::shared_ptr<generic_response_info>& r) {
           if (const auto self = weak.lock()) self->on_delete(e, r, done);
         });
  }

private:
  // shared_from_this throws if no shared_ptr owns the object, so this cannot be used from the
  // constructor.
  boost::weak_ptr<datasync_manager_impl> weak_self() { return shared_from_this(); }

  // Origin and host are read for each request, so a change of the origin takes effect with the
  // next one. The tail is the id, with a suffix where needed: context app and id "mine" with
  // "/snapshot" give /v1/data/app/databases/mine/snapshot.
  boost::shared_ptr<generic_request_info> build(const std::string& method, const std::string& tail,
                                                database_context context, const std::string& body) const {
    auto request = boost::make_shared<generic_request_info>();
    request->method = method;
    request->base_url = rest_origin();
    request->path = std::string("/v1/data/") + context_segment(context) + "/databases/" + tail;
    request->headers["Host"] = rest_host();
    request->headers["Content-Type"] = "application/json";
    // Without a token the header is left out altogether, rather than sent with nothing after
    // "OAuth".
    if (!token_.empty()) request->headers["Authorization"] = "OAuth " + token_;
    request->body = body;
    return request;
  }

  void send(const boost::shared_ptr<generic_request_info>& request, const char* operation,
            const datasync_http_client::completion& done) {
    if (sink_) log_text(std::string(operation) + " --- sending HTTP request: \n" + dump_request(*request));
    // The flag 1 asks for the body to be read; the engine's adapter turns a non-zero flag into
    // read_body. The info and snapshot handlers parse that body.
    client_->send_request(request, 1, done);
  }

  // Nothing is formatted without a sink.
  void log_text(const std::string& text) const {
    // The local copy keeps the sink alive during the write, even if set_log_sink replaces it
    // meanwhile.
    if (const auto sink = sink_) sink->write(text + "\n");
  }

  // Called by the handlers before they judge the answer, so failed requests are logged too. An
  // error and a response can both be present, and then both are written.
  void log_answer(const char* operation, const boost::system::error_code& error,
                  const boost::shared_ptr<generic_response_info>& response) const {
    if (!sink_) return;
    std::string text = std::string(operation) + " --- received HTTP response: \n";
    if (error) text += sarvel::core::detail::error_log_text(error);
    if (response) text += dump_response(*response);
    log_text(text);
  }

  // Shared by creation and query. A missing answer or an unreadable body gives failure with status
  // 0; a status that is not accepted gives http_error and keeps its number.
  void on_info(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
               const char* operation, bool create, const info_callback& done) {
    log_answer(operation, error, response);
    if (!answered(error, response)) return done(failure, 0, nullptr);
    const long status = response->status;
    // 200 is accepted for both operations, 201 just for a creation: a query answered with 201 ends
    // as http_error.
    if (status != 200 && !(create && status == 201)) return done(http_error, status, nullptr);
    boost::shared_ptr<database_info> info;
    try {
      info = boost::make_shared<database_info>(parse_database_info(response->body));
    } catch (const datasync_exception&) {
      return done(failure, 0, nullptr);
    }
    // Called outside the try block, so an exception thrown by the callback is not mistaken for a
    // faulty body.
    done(success, status, info);
  }

  void on_snapshot(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
                   const snapshot_callback& done) {
    log_answer("[Datasync Manager] Getting database snapshot", error, response);
    if (!answered(error, response)) return done(failure, 0, nullptr);
    const long status = response->status;
    if (status != 200) return done(http_error, status, nullptr);
    boost::shared_ptr<database_snapshot> snapshot;
    try {
      snapshot = boost::make_shared<database_snapshot>(parse_database_snapshot(response->body));
    } catch (const datasync_exception&) {
      return done(failure, 0, nullptr);
    }
    done(success, status, snapshot);
  }

  // The new revision comes from the ETag header and not from the body. 201 with ETag 8 gives
  // success, 201, 8; 409 with ETag 9 gives http_error, 409, 9; either one without a readable ETag
  // gives failure, 0, -1.
  void on_delta(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
                const delta_callback& done) {
    log_answer("[Datasync Manager] Applying delta", error, response);
    if (!answered(error, response)) return done(failure, 0, -1);
    const long status = response->status;
    // 409 and 410 go on to the ETag because the caller is told the revision along with the
    // refusal; other statuses report -1.
    if (status != 201 && status != 409 && status != 410) return done(http_error, status, -1);
    std::int32_t revision = 0;
    if (!read_etag(response->headers, revision)) return done(failure, 0, -1);
    done(status == 201 ? success : http_error, status, revision);
  }

  void on_delete(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
                 const delete_callback& done) {
    log_answer("[Datasync Manager] Deleting database", error, response);
    if (!answered(error, response)) return done(failure, 0);
    const long status = response->status;
    // Integer division accepts the whole 2xx range: 204 / 100 is 2 and means success, 404 / 100 is
    // 4 and means http_error. The body is not looked at.
    done(status / 100 == 2 ? success : http_error, status);
  }

  boost::shared_ptr<datasync_http_client> client_;
  std::string token_;
  // Null means that nothing is logged.
  boost::shared_ptr<datasync_log_sink> sink_;
};

boost::shared_ptr<datasync_manager> make_datasync_manager(const boost::shared_ptr<datasync_http_client>& client,
                                                          const std::string& token) {
  // make_shared sets up the ownership that shared_from_this needs; an object on the stack could
  // not send a request.
  return boost::make_shared<datasync_manager_impl>(client, token);
}

}  // namespace sarvel::datasync
