#pragma once
// The object through which the user interface drives the sync core: it builds
// the engine and the services, takes the start values, starts and stops.
#include "core/tasks/thread_pool.hpp"
#include "core/util/client_info.hpp"
#include "core/engine/facade_log_upload.hpp"
#include "core/logging/log_stream.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/util/directory_contents_item.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/io_service_strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sarvel::websock {
class disk_pusher;
}  // namespace sarvel::websock

namespace sarvel::core::detail {

class action_base_result;
class cloud_listing;
class cloud_operations;
class common_db;
class connection_detector;
class core_event_handler;
enum class share_notification_type : std::int32_t;
enum class share_notification_action_type : std::int32_t;
class core_impl;
class default_exclusion_regex;
class directory_contents_getter;
class disk_info;
class download_manager;
class fs_monitor;
class progress_tracker;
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
class synchronization;
class task2;
class telemetry_manager;
class uploader_push_handler;
class trinity_listing;
class update_manager_impl;
class upload_manager;
struct connection_state_param;
struct transfer_status;
struct operation_info;
struct push_events;
struct synchronization_state_info;
struct transfer_summary;
struct core_share_event;
struct local_listing_result;
using share_result = core_share_event;

class core_application : public boost::enable_shared_from_this<core_application>, public detail::log_upload_owner {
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
  static void run_io_service(boost::asio::io_service& service);
  void join_io_thread(bool at_end);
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
  boost::shared_ptr<detail::synchronization> synchronization() const { return sync_switch; }
  boost::shared_ptr<detail::common_db> common_db() const { return database; }
  boost::shared_ptr<detail::recent_list> recent_list() const { return recent_files; }

  mutable boost::recursive_mutex mutex;
  boost::weak_ptr<core_event_handler> event_handler;
  ClientInfo client_info;
  thread_pool pool;
  // The engine's callbacks that take the facade mutex run here one at a time: while the facade
  // waits for the engine under its mutex, at most one pool worker waits with them, and the pool
  // still runs the services' completions the engine's steps wait for.
  boost::asio::io_service::strand engine_calls{pool.get_io_service()};
  // Shared with the facade thread, which may outlive the facade by its last handler when the
  // last reference goes on that thread.
  std::shared_ptr<boost::asio::io_service> io_owner = std::make_shared<boost::asio::io_service>();
  boost::asio::io_service& io = *io_owner;
  std::unique_ptr<boost::asio::io_service::work> io_work;
  std::thread io_thread;
  boost::shared_ptr<download_manager> downloads;
  boost::shared_ptr<upload_manager> uploads;
  // Tests hold the transfers themselves: set before start, they make the managers.
  boost::function<boost::shared_ptr<download_manager>()> download_manager_for_test;
  boost::function<boost::shared_ptr<upload_manager>()> upload_manager_for_test;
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
  // The preview manager's delays and periods; tests shorten them before configure.
  detail::preview_timing previews_timing;
  // The cloud operations' list spacing and poll period; tests shorten them before configure.
  detail::cloud_operations_timing operations_timing;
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
  boost::shared_ptr<detail::synchronization> sync_switch;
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

  // ---- sync folder set-up and small facade requests (facade_sync_root.cpp) ----

  // Hands the sync folder, the exclusions, the account and the services to the engine and starts it.
  void apply_sync_root(bool enable);
  bool set_sync_root(const boost::filesystem::path& path);
  void stop_engine();
  void set_space_limits(std::int64_t reserved, std::int64_t limit);
  void refresh_space_monitor();
  boost::property_tree::ptree config_for_environment();
  // The engine's notices of moved and changed cloud items; they take no facade lock.
  void on_cloud_item_moved(const std::string& old_path, const std::string& new_path);
  void on_cloud_item_changed(const std::string& path);
  void migrate_state_files(const boost::filesystem::path& source, const boost::filesystem::path& target,
                           const std::vector<std::pair<std::string, boost::filesystem::path>>& list,
                           const boost::function<void(bool)>& completion);

  // The origin of the engine's WebDAV base; empty: the build's.
  std::string webdav_origin;

  // ---- download and upload requests, the task registry and task ids (facade_requests.cpp) ----

  std::uint32_t download(const std::string& cloud_path, const boost::filesystem::path& local_folder,
                         const std::wstring& name, bool defer, bool open, bool keep);
  std::uint32_t download_to(const std::string& cloud_path, const boost::filesystem::path& target, bool defer,
                            bool open, bool keep);
  std::uint32_t add_download_task(const std::string& cloud_path, const boost::filesystem::path& target, bool defer,
                                  bool open, bool keep, std::uint32_t parent_id, std::uint32_t size_low = 0,
                                  std::uint32_t size_high = 0);
  void upload(const std::string& cloud_path, const boost::filesystem::path& local_path, bool defer, bool publish,
              bool delete_local);
  std::uint32_t add_upload_task(const std::string& cloud_path, const boost::filesystem::path& local_path, bool defer,
                                bool publish, bool delete_local, std::uint32_t parent_id);
  bool add_empty_folder_upload(const std::string& cloud_path, bool defer, bool publish, bool delete_local,
                               std::uint32_t parent_id);
  static void on_file_action_done(const boost::weak_ptr<core_application>& facade, bool publish,
                                  const boost::shared_ptr<action_base_result>& result,
                                  const boost::shared_ptr<files_actions_manager::file_action>& action);
  void add_task(const boost::shared_ptr<task2>& task, bool defer);
  void post_task_event(const boost::shared_ptr<task2>& task, std::int32_t kind);
  void post_task_event_by_id(std::int32_t kind, std::uint32_t id);
  // Downloads and uploads queued or running.
  std::size_t active_transfer_count() const;

  // Task ids come from one counter for the whole process, so that no two
  // facades hand out the same id; 0 is never an id. The task archive keeps it.
  std::uint32_t next_task_id();
  static std::uint32_t task_id_counter();
  static void set_task_id_counter(std::uint32_t value);

  typedef std::map<std::uint32_t, boost::shared_ptr<task2>> task_map;
  task_map queued_downloads;
  task_map running_downloads;
  task_map queued_uploads;
  task_map running_uploads;
  // Tasks waiting for a conflict answer, and file actions that ended in one.
  task_map conflicts;
  // Queued or run since both running registries were last empty.
  task_map progress_tasks;
  // Deleted, but their temporary download is still to go.
  task_map deleted_tasks;
  // Answers given for all children of a parent.
  std::map<std::uint32_t, std::uint32_t> remembered_answers;
  // Watches on the local files of running uploads: task id to watch id, watch id to task ids.
  std::map<std::uint32_t, std::uint64_t> task_watches;
  std::map<std::uint64_t, std::set<std::uint32_t>> monitored_sources;
  // While clear, single task changes are not announced; the batch parent's children are not either.
  bool per_task_events = true;
  std::uint32_t batch_parent = 0;

  // ---- task control and conflict answers (facade_task_control.cpp) ----

  enum conflict_answer : std::uint32_t {
    conflict_cancel = 1,
    conflict_overwrite = 2,
    conflict_copy = 4,
    conflict_for_all = 8,
  };
  // At most this many transfers run per direction.
  static constexpr std::size_t running_limit = 5;

  void start_all_tasks();
  void stop_all_tasks();
  bool start_task(std::uint32_t id);
  void stop_task(std::uint32_t id);
  void delete_task(std::uint32_t id);
  void delete_all_tasks();
  void delete_finished_tasks();
  void resolve_conflict(std::uint32_t id, std::uint32_t answer);
  void start_tasks(bool user, std::uint32_t parent_id);
  void stop_tasks(bool user, std::uint32_t parent_id);
  void run_batch(std::uint32_t parent_id, const std::function<void(std::uint32_t)>& step);
  bool start_task_impl(bool user, std::uint32_t id);
  void stop_task_impl(bool user, std::uint32_t id);
  void delete_task_impl(std::uint32_t id);
  void delete_child_tasks(std::uint32_t parent_id);
  // What a deletion does once the task is stopped: out of every registry, its temporary download gone.
  void forget_task(const boost::shared_ptr<task2>& task);
  void run_task(const boost::shared_ptr<task2>& task);
  void queue_task(const boost::shared_ptr<task2>& task);
  void reset_task_for_restart(const boost::shared_ptr<task2>& task);
  bool is_task_running(const boost::shared_ptr<task2>& task) const;
  void release_running_task(const boost::shared_ptr<task2>& task);
  void dequeue_task(const boost::shared_ptr<task2>& task);
  boost::shared_ptr<progress_tracker> make_task_progress(const boost::shared_ptr<task2>& task);
  void watch_task_file(bool start, std::uint32_t id);
  void announce_tasks();
  void apply_conflict_answer(const boost::shared_ptr<task2>& task, std::uint32_t answer);

  // ---- transfer task events, completion and scheduling (facade_task_events.cpp) ----

  static void on_task_progress(const boost::weak_ptr<core_application>& facade, std::uint32_t id,
                               const progress_tracker& tracker);
  static void on_task_completed(const boost::weak_ptr<core_application>& facade,
                                const boost::system::error_code& error, std::uint32_t id);
  void apply_task_progress_by_id(std::uint32_t id, const progress_tracker& tracker);
  void on_task_completed_impl(const boost::system::error_code& error, std::uint32_t id);
  // `extra`: the new progress of a progress event.
  void on_task_event(std::int32_t kind, const boost::shared_ptr<task2>& task,
                     const boost::shared_ptr<progress_tracker>& extra = boost::shared_ptr<progress_tracker>());
  void schedule_tasks(std::int32_t kind);
  void restore_task_links();
  void begin_edit_file(std::uint32_t id);

  // ---- folder transfers and the unlimited-photo listing (facade_folder_transfers.cpp) ----

  // The default exclusions one folder upload tests its items against, shared by its listings.
  typedef boost::shared_ptr<default_exclusion_regex> sync_mask_ptr;
  // One folder download: the pages its cloud listing delivered, kept until the listing ends.
  struct cloud_listing_context {
    struct page {
      std::string url;
      int error = 0;
      boost::shared_ptr<directory_contents> contents;
    };
    std::uint32_t task_id = 0;
    std::list<page> pages;
    boost::shared_ptr<detail::cloud_listing> listing;
    std::uint64_t listener = 0;
  };
  void start_local_listing(std::uint32_t id, const boost::filesystem::path& folder, bool recursive,
                           const boost::shared_ptr<default_exclusion_regex>& mask);
  void on_local_listing(const boost::system::error_code& error, const local_listing_result& listed, std::uint32_t id,
                        const boost::filesystem::path& folder, bool recursive, sync_mask_ptr mask);
  std::string cloud_path_of_item(const boost::filesystem::path& item, const task2& task) const;
  void start_cloud_listing(const boost::shared_ptr<task2>& task);
  void on_cloud_listing_page(const std::string& url, int error, const boost::shared_ptr<directory_contents>& contents,
                             const boost::shared_ptr<cloud_listing_context>& context);
  void on_cloud_listing_done(bool success, const boost::shared_ptr<cloud_listing_context>& context);
  // True when a child download was made.
  bool on_cloud_listing(const std::string& url, int error, const directory_contents& contents,
                        const boost::shared_ptr<task2>& task);
  // Removes the facade's listener and stops the listing.
  void drop_cloud_listing(cloud_listing_context& context);
  void on_gallerix_listing(const std::string& cursor, const std::list<gallerix_item>& items);

  // Whether a local listing of the task runs (its entry in the listings).
  bool local_listing_running(std::uint32_t id) const;

  // The local listings of each folder upload, kept until its listing completes.
  std::map<std::uint32_t, std::list<boost::shared_ptr<trinity_listing>>> listings;

  // ---- publishing and screenshot upload (facade_publish.cpp) ----

  typedef boost::function<void(const rest_api_result&, const std::string&)> publish_completion;
  void publish_item(const std::string& cloud_path, const publish_completion& completion);
  void publish_synced_item(const boost::shared_ptr<task2>& task, const boost::filesystem::path& local_path);
  boost::filesystem::path local_path_for_cloud_path(const std::string& cloud_path);
  static void on_share_result(const boost::weak_ptr<core_application>& weak, const boost::shared_ptr<task2>& task,
                              const std::list<share_result>& results);
  // The completion of a REST publish for a registered task; its outcome is applied on the facade's thread.
  void on_publish_result(const rest_api_result& result, const std::string& link, std::uint32_t id);
  void apply_publish_result(const rest_api_result& result, const std::string& link, std::uint32_t id);
  // The screenshot's own cloud path without "disk:/", inside the account's screenshots folder.
  void upload_screenshot(const std::string& cloud_path, const boost::filesystem::path& file, bool publish,
                         bool after_copy);

  // ---- state files in the settings folder (facade_state_files.cpp) ----

  void save();
  void load();
  void save_snapshot();
  void load_snapshot();
  void save_disk_info();
  void load_disk_info();
  void save_common_db();
  void load_common_db();
  void save_tree_compare_marker();
  void load_tree_compare_marker();
  // After a damaged task archive: what may have been read only in part is cleared.
  void reset_loaded_state();
  // A new random UUID without its '-' characters: 32 lower-case hex digits.
  static std::string new_uuid32();
  boost::filesystem::path settings_file(const wchar_t* name) const;
  boost::filesystem::path tree_compare_marker_path() const;

  // When the cloud snapshot was last saved (UTC); not-a-date-time before the first save.
  boost::posix_time::ptime snapshot_saved_at;

  // ---- the log upload (facade_log_upload.cpp) ----

  // Sends the zip file of the logs to the log store; the completion deletes it.
  void upload_logs(const boost::filesystem::path& zip);
  void run_locked(const std::function<void()>& step) override;
  std::ostream& core_log() override { return log; }
  // The log store's address, the build's own; tests point it at the emulator.
  std::string log_store_address = detail::log_store_url();

  // ---- the core log, the temporary folder and the configuration lookup (facade_core_log.cpp) ----

  void open_log();
  void close_log();
  // "sv2_tmp" in the third folder, or in the settings folder when the third is empty.
  boost::filesystem::path temp_folder() const;
  boost::filesystem::path make_temp_path();
  // Only a file or an empty folder directly in the temporary folder is removed.
  bool remove_temp_file(const boost::filesystem::path& path);
  bool remove_task_temp(const boost::shared_ptr<task2>& task);
  boost::property_tree::ptree config_for_key(const std::string& key);

  // ---- the transfer summary (facade_transfer_summary.cpp) ----

  boost::shared_ptr<detail::transfer_summary> compute_transfer_summary();
  // The summary and the synchronization switch's engine snapshot; takes no lock.
  transfer_status transfer_summary();

  // The last summary computed; read without the mutex when the facade is busy.
  boost::shared_ptr<detail::transfer_summary> last_summary;

  // ---- event routing of the services' reports (facade_event_routing.cpp) ----

  // Paths and texts in log lines: in double quotes, paths in UTF-8.
  static std::string quote_path(const boost::filesystem::path& path);
  static std::string quote_text(const std::string& text);
  void on_fs_monitor(const boost::filesystem::path& path, std::uint64_t watch, std::int32_t type);
  void on_cloud_operations(const operation_info& info);
  void on_token_refused(const std::string& token);
  void on_sync_state(const synchronization_state_info& info);
  void on_common_db_changed(const boost::shared_ptr<detail::common_db>& db);
  void on_contents_revision(std::uint64_t revision);
  void on_contents_changed();
  void on_operation_status(const boost::system::error_code& error, const std::string& operation);

  // ---- push set-up, push events and DataSync routing (facade_push.cpp) ----

  void setup_push();
  void stop_push();
  void on_push_events(const push_events& events);
  void on_datasync_push(const std::string& service, const std::string& database, std::int32_t revision);
  void on_share_notification(const std::string& folder, share_notification_type type, const std::string& user,
                             share_notification_action_type action, const std::string& action_path,
                             const std::string& action_url, const std::string& name);
  void refresh_config_db(const std::string& database, std::int32_t revision);
  void reload_remote_config();

  // The push log's writer and the consumer the push client reports to.
  boost::shared_ptr<uploader_push_handler> push_handler;
  boost::shared_ptr<sarvel::websock::disk_pusher> pusher;
  // Where tests have the push service, as rest_origin the REST API; empty: the build's.
  std::string push_endpoint;

  // ---- network state and the check timer (facade_network.cpp) ----

  typedef boost::shared_ptr<boost::asio::deadline_timer> timer_ptr;
  void on_network_state(const connection_state_param& param);
  // A request of the engine failed at the network level: while the network
  // counts as up, the detector tests whether the service is still there, so
  // that an unreachable service turns the network off (and its retries on).
  void on_request_failure();
  void start_check_timer();
  void stop_check_timer();
  static void on_check_timer(const boost::weak_ptr<core_application>& facade,
                             const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                             const boost::system::error_code& error);
  // One tick's decisions, under the facade mutex.
  void check_timer_tick();
  void resume_idle_work();
  void refresh_cloud_contents();

  timer_ptr check_timer;
  // When on_request_failure last asked for a test; failures in a burst ask once.
  boost::optional<std::chrono::steady_clock::time_point> failure_tested_at;
  // UTC; not-a-date-time until first set.
  boost::posix_time::ptime contents_refreshed_at;
  boost::posix_time::ptime tree_compared_at;

};

}  // namespace sarvel::core::detail
