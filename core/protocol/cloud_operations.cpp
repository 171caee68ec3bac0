/*
 * Tracks operations running in the cloud, such as deletes, moves and uploads, by their link, and
 * notifies when one appears or ends. add() starts a repeating timer; each tick fetches the list of
 * operations, on_list compares it with the tracked ones, and an active operation missing from the
 * list is asked for on its own link, with the answer going to on_status. poll() runs the same
 * cycle for a caller and reports the end through its callback. The handlers hold weak pointers to
 * the tracker, so a late answer does nothing once it is gone, and they change shared state under
 * one recursive mutex.
 */
#include "core/protocol/cloud_operations.hpp"

#include "core/http/http_client.hpp"
#include "core/http/url.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace sarvel::core::detail {

// Builds the log text and leaves out empty fields. Kind 1 with status 0, method GET, source a and
// destination b gives: op_move, in-progress, method=GET, src="a", dst="b".
std::string operation_info::to_string() const {
  static const char* kinds[] = {"op_delete", "op_move", "op_copy", "op_upload", "op_clean_trash"};
  std::string text = kind >= 0 && kind <= 4 ? kinds[kind] : "op_unknown";
  switch (status) {
    case 0: text += ", in-progress"; break;
    case 1: text += ", success"; break;
    case 2: text += ", failed"; break;
    case 3: text += ", 404"; break;
    case -1: text += ", request_failed"; break;
    default: text += ", unknown_status"; break;
  }
  if (!method.empty()) text += ", method=" + method;
  if (!source.empty()) text += ", src=\"" + source + "\"";
  if (!destination.empty()) text += ", dst=\"" + destination + "\"";
  if (!link.empty()) text += ", id=\"" + link + "\"";
  if (updating) text += ", updating";
  return text;
}

namespace {

std::int32_t operation_status_of(const std::string& text) {
  if (text == "success") return 1;
  if (text == "in-progress") return 0;
  if (text == "failed") return 2;
  return -2;
}

// The token goes only to https links on the REST origin's host and port.
bool operation_link_may_carry_token(const std::string& link, const std::string& origin) {
  // Host, port and both schemes must match, so the same host on another port gets no token. A link
  // or origin that does not parse counts as foreign.
  try {
    const sarvel::core::http::url target(link), rest(origin);
    return target.scheme() == "https" && rest.scheme() == "https" && target.host() == rest.host() &&
           target.port() == rest.port();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

class cloud_operations_impl : public cloud_operations, public boost::enable_shared_from_this<cloud_operations_impl> {
public:
  // One run of the list request and the status requests that follow from it. The timer's own polls
  // have neither id nor callback.
  struct update_context {
    std::string id;
    update_callback callback;
    // Requests still unanswered, by operation link; the list request has the empty key. The update
    // ends when this map becomes empty.
    std::map<std::string, boost::shared_ptr<request_canceller>> requests;
    // The status requests of a failed list still end the update as failed.
    bool list_succeeded = true;
    // Polls that wait for the same list: they end as this one ends.
    std::vector<boost::shared_ptr<update_context>> joined;
  };
  typedef boost::shared_ptr<update_context> context_ptr;
  typedef std::chrono::steady_clock clock;

  cloud_operations_impl(boost::asio::io_service& io, boost::shared_ptr<http_client> client,
                        boost::shared_ptr<rest_api_stub> stub, std::string token, std::ostream& log,
                        cloud_operations_timing timing)
      : cloud_operations(io), io_(io), client_(std::move(client)), stub_(std::move(stub)), token_(std::move(token)),
        log_(log), timing_(timing) {}

  void add(operation_info operation) override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    // A link already tracked is ignored, so on_list can pass in whatever it has read without a
    // second notification.
    if (operation.link.empty() || operations_.count(operation.link)) return;
    if (operation.type.empty()) {
      if (operation.status < 0) {
        operation.type = "undefined";
      } else if (operation.status <= 2) {
        if (!operation.type_known) {
          // Nothing is stored yet: the answer calls add again with the type filled in, and that
          // call passes this block.
          request_type(operation, true);
          return;
        }
        operation.type = "file";
      } else {
        operation.type = operation.status == 3 ? "file" : "undefined";
      }
    }
    // Only the first operation starts the timer. on_poll_timer arms it again while operations are
    // tracked, so the polling stops by itself when none are left and has to be restarted here.
    if (operations_.empty()) arm_poll(timing_.poll_period, boost::make_shared<update_context>());
    log_ << "OPERATIONS add: " << operation.to_string() << std::endl;
    operations_[operation.link] = operation;
    notify(operation);
  }

  std::list<operation_info> operations_for_path(const std::string& path) override {
    std::list<operation_info> found;
    if (path.empty()) return found;
    const std::string target = to_disk_path(path);
    // Matches the path itself or a folder above it. With the slash added, an operation on docs
    // covers docs/a.txt but not docs2/a.txt. An operation deeper inside the asked path does not
    // match.
    const auto covers = [&target](const std::string& p) {
      if (p.empty()) return false;
      const std::string d = to_disk_path(p);
      return d == target || target.compare(0, d.size() + 1, d + "/") == 0;
    };
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    for (const auto& [link, op] : operations_)
      if (op.active() && (covers(op.source) || covers(op.destination))) found.push_back(op);
    return found;
  }

  bool has_operation_for_path(const std::string& path) override { return !operations_for_path(path).empty(); }

  bool has_active_operations() override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    for (const auto& [link, op] : operations_)
      if (op.active() && (!op.source.empty() || !op.destination.empty())) return true;
    return false;
  }

  std::string poll(update_callback callback) override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    // An empty id means that no update was started and the callback will not be called.
    if (stopped_ || list_in_flight_) return std::string();
    std::string id = std::to_string(clock::now().time_since_epoch().count());
    while (updates_.count(id)) id += "+";
    auto context = boost::make_shared<update_context>();
    context->id = id;
    context->callback = std::move(callback);
    // The list may only be waiting for its time here. The mutex, held from the top, keeps an
    // answer on another thread from being handled before the id is in updates_.
    if (!start_list(context)) return std::string();
    updates_[id] = context;
    return id;
  }

  void cancel_update(const std::string& id) override {
    // Taken under the lock: the answers' handlers erase their entries from the
    // map on the service's threads meanwhile.
    std::vector<boost::shared_ptr<request_canceller>> cancellers;
    {
      // Declared before the lock, so if this is the last reference, the context is destroyed after
      // the mutex is released.
      context_ptr context;
      std::unique_lock<std::recursive_mutex> lock(mutex_);
      auto it = updates_.find(id);
      if (it == updates_.end()) return;
      context = it->second;
      updates_.erase(it);
      // Posted once here: the cancelled requests' answers find no callback.
      // The polls that joined it still get the list's answer.
      if (context->callback) {
        auto callback = context->callback;
        boost::asio::post(io_, [callback] { callback(false); });
      }
      context->callback.clear();
      for (const auto& [key, canceller] : context->requests)
        if (canceller) cancellers.push_back(canceller);
    }
    // Called without the mutex, which the answers' handlers take. The cancelled list's handler
    // still holds the context, and its answer is what clears list_in_flight_.
    for (const auto& canceller : cancellers) canceller->cancel();
  }

  void on_operation_status(const boost::system::error_code& error, const std::string& link) override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (stopped_) return;
    auto it = operations_.find(link);
    if (it == operations_.end()) return;
    // Copied and erased before the notification, so a listener that asks about the path no longer
    // finds the operation.
    operation_info op = it->second;
    op.updating = false;
    op.status = error ? 2 : 1;
    log_ << "OPERATIONS on_operation_status: " << op.to_string() << std::endl;
    operations_.erase(it);
    notify(op);
  }

  void republish() override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    for (const auto& [link, op] : operations_) notify(op);
  }

  // Final: stopped_ is not reset anywhere. The cancelled timer wait and answers that still arrive
  // end their polls with false, as long as the tracker is alive.
  void stop() override {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    stopped_ = true;
    if (timer_) {
      boost::system::error_code ignored;
      timer_->cancel(ignored);
      timer_.reset();
    }
  }

private:
  // Called with the mutex held, so callbacks are posted to the service instead of run here. Polls
  // that joined this one, and those that joined them, get the same value; joined is emptied first,
  // so each is answered once.
  void post_callback(const context_ptr& context, bool value) {
    if (context->callback) {
      auto callback = context->callback;
      boost::asio::post(io_, [callback, value] { callback(value); });
    }
    const auto joined = std::move(context->joined);
    context->joined.clear();
    for (const auto& other : joined) {
      forget(other);
      post_callback(other, value);
    }
  }

  void forget(const context_ptr& context) {
    if (!context->id.empty()) updates_.erase(context->id);
  }

  // Mutex held.
  bool start_list(const context_ptr& context) {
    const auto now = clock::now();
    // Two lists start at least list_spacing apart. With a spacing of 10 s and the last start 4 s
    // ago, the poll goes to the timer for the remaining 6 s and this still returns true.
    if (last_list_ && now >= *last_list_) {
      const auto wait = timing_.list_spacing - std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_list_);
      if (wait.count() > 0) return arm_poll(wait, context);
    }
    last_list_ = now;
    list_in_flight_ = true;
    log_ << "OPERATIONS GET" << std::endl;
    boost::weak_ptr<cloud_operations_impl> self = shared_from_this();
    context->requests[""] = stub_->async_call(
        "/v1/disk/operations", "GET", {},
        [self, context](const rest_api_result& result, const boost::property_tree::ptree& tree) {
          if (auto tracker = self.lock()) tracker->on_list(context, result, tree);
        },
        "OPERATIONS", 0, std::string(), rest_retry_policy(true));
    return true;
  }

  // Mutex held.
  bool arm_poll(std::chrono::milliseconds wait, const context_ptr& context) {
    // Gives false only after stop(). One timer serves every waiting poll. If it fires in 20 s, a
    // poll due in 19.5 s joins the waiting one, because up to one second late is accepted; a poll
    // due in 5 s takes over the timer, and the waiting one joins it.
    if (stopped_) return false;
    if (!timer_) timer_ = boost::make_shared<boost::asio::steady_timer>(io_);
    const auto deadline = clock::now() + wait;
    if (timer_armed_ && armed_context_) {
      // A list already waits for the timer: the poll ends with it when it
      // comes soon enough, else the earlier deadline takes the timer and the
      // waiting poll ends with the sooner list (never failed by the re-arm).
      if (armed_context_ == context) return true;
      if (timer_->expiry() <= deadline + std::chrono::seconds(1)) {
        armed_context_->joined.push_back(context);
        return true;
      }
      context->joined.push_back(armed_context_);
    }
    // Setting a new expiry cancels the pending wait, but its handler still runs, and without an
    // error if it was already queued. The new generation number lets on_poll_timer ignore it in
    // both cases.
    timer_->expires_at(deadline);
    timer_armed_ = true;
    armed_context_ = context;
    const std::uint64_t generation = ++timer_generation_;
    boost::weak_ptr<cloud_operations_impl> self = shared_from_this();
    timer_->async_wait([self, context, generation](const boost::system::error_code& error) {
      if (auto tracker = self.lock()) tracker->on_poll_timer(error, context, generation);
    });
    return true;
  }

  void on_poll_timer(const boost::system::error_code& error, const context_ptr& context, std::uint64_t generation) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    // A wait the timer's re-arm replaced: its poll joined the new one.
    if (generation != timer_generation_) return;
    // Cleared before arm_poll is called below, which would otherwise join the next poll to the one
    // being served now.
    timer_armed_ = false;
    armed_context_.reset();
    if (!error && !stopped_) {
      if (!operations_.empty() && timer_) arm_poll(timing_.poll_period, boost::make_shared<update_context>());
      // Even if the spacing delays this list, the poll is taken care of and ends later. With a
      // list already in flight it ends now with false.
      if (!list_in_flight_ && start_list(context)) return;
    }
    forget(context);
    post_callback(context, false);
  }

  void on_list(const context_ptr& context, const rest_api_result& result, const boost::property_tree::ptree& tree) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    context->requests.erase("");
    if (stopped_) {
      forget(context);
      post_callback(context, false);
      return;
    }
    list_in_flight_ = false;
    context->list_succeeded = result.succeeded();
    if (result.http_status != 0)
      log_ << "OPERATIONS on_request_operations http: " << result.http_status << ", rest: " << result.status
           << std::endl;
    else
      log_ << "OPERATIONS on_request_operations rest: " << result.status << std::endl;
    std::map<std::string, operation_info> read;
    // After a failed list read stays empty, so each active operation is missing from it and is
    // asked for on its own link. The update still ends with false.
    if (result.succeeded()) {
      if (auto items = tree.get_child_optional("items")) {
        for (const auto& [key, item] : *items) {
          const std::string type = item.get("type", std::string());
          const std::string href = item.get("link.href", std::string());
          const std::string method = item.get("link.method", std::string());
          if (type.empty() || href.empty() || method.empty()) continue;
          const std::int32_t status = operation_status_of(item.get("status", std::string()));
          // A delete keeps this path as its source, a move or copy as its destination with from as
          // the source, and an upload has a destination only.
          const std::string path = without_prefix(item.get("data.path", std::string()), "disk:/");
          const std::string from = without_prefix(item.get("data.from", std::string()), "disk:/");
          if (type == "delete")
            read[href] = operation_info(href, method, 0, path, std::string(), status);
          else if (type == "move" || type == "copy")
            read[href] = operation_info(href, method, type == "move" ? 1 : 2, from, path, status);
          else if (type == "upload")
            read[href] = operation_info(href, method, 3, std::string(), path, status);
        }
      }
    }
    // Ended operations are collected and removed after the loop, since erasing them inside it
    // would invalidate its iterator.
    std::vector<operation_info> ended;
    for (auto& [link, op] : operations_) {
      // on_list leaves these alone; they end through on_operation_status.
      if (op.type_known) continue;
      const auto listed = read.find(link);
      // A service that keeps ended operations listed would otherwise never end a tracked one:
      // only an operation absent from the list is asked for on its own link.
      if (listed != read.end() && op.active() && !listed->second.active()) {
        op.updating = false;
        op.status = listed->second.status;
        ended.push_back(op);
        continue;
      }
      bool asked = false;
      if (listed == read.end() && op.active()) asked = request_status(op, context);
      if (!asked) log_ << "OPERATIONS list: " << op.to_string() << std::endl;
    }
    for (const auto& op : ended) {
      log_ << "OPERATIONS on_operation_status: " << op.to_string() << std::endl;
      operations_.erase(op.link);
      // Otherwise the loop below would add the operation just ended as a new one.
      read.erase(op.link);
      notify(op);
    }
    for (auto& [link, op] : read) add(op);
    // With status requests under way the update is not over: the last on_status ends it.
    if (context->requests.empty()) {
      forget(context);
      post_callback(context, result.succeeded());
    }
  }

  // Mutex held.
  bool request_status(operation_info& op, const context_ptr& context) {
    // One status request at a time per operation: the flag is cleared when its answer or an
    // outside result arrives.
    if (op.updating) return false;
    op.updating = true;
    log_ << "OPERATIONS GET status: " << op.to_string() << std::endl;
    sarvel::core::http::http_headers headers;
    headers.emplace("Accept-Encoding", "gzip");
    if (!token_.empty() && operation_link_may_carry_token(op.link, stub_->base_url()))
      headers.emplace("Authorization", "OAuth " + token_);
    auto request =
        boost::make_shared<generic_request_info>(op.method, op.link, headers, std::string(), false, nullptr, false);
    request->full_url = op.link;
    request->log_tag = "OPERATIONS";
    http_client::request_options options(true, std::string(), 5, 0, 0, std::string());
    boost::weak_ptr<cloud_operations_impl> self = shared_from_this();
    // Copied because op refers into operations_, where the entry may be gone when the answer
    // comes.
    const std::string link = op.link;
    context->requests[link] = client_->async_request(
        request, options,
        [self, context, link](const boost::system::error_code& error,
                              const boost::shared_ptr<generic_response_info>& response) {
          if (auto tracker = self.lock()) tracker->on_status(context, link, error, response);
        },
        false);
    return true;
  }

  void on_status(const context_ptr& context, const std::string& link, const boost::system::error_code& error,
                 const boost::shared_ptr<generic_response_info>& response) {
    // Stays -1 for a failed request, another HTTP status, a body that does not parse or a status
    // word that is not known. The body is read before the mutex is taken.
    std::int32_t status = -1;
    if (!error && response && response->status == 200) {
      try {
        boost::property_tree::ptree tree;
        std::istringstream in(response->body);
        boost::property_tree::read_json(in, tree);
        const std::int32_t read = operation_status_of(tree.get("status", std::string()));
        if (read >= 0) status = read;
      } catch (const std::exception&) {
      }
    } else if (!error && response && response->status == 404) {
      status = 3;
    }
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    context->requests.erase(link);
    const bool none_left = context->requests.empty();
    if (none_left) forget(context);
    if (stopped_) {
      if (none_left) post_callback(context, false);
      return;
    }
    // The operation may have ended by another way while the request was running; the answer then
    // only counts toward finishing the update.
    auto it = operations_.find(link);
    if (it != operations_.end()) {
      it->second.updating = false;
      it->second.status = status;
      log_ << "OPERATIONS on_operation_status: " << it->second.to_string() << std::endl;
      // Success, failure and 404 end the operation. With 0 or -1 it stays tracked.
      if (status >= 1 && status <= 3) {
        const operation_info done = it->second;
        operations_.erase(it);
        notify(done);
      }
    }
    // Posted after the operation is updated. The value tells whether the list was fetched; a
    // failed status request does not change it.
    if (none_left) post_callback(context, context->list_succeeded);
  }

  // Mutex held. The answer adds the operation with its type filled.
  void request_type(const operation_info& op, bool source) {
    // Asks for the source first and, if that fails for a move or copy, for the destination, since
    // a moved item may have left its old path. The second call passes false, so there are at most
    // two requests. A delete whose item cannot be read counts as a dir.
    boost::weak_ptr<cloud_operations_impl> self = shared_from_this();
    const std::string path = source ? op.source : op.destination;
    stub_->async_call(
        "/v1/disk/resources", "GET", {{"path", to_disk_path(path)}, {"limit", "0"}},
        [self, op, source](const rest_api_result& result, const boost::property_tree::ptree& tree) {
          auto tracker = self.lock();
          if (!tracker) return;
          operation_info filled = op;
          if (result.succeeded()) {
            filled.type = tree.get("type", std::string());
          } else if (source && (op.kind == 1 || op.kind == 2)) {
            std::unique_lock<std::recursive_mutex> lock(tracker->mutex_);
            tracker->request_type(op, false);
            return;
          } else if (op.kind == 0) {
            filled.type = "dir";
          }
          // The type must not be empty here, or add could send the operation back for another
          // request without end.
          if (filled.type.empty()) filled.type = "undefined";
          tracker->add(filled);
        },
        "OPERATIONS", 0, std::string(), rest_retry_policy(true));
  }

  boost::asio::io_service& io_;
  // Recursive because methods that hold it call others that lock it again, as on_list does with
  // add.
  std::recursive_mutex mutex_;
  boost::shared_ptr<http_client> client_;
  boost::shared_ptr<rest_api_stub> stub_;
  std::string token_;
  boost::shared_ptr<boost::asio::steady_timer> timer_;
  bool timer_armed_ = false;
  context_ptr armed_context_;
  std::uint64_t timer_generation_ = 0;
  boost::optional<clock::time_point> last_list_;
  std::map<std::string, operation_info> operations_;
  bool list_in_flight_ = false;
  bool stopped_ = false;
  std::ostream& log_;
  std::map<std::string, context_ptr> updates_;
  cloud_operations_timing timing_;
};

boost::shared_ptr<cloud_operations> make_cloud_operations(boost::asio::io_service& io,
                                                          const boost::shared_ptr<http_client>& client,
                                                          const boost::shared_ptr<rest_api_stub>& stub,
                                                          const std::string& token, std::ostream& log,
                                                          cloud_operations_timing timing) {
  // Without a client or a stub the result is an empty pointer, which callers have to expect.
  if (!client || !stub) return {};
  return boost::make_shared<cloud_operations_impl>(io, client, stub, token, log, timing);
}

}  // namespace sarvel::core::detail
