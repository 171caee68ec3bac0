// The facade's life cycle: construction of the engine and the account-free
// services, start and stop, the application state and the facade I/O thread.
#include "core/engine/core_application.hpp"

#include "core/engine/core_event_handler.hpp"
#include "core/engine/core_impl.hpp"
#include "core/engine/synchronization.hpp"
#include "core/http/connection_detector.hpp"
#include "core/http/http_client.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/monitor/fs_monitor_impl.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/oauth_manager.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/sharing/synchronization_state.hpp"
#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/state/recent_list.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager_impl.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <exception>

namespace sarvel::core::detail {

namespace {

// The core log keeps 10 MiB in each of its 3 files.
constexpr std::uint32_t facade_log_limit = 10485760;
constexpr std::int32_t facade_log_files = 3;
// How long the file-system monitor waits before it drops an ended watch, in milliseconds.
constexpr std::uint64_t facade_monitor_retry_ms = 10000;

}  // namespace

boost::shared_ptr<core_application> core_application::create(const boost::filesystem::path& settings_folder,
                                                              bool test_mode) {
  auto facade = boost::make_shared<core_application>(settings_folder, test_mode);
  facade->init();
  return facade;
}

core_application::core_application(const boost::filesystem::path& settings_folder, bool test_mode)
    : log(facade_log_limit, 0, facade_log_files), engine(boost::make_shared<core_impl>()) {
  recent_files = boost::make_shared<detail::recent_list>(20, 6, pool.get_io_service());
  client_info.test_mode = test_mode;
  client_info.settings_folder = settings_folder.wstring();
  pool.add_thread();
  pool.add_thread();
  space_monitors = boost::make_shared<space_monitors_manager_impl>(pool);
  telemetry = boost::make_shared<telemetry_manager_impl>();
  http_client_value = detail::http_client::create(pool, space_monitors, telemetry->request_hook());
  detector = boost::make_shared<connection_detector_impl>(pool.get_io_service(), make_rest_api(false));
  updates = boost::make_shared<update_manager_impl>(pool.get_io_service(), http_client_value);
  news = boost::make_shared<news_manager_impl>(pool.get_io_service(), http_client_value);
  sync_switch = make_synchronization(engine, pool.get_io_service(), 0);
}

core_application::~core_application() {
  reset();
  join_io_thread(true);
  engine->shutdown();
}

void core_application::init() {
  const boost::weak_ptr<core_application> weak = weak_from_this();
  // Engine callbacks only post their work: no engine thread waits for the facade mutex,
  // which the facade holds while it waits for the engine.
  engine->init_index_hooks([weak] {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak] {
        if (auto again = weak.lock()) again->on_state_loaded();
      });
  });
  engine->set_telemetry_manager(telemetry);
  engine->set_recent_list(recent_files);
  engine->set_request_failure_hook([weak] {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak] {
        if (auto again = weak.lock()) again->on_request_failure();
      });
  });
  engine->set_index_listener([weak](const std::string& version) {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak, version] {
        if (auto again = weak.lock()) again->on_index_received(version, true);
      });
  });
  http_client_value->set_internal_proxy_handlers(
      [weak](const std::string& host) {
        if (auto self = weak.lock()) self->on_internal_proxy_on(host, 443);
      },
      [weak](const std::string& url) {
        if (auto self = weak.lock()) self->on_internal_proxy_off(url);
      });
  // The engine publishes its state into the switch's state object: the facade hears it with the
  // engine's other callbacks.
  sync_switch->state()->add_listener([weak](const synchronization_state_info& info) {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak, info] {
        if (auto again = weak.lock()) again->on_sync_state(info);
      });
  });
  if (!awaits_login()) return;
  make_common_db();
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    try {
      load_common_db();
      read_retry_policy();
      apply_dispatch_period();
    } catch (...) {
      make_common_db();
    }
  }
  updates->set_sources(disk_information, database);
  news->set_sources(disk_information, database);
  network_listener = detector->add_listener([weak](const connection_state_param& param) {
    if (auto self = weak.lock()) self->on_network_state(param);
  });
  on_network_state(connection_state_param(detector->is_connected(), nullptr));
}

void core_application::make_common_db() {
  const boost::weak_ptr<core_application> weak = weak_from_this();
  database = common_db::create(make_rest_api(true), pool.get_io_service(), log);
  database->add_listener([weak](const boost::shared_ptr<detail::common_db>& db) {
    if (auto self = weak.lock()) self->on_common_db_changed(db);
  });
}

void core_application::set_install_info(const std::string& version, const std::string& platform,
                                        const std::string& identification) {
  http_client_value->set_client_info(version, platform, identification);
  engine->set_install_info(version, platform, identification);
}

void core_application::set_event_handler(const boost::weak_ptr<core_event_handler>& handler) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  event_handler = handler;
  const boost::weak_ptr<core_application> weak = weak_from_this();
  engine->set_event_handler([weak] {
    if (auto self = weak.lock())
      boost::asio::post(self->engine_calls, [weak] {
        if (auto again = weak.lock()) again->notify_event_handler();
      });
  });
  log << "core_application::set_event_handler: " << (handler.expired() ? 0 : 1) << std::endl;
}

void core_application::notify_event_handler() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (const auto handler = event_handler.lock()) handler->on_events_available();
}

void core_application::relay_task_event(std::int32_t kind, const boost::shared_ptr<task2>& task) {
  boost::shared_ptr<core_event_handler> handler;
  std::size_t active = 0;
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (!is_application_state(application_state_started)) return;
    handler = event_handler.lock();
    active = active_transfer_count();
  }
  // The interface only packages the call for its own thread.
  if (handler && task) handler->on_task_event(kind, task, active == 0);
  // Only the failure's own event counts: an earlier event of the task relayed
  // after it failed would report the same failure twice.
  if (kind != 5 || !telemetry || !task || task->state != 6) return;
  if (!task->is_download() && !task->is_upload() && !task->is_gallerix_download()) return;
  if (task->is_already_exists_error()) return;
  const core2_error& error = task->get_error();
  std::string text = "undefined error";
  if (error.code)
    text = error.code.message();
  else if (error.result)
    text = error.result->to_string();
  telemetry->report_event_with_text(task_error_event_id(*task), text);
}

std::uint64_t core_application::task_error_event_id(const task2& task) {
  const bool directory = task.is_directory();
  const bool retryable = task.get_error().is_retryable();
  if (task.is_upload()) return directory ? (retryable ? 5388 : 5392) : (retryable ? 5389 : 5393);
  return directory ? (retryable ? 5390 : 5394) : (retryable ? 5391 : 5395);
}

void core_application::on_state_loaded() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started) || !contents_getter) return;
  contents_getter->apply_tree_to_index();
}

std::int32_t core_application::start(bool enable_sync, bool sync_root) {
  // A stop asked on the facade thread left that thread to end by itself; it is joined here,
  // outside the mutex that its last handlers may take.
  if (is_application_state(application_state_stopped)) join_io_thread(false);
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_stopped)) return state;
  set_application_state(application_state_starting);
  const boost::weak_ptr<core_application> weak = weak_from_this();
  monitor = boost::make_shared<fs_monitor_impl>(
      pool,
      [weak](const boost::filesystem::path& path, unsigned long long watch, dir_monitor_event::event_type type) {
        if (auto self = weak.lock()) self->on_fs_monitor(path, watch, type);
      },
      facade_monitor_retry_ms);
  if (download_manager_for_test)
    downloads = download_manager_for_test();
  else
    downloads = boost::make_shared<download_manager_impl>(pool.get_io_service(), http_client_value, client_info,
                                                          rest_origin);
  if (upload_manager_for_test)
    uploads = upload_manager_for_test();
  else
    uploads = boost::make_shared<upload_manager_impl>(pool.get_io_service(), http_client_value, client_info,
                                                      public_links, log, rest_origin);
  load();
  quick_access_item_manager::attach_disk_info(quick_access, disk_information);
  read_rest_settings();
  io_work = std::make_unique<boost::asio::io_service::work>(io);
  // Started again by a handler of the facade thread after its own stop: that thread's loop
  // goes on serving, as its work is back before the handler returns.
  if (!io_thread.joinable()) {
    io.restart();
    // Holds the service, not the facade: holding the facade would keep it alive.
    io_thread = std::thread([service = io_owner] { run_io_service(*service); });
  }
  set_application_state(application_state_started);
  announce_tasks();
  on_network_state(connection_state_param(detector->is_connected(), nullptr));
  start_check_timer();
  if (sync_root)
    apply_sync_root(enable_sync);
  else if (enable_sync)
    engine->enable_sync();
  else if (engine->syncing_enabled())
    // Started without syncing: what an earlier run enabled does not carry over.
    engine->disable_sync();
  return state;
}

std::int32_t core_application::stop() {
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (is_application_state(application_state_started)) {
      set_application_state(application_state_stopping);
      stop_check_timer();
      if (detector && network_listener != 0) {
        detector->remove_listener(network_listener);
        network_listener = 0;
      }
      if (operations && operations_listener != 0) {
        operations->remove_listener(operations_listener);
        operations_listener = 0;
      }
      stop_push();
      if (previews) previews->stop();
      if (disk_information) disk_information->stop();
      if (operations) operations->stop();
      stop_tasks(false, 0);
      if (telemetry) telemetry->stop();
      if (updates) updates->stop();
      if (news) news->stop();
      http_client_value->cancel_all();
      monitor.reset();
      io_work.reset();
      engine->request_stop();
      gallerix_refresh_pending = false;
      engine->set_telemetry_manager(boost::shared_ptr<detail::telemetry_manager>());
      set_application_state(application_state_stopped);
    }
  }
  // Handlers still running on the facade thread may take the mutex.
  join_io_thread(false);
  pool.work_finished();
  pool.work_finished();
  boost::recursive_mutex::scoped_lock lock(mutex);
  return state;
}

void core_application::reset() {
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (reset_done) return;
    reset_done = true;
  }
  log << "core_application::reset" << std::endl;
  stop();
  save();
  close_log();
}

bool core_application::is_application_state(std::int32_t mask) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return (state & mask) != 0;
}

void core_application::set_application_state(std::int32_t value) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  state = value;
  log << "APP: " << application_state_name(value) << std::endl;
}

const char* core_application::application_state_name(std::int32_t value) {
  switch (value) {
    case application_state_stopped: return "application_state_stopped";
    case application_state_started: return "application_state_started";
    case application_state_starting: return "application_state_starting";
    case application_state_stopping: return "application_state_stopping";
    default: return "unknown";
  }
}

void core_application::join_io_thread(bool at_end) {
  if (!io_thread.joinable()) return;
  if (io_thread.get_id() != std::this_thread::get_id()) {
    io_thread.join();
  } else if (at_end) {
    // The facade ends inside a handler of its own thread: the thread ends by itself once that
    // handler has returned, its work being gone.
    io_thread.detach();
  }
}

void core_application::run_io_service(boost::asio::io_service& service) {
  try {
    service.run();
  } catch (const std::exception& error) {
    // The thread ends; the next start runs the service again.
    const std::string dropped = error.what();
    (void)dropped;
  } catch (...) {
  }
}

boost::shared_ptr<rest_api_stub> core_application::make_rest_api(bool with_token) const {
  return make_rest_api_stub(http_client_value, with_token ? client_info.token : std::string(), rest_origin);
}

boost::shared_ptr<oauth_manager> core_application::make_oauth_manager() const {
  return detail::make_oauth_manager(http_client_value);
}

boost::shared_ptr<overlay_cache> core_application::overlay_cache() const { return engine->overlay_states; }

}  // namespace sarvel::core::detail
