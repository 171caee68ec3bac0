/*
 * Plays the push service to WebSocket clients: it records each upgrade request, accepts or refuses
 * it, and sends JSON frames to the live subscriptions that fit. accept() stores the record, takes
 * at most one scripted fault and starts a session, which reports back through set_status, sent and
 * closed. Tree changes and direct calls pass through message or frame to send_to, which queues the
 * text on each chosen session. The hub's lists are guarded by mutex_, while a session's state
 * belongs to its strand. mutex_ is not recursive, so a hub method releases it before calling
 * another that locks it.
 */
#include "tools/cloud_emulator/push_endpoint.hpp"

#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace sarvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// The text inside a JSON string literal, without the quotes.
std::string json_escape(const std::string& text) {
  const std::string quoted = json_quote(text);
  // json_quote puts one quote at each end, so the length is at least 2 and the subtraction cannot
  // wrap.
  return quoted.substr(1, quoted.size() - 2);
}

std::vector<std::pair<std::string, std::string>> decoded_query(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto question = target.find('?');
  if (question == std::string::npos) return pairs;
  const std::string query = target.substr(question + 1);
  std::size_t start = 0;
  // A missing '&' is clipped to the query's size, so the last part ends there and start moves past
  // the end. "a=1&&b" gives ("a", "1") and ("b", ""): empty parts are skipped, and repeated names
  // are kept in order.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      const auto equals = part.find('=');
      pairs.emplace_back(percent_decode(part.substr(0, equals)),
                         equals == std::string::npos ? std::string() : percent_decode(part.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

// The emulator's sockets run on its io_context; a strand over that executor
// type keeps the work tracking that bound handlers need.
asio::io_context::executor_type io_executor(const asio::any_io_executor& executor) {
  // The cast is unchecked: the executor must belong to an io_context, or the behaviour is
  // undefined.
  return static_cast<asio::io_context&>(asio::query(executor, asio::execution::context)).get_executor();
}

// The frame's service is the subscription item up to its ':'.
std::string service_of(const std::string& item) { return item.substr(0, item.find(':')); }

// Tells whether the subscription lists the item, either word for word or as one of several joined
// names. With "datasync-broadcast:app_a+app_b" listed, the item "datasync-broadcast:app_b"
// matches: the services are equal and "app_b" is the second piece. A listed entry without ':'
// matches only when it is equal to the item.
bool names(const push_subscription& s, const std::string& item) {
  for (const auto& listed : s.services()) {
    if (listed == item) return true;
    const auto colon = listed.find(':');
    if (colon == std::string::npos || service_of(listed) != service_of(item)) continue;
    // A broadcast item lists several names joined by '+'.
    const std::string wanted = item.substr(item.find(':') == std::string::npos ? item.size() : item.find(':') + 1);
    std::string rest = listed.substr(colon + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
      const std::size_t end = std::min(rest.find('+', start), rest.size());
      if (rest.substr(start, end - start) == wanted) return true;
      start = end + 1;
    }
  }
  return false;
}

}  // namespace

// The first pair of that name wins. An absent name and an empty value both give an empty string,
// so status_for looks through the query itself to tell them apart.
std::string push_subscription::value(const std::string& name) const {
  for (const auto& [n, v] : query)
    if (n == name) return v;
  return {};
}

std::vector<std::string> push_subscription::services() const {
  std::vector<std::string> items;
  const std::string list = value("service");
  std::size_t start = 0;
  // Strictly less, so an empty list gives no items and "a," gives only "a"; an empty item between
  // two commas is kept.
  while (start < list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// One client connection, from the upgrade request to the closed socket. Pending handlers hold a
// shared pointer to the session and the hub holds a weak one, so the session lives while work is
// outstanding. It holds the hub strongly, so the hub outlives its sessions.
struct push_hub::session : std::enable_shared_from_this<push_hub::session> {
  session(std::shared_ptr<push_hub> hub, tls_stream stream, request req, std::uint64_t number,
          std::optional<push_fault> f)
      : hub_(std::move(hub)), ws_(std::move(stream)), strand_(asio::make_strand(io_executor(ws_.get_executor()))),
        req_(std::move(req)), number_(number), fault_(std::move(f)), timer_(strand_) {}

  void start() {
    auto self = shared_from_this();
    // Posted rather than called, so the first step already runs on the strand. This cannot happen
    // in the constructor, where shared_from_this is not usable yet.
    asio::post(strand_, [self] { self->answer(); });
  }

  // The status the upgrade gets, before any fault.
  unsigned status_for(const push_subscription& s) const {
    // Only presence counts here: "client=" passes. A missing parameter gives 400 before the token
    // is looked at.
    for (const char* name : {"oauth_token", "client", "uid", "session", "service"}) {
      bool present = false;
      for (const auto& q : s.query) present = present || q.first == name;
      if (!present) return 400;
    }
    if (!hub_->tree_->authorized("OAuth " + s.value("oauth_token"))) return 401;
    return 101;
  }

  void answer() {
    push_subscription record;
    {
      std::lock_guard<std::mutex> lock(hub_->mutex_);
      // Copied under the lock, because another connection may grow the list and move its elements.
      for (const auto& s : hub_->subscriptions_)
        if (s.number == number_) record = s;
    }
    unsigned status = status_for(record);
    // Faults replace only an upgrade that would have succeeded. A request refused on its own
    // account keeps its 400 or 401, though accept() has already taken the fault off the queue.
    if (status == 101 && fault_ && fault_->kind == push_fault::refuse) status = fault_->status;
    if (status == 101 && fault_ && fault_->kind == push_fault::reset) {
      // The status stays 0, since no answer was sent; wait_for_subscriptions counts this
      // connection once it is closed.
      set_status(0);
      return reset();
    }
    if (status != 101) {
      // Recorded before the answer goes out, so a test that sees the client refused already finds
      // the status.
      set_status(status);
      return refuse(status);
    }
    // Must be set before async_accept, which builds the response that the decorator changes.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "emulator push"); }));
    ws_.async_accept(req_,
                     asio::bind_executor(strand_, beast::bind_front_handler(&session::on_accept, shared_from_this())));
  }

  void set_status(unsigned status) {
    std::lock_guard<std::mutex> lock(hub_->mutex_);
    for (auto& s : hub_->subscriptions_)
      if (s.number == number_) s.status = status;
    // Wakes wait_for_live and wait_for_subscriptions, whose conditions depend on the status.
    hub_->changed_.notify_all();
  }

  void refuse(unsigned status) {
    // Shared with the completion handler, because the message must stay alive until the
    // asynchronous write ends. The 11 is HTTP/1.1.
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain");
    res->body() = "subscription refused\n";
    res->keep_alive(false);
    res->prepare_payload();
    // Written to the TLS layer below the WebSocket stream, as no WebSocket handshake has taken
    // place.
    http::async_write(ws_.next_layer(), *res,
                      asio::bind_executor(strand_, [self = shared_from_this(), res](beast::error_code, std::size_t) {
                        self->finish();
                      }));
  }

  void on_accept(beast::error_code ec) {
    if (ec) return finish();
    open_ = true;
    // Live from here: frames sent from now on reach the client.
    set_status(101);
    // A fault due after 0 frames has no completed write to trigger it, so it is applied here; the
    // others wait for on_written.
    if (fault_ && fault_->frames == 0) apply_fault();
    read();
  }

  // Keeps one read pending for the whole session. The content is discarded, but the read is what
  // lets the stream answer pings and close frames and notice that the client has gone.
  void read() {
    ws_.async_read(in_, asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) return self->finish();
                     self->in_.consume(self->in_.size());
                     self->read();
                   }));
  }

  // Called from any thread.
  void send(const std::string& text, bool binary) {
    // The text is copied into the handler, so the caller's string may go away at once.
    asio::post(strand_, [self = shared_from_this(), text, binary] {
      // A silent session discards the frame here, although send_to has counted it as a target.
      if (!self->open_ || self->silent()) return;
      self->queue_.emplace_back(text, binary);
      // A stream allows one write at a time. During a write or a stall the frame just waits in the
      // queue, and on_written or the stall timer picks it up.
      if (!self->writing_ && !self->stalled_) self->write_next();
    });
  }

  bool silent() const { return fault_ && fault_->kind == push_fault::silent; }

  void write_next() {
    if (queue_.empty() || !open_) return;
    writing_ = true;
    // Numbered before the socket has it: the client cannot act on it earlier.
    hub_->sent(number_, queue_.front().first, queue_.front().second);
    ws_.binary(queue_.front().second);
    // The buffer points into the queue's front element, which therefore stays there until
    // on_written pops it. Appending to a deque does not move existing elements, so send may add
    // frames meanwhile.
    ws_.async_write(asio::buffer(queue_.front().first),
                    asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->on_written(ec);
                    }));
  }

  void on_written(beast::error_code ec) {
    writing_ = false;
    if (ec) return finish();
    queue_.pop_front();
    ++sent_;
    // Counts completed writes: with frames = 2, the second completion makes sent_ 2 and applies
    // the fault instead of starting the next write. From there apply_fault decides whether writing
    // goes on.
    if (fault_ && !fault_used_ && fault_->frames > 0 && sent_ == fault_->frames) return apply_fault();
    write_next();
  }

  // Applies the scripted fault at most once. It runs right after the handshake or after a
  // completed write, so no write is in progress.
  void apply_fault() {
    if (!fault_ || fault_used_) return;
    switch (fault_->kind) {
      case push_fault::stall_after:
        fault_used_ = true;
        stalled_ = true;
        // Frames sent during the stall collect in the queue and go out in order when the timer
        // ends. If the session has closed by then, write_next finds open_ false and does nothing.
        timer_.expires_after(fault_->duration);
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
          self->stalled_ = false;
          self->write_next();
        });
        return;
      case push_fault::drop_after:
        fault_used_ = true;
        return reset();
      case push_fault::close_after:
        fault_used_ = true;
        return close(fault_->close_code);
      default:
        // Kinds that act elsewhere, such as silent, must leave the write loop running.
        write_next();
        return;
    }
  }

  // Starts the closing handshake with the given code. It posts itself to the strand, so any thread
  // may call it.
  void close(std::uint16_t code) {
    asio::post(strand_, [self = shared_from_this(), code] {
      if (!self->open_) return;
      // Cleared first, so that no further frame is started and a second close does nothing.
      self->open_ = false;
      self->ws_.async_close(websocket::close_reason(code),
                            asio::bind_executor(self->strand_, [self](beast::error_code) { self->finish(); }));
    });
  }

  // Drops the connection without a closing handshake. It touches the socket directly, so it must
  // run on the strand.
  void reset() {
    open_ = false;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_);
    // With linger on and a zero timeout, closing a TCP socket sends a reset instead of an orderly
    // end, and unsent data is discarded.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    finish();
  }

  void finish() {
    open_ = false;
    // A closed socket makes the pending read and write both fail, and each failure leads here; the
    // flag lets only the first one report to the hub.
    if (finished_) return;
    finished_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    hub_->closed(number_);
  }

  // Members are initialised in declaration order: strand_ takes its executor from ws_, and timer_
  // is built on strand_, so neither may move above its source.
  std::shared_ptr<push_hub> hub_;
  websocket::stream<tls_stream> ws_;
  // Sends come from any thread and the emulator runs two I/O threads: every step of a session runs here.
  asio::strand<asio::io_context::executor_type> strand_;
  request req_;
  std::uint64_t number_;
  std::optional<push_fault> fault_;
  asio::steady_timer timer_;
  beast::flat_buffer in_;
  // Each entry is a text and its binary flag; while writing_ is set, the front one is being
  // written.
  std::deque<std::pair<std::string, bool>> queue_;
  // True from the completed handshake until a close, a reset or the end of the session.
  bool open_ = false;
  bool writing_ = false;
  bool stalled_ = false;
  bool fault_used_ = false;
  bool finished_ = false;
  std::size_t sent_ = 0;
};

push_hub::push_hub(std::shared_ptr<cloud_tree_model> tree) : tree_(std::move(tree)) {}

push_hub::~push_hub() = default;

void push_hub::listen() {
  // The hub owns the tree and the tree keeps this listener, so a shared pointer here would form a
  // cycle. The call needs a hub already held by a shared_ptr, hence a method apart from the
  // constructor.
  std::weak_ptr<push_hub> weak = shared_from_this();
  tree_->set_change_listener([weak](const cloud_tree_model::change_notice& notice) {
    const auto hub = weak.lock();
    if (!hub || !hub->model_pushes_) return;
    std::vector<op> ops;
    for (const auto& item : notice.items) {
      // Emptying the trash is reported once for "/trash", without an id or resource type. Other
      // items get the disk prefix: "a.txt" becomes "/disk/a.txt".
      if (item.type == "clean") ops.push_back({item.type, "/trash", "", ""});
      else ops.push_back({item.type, "/disk/" + item.path, item.fid, item.directory ? "dir" : "file"});
    }
    hub->tell(notice.committer, ops, notice.finished_operations);
  });
}

// Governs the tree listener and datasync_revision only; direct calls such as tell, diff or message
// still send.
void push_hub::set_model_pushes(bool on) { model_pushes_ = on; }

void push_hub::tell(const std::string& committer, const std::vector<op>& ops,
                    const std::vector<std::string>& operations) {
  // The changes go out before the operations that finished with them, and each operation gets its
  // own message.
  if (!ops.empty()) diff(committer, ops);
  for (const auto& id : operations)
    message("disk-json", "{\"root\":{\"tag\":\"operation\",\"parameters\":{\"oid\":\"" + json_escape(id) +
                             "\"}},\"values\":[]}");
}

void push_hub::datasync_revision(const std::string& context, const std::string& database_id, std::int64_t revision) {
  if (!model_pushes_) return;
  const std::string config_suffix = "_sarvel_config_db_v1";
  // A database counts as public configuration when the context is "app" and its id starts with
  // ".pub.", contains '@' and ends with the suffix, with something before it. Its revision goes to
  // the broadcast item instead of the per-context one.
  const bool public_config = context == "app" && database_id.rfind(".pub.", 0) == 0 &&
                             database_id.find('@') != std::string::npos && database_id.size() > config_suffix.size() &&
                             database_id.compare(database_id.size() - config_suffix.size(), std::string::npos,
                                                 config_suffix) == 0;
  if (public_config) {
    broadcast_revision(database_id, revision);
    return;
  }
  std::string item = "datasync:" + context + "_" + database_id;
  // Only the subscription item has '@' replaced: context "user" and id "a@b" give
  // "datasync:user_a_b", while the payload keeps "a@b".
  std::replace(item.begin(), item.end(), '@', '_');
  message(item, "{\"database_id\":\"" + json_escape(database_id) + "\",\"context\":\"" + json_escape(context) +
                    "\",\"revision\":" + std::to_string(revision) + "}");
}

// Returns how many sessions were given the frame. A client may list this item joined with others
// by '+', which names() takes apart.
std::size_t push_hub::broadcast_revision(const std::string& database_id, std::int64_t revision) {
  std::string item = "datasync-broadcast:app_" + database_id;
  std::replace(item.begin(), item.end(), '@', '_');
  return message(item, "{\"database_id\":\"" + json_escape(database_id) + "\",\"context\":\"app\",\"revision\":" +
                           std::to_string(revision) + "}");
}

std::size_t push_hub::share(const push_share& s) {
  // Appends one string member. An empty value is left out, and the comma depends on what is
  // already there, so skipped members leave no stray commas.
  const auto member = [](const char* name, const std::string& value, std::string& out) {
    if (value.empty()) return;
    out += std::string(out.empty() ? "" : ",") + "\"" + name + "\":\"" + json_escape(value) + "\"";
  };
  std::string root;
  member("type", s.type, root);
  member("for", s.for_whom, root);
  std::string owner;
  member("name", s.owner_name, owner);
  member("uid", s.owner_uid, owner);
  std::string folder;
  member("name", s.folder_name, folder);
  member("path", s.folder_path, folder);
  // Written apart from the others because it is a number without quotes; a present value of 0 is
  // still sent.
  if (s.rights) folder += std::string(folder.empty() ? "" : ",") + "\"rights\":" + std::to_string(*s.rights);
  return message("disk-json", "{\"root\":{\"tag\":\"share\",\"parameters\":{" + root +
                                  "}},\"values\":[{\"tag\":\"owner\",\"parameters\":{" + owner +
                                  "}},{\"tag\":\"folder\",\"parameters\":{" + folder + "}}]}");
}

std::size_t push_hub::feed_notification(const std::string& parameters_json) {
  // The parameters are inserted as they are, so the caller must pass a complete JSON value.
  return message("disk-notifier:desktop",
                 "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":" + parameters_json + "}}");
}

std::size_t push_hub::request_logs() {
  // The dispatcher reads an item only when it holds a "type" and a "key".
  return message("disk-json",
                 "{\"root\":{\"tag\":\"diff\",\"parameters\":{}},\"values\":[{\"tag\":\"op\",\"parameters\":{"
                 "\"type\":\"log\",\"key\":\"\"}}]}");
}

std::uint64_t push_hub::next_sequence() { return ++sequence_; }

// Logs a frame at the moment its write begins, so a frame still queued or discarded by a silent
// session does not appear.
void push_hub::sent(std::uint64_t subscription, const std::string& text, bool binary) {
  push_frame_record record;
  record.subscription = subscription;
  record.text = text;
  record.binary = binary;
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken under the lock: the log stays in the order of its numbers.
  record.sequence = next_sequence();
  frames_.push_back(std::move(record));
  // The log is bounded: beyond kept_frames the oldest record goes.
  if (frames_.size() > kept_frames) frames_.pop_front();
}

std::vector<push_frame_record> push_hub::frames_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<push_frame_record>(frames_.begin(), frames_.end());
}

void push_hub::accept(tls_stream stream, request req, beast::flat_buffer, std::uint64_t connection,
                      const std::string& listener) {
  push_subscription record;
  record.connection = connection;
  record.listener = listener;
  // The version is held as major times ten plus minor, so 11 prints as "1.1".
  record.request_line = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                        std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  record.query = decoded_query(std::string(req.target()));
  // Read before the stream is moved into the session.
  const char* version = SSL_get_version(stream.native_handle());
  record.tls_version = version ? version : "";
  record.arrived = std::chrono::system_clock::now();
  std::optional<push_fault> f;
  std::shared_ptr<session> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers start at 1 and stay unique as long as no record is removed. The record is stored
    // before the session starts, because answer() looks it up by this number.
    record.number = subscriptions_.size() + 1;
    subscriptions_.push_back(record);
    // Each connection takes the oldest scripted fault, so faults apply in the order in which
    // clients arrive.
    if (!faults_.empty()) {
      f = faults_.front();
      faults_.erase(faults_.begin());
    }
    s = std::make_shared<session>(shared_from_this(), std::move(stream), std::move(req), record.number, f);
    sessions_.push_back(s);
    changed_.notify_all();
  }
  s->start();
}

void push_hub::closed(std::uint64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first closing time is kept; later calls for the same number leave it alone.
  for (auto& s : subscriptions_)
    if (s.number == number && !s.closed) s.closed = std::chrono::system_clock::now();
  changed_.notify_all();
}

void push_hub::script_fault(push_fault f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(f);
}

void push_hub::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<push_subscription> push_hub::subscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscriptions_;
}

std::size_t push_hub::live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  // Live means upgraded and not closed since; a refused connection never counts.
  for (const auto& s : subscriptions_) n += s.status == 101 && !s.closed ? 1 : 0;
  return n;
}

bool push_hub::wait_for_live(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Gives false when the deadline passes first. The condition is tested before waiting, so a count
  // already reached returns at once, and a larger count satisfies it too.
  return changed_.wait_for(lock, deadline, [&] {
    std::size_t n = 0;
    for (const auto& s : subscriptions_) n += s.status == 101 && !s.closed ? 1 : 0;
    return n >= count;
  });
}

bool push_hub::wait_for_subscriptions(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] {
    std::size_t answered = 0;
    // Counts connections ever answered, not those still open. The closed test brings in those that
    // were reset with status 0.
    for (const auto& s : subscriptions_) answered += s.status != 0 || s.closed ? 1 : 0;
    return answered >= count;
  });
}

// Queues the text on each live session that fits and returns their number, which says nothing
// about delivery. The predicate runs with mutex_ held, so it must not call a hub method that
// locks.
std::size_t push_hub::send_to(const std::function<bool(const push_subscription&)>& fits, const std::string& text,
                              bool binary) {
  std::vector<std::shared_ptr<session>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : sessions_) {
      const auto s = weak.lock();
      if (!s) continue;
      for (const auto& record : subscriptions_)
        if (record.number == s->number_ && record.status == 101 && !record.closed && fits(record))
          targets.push_back(s);
    }
  }
  // Sent after the lock is released; the shared pointers keep the sessions alive until then.
  for (const auto& s : targets) s->send(text, binary);
  return targets.size();
}

std::size_t push_hub::message(const std::string& item, const std::string& payload_json) {
  // The payload travels as a string inside the frame, so its JSON is escaped once more: {"a":1}
  // becomes "{\"a\":1}". The service is the item up to ':', so "datasync:user_x" is sent as
  // "datasync".
  const std::string text = "{\"operation\":\"message\",\"service\":\"" + json_escape(service_of(item)) +
                           "\",\"message\":\"" + json_escape(payload_json) + "\"}";
  return send_to([&](const push_subscription& s) { return names(s, item); }, text, false);
}

// Goes to every live subscription whatever it lists, unlike feed_notification, which needs the
// item to be listed.
std::size_t push_hub::notifier_message(const std::string& payload_json) {
  return frame("{\"operation\":\"message\",\"service\":\"disk-notifier\",\"message\":\"" +
               json_escape(payload_json) + "\"}");
}

std::size_t push_hub::diff(const std::string& committer, const std::vector<op>& ops) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
      // While held, neighbouring changes of one committer merge into one diff and the order is
      // kept: A, A, B, A leaves three diffs. The 0 returned means nothing has been sent yet.
      if (held_diffs_.empty() || held_diffs_.back().first != committer) held_diffs_.emplace_back(committer, ops);
      else held_diffs_.back().second.insert(held_diffs_.back().second.end(), ops.begin(), ops.end());
      return 0;
    }
  }
  std::string payload = "{\"root\":{\"tag\":\"diff\",\"parameters\":{\"committer_username\":\"" +
                        json_escape(committer) + "\"}},\"values\":[";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const op& o = ops[i];
    payload += std::string(i ? "," : "") + "{\"tag\":\"op\",\"parameters\":{\"type\":\"" + json_escape(o.type) +
               "\",\"key\":\"" + json_escape(o.key) + "\",\"fid\":\"" + json_escape(o.fid) + "\"";
    if (!o.resource_type.empty()) payload += ",\"resource_type\":\"" + json_escape(o.resource_type) + "\"";
    payload += "}}";
  }
  payload += "]}";
  return message("disk-json", payload);
}

void push_hub::hold(bool on) {
  std::vector<std::pair<std::string, std::vector<op>>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = on;
    if (on) return;
    // Taken out under the lock and sent after it, since diff() locks mutex_ itself. A hold that
    // starts again meanwhile catches the remaining diffs anew.
    held.swap(held_diffs_);
  }
  for (const auto& [committer, ops] : held) diff(committer, ops);
}

std::size_t push_hub::ping(std::optional<int> interval) {
  std::string text = "{\"operation\":\"ping\"";
  // Without an interval the member is left out altogether, not sent as 0.
  if (interval) text += ",\"server-interval-sec\":" + std::to_string(*interval);
  text += "}";
  return frame(text, false);
}

std::size_t push_hub::frame(const std::string& text, bool binary) {
  return send_to([](const push_subscription&) { return true; }, text, binary);
}

void push_hub::close_all(std::uint16_t code) {
  std::vector<std::shared_ptr<session>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : sessions_)
      if (const auto s = weak.lock()) targets.push_back(s);
  }
  // Sessions whose handshake is not complete ignore this, because close() checks open_.
  for (const auto& s : targets) s->close(code);
}

void push_hub::reset_all() {
  std::vector<std::shared_ptr<session>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : sessions_)
      if (const auto s = weak.lock()) targets.push_back(s);
  }
  for (const auto& s : targets)
    asio::post(s->strand_, [s] { s->reset(); });
}

}  // namespace sarvel::test
