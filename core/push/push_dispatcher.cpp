#include "core/push/push_dispatcher.hpp"

#include "core/logging/log_stream.hpp"
#include "core/push/push_consumers.hpp"

namespace sarvel::websock {

namespace {

// Like the other direct logs: 10 MiB in each of 3 files.
constexpr std::uint32_t push_log_limit = 10485760;
constexpr std::int32_t push_log_files = 3;

}  // namespace

push_dispatcher_impl::push_dispatcher_impl(
    boost::asio::io_service& io, const boost::shared_ptr<sarvel::core::detail::subscription_handler>& notifications,
    const boost::shared_ptr<sarvel::core::detail::subscription_handler>& shares)
    : io_(io), notifications_(notifications), shares_(shares) {}

push_dispatcher_impl::~push_dispatcher_impl() {
  boost::mutex::scoped_lock lock(mutex_);
  if (log_) log_->close();
}

void push_dispatcher_impl::set_log_file(const boost::filesystem::path& path) {
  boost::mutex::scoped_lock lock(mutex_);
  if (log_) log_->close();
  log_ = std::make_unique<sarvel::core::logging::log_stream>(push_log_limit, push_log_limit, push_log_files);
  log_->open(path);
  log_path_ = path;
}

boost::filesystem::path push_dispatcher_impl::log_file() const {
  boost::mutex::scoped_lock lock(mutex_);
  return log_path_;
}

void push_dispatcher_impl::write_log(const std::string& line) {
  boost::mutex::scoped_lock lock(mutex_);
  if (log_ && log_->is_open()) *log_ << line << std::endl;
}

void push_dispatcher_impl::set_events_listener(events_listener listener) {
  boost::mutex::scoped_lock lock(mutex_);
  events_ = std::move(listener);
}

void push_dispatcher_impl::set_datasync_listener(datasync_listener listener) {
  boost::mutex::scoped_lock lock(mutex_);
  datasync_ = std::move(listener);
}

void push_dispatcher_impl::set_share_listener(share_listener listener) {
  boost::mutex::scoped_lock lock(mutex_);
  share_ = std::move(listener);
}

void push_dispatcher_impl::publish_events(const sarvel::core::detail::push_events& events) {
  events_listener listener;
  {
    boost::mutex::scoped_lock lock(mutex_);
    listener = events_;
  }
  if (listener) listener(events);
}

void push_dispatcher_impl::publish_database_revision(const std::string& service, const std::string& database,
                                                     std::int32_t revision) {
  datasync_listener listener;
  {
    boost::mutex::scoped_lock lock(mutex_);
    listener = datasync_;
  }
  if (listener) listener(service, database, revision);
}

void push_dispatcher_impl::publish_share_notification(const std::string& folder,
                                                      sarvel::core::detail::share_notification_type type,
                                                      const std::string& user,
                                                      sarvel::core::detail::share_notification_action_type action,
                                                      const std::string& action_path, const std::string& action_url,
                                                      const std::string& name) {
  share_listener listener;
  {
    boost::mutex::scoped_lock lock(mutex_);
    listener = share_;
  }
  if (listener) listener(folder, type, user, action, action_path, action_url, name);
}

}  // namespace sarvel::websock
