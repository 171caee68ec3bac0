#pragma once
// The push service of the emulator: WebSocket subscriptions on
// GET /v2/subscribe/websocket (over TLS, also through the CONNECT proxy),
// kept for tests, and the frames sent to them: service messages, pings,
// raw texts, and the misbehaviours scripted as data.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::test {

class cloud_tree_model;

struct push_subscription {
  std::uint64_t number = 0;      // counted from 1 per emulator
  std::uint64_t connection = 0;  // the emulator's connection number
  std::string listener;
  std::string request_line;      // as received
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string tls_version;
  unsigned status = 0;           // 101 when upgraded
  std::chrono::system_clock::time_point arrived;
  std::optional<std::chrono::system_clock::time_point> closed;

  // The first value of a query name; empty when absent.
  std::string value(const std::string& name) const;
  // The items of the decoded "service" list.
  std::vector<std::string> services() const;
};

// A misbehaviour for the next subscription (in order).
struct push_fault {
  enum kind_type {
    refuse,       // answer `status` instead of the upgrade
    reset,        // reset the connection instead of answering
    silent,       // upgrade, then send nothing at all
    stall_after,  // after `frames` frames, hold the next ones for `duration`
    drop_after,   // after `frames` frames, drop the TCP connection without a close frame
    close_after,  // after `frames` frames, send a close frame with `close_code`
  };
  kind_type kind = refuse;
  unsigned status = 503;
  std::size_t frames = 0;
  std::chrono::milliseconds duration{0};
  std::uint16_t close_code = 1000;
};

// One frame as the hub handed it to a subscription's socket.
struct push_frame_record {
  // From the count the request log shares (request_record::sequence): a frame
  // with a lower number was on its way before that request arrived.
  std::uint64_t sequence = 0;
  std::uint64_t subscription = 0;  // push_subscription::number
  std::string text;
  bool binary = false;
};

// A "share" message as the service sends it: the kind, the addressee and the
// owner and folder items; empty texts and an unset rights are left out.
struct push_share {
  std::string type;      // "invite_new", "folder_unshared", "rights_changed"...
  std::string for_whom;  // "for": "actor", "owner" or "user"
  std::string owner_name;
  std::string owner_uid;
  std::string folder_name;
  std::string folder_path;  // with its "/disk/" root
  std::optional<std::int64_t> rights;
};

class push_hub : public std::enable_shared_from_this<push_hub> {
public:
  typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket> tls_stream;
  typedef boost::beast::http::request<boost::beast::http::string_body> request;

  explicit push_hub(std::shared_ptr<cloud_tree_model> tree);
  ~push_hub();

  // Listens to the tree: while model pushes are on, every change of the tree
  // is pushed as the service would push it.
  void listen();
  // Off until a test (or the server program) turns it on: tests written
  // before the model pushed pin exact request chains that a push would extend.
  void set_model_pushes(bool on);
  // A DataSync commit: a "datasync" message with the database's new revision;
  // a public configuration database's (".pub.<client>@<prefix>_sarvel_config_db_v1")
  // goes out as the "datasync-broadcast" message its readers subscribe to.
  void datasync_revision(const std::string& context, const std::string& database_id, std::int64_t revision);
  // A "datasync-broadcast" revision of any database, by test call.
  std::size_t broadcast_revision(const std::string& database_id, std::int64_t revision);
  // Test calls of the other service messages: a "share"; a feed notification
  // ("disk-notifier" "notification_web_desktop_v1" whose "parameters" is the
  // given JSON object text); the "log" operation of a "diff".
  std::size_t share(const push_share& s);
  std::size_t feed_notification(const std::string& parameters_json);
  std::size_t request_logs();

  // One count for the emulator's request log and the push log below.
  std::uint64_t next_sequence();
  // The frames handed to the sockets, oldest first: the latest `kept_frames`.
  static constexpr std::size_t kept_frames = 10000;
  std::vector<push_frame_record> frames_sent() const;

  // Takes over an upgrade request received on `stream`.
  void accept(tls_stream stream, request req, boost::beast::flat_buffer buffer, std::uint64_t connection,
              const std::string& listener);

  void script_fault(push_fault f);
  void clear_faults();
  std::vector<push_subscription> subscriptions() const;
  std::size_t live() const;
  // Blocks until `count` subscriptions are open (or the deadline passes); true when they are.
  bool wait_for_live(std::size_t count, std::chrono::milliseconds deadline) const;
  bool wait_for_subscriptions(std::size_t count, std::chrono::milliseconds deadline) const;

  // A service message to every open subscription whose service list names
  // `item` ("disk-json", "datasync:app_<id>", one name of a broadcast item);
  // the frame's "service" is the item up to ':'. Returns the subscriptions reached.
  std::size_t message(const std::string& item, const std::string& payload_json);
  // One "disk-json" "diff" with the given "op" items, each {type, key, fid, resource_type}.
  struct op {
    std::string type;
    std::string key;
    std::string fid;
    std::string resource_type;
  };
  std::size_t diff(const std::string& committer, const std::vector<op>& ops);
  // A ping; no interval leaves "server-interval-sec" out.
  std::size_t ping(std::optional<int> interval);
  // A raw frame to every open subscription.
  std::size_t frame(const std::string& text, bool binary = false);
  // One "disk-notifier" message frame to every open subscription, whatever
  // services it lists, with the payload (any JSON text) as its message string.
  std::size_t notifier_message(const std::string& payload_json);
  // A close frame with `code` to every open subscription.
  void close_all(std::uint16_t code);
  // The off-line switch: every open subscription is reset.
  void reset_all();
  // Frames are held while on; switching off sends what was held as one push per item kind.
  void hold(bool on);

  struct session;

private:
  friend struct session;
  std::size_t send_to(const std::function<bool(const push_subscription&)>& fits, const std::string& text, bool binary);
  void closed(std::uint64_t number);
  void tell(const std::string& committer, const std::vector<op>& ops, const std::vector<std::string>& operations);
  // Called on a session's strand as a frame goes to its socket: logged with the next sequence number.
  void sent(std::uint64_t subscription, const std::string& text, bool binary);

  std::shared_ptr<cloud_tree_model> tree_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<push_subscription> subscriptions_;
  std::vector<std::weak_ptr<session>> sessions_;
  std::vector<push_fault> faults_;
  bool held_ = false;
  std::atomic<bool> model_pushes_{false};
  std::vector<std::pair<std::string, std::vector<op>>> held_diffs_;
  std::atomic<std::uint64_t> sequence_{0};
  std::deque<push_frame_record> frames_;
};

}  // namespace sarvel::test
