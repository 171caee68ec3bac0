#pragma once
// Turns the push channel's messages into the three kinds of event the facade
// listens to, and keeps the channel's log "push.log". Least shape: the
// listeners are stored and called with what is published; parsing the
// channel's messages comes with the channel.
#include "core/push/push_events.hpp"
#include "core/push/share_notification.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {
class subscription_handler;
}

namespace sarvel::websock {

class push_dispatcher_impl {
public:
  typedef boost::function<void(const sarvel::core::detail::push_events&)> events_listener;
  // Service, database id, revision.
  typedef boost::function<void(const std::string&, const std::string&, std::int32_t)> datasync_listener;
  // Folder, type, user, action type, action path, action URL, name.
  typedef boost::function<void(const std::string&, sarvel::core::detail::share_notification_type, const std::string&,
                               sarvel::core::detail::share_notification_action_type, const std::string&,
                               const std::string&, const std::string&)>
      share_listener;

  push_dispatcher_impl(boost::asio::io_service& io,
                       const boost::shared_ptr<sarvel::core::detail::subscription_handler>& notifications,
                       const boost::shared_ptr<sarvel::core::detail::subscription_handler>& shares);
  ~push_dispatcher_impl();
  push_dispatcher_impl(const push_dispatcher_impl&) = delete;
  push_dispatcher_impl& operator=(const push_dispatcher_impl&) = delete;

  // Closes an open log first.
  void set_log_file(const boost::filesystem::path& path);
  boost::filesystem::path log_file() const;
  // One line of the channel's log; dropped while no log is open.
  void write_log(const std::string& line);

  void set_events_listener(events_listener listener);
  void set_datasync_listener(datasync_listener listener);
  void set_share_listener(share_listener listener);

  // What a parsed message hands on; the listener runs outside the mutex.
  void publish_events(const sarvel::core::detail::push_events& events);
  void publish_database_revision(const std::string& service, const std::string& database, std::int32_t revision);
  void publish_share_notification(const std::string& folder, sarvel::core::detail::share_notification_type type,
                                  const std::string& user,
                                  sarvel::core::detail::share_notification_action_type action,
                                  const std::string& action_path, const std::string& action_url,
                                  const std::string& name);

  boost::asio::io_service& io_service() { return io_; }
  boost::shared_ptr<sarvel::core::detail::subscription_handler> notification_handler() const { return notifications_; }
  boost::shared_ptr<sarvel::core::detail::subscription_handler> share_handler() const { return shares_; }

private:
  boost::asio::io_service& io_;
  boost::shared_ptr<sarvel::core::detail::subscription_handler> notifications_;
  boost::shared_ptr<sarvel::core::detail::subscription_handler> shares_;
  mutable boost::mutex mutex_;
  std::unique_ptr<sarvel::core::logging::log_stream> log_;
  boost::filesystem::path log_path_;
  events_listener events_;
  datasync_listener datasync_;
  share_listener share_;
};

}  // namespace sarvel::websock
