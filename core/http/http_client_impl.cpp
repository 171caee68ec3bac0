/*
 * Runs HTTP requests over kept or new connections and decides whether a failed one is sent again,
 * parked or reported. Each request lives in a shared context that travels from start_request
 * through send_request, on_request_sent, on_body_sent, on_response_head and on_body_read;
 * redirects and resumed requests enter again at start_request. mutex_ guards the proxy setting,
 * the history of refused authorizations and the internet test, and pin_mutex_ guards the
 * certificate refresh. Neither mutex is recursive, so a step that would lock one again is posted
 * to the pool instead of called. A request may wait for fresh pins or for a test that switches the
 * internal proxy, and the end of that work posts it back. After cancel_all nothing new starts, and
 * requests still parked end without a completion.
 */
#include "core/http/http_client_impl.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/file_sink.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/space_monitors_manager.hpp"
#include "core/http/http_connect_proxy.hpp"
#include "core/http/http_connection_pool.hpp"
#include "core/http/url.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/build_values.hpp"
#include "core/util/stream_buffers.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>
#include <sstream>
#include <boost/filesystem/operations.hpp>

namespace sarvel::core::detail {

using sarvel::core::http::http_connection;
using sarvel::core::http::http_headers;
using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

boost::posix_time::ptime utc_now() { return boost::posix_time::microsec_clock::universal_time(); }

bool has_header(const http_headers& headers, const std::string& name) { return headers.find(name) != headers.end(); }

// A header that is already there wins. This keeps a caller's own value, and it lets send_request
// run again over the same header set, after a redirect or a resend, without adding anything twice.
void add_header(http_headers& headers, const std::string& name, const std::string& value) {
  if (!has_header(headers, name)) headers.emplace(name, value);
}

// Size of a regular local file; none when it cannot be read or is not a file.
boost::optional<std::uint64_t> regular_file_size(const std::string& utf8_path, boost::system::error_code& error) {
  boost::filesystem::path file(utf8_to_wide(utf8_path));
  // One attribute query, which opens nothing; a link is left to the status, which follows it.
  std::uint64_t bytes = 0;
  if (const auto plain = plain_item(file, &bytes)) {
    error.clear();
    // A folder gives none with a clear error, while an unreadable path gives none with the error
    // set. The upload branch of send_request relies on the difference and supplies its own error
    // for the first case.
    if (*plain != plain_kind::file) return boost::none;
    return bytes;
  }
  auto status = boost::filesystem::status(file, error);
  if (error) return boost::none;
  if (!boost::filesystem::is_regular_file(status)) return boost::none;
  auto size = boost::filesystem::file_size(file, error);
  if (error) return boost::none;
  return static_cast<std::uint64_t>(size);
}

// Origin of a URL text: scheme, host and port, for the redirect credential rule.
std::string origin_of(const std::string& text) {
  // The port is part of the text, so two services on one host count as different origins and a
  // redirect between them drops the credentials.
  sarvel::core::http::url parsed(text);
  return parsed.scheme() + "://" + parsed.host() + ":" + std::to_string(parsed.port());
}

// What a hop must not carry to another origin or over plain http.
const char* const credential_headers[] = {"Authorization", "Cookie"};
// Methods sent again on a new connection when a kept one turns out closed
// before any answer: repeating them changes nothing on the server.
bool is_idempotent(const std::string& method) {
  // The comparison is case-sensitive and lists what may be repeated. PUT and POST are not in it:
  // when a kept connection breaks under one of them the error goes to the caller, because the
  // server may have acted on the first attempt.
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "DELETE" || method == "PROPFIND";
}

// How a kept connection that the server closed while idle fails its next request.
bool is_connection_lost(const boost::system::error_code& error) {
  namespace e = boost::asio::error;
  return error == e::eof || error == e::connection_reset || error == e::connection_aborted ||
         error == e::broken_pipe || error == e::not_connected || error == e::shut_down ||
         error == boost::asio::ssl::error::stream_truncated ||
         error == boost::system::error_code(ERROR_NETNAME_DELETED, boost::system::system_category());
}

// What a 303 turned into a bodiless GET must not announce any more.
const char* const body_headers[] = {"Content-Length", "Transfer-Encoding", "Content-Encoding", "Content-Range",
                                    "Content-Type"};

}  // namespace

http_client_endpoints::http_client_endpoints()
    : pin_service("https://" + util::build_values::api_host()),
      maker_probe("http://" + util::build_values::portal_host() + "/netcheck/generate_204"),
      public_probe("http://" + util::build_values::connectivity_check_host() + "/generate_204"),
      internal_proxy_host("proxy." + util::build_values::api_host()),
      check_url("https://" + util::build_values::api_host()),
      excluded_fragment(".test.quorin.example") {}

// One exchange's hold on a connection: a kept one taken from the pool or a new one.
struct http_client_impl::pooled_stream_request {
  // A null kept request means a new connection is made. The members are initialised in the order
  // they are declared, and the stream request takes its io_service from the member pool, so pool
  // has to stay declared before request.
  pooled_stream_request(thread_pool pool_value, const boost::shared_ptr<sarvel::core::http::http_request>& kept,
                        std::string key_value, std::uint64_t generation_value)
      : pool(pool_value), scope(pool, 2),
        request(pool.get_io_service(),
                kept ? kept : boost::make_shared<sarvel::core::http::http_request>(pool.get_io_service())),
        reused(static_cast<bool>(kept)), key(std::move(key_value)), generation(generation_value) {}

  // Closes the connection unless it went back to the pool, where it may carry another request already.
  void close() {
    // A cancel can call this from another thread while release_connection is giving the connection
    // back. Both work under this mutex, so the test of released and the closing are one step.
    boost::mutex::scoped_lock guard(mutex);
    if (!released) request.close();
  }

  thread_pool pool;
  thread_pool::work_scope scope;
  stream_request request;
  const bool reused;
  const std::string key;
  // Read from the pool under the client mutex together with the proxy setting the request will
  // use, and handed back unchanged by release_connection, even if the setting changed while the
  // exchange ran.
  const std::uint64_t generation;
  boost::mutex mutex;
  bool released = false;
};

// State shared by the two probes of one test. success is a bit set: 1 for the maker's probe, 2 for
// the public one, so 3 means both answered and 2 means only the public host did, the one result
// that counts as blocked. pending is the number of answers still awaited.
struct http_client_impl::internet_test_context {
  std::int32_t success = 0;
  std::int32_t pending = 2;
  bool retried = false;
  boost::function<void(bool)> result;
  boost::mutex mutex;
};

// The registry holds weak pointers, so an entry goes away only here, when the last callback, timer
// or waiting list lets go of the context. The destructor locks the registry's mutex: code that
// holds that mutex must not drop what may be the last reference, or it locks itself out. Emptying
// the registry wakes cancel_all.
http_client_impl::request_context::~request_context() {
  if (auto registry = array.lock()) {
    boost::mutex::scoped_lock guard(registry->mutex);
    registry->contexts.erase(this);
    if (registry->contexts.empty()) registry->condition.notify_all();
  }
}

boost::shared_ptr<http_client> http_client::create(thread_pool pool,
                                                   const boost::shared_ptr<space_monitors_manager>& monitors,
                                                   text_function request_sent, const http_client_endpoints& endpoints) {
  // The client has to be owned by a shared pointer from the start, because its methods call
  // shared_from_this to build their callbacks. The constructor must not do so, since no owner
  // exists yet at that point.
  auto client = boost::make_shared<http_client_impl>(pool, monitors, std::move(request_sent), endpoints);
  return client;
}

http_client_impl::http_client_impl(thread_pool pool, boost::shared_ptr<space_monitors_manager> monitors,
                                   text_function request_sent, const http_client_endpoints& endpoints)
    : pool_(pool),
      contexts_(boost::make_shared<request_context_array>()),
      connections_(boost::make_shared<http_connection_pool>(pool.get_io_service(), http_connection_pool::limits())),
      monitors_(std::move(monitors)),
      request_sent_(std::move(request_sent)),
      endpoints_(endpoints) {
  auto checker = ssl_support::instance();
  certificate_check_ = [checker](bool preverified, boost::asio::ssl::verify_context& context) {
    return checker->verify_certificate(preverified, context);
  };
}

http_client_impl::~http_client_impl() = default;

// Many callers hold mutex_ or pin_mutex_ when they log, so this must not lock either of them. The
// log pointer is atomic and is loaded once, so the test and the use see the same value.
void http_client_impl::write_log(const std::string& line) {
  // The log keeps each thread's unfinished line apart, so no lock is needed here.
  if (sarvel::core::logging::log_stream* log = log_.load()) *log << line << std::endl;
}

boost::posix_time::ptime http_client_impl::now() const {
  return endpoints_.clock ? endpoints_.clock() : utc_now();
}

std::size_t http_client_impl::idle_connections() const { return connections_->idle_count(); }

boost::posix_time::time_duration http_client_impl::pin_request_wait() {
  boost::mutex::scoped_lock guard(pin_mutex_);
  if (!pin_timer_) return boost::posix_time::not_a_date_time;
  return pin_timer_->expires_from_now();
}

// ---- configuration ----

void http_client_impl::apply_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                                   const boost::optional<std::string>& user,
                                   const boost::optional<std::string>& password) {
  // Runs with mutex_ held. Unset credentials are compared and stored as empty text. Setting the
  // same proxy again returns early, which spares the kept connections that close_all would throw
  // away.
  std::string user_text = user.value_or(std::string());
  std::string password_text = password.value_or(std::string());
  if (kind == proxy_kind_ && host == proxy_host_ && port == proxy_port_ && user_text == proxy_user_ &&
      password_text == proxy_password_)
    return;
  proxy_kind_ = kind;
  proxy_host_ = host;
  proxy_port_ = port;
  proxy_user_ = user_text;
  proxy_password_ = password_text;
  // No kept connection goes the old way any more.
  connections_->close_all();
  // Both parts must be given before the tunnel proxy is told that it has credentials; a user
  // without a password does not count.
  bool credentials = user && password;
  // The names connect and https both select a tunnel, and http a plain proxy. Any other kind, the
  // empty one included, connects directly. A non-empty kind still counts as a proxy of the
  // caller's own in check_internet_test, whichever branch it takes here.
  if (boost::iequals(kind, "connect") || boost::iequals(kind, "https")) {
    connection_ = http_connection(sarvel::core::http::http_tunnel_proxy(
        sarvel::core::http::http_connect_proxy_impl(host, port, credentials, user_text, password_text)));
  } else if (boost::iequals(kind, "http")) {
    connection_ = http_connection(sarvel::core::http::http_plain_proxy(sarvel::core::http::http_proxy_impl(host, port)));
  } else {
    connection_ = http_connection();
  }
}

void http_client_impl::set_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                                 const boost::optional<std::string>& user,
                                 const boost::optional<std::string>& password) {
  boost::mutex::scoped_lock guard(mutex_);
  // A proxy set from outside replaces the internal one. Both flags are cleared first, so that a
  // later turn_off_internal_proxy finds it already off and does not wipe the setting made here.
  internal_proxy_on_ = false;
  internal_proxy_reported_ = false;
  apply_proxy(kind, host, port, user, password);
}

void http_client_impl::set_log(sarvel::core::logging::log_stream* log) {
  bool reported;
  {
    boost::mutex::scoped_lock guard(mutex_);
    log_ = log;
    // Copied under the lock and used after it. A log attached late has missed the line that
    // announced the internal proxy, so the state is written once for it.
    reported = internal_proxy_reported_;
  }
  if (log && reported) write_log("PROXY internal proxy is active");
}

void http_client_impl::set_unauthorized_handler(boost::function<void()> handler) {
  boost::mutex::scoped_lock guard(mutex_);
  unauthorized_handler_ = std::move(handler);
  // The handler is called at most once per installation, as on_response_head clears it when it
  // fires. Forgetting the history makes a new handler start from refusals that happen after it was
  // set, not from those that triggered the one before.
  auth_history_.clear();
}

void http_client_impl::set_user_agent(const std::string& agent) {
  boost::mutex::scoped_lock guard(mutex_);
  user_agent_ = agent;
}

void http_client_impl::set_client_info(const std::string& version, const std::string& platform,
                                       const std::string& os_description) {
  boost::mutex::scoped_lock guard(mutex_);
  app_version_ = version;
  app_platform_ = platform;
  os_description_ = os_description;
}

void http_client_impl::set_internal_proxy_handlers(text_function on, text_function off) {
  boost::mutex::scoped_lock guard(mutex_);
  internal_proxy_on_handler_ = std::move(on);
  internal_proxy_off_handler_ = std::move(off);
}

void http_client_impl::set_network_enabled(bool enabled) {
  boost::mutex::scoped_lock guard(mutex_);
  // Only the change from off to on counts. Forgetting the last test lets the first failure after
  // the network returns start an internet test at once instead of waiting out test_spacing;
  // repeated calls with true leave the spacing alone.
  if (enabled && !network_enabled_) last_test_start_ = boost::posix_time::ptime();
  network_enabled_ = enabled;
}

boost::shared_ptr<sarvel::core::http::http_connection_impl> http_client_impl::connection_factory() {
  boost::mutex::scoped_lock guard(mutex_);
  return boost::make_shared<http_connection>(connection_);
}

boost::asio::io_service& http_client_impl::get_io_service() { return pool_.get_io_service(); }

http_client::verify_function http_client_impl::verify_callback() {
  // The callback holds the client weakly, so a channel that keeps it does not keep the client
  // alive. Once the client is gone the callback answers false and the handshake is refused.
  return boost::bind(&http_client_impl::check_certificate_weak, weak_self(shared_from_this()), _1, _2);
}

sarvel::core::http::prepare_tls_function http_client_impl::tls_preparation() {
  return boost::bind(&http_client_impl::prepare_tls, weak_self(shared_from_this()), std::string(), _1);
}

std::string http_client_impl::status_text(std::int32_t status) { return http_status_text(status); }

std::string http_status_text(std::int32_t status) {
  static const std::map<std::int32_t, std::string> texts = {
      {201, "Created"},   {202, "Accepted"},          {302, "Found"},
      {303, "See other"}, {403, "Forbidden"},         {404, "Not found"},
      {405, "Not allowed"}, {409, "Conflict"},        {412, "Precondition failed"},
      {413, "Entity too large"}, {423, "Locked"},     {503, "Service temporary unavailable"},
      {507, "Quota exceeded"}};
  // For example, 404 gives "404 - Not found", while 200, which has no entry, gives just "200".
  std::string text = std::to_string(status);
  auto found = texts.find(status);
  if (found != texts.end()) text += " - " + found->second;
  return text;
}

// ---- TLS ----

void http_client_impl::prepare_tls(weak_self self, std::string host, sarvel::core::http::tls_stream* stream) {
  if (!self.lock() || !stream) return;
  stream->set_verify_mode(boost::asio::ssl::verify_peer);
  stream->set_verify_callback(boost::bind(&http_client_impl::check_certificate_weak, self, _1, _2));
  if (host.empty()) return;
  // The chain must also have been issued for the host we asked for.
  X509_VERIFY_PARAM* param = SSL_get0_param(stream->native_handle());
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(host, error);
  if (!error)
    X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
}

bool http_client_impl::check_certificate_weak(weak_self self, bool preverified,
                                              boost::asio::ssl::verify_context& context) {
  auto client = self.lock();
  if (!client) return false;
  return client->check_certificate(preverified, context);
}

bool http_client_impl::check_certificate(bool preverified, boost::asio::ssl::verify_context& context) {
  // Held for the whole check, and on_pins holds it while it adds new pins, so a certificate is
  // never judged while the pin set is changing. schedule_pin_request below also needs it held.
  boost::mutex::scoped_lock guard(pin_mutex_);
  auto result = certificate_check_(preverified, context);
  if (!result.accepted) {
    // The line goes first: the pin request is posted and may log its own
    // line on another thread at once.
    if (log_.load()) {
      std::ostringstream line;
      log_certificate_check(line, context);
      std::string text = line.str();
      // write_log ends the line itself, so a newline left by the certificate text would produce an
      // empty line in the log.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      write_log(text);
    }
    // A non-null pin_timer_ means that a refresh is waiting or running. Many connections can fail
    // on the same certificate at once, and this test makes them share one refresh. It also keeps
    // the refresh's own failing handshake from scheduling another.
    if (!pin_timer_) schedule_pin_request(result.fingerprint, false);
  }
  return result.accepted;
}

// ---- request pipeline ----

std::string build_request_url(generic_request_info& request) {
  // A full URL is used untouched. follow_redirect depends on this to send the Location text
  // exactly as the server wrote it, without a second round of escaping.
  if (!request.full_url.empty()) return request.full_url;
  // The raw URL is taken apart once and the parts are stored in the request. Later calls, such as
  // the one for the log line, find base_url filled and skip the parsing. A parameter name that
  // occurs twice keeps its first value.
  if (request.base_url.empty()) {
    sarvel::core::http::url parsed(url_unescape(request.raw_url));
    request.base_url = parsed.scheme_and_authority();
    request.path = parsed.request_target();
    request.query.clear();
    for (const auto& parameter : parsed.query_parameters())
      request.query.emplace(parameter.first, parameter.second.value_or(std::string()));
  }
  std::string text = request.base_url + url_escape_uri(request.path);
  bool first = true;
  for (const auto& parameter : request.query) {
    text += first ? "?" : "&";
    first = false;
    text += parameter.first;
    if (!parameter.second.empty()) text += "=" + url_escape_path(parameter.second);
  }
  return text;
}

std::string loggable_url(const std::string& text) {
  static const std::string mask = "***";
  auto is_secret = [](const std::string& name) {
    // The name is unescaped and lowered first, so an escaped or upper-case spelling is recognised
    // too. The search is for a part of the name: access_token is masked as well as token.
    std::string lower = to_lower_utf8(url_unescape(name));
    // The analytics report carries its API key in the query ("api_key_128").
    return lower.find("token") != std::string::npos || lower.find("password") != std::string::npos ||
           lower.find("secret") != std::string::npos || lower.find("api_key") != std::string::npos;
  };
  std::string result = text;
  std::size_t rest = 0;
  std::size_t scheme = result.find("://");
  if (scheme != std::string::npos) {
    std::size_t start = scheme + 3;
    std::size_t end = result.find_first_of("/?#", start);
    if (end == std::string::npos) end = result.size();
    std::size_t at = result.rfind('@', end);
    std::size_t colon = result.find(':', start);
    if (at != std::string::npos && at >= start && at < end && colon < at) {
      result.replace(colon + 1, at - colon - 1, mask);
      end = colon + 1 + mask.size() + (end - at);
    }
    rest = end;
  }
  // name=value pairs of the query and of the fragment
  std::size_t delimiter = result.find_first_of("?#", rest);
  // Each round handles one pair between delimiters. next is recomputed after a replacement because
  // the mask may be longer or shorter than the value. "?a=1&token=xyz#f" passes a=1 unchanged,
  // turns the second pair into token=***, then finds no equals sign in f and ends.
  while (delimiter != std::string::npos) {
    std::size_t begin = delimiter + 1;
    std::size_t next = result.find_first_of("&#", begin);
    if (next == std::string::npos) next = result.size();
    std::size_t equals = result.find('=', begin);
    if (equals < next && is_secret(result.substr(begin, equals - begin))) {
      result.replace(equals + 1, next - equals - 1, mask);
      next = equals + 1 + mask.size();
    }
    delimiter = next < result.size() ? next : std::string::npos;
  }
  return result;
}

namespace {

// The link of a body sent or fetched is signed in its query: the log shows it without.
std::string transfer_loggable_url(const http_client::request_options& options, const std::string& text) {
  if (options.download_path.empty() && options.upload_path.empty() && !options.transfer_link)
    return loggable_url(text);
  return loggable_url(link_without_query(text));
}

}  // namespace

boost::shared_ptr<request_canceller> http_client_impl::async_request(
    const boost::shared_ptr<generic_request_info>& request, const request_options& options, completion done,
    bool retry) {
  {
    boost::mutex::scoped_lock guard(mutex_);
    // A stopped client answers with a canceller tied to nothing and never calls done. Callers must
    // not wait for a completion after cancel_all.
    if (stopped_) return boost::make_shared<request_canceller>();
  }
  auto context = boost::make_shared<request_context>();
  // The request is shared with the caller, not copied. send_request adds headers to it and
  // build_request_url fills in its parts, so one object must not serve two running requests.
  context->request = request;
  context->options = options;
  context->done = std::move(done);
  context->canceller = boost::make_shared<request_canceller>();
  context->retry_allowed = retry;
  context->array = contexts_;
  {
    boost::mutex::scoped_lock guard(contexts_->mutex);
    // Registered before anything starts, so that cancel_all can find the request and wait for it
    // from its first step on.
    contexts_->contexts[context.get()] = context;
  }
  if (options.timeout_ms != 0) context->timer = boost::make_shared<boost::asio::deadline_timer>(get_io_service());
  start_request(context);
  return context->canceller;
}

void http_client_impl::start_request(const context_ptr& context) {
  {
    boost::mutex::scoped_lock guard(mutex_);
    if (stopped_) return;
  }
  // Every entry here restarts the full time limit, so each redirect hop and each resumed request
  // has its own. Setting a new expiry cancels a wait still pending, whose handler then gets an
  // error that on_timeout ignores. retry_on_new_connection goes straight to send_request and so
  // keeps the limit already running. A timeout of 0 means there is no timer.
  if (context->timer) {
    context->timer->expires_from_now(boost::posix_time::milliseconds(context->options.timeout_ms));
    context->timer->async_wait(boost::bind(&http_client_impl::on_timeout, shared_from_this(), context, _1));
  }
  // A request made on one of the pool's own workers (a completion asking for
  // the next) starts there: sending never completes before it returns, so
  // nothing runs back into the caller, and a trip through the queue is
  // saved. Any other thread (a window's, say) posts it, outside the lock: the
  // worker that takes it wants the lock at once.
  if (get_io_service().get_executor().running_in_this_thread()) {
    send_request(context);
    return;
  }
  boost::asio::post(get_io_service(), [self = weak_self(shared_from_this()), context] {
    if (auto client = self.lock()) client->send_request(context);
  });
}

void http_client_impl::on_timeout(const context_ptr& context, const boost::system::error_code& error) {
  // An error here means that the wait was cancelled because the request went on or ended, not that
  // time ran out.
  if (error || !context->canceller) return;
  context->canceller->cancel_on_timeout();
}

boost::system::error_code http_client_impl::cancel_error(const context_ptr& context) const {
  return context->canceller->cancel_error();
}

void http_client_impl::post_completion(const context_ptr& context, const boost::system::error_code& error,
                                       const boost::shared_ptr<generic_response_info>& response) {
  // Takes no lock and only posts, so it may be called with mutex_ held, and done runs on a worker
  // without the client's locks. The posted function also holds the context, which keeps it
  // registered: cancel_all does not return until a completion already queued has run.
  if (context->timer) context->timer->cancel();
  auto done = context->done;
  boost::asio::post(get_io_service(), [context, done, error, response] {
    if (done) done(error, response);
  });
}

void http_client_impl::close_connection(const context_ptr& context) {
  if (context->stream) context->stream->close();
}

// Called with the client mutex held, after the whole answer was read.
void http_client_impl::release_connection(const context_ptr& context) {
  const auto stream = context->stream;
  if (!stream) return;
  const auto request = stream->request.request();
  // The peer is asked when the connection is taken again, not now as well.
  bool keep = !stopped_ && request && !request->close_requested() && request->ended_cleanly();
  {
    boost::mutex::scoped_lock guard(stream->mutex);
    // A cancel that came first is closing the connection, or has closed it.
    if (context->canceller->is_cancelled()) keep = false;
    // Set under the mutex that close() takes. A cancel that arrives later finds released set and
    // leaves the connection alone, since it may already serve another request from the pool.
    stream->released = keep;
  }
  if (keep)
    connections_->give_back(stream->key, request, stream->generation);
  else
    close_connection(context);
}

// Called with the client mutex held.
bool http_client_impl::retry_on_new_connection(const context_ptr& context, const boost::system::error_code& error) {
  // True means that the request has been taken over and the caller must return without completing
  // it. Only a kept connection qualifies, and fresh_connection limits this to one repeat. Example:
  // a GET whose kept connection yields eof is sent once more on a new one; if that fails too, the
  // error is reported.
  if (!error || !context->stream || !context->stream->reused || context->fresh_connection || stopped_) return false;
  if (context->canceller->is_cancelled() || !is_idempotent(context->request->method) || !is_connection_lost(error))
    return false;
  // Part of an answer came: the server took the request, and it is not sent twice.
  const auto request = context->stream->request.request();
  if (request && request->answer_begun()) return false;
  context->fresh_connection = true;
  close_connection(context);
  // Posted because the caller holds mutex_ and send_request locks it. With fresh_connection set,
  // send_request does not ask the pool this time.
  boost::asio::post(get_io_service(), [self = weak_self(shared_from_this()), context] {
    if (auto client = self.lock()) client->send_request(context);
  });
  return true;
}

std::string http_client_impl::connection_key(const sarvel::core::http::url& target, bool bypass) {
  return target.scheme() + "://" + target.host() + ":" + std::to_string(target.port()) +
         (bypass ? " direct" : " configured");
}

// Sends one hop and must be called without mutex_. It copies all it needs from the client's
// settings in one locked section, then takes a connection, completes the headers and builds the
// body chain without the lock. A proxy change in the meantime therefore affects the next send, not
// this one. The same context can come through here several times.
void http_client_impl::send_request(const context_ptr& context) {
  generic_request_info& request = *context->request;
  std::string url_text = build_request_url(request);
  sarvel::core::http::url parsed(url_text);
  boost::shared_ptr<http_connection> chosen_copy;
  std::string key;
  std::uint64_t generation = 0;
  std::string user_agent;
  bool internal_proxy = false;
  {
    boost::mutex::scoped_lock guard(mutex_);
    if (context->canceller->is_cancelled()) {
      post_completion(context, cancel_error(context), boost::make_shared<generic_response_info>());
      return;
    }
    if (stopped_) return;
    const http_connection* chosen = &connection_;
    if (request.direct && !proxy_host_.empty() && !bypass_connection_)
      bypass_connection_ = boost::make_shared<http_connection>();
    // The bypass connection is created at the first direct request made while a proxy host is set,
    // and kept from then on. Without a proxy, and with none created earlier, a direct request uses
    // the ordinary connection and shares its pool key.
    if (request.direct && bypass_connection_) chosen = bypass_connection_.get();
    chosen_copy = boost::make_shared<http_connection>(*chosen);
    key = connection_key(parsed, chosen != &connection_);
    generation = connections_->generation();
    user_agent = user_agent_;
    internal_proxy = internal_proxy_on_;
  }
  // The kept connection is looked for outside the client's lock: asking its
  // socket is a call into the system that every other request waited for.
  auto kept = context->fresh_connection ? http_connection_pool::request_ptr() : connections_->take(key);
  // A kept connection that does not suit the current setting and URL is closed, not returned, and
  // the request goes on with a new one.
  if (kept && !kept->would_reuse(*chosen_copy, url_text)) {
    kept->close();
    kept.reset();
  }
  {
    boost::mutex::scoped_lock guard(mutex_);
    // cancel_all may have run since the first check. A connection taken from the pool is no longer
    // there for the pool to close, so it has to be closed here.
    if (stopped_) {
      if (kept) kept->close();
      return;
    }
  }
  // The rest is the request's own: the client's lock is not held over the
  // file checks nor over the calls that start the exchange on its socket.
  const http_connection* chosen = chosen_copy.get();
  context->stream = boost::make_shared<pooled_stream_request>(pool_, kept, key, generation);
  // An earlier hop or attempt may have left its answer in the context; it must not show up in the
  // result of this one.
  context->response.reset();
  context->response_chain.reset();
  context->memory_body.reset();
  if (!context->stream->request.request()) {
    post_completion(context, boost::asio::error::operation_aborted, boost::make_shared<generic_response_info>());
    return;
  }
  // This is a reference into the request, so whatever is added here stays for a resend and is
  // copied into a redirect.
  http_headers& headers = request.headers;
  if (!user_agent.empty()) add_header(headers, "User-Agent", user_agent);
  // A send again (a redirect, a new connection) keeps the Range of the first and the offset it named.
  if (!context->options.download_path.empty() && !has_header(headers, "Range")) {
    boost::system::error_code error;
    if (auto size = regular_file_size(context->options.download_path, error)) {
      // Resumes a download from the part already on disk. With 500 bytes there, the header is
      // "bytes=500-" and range_offset is 500, which on_response_head later compares with the file.
      // No file, or a Range of the caller's own, adds nothing.
      headers.emplace("Range", "bytes=" + std::to_string(*size) + "-");
      context->range_offset = *size;
    }
  }

  boost::shared_ptr<boost::iostreams::filtering_istream> chain;
  if (context->options.upload_path.empty()) {
    auto encoding = headers.find("Content-Encoding");
    bool chunked_gzip = request.gzip && encoding != headers.end() && encoding->second == "gzip";
    // A gzip body is never treated as empty, since even zero input bytes produce gzip and chunk
    // framing that has to be written.
    context->empty_body = !chunked_gzip && request.body.empty();
    // Nothing follows the head of a GET or a DELETE: no chain to build for it.
    if (!context->empty_body) chain = boost::make_shared<boost::iostreams::filtering_istream>();
    // Compression needs both the flag and the header. The compressed size is not known in advance,
    // hence chunked coding instead of a length. In a reading chain the source is pushed last, so
    // the bytes pass through gzip first and are cut into chunks after it; the opposite order of
    // pushes would compress the chunk marks.
    if (chunked_gzip) {
      add_header(headers, "Transfer-Encoding", "chunked");
      chain->push(sarvel::core::http::http_chunked_filter(16384));
      chain->push(boost::iostreams::gzip_compressor(boost::iostreams::gzip_params(), 4096));
    } else {
      add_header(headers, "Content-Length", std::to_string(request.body.size()));
    }
    // The chain reads from the context's own copy, which outlives the exchange.
    if (chain) chain->push(boost::iostreams::array_source(request.body.data(), request.body.size()));
  } else {
    chain = boost::make_shared<boost::iostreams::filtering_istream>();
    context->empty_body = false;
    boost::system::error_code error;
    std::uint64_t body_bytes = 0;
    auto size = regular_file_size(context->options.upload_path, error);
    if (!size) {
      // A path that exists but is no regular file leaves the error clear. An error is needed here
      // so that finish_with_error reports it and the send stops.
      if (!error) error = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
      if (finish_with_error(context, error)) return;
    } else {
      std::uint64_t offset = context->options.upload_offset;
      // An offset past the end gives 0 instead of wrapping round in the unsigned subtraction. For
      // a file of 1000 bytes and offset 400 the length is 600 and the range "bytes 400-999/1000".
      body_bytes = *size > offset ? *size - offset : 0;
      add_header(headers, "Content-Length", std::to_string(body_bytes));
      if (offset != 0)
        add_header(headers, "Content-Range",
                   "bytes " + std::to_string(offset) + "-" + std::to_string(*size - 1) + "/" + std::to_string(*size));
    }
    if (request.filter) request.filter->push_into(*chain);
    // The file's link as large as the body up to 64 KiB: its default of 4 KiB
    // made every body byte cross the chain in small pieces.
    chain->push(file_source(boost::filesystem::path(utf8_to_wide(context->options.upload_path)),
                            context->options.upload_offset, get_io_service()),
                chain_link_buffer(body_bytes, 0x10000));
  }
  // start_write_body gets the chain by reference and reads it after this function has returned, so
  // the context must own it.
  context->body_chain = chain;

  // If the exchange fails, check_internet_test compares this with the state at that moment. A
  // difference means the request went by a route that has since been replaced and deserves another
  // try.
  context->internal_proxy_at_send = internal_proxy;

  auto self = weak_self(shared_from_this());
  context->stream->request.async_request(
      request.method, url_text, headers,
      [self, context](const boost::system::error_code& error) {
        if (auto client = self.lock()) client->on_request_sent(context, error);
      },
      *chosen, boost::bind(&http_client_impl::prepare_tls, self, parsed.host(), _1), request_sent_);
  auto stream = context->stream;
  // The handler holds the stream and not the context. The context owns the canceller, so holding
  // it here would form a cycle: its destructor would never run and cancel_all would wait forever.
  // A later hop replaces the handler with one for its own stream.
  context->canceller->set_handler([stream] { stream->close(); });
  // A cancel or a stop that came before the handler was in place.
  if (context->canceller->is_cancelled()) stream->close();
}

void http_client_impl::on_request_sent(const context_ptr& context, const boost::system::error_code& error) {
  // Recovery is tried in a fixed order: a kept connection that was lost, then a TLS failure that
  // new pins may cure, then the internet test. An error is reported only when none of them takes
  // the request over.
  if (error && context->stream->reused) {
    boost::mutex::scoped_lock guard(mutex_);
    if (retry_on_new_connection(context, error)) return;
  }
  if (error && context->retry_allowed && context->retry_available &&
      error.category() == boost::asio::error::get_ssl_category()) {
    // One wait for pins per request. If the handshake fails again under the new pins, the request
    // goes on to the checks below instead of parking again.
    context->retry_available = false;
    wait_for_pins(context);
    close_connection(context);
    return;
  }
  boost::mutex::scoped_lock guard(mutex_);
  if (stopped_) return;
  // A parked request's resend has to lock mutex_ in start_request. Closing the old connection
  // before the lock is released therefore cannot hit the stream of the next attempt.
  if (check_internet_test(error, context)) {
    close_connection(context);
    return;
  }
  if (finish_with_error(context, error)) return;
  if (context->empty_body) {
    // No body to write: one trip through the queue less for every GET and DELETE.
    guard.unlock();
    on_body_sent(context, {});
    return;
  }
  // on_body_sent locks mutex_ and may run on another worker, so the lock is let go before the
  // write starts.
  guard.unlock();
  auto self = shared_from_this();
  // On the worker that sent the head, with no lock: the body's first piece goes out from here.
  context->stream->request.start_write_body(*context->body_chain,
                                            [self, context](const boost::system::error_code& e) {
                                              self->on_body_sent(context, e);
                                            });
}

// True means that the completion is on its way and the caller must stop. Cancellation is looked at
// first, because cancelling closes the connection and so causes an error of its own, which would
// hide the reason. Some callers hold mutex_ and others do not, so this must not lock it. The
// completion gets an empty response, not a null one.
bool http_client_impl::finish_with_error(const context_ptr& context, const boost::system::error_code& error) {
  if (context->canceller->is_cancelled()) {
    close_connection(context);
    post_completion(context, cancel_error(context), boost::make_shared<generic_response_info>());
    return true;
  }
  if (error) {
    close_connection(context);
    post_completion(context, error, boost::make_shared<generic_response_info>());
    return true;
  }
  return false;
}

void http_client_impl::on_body_sent(const context_ptr& context, const boost::system::error_code& error) {
  boost::mutex::scoped_lock guard(mutex_);
  if (retry_on_new_connection(context, error)) return;
  if (finish_with_error(context, error)) return;
  guard.unlock();
  // The read fills these headers after this function has returned; the callback shares ownership
  // and keeps them alive until then.
  auto headers = boost::make_shared<http_headers>();
  auto self = shared_from_this();
  context->stream->request.async_read_response(
      *headers, [self, context, headers](const boost::system::error_code& e, long status) {
        self->on_response_head(context, headers, e, status);
      });
}

void http_client_impl::log_result(const context_ptr& context, const boost::system::error_code& error, long status) {
  if (!log_.load() || !context->request || (status >= 200 && status <= 299)) return;
  std::string line;
  if (!context->request->log_tag.empty()) line += context->request->log_tag + " ";
  if (error)
    line += "failed with error \a (\"" + system_error_text(error) + "\")";
  else if (status == 0)
    line += "finished with no response";
  else if (context->canceller->is_cancelled())
    line += "is cancelled";
  else
    line += std::to_string(status);
  line += " " + context->request->method + " \"" + transfer_loggable_url(context->options, build_request_url(*context->request)) + "\"";
  write_log(line);
}

void http_client_impl::on_response_head(const context_ptr& context, boost::shared_ptr<http_headers> headers,
                                        const boost::system::error_code& error, long status) {
  boost::mutex::scoped_lock guard(mutex_);
  if (status == 0 && retry_on_new_connection(context, error)) return;
  // The time limit covers a hop only up to the head of its answer. Reading a long body is not cut
  // off by it.
  if (context->timer) context->timer->cancel();
  log_result(context, error, status);
  // Moved, not copied: the reads that filled them have ended.
  context->response = boost::make_shared<generic_response_info>(static_cast<std::int32_t>(status), std::move(*headers),
                                                                std::string());
  // A cancel or time-out closes the connection, so the read fails: report
  // the cancel, not the error it caused.
  if (context->canceller->is_cancelled()) {
    close_connection(context);
    post_completion(context, cancel_error(context), boost::make_shared<generic_response_info>());
    return;
  }
  // Status 0 without an error reaches the completion with a clear error code, so completions have
  // to look at the status as well.
  if (error || status == 0) {
    close_connection(context);
    post_completion(context, error, context->response);
    return;
  }
  // With no redirects left, the 3xx answer goes on to the caller like any other. The connection is
  // closed before following because the body of this answer has not been read from it.
  if ((status == 301 || status == 302 || status == 303 || status == 307) && context->options.redirects_left != 0) {
    close_connection(context);
    follow_redirect(context);
    return;
  }
  // Only requests that carried the header say anything about the authorization; a 401 to an
  // anonymous request is not counted.
  if (has_header(context->request->headers, "Authorization")) record_auth_status(status, now());
  if (authorization_refused() && unauthorized_handler_) {
    if (log_.load()) write_log("UNAUTHORIZED error \a");
    // Posted because mutex_ is held and the handler may call back into the client. Clearing it
    // next means that further refusals do not report again until a new handler is set.
    boost::asio::post(get_io_service(), unauthorized_handler_);
    unauthorized_handler_.clear();
    auth_history_.clear();
  }
  // The body's files and reads are the request's own.
  guard.unlock();
  // The body is still unread on the connection, so it cannot serve another request and is closed
  // instead of going back to the pool.
  if (!context->options.read_body) {
    close_connection(context);
    post_completion(context, {}, context->response);
    return;
  }

  auto chain = boost::make_shared<boost::iostreams::filtering_ostream>();
  bool gzip = false;
  for (const auto& header : context->response->headers)
    if (boost::iequals(header.first, "Content-Encoding") && boost::iequals(header.second, "gzip")) gzip = true;
  // In a writing chain the bytes pass the parts in the order they were pushed: they are
  // decompressed first, then go through the request's filter, then reach the memory or file pushed
  // last.
  if (gzip) chain->push(boost::iostreams::gzip_decompressor(15, 4096));
  // A file sent went through the filter already: the answer to it is not the transfer's.
  if (context->request->filter && context->options.upload_path.empty()) context->request->filter->push_into(*chain);
  // An answer outside 200 to 299 is kept in memory even for a download, so an error page never
  // ends up in the target file.
  if (context->options.download_path.empty() || status < 200 || status > 299) {
    context->memory_body = boost::make_shared<std::string>();
    chain->push(boost::iostreams::back_inserter(*context->memory_body));
  } else {
    boost::filesystem::path file(utf8_to_wide(context->options.download_path));
    boost::system::error_code size_error;
    // Looked up again because the answer decides where writing starts. If 500 bytes were asked to
    // be skipped and are still there, a 206 continues at 500, while a 200 empties the file and
    // starts at 0. A file not there yet counts as 0.
    std::uint64_t offset = regular_file_size(context->options.download_path, size_error).value_or(0);
    // A server that ignores the Range sends the whole body: start the file
    // over instead of appending the whole body to the part already there.
    if (offset != 0 && (status != 206 || context->range_offset != offset)) {
      boost::system::error_code resize_error;
      boost::filesystem::resize_file(file, 0, resize_error);
      if (resize_error) {
        close_connection(context);
        post_completion(context, resize_error, context->response);
        return;
      }
      offset = 0;
    }
    // The folder's monitor, not the file's: a volume query on a file that is
    // not there yet fails, and a monitor that cannot ask allows everything.
    boost::shared_ptr<space_monitor> monitor;
    // Without the option or a manager the monitor stays null and the sink is created without one.
    if (context->options.watch_free_space && monitors_) monitor = monitors_->get_monitor(file.parent_path());
    // Chunked or unknown lengths count as large.
    const std::int64_t length = body_length_of(context->response->headers);
    chain->push(file_sink(file, offset, get_io_service(), monitor),
                chain_link_buffer(length > 0 ? static_cast<std::uint64_t>(length) : UINT64_MAX, 0x10000));
  }
  context->response_chain = chain;
  boost::system::error_code empty_result;
  // When this returns true there is nothing left to wait for, and on_body_read is called at once.
  // That is possible only because the lock was released above, as on_body_read takes it.
  if (context->stream->request.end_received_body(*chain, empty_result)) {
    on_body_read(context, empty_result);
    return;
  }
  auto self = shared_from_this();
  context->stream->request.async_read_body(*chain, [self, context](const boost::system::error_code& e) {
    self->on_body_read(context, e);
  });
}

void http_client_impl::on_body_read(const context_ptr& context, const boost::system::error_code& error) {
  boost::system::error_code result = error;
  bool chain_failed = false;
  try {
    // Resetting pushes out what the filters and buffers still hold and closes the file, so it must
    // come before the body is taken and before success is reported. Failures of the last write or
    // of an incomplete gzip stream appear here as exceptions.
    if (context->response_chain) context->response_chain->reset();
  } catch (const boost::system::system_error& e) {
    chain_failed = true;
    // The first error is kept: when the read has failed, a chain that cannot finish is a
    // consequence of it and not the cause.
    if (!result) result = e.code();
  } catch (const boost::system::error_code& e) {
    // A file sink reports the failed write of its last buffer (not enough
    // space among them) at close, thrown as it is.
    chain_failed = true;
    if (!result) result = e;
  } catch (...) {
    chain_failed = true;
  }
  // An exception of a type that carries no error code must not pass as success.
  if (chain_failed && !result) result = boost::system::errc::make_error_code(boost::system::errc::io_error);
  boost::mutex::scoped_lock guard(mutex_);
  if (context->memory_body) context->response->body = std::move(*context->memory_body);
  if (context->canceller->is_cancelled()) {
    close_connection(context);
    post_completion(context, cancel_error(context), boost::make_shared<generic_response_info>());
  } else if (result) {
    close_connection(context);
    post_completion(context, result, context->response);
  } else {
    // The connection goes back before the completion runs, so a request that the completion makes
    // to the same origin can use it straight away.
    release_connection(context);
    // Called here, on the thread that read the answer, outside the lock: a
    // trip through the queue was one more wake of a worker for every request.
    if (context->timer) context->timer->cancel();
    const auto done = context->done;
    const auto response = context->response;
    // The completion may call async_request, which locks mutex_. Unlike the failures, which are
    // posted, a success is delivered on this very stack.
    guard.unlock();
    if (done) done({}, response);
  }
}

// ---- stopping ----

void http_client_impl::cancel_all() {
  {
    boost::mutex::scoped_lock guard(mutex_);
    if (stopped_) return;
    // Stopping is final; nothing sets this back. A second call returns at once and does not wait
    // for the first to finish.
    stopped_ = true;
    // Closing is local: stopping never waits on the network for it.
    connections_->stop();
    unauthorized_handler_.clear();
    auth_history_.clear();
    test_waiting_.clear();
  }
  {
    boost::mutex::scoped_lock pin_guard(pin_mutex_);
    // Requests waiting for the pin answer end without completion, like those
    // waiting for an internet test; the timer would keep them alive.
    pin_waiting_.clear();
    if (pin_timer_) pin_timer_->cancel();
  }
  boost::mutex::scoped_lock guard(contexts_->mutex);
  auto copy = contexts_->contexts;
  // Unlocked before the entries are touched. The pointer locked in the loop may turn out to be the
  // last one, and the destructor of its context takes this mutex.
  guard.unlock();
  for (auto& entry : copy) {
    if (auto context = entry.second.lock()) {
      if (context->timer) context->timer->cancel();
      if (context->canceller) context->canceller->cancel();
    }
  }
  copy.clear();
  guard.lock();
  // Blocks until the workers have let go of every context, so the pool must still be running. A
  // completion must not call cancel_all: its own context stays alive until it returns, and the
  // wait would never end.
  contexts_->condition.wait(guard, [this] { return contexts_->contexts.empty(); });
}

// ---- refused authorizations and redirects ----

void http_client_impl::record_auth_status(std::int32_t status, boost::posix_time::ptime now) {
  // Called with mutex_ held. Refusals less than 180 seconds after the last counted one are
  // skipped, so a burst of parallel requests counts once. With 401s at 0, 60, 200 and 400 seconds,
  // the history holds 0, 200 and 400. Any other status drops the entries that have aged out: at
  // 500 seconds 0 and 200 go and 400 stays.
  const auto window = boost::posix_time::seconds(180);
  if (status == 401) {
    if (!auth_history_.empty() && auth_history_.back() + window > now) return;
    auth_history_.push_back(now);
    while (auth_history_.size() > 3) auth_history_.pop_front();
  } else {
    while (!auth_history_.empty() && auth_history_.front() + window < now) auth_history_.pop_front();
  }
}

void http_client_impl::follow_redirect(const context_ptr& context) {
  const auto& response_headers = context->response->headers;
  auto location = response_headers.find("Location");
  // Without a target there is nothing to follow, and the 3xx answer is delivered as it is, with no
  // error.
  if (location == response_headers.end()) {
    post_completion(context, {}, context->response);
    return;
  }
  std::int32_t status = context->response->status;
  std::string location_text = location->second;
  std::string new_url = url_unescape(location_text);
  const auto& old_request = *context->request;
  // A 303 switches to GET and drops the request's body text; 301, 302 and 307 repeat the method
  // and the body.
  std::string method = status == 303 ? std::string("GET") : old_request.method;
  std::string body = status == 303 ? std::string() : old_request.body;

  // The headers as sent: the send added its own to the request's.
  http_headers headers = old_request.headers;
  sarvel::core::http::url target(new_url);
  // Replaced only if the request set its own Host. Left as it was, it would name the old server to
  // the new one.
  if (headers.erase("Host") != 0) headers.emplace("Host", target.authority());
  std::string old_url = build_request_url(*context->request);
  // Credentials stay with the origin they were given for, and never go out in the clear.
  bool leaves_origin = origin_of(old_url) != origin_of(location_text) || target.scheme() != "https";
  // Leaving the origin, or a target that is not https, removes both credential headers. Within the
  // origin, cookies stay, and Authorization is removed only when redirect_authorization is 1, its
  // default.
  if (leaves_origin)
    for (const char* name : credential_headers) headers.erase(name);
  else if (context->options.redirect_authorization == 1)
    headers.erase("Authorization");
  if (status == 303)
    for (const char* name : body_headers) headers.erase(name);

  if (log_.load()) {
    std::string line;
    if (!old_request.log_tag.empty()) line += old_request.log_tag + " ";
    line += "redirected to " + method + " \"" + transfer_loggable_url(context->options, new_url) + "\"";
    write_log(line);
  }
  auto next = boost::make_shared<generic_request_info>(method, new_url, headers, body, false,
                                                       old_request.filter, false);
  // The unescaped text serves for parsing and logging, while the address sent is the Location as
  // received. Unescaping and escaping again could alter a signed link.
  next->full_url = location_text;
  next->log_tag = old_request.log_tag;
  // A repeated body keeps the coding its headers announce.
  if (status != 303) next->gzip = old_request.gzip;
  // A new object takes the old one's place, so the request the caller handed in does not turn into
  // the redirected one.
  context->request = next;
  context->options.redirects_left -= 1;
  // Posted because on_response_head holds mutex_ here and start_request locks it.
  boost::asio::post(get_io_service(), [self = weak_self(shared_from_this()), context] {
    if (auto client = self.lock()) client->start_request(context);
  });
}

// ---- pin refresh ----

void http_client_impl::schedule_pin_request(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint,
                                            bool forced) {
  // Called with pin_mutex_ held. The spacing is random, from 600 to 899 seconds. If the last
  // request was 100 seconds ago and the interval comes out as 700, this one waits 600 seconds. A
  // forced call, or the first one ever, skips the wait.
  auto interval = boost::posix_time::seconds(600 + std::rand() % 300);
  // Setting the timer marks the refresh as busy, even on the path below that never starts it;
  // on_pins clears it. Replacing a timer that is still waiting ends its wait with an error, which
  // on_pin_timer sorts out.
  pin_timer_ = boost::make_shared<boost::asio::deadline_timer>(get_io_service());
  auto now = this->now();
  auto self = weak_self(shared_from_this());
  if (!forced && !last_pin_request_.is_not_a_date_time() && now < last_pin_request_ + interval) {
    auto wait = last_pin_request_ + interval - now;
    last_pin_request_ = now;
    pin_timer_->expires_from_now(wait);
    // Held weakly, because a timer whose own handler owned it could not be destroyed by replacing
    // it.
    boost::weak_ptr<boost::asio::deadline_timer> timer = pin_timer_;
    pin_timer_->async_wait([self, timer, fingerprint](const boost::system::error_code& error) {
      if (auto client = self.lock()) client->on_pin_timer(timer, fingerprint, error);
    });
    return;
  }
  last_pin_request_ = now;
  boost::asio::post(get_io_service(), [self, fingerprint] {
    if (auto client = self.lock()) client->request_pins(fingerprint);
  });
}

void http_client_impl::on_pin_timer(const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                                    const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint,
                                    const boost::system::error_code& error) {
  if (error == boost::system::errc::operation_canceled) {
    boost::mutex::scoped_lock guard(pin_mutex_);
    // A forced request replaces (and so cancels) a scheduled one: the
    // replacement is running and keeps the pin state busy.
    if (timer.lock() == pin_timer_) pin_timer_.reset();
    return;
  }
  boost::asio::post(get_io_service(), [self = weak_self(shared_from_this()), fingerprint] {
    if (auto client = self.lock()) client->request_pins(fingerprint);
  });
}

void http_client_impl::request_pins(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint) {
  if (log_.load()) {
    std::string line = "FINGERPRINT requesting certificates information from server";
    if (fingerprint) line += " because of unknown fingerprint: " + fingerprint_to_hex(*fingerprint);
    write_log(line);
  }
  generic_request_info::parameters query;
  {
    boost::mutex::scoped_lock guard(mutex_);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
      std::size_t blank = os_description_.find(' ', start);
      // Splits the description at single blanks. With three or more words the second is sent as
      // the version: "name 10.0 x64" gives "10.0", whereas "name 10.0" has only two words and
      // gives "x".
      words.push_back(os_description_.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    query["app_id"] = "disk";
    query["app_platform"] = app_platform_;
    query["app_version"] = app_version_;
    query["os_version"] = words.size() >= 3 ? words[1] : std::string("x");
  }
  auto request = boost::make_shared<generic_request_info>("GET", endpoints_.pin_service, "/api/v1/desktop_pins",
                                                          query, http_headers(), std::string(), false, false);
  request_options options(true, std::string(), 0, 1, 0, std::string());
  auto self = weak_self(shared_from_this());
  // Sent with retry off. If this request fails its own TLS check it must not wait for pins, since
  // it is what the waiting requests depend on. Its error goes to on_pins, which releases them.
  async_request(
      request, options,
      [self, fingerprint](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& r) {
        if (auto client = self.lock()) client->on_pins(fingerprint, error, r);
      },
      false);
}

void http_client_impl::on_pins(const boost::shared_ptr<ssl_support::X509_fingerprint>& fingerprint,
                               const boost::system::error_code& error,
                               const boost::shared_ptr<generic_response_info>& response) {
  boost::mutex::scoped_lock guard(pin_mutex_);
  // Cleared on success and failure alike, so that the next unknown certificate can schedule a
  // refresh again.
  pin_timer_.reset();
  if (!error && response) {
    try {
      std::istringstream body(response->body);
      boost::property_tree::ptree tree;
      boost::property_tree::read_json(body, tree);
      auto checker = ssl_support::instance();
      checker->add_pins(tree);
      // A connection checked against the old pins is not reused under the new ones.
      connections_->close_all();
      if (fingerprint && log_.load())
        write_log("FINGERPRINT previously unknown fingerprint " + fingerprint_to_hex(*fingerprint) +
                  (checker->is_known_fingerprint(*fingerprint) ? " found" : " is still unknown"));
    } catch (const std::exception& e) {
      if (log_.load()) write_log(std::string("FINGERPRINT error on parsing json data: ") + e.what());
    } catch (...) {
      if (log_.load()) write_log("FINGERPRINT unknown error on parsing json data");
    }
  }
  // The waiting requests are sent again even when no pins came. Each has used up its one wait, so
  // a further TLS failure does not bring it back here.
  for (auto& waiting : pin_waiting_) boost::asio::post(get_io_service(), waiting);
  pin_waiting_.clear();
}

void http_client_impl::wait_for_pins(const context_ptr& context) {
  boost::mutex::scoped_lock guard(pin_mutex_);
  pin_waiting_.push_back(boost::bind(&http_client_impl::resume_request, weak_self(shared_from_this()), context));
  // Forced, because a caller's request is waiting for the answer and the usual spacing would hold
  // it up for minutes.
  schedule_pin_request({}, true);
}

void http_client_impl::resume_request(weak_self self, const context_ptr& context) {
  if (auto client = self.lock()) client->start_request(context);
}

// ---- internet test and internal proxy ----

bool http_client_impl::check_internet_test(const boost::system::error_code& error, const context_ptr& context) {
  const auto& request = *context->request;
  // Called with mutex_ held; true means that the request will be resent and the caller only has to
  // close its connection. With a proxy of the caller's own the test is pointless, as the internal
  // proxy is not put in its place.
  if (request.direct || request.no_internet_test || (!proxy_kind_.empty() && !internal_proxy_on_)) return false;
  if (!error || context->canceller->is_cancelled()) return false;
  auto self = weak_self(shared_from_this());
  // One test serves all requests that fail while it runs. Marking them as having waited keeps them
  // from starting another when they fail again afterwards.
  if (test_in_progress_) {
    context->waited_for_test = true;
    test_waiting_.push_back(boost::bind(&http_client_impl::resume_request, self, context));
    return true;
  }
  // The route changed while this request was under way, so it is simply sent again over the new
  // one. Each send records the state anew, so this repeats only if the proxy is switched again in
  // between.
  if (context->internal_proxy_at_send != internal_proxy_on_) {
    boost::asio::post(get_io_service(), boost::bind(&http_client_impl::resume_request, self, context));
    return true;
  }
  if (!may_start_internet_test(context)) return false;
  last_test_start_ = now();
  test_in_progress_ = true;
  context->waited_for_test = true;
  test_waiting_.push_back(boost::bind(&http_client_impl::resume_request, self, context));
  if (log_.load())
    write_log("PROXY request to " +
              loggable_url(request.raw_url.empty() ? request.base_url + request.path : request.raw_url) +
              " is triggered internet connection test");
  start_internet_test([self] {
    if (auto client = self.lock()) client->on_test_done();
  });
  return true;
}

bool http_client_impl::may_start_internet_test(const context_ptr& context) const {
  // One test per request at most, and none unless somebody has asked to hear about the internal
  // proxy.
  if (context->waited_for_test) return false;
  if (!internal_proxy_on_handler_ && !internal_proxy_off_handler_) return false;
  const auto& request = *context->request;
  const std::string& text = request.base_url.empty() ? request.raw_url : request.base_url;
  if (!endpoints_.excluded_fragment.empty() && text.find(endpoints_.excluded_fragment) != std::string::npos)
    return false;
  // No time recorded means that no test has run yet or that the network has just come back. With a
  // spacing of 15 minutes and a test at 12:00, a failure at 12:14 starts none and one at 12:15
  // does. A clock set back before the last start also holds the test off.
  if (last_test_start_.is_not_a_date_time()) return true;
  auto now = this->now();
  return now > last_test_start_ && now - last_test_start_ >= endpoints_.test_spacing;
}

void http_client_impl::send_probe(const boost::shared_ptr<internet_test_context>& test, const std::string& probe_url) {
  auto request = boost::make_shared<generic_request_info>("GET", probe_url, http_headers(), std::string(), true,
                                                          boost::shared_ptr<transfer_filter>(), false);
  auto self = weak_self(shared_from_this());
  // No redirects are followed, so a login page that answers with a 302 is seen as such and does
  // not pass for the expected 204.
  async_request(
      request, request_options(true, std::string(), 0, 1, 0, std::string()),
      [self, test, probe_url](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& r) {
        if (auto client = self.lock()) client->on_probe(test, probe_url, error, r);
      },
      false);
}

void http_client_impl::start_internet_test(boost::function<void()> continuation) {
  auto test = boost::make_shared<internet_test_context>();
  auto self = weak_self(shared_from_this());
  test->result = [self, continuation](bool blocked) {
    if (auto client = self.lock()) client->on_internet_test(blocked, continuation);
  };
  // Probes are posted so that a caller holding the client mutex is not re-entered.
  boost::asio::post(get_io_service(), [self, test, maker = endpoints_.maker_probe, pub = endpoints_.public_probe] {
    if (auto client = self.lock()) {
      client->send_probe(test, maker);
      client->send_probe(test, pub);
    }
  });
  if (log_.load()) write_log("TEST http inet");
}

void http_client_impl::on_probe(const boost::shared_ptr<internet_test_context>& test, const std::string& probe_url,
                                const boost::system::error_code& error,
                                const boost::shared_ptr<generic_response_info>& response) {
  // The two probes may end on different workers at the same time; the lock makes the count and the
  // decision below one step, so the result is posted once.
  boost::mutex::scoped_lock guard(test->mutex);
  test->pending -= 1;
  bool maker = probe_url == endpoints_.maker_probe;
  if (!error && response && response->status == 204) {
    test->success |= maker ? 1 : 2;
  } else if (log_.load()) {
    std::string line = std::string("TEST http inet ") + (maker ? "q" : "g");
    if (error)
      line += error_log_text(error);
    else if (!response)
      line += " error \a no response";
    else
      line += " error \a " + status_text(response->status);
    write_log(line);
  }
  if (test->pending > 0) return;
  // Only the public host answered. Before that counts as blocked, the maker's host gets one more
  // try: a 204 now makes success 3 and the result false, another failure leaves 2 and the result
  // true. If neither host answered, success is 0 and the result is false, since a proxy would not
  // help without a network.
  if (test->success == 2 && !test->retried) {
    test->pending = 1;
    test->retried = true;
    send_probe(test, endpoints_.maker_probe);
    return;
  }
  boost::asio::post(get_io_service(), boost::bind(test->result, test->success == 2));
}

void http_client_impl::on_internet_test(bool blocked, boost::function<void()> continuation) {
  boost::mutex::scoped_lock guard(mutex_);
  if (!blocked) {
    if (log_.load()) write_log("PROXY quorin is NOT blocked: turn off internal proxy");
    turn_off_internal_proxy();
  } else {
    if (log_.load()) write_log("PROXY quorin is blocked: turn on internal proxy");
    // Read before the switch. If the proxy was on already, turning it on merely starts the retest
    // period again, and no new check is needed.
    bool was_off = !internal_proxy_on_;
    if (turn_on_internal_proxy() && was_off) {
      generic_request_info check("GET", endpoints_.check_url, http_headers(), std::string(), false,
                                 boost::shared_ptr<transfer_filter>(), false);
      // This request is part of the running test. Were it allowed to join the waiting ones when it
      // fails, the test would wait for it and it for the test.
      check.no_internet_test = true;
      auto request = boost::make_shared<generic_request_info>(check);
      auto self = weak_self(shared_from_this());
      // Posted because mutex_ is held and async_request locks it. The continuation travels along,
      // so the parked requests are not resent until the proxy has been checked.
      boost::asio::post(get_io_service(), [self, request, continuation] {
        if (auto client = self.lock())
          client->async_request(
              request, request_options(true, std::string(), 0, 1, 0, std::string()),
              [self, continuation](const boost::system::error_code& error,
                                   const boost::shared_ptr<generic_response_info>& r) {
                if (auto c = self.lock()) c->on_internal_proxy_check(continuation, error, r);
              },
              false);
      });
      return;
    }
  }
  if (continuation) boost::asio::post(get_io_service(), continuation);
}

void http_client_impl::on_internal_proxy_check(boost::function<void()> continuation,
                                               const boost::system::error_code& error,
                                               const boost::shared_ptr<generic_response_info>& response) {
  boost::mutex::scoped_lock guard(mutex_);
  // Any answer without a transport error shows that the proxy passes traffic; the status does not
  // matter.
  if (!error) {
    if (internal_proxy_on_) {
      if (log_.load()) write_log("PROXY turn on internal proxy succeeded");
      // The handler hears of the proxy only after a check succeeded, and once for each time it is
      // turned on. set_log and turn_off_internal_proxy go by the same flag.
      if (!internal_proxy_reported_) {
        internal_proxy_reported_ = true;
        if (internal_proxy_on_handler_)
          boost::asio::post(get_io_service(), boost::bind(internal_proxy_on_handler_, proxy_host_));
      }
    } else if (log_.load()) {
      write_log("PROXY test success");
    }
  } else {
    if (log_.load())
      write_log(std::string(internal_proxy_on_ ? "PROXY turn on internal proxy is not helped: error "
                                               : "PROXY test fail: ") +
                error_log_text(error));
    turn_off_internal_proxy();
  }
  if (continuation) boost::asio::post(get_io_service(), continuation);
}

void http_client_impl::on_test_done() {
  boost::mutex::scoped_lock guard(mutex_);
  // Posting, emptying the list and ending the test happen under one lock, so no request can join a
  // list that nobody will look at again.
  for (auto& waiting : test_waiting_) boost::asio::post(get_io_service(), waiting);
  test_waiting_.clear();
  test_in_progress_ = false;
}

// Called with the client mutex held.
bool http_client_impl::turn_on_internal_proxy() {
  if (!internal_proxy_on_) {
    // A proxy was set from outside while the test ran. It takes precedence, and the retest has no
    // purpose any more.
    if (!proxy_kind_.empty()) {
      if (log_.load()) write_log("PROXY turn on internal proxy: another proxy is on");
      if (retest_timer_) retest_timer_->cancel();
      retest_timer_.reset();
      return false;
    }
    if (log_.load()) write_log("PROXY turn on internal proxy for checking");
    apply_proxy("https", endpoints_.internal_proxy_host, endpoints_.internal_proxy_port, boost::none, boost::none);
    // This flag alone tells the internal proxy from one the caller set, as apply_proxy has filled
    // proxy_kind_ either way. The lock covers both steps, so nobody sees the kind without the
    // flag.
    internal_proxy_on_ = true;
  } else if (log_.load()) {
    write_log("PROXY turn on internal proxy: already on");
  }
  if (!retest_timer_) retest_timer_ = boost::make_shared<boost::asio::deadline_timer>(get_io_service());
  // Setting the expiry cancels a wait still pending, so a repeated call starts the period afresh
  // and does not add a second retest.
  retest_timer_->expires_from_now(endpoints_.retest_period);
  auto self = weak_self(shared_from_this());
  retest_timer_->async_wait([self](const boost::system::error_code& error) {
    if (auto client = self.lock()) client->on_retest_timer(error);
  });
  return true;
}

// Called with the client mutex held.
void http_client_impl::turn_off_internal_proxy() {
  if (!internal_proxy_on_) {
    if (log_.load()) write_log("PROXY turn off internal proxy: already off");
  } else {
    if (log_.load()) write_log("PROXY turn off internal proxy");
    apply_proxy(std::string(), std::string(), 0, boost::none, boost::none);
    internal_proxy_on_ = false;
    // The off handler is called only if the on handler's state was reported, so a proxy that
    // failed its check comes and goes unnoticed. The address is built from the endpoints because
    // apply_proxy has just emptied proxy_host_.
    if (internal_proxy_off_handler_ && internal_proxy_reported_) {
      internal_proxy_reported_ = false;
      boost::asio::post(get_io_service(),
                        boost::bind(internal_proxy_off_handler_,
                                    "https://" + endpoints_.internal_proxy_host + ":" +
                                        std::to_string(endpoints_.internal_proxy_port)));
    }
  }
  // Done even when the proxy was off already, so that no retest is left running without a proxy to
  // test.
  if (retest_timer_) retest_timer_->cancel();
  retest_timer_.reset();
}

void http_client_impl::on_retest_timer(const boost::system::error_code& error) {
  // The wait was cancelled or set anew, and whoever did that has dealt with the timer.
  if (error == boost::asio::error::operation_aborted) return;
  // No request waits for this result, hence the empty continuation. If the maker's host is still
  // blocked, turn_on_internal_proxy sets the timer again and the test repeats; otherwise the proxy
  // is turned off and the cycle ends.
  start_internet_test({});
}

}  // namespace sarvel::core::detail
