#include "core/protocol/proppatch_task.hpp"

#include <sstream>
#include <boost/asio/bind_executor.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include "core/fix/xml_parser.hpp"
#include "core/http/http_handlers.hpp"
#include "core/protocol/limited_text_sink.hpp"
#include "core/protocol/multistatus.hpp"
#include "core/util/system_text.hpp"
#include "core/util/url_escape.hpp"

namespace sarvel::core::detail {

namespace {

constexpr std::chrono::milliseconds proppatch_timeout{30000};
constexpr std::chrono::milliseconds proppatch_pause{5000};
constexpr unsigned proppatch_attempts = 3;
constexpr int proppatch_invalid_path = 4;  // core_event error: invalid UNICODE code point
constexpr int proppatch_server_failure = 6;

std::string proppatch_subject(const webdav_host_ptr& host, const proppatch_value& value) {
  return host->quote(value.path) + " " + value.name;
}

void proppatch_retry(const webdav_host_ptr& host, const std::string& key, const proppatch_value_ptr& value) {
  if (!host->delay_task(key, proppatch_pause, true, proppatch_attempts)) {
    host->end_task(key, 2);
    value->complete(false, proppatch_server_failure);
  }
}

// The first of the three middle stages' checks; true when the stage goes on.
bool proppatch_stage_ok(const webdav_host_ptr& host, const boost::system::error_code& error, const std::string& key,
                        const proppatch_value_ptr& value, const boost::shared_ptr<stream_request>& request,
                        const char* stage) {
  if (!host->continue_async(key)) {
    host->forget_request(request->request());
    host->log_line(proppatch_subject(host, *value) + stage + " cancelled");
    return false;
  }
  if (error) {
    host->forget_request(request->request());
    host->log_line(proppatch_subject(host, *value) + stage + error_log_text(error));
    proppatch_retry(host, key, value);
    return false;
  }
  return true;
}

}  // namespace

void proppatch_value::complete(bool success, int code) {
  if (handler) handler(shared_from_this(), success, code);
}

std::string proppatch_body(const std::string& name, const std::string& value) {
  if (value.empty())
    return "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><remove><prop><" + name +
           " xmlns=\"urn:quorin:disk:client:meta\"/></prop></remove></propertyupdate>";
  return "<?xml version=\"1.0\"?><propertyupdate xmlns=\"DAV:\"><set><prop><" + name +
         " xmlns=\"urn:quorin:disk:client:meta\">" + url_escape_reserved(value) + "</" + name +
         "></prop></set></propertyupdate>";
}

void start_proppatch(const webdav_host_ptr& host, const std::string& key, const proppatch_value_ptr& value) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  if (host->queue_fallback_task(key)) return;
  const std::string url = host->request_url(value->path, false);
  const auto context = host->new_request(url);
  const auto request = boost::make_shared<stream_request>(host->io_service(), context);
  if (!context) return;  // offline: the engine decides
  sarvel::core::http::http_headers headers;
  host->add_request_headers(headers, false);
  headers.emplace("Depth", "0");
  const std::string text = proppatch_body(value->name, value->value);
  if (headers.find("Content-Length") == headers.end()) headers.emplace("Content-Length", std::to_string(text.size()));
  const auto body = boost::make_shared<std::istringstream>(text);
  if (url.empty()) {
    host->park_request(context);
    host->log_line(proppatch_subject(host, *value) + " PROPPATCH invalid UNICODE code point");
    host->end_task(key, 2);
    value->complete(false, proppatch_invalid_path);
    return;
  }
  const boost::shared_ptr<std::istream> stream = body;
  request->async_request("PROPPATCH", url, headers,
                         boost::asio::bind_executor(host->strand(),
                                                    [host, key, value, stream, request](const boost::system::error_code& e) {
                                                      on_proppatch_request(host, e, key, value, stream, request);
                                                    }),
                         host->connection(), host->prepare_tls());
  const boost::weak_ptr<stream_request> weak = request;
  host->begin_async_with_timeout(key, proppatch_timeout, [weak] {
    if (const auto r = weak.lock()) r->cancel();
  });
  host->log_line(proppatch_subject(host, *value) +
                 (value->value.empty() ? std::string(" PROPPATCH remove") : " PROPPATCH \"" + value->value + "\""));
}

void on_proppatch_request(const webdav_host_ptr& host, const boost::system::error_code& error, const std::string& key,
                          const proppatch_value_ptr& value, const boost::shared_ptr<std::istream>& body,
                          const boost::shared_ptr<stream_request>& request) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  if (!proppatch_stage_ok(host, error, key, value, request, " PROPPATCH request")) return;
  request->async_write_body(*body, boost::asio::bind_executor(
                                       host->strand(), [host, key, value, body, request](const boost::system::error_code& e) {
                                         on_proppatch_body_sent(host, e, key, value, body, request);
                                       }));
}

void on_proppatch_body_sent(const webdav_host_ptr& host, const boost::system::error_code& error, const std::string& key,
                            const proppatch_value_ptr& value, const boost::shared_ptr<std::istream>& body,
                            const boost::shared_ptr<stream_request>& request) {
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  if (!proppatch_stage_ok(host, error, key, value, request, " PROPPATCH body send")) return;
  const auto headers = boost::make_shared<sarvel::core::http::http_headers>();
  request->async_read_head(*headers, boost::asio::bind_executor(
                                         host->strand(),
                                         [host, key, value, headers, request](const boost::system::error_code& e, long s) {
                                           on_proppatch_response(host, e, s, key, value, headers, request);
                                         }));
}

void on_proppatch_response(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                           const std::string& key, const proppatch_value_ptr& value,
                           const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                           const boost::shared_ptr<stream_request>& request) {
  host->store_cookies(error, status, *headers);
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  if (!host->continue_async(key)) {
    const bool reusable = !error && status != 0 && !host->connection_close_requested(*headers);
    host->release_request(request->request(), !reusable);
    host->log_line(proppatch_subject(host, *value) + " PROPPATCH response cancelled");
    return;
  }
  if (error) {
    host->forget_request(request->request());
    host->log_line(proppatch_subject(host, *value) + " PROPPATCH response" + error_log_text(error));
    return proppatch_retry(host, key, value);
  }
  // Held in memory: an answer past the limit ends as a stream error.
  const auto sink = boost::make_shared<limited_text_sink>(max_xml_document_bytes);
  request->async_read_body(*sink, boost::asio::bind_executor(
                                      host->strand(), [host, status, key, value, sink, request](const boost::system::error_code& e) {
                                        on_proppatch_received(host, e, status, key, value, sink, request);
                                      }));
}

void on_proppatch_received(const webdav_host_ptr& host, const boost::system::error_code& error, long status,
                           const std::string& key, const proppatch_value_ptr& value,
                           const boost::shared_ptr<limited_text_sink>& sink,
                           const boost::shared_ptr<stream_request>& request) {
  boost::system::error_code failure = error;
  bool stream_error = false;
  if (sink) {
    try {
      sink->close();
    } catch (const boost::system::system_error& e) {
      failure = e.code();
    } catch (...) {
      stream_error = true;
    }
  }
  boost::recursive_mutex::scoped_lock lock(host->mutex());
  const std::string subject = proppatch_subject(host, *value);
  if (!host->continue_async(key)) {
    host->release_request(request->request(), failure || stream_error);
    host->log_line(subject + " PROPPATCH receive cancelled");
    return;
  }
  if (failure || stream_error) {
    host->forget_request(request->request());
    host->log_line(stream_error ? subject + " PROPPATCH stream error \a" : subject + " PROPPATCH receive" + error_log_text(failure));
    return proppatch_retry(host, key, value);
  }
  host->park_request(request->request());
  if (status == 200 || status == 207) {
    xml_tree tree;
    std::istringstream in(sink ? sink->text() : std::string());
    try {
      read_xml(in, tree, 0);
    } catch (...) {
      tree.clear();  // reads as an answer without the response
    }
    const request_url_builder builder = [host](const boost::filesystem::path& p, bool special) {
      return host->request_url(p, special);
    };
    const xml_tree* response = parse_multistatus(builder, value->path, tree);
    const xml_tree* prop = response ? multistatus_ok_prop(*response) : nullptr;
    bool found = false;
    if (prop)
      for (const auto& child : *prop)
        if (xml_name_matches(child.first, value->name)) {
          found = true;
          break;
        }
    if (found) {
      host->log_line(subject + " PROPPATCH OK");
      host->end_task(key, 0);
      value->complete(true, 0);
      return;
    }
    host->log_line(subject + " PROPPATCH invalid response");
    return proppatch_retry(host, key, value);
  }
  if (status == 404) {
    host->log_line(subject + " PROPPATCH " + host->http_status_text(status));
    host->end_task(key, 0);
    return;
  }
  if (status <= 0) {
    host->log_line(subject + " PROPPATCH no response");
    return proppatch_retry(host, key, value);
  }
  host->log_line(subject + " PROPPATCH " + host->http_status_text(status));
  if (host->queue_fallback_task(key)) return;
  proppatch_retry(host, key, value);
}

}  // namespace sarvel::core::detail
