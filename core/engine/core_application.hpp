#pragma once
// The object through which the user interface drives the sync core: it builds
// the engine and the services, takes the start values, starts and stops.
#include "core/tasks/thread_pool.hpp"
#include "core/util/client_info.hpp"
#include "core/logging/log_stream.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace sarvel::core::detail {

class cloud_operations;
class common_db;
class connection_detector;
class core_event_handler;
class core_impl;
class directory_contents_getter;
class disk_info;
class download_manager_impl;
class files_actions_manager;
class fs_monitor;
class gallerix_manager_impl;
class http_client;
class news_manager_impl;
class oauth_manager;
class overlay_cache;
class preview_manager;
class public_url_manager;
class quick_access_item_manager;
class recent_list;
class rest_api_result;
class rest_api_stub;
class space_monitors_manager;
class task2;
class telemetry_manager;
class update_manager_impl;
class upload_manager_impl;
struct connection_state_param;

class core_application : public boost::enable_shared_from_this<core_application> {
public:
  // ---- life cycle, application state, the facade's I/O thread and accessors (core_application.cpp) ----

  enum application_state : std::int32_t {
    application_state_stopped = 1,
    application_state_started = 2,
    application_state_starting = 4,
    application_state_stopping = 8,
  };

  static boost::shared_ptr<core_application> create(const boost::filesystem::path& settings_folder, bool test_mode);
  core_application(const boost::filesystem::path& settings_folder, bool test_mode);
  ~core_application();
  core_application(const core_application&) = delete;
  core_application& operator=(const core_application&) = delete;

  void init();
  void set_install_info(const std::string& version, const std::string& platform, const std::string& identification);
  void set_event_handler(const boost::weak_ptr<core_event_handler>& handler);
  std::int32_t start(bool enable_sync, bool sync_root);
  std::int32_t stop();
  void reset();
  bool is_application_state(std::int32_t mask) const;
  void set_application_state(std::int32_t state);
  static const char* application_state_name(std::int32_t state);
  void run_io_service();
  void notify_event_handler();
  // On the facade I/O thread: a task event to the user interface, and failed transfers to telemetry.
  void relay_task_event(std::int32_t kind, const boost::shared_ptr<task2>& task);
  static std::uint64_t task_error_event_id(const task2& task);
  // The state-loaded callback of the engine: the REST tree goes to the index.
  void on_state_loaded();
  // A new common database with the facade's listener on it.
  void make_common_db();

  boost::shared_ptr<detail::http_client> http_client() const { return http_client_value; }
  boost::shared_ptr<rest_api_stub> make_rest_api(bool with_token) const;
  boost::shared_ptr<detail::oauth_manager> make_oauth_manager() const;
  boost::shared_ptr<detail::directory_contents_getter> directory_contents_getter() const { return contents_getter; }
  boost::shared_ptr<detail::connection_detector> connection_detector() const { return detector; }
  boost::shared_ptr<detail::files_actions_manager> files_actions_manager() const { return files_actions; }
  boost::shared_ptr<detail::cloud_operations> cloud_operations() const { return operations; }
  boost::shared_ptr<detail::preview_manager> preview_manager() const { return previews; }
  boost::shared_ptr<detail::disk_info> disk_info() const { return disk_information; }
  boost::shared_ptr<detail::quick_access_item_manager> quick_access_item_manager() const { return quick_access; }
  boost::shared_ptr<detail::telemetry_manager> telemetry_manager() const { return telemetry; }
  boost::shared_ptr<update_manager_impl> update_manager() const { return updates; }
  boost::shared_ptr<news_manager_impl> news_manager() const { return news; }
  boost::shared_ptr<detail::overlay_cache> overlay_cache() const;
  boost::shared_ptr<detail::common_db> common_db() const { return database; }
  boost::shared_ptr<detail::recent_list> recent_list() const { return recent_files; }

  mutable boost::recursive_mutex mutex;
  boost::weak_ptr<core_event_handler> event_handler;
  ClientInfo client_info;
  thread_pool pool;
  boost::asio::io_service io;
  std::unique_ptr<boost::asio::io_service::work> io_work;
  std::thread io_thread;
  boost::shared_ptr<download_manager_impl> downloads;
  boost::shared_ptr<upload_manager_impl> uploads;
  boost::shared_ptr<detail::http_client> http_client_value;
  boost::shared_ptr<detail::connection_detector> detector;
  std::uint64_t network_listener = 0;
  bool network_up = false;
  bool gallerix_refresh_pending = false;
  boost::shared_ptr<rest_api_stub> rest_stub;
  boost::shared_ptr<detail::cloud_operations> operations;
  boost::shared_ptr<detail::files_actions_manager> files_actions;
  boost::shared_ptr<public_url_manager> public_links;
  boost::shared_ptr<detail::directory_contents_getter> contents_getter;
  boost::shared_ptr<detail::preview_manager> previews;
  boost::shared_ptr<detail::disk_info> disk_information;
  boost::shared_ptr<detail::quick_access_item_manager> quick_access;
  boost::shared_ptr<fs_monitor> monitor;
  boost::shared_ptr<detail::telemetry_manager> telemetry;
  boost::shared_ptr<update_manager_impl> updates;
  boost::shared_ptr<gallerix_manager_impl> gallerix;
  boost::shared_ptr<news_manager_impl> news;
  boost::shared_ptr<space_monitors_manager> space_monitors;
  std::int32_t state = application_state_stopped;
  std::uint64_t operations_listener = 0;
  std::map<std::uint32_t, boost::shared_ptr<task2>> tasks;
  boost::shared_ptr<task2> gallerix_task;
  sarvel::core::logging::log_stream log;
  bool reset_done = false;
  boost::shared_ptr<core_impl> engine;
  boost::shared_ptr<detail::recent_list> recent_files;
  boost::shared_ptr<detail::common_db> database;
  // The origin of the facade's REST stubs; empty: the build's.
  std::string rest_origin;

  // ---- start values and remote switches (facade_start_values.cpp) ----

  void configure(const ClientInfo& info);
  // Awaiting the login: no token yet, but a settings folder.
  bool awaits_login() const;
  void read_rest_settings();
  void read_retry_policy();
  void apply_dispatch_period();
  bool use_rest_diffs() const;
  void on_index_received(const std::string& version, bool received);

  bool diffs_group = false;
  bool deltas_group = false;
  bool diffs_force = false;
  bool index_match = false;
  std::int32_t index_match_count = 0;

  // ---- proxy settings and the unlimited photo switches (facade_proxy.cpp) ----

  struct proxy_settings {
    std::string url;
    std::string user;
    std::string password;
  };
  void set_proxy(const proxy_settings& settings);
  void set_no_proxy();
  void on_internal_proxy_on(const std::string& host, std::uint16_t port);
  void on_internal_proxy_off(const std::string& url);
  typedef boost::function<void(const rest_api_result&)> autoupload_completion;
  void set_unlimited_autoupload(bool activate, const autoupload_completion& completion);
  void on_unlimited_autoupload_set(const rest_api_result& result, const autoupload_completion& completion);
  void set_gallerix(bool enabled, const boost::filesystem::path& folder, bool whole_history);
  void resume_gallerix();
  // Tests the connection again after a proxy change, while started.
  void retest_connection();

  proxy_settings proxy;

  // ---- operations of later facade work, in least shapes (facade_least.cpp) ----

  void load();
  void save();
  void open_log();
  void close_log();
  boost::property_tree::ptree config_for_key(const std::string& key);
  boost::property_tree::ptree config_for_environment();
  void apply_sync_root(bool enable);
  void stop_tasks();
  void announce_tasks();
  void on_network_state(const connection_state_param& param);
  void start_check_timer();
  void stop_check_timer();
  void setup_push();
  void stop_push();
  void on_common_db_changed(const boost::shared_ptr<detail::common_db>& db);
  void on_cloud_operations();
  void on_token_refused(const std::string& token);
  void on_fs_monitor(const boost::filesystem::path& path, std::uint64_t watch, std::int32_t type);
  void on_operation_status(const boost::system::error_code& error, const std::string& operation);
  void on_cloud_item_moved(const std::string& old_path, const std::string& new_path);
  void on_cloud_item_changed(const std::string& path);
  void on_gallerix_listing(const std::string& listing);
  void save_tree_compare_marker();
  std::uint32_t next_task_id();
  // Downloads and uploads queued or running.
  std::size_t active_transfer_count() const;
  void add_task(const boost::shared_ptr<task2>& task, bool paused);
  void delete_task_impl(std::uint32_t id);

  boost::filesystem::path tree_compare_marker_path() const;
};

}  // namespace sarvel::core::detail
