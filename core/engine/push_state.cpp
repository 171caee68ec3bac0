// Whether the push channel is up: while it is, the core trusts it to
// announce cloud changes and catches up once each time it comes up.
#include "core/engine/core_impl.hpp"

#include "core/state/disk_info.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Pending paths are re-examined this often while the channel is up.
const boost::posix_time::time_duration push_recheck_interval = boost::posix_time::minutes(30);

constexpr std::int32_t push_connected_event = 5038;
constexpr std::int32_t push_failed_event = 5039;
constexpr std::int32_t push_failed_behind_proxy_event = 5040;

}  // namespace

bool core_impl::index_loaded() const { return trinity_index && trinity_index->loaded; }

boost::asio::io_service& core_impl::pool_io_service() { return worker_pool.get_io_service(); }

void core_impl::on_push_state_changed(bool connected, bool keep_stored) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (keep_stored) connected = push_channel_connected;
  push_channel_connected = connected;
  if (connected) {
    if (!can_sync() || !network_enabled || !index_loaded() || !sync_enabled_flag) return;
    const boost::optional<bool> unlimited =
        disk_information ? disk_information->unlimited_autoupload_enabled() : boost::optional<bool>();
    if (unlimited && *unlimited) notify_unlimited_autoupload_enabled();
    const std::string index_key = queue_root_index_request(1, duration(0, 0, 0));
    const std::string listing_key = queue_operations_listing();
    add_dependency(listing_key, index_key);
    if (internal_state != 1 && internal_state != 5) clear_error();
    push_state_timer = boost::make_shared<timer>(pool_io_service());
    push_state_timer->expires_from_now(scaled(push_recheck_interval));
    const boost::weak_ptr<core_impl> weak = shared_from_this();
    push_state_timer->async_wait(boost::bind(&core_impl::on_push_state_timer, this, boost::placeholders::_1, weak));
  } else {
    push_state_timer.reset();
  }
  std::int32_t& code = environment.push_state_code;
  if (code != push_connected_event)
    code = connected ? push_connected_event : proxy_kind.empty() ? push_failed_event : push_failed_behind_proxy_event;
}

void core_impl::on_push_state_timer(const boost::system::error_code& error, const boost::weak_ptr<core_impl>& weak) {
  if (error) return;
  const auto self = weak.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  recheck_pending_tasks();
  if (!push_state_timer) return;
  push_state_timer->expires_from_now(scaled(push_recheck_interval));
  push_state_timer->async_wait(boost::bind(&core_impl::on_push_state_timer, this, boost::placeholders::_1, weak));
}

void core_impl::reapply_push_state() {
  if (!push_channel_connected) return;
  boost::asio::post(pool_io_service(),
                    boost::bind(&core_impl::on_push_state_changed, shared_from_this(), true, true));
}

}  // namespace sarvel::core::detail
