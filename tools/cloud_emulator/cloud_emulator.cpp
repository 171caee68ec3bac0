/*
 * Runs an HTTP server on three loopback listeners, HTTPS, plain HTTP and a forward proxy, on two
 * I/O threads owned by impl. An accepted connection becomes a session, which reads a head and a
 * body, applies a scripted fault if one fits, lets dispatch() find the handler, writes the answer
 * and reads the next request. Routes, faults, styles and records live in impl under mutex_;
 * dispatch() copies the handler out and calls it unlocked, so handlers may use the emulator
 * themselves. Pending operations keep a session alive through shared pointers, and code outside
 * its strand reaches it by posting to it.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/cloud_emulator/tunnel.hpp"
#include "tools/cloud_emulator/upload_endpoint.hpp"
#include "tools/cloud_emulator/wire.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <openssl/evp.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

namespace sarvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty string; has_header() tells them apart.
std::string request_record::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return {};
}

bool request_record::has_header(const std::string& name) const {
  for (const auto& h : headers)
    if (beast::iequals(h.first, name)) return true;
  return false;
}

void answer::set_body(std::string text, const std::string& content_type) {
  // Appended, not replaced, so a second call on the same answer would list two content types.
  headers.emplace_back("Content-Type", content_type);
  body = std::make_shared<const std::string>(std::move(text));
}

namespace {

// The text between '?' and '#' of a request target.
std::string query_of(const std::string& target) {
  // For "/a?x=1#f" this gives "x=1"; a target without '?' gives an empty query.
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  const auto hash = target.find('#', question);
  return target.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
}

// Bodies above this size are counted in the records but not copied.
constexpr std::size_t kept_body_limit = 1u << 20;
// Two connections can be served at the same moment, so what handlers share needs a lock. Within
// one connection a strand keeps the order.
constexpr unsigned io_threads = 2;
// Room for one full read: Beast asks for up to 64 KiB per read.
constexpr std::size_t read_room = 1u << 16;

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating zero that
  // EVP_EncodeBlock writes: 4 bytes need 4 * 2 + 1 = 9, and the resize below leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string hex_to_bytes(const std::string& hex) {
  std::string out;
  // An odd last digit is dropped. std::stoi throws for a pair such as "zz".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" range against `size`.
enum class range_result { none, ok, unsatisfiable };
// `none` means that the header is absent, malformed or lists several ranges, and the caller then
// sends the whole content. `first` and `last` are both inclusive and meaningful only for `ok`.
// With size 1000, "bytes=900-" and "bytes=-100" both give 900 to 999.
range_result parse_range(const std::string& value, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  if (value.compare(0, 6, "bytes=") != 0) return range_result::none;
  const std::string range_text = value.substr(6);
  const auto dash = range_text.find('-');
  if (dash == std::string::npos || range_text.find(',') != std::string::npos) return range_result::none;
  const std::string a = range_text.substr(0, dash), b = range_text.substr(dash + 1);
  auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
  if ((!a.empty() && !digits(a)) || (!b.empty() && !digits(b)) || (a.empty() && b.empty())) return range_result::none;
  if (a.empty()) {
    const std::uint64_t n = std::stoull(b);
    if (n == 0 || size == 0) return range_result::unsatisfiable;
    // A suffix longer than the content covers all of it.
    first = n >= size ? 0 : size - n;
    last = size - 1;
    return range_result::ok;
  }
  first = std::stoull(a);
  // An end past the content is pulled back: with size 1000, "990-2000" becomes 990 to 999. For
  // empty content size - 1 wraps round, but the check below then refuses every start, as first >=
  // 0 holds.
  last = b.empty() ? size - 1 : std::min<std::uint64_t>(std::stoull(b), size - 1);
  if (first >= size || (!b.empty() && std::stoull(b) < first)) return range_result::unsatisfiable;
  return range_result::ok;
}

}  // namespace

class cloud_emulator::impl {
public:
  explicit impl(const emulator_options& options);
  ~impl();

  std::uint16_t port(const tcp::acceptor& a) const { return a.local_endpoint().port(); }

  void record(request_record& r);
  // A request whose body was cut off: recorded, and its prefix kept by the upload side.
  void record_cut(request_record r, const std::string& body);
  // Held from a request's arrival until its answer is written.
  std::shared_ptr<void> enter_flight(const std::string& method);
  std::optional<fault> take_fault(const std::string& method, const std::string& path, const std::string& query);
  // A condition left unset fits everything. If query_path is set, a request without a "path"
  // parameter does not fit, since an empty optional never equals a filled one.
  static bool query_fits(const fault& f, const std::string& query) {
    return (!f.query || *f.query == query) && (!f.query_path || query_value(query, "path") == f.query_path);
  }
  // The first queued next-request fault that applies to the request; called with mutex_ held.
  std::deque<fault>::iterator next_fault_for(const std::string& method, const std::string& path,
                                             const std::string& query) {
    // Takes the oldest entry that fits, which need not be the front one; entries for other
    // requests stay queued in their order.
    for (auto it = next_faults_.begin(); it != next_faults_.end(); ++it)
      if ((it->method.empty() || it->method == method) && path.compare(0, it->path_prefix.size(), it->path_prefix) == 0 &&
          query_fits(*it, query))
        return it;
    return next_faults_.end();
  }
  // The fault scripted for exactly this path; called with mutex_ held.
  std::map<std::string, fault>::iterator path_fault_for(const std::string& method, const std::string& path,
                                                        const std::string& query) {
    // Keys are the method, a blank and the path, so a fault for any method begins with the blank.
    // The exact method is tried first, then any method, then the prefixes.
    auto it = path_faults_.find(method + " " + path);
    if (it == path_faults_.end()) it = path_faults_.find(" " + path);
    if (it == path_faults_.end()) it = prefix_fault_for(method, path);
    // Tested only after the entry is chosen: an exact entry whose query does not fit still hides a
    // prefix fault that would.
    if (it != path_faults_.end() && !query_fits(it->second, query)) return path_faults_.end();
    return it;
  }
  // The fault of the longest "prefix*" path the request's path begins with; called with mutex_ held.
  std::map<std::string, fault>::iterator prefix_fault_for(const std::string& method, const std::string& path) {
    auto best = path_faults_.end();
    std::size_t best_size = 0;
    for (auto it = path_faults_.begin(); it != path_faults_.end(); ++it) {
      const auto& key = it->first;
      const auto blank = key.find(' ');
      const std::string key_method = key.substr(0, blank);
      const std::string key_path = key.substr(blank + 1);
      if (key_path.empty() || key_path.back() != '*' || (!key_method.empty() && key_method != method)) continue;
      const std::size_t size = key_path.size() - 1;
      if (path.compare(0, size, key_path, 0, size) == 0 && (best == path_faults_.end() || size > best_size)) {
        best = it;
        best_size = size;
      }
    }
    return best;
  }
  // Keeps a held answer's sending for release_held_answers().
  void hold(std::function<void()> send) {
    // The stored function owns its session, so the connection stays open until the answer is
    // released or the emulator goes.
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(send));
  }
  // Keeps the early end of a request-body stall for end_request_body_stalls().
  void keep_stall(std::function<void()> end) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ends_.push_back(std::move(end));
  }
  // Keeps the early end of an answer's stall for end_answer_stalls().
  void keep_answer_stall(std::function<void()> end) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_stall_ends_.push_back(std::move(end));
  }
  // Only a fault of the request-body kinds; others stay for the answer.
  std::optional<fault> take_body_fault(const std::string& method, const std::string& path, const std::string& query);
  cloud_emulator::head_check head_check_for(const std::string& method, const std::string& path);
  response_style style_for(const std::string& path);
  void dispatch(const request_record& r, std::string& body, answer& a);
  std::optional<std::string> proxy_auth();
  // Where a CONNECT to `port` goes: the emulator's own listeners only; 0 refuses.
  std::uint16_t tunnel_port(std::uint16_t port) const;

  // Declared first: the sockets below must go before the I/O context and TLS context.
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  asio::io_context ioc_;
  tcp::acceptor https_{ioc_};
  tcp::acceptor http_{ioc_};
  tcp::acceptor proxy_{ioc_};
  std::vector<std::thread> threads_;
  // These counters are atomic because the sessions raise them without mutex_ and a test reads them
  // from its own thread.
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<std::uint64_t> handshakes_{0};
  std::atomic<std::uint64_t> answer_bytes_{0};
  // Requests between arrival and answer, in all and per method (a client's own
  // requests beside a test's would blur the total). Shared with the marks the
  // sessions hold: the I/O context destroys its last sessions after the members below.
  struct flight_counts {
    std::mutex mutex;
    std::uint64_t in_flight = 0;
    std::uint64_t max_in_flight = 0;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_method;  // now, most
  };
  const std::shared_ptr<flight_counts> flights_ = std::make_shared<flight_counts>();

  mutable std::mutex mutex_;
  struct route_entry {
    std::string method;
    std::string path;
    bool prefix;
    handler h;
  };
  std::vector<route_entry> routes_;
  struct head_check_entry {
    std::string method;
    std::string path;
    bool prefix;
    cloud_emulator::head_check check;
  };
  std::vector<head_check_entry> head_checks_;
  // Ordered by key, which the search for the longest prefix relies on for ties. Entries used up by
  // their `times` are erased, so presence means that the fault can still fire.
  std::map<std::string, fault> path_faults_;
  // Keys of path_faults_ that some request matched.
  std::set<std::string> fired_path_faults_;
  std::deque<fault> next_faults_;
  std::map<std::string, response_style> styles_;
  response_style default_style_;
  std::optional<std::string> proxy_auth_;
  std::vector<std::string> served_pins_;
  // The file store is the cloud tree; "/" itself answers its own page.
  std::shared_ptr<cloud_tree_model> tree_ = std::make_shared<cloud_tree_model>();
  // The push service's subscriptions, taken over from the HTTPS sessions.
  std::shared_ptr<push_hub> push_ = std::make_shared<push_hub>(tree_);
  std::shared_ptr<const std::string> root_page_;
  std::vector<request_record> records_;
  // Switched off, requests are still numbered and counted in flight; only the list stops growing.
  bool records_kept_ = true;

  // The off-line switch: how to reset each open connection. Shared with the
  // sessions, which may outlive the emulator's other members while the I/O
  // context drops its handlers.
  struct connection_resets {
    std::mutex mutex;
    // Each reset fulfils its promise once the connection is closed.
    std::map<std::uint64_t, std::function<void(std::shared_ptr<std::promise<void>>)>> by_connection;
  };
  // Sessions hold their own reference to this, because their destructors erase their entry and may
  // run when impl is partly destroyed.
  std::shared_ptr<connection_resets> resets_ = std::make_shared<connection_resets>();
  std::atomic<bool> offline_{false};
  // The sendings of held answers; last, so that their sessions go before the I/O context.
  std::vector<std::function<void()>> held_;
  std::vector<std::function<void()>> stall_ends_;
  std::atomic<std::size_t> stalling_bodies_{0};
  std::atomic<std::size_t> stalls_begun_{0};
  std::vector<std::function<void()>> answer_stall_ends_;
  std::atomic<std::size_t> answer_stalls_begun_{0};
  std::atomic<std::size_t> answer_stalls_ended_{0};

private:
  void listen(tcp::acceptor& a, std::uint16_t port);
  template <class Session>
  void accept(tcp::acceptor& a, const char* listener);
  void serve_store(const request_record& r, std::string& body, answer& a);

public:
  // A GET or HEAD of bytes held elsewhere, with the path's style and ranges.
  void serve_content(const request_record& r, const std::shared_ptr<const std::string>& content, answer& a);

private:
  void add_builtin_routes();
};

// One client connection on any listener: reads requests one after another,
// answers each through the emulator, and on the proxy listener turns into a
// tunnel after a CONNECT.
template <class Stream>
class session : public std::enable_shared_from_this<session<Stream>> {
public:
  // Lets one class serve both transports: the TLS-only and plain-only steps sit in `if constexpr`
  // branches.
  static constexpr bool is_tls = !std::is_same_v<Stream, tcp::socket>;

  template <class... Args>
  session(cloud_emulator::impl& owner, const char* listener, Args&&... args)
      : owner_(owner), listener_(listener), connection_(++owner.connections_), stream_(std::forward<Args>(args)...),
        timer_(stream_.get_executor()) {
    // Beast reads at most the free room of the buffer (at least 512 bytes),
    // and a flat buffer never grows while the parser keeps draining it: an
    // unreserved buffer takes a large body in reads of about 512 bytes, and
    // every read is a round through the socket layer (very slow under Wine).
    buffer_.reserve(read_room);
  }

  // Locks the mutex of the resets, so the last reference to a session must not be dropped while
  // that mutex is held.
  ~session() {
    std::lock_guard<std::mutex> lock(resets_->mutex);
    resets_->by_connection.erase(connection_);
  }

  void start() {
    {
      std::lock_guard<std::mutex> lock(resets_->mutex);
      // Registered here and not in the constructor, where weak_from_this() would still be empty.
      // The weak reference keeps the map from holding the session alive; if it is already gone,
      // the promise is fulfilled at once so that set_offline() does not wait for it.
      resets_->by_connection[connection_] = [weak = this->weak_from_this()](std::shared_ptr<std::promise<void>> done) {
        auto self = weak.lock();
        if (!self) return done->set_value();
        // The caller is on another thread, and the socket may be touched only on the session's own
        // strand.
        asio::post(self->stream_.get_executor(), [self, done] {
          beast::error_code ignored;
          // Linger 0: the peer sees a reset, as when the network goes.
          self->socket().set_option(asio::socket_base::linger(true, 0), ignored);
          self->close();
          done->set_value();
        });
      };
    }
    if constexpr (is_tls)
      stream_.async_handshake(asio::ssl::stream_base::server,
                              beast::bind_front_handler(&session::on_handshake, this->shared_from_this()));
    else
      read_request();
  }

private:
  tcp::socket& socket() {
    if constexpr (is_tls)
      return stream_.next_layer();
    else
      return stream_;
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return close();
    // Counts completed handshakes only, so the figure can lag behind the accepted connections.
    ++owner_.handshakes_;
    read_request();
  }

  void read_request() {
    flight_.reset();
    // A Beast parser serves one message, hence a new one per request. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(1u << 16);
    // Lifts Beast's default limit for request bodies, so that large uploads are read in full.
    parser_->body_limit(boost::none);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&session::on_header, this->shared_from_this()));
  }

  // A request that expects "100 Continue" may be answered from its head.
  void on_header(beast::error_code ec, std::size_t n) {
    if (ec) return close();
    // Starts the wire count with the head; the body reads add to it. The record therefore shows
    // the encoded size next to the decoded body_size.
    wire_in_ = n;
    stalled_ = false;
    auto& req = parser_->get();
    const bool expects = beast::iequals(req[http::field::expect], "100-continue");
    body_fault_.reset();
    if (req.method() != http::verb::connect) {
      // The fault for the body has to be taken before the body is read, and so from the head
      // alone. CONNECT is left out here and goes on to open_tunnel().
      const request_record head = head_record();
      body_fault_ = owner_.take_body_fault(head.method, head.path, query_of(head.target));
    }
    if (expects && req.method() != http::verb::connect) {
      request_record r = head_record();
      r.wire_bytes = wire_in_;
      if (body_fault_ && body_fault_->kind == fault::status_at_head) {
        answer a;
        a.status = body_fault_->status_code;
        a.headers = body_fault_->headers;
        if (body_fault_->body) a.set_body(*body_fault_->body);
        keep_alive_ = false;
        flight_ = owner_.enter_flight(r.method);
        owner_.record(r);
        return send(a, std::nullopt, false, owner_.style_for(r.path));
      }
      // The check sees a record without a body. If it returns true its answer is sent and the body
      // is never asked for; otherwise the client is told to go on.
      if (const auto check = owner_.head_check_for(r.method, r.path)) {
        answer a;
        if (check(r, a)) {
          keep_alive_ = false;  // the unread body stands between us and the next request
          flight_ = owner_.enter_flight(r.method);
          owner_.record(r);
          return send(a, std::nullopt, false, owner_.style_for(r.path));
        }
      }
      // Static, because the asynchronous write refers to the text until it completes.
      static const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(continue_line),
                        [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                          if (e) return self->close();
                          // The client has been told to send its body and then loses the
                          // connection. The request is recorded as one cut off after zero bytes.
                          if (self->body_fault_ && self->body_fault_->kind == fault::close_after_continue) {
                            self->owner_.record_cut(self->head_record(), {});
                            return self->close();
                          }
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    // Without a fault on the body's progress, one operation reads the whole body. The two kinds
    // named here need to see it grow, so they read piece by piece through on_body_part().
    if (!body_fault_ || (body_fault_->kind != fault::drop_request_body && body_fault_->kind != fault::stall_request_body))
      return http::async_read(stream_, buffer_, *parser_,
                              beast::bind_front_handler(&session::on_request, this->shared_from_this()));
    // A request without a body is complete after its head; reading on would wait for bytes that do
    // not come.
    if (parser_->is_done()) return on_request({}, 0);
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&session::on_body_part, this->shared_from_this()));
  }

  // A body read in parts, for the request-body faults.
  void on_body_part(beast::error_code ec, std::size_t n) {
    wire_in_ += n;
    if (ec) return on_request(ec, 0);
    auto& body = parser_->get().body();
    // With bytes = 100, a body that is complete at exactly 100 passes untouched, while a longer
    // one triggers the fault once 100 bytes are in. The body may have overshot by then, as a read
    // delivers whatever arrived.
    if (body.size() >= body_fault_->bytes && (!parser_->is_done() || body.size() > body_fault_->bytes)) {
      if (body_fault_->kind == fault::drop_request_body) {
        // Trims the overshoot so that exactly the scripted number of bytes counts as received. The
        // made-up error then takes the path of a real cut in on_request(), which records the
        // prefix and closes.
        body.resize(body_fault_->bytes);
        return on_request(asio::error::connection_reset, 0);
      }
      // One stall per request: the parts read afterwards also lie above the threshold and must not
      // stop again.
      if (!stalled_) {
        stalled_ = true;
        stalling_ = true;
        stall_ended_early_ = false;
        // Numbers the stall, so that an end kept for an earlier one cannot shorten a later one on
        // the same connection.
        const std::uint64_t stall = ++stalls_;
        timer_.expires_after(body_fault_->duration);
        // When the time is up, reading goes on. An early end cancels the timer with its flag set
        // and also reads on; a cancel without the flag comes from close() and ends the session.
        timer_.async_wait([self = this->shared_from_this()](beast::error_code e) {
          self->stalling_ = false;
          --self->owner_.stalling_bodies_;
          if (e && !self->stall_ended_early_) return self->close();
          self->read_body();
        });
        // A test that has seen what it waited for ends the stall at once.
        owner_.keep_stall([weak = std::weak_ptr<session>(this->shared_from_this()), stall] {
          if (const auto self = weak.lock())
            asio::post(self->stream_.get_executor(), [self, stall] {
              // Runs on the strand, perhaps after the timer has already fired or a newer stall has
              // begun; in those cases there is nothing left to end.
              if (self->stalls_ != stall || !self->stalling_ || self->stall_ended_early_) return;
              self->stall_ended_early_ = true;
              self->timer_.cancel();
            });
        });
        // Counted once its end can be asked for: a test that saw the count ends it.
        ++owner_.stalling_bodies_;
        ++owner_.stalls_begun_;
        return;
      }
    }
    if (parser_->is_done()) return on_request({}, 0);
    read_body();
  }

  // The record of what the head says.
  request_record head_record() {
    auto& req = parser_->get();
    request_record r;
    r.listener = listener_;
    r.connection = connection_;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    // The proxy listener takes absolute targets, as forward proxies do.
    const bool absolute = beast::iequals(r.target.substr(0, 7), "http://");
    const auto path_start = absolute ? std::min(r.target.find_first_of("/?#", 7), r.target.size()) : 0;
    r.path = r.target.substr(path_start, r.target.find_first_of("?#", path_start) - path_start);
    if (absolute && r.path.empty()) r.path = "/";
    // Rebuilt from the parsed fields in arrival order, so odd spacing on the wire does not show.
    // Beast gives the version as 11 for HTTP/1.1, hence the division and the remainder.
    r.head = r.method + " " + r.target + " HTTP/" + std::to_string(req.version() / 10) + "." +
             std::to_string(req.version() % 10) + "\r\n";
    for (const auto& field : req) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      r.head += r.headers.back().first + ": " + r.headers.back().second + "\r\n";
    }
    r.head += "\r\n";
    return r;
  }

  void on_request(beast::error_code ec, std::size_t n) {
    wire_in_ += n;
    auto& req = parser_->get();
    if (ec) {
      // A body cut off mid-way: what arrived counts for the upload side.
      if (parser_->is_header_done() && !req.body().empty()) {
        // The body is passed on as it arrived, still encoded, and nothing is answered.
        request_record cut = head_record();
        cut.chunked = parser_->chunked();
        owner_.record_cut(std::move(cut), req.body());
      }
      return close();
    }
    request_record r = head_record();
    r.wire_bytes = wire_in_;
    const bool absolute = beast::iequals(r.target.substr(0, 7), "http://");
    r.chunked = parser_->chunked();
    // Moves the body out of the parser, so req.body() must not be read after this; the head fields
    // stay usable.
    std::string body = std::move(req.body());
    keep_alive_ = req.keep_alive();
    bool bad_body = false;
    for (const auto& [name, value] : r.headers) {
      if (beast::iequals(name, "Content-Encoding") && beast::iequals(value, "gzip")) r.gzip = true;
    }
    if (r.gzip) {
      std::string plain;
      // A body that does not unpack is still recorded, with whatever gzip_decompress() left in
      // `plain`. The 400 follows further down.
      bad_body = !gzip_decompress(body, plain);
      body = std::move(plain);
    }
    r.body_size = body.size();
    if (body.size() <= kept_body_limit) r.body = body;
    // Entered before recording, because record() copies the current count into the request, which
    // thus includes itself.
    flight_ = owner_.enter_flight(r.method);
    owner_.record(r);
    if (body_fault_ && body_fault_->kind == fault::close_after_body) return close();
    if constexpr (is_tls) {
      if (r.path == "/v2/subscribe/websocket" && beast::websocket::is_upgrade(req)) {
        // A subscription stays open for long and would count as a request in flight if the mark
        // were kept.
        flight_.reset();
        timer_.cancel();
        // Hands over the socket together with any bytes already read behind the head. The session
        // starts no further operation and is destroyed once its last reference goes.
        return owner_.push_->accept(std::move(stream_), std::move(req), std::move(buffer_), connection_, listener_);
      }
    }

    answer a;
    std::optional<fault> f;
    // The order matters: a CONNECT, a target the proxy refuses and a body that does not unpack are
    // answered before take_fault(), so they use up no fault meant for an endpoint.
    if (req.method() == http::verb::connect) {
      if constexpr (!is_tls) {
        if (listener_ == std::string("proxy")) return open_tunnel(r);
      }
      a.status = 405;
      a.set_body("CONNECT is served by the proxy listener only\n");
    } else if (listener_ == std::string("proxy") && !absolute_target_reaches_us(r.target, absolute)) {
      // A forward proxy refuses an origin-form target; this one forwards
      // nowhere but to the emulator's own plain listener.
      a.status = absolute ? 403 : 400;
      a.set_body(absolute ? "the proxy reaches the emulator's own listeners only\n"
                          : "a request to a proxy needs an absolute target\n");
    } else if (bad_body) {
      a.status = 400;
      a.set_body("the gzip body does not decode\n");
    } else {
      f = owner_.take_fault(r.method, r.path, query_of(r.target));
      // A failure status answers instead of the endpoint, which then never runs.
      if (!f || f->kind != fault::status) owner_.dispatch(r, body, a);
      // The endpoint has already run, so its effects on the model stand even though the client
      // sees another body or more headers.
      if (f && f->kind == fault::replace_body) a.body = std::make_shared<const std::string>(f->body.value_or(""));
      if (f && f->kind == fault::add_headers) a.headers.insert(a.headers.end(), f->headers.begin(), f->headers.end());
    }
    response_style style = owner_.style_for(r.path);
    // Changes this request's copy of the style only. An endpoint that allows compression gets it
    // if the client names gzip.
    if (a.gzip_when_accepted && r.header("Accept-Encoding").find("gzip") != std::string::npos) style.gzip = true;
    if (f && f->kind == fault::hold) {
      const bool head = req.method() == http::verb::head;
      // The answer is finished but kept, with copies of all it needs. The flight mark stays, so
      // the request counts as in flight until release_held_answers() posts the sending to this
      // strand.
      owner_.hold([self = this->shared_from_this(), a, style, head] {
        asio::post(self->stream_.get_executor(), [self, a, style, head] { self->send(a, std::nullopt, head, style); });
      });
      return;
    }
    send(a, f, req.method() == http::verb::head, style);
  }

  void send(const answer& a, const std::optional<fault>& f, bool head_only, const response_style& style) {
    // Stored in the session because the asynchronous writes refer to its buffers after this
    // function has returned.
    wire_ = make_wire(a, style, f, head_only, keep_alive_);
    // A pause sends the rest later; a close without one ends at the cut.
    owner_.answer_bytes_ += wire_.pause.count() > 0 ? wire_.total : wire_.cut;
    // With a pause the first part is not the end of the answer, so it goes through write_part()
    // and keeps the request in flight; write_last() would end that.
    if (wire_.pause.count() > 0)
      write_part(0, wire_.cut, &session::on_first_part);
    else
      write_last(0, wire_.cut, &session::on_first_part);
  }

  void write_part(std::uint64_t from, std::uint64_t to, void (session::*next)(beast::error_code, std::size_t)) {
    asio::async_write(stream_, wire_.buffers(from, to), beast::bind_front_handler(next, this->shared_from_this()));
  }

  // The request leaves the flight counts before the answer's last piece goes
  // out: a client that has read it may send its next request, on another
  // connection, before this write's completion runs here.
  void write_last(std::uint64_t from, std::uint64_t to, void (session::*next)(beast::error_code, std::size_t)) {
    constexpr std::uint64_t last_piece = 64 * 1024;
    // An answer part of 200 KiB goes out as 136 KiB and then 64 KiB. The second call gets exactly
    // last_piece bytes, which is not more than the limit, so it takes the path below and the split
    // happens once.
    if (to - from > last_piece) {
      asio::async_write(stream_, wire_.buffers(from, to - last_piece),
                        [self = this->shared_from_this(), to, next](beast::error_code ec, std::size_t n) {
                          // A failed write skips the last piece and reports to the same
                          // continuation as a finished one, which closes.
                          if (ec) return ((*self).*next)(ec, n);
                          self->write_last(to - last_piece, to, next);
                        });
      return;
    }
    flight_.reset();
    write_part(from, to, next);
  }

  void on_first_part(beast::error_code ec, std::size_t) {
    if (ec) return close();
    if (wire_.pause.count() > 0) {
      answer_stalling_ = true;
      answer_stall_ended_early_ = false;
      // Numbered like the body stalls, so that a kept end acts only on the stall it was made for.
      const std::uint64_t stall = ++answer_stalls_;
      timer_.expires_after(wire_.pause);
      timer_.async_wait(beast::bind_front_handler(&session::on_stalled, this->shared_from_this()));
      // A test that has seen what it waited for sends the rest at once.
      owner_.keep_answer_stall([weak = std::weak_ptr<session>(this->shared_from_this()), stall] {
        if (const auto self = weak.lock())
          asio::post(self->stream_.get_executor(), [self, stall] {
            if (self->answer_stalls_ != stall || !self->answer_stalling_ || self->answer_stall_ended_early_) return;
            self->answer_stall_ended_early_ = true;
            self->timer_.cancel();
          });
      });
      // Counted once its end can be asked for: a test that saw the count ends it.
      ++owner_.answer_stalls_begun_;
      return;
    }
    if (wire_.close) return close();
    read_request();
  }

  void on_stalled(beast::error_code ec) {
    answer_stalling_ = false;
    // Cancelled by close(), not by a test: the rest is not sent, but the stall still counts as
    // ended so that begun and ended can meet.
    if (ec && !answer_stall_ended_early_) {
      ++owner_.answer_stalls_ended_;
      return close();
    }
    write_last(wire_.cut, wire_.total, &session::on_stalled_rest);
  }

  void on_stalled_rest(beast::error_code ec, std::size_t n) {
    // Counted after the write and not when the timer fires, so a test that sees the count knows
    // that the sending is over, whether or not it succeeded.
    ++owner_.answer_stalls_ended_;
    on_rest(ec, n);
  }

  void on_rest(beast::error_code ec, std::size_t) {
    if (ec || wire_.close) return close();
    read_request();
  }

  bool absolute_target_reaches_us(const std::string& target, bool absolute) const {
    if (!absolute) return false;
    const auto end = std::min(target.find_first_of("/?#", 7), target.size());
    const auto colon = target.rfind(':', end);
    std::uint16_t port = 80;
    if (colon != std::string::npos && colon >= 7) {
      const std::string digits = target.substr(colon + 1, end - colon - 1);
      if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
      // Five digits can reach 99999, which does not fit 16 bits and would wrap to another port, so
      // the value is capped.
      port = static_cast<std::uint16_t>(std::min(65535ul, std::stoul(digits)));
    }
    const std::uint16_t reached = owner_.tunnel_port(port);
    // Plain requests are served on this very connection, so the port must stand for the HTTP
    // listener; one that maps to the HTTPS listener is refused.
    return reached != 0 && reached == owner_.port(owner_.http_);
  }

  void open_tunnel(const request_record& r) {
    if constexpr (!is_tls) {
      answer a;
      const auto expected = owner_.proxy_auth();
      const auto colon = r.target.rfind(':');
      std::uint16_t port = 0;
      // The part after the last colon must be one to five digits; the length test counts the
      // colon, hence 6. Anything else leaves port 0, which is refused below.
      if (colon != std::string::npos && colon + 1 < r.target.size() &&
          r.target.find_first_not_of("0123456789", colon + 1) == std::string::npos && r.target.size() - colon <= 6)
        port = owner_.tunnel_port(static_cast<std::uint16_t>(std::min(65535ul, std::stoul(r.target.substr(colon + 1)))));
      // Credentials come before the port, so a client without them gets 407 whatever target it
      // names. The whole header value is compared as text.
      if (expected && r.header("Proxy-Authorization") != *expected) {
        a.status = 407;
        a.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"quorin emulator\"");
        a.set_body("proxy credentials required\n");
      } else if (port == 0) {
        // Never open a connection anywhere but to our own listeners.
        a.status = 403;
        a.set_body("tunnels reach the emulator's own listeners only\n");
      } else {
        // The tunnel takes the socket and the buffer, which may hold bytes the client sent right
        // behind its CONNECT. After the move this session must not use stream_ again.
        auto t = std::make_shared<tunnel>(std::move(stream_), buffer_);
        t->start(port);
        return close_timer();
      }
      send(a, std::nullopt, false, response_style{});
    }
  }

  void close_timer() { timer_.cancel(); }

  void close() {
    // Leaves the flight counts first, so that a cut request does not linger in them while the
    // session is still referenced.
    flight_.reset();
    beast::error_code ignored;
    // A pending stall wakes with an error and, its early-end flag being unset, closes again; the
    // second close does no harm, as errors are ignored.
    timer_.cancel();
    // No close_notify: the client does not send one either and must cope.
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  cloud_emulator::impl& owner_;
  // Initialised from owner_, so owner_ has to stay declared above it. The destructor uses this
  // copy and not owner_.
  std::shared_ptr<cloud_emulator::impl::connection_resets> resets_ = owner_.resets_;
  const char* listener_;
  const std::uint64_t connection_;
  Stream stream_;
  // Built from the executor of stream_, which must therefore be declared before it. Its handlers
  // run on the same strand as the reads and writes.
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
  wire wire_;
  std::shared_ptr<void> flight_;
  std::optional<fault> body_fault_;
  bool stalled_ = false;
  // The body stalls of this connection; one ended by end_request_body_stalls() reads on.
  std::uint64_t stalls_ = 0;
  bool stalling_ = false;
  bool stall_ended_early_ = false;
  // The answer stalls of this connection; one ended by end_answer_stalls() sends the rest.
  std::uint64_t answer_stalls_ = 0;
  bool answer_stalling_ = false;
  bool answer_stall_ended_early_ = false;
  std::uint64_t wire_in_ = 0;
};

cloud_emulator::impl::impl(const emulator_options& options) {
  tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3);
  const std::string& leaf = options.unpinned_certificate ? fixtures::other_leaf_cert_pem() : fixtures::leaf_cert_pem();
  const std::string& ca = options.unpinned_certificate ? fixtures::other_ca_cert_pem() : fixtures::ca_cert_pem();
  const std::string& key = options.unpinned_certificate ? fixtures::other_leaf_key_pem() : fixtures::leaf_key_pem();
  // The leaf has to come first in the chain, followed by the certificate that issued it.
  const std::string chain = leaf + ca;
  tls_.use_certificate_chain(asio::buffer(chain));
  tls_.use_private_key(asio::buffer(key), asio::ssl::context::pem);
  // The pin is taken from the usual CA in either case, so with unpinned_certificate the served pin
  // does not belong to the chain the listener shows.
  served_pins_.push_back(fixtures::spki_sha256_hex(fixtures::ca_cert_pem()));

  push_->listen();
  // The ports are bound before anything is accepted and the threads start last. From then on
  // connections are served while the cloud_emulator constructor is still adding routes, which is
  // one reason why route() locks.
  listen(https_, options.https_port);
  listen(http_, options.http_port);
  listen(proxy_, options.proxy_port);
  add_builtin_routes();
  accept<session<asio::ssl::stream<tcp::socket>>>(https_, "https");
  accept<session<tcp::socket>>(http_, "http");
  accept<session<tcp::socket>>(proxy_, "proxy");
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

cloud_emulator::impl::~impl() {
  // Both threads are joined before a member is destroyed, so no handler runs against a
  // half-destroyed impl. Handlers still queued are dropped with the I/O context.
  ioc_.stop();
  for (auto& t : threads_) t.join();
}

void cloud_emulator::impl::listen(tcp::acceptor& a, std::uint16_t port) {
  // Loopback only: the emulator must never be reachable from another host.
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  a.open(at.protocol());
  // Port 0 lets the system choose a free one; port() asks the acceptor and so reports the real
  // number.
  a.bind(at);
  a.listen();
}

template <class Session>
void cloud_emulator::impl::accept(tcp::acceptor& a, const char* listener) {
  // Each connection gets its own strand, which is why the session can keep its state without a
  // lock.
  a.async_accept(asio::make_strand(ioc_), [this, &a, listener](beast::error_code ec, tcp::socket socket) {
    // A closed acceptor ends the loop. Any other error only costs this connection, and the next
    // accept is started below.
    if (ec == asio::error::operation_aborted || !a.is_open()) return;
    if (!ec && offline_) {
      beast::error_code ignored;
      // As for open connections that go off-line: the peer connects and at once sees a reset.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    } else if (!ec) {
      beast::error_code ignored;
      // Large socket buffers keep big bodies from crawling under Wine.
      socket.set_option(tcp::no_delay(true), ignored);
      socket.set_option(asio::socket_base::send_buffer_size(1 << 20), ignored);
      socket.set_option(asio::socket_base::receive_buffer_size(1 << 20), ignored);
      if constexpr (Session::is_tls)
        std::make_shared<Session>(*this, listener, std::move(socket), tls_)->start();
      else
        std::make_shared<Session>(*this, listener, std::move(socket))->start();
    }
    accept<Session>(a, listener);
  });
}

void cloud_emulator::impl::record(request_record& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbered under mutex_, so the order of the list and the order of the numbers agree.
  r.sequence = push_->next_sequence();
  {
    // Taken inside mutex_. clear_requests() locks in the same order, and turning it round in one
    // place could deadlock.
    std::lock_guard<std::mutex> counted(flights_->mutex);
    r.in_flight = flights_->in_flight;
  }
  if (records_kept_) records_.push_back(r);
}

std::shared_ptr<void> cloud_emulator::impl::enter_flight(const std::string& method) {
  const std::shared_ptr<flight_counts> counts = flights_;
  std::lock_guard<std::mutex> lock(counts->mutex);
  counts->max_in_flight = std::max(counts->max_in_flight, ++counts->in_flight);
  auto& of_method = counts->by_method[method];
  of_method.second = std::max(of_method.second, ++of_method.first);
  // A shared pointer to nothing, used for its deleter: when the last copy goes, the counts drop
  // again. The deleter holds the counts themselves and not impl, which may be gone first.
  return std::shared_ptr<void>(nullptr, [counts, method](void*) {
    std::lock_guard<std::mutex> released(counts->mutex);
    --counts->in_flight;
    --counts->by_method[method].first;
  });
}

std::optional<fault> cloud_emulator::impl::take_body_fault(const std::string& method, const std::string& path,
                                                           const std::string& query) {
  const auto body_kind = [](const fault& f) {
    return f.kind == fault::drop_request_body || f.kind == fault::stall_request_body ||
           f.kind == fault::status_at_head || f.kind == fault::close_after_continue ||
           f.kind == fault::close_after_body;
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks without taking first. A queued fault of another kind ends the search, even if a body
    // fault is scripted for the path, because take_fault() would hand out the queued one and it is
    // due at the answer.
    const auto next = next_fault_for(method, path, query);
    if (next != next_faults_.end()) {
      if (!body_kind(*next)) return std::nullopt;
    } else {
      const auto it = path_fault_for(method, path, query);
      if (it == path_faults_.end() || !body_kind(it->second)) return std::nullopt;
    }
  }
  return take_fault(method, path, query);
}

void cloud_emulator::impl::record_cut(request_record r, const std::string& body) {
  for (const auto& [name, value] : r.headers)
    if (beast::iequals(name, "Content-Encoding") && beast::iequals(value, "gzip")) r.gzip = true;
  r.body_size = body.size();
  // The upload side keeps the prefix before the request shows up in the records. The body is
  // neither unpacked nor copied into the record, which has only its size.
  if (r.method == "PUT") keep_cut_upload(*tree_, r, body);
  record(r);
}

std::optional<fault> cloud_emulator::impl::take_fault(const std::string& method, const std::string& path,
                                                      const std::string& query) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued faults come before path faults and are used once.
  const auto next = next_fault_for(method, path, query);
  if (next != next_faults_.end()) {
    fault f = *next;
    next_faults_.erase(next);
    return f;
  }
  const auto it = path_fault_for(method, path, query);
  if (it == path_faults_.end()) return std::nullopt;
  fault f = it->second;
  // Noted before the entry may be erased, as the key belongs to the entry.
  fired_path_faults_.insert(it->first);
  // With times = 2 the fault fires twice and is then removed. With 0 the count is never touched
  // and the fault stays until clear_faults() or a new script for the same key.
  if (it->second.times > 0 && --it->second.times == 0) path_faults_.erase(it);
  return f;
}

response_style cloud_emulator::impl::style_for(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Styles go by the exact path; there is no prefix form as there is for routes and faults.
  const auto it = styles_.find(path);
  return it == styles_.end() ? default_style_ : it->second;
}

std::optional<std::string> cloud_emulator::impl::proxy_auth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_auth_;
}

std::uint16_t cloud_emulator::impl::tunnel_port(std::uint16_t port) const {
  const std::uint16_t tls = this->port(https_), plain = this->port(http_);
  // The standard ports stand for the emulator's own listeners, so a client that asks the proxy for
  // port 443 lands on the HTTPS listener whatever its number is.
  if (port == 443 || port == tls) return tls;
  if (port == 80 || port == plain) return plain;
  return 0;
}

cloud_emulator::head_check cloud_emulator::impl::head_check_for(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const head_check_entry* best = nullptr;
  for (const auto& e : head_checks_) {
    if (!e.method.empty() && e.method != method) continue;
    if (e.prefix ? path.compare(0, e.path.size(), e.path) != 0 : path != e.path) continue;
    // An exact path beats any prefix, a longer prefix beats a shorter one, and among equals the
    // entry registered first stays.
    if (!best || (best->prefix && (!e.prefix || e.path.size() > best->path.size()))) best = &e;
  }
  // An empty function means that no check applies, and the caller tests for that.
  return best ? best->check : head_check();
}

void cloud_emulator::impl::dispatch(const request_record& r, std::string& body, answer& a) {
  // Copied under the lock and called without it. Handlers such as the pins route lock mutex_
  // themselves, which would deadlock otherwise.
  handler h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const route_entry* best = nullptr;
    for (const auto& e : routes_) {
      if (!e.method.empty() && e.method != r.method) continue;
      if (e.prefix ? r.path.compare(0, e.path.size(), e.path) != 0 : r.path != e.path) continue;
      if (!best || (best->prefix && (!e.prefix || e.path.size() > best->path.size()))) best = &e;
    }
    if (best) h = best->h;
  }
  // What one request changes is pushed as one change by its account.
  const auto account = tree_->account_for(r.header("Authorization"));
  // Lives until the handler has returned, so that all its changes fall within one scope. Without a
  // known account the login is empty.
  cloud_tree_model::acting_as acting(*tree_, account ? account->login : std::string());
  if (h)
    h(r, body, a);
  else
    serve_store(r, body, a);
}

void cloud_emulator::impl::serve_store(const request_record& r, std::string& body, answer& a) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (r.method == "PUT") {
    // Asked before the write, which would make the answer true in any case. It decides between 204
    // for a replaced file and 201 for a new one.
    const bool existed = tree_->content(r.path) != nullptr;
    tree_->put_file(r.path, std::move(body));
    a.status = existed ? 204 : 201;
    return;
  }
  if (r.method == "DELETE") {
    a.status = tree_->remove(r.path) ? 204 : 404;
    return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    a.status = 405;
    a.headers.emplace_back("Allow", "GET, HEAD, PUT, DELETE");
    return;
  }
  const std::shared_ptr<const std::string> content = r.path == "/" ? root_page_ : tree_->content(r.path);
  if (!content) {
    lock.unlock();
    a.status = 404;
    a.set_body("<html><body>Not found</body></html>\n", "text/html");
    return;
  }
  // serve_content() locks mutex_ again, and a std::mutex must not be locked twice by one thread.
  lock.unlock();
  serve_content(r, content, a);
}

void cloud_emulator::impl::serve_content(const request_record& r, const std::shared_ptr<const std::string>& content,
                                         answer& a) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count comes first so that operator[] does not add an entry for each path asked for.
  const response_style style = styles_.count(r.path) ? styles_[r.path] : default_style_;
  lock.unlock();
  a.headers.emplace_back("Accept-Ranges", "bytes");
  std::uint64_t first = 0, last = 0;
  // With ignore_range the header is not even parsed and the whole content goes out with 200,
  // though Accept-Ranges is still announced.
  const auto range = style.ignore_range ? range_result::none : parse_range(r.header("Range"), content->size(), first, last);
  if (range == range_result::unsatisfiable) {
    a.status = 416;
    // A refused range names the total size, so that the client can ask again with a valid one.
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content->size()));
    return;
  }
  if (range == range_result::ok) {
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(content->size()));
    // Both ends are inclusive, hence the + 1: 0 to 99 copies 100 bytes. The full answer below
    // shares the stored bytes instead of copying them.
    a.body = std::make_shared<const std::string>(
        content->substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)));
    return;
  }
  a.status = 200;
  a.body = content;
}

void cloud_emulator::impl::add_builtin_routes() {
  auto no_content = [](const request_record&, const std::string&, answer& a) { a.status = 204; };
  routes_.push_back({"GET", "/netcheck/generate_204", false, no_content});
  routes_.push_back({"GET", "/generate_204", false, no_content});
  routes_.push_back({"", "/echo", false, [](const request_record& r, const std::string&, answer& a) {
                       a.set_body(r.head);
                     }});
  routes_.push_back({"", "/status/", true, [](const request_record& r, const std::string&, answer& a) {
                       // "/status/" has 8 characters, so "/status/503" leaves "503". Anything but
                       // three digits is answered with 400.
                       const std::string code = r.path.substr(8);
                       const bool valid = code.size() == 3 && code.find_first_not_of("0123456789") == std::string::npos;
                       a.status = valid ? static_cast<unsigned>(std::stoul(code)) : 400;
                       a.set_body("status " + code + "\n");
                     }});
  routes_.push_back({"GET", "/api/v1/desktop_pins", false, [this](const request_record&, const std::string&, answer& a) {
                       std::vector<std::string> pins;
                       {
                         std::lock_guard<std::mutex> lock(mutex_);
                         pins = served_pins_;
                       }
                       std::string json = "{\"pins-sha256\": [";
                       // The pins are stored in hex and served in Base64: 64 digits become 32
                       // bytes and then 44 characters.
                       for (std::size_t i = 0; i < pins.size(); ++i)
                         json += (i ? ", \"" : "\"") + base64(hex_to_bytes(pins[i])) + "\"";
                       json += "], \"blacklist\": []}";
                       a.set_body(json, "application/json");
                     }});
}

cloud_emulator::cloud_emulator(emulator_options options)
    : impl_(std::make_shared<impl>(options)), webdav_(std::make_shared<webdav_settings>()) {
  // impl_ exists by now, and each of these calls adds to its tables. Of two exact routes for the
  // same method and path the earlier call wins, so the order can matter.
  add_datasync_routes();
  add_analytics_routes();
  add_click_counter_routes();
  add_disk_routes();
  add_rest_routes();
  add_file_action_routes();
  add_webdav_routes();
  add_operations_routes();
  add_monitoring_routes();
  add_unlimited_autoupload_routes();
  add_log_store_routes();
  add_download_link_routes();
  add_upload_link_routes();
  add_client_download_routes();
  add_preview_routes();
}

cloud_emulator::~cloud_emulator() = default;

void cloud_emulator::serve_content(const request_record& r, const std::shared_ptr<const std::string>& content,
                                   answer& a) {
  impl_->serve_content(r, content, a);
}

std::uint16_t cloud_emulator::https_port() const { return impl_->port(impl_->https_); }
std::uint16_t cloud_emulator::http_port() const { return impl_->port(impl_->http_); }
std::uint16_t cloud_emulator::proxy_port() const { return impl_->port(impl_->proxy_); }
std::string cloud_emulator::https_origin() const { return "https://127.0.0.1:" + std::to_string(https_port()); }
std::string cloud_emulator::http_origin() const { return "http://127.0.0.1:" + std::to_string(http_port()); }

void cloud_emulator::route(const std::string& method, const std::string& path, handler h) {
  const bool prefix = !path.empty() && path.back() == '*';
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->routes_.push_back({method, prefix ? path.substr(0, path.size() - 1) : path, prefix, std::move(h)});
}

void cloud_emulator::route_head_check(const std::string& method, const std::string& path, head_check check) {
  const bool prefix = !path.empty() && path.back() == '*';
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->head_checks_.push_back({method, prefix ? path.substr(0, path.size() - 1) : path, prefix, std::move(check)});
}

void cloud_emulator::script_redirect(const std::string& path, unsigned status, const std::string& location) {
  // An ordinary route for any method, so an exact route registered earlier for the same path and
  // the request's method still wins over the redirect.
  route("", path, [status, location](const request_record&, const std::string&, answer& a) {
    a.status = status;
    a.headers.emplace_back("Location", location);
  });
}

void cloud_emulator::script_fault(const std::string& path, fault f) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // A fault scripted again for the same key replaces the old one and counts as unfired until a
  // request meets it.
  impl_->fired_path_faults_.erase(f.method + " " + path);
  impl_->path_faults_[f.method + " " + path] = f;
}

void cloud_emulator::script_next_fault(fault f) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->next_faults_.push_back(f);
}

void cloud_emulator::set_offline(bool offline) {
  // Set before the open connections are collected, so that new ones are turned away from here on.
  impl_->offline_ = offline;
  if (!offline) return;
  // Push subscriptions have left their sessions and are not reached by the resets below.
  impl_->push_->reset_all();
  std::vector<std::function<void(std::shared_ptr<std::promise<void>>)>> resets;
  {
    std::lock_guard<std::mutex> lock(impl_->resets_->mutex);
    // Copied and called outside the lock: a reset can drop the last reference to a session, whose
    // destructor takes this same mutex.
    for (const auto& entry : impl_->resets_->by_connection) resets.push_back(entry.second);
  }
  // Returns once every open connection is closed, so nothing sent after the
  // switch reaches an endpoint.
  std::vector<std::future<void>> closed;
  for (const auto& reset : resets) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    reset(done);
  }
  // The limit keeps a test from hanging if a connection's strand never gets to its reset; after it
  // the call goes on regardless.
  for (auto& c : closed) c.wait_for(std::chrono::seconds(10));
}

bool cloud_emulator::offline() const { return impl_->offline_; }

push_hub& cloud_emulator::push() { return *impl_->push_; }

void cloud_emulator::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->path_faults_.clear();
  impl_->fired_path_faults_.clear();
  impl_->next_faults_.clear();
}

std::size_t cloud_emulator::held_answers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->held_.size();
}

void cloud_emulator::release_held_answers() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Swapped out under the lock and called without it. Answers held from now on go into the fresh
    // list and wait for the next release.
    held.swap(impl_->held_);
  }
  for (const auto& send : held) send();
}

// The stalls going on now, which falls again as they end; request_body_stalls_begun() only rises.
std::size_t cloud_emulator::request_body_stalls() const { return impl_->stalling_bodies_.load(); }

std::size_t cloud_emulator::request_body_stalls_begun() const { return impl_->stalls_begun_.load(); }

void cloud_emulator::end_request_body_stalls() {
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // The list also holds ends of stalls that are long over. Calling them is harmless, as each
    // checks its stall number and state on the strand.
    ends.swap(impl_->stall_ends_);
  }
  for (const auto& end : ends) end();
}

std::size_t cloud_emulator::answer_stalls_begun() const { return impl_->answer_stalls_begun_.load(); }

std::size_t cloud_emulator::answer_stalls_ended() const { return impl_->answer_stalls_ended_.load(); }

void cloud_emulator::end_answer_stalls() {
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    // Works as for the request bodies: the calls only post to the sessions, so the rest of an
    // answer may still be on its way when this returns. answer_stalls_ended() tells when it is
    // done.
    ends.swap(impl_->answer_stall_ends_);
  }
  for (const auto& end : ends) end();
}

std::vector<std::string> cloud_emulator::unfired_faults() const {
  const auto told = [](const fault& f, const std::string& where) {
    std::string line = "fault kind " + std::to_string(static_cast<int>(f.kind)) + " for " +
                       (f.method.empty() ? std::string("any method") : f.method) + " " + where;
    if (f.query) line += " with query \"" + *f.query + "\"";
    if (f.query_path) line += " for path \"" + *f.query_path + "\"";
    return line;
  };
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  std::vector<std::string> out;
  // Path faults stay in the map after firing unless their count ran out, so the set of fired keys
  // sorts them. A queued fault is removed when taken, so whatever is still queued has not fired.
  for (const auto& [key, f] : impl_->path_faults_)
    if (!impl_->fired_path_faults_.count(key)) out.push_back(told(f, "at " + key.substr(key.find(' ') + 1)));
  for (const auto& f : impl_->next_faults_)
    out.push_back(told(f, "below \"" + f.path_prefix + "\" (next request)"));
  return out;
}

void cloud_emulator::set_style(const std::string& path, response_style style) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->styles_[path] = style;
}

void cloud_emulator::set_default_style(response_style style) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->default_style_ = style;
}

void cloud_emulator::require_proxy_auth(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // Kept as the complete header value that open_tunnel() compares: user "a" with password "b"
  // gives "Basic YTpi".
  impl_->proxy_auth_ = "Basic " + base64(user + ":" + password);
}

void cloud_emulator::set_served_pins(std::vector<std::string> hex_pins) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->served_pins_ = std::move(hex_pins);
}

void cloud_emulator::put_file(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // The page for "/" is kept outside the tree, and file() makes the same distinction when reading.
  if (path == "/")
    impl_->root_page_ = std::make_shared<const std::string>(std::move(bytes));
  else
    impl_->tree_->put_file(path, std::move(bytes));
}

std::shared_ptr<const std::string> cloud_emulator::file(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return path == "/" ? impl_->root_page_ : impl_->tree_->content(path);
}

cloud_tree_model& cloud_emulator::tree() { return *impl_->tree_; }

std::vector<request_record> cloud_emulator::requests_seen() const {
  // Returns a copy, so a test can walk through it while requests keep coming in.
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->records_;
}

void cloud_emulator::set_requests_kept(bool kept) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->records_kept_ = kept;
}

void cloud_emulator::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->records_.clear();
  std::lock_guard<std::mutex> counted(impl_->flights_->mutex);
  // The peak restarts from the requests still under way and not from zero, since those are in
  // flight at this moment. The same goes for each method below.
  impl_->flights_->max_in_flight = impl_->flights_->in_flight;
  for (auto& entry : impl_->flights_->by_method) entry.second.second = entry.second.first;
  impl_->answer_bytes_ = 0;
}

std::uint64_t cloud_emulator::answer_wire_bytes() const { return impl_->answer_bytes_; }

std::uint64_t cloud_emulator::connections_accepted() const { return impl_->connections_; }

std::uint64_t cloud_emulator::tls_handshakes() const { return impl_->handshakes_; }

std::uint64_t cloud_emulator::max_in_flight() const {
  std::lock_guard<std::mutex> lock(impl_->flights_->mutex);
  return impl_->flights_->max_in_flight;
}

std::uint64_t cloud_emulator::max_in_flight(const std::string& method) const {
  std::lock_guard<std::mutex> lock(impl_->flights_->mutex);
  const auto found = impl_->flights_->by_method.find(method);
  // A method that has not been seen yet has no entry and counts as 0.
  return found == impl_->flights_->by_method.end() ? 0 : found->second.second;
}

}  // namespace sarvel::test
