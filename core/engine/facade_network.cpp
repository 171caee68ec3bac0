// The network state the connection detector reports, and the minute timer
// that keeps background work going: idle transfers, a stale cloud view, the
// cloud snapshot and the comparison of the REST and WebDAV trees.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/http_client.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/push/push_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/telemetry/telemetry_manager.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

const boost::posix_time::time_duration check_period = boost::posix_time::seconds(60);
const boost::posix_time::time_duration contents_stale_after = boost::posix_time::minutes(31);
const boost::posix_time::time_duration snapshot_saved_after = boost::posix_time::minutes(15);
const boost::posix_time::time_duration trees_compared_after = boost::posix_time::hours(12);
// Longer than a test's time-out: the test asked last has answered by then.
const std::chrono::steady_clock::duration failure_test_spacing = std::chrono::seconds(5);

boost::posix_time::ptime utc_now() { return boost::posix_time::microsec_clock::universal_time(); }

}  // namespace

void core_application::on_network_state(const connection_state_param& param) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const bool available = param.connected;
  // Awaiting the login, only the configuration is worth reading.
  if (client_info.token.empty()) {
    if (available) reload_remote_config();
    return;
  }
  if (!is_application_state(application_state_started)) return;
  const bool changed = available != network_up;
  network_up = available;
  engine->set_network_enabled(available);
  if (!changed) return;
  if (previews) previews->set_network_enabled(available);
  http_client_value->set_network_enabled(available);
  if (available) {
    log << "NETWORK enabled" << std::endl;
    setup_push();
    push_events events;
    events.gallerix_changed = true;
    on_push_events(events);
    start_tasks(false, 0);
    if (telemetry) telemetry->send_now();
  } else {
    log << "NETWORK disabled" << std::endl;
    stop_tasks(false, 0);
  }
}

void core_application::on_request_failure() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!network_up || !detector || !is_application_state(application_state_started)) return;
  // A test that is out answers for this failure too; a newer one would cancel it,
  // and a cancelled test reports the network as lost.
  if (detector->testing()) return;
  const auto now = std::chrono::steady_clock::now();
  if (failure_tested_at && now - *failure_tested_at < failure_test_spacing) return;
  failure_tested_at = now;
  detector->test_connection(3000, nullptr, true);
}

void core_application::start_check_timer() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!check_timer) check_timer = boost::make_shared<boost::asio::deadline_timer>(io);
  check_timer->expires_from_now(engine->scaled(check_period));
  const boost::weak_ptr<core_application> weak = weak_from_this();
  const boost::weak_ptr<boost::asio::deadline_timer> weak_timer = check_timer;
  check_timer->async_wait([weak, weak_timer](const boost::system::error_code& error) {
    on_check_timer(weak, weak_timer, error);
  });
}

void core_application::stop_check_timer() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!check_timer) return;
  boost::system::error_code ignored;
  check_timer->cancel(ignored);
  // Dropped, so that a tick already on its way finds no timer and ends the chain.
  check_timer.reset();
}

void core_application::on_check_timer(const boost::weak_ptr<core_application>& facade,
                                      const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                                      const boost::system::error_code& error) {
  if (error) return;
  const auto self = facade.lock();
  if (!self) return;
  boost::recursive_mutex::scoped_lock lock(self->mutex);
  const auto live = timer.lock();
  if (!live || live != self->check_timer) return;
  self->check_timer_tick();
  live->expires_from_now(self->engine->scaled(check_period));
  live->async_wait([facade, timer](const boost::system::error_code& next) { on_check_timer(facade, timer, next); });
}

void core_application::check_timer_tick() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  resume_idle_work();
  resume_gallerix();
  const boost::posix_time::ptime now = utc_now();
  if (!contents_refreshed_at.is_not_a_date_time() && contents_refreshed_at < now) {
    if (now - contents_refreshed_at > engine->scaled(contents_stale_after))
      refresh_cloud_contents();
    else if (contents_getter && contents_getter->deltas_unavailable() && operations &&
             !operations->has_active_operations())
      refresh_cloud_contents();
  }
  if (snapshot_saved_at.is_not_a_date_time() || now - snapshot_saved_at > engine->scaled(snapshot_saved_after))
    save_snapshot();
  if (use_rest_diffs() || !contents_getter) return;
  if (!tree_compared_at.is_not_a_date_time() && !(now - tree_compared_at > engine->scaled(trees_compared_after)))
    return;
  const tree_comparison result = contents_getter->compare_with_index();
  if (!result.done) return;
  tree_compared_at = now;
  index_match = result.passed;
  // A comparison that failed takes the marker away again.
  save_tree_compare_marker();
  if (result.passed) engine->set_rest_switches(use_rest_diffs(), deltas_group);
}

void core_application::resume_idle_work() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!network_up) return;
  if (running_downloads.empty() && running_uploads.empty()) start_tasks(false, 0);
  if (files_actions) files_actions->retry_postponed();
}

void core_application::refresh_cloud_contents() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!network_up || !contents_getter) return;
  contents_getter->request_update();
  contents_refreshed_at = utc_now();
}

}  // namespace sarvel::core::detail
