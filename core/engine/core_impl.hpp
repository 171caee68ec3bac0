#pragma once
// The sync core: one object whose members live in the folders of the
// subsystems they belong to. Each group below names its folder.
//
// For now the core/engine group holds only what the task engine reads and
// calls; its start and stop belong with the core's life cycle.
#include "core/datasync/disk_config_manager.hpp"
#include "core/engine/speed_meter.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/http/http_message.hpp"
#include "core/http/tls_types.hpp"
#include "core/monitor/dir_monitor_event.hpp"
#include "core/monitor/watched_roots.hpp"
#include "core/sharing/space_wait_queue.hpp"
#include "core/push/push_core.hpp"
#include "core/sharing/synchronization_event.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/core_event.hpp"
#include "core/util/hash.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/strand.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <istream>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::logging {
class log_stream;
}
namespace sarvel::core::http {
class http_request;
class http_connection_impl;
}

namespace sarvel::core::detail {

class cpu_load_limiter;
class default_exclusion_regex;
class http_client;
class listing_delay;
class sync_settings;
class thread_pool;
class index_entry_queue;
class file_writer;
class file_reader;
class tmp_writer;
class digest_diff;
class limited_text_sink;
struct upload_resume;
class digest;
class digest_bank;
class digest_patch;
class reporter;
class restore_uploader;
class rest_api_stub;
class common_db;
struct symlink_resolution;
class request_canceller;
class space_monitor;
class disk_info;
class recent_list;
class concurrency_limits;
class overlay_cache;
class stream_request;
struct proppatch_value;
class synchronization_state;
class telemetry_manager;
class recent_list;
class rest_api_stub;
class disk_info;
class cloud_operations;
enum class staged_stage;
struct cloud_item;
using cloud_item_ptr = boost::shared_ptr<cloud_item>;
using cloud_change_map = std::multimap<std::uint64_t, std::pair<std::string, cloud_item_ptr>>;
struct local_folder_view;
class rest_api_stub;
class rest_api_result;
class file_tree_hash;
class ClientInfo;

// The push consumers reach the core through push_core; its readiness, event,
// index, prefix and revision operations are the members of the same names below.
class core_impl : public sarvel::core::detail::push_core, public boost::enable_shared_from_this<core_impl> {
public:
  typedef boost::posix_time::ptime time_point;
  typedef boost::posix_time::time_duration duration;
  typedef boost::asio::deadline_timer timer;
  typedef boost::function<void()> canceller_function;
  typedef boost::function<void(const std::string&)> start_function;

  // ---- core/engine: the core's services (construction, requests, events, status hooks) ----

  // The product's engine: its own pool, background and event threads and core log (engine_construction.cpp).
  core_impl();
  // Over a caller's I/O service and log, for tests that run the posted steps themselves.
  core_impl(boost::asio::io_service& io, sarvel::core::logging::log_stream& log);
  ~core_impl();
  core_impl(const core_impl&) = delete;
  core_impl& operator=(const core_impl&) = delete;

  // A request in flight: its target and, while the network is enabled, the
  // request object that carries it. Callers end their task with code 2 when
  // `stream` is empty.
  struct request_context {
    std::string url;
    std::string task_key;
    boost::shared_ptr<stream_request> stream;
  };

  bool can_sync() const;
  void post_event(const core_event& event);
  void telemetry_event_id(std::uint32_t id, bool send);
  void set_busy();
  void on_idle(bool flag);
  void enable_sync();
  void disable_sync();
  bool sync_enabled() const { return sync_enabled_flag; }
  void set_network_enabled(bool enabled);
  // Called, from the thread that completes it, when a request of the engine
  // fails before its head is out: the service may be out of reach.
  void set_request_failure_hook(const boost::function<void()>& hook);
  static time_point now();

  // Built before everything that runs on it; empty over a caller's service.
  struct engine_runtime;
  std::unique_ptr<engine_runtime> runtime;
  boost::asio::io_service& io;
  boost::asio::io_service::strand strand;
  mutable boost::recursive_mutex mutex;
  sarvel::core::logging::log_stream& log;
  boost::filesystem::path sync_folder;
  std::string webdav_base;  // scheme and host of the cloud's WebDAV service
  std::string uid;
  std::string credentials;  // the OAuth token
  std::string user_agent;
  bool network_enabled = true;
  bool sync_enabled_flag = false;
  boost::function<void()> request_failure_hook;
  // Hooks that trinity fills in: the forced state save and the root index request.
  boost::function<void(bool)> save_state_hook;
  boost::function<void(std::int32_t, const duration&)> queue_root_index_request_hook;
  boost::function<void()> reset_trinity_hook;
  boost::function<void()> queue_root_listing_hook;
  // Set by the start parameters: bit 1 forbids work that changes the cloud,
  // bit 2 work that changes the disk.
  std::uint32_t direction_mask = 0;

  // ---- core/tasks: tasks, their containers and the engine (task.hpp, task_kinds.hpp, task_engine.cpp,
  // task_dependencies.cpp, scheduler.cpp, sync_errors.cpp) ----

  class task;
  class task_order_key;
  struct task_local_item;
  struct task_container;
  struct dependency_container;
  class progress_totals;
  class progress_info;
  class share_task_base;
  template <class T>
  class basic_task;
  template <class T>
  class path_task;
  class activity_guard_task;
  class share_query_task;
  class share_task;
  class trinity_reduce_task;
  class cloud_operation_task;
  class trinity_index_task;
  class trinity_listing_task;
  class fallback_task;
  class operations_listing_task;
  class link_update_task;
  class link_proppatch_task;
  class link_propfind_task;
  class pending_task;
  class resolve_task;
  class remote_move_task;
  class local_delete_task;
  class local_move_task;
  class download_task;
  class local_mkdir_task;
  class remote_delete_task;
  class upload_task;
  class digest_task;
  class propfind_task;
  class mkcol_task;
  typedef const void* kind_type;

  struct status_record {
    std::int32_t status = 0;
    boost::system::error_code error;
    boost::filesystem::path path;
  };

  static std::string make_task_key(kind_type kind, const boost::filesystem::path& path);
  static std::uint32_t task_priority_class(kind_type kind);
  static bool is_state_relevant_kind(kind_type kind);
  std::string task_description(const std::string& key) const;
  static std::string task_description(const task* t);
  static const char* ending_code_text(std::int32_t code);

  boost::shared_ptr<task> find_task(const std::string& key) const;
  std::string queue_task(const boost::shared_ptr<task>& t);
  std::string queue_task_with_completion(const boost::shared_ptr<task>& t, canceller_function completion);
  void clear_task_timeout(const std::string& key);
  void add_async(const std::string& key);
  void begin_async(const std::string& key, canceller_function canceller);
  void begin_async_with_timeout(const std::string& key, canceller_function canceller, const duration& timeout);
  void arm_task_timeout(const std::string& key, const duration& timeout);
  void rearm_task_timeout(const std::string& key, const duration& timeout);
  void end_async(const std::string& key);
  bool continue_async(const std::string& key);
  bool retry_later(const std::string& key, const duration& delay, bool counted, std::uint32_t maximum);
  bool retry_at(const std::string& key, const time_point& wake, bool counted, std::uint32_t maximum);
  bool delay_task(const std::string& key, const duration& delay, bool counted, std::uint32_t maximum);
  void mark_task_delayed(const std::string& key);
  void on_task_wakeup(const boost::system::error_code& error, const std::string& key);
  void requeue_delayed_task(const std::string& key);
  void on_task_timeout(const boost::system::error_code& error, const std::string& key);
  bool end_task(const std::string& key, std::int32_t code);
  void cancel_tasks(bool fast);
  void refresh_path_properties(const boost::filesystem::path& path);

  bool add_dependency(const std::string& dependent, const std::string& dependency);
  bool has_dependencies(const std::string& key) const;
  bool dependency_exists(const std::string& dependent, const std::string& dependency) const;
  std::vector<std::string> dependents_of(const std::string& key) const;
  void add_path_dependencies(const std::string& old_key, const std::string& new_key, bool keep);
  void release_dependents(const std::string& key);
  void stuck_task_check();
  void on_stuck_task_timer(const boost::system::error_code& error);
  bool queue_fallback_task(const std::string& key);
  void queue_backoff_fallback();
  void start_fallback(const std::string& key);
  static duration random_duration(const duration& first, const duration& second);
  static duration random_duration_up_to(const duration& limit);
  std::string queue_activity_guard();
  void end_activity_guard();
  bool wait_for_activity_guard(const std::string& key);

  void schedule();
  void scheduler_pass();
  void set_status(std::int32_t internal_state);
  std::int32_t public_status() const;
  void publish_status(std::int32_t status);
  bool index_request_idle() const;
  // With nothing but index work and confirmations able to move in the first run since
  // start: the confirming request goes out without its spacing. True when one was released.
  bool release_start_index_request();
  static std::uint32_t digest_budget(std::uint32_t hardware_threads);

  struct operations_listing_entry {
    std::string href;
    std::string path;
    std::string destination;
    std::string method;
  };
  struct operations_listing_context;
  std::string queue_operations_listing();
  void operations_listing(const std::string& key);
  void on_operations_request_sent(const boost::system::error_code& error, const std::string& key,
                                  const boost::shared_ptr<operations_listing_context>& context);
  void on_operations_body_sent(const boost::system::error_code& error, const std::string& key,
                               const boost::shared_ptr<operations_listing_context>& context);
  void on_operations_response(const boost::system::error_code& error, long status, const std::string& key,
                              const boost::shared_ptr<operations_listing_context>& context);
  void on_operations_received(const boost::system::error_code& error, long status, const std::string& key,
                              const boost::shared_ptr<operations_listing_context>& context);
  void retry_operations_listing(const std::string& key);
  // The operations of a listing answer; false when the answer is not valid.
  static bool parse_operations_listing(const std::string& body, std::vector<operations_listing_entry>& entries);
  void hold_operation_paths(const std::vector<operations_listing_entry>& entries);
  boost::filesystem::path operation_sync_path(const std::string& text) const;
  boost::filesystem::path sync_path_of_cloud_path(const std::string& cloud_path) const;

  // Path-scoped operations and conflicts (path_operations.cpp, path_conflicts.cpp).
  typedef std::set<kind_type> kind_set;
  static std::string make_task_key(kind_type kind, const std::string& text);
  static const kind_set& local_side_kinds();
  static const kind_set& cloud_side_interrupt_kinds();
  static const kind_set& cloud_side_search_kinds();
  static const kind_set& background_kinds();
  static bool is_local_change_kind(kind_type kind);
  static bool is_cloud_change_kind(kind_type kind);
  bool find_tasks_under(std::set<std::string>& keys, const boost::filesystem::path& path, const kind_set& kinds,
                        bool include_self) const;
  bool find_local_change_tasks(std::set<std::string>& keys, const boost::filesystem::path& path,
                               bool include_self) const;
  bool find_cloud_change_tasks(std::set<std::string>& keys, const boost::filesystem::path& path,
                               bool include_self) const;
  std::string find_task_key(const boost::filesystem::path& path, kind_type kind) const;
  std::string find_task_key_in(const boost::filesystem::path& path, const kind_set& kinds) const;
  std::string find_target_task_key(const boost::filesystem::path& path, kind_type kind) const;
  std::string find_target_task_key_in(const boost::filesystem::path& path, const kind_set& kinds) const;
  // A task of the kind that runs or was interrupted, other than the one excepted.
  std::string find_busy_task_key(kind_type kind, const std::string& except = std::string()) const;
  std::string unique_task_key(const boost::filesystem::path& path, kind_type kind, const std::string& text) const;
  void interrupt_tasks(const boost::filesystem::path& path, std::uint32_t mask);
  void interrupt_local_tasks(const boost::filesystem::path& path);
  void interrupt_cloud_tasks(const boost::filesystem::path& path);
  std::string queue_pending_task(const boost::filesystem::path& path, const std::string& waiter_key,
                                 const pending_entry& record);
  void queue_pending_pair(const boost::filesystem::path& first, const boost::filesystem::path& second,
                          const std::string& waiter_key, const pending_entry& record);
  bool ensure_pending_task(const boost::filesystem::path& path, const std::string& waiter_key);
  bool ensure_pending_tasks(const boost::filesystem::path& first, const boost::filesystem::path& second,
                            const std::string& waiter_key);
  void extend_pending_task(const boost::filesystem::path& path, const std::string& key);
  void end_pending_tasks(const boost::filesystem::path& path);
  void end_pending_task_pair(const boost::filesystem::path& first, const boost::filesystem::path& second);
  void end_pending_tasks_below(const boost::filesystem::path& path);
  // Decides again (mode 2) every distinct path that has a pending task; nothing while the index is suspended.
  void recheck_pending_tasks();
  std::string request_remote_delete(const boost::filesystem::path& path, bool is_directory);
  std::string resolve_conflict(const boost::filesystem::path& path, bool interrupt_first);
  std::string delete_local_copy(const boost::filesystem::path& path, bool is_directory);
  std::string rename_local_copy(const boost::filesystem::path& path, bool is_directory);
  std::string delete_cloud_copy(const boost::filesystem::path& path, bool is_directory);
  std::string rename_cloud_copy(const boost::filesystem::path& path, bool is_directory);
  // Queues a task asleep for one second: cloud-changing work starts no
  // earlier, and a second request for the same key finds it queued.
  std::string queue_task_asleep(const boost::shared_ptr<task>& t, canceller_function completion);
  // settle_move_paths (or release_move_mark without a second path) through a weak pointer.
  canceller_function move_mark_completion(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                          std::uint32_t mark);
  // Clears a side bit and sets a move mark on the items of both paths (an empty path is skipped).
  void mark_move_paths(const boost::filesystem::path& first, const boost::filesystem::path& second,
                       std::uint32_t side_bit, std::uint32_t mark);
  // A free numbered name for a conflict copy: free in the index and on disk.
  boost::filesystem::path free_conflict_path(const boost::filesystem::path& path, bool is_directory) const;
  // Start routines of the work the path operations and the action callback
  // queue; the transfer and remote-operations subsystems fill them in.
  start_function start_local_delete;
  start_function start_remote_delete;
  start_function start_local_move;
  start_function start_remote_move;
  start_function start_resolve;

  static const std::string& error_name(std::int32_t code);
  static std::uint32_t error_priority(std::int32_t code);
  void set_sync_error(const boost::filesystem::path& path, std::int32_t code, bool subtree);
  void set_access_denied(const boost::filesystem::path& path);
  void set_listing_access_denied(const boost::filesystem::path& path);
  void clear_error();
  void set_core_error(std::int32_t code);
  void set_not_authorized();
  void set_banned();
  void report_fault(std::int32_t fault);
  void report_index_fault(const std::string& key, std::int32_t fault);

  std::unique_ptr<task_container> tasks;
  std::unique_ptr<dependency_container> dependencies;
  // A key held by several steps at once is in the set once per add_async.
  std::multiset<std::string> async_set;
  boost::shared_ptr<timer> stuck_task_timer;
  time_point last_task_ending;  // the watchdog fires 60 seconds after it
  bool pass_pending = false;
  std::int32_t internal_state = 0;
  std::int32_t error_code = 0;
  boost::filesystem::path error_path;
  boost::shared_ptr<timer> error_retry_timer;
  bool state_relevant_running = false;
  bool state_save_pending = false;
  bool remote_index_received = false;
  bool quota_known = false;
  boost::function<void(const status_record&)> status_callback;
  // The processor count and HTT flag the digest budget is computed from;
  // tests set them, the first pass fills them from the system otherwise.
  boost::optional<std::uint32_t> hardware_threads_override;
  boost::optional<std::uint32_t> digest_budget_value;
  std::uint64_t passes_run = 0;
  std::unique_ptr<progress_totals> upload_progress;
  std::unique_ptr<progress_totals> download_progress;
  std::unique_ptr<progress_totals> digest_progress;
  // Checkpoint of the digest and download indexing loops on one-processor machines.
  std::unique_ptr<cpu_load_limiter> load_limiter;
  // Start routine of pending tasks; the remote-operations subsystem fills it in.
  start_function start_pending;
  // The index's part of path questions.
  boost::function<bool(const boost::filesystem::path&)> is_path_excluded;
  boost::function<boost::filesystem::path(const std::string&)> sync_path_of_cloud_path_hook;
  // Property requests; the remote-operations subsystem fills it in.
  boost::function<std::string(const boost::filesystem::path&, boost::function<void()>)> queue_propfind;

  // ---- core/engine: the core's paths, exclusions and error report (core_impl.cpp) ----

  bool is_directory(const boost::filesystem::path& path) const;
  bool is_excluded_file(const boost::filesystem::path& path) const;
  bool is_excluded_directory(const boost::filesystem::path& path) const;
  boost::filesystem::path local_path(const boost::filesystem::path& relative) const;
  // A file of the data folder's "tmp" folder; the folder itself without a name. Need not exist.
  boost::filesystem::path tmp_path(const boost::filesystem::path& name = boost::filesystem::path()) const;
  // ".sync": the data folder's name inside the sync root.
  static const char* data_folder_name();

  // The exclusion pattern while it is active; empty otherwise.
  boost::shared_ptr<default_exclusion_regex> exclusion_pattern;
  // The core's worker pool: listings, state images and other blocking work.
  thread_pool worker_pool;
  // Free space of the sync folder's volume; without one, space counts as sufficient.
  boost::shared_ptr<space_monitor> disk_space;
  // Test-only: the engine's pauses (delays, retries, the drain) are multiplied
  // by it, so tests need not wait minutes; 1 in the product. Time-outs keep
  // their length: shortened, a loaded machine would trip them.
  double test_clock_scale = 1.0;
  duration scaled(const duration& pause) const;
  // Test-only, apart from the pauses: a test of a stalled answer shortens the
  // task time-outs with it; 1 in the product.
  double test_timeout_scale = 1.0;

  // ---- core/tasks: pre-start checks and path questions (precheck.cpp) ----

  bool precheck_task(const std::string& key);
  bool wait_for_scans(const boost::filesystem::path& path, const std::string& key);
  bool check_local_removal_above(const boost::filesystem::path& path);
  bool check_cloud_removal_above(const boost::filesystem::path& path);
  void resync_both_ways(const boost::filesystem::path& path);
  void resync_from_cloud(const boost::filesystem::path& path);
  void resync_from_local(const boost::filesystem::path& path);
  // A cloud change below a removal: only the changed items and the folders that hold them come back.
  void resync_cloud_changes(const boost::filesystem::path& path);
  // The same for the disk's changes below a cloud removal.
  void resync_local_changes(const boost::filesystem::path& path);
  bool check_local_subtree(const boost::filesystem::path& path, bool& retry);
  // True when the disk no longer shows the item a local delete was decided on.
  bool local_copy_changed(const boost::filesystem::path& path);
  // True when the item or one below it holds a cloud record the index has not synced.
  bool has_unsynced_cloud_change(const boost::filesystem::path& path) const;
  bool local_file_unchanged(const boost::filesystem::path& path);
  bool inside_shared_folder(const boost::filesystem::path& path) const;
  bool contains_shared_folder(const boost::filesystem::path& path) const;
  bool shared_folder_writable(const boost::filesystem::path& path) const;
  // The selective-sync answer; empty: nothing is excluded entirely.
  boost::function<bool(const boost::filesystem::path&)> is_path_excluded_entirely;


  // ---- core/tasks: local status refresh and shadow copies (local_status.cpp, shadow_copies.cpp) ----

  struct local_status_request {
    bool check_content = false;
    bool recursive = false;
    bool listing_option = false;
    bool settled = false;
  };
  struct local_status_backlog_entry {
    boost::filesystem::path path;
    bool use_parent = false;
    bool check_content = false;
    bool recursive = false;
  };
  struct local_status_queue;
  struct shadow_entry;
  struct shadow_registry;

  void request_local_status(const boost::filesystem::path& path, bool check_content, bool recursive,
                            bool listing_option, bool use_parent, bool settled);
  void replay_local_status_backlog();
  void post_local_status_pass();
  void local_status_pass();
  void update_local_status(const boost::filesystem::path& path, bool check_content, bool recursive,
                           bool listing_option);
  void update_missing_local(const boost::filesystem::path& path);
  void update_local_link(const boost::filesystem::path& path, bool check_content, bool recursive);
  void update_local_directory(const boost::filesystem::path& path, const file_record& record, bool check_content,
                              bool recursive, bool listing_option);
  void update_local_file(const boost::filesystem::path& path, const file_record& record, bool check_content);
  // True when the sync root is there and is the folder the index describes.
  // Records the sync root's identity when first seen.
  void note_sync_root_identity();
  // False, with error 13 and the core stopped, when the sync root is gone or another folder.
  bool sync_root_intact();
  void recheck_local_errors();

  static boost::filesystem::path shadow_name(const file_id& id);
  boost::filesystem::path make_shadow(const boost::filesystem::path& source, const std::string& holder_key,
                                      const file_record& record);
  void release_shadow(const std::string& holder_key);
  void on_shadow_timer(const boost::system::error_code& error, const file_id& id, const boost::weak_ptr<timer>& t);
  void remove_shadow(const file_id& id);
  void remove_all_shadows();
  void check_shadow_sources();

  std::unique_ptr<local_status_queue> pending_local_status;
  std::vector<local_status_backlog_entry> local_status_backlog;
  bool local_status_pass_posted = false;
  std::unique_ptr<shadow_registry> shadows;
  // Identity of the sync root when first seen; a different one means the folder was replaced.
  boost::optional<file_id> sync_root_identity;
  // Start routine of digest tasks; the digest subsystem fills it in.
  start_function start_digest;
  // Special-folder rules for a folder new to the index; the sharing subsystem fills it in.
  boost::function<void(const boost::filesystem::path&)> apply_special_folder;
  // The 2-minute disk space re-check; the core's life cycle fills it in.
  boost::function<void()> arm_disk_space_recheck;
  // Reads a file record; tests replace it to produce errors the platform cannot.
  boost::function<file_record(boost::system::error_code&, const boost::filesystem::path&, bool)> read_file_record;
  // Ends a digest's read of the path with this error when it gives one; tests
  // produce read errors the platform cannot (access denied to root under Wine).
  boost::function<boost::system::error_code(const boost::filesystem::path&)> digest_read_error;


  // ---- core/tasks: the index's side of sync errors (sync_errors.cpp) ----

  bool recheck_read_only_shares(trinity::iterator entry);
  void notify_index_applied();

  // ---- core/tasks: task keys in diagnostic lines (task_key_text.cpp) ----

  // A key as the lines that print it show it: the kind's identity bytes and
  // anything else that is no printable UTF-8 written as \xHH.
  static std::string printable_task_key(const std::string& key);

  // ---- core/trinity: the index of the sync root and the core's side of it (trinity_setup.cpp, ...) ----

  // Binds the action callback and hands it to the index; before the state file is read.
  void setup_trinity();
  // Hands the core's selective-sync settings and exclusion pattern to the index;
  // again whenever the core replaces either.
  void share_exclusions_with_index();
  // Does nothing once the core is gone.
  void on_trinity_action(const boost::weak_ptr<core_impl>& self, trinity::const_iterator entry,
                         trinity::event code);

  std::unique_ptr<trinity> trinity_index;
  // Bound to the core by setup_trinity; passed to every entry point that may report codes.
  trinity::action_sink action_callback;

  // The action callback's handlers (trinity_actions.cpp).
  typedef trinity::const_iterator trinity_entry;
  boost::filesystem::path item_path(trinity_entry entry) const;
  static bool local_view_is_directory(const trinity_item& item);
  static bool cloud_view_is_directory(const trinity_item& item);
  void on_local_delete_action(trinity_entry entry);
  void on_remote_delete_action(trinity_entry entry);
  void on_download_action(trinity_entry entry);
  void on_upload_action(trinity_entry entry);
  void on_local_mkdir_action(trinity_entry entry);
  void on_mkcol_action(trinity_entry entry);
  void on_local_added_action(trinity_entry entry);
  void on_remote_added_action(trinity_entry entry);
  void on_remote_removed_action(trinity_entry entry);
  void on_share_notice_action(trinity_entry entry);
  void on_check_error_action(trinity_entry entry);
  void on_overlay_state_action(trinity_entry entry, std::int32_t state);
  void on_overlay_removed_action(trinity_entry entry);
  void notify_events_changed();
  void on_events_poke(const boost::system::error_code& error);
  void on_digest_needed(trinity_entry entry);
  bool local_parent_ready(trinity_entry entry, std::string& parent_key) const;
  bool cloud_parent_ready(trinity_entry entry, std::string& parent_key) const;
  void add_local_order(const std::string& key, const boost::filesystem::path& path, const std::string& parent_key);
  void add_cloud_order(const std::string& key, const boost::filesystem::path& path, const std::string& parent_key);
  bool queue_local_delete_for(const boost::filesystem::path& path, const std::string& waiting_key, bool check);
  bool queue_cloud_removal_for(const boost::filesystem::path& path, const std::string& waiting_key, bool check);
  void queue_mkcol_for_special(const boost::filesystem::path& local_path);
  std::string queue_mkcol(const boost::filesystem::path& path);
  // Start routines of the work the handlers queue; the transfer and
  // remote-operations subsystems fill them in.
  start_function start_upload;
  start_function start_download;
  start_function start_mkcol;
  start_function start_local_mkdir;
  start_function start_link_update;
  // Cloud pairing of one batch of cloud changes: file key to cloud path; present only while a batch is applied.
  boost::optional<std::map<md5_hash, std::string>> appearance_map;
  boost::optional<std::map<md5_hash, std::string>> disappearance_map;
  // The UI's poke for changed events, called at most every 2 s outside the core mutex.
  boost::function<void()> events_changed_callback;
  boost::shared_ptr<timer> events_poke_timer;
  boost::optional<time_point> last_events_poke;
  // Calls into rooms that are built later or by other owners; empty until they are.
  boost::function<void(const boost::filesystem::path&, bool, const duration&)> queue_trinity_listing_hook;
  boost::function<std::string(const boost::filesystem::path&, std::int32_t)> queue_reduce_task_hook;
  boost::function<void(const std::string&, std::uint8_t, const duration&)> queue_index_request_hook;
  boost::function<void(trinity_entry)> cancel_work_hook;
  boost::function<void(const std::string&, const std::string&, const md5_hash&)> follow_cloud_move_hook;
  boost::function<void(const boost::filesystem::path&, const file_record&)> apply_special_folder_hook;
  boost::function<void(trinity_entry)> map_sync_settings_url_hook;
  // The digest bank's answer for a file record: true with the digests when it knows them.
  boost::function<bool(const file_record&, content_digests&)> digest_bank_find_hook;
  boost::function<void(const boost::filesystem::path&, const file_record&, const duration&)> request_digest_hook;
  boost::function<void(trinity_entry)> verify_pending_delete_hook;
  boost::function<void(trinity_entry)> verify_pending_operation_hook;
  boost::function<void(const std::string&, std::int32_t)> overlay_set_hook;
  boost::function<void(const std::string&, std::int32_t)> overlay_remove_hook;
  // Selective-sync rules touched by code 25: is the URL excluded entirely, remove the URL, remove the path.
  boost::function<bool(const std::string&)> url_excluded_entirely_hook;
  boost::function<void(const std::string&)> remove_url_rule_hook;
  boost::function<void(const boost::filesystem::path&)> remove_path_rule_hook;
  boost::function<void(const boost::filesystem::path&)> remove_turned_off_copy_hook;
  boost::function<std::string(const boost::filesystem::path&)> find_share_task_hook;
  boost::function<void(const boost::filesystem::path&, const std::string&)> boost_upload_priority_hook;
  // The cloud side of a local path (the special folders' lookup): the cloud path, empty when none.
  boost::function<boost::filesystem::path(const boost::filesystem::path&)> cloud_side_of_local_path_hook;

  // Symbolic links (trinity_links.cpp).
  void on_link_download_action(trinity_entry entry);
  void on_link_upload_action(trinity_entry entry);
  void fix_symlink_conflict(trinity_entry entry);
  // The link helpers of the link tasks (built with the remote operations); empty until then.
  boost::function<std::string(const std::string&, const boost::filesystem::path&, trinity_entry)>
      on_link_propfind_result_hook;
  boost::function<std::string(const boost::filesystem::path&)> queue_link_tasks_hook;
  boost::function<std::string(const boost::filesystem::path&, const std::string&, const sha256_hash&)>
      start_link_proppatch_hook;
  boost::function<std::string(const boost::filesystem::path&)> alias_link_target_hook;
  boost::function<boost::filesystem::path(const boost::filesystem::path&)> relative_to_root_hook;
  boost::function<std::string(const std::string&, const std::string&)> make_link_alias_id_hook;
  // The link data text of a cloud link record.
  boost::function<std::string(trinity_entry)> link_data_of_hook;

  // Move detection from twin items (trinity_moves.cpp).
  bool twin_local_move_for_delete(trinity_entry entry);
  bool twin_cloud_move_for_delete(trinity_entry entry);
  bool twin_local_move_for_download(trinity_entry entry);
  bool twin_cloud_move_for_upload(trinity_entry entry);
  void make_local_move(trinity_entry source, trinity_entry destination);
  // source_gone_from_disk: the disk was read and no longer holds the source,
  // whatever the index's local view of it still says.
  bool make_cloud_move(trinity_entry source, trinity_entry destination, bool source_gone_from_disk = false);
  bool is_local_move_source(trinity_entry entry) const;
  bool can_cloud_move_from(trinity_entry entry) const;
  boost::optional<sha256_hash> expected_move_content(trinity_entry entry) const;
  void settle_move_paths(const boost::filesystem::path& first, const boost::filesystem::path& second,
                         std::uint32_t mark);
  void release_move_mark(const boost::filesystem::path& path, std::uint32_t mark);
  void clear_move_source_work(const boost::filesystem::path& path, const kind_set& move_kinds,
                              const kind_set& victim_kinds, const std::string& move_key);
  void clear_move_target_work(const boost::filesystem::path& path, const kind_set& move_kinds,
                              const kind_set& victim_kinds, const std::string& move_key);
  // Path questions the twin tests ask; empty hooks answer false (nothing excluded).
  boost::function<bool(const boost::filesystem::path&)> is_path_excluded_entirely_hook;

  // ---- core/trinity: local listings, reduce tasks, work cancellation and index requests
  // (trinity_listing_queue.cpp, trinity_listing_completion.cpp) ----

  // The key of the task that will list the path (an ancestor's recursive
  // listing, a waiting task of the path, or a new one).
  std::string queue_trinity_listing(const boost::filesystem::path& path, bool recursive, const duration& delay,
                                    std::uint8_t option2 = 0, bool flag = false);
  void run_listing_task(const std::string& key, const boost::filesystem::path& path, bool flag);
  // False when the listing was deferred by the listing delay.
  bool start_listing_step(const std::string& key, const boost::filesystem::path& path, bool flag);
  void run_reduce_task(const std::string& key, const boost::filesystem::path& path, std::int32_t mode);
  // Empty when no reduce runs yet (both trees must be known first).
  std::string queue_reduce_task(const boost::filesystem::path& path, std::int32_t mode);
  // The sync folder in normal Windows form, computed once.
  const boost::filesystem::path& normalized_sync_root();
  // Built on the worker pool's I/O service at first use.
  listing_delay& folder_listing_delay();
  bool request_delayed_listing(const boost::filesystem::path& path, bool recursive);
  void on_delayed_listing_released(const boost::weak_ptr<core_impl>& self, const boost::filesystem::path& path,
                                   bool recursive);
  void on_trinity_listing(const boost::system::error_code& error,
                          const boost::shared_ptr<trinity::local_listing>& result, const std::string& key,
                          const boost::filesystem::path& path, std::uint8_t option,
                          const boost::weak_ptr<task>& owner);
  // For callers that list a folder without wanting the result.
  static void ignore_trinity_listing(const boost::system::error_code& error,
                                     const boost::shared_ptr<trinity::local_listing>& result, std::uint8_t option);
  bool is_last_listing(const std::string& key) const;
  void mark_initial_state(const boost::system::error_code& error);
  void on_initial_state_pass(const boost::system::error_code& error);
  void on_cancel_work_action(trinity::const_iterator item);
  std::string queue_index_request(const std::string& version, std::uint8_t mode, const duration& delay);
  std::string queue_root_index_request(std::uint8_t mode, const duration& delay);
  std::string busy_index_key() const;
  std::vector<boost::shared_ptr<task>> index_tasks_in_order(std::uint8_t mode) const;
  // Fills the hooks through which the engine asks for root listings, root
  // index requests and exclusion answers.
  void setup_listing_hooks();

  bool local_tree_listed = false;
  bool initial_state_marked = false;
  bool cloud_tree_indexed = false;
  // The selective-sync settings; none yet means nothing is ignored.
  boost::shared_ptr<sync_settings> settings;
  boost::shared_ptr<listing_delay> listing_delay_value;
  boost::optional<boost::filesystem::path> sync_root_normal_form;

  // ---- core/trinity: the cloud index request (index_request.cpp) ----

  // A cloud diff that came through REST: the changes from `base` on.
  struct index_diff {
    std::int64_t base = 0;
    std::shared_ptr<index_entry_queue> queue;
    bool snapshot = false;
  };
  struct index_body_chain;

  std::string create_index_task(const std::string& version, std::uint8_t mode, const duration& delay,
                                const std::string& busy_key, bool apply_only);
  duration index_request_delay(std::uint8_t mode) const;
  void reschedule_index_task(const std::string& key, const duration& delay);
  void run_index_task(const std::string& key, const std::string& version, std::uint8_t mode);
  // Of two versions the earlier that is not empty; revisions compare as numbers.
  static std::string earlier_version(const std::string& a, const std::string& b);
  void index_get(const std::string& key, const std::string& version,
                 const boost::shared_ptr<request_context>& request);
  void request_index_rest(const std::string& key, const std::string& version, std::int64_t number);
  void on_index_request_sent(const boost::system::error_code& error, const std::string& key,
                             const std::string& version, const boost::shared_ptr<request_context>& request);
  void on_index_response(const boost::system::error_code& error, long status, const std::string& key,
                         const std::string& version, const boost::shared_ptr<request_context>& request,
                         const boost::shared_ptr<index_body_chain>& body);
  void on_index_progress(const std::string& key);
  void on_index_received(const boost::system::error_code& error, const std::string& key,
                         const std::string& version, const std::string& etag,
                         const boost::shared_ptr<request_context>& request,
                         const boost::shared_ptr<index_body_chain>& body);
  void on_index_timeout(const boost::weak_ptr<core_impl>& self, const std::string& key, const std::string& version);
  void on_index_diffs_ready(bool ok, const std::string& key, const std::string& version, std::int32_t status);
  void apply_index_diffs();
  void apply_index_diff(const std::string& target, index_entry_queue& queue);
  // The cloud changes of one answer, removals first.
  void feed_index_entries(index_entry_queue& queue, const std::string& revision);
  // The first index since start: start flags, the reduce of everything, event 25.
  void on_first_index();
  void follow_cloud_move(const std::string& old_path, const std::string& new_path, const md5_hash& file_key);
  void report_slow_index_failure(const std::string& key, const std::string& version);

  time_point full_index_requested_at{boost::posix_time::neg_infin};
  time_point delta_index_requested_at{boost::posix_time::neg_infin};
  // The last time a cloud change began its wait for the index or an index request was asked for.
  time_point index_wanted_at{boost::posix_time::neg_infin};
  // The index task released from its spacing; it skips the spacing once.
  std::string unspaced_index_key;
  // The first run of work since start has ended (the core went idle or failed once).
  bool start_work_ended = false;
  std::string current_revision;
  duration forced_diff_delay{0, 0, 0};
  bool use_rest_diffs = false;
  bool use_rest_deltas = false;
  boost::function<void(std::int64_t)> rest_index_requester;
  std::map<std::int64_t, std::vector<index_diff>> pending_index_diffs;
  boost::function<void(const std::string&)> revision_callback;
  boost::function<void(const std::string&, const std::string&)> cloud_move_callback;
  // Called with the cloud path of each removal of an index batch that no appearance paired.
  boost::function<void(const std::string&)> cloud_removal_callback;
  bool tree_comparison_pending = false;
  std::string tree_comparison_revision;
  // The TLS set-up of the index connections; tests trust their own authority with it.
  sarvel::core::http::prepare_tls_function prepare_tls;
  // The local refresh that a cloud move asks for; the local status refresh fills it in.
  boost::function<void(const boost::filesystem::path&)> request_local_status_hook;

  // ---- core/trinity: the state file "~state2" (state_file_io.cpp) ----

  struct state_read_context;
  boost::filesystem::path state_file_name(int format_version) const;
  void read_state(int format_version);
  void on_state_read(const boost::system::error_code& error, const boost::shared_ptr<state_read_context>& context);
  void resize_state(const boost::shared_ptr<state_read_context>& context, std::uint64_t length);
  void install_state(const std::shared_ptr<trinity>& fresh, bool forced_save);
  void on_state_installed(const std::shared_ptr<trinity>& fresh, bool forced_save);
  void save_state(bool forced);
  bool write_state_frame(bool big);
  void write_state_image(bool big);
  void start_state_image_write(const boost::shared_ptr<std::vector<char>>& image, const std::string& version,
                               bool locked);
  void on_save_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed);
  void on_state_frame_written(const boost::system::error_code& error, const boost::shared_ptr<std::vector<char>>& frame,
                              const std::string& version, const boost::weak_ptr<file_writer>& writer);
  void on_state_image_written(const boost::system::error_code& error, const boost::shared_ptr<std::vector<char>>& image,
                              const std::string& version, const boost::weak_ptr<tmp_writer>& writer, bool committed);
  void reset_trinity();
  void defer_operation(const boost::function<void()>& operation);
  void run_deferred_operations();
  // Renames an unread "~state2" aside; false while that cannot be done.
  bool keep_state_aside();
  // Puts the state hooks of the engine onto the members above.
  void bind_state_file_hooks();

  // The core's data folder, relative to the sync folder or absolute; "~state2"
  // lives there, the shadows and upload markers in its "tmp" folder.
  boost::filesystem::path data_path{data_folder_name()};
  bool save_pending = false;
  // A failed append or cut hides every later frame: the next save is a full image.
  bool full_image_due = false;
  // The file that could not be read waits to be renamed before anything replaces it.
  bool state_keep_aside_pending = false;
  boost::shared_ptr<tmp_writer> image_writer;
  boost::shared_ptr<file_writer> frame_writer;
  boost::shared_ptr<timer> save_timer;
  std::vector<boost::function<void()>> deferred_operations;
  // Posted once the read state is installed.
  boost::function<void()> state_ready_callback;
  // Steps of the install sequence owned elsewhere (monitor, listing, quota).
  boost::function<void()> on_state_installed_hook;
  // Attempts left to open a locked "~state2" before the read gives up.
  std::uint32_t state_read_retries = 5;
  duration state_read_retry_pause{boost::posix_time::milliseconds(200)};

  // ---- core/upload: the upload task's steps (upload_start.cpp, upload_head_probe.cpp, upload_put_head.cpp,
  // upload_error_body.cpp, upload_put_request.cpp, upload_put_response.cpp, upload_body.cpp, upload_probes.cpp) ----
  class upload_gzip_test;
  // The marker file of an interrupted upload of the content.
  boost::filesystem::path upload_marker_path(const sha256_hash& sha256) const;
  static bool upload_marker_exists(const boost::filesystem::path& marker);
  boost::shared_ptr<upload_task> find_upload_task(const std::string& key) const;
  // Reads the local item of the task's path afresh: true when it equals the
  // one the task was made with; the error is set when it cannot be read.
  bool local_item_unchanged(boost::system::error_code& error, const upload_task& task) const;
  // The same check for a step of the upload: when the file changed or cannot be read (or the
  // task is gone), logs "<method> <path><what> status ..." and answers false.
  bool upload_source_unchanged(const upload_task* task, const char* method, const boost::filesystem::path& path,
                               const char* what);
  // The start step (upload_start.cpp); setup_upload fills start_upload with it.
  void setup_upload();
  void start_upload_step(const std::string& key);
  // Least shapes of the index's answers the start step asks for, until the
  // index gives its own.
  bool defer_for_cloud_change(const boost::filesystem::path& path, const std::string& key, bool file);
  bool has_read_only_ancestor(const boost::filesystem::path& path) const;
  bool is_quota_exempt(const boost::filesystem::path& path) const;
  // The item's WebDAV URL, over its cloud names; empty when a name has no valid cloud form (request_url.cpp).
  std::string request_url(const boost::filesystem::path& path, bool special) const;

  // The body of one PUT: from `offset`, gzip-compressed, or a delta of `patch`.
  struct upload_stream_params {
    std::uint64_t offset = 0;
    bool gzip = false;
    boost::shared_ptr<const digest_diff> patch;
    std::uint32_t redirects = 0;  // hops followed in this attempt
  };
  typedef boost::shared_ptr<sarvel::core::http::http_headers> shared_headers;
  void send_put(const std::string& url, const std::string& key, const boost::filesystem::path& path,
                const upload_stream_params& params, const shared_headers& headers,
                const boost::shared_ptr<request_context>& request);
  void on_put_digest_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& found,
                          const std::string& url, const std::string& key, const boost::filesystem::path& path,
                          const upload_stream_params& params, const shared_headers& headers,
                          const boost::shared_ptr<request_context>& request);
  void on_put_request(const boost::system::error_code& error, const std::string& key,
                      const boost::filesystem::path& path, const upload_stream_params& params,
                      const shared_headers& headers, const boost::shared_ptr<request_context>& request);
  void on_put_response(const boost::system::error_code& error, long status, const std::string& key,
                       const boost::filesystem::path& path, const upload_stream_params& params,
                       const shared_headers& headers, const boost::shared_ptr<request_context>& request,
                       const shared_headers& response);
  void send_put_body(const std::string& key, const boost::filesystem::path& path,
                     const upload_stream_params& params, const boost::shared_ptr<request_context>& request);
  void on_put_progress(std::uint64_t read, std::uint64_t total, std::uint64_t offset, time_point start,
                       const std::string& key, const boost::filesystem::path& path);
  void create_upload_marker(const sha256_hash& sha256);
  void on_put_body_sent(const boost::system::error_code& error, const std::string& key,
                        const boost::filesystem::path& path, bool delta, const boost::shared_ptr<std::istream>& body,
                        const boost::shared_ptr<request_context>& request);
  void on_put_final_response(const boost::system::error_code& error, long status, const std::string& key,
                             const boost::filesystem::path& path, bool delta,
                             const boost::shared_ptr<request_context>& request, const shared_headers& response);
  // The PUT head: identity and precondition headers, then the body headers.
  // `resume` is what a HEAD probe found; its offset serves only a body of the kind probed.
  void send_put_head(const std::string& key, const boost::filesystem::path& path, const upload_resume& resume,
                     const boost::shared_ptr<request_context>& request, bool expect);
  void add_put_body_headers(const upload_task& task, std::uint64_t offset, bool gzip_ok, bool marker_found,
                            double ratio, const shared_headers& headers,
                            const boost::shared_ptr<request_context>& request, const std::string& key);
  // The gzip probes' answers (upload_probes.cpp): the plain one goes on to the
  // body headers, the delta one sets the delta body's own.
  void on_upload_gzip_test(bool gzip_ok, bool marker_found, double ratio, const std::string& key,
                           const boost::filesystem::path& path, std::uint64_t offset, const shared_headers& headers,
                           const boost::shared_ptr<request_context>& request);
  struct on_upload_delta_gzip_test_params {
    boost::shared_ptr<const digest_diff> patch;
    std::uint64_t offset = 0;
    shared_headers headers;
    boost::shared_ptr<request_context> request;
  };
  void on_upload_delta_gzip_test(bool gzip_ok, bool marker_found, double ratio, const std::string& key,
                                 const boost::filesystem::path& path, const on_upload_delta_gzip_test_params& params);
  // The HEAD probe of an interrupted upload (the start step's last step when its marker exists).
  void send_upload_head(const std::string& key, const boost::filesystem::path& path,
                        const boost::shared_ptr<request_context>& request);
  // `delta`: the probe asked about the delta stream of a prepared delta.
  void on_upload_head_sent(const boost::system::error_code& error, const std::string& key,
                           const boost::filesystem::path& path, const boost::shared_ptr<request_context>& request,
                           bool delta);
  void on_upload_head_response(const boost::system::error_code& error, long status, const std::string& key,
                               const boost::filesystem::path& path, const shared_headers& response,
                               const boost::shared_ptr<request_context>& request, bool delta);
  // 409 and 507 answers are read with their body (at most 64 KiB).
  void read_upload_error_body(const std::string& method, long status, const std::string& key,
                              const boost::filesystem::path& path, const boost::shared_ptr<request_context>& request,
                              bool close);
  void on_upload_error_body(const boost::system::error_code& error, const std::string& method, long status,
                            const std::string& key, const boost::filesystem::path& path,
                            const boost::shared_ptr<limited_text_sink>& body,
                            const boost::shared_ptr<request_context>& request, bool close);
  void on_quota_exceeded(const std::string& key, const boost::filesystem::path& path, const upload_task& task,
                         const std::string& method, const std::string& body);
  // The quota records: paths refused for quota and for the owner's quota.
  space_wait_queue quota_queue;
  space_wait_queue owner_quota_map;
  boost::shared_ptr<timer> pending_paths_timer;
  boost::filesystem::path pending_paths_waiting;
  // The rows both answers share; `head` tells the answer to the head from the final one.
  // The steps both PUT answers share before their status is read: false when
  // the task was cancelled or no answer came (the task is then retried or ended; after a
  // whole body, `final_answer`, its progress starts again).
  bool put_answer_arrived(const boost::system::error_code& error, long status, const std::string& key,
                          const boost::filesystem::path& path, const boost::shared_ptr<request_context>& request,
                          const sarvel::core::http::http_headers& response, bool final_answer);
  void on_put_status(long status, bool head, const std::string& key, const boost::filesystem::path& path,
                     bool delta, const boost::shared_ptr<request_context>& request, const shared_headers& response);

  // ---- core/download: the download task's steps (download_start.cpp, download_delta_plan.cpp,
  // download_get.cpp, download_delta_assembly.cpp, download_verification.cpp, download_local_copy.cpp,
  // download_placing.cpp) ----

  struct content_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
  };
  boost::filesystem::path download_partial_path(const download_task& t) const;
  static boost::filesystem::path download_verified_path(const sha256_hash& sha256, const boost::filesystem::path& tmp);
  boost::filesystem::path download_verified_path(const sha256_hash& sha256) const;
  // "bytes=<size>-" for an existing regular file, else empty.
  static std::string resume_range(const boost::filesystem::path& local);
  bool ensure_local_directory(const boost::filesystem::path& directory) const;
  // The same below the given root: for a pool call, which takes the sync folder
  // with it rather than read the core's while a start may write it.
  static bool ensure_local_directory(const boost::filesystem::path& directory, const boost::filesystem::path& root);
  // The Range value of the plan's cloud pieces; empty when all is local.
  static std::string delta_range_header(const digest_patch& plan);
  static std::uint64_t delta_range_total(const digest_patch& plan);
  // The first "Content-Range" value that reads whole; none when none does.
  static boost::optional<content_range> first_content_range(const sarvel::core::http::http_headers& headers);
  static boost::optional<std::uint64_t> parse_content_range(const sarvel::core::http::http_headers& headers);
  // Content mismatches per path since the process started; not saved.
  static std::uint32_t download_mismatch_count(const boost::filesystem::path& path);
  static void count_download_mismatch(const boost::filesystem::path& path);

  std::uint32_t delta_range_header_max_length = 32768;
  std::uint32_t download_mismatch_limit = 0;
  // Delta planning (download_delta_plan.cpp). A Range value goes out only when
  // shorter than the limit; a longer one turns the request into a whole-file GET.
  bool delta_range_fits(const std::string& range) const;
  // "DeltaRangeHeaderMaxLength" of an applied configuration: a whole number other
  // than 0, else (absent or unreadable) back to 32768.
  void apply_delta_range_header_max_length(const boost::optional<std::string>& configured);

  download_task* find_download_task(const std::string& key) const;
  // A symbolic link at the target must lead to a place inside the sync root.
  bool inside_sync_root(const boost::filesystem::path& local) const;
  void finish_checked_file(const boost::system::error_code& error, const std::string& key,
                           const boost::filesystem::path& path, const sha256_hash& sha256,
                           const boost::filesystem::path& partial);
  // Under the core mutex; false when the task was ended or delayed.
  bool overwrite_target(symlink_resolution& resolver, file_record& new_record, const std::string& key,
                        const boost::filesystem::path& path, const sha256_hash& sha256);

  struct download_pass;
  // The spans of the partial file a ranged answer filled.
  struct delta_delivery;
  // The 206 body of a delta GET into the partial file (download_delta_assembly.cpp):
  // multipart parts each at its own offset, a single range from its start; nothing
  // is written outside the task's size. `delivered`, when given, learns what was written.
  void push_delta_body(download_pass& body, const sarvel::core::http::http_headers& headers,
                       const download_task& t,
                       const boost::shared_ptr<delta_delivery>& delivered = boost::shared_ptr<delta_delivery>());
  // True when the delivered spans hold every cloud piece of the plan.
  static bool delta_delivered_all(const delta_delivery& delivered, const digest_patch& plan);
  // After the indexing of the local data: no request, a whole-file GET, or the local
  // runs copied (or moved within the partial file) before the ranged GET.
  void on_delta_indexed(const boost::system::error_code& error, const std::string& key,
                        const boost::filesystem::path& path, const boost::shared_ptr<digest>& cloud,
                        const boost::shared_ptr<digest_patch>& plan, const boost::shared_ptr<download_pass>& pass,
                        const file_record& source_status, const boost::shared_ptr<digest>& built);
  void on_local_runs_copied(const boost::system::error_code& error, const std::string& key,
                            const boost::filesystem::path& path, const boost::shared_ptr<digest>& cloud,
                            const boost::shared_ptr<digest_patch>& plan);

  // Delta planning (download_delta_plan.cpp): the cloud digest from the bank or the
  // service, the local data indexed against it on the pool, the ranged GET.
  void get_cloud_digest(const std::string& key, const boost::filesystem::path& path);
  void on_digest_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& read,
                      const std::string& key, const boost::filesystem::path& path);
  void index_for_delta(const std::string& key, const boost::filesystem::path& path,
                       const boost::shared_ptr<digest>& cloud);
  void send_delta_get(const std::string& key, const boost::filesystem::path& path,
                      const boost::shared_ptr<digest>& cloud, const boost::shared_ptr<digest_patch>& plan,
                      const boost::shared_ptr<request_context>& request);
  // The start step (download_start.cpp); setup_download fills start_download with it.
  void setup_download();
  void start_download_step(const std::string& key);
  void start_download_get(const std::string& key, const boost::filesystem::path& path,
                          const boost::optional<std::uint64_t>& partial_size = boost::none);
  void on_empty_file_created(const boost::system::error_code& error, const std::string& key,
                             const boost::filesystem::path& path);
  // True when trinity's local state of the path no longer describes the file on disk.
  bool local_file_changed(const boost::filesystem::path& path) const;

  // Local copy from identical content (download_local_copy.cpp).
  bool start_local_copy(const std::string& key, const boost::filesystem::path& path);
  void on_local_copy_done(const boost::system::error_code& error, std::uint64_t copied, std::uint64_t size,
                          const std::string& key, const boost::filesystem::path& path,
                          const boost::filesystem::path& source, const boost::filesystem::path& copy);
  void on_local_copy_hashed(const boost::system::error_code& error, const std::string& key,
                            const boost::filesystem::path& path, const boost::filesystem::path& source,
                            const boost::filesystem::path& copy, const boost::shared_ptr<digest>& built,
                            const boost::shared_ptr<download_pass>& pass);

  // GET exchanges (download_get.cpp).
  struct get_exchange;
  // A partial file's size read ahead (on the pool) spares the resume its own read.
  void start_plain_get(const std::string& key, const boost::filesystem::path& path,
                       const boost::shared_ptr<request_context>& request,
                       const boost::optional<std::uint64_t>& partial_size = boost::none);
  void send_download_get(const boost::shared_ptr<get_exchange>& exchange, const std::string& url);
  // What the plain and the digest GET share: the sent request's cancel and
  // retry rows (false when the step ends there), and a 302/303 answer.
  bool download_request_sent(const boost::system::error_code& error, const char* step, const std::string& key,
                             const boost::filesystem::path& path, const boost::shared_ptr<request_context>& request);
  void follow_download_redirect(const char* step, const std::string& key, const boost::filesystem::path& path,
                                const sarvel::core::http::http_headers& headers, long status, bool close,
                                boost::shared_ptr<request_context>& request, std::uint32_t& redirects,
                                const boost::function<void(const std::string&)>& resend);
  void on_get_request(const boost::system::error_code& error, const boost::shared_ptr<get_exchange>& exchange);
  void on_get_response(const boost::system::error_code& error, long status,
                       const boost::shared_ptr<get_exchange>& exchange);
  void on_get_body(const boost::system::error_code& error, const boost::shared_ptr<get_exchange>& exchange);
  // Body bytes counted so far; base: bytes the partial file held before (download_get.cpp).
  void on_download_progress(std::uint64_t count, std::uint64_t total, std::uint64_t base, time_point start,
                            const boost::filesystem::path& path, bool gzip);
  // Redirects followed in one attempt before the answer counts as an invalid redirection.
  static constexpr std::uint32_t download_redirect_limit = 5;

  // The ranged GET of a delta (the delta section of download_get.cpp).
  struct delta_exchange;
  // The Range value fits: the ranged GET of the plan's cloud pieces.
  void start_delta_get(const std::string& key, const boost::filesystem::path& path,
                       const boost::shared_ptr<digest>& cloud, const boost::shared_ptr<digest_patch>& plan,
                       const boost::shared_ptr<request_context>& request);
  void send_delta_request(const boost::shared_ptr<delta_exchange>& exchange, const std::string& url);
  void on_get_delta_request(const boost::system::error_code& error,
                            const boost::shared_ptr<delta_exchange>& exchange);
  void on_get_delta_response(const boost::system::error_code& error, long status,
                             const boost::shared_ptr<delta_exchange>& exchange);
  void on_get_delta_body(const boost::system::error_code& error, const boost::shared_ptr<delta_exchange>& exchange);

  // GET "?digest" (download_get_digest.cpp).
  struct digest_exchange;
  void start_get_digest(const std::string& key, const boost::filesystem::path& path,
                        const boost::shared_ptr<request_context>& request);
  void send_digest_get(const boost::shared_ptr<digest_exchange>& exchange, const std::string& url);
  void on_get_digest_request(const boost::system::error_code& error,
                             const boost::shared_ptr<digest_exchange>& exchange);
  void on_get_digest_response(const boost::system::error_code& error, long status,
                              const boost::shared_ptr<digest_exchange>& exchange);
  void on_get_digest_body(const boost::system::error_code& error, const boost::shared_ptr<digest_exchange>& exchange);
  void on_digest_received(const boost::system::error_code& error, const std::string& key,
                          const boost::filesystem::path& path, const boost::shared_ptr<digest>& received,
                          const boost::shared_ptr<download_pass>& body,
                          const boost::shared_ptr<request_context>& request);
  // A checked cloud digest, stored in the bank and on the task, goes on to the fetch.
  void on_cloud_digest_checked(const std::string& key, const boost::filesystem::path& path,
                               const boost::shared_ptr<digest>& checked);

  // Verification (download_verification.cpp).
  void on_download_received(const boost::system::error_code& error, const std::string& key,
                            const boost::filesystem::path& path, const boost::shared_ptr<digest>& delta_digest,
                            const boost::shared_ptr<download_pass>& body,
                            const boost::shared_ptr<request_context>& request, std::uint32_t attempt);
  void on_size_recheck(const boost::system::error_code& error, const std::string& key,
                       const boost::filesystem::path& path, const boost::shared_ptr<digest>& delta_digest,
                       std::uint32_t attempt);
  void start_download_pass(const std::string& key, const boost::filesystem::path& path,
                           const boost::shared_ptr<digest>& delta_digest, std::uint64_t size);
  void on_download_indexed(const boost::system::error_code& error, const std::string& key,
                           const boost::filesystem::path& path, const boost::shared_ptr<digest>& built,
                           const boost::shared_ptr<download_pass>& pass);
  void on_integrity_checked(const boost::system::error_code& error, const std::string& key,
                            const boost::filesystem::path& path, const boost::shared_ptr<digest>& delta_digest,
                            const boost::shared_ptr<digest_patch>& runs, const boost::shared_ptr<digest>& matcher,
                            const boost::shared_ptr<download_pass>& pass);
  void on_download_mismatch(const boost::filesystem::path& path, download_task& t,
                            const boost::shared_ptr<digest>& compared, std::int32_t reason);
  void report_download_problem(std::int32_t reason, const boost::filesystem::path& path, const download_task& t,
                               const boost::shared_ptr<digest>& compared);
  // Proven content goes to the placing.
  void hand_over_checked_file(const std::string& key, const boost::filesystem::path& path,
                              const boost::shared_ptr<digest>& proven);
  void clear_download_flag(const boost::filesystem::path& path);

  // ---- core/operations: staged WebDAV steps, single-item PROPFIND, PENDING probes, MKCOL and links
  // (staged_exchange.hpp, operations_staged_steps.cpp) ----

  struct staged_exchange;
  // An exchange of the task over a new request to the WebDAV endpoint, with
  // the common headers; null while the core does not accept requests.
  boost::shared_ptr<staged_exchange> new_staged_exchange(const std::string& key, const boost::filesystem::path& path,
                                                         const std::string& line);
  // The request body; adds "Content-Length".
  void set_staged_body(const boost::shared_ptr<staged_exchange>& x, const std::string& text);
  // Sends the request line and headers and begins the task's step with its time-out.
  void send_staged(const boost::shared_ptr<staged_exchange>& x, const std::string& method, const std::string& url,
                   const duration& timeout);
  void on_staged_request(const boost::system::error_code& error, const boost::shared_ptr<staged_exchange>& x);
  void on_staged_body_sent(const boost::system::error_code& error, const boost::shared_ptr<staged_exchange>& x);
  void read_staged_head(const boost::shared_ptr<staged_exchange>& x);
  void on_staged_response(const boost::system::error_code& error, long status,
                          const boost::shared_ptr<staged_exchange>& x);
  // An answer whose body is not read: the connection goes back unless the answer asks to close it.
  void release_staged_request(const boost::shared_ptr<staged_exchange>& x);
  void read_staged_body(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_staged_body(boost::system::error_code error, long status, const boost::shared_ptr<staged_exchange>& x);
  // A network failure: the connection dropped, the line logged, the task's failure step.
  void staged_failed(const boost::shared_ptr<staged_exchange>& x, staged_stage stage,
                     const boost::system::error_code& error);
  void staged_failure_step(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  // 5 seconds, counted, at most 3; the task's exhausted step at the limit.
  void staged_retry(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);

  // Fills the engine's and the index's hooks with the steps below (operations_setup.cpp).
  void setup_operations();

  // The single-item PROPFIND (single_propfind.cpp). One task per path: a
  // second caller's callback joins the filed task's list.
  std::string queue_propfind_with_callback(const boost::filesystem::path& path, boost::function<void()> callback);
  void start_propfind(const std::string& key);
  void on_propfind_response(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_propfind_result(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_propfind_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  // False when the answer is not a valid description of the item.
  bool apply_propfind_answer(const boost::shared_ptr<staged_exchange>& x);
  bool apply_propfind_link(const boost::filesystem::path& path, const std::string& link, const md5_hash& identity,
                           bool directory);

  // PENDING probes (pending_probes.cpp): the start routine of pending tasks and
  // the reduce step's actions 15 (expected and gone) and 16 (expected and present).
  void start_pending_step(const std::string& key);
  void verify_pending_delete(trinity_entry entry);
  void verify_pending_operation(trinity_entry entry);
  std::vector<boost::shared_ptr<task>> tasks_filed_under(const boost::filesystem::path& path) const;

  // The MKCOL task (mkcol.cpp).
  void start_mkcol_step(const std::string& key);
  // True (the index asked for what the item needs now) when the folder no longer wants creating.
  bool mkcol_obsolete(const boost::filesystem::path& path);
  void on_mkcol_request_sent(const boost::shared_ptr<staged_exchange>& x);
  void on_mkcol_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_mkcol_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_mkcol_response(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_mkcol_response_body(const boost::shared_ptr<staged_exchange>& x, long status);
  // After a sync error: the path's cloud-side tasks and probes end.
  void close_mkcol(const boost::filesystem::path& path);
  // A "parent not found" answer (MKCOL, upload): true when the task was handed
  // to the parent's creation or to a PROPFIND of the parent.
  bool handle_missing_parent(const std::string& key, const boost::filesystem::path& path);
  // The key of the task that creates the parent folder; true with an empty key
  // when the parent needs no creation.
  bool find_parent_creator(const boost::filesystem::path& path, std::string& key) const;

  // Symbolic links kept as cloud items with a "link" property (cloud_links.cpp).
  // "%disk%<16 id characters>%<path in the sync folder>", or the absolute target elsewhere.
  std::string make_link_alias_id(const std::string& prefix, const std::string& relative);
  // Empty when the path is not strictly inside the sync folder.
  boost::filesystem::path relative_to_root(const boost::filesystem::path& path) const;
  std::string alias_link_target(const boost::filesystem::path& path);
  boost::filesystem::path unalias_link_target(const std::string& value);
  // True unless the target lies strictly inside the sync folder.
  bool link_violates_policy(const boost::filesystem::path& link, const boost::filesystem::path& target) const;
  // Sets the "link" property of the path's cloud item (link_proppatch.cpp); the caller makes it
  // wait for the task that creates the item.
  std::string start_link_proppatch(const boost::filesystem::path& path, const std::string& value,
                                   const sha256_hash& digest);
  void on_link_proppatch_sent(const boost::shared_ptr<proppatch_value>& value, bool success, std::int32_t code,
                              const sha256_hash& digest);
  // The cloud side of the path as the ordinary empty file or folder it is.
  void settle_link_item(const boost::filesystem::path& path);
  // The key of a queued link update, or empty.
  std::string on_link_propfind_result(const std::string& value, const boost::filesystem::path& path,
                                      trinity_entry entry, bool record);
  std::string queue_link_tasks(const boost::filesystem::path& path);
  bool is_link_candidate(trinity_entry entry) const;
  void start_link_propfind(const std::string& key);
  void on_link_propfind_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_link_propfind_body(const boost::shared_ptr<staged_exchange>& x, long status);
  std::string queue_link_update(const boost::filesystem::path& path, const boost::filesystem::path& target);
  void start_link_update_step(const std::string& key);

  // ---- core/engine: least shapes of the transfer life cycle (transfer_life_cycle.cpp) ----

  // Bytes a transfer moved and the time they took since its last report, for
  // the speed of its direction.
  void record_transfer_bytes(speed_meter& meter, std::uint64_t bytes, const duration& elapsed);
  speed_meter upload_meter;
  speed_meter download_meter;
  // Until the tree hasher is a core member this records nothing.
  void update_tree_hash(const boost::filesystem::path& path);

  // ---- core/engine: digest deltas (digest_deltas.cpp) ----

  // The output chain a file is read into while its digest is built.
  struct digest_stream;

  // A delta the digest task prepared: the new content `to` as runs over the cloud version `from`.
  struct digest_delta {
    boost::shared_ptr<const digest_diff> diff;
    boost::shared_ptr<digest> new_digest;
    sha256_hash from;
    sha256_hash to;
  };
  // Files the delta of new content over the cloud version `from`; true when it is worth keeping.
  bool compute_digest_delta(const boost::shared_ptr<const digest_diff>& diff, const boost::shared_ptr<digest>& built,
                            const sha256_hash& from);
  // The delta prepared from `from` to `to`; null when there is none.
  const digest_delta* find_digest_delta(const sha256_hash& from, const sha256_hash& to) const;
  // The digest task's route when the bank may hold the cloud version's digest.
  void start_delta_digest(const std::string& key, const boost::filesystem::path& path, const file_record& record,
                          const sha256_hash& cloud);
  void on_reference_digest_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& reference,
                                const boost::filesystem::path& path, const std::string& key, const file_record& record);
  void on_delta_digest_computed(const boost::system::error_code& error, const boost::shared_ptr<digest_diff>& diff,
                                const boost::shared_ptr<digest>& built, const boost::shared_ptr<digest>& reference,
                                const boost::filesystem::path& path, const std::string& key, const file_record& record,
                                const boost::shared_ptr<digest_stream>& stream);
  // Drops the deltas whose versions the index no longer refers to; after every applied listing.
  void prune_digest_deltas();
  // The table of digest deltas, keyed by the SHA-256 of from followed by to.
  std::map<sha256_hash, digest_delta> digest_deltas;
  // The digest bank of local contents, on the worker pool; the life cycle opens it in the data folder.
  std::unique_ptr<digest_bank> bank;

  // ---- core/engine: watches of synced roots and monitor events (monitor_watches.cpp, monitor_events.cpp,
  // data_folder_least.cpp) ----

  // Starts or shares the watch of a local path for a sync path; the caller holds the engine lock.
  void monitor_add(const boost::filesystem::path& local, const boost::filesystem::path& sync_path);
  // Every watch ends and the unpaired rename halves go (the reset before syncing starts again).
  void clear_watches();
  void on_monitor_event(const boost::system::error_code& error, const std::deque<dir_monitor_event>& batch,
                        const boost::weak_ptr<core_dir_monitor>& monitor, const boost::filesystem::path& directory);
  void on_monitor_create(const boost::filesystem::path& directory, const boost::filesystem::path& name);
  void on_monitor_delete(const boost::filesystem::path& directory, const boost::filesystem::path& name);
  void on_monitor_modify(const boost::filesystem::path& directory, const boost::filesystem::path& name);
  // What a create or modify notice asks for, once logged.
  void monitor_create_news(const boost::filesystem::path& directory, const boost::filesystem::path& name);
  void monitor_modify_news(const boost::filesystem::path& directory, const boost::filesystem::path& name);
  // A download's placing renames on the pool and records the placed file afterwards: a notice of
  // its path that comes between would find the file unknown and have its whole folder listed. Such
  // notices wait for the placing's end (begin before the renames, end once it is settled).
  struct held_monitor_notice {
    bool create = true;
    boost::filesystem::path directory, name;
  };
  bool hold_for_placing(bool create, const boost::filesystem::path& directory, const boost::filesystem::path& name,
                        const std::vector<boost::filesystem::path>& paths);
  void begin_placing_notices(const boost::filesystem::path& path);
  void end_placing_notices(const boost::filesystem::path& path);
  std::map<boost::filesystem::path, std::vector<held_monitor_notice>, path_less_nocase> placing_notices;
  void on_monitor_rename(const boost::filesystem::path& directory, const boost::filesystem::path& old_name,
                         const boost::filesystem::path& new_name);
  void on_monitor_failure(const boost::weak_ptr<core_dir_monitor>& monitor, const boost::filesystem::path& directory);
  // The system's change buffer overflowed: what the watcher serves is refreshed whole.
  void on_monitor_overflow(const boost::weak_ptr<core_dir_monitor>& monitor, const boost::filesystem::path& directory);
  void on_monitor_retry_timer(const boost::system::error_code& error, const boost::filesystem::path& directory,
                              const boost::weak_ptr<timer>& armed);
  // The next request of a watcher; a request that cannot start reaches the failure handler.
  // Any thread: the watcher's service guards its own state.
  void start_monitor_request(const boost::shared_ptr<core_dir_monitor>& monitor,
                             const boost::filesystem::path& directory);

  // Watchers by watched directory; an entry of watched_roots keeps each alive.
  std::map<boost::filesystem::path, boost::weak_ptr<core_dir_monitor>> dir_monitors;
  watched_root_table watched_roots;
  // Rename halves not yet paired, each with the watched directory that reported it.
  boost::filesystem::path pending_rename_new;
  boost::filesystem::path pending_rename_old;
  boost::filesystem::path pending_rename_new_directory;
  boost::filesystem::path pending_rename_old_directory;
  // Set by the monitor handlers: the next idle pass refreshes the whole sync root first.
  bool rescan_on_idle = false;
  // A re-created watch that fails at once again waits before the next attempt.
  struct monitor_retry {
    duration pause;
    time_point recreated_at;
    boost::shared_ptr<timer> wait;
    // (sync path, watch path) of the watches waiting for the attempt.
    std::vector<std::pair<boost::filesystem::path, boost::filesystem::path>> waiting;
  };
  std::map<boost::filesystem::path, monitor_retry> monitor_retries;

  // ---- core/engine: the digest task and the stored digests (digest_task.cpp) ----

  // Fills start_digest and the index's digest hooks.
  void setup_digests();
  // The key of the digest task that will deliver the digest of the record (caller holds the mutex).
  std::string request_digest(const boost::filesystem::path& path, const file_record& record, const duration& delay);
  void digest_step(const std::string& key, const boost::filesystem::path& path);
  static bool digest_task_size(const task& t, std::uint64_t& size);
  // Run by the digest sinks after every write: the pause gate of one-processor machines.
  void digest_write_hook();
  void compute_digest(const std::string& key, const boost::filesystem::path& path, const file_record& record);
  void on_digest_progress(std::uint64_t done, std::uint64_t total, const boost::filesystem::path& path,
                          const std::string& key);
  void on_digest_computed(const boost::system::error_code& error, const boost::shared_ptr<digest>& built,
                          const boost::filesystem::path& path, const std::string& key, const file_record& record,
                          const boost::shared_ptr<digest_stream>& stream);
  // The upload of the path that waits for exactly this record's digest.
  bool upload_waits_for_digest(const task& t, const file_record& record) const;
  void write_digest(const boost::shared_ptr<digest>& value, const file_record& record);
  void write_downloaded_digest(const boost::shared_ptr<digest>& value);
  void write_digest_by_hash(const sha256_hash& sha256, const file_record& record);
  void on_digest_written(const boost::system::error_code& error, const sha256_hash& sha256);
  static std::string digest_write_key(const sha256_hash& sha256);
  // Makes or reuses the shadow and opens the stream's reader on it; false without a shadow.
  bool open_digest_read(const std::string& key, const boost::filesystem::path& path, const file_record& record,
                        const boost::shared_ptr<digest_stream>& stream);
  boost::shared_ptr<boost::function<void()>> make_digest_hook();
  // The start of both routes' completions: closes the chain, takes the engine lock into `lock`, lets
  // the shadow go and ends or delays a cancelled task or a failed read; true when the read succeeded.
  // `route` goes into the log lines; `limits_by_error` gives sharing violations and access denied
  // their own attempt limits.
  bool end_digest_read(boost::recursive_mutex::scoped_lock& lock, const boost::system::error_code& read_error,
                       const boost::shared_ptr<digest_stream>& stream, const std::string& key,
                       const boost::filesystem::path& path, const char* route, bool limits_by_error);
  // After a computation, the mutex held: the record is read again on the pool, and `then` goes on
  // with it, the mutex held, when the file is still the one read; otherwise the task has ended or
  // waits for another attempt. `route` (a literal) goes into the log lines.
  typedef boost::function<void(const file_record& now_record)> digest_settled;
  void settle_digest_record(const std::string& key, const boost::filesystem::path& path,
                            const boost::filesystem::path& full, const file_record& record, const char* route,
                            const digest_settled& then);
  // Ends the task, then the index, the state file and the waiting upload get the digest.
  void deliver_digest(const std::string& key, const boost::filesystem::path& path, const file_record& record,
                      const boost::shared_ptr<digest>& built);

  // ---- core/engine: garbage collection of the data folder (garbage_collection.cpp) ----

  struct garbage_sweep;
  void garbage_collect();
  bool is_garbage(const boost::system::error_code& error, const boost::filesystem::path& relative);
  void on_garbage_swept(const boost::system::error_code& error);
  // A shadow in the tmp folder that could not be removed: tried again every second.
  void collect_garbage_step(const boost::filesystem::path& name);
  void forget_shadow(const boost::filesystem::path& name);
  void stop_garbage_collection();
  void remove_shadow_file(const boost::filesystem::path& full);
  void start_shadow_timer();
  void on_garbage_shadow_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed);
  void remove_garbage_shadow(const boost::filesystem::path& name);
  void on_garbage_shadow_removed(const boost::filesystem::path& name);

  boost::shared_ptr<garbage_sweep> garbage_remover;
  boost::shared_ptr<timer> shadow_timer;
  // Names in the tmp folder still to be removed.
  std::set<boost::filesystem::path> garbage_shadows;

  // ---- core/engine: the transfer status snapshot (sync_status.cpp) ----

  struct sync_status;
  boost::shared_ptr<sync_status> sync_status_snapshot();
  void fill_sync_status(sync_status& status);
  boost::shared_ptr<sync_status> last_sync_status;

  // ---- core/engine: progress totals, index lookups, REST index data, tree comparison, moves into the
  // sync folder, folder contents and the tree hash (progress_totals.cpp, index_lookups.cpp,
  // rest_index.cpp, tree_comparison.cpp, move_into_sync.cpp, folder_contents.cpp, tree_hash.cpp) ----

  // A digest or download completed: its done count stays in the sums.
  void finish_task_progress(const std::string& key);
  // A transfer put back for a later attempt: no longer listed as moving; a digest starts again from zero.
  void progress_on_retry(const std::string& key);
  // An upload, download or digest about to try again: the bytes it had done count as remaining.
  void reset_task_progress(const std::string& key);

  // Local to cloud paths through the index's cloud names (index_lookups.cpp); the caller holds the lock.
  // Empty when a component has no cloud text.
  std::string cloud_path_of_local_path(const boost::filesystem::path& relative) const;
  // The kind of special folder the path lies in (-1 none) and the cloud path below it.
  std::pair<std::int32_t, std::string> special_folder_split(const boost::filesystem::path& relative) const;
  bool is_special_folder_root(const boost::filesystem::path& relative) const;
  bool is_in_photostream(const boost::filesystem::path& relative) const;
  // These take the lock themselves: any thread may ask.
  boost::filesystem::path indexed_local_path(const std::string& cloud_path) const;
  std::string indexed_cloud_path(const boost::filesystem::path& relative) const;
  std::string webdav_origin() const;
  std::string webdav_root_url() const;
  // Cloud URL to special kind, asked while the table of local special folders is empty.
  std::map<std::string, std::int32_t> special_folder_urls;

  // REST snapshots and deltas into pending index changes (rest_index.cpp). The entry points take the lock.
  void on_index_snapshot(bool success, const cloud_item_ptr& root, std::uint64_t revision);
  void on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision,
                       std::uint64_t base_revision, std::int32_t http_status);
  void arm_index_timeouts(bool snapshot);
  void apply_cloud_attributes(const cloud_item_ptr& root, const std::string& revision);
  void on_cloud_attributes(const std::string& path, const boost::posix_time::ptime& modified, bool published,
                           const std::string& revision);
  // False, with the item logged, when it is left out.
  bool make_remote_record(const cloud_item& item, const std::string& path, const std::string& revision,
                          bool snapshot, index_entry_queue& diff);
  void collect_snapshot_items(const cloud_item& root, const std::string& revision, index_entry_queue& diff);
  void collect_delta_items(const cloud_change_map& changes, index_entry_queue& diff);
  bool deltas_applicable(std::uint64_t base_revision) const;
  bool index_task_active(bool deltas) const;
  bool adopt_index_task(bool success, bool snapshot, std::int32_t http_status);
  void arm_index_request_timeout(const std::string& key);
  // Decimal digits that fit 64 bits; anything else is no revision.
  static boost::optional<std::uint64_t> parse_revision(const std::string& text);
  bool current_revision_reaches(std::uint64_t revision) const;
  // The index's record of a cloud path's modified time and publication (path, time, published,
  // revision, notification suppressed): true when the entry changed; empty until the index has one.
  boost::function<bool(const std::string&, const boost::posix_time::ptime&, bool, const std::string&, bool)>
      cloud_attributes_hook;
  boost::function<void()> recent_list_notify_hook;

  // The local children of a cloud folder, from the index alone (folder_contents.cpp); takes the lock.
  local_folder_view directory_contents(const std::string& cloud_folder);

  // A transferred file moved to the local place of its cloud path (move_into_sync.cpp).
  struct move_request {
    boost::filesystem::path result;  // empty when nothing was placed
    boost::filesystem::path source;
    std::string target;  // the cloud path; replaced by the numbered name chosen
    boost::system::error_code error;
    boost::shared_ptr<digest> content;  // known content of a download
  };
  boost::filesystem::path move_and_start_sync_locked(move_request& request);
  boost::filesystem::path move_and_start_sync(move_request& request);
  bool url_is_known(const std::string& url) const;
  std::string url_content_id(const std::string& url) const;
  bool url_sync_state(const std::string& url, bool check_local, bool is_directory, bool exact_only) const;
  bool url_has_local_copy(const std::string& url, bool not_excluded_rule) const;
  // These ask the selective-sync rules alone, which have their own lock.
  bool url_synced_not_excluded(const std::string& url, bool exact_only) const;
  // 1 not synced, 2 not synced but something below is, 3 synced, 4 synced but something below is not.
  std::int32_t url_selective_state(const std::string& url) const;

  // The REST tree compared with the index (tree_comparison.cpp). compare_trees takes the lock and
  // answers (compared, equal) exactly once.
  typedef std::map<std::string, std::string> tree_report;
  void compare_trees(const boost::function<void(bool, bool)>& done, const cloud_item_ptr& root,
                     std::uint64_t revision);
  void clear_revision_note(std::uint64_t revision);
  bool compare_subtree(const cloud_item& rest, trinity::const_iterator entry, tree_report& report);
  bool compare_item(const cloud_item& rest, trinity::const_iterator entry, tree_report& report);
  std::string tree_failure_prefix(trinity::const_iterator entry) const;
  void send_tree_report(const tree_report& report);
  void on_tree_report(const rest_api_result& result);
  // True while the cloud-operations service follows an unfinished operation; empty without one.
  boost::function<bool()> operations_pending;
  // The REST revision of the revision note (tree_comparison_pending with tree_comparison_revision).
  std::uint64_t noted_rest_revision = 0;

  // The tree hash and "~tree-tag" (tree_hash.cpp); the caller holds the lock.
  void tree_hash_activity(bool create);
  void write_tree_hash(bool now);
  void tree_hash_add(const boost::filesystem::path& path, const file_record& record);
  void tree_hash_remove(const boost::filesystem::path& path, const file_record& record);
  void tree_hash_remove_subtree(const boost::filesystem::path& path);
  void report_environment();
  void on_tree_hash_read(const boost::system::error_code& error, const std::string& bytes, bool create);
  void create_tree_hash();
  void on_tree_hash_created(const boost::system::error_code& error, const file_tree_hash& value);
  void on_tree_hash_written(const boost::system::error_code& error, const boost::weak_ptr<tmp_writer>& writer);
  void on_tree_hash_write_timer(const boost::weak_ptr<timer>& armed);
  void answer_tree_hash_request();
  boost::filesystem::path tree_tag_path() const;
  // Changes are gathered this long before the tag is written.
  static duration tree_hash_write_delay();
  std::unique_ptr<file_tree_hash> tree_hash;
  bool tree_hash_loaded = false;
  // A creation asked for while the tag is still read: it follows the read.
  bool tree_hash_create_after_read = false;
  boost::shared_ptr<tmp_writer> tree_hash_writer;
  bool tree_hash_write_again = false;
  boost::shared_ptr<timer> tree_hash_write_timer;
  // The telemetry manager's wait for the hash, called with its 64 stored bytes in
  // hex (empty without a hash); posted, never called under the lock.
  boost::function<void(const std::string&)> pending_tree_hash_answer;
  // What the environment report tells; the account set-up fills it.
  struct environment_facts {
    std::int32_t push_state_code = 0;
    boost::optional<std::string> config_db_prefix;
    std::string proxy_kind;
    std::string proxy_host;
    std::string internal_proxy_host;
  };
  environment_facts environment;

  // ---- core/engine: construction and data folder, start and stop with the life-cycle queue, state-file
  // migration, sync control and the idle pass (engine_construction.cpp, engine_lifecycle.cpp,
  // state_migration.cpp, sync_control.cpp, idle_pass.cpp, engine_services_least.cpp) ----

  // Where events and overlay notices are delivered: the event thread's service, or the caller's.
  boost::asio::io_service& event_io;
  bool shut_down = false;
  boost::filesystem::path settings_folder;
  boost::filesystem::path log_folder;
  std::wstring log_file_name;
  std::string install_id;
  std::string version_text;
  std::string platform_text{"windows"};
  std::string oauth_client_id;
  std::string oauth_client_secret;
  boost::shared_ptr<overlay_cache> overlay_states;

  // ".sync" joined with the first four characters of the install id.
  static boost::filesystem::path data_path_of_install_id(const std::string& id);
  // The marker "Sarvel.test_mode" under HOMEDRIVE and HOMEPATH: its text when present.
  static boost::optional<std::string> read_test_mode_marker();
  bool is_in_data_folder(const boost::filesystem::path& relative) const;
  static boost::filesystem::path relative_path(const boost::filesystem::path& path, const boost::filesystem::path& base,
                                               bool ignore_case);
  static boost::filesystem::path long_fs_path(const std::wstring& text);
  static boost::filesystem::path normalized_fs_path(const std::wstring& text);
  static bool fs_path_is_subpath(const boost::filesystem::path& path, const boost::filesystem::path& base,
                                 bool ignore_case);
  void open_core_log();
  void init_index_hooks(const boost::function<void()>& state_loaded);
  void notify_unlimited_autoupload_enabled();
  void new_run_id();
  // Stops the engine and joins its threads; a second call returns at once.
  void shutdown();

  // Start, stop and the life-cycle queue: one step at a time, a waiting step blocks the later ones.
  typedef boost::function<void(const core_event_list&)> event_sink_function;
  typedef boost::shared_ptr<boost::function<void()>> step_completion;
  struct lifecycle_step {
    std::int32_t kind = 0;  // 0 start, 1 reset, 2 stop
    boost::function<bool()> run;
    step_completion completion;
    bool waiting = false;
  };
  // Queues reset, stop and start and waits until the start step has loaded the state.
  void post_start(const boost::filesystem::path& folder, const boost::shared_ptr<event_sink_function>& sink,
                  std::uint32_t flags);
  void post_start_at(const boost::filesystem::path& folder);
  // Queues reset and stop and waits until the stop has finished.
  void request_stop();
  // The caller holds the engine lock.
  // Queues the stop's steps; `released` is called once the run has stopped (the stop request
  // waits for it, a shutdown on an engine thread cannot).
  void queue_stop(const step_completion& released);
  void post_lifecycle_step(std::int32_t kind, const boost::function<bool()>& step, const step_completion& completion);
  void run_lifecycle_step();
  void finish_lifecycle_step();
  bool resume_lifecycle_step(std::int32_t kind);
  bool start(const boost::filesystem::path& folder, const boost::shared_ptr<event_sink_function>& sink,
             std::uint32_t flags);
  bool reset_sync_state(bool drop_every_task);
  bool stop();
  void on_stopped(const step_completion& completion);
  // What a stop leaves once no step is open, also when the last open step ends during it.
  void release_after_stop();
  // Called when the set of open steps empties: completes a stop that waits for them.
  void finish_waiting_stop();
  bool needs_migration() const;
  void load_state();
  void on_migration_done(bool ok);
  void on_state_part_loaded();
  bool stop_pending() const;
  void resume();
  void post_event_with_completion(const core_event& event, const boost::function<void()>& completion);
  // True on the pool's workers and the event thread: a wait there would wait for itself.
  bool on_engine_thread() const;

  std::list<lifecycle_step> lifecycle;
  boost::shared_ptr<event_sink_function> event_sink;
  std::atomic<std::int32_t> pending_readers{0};
  bool requests_accepted = false;

  // State-file migration: the state files of the old layout directly in ".sync" move to the data path.
  // The selective-sync list: (cloud URL, local path) of the folders to keep.
  typedef std::vector<std::pair<std::string, boost::filesystem::path>> selective_sync_list;
  void migrate_state_files(const boost::filesystem::path& source, const boost::filesystem::path& target,
                           const selective_sync_list& list, const boost::function<void(bool)>& completion,
                           bool migrate_list);

  // Sync control and engine state.
  void request_userinfo();
  void request_userinfo_locked();
  // The user-information GET of a run start, "/?userinfo" on the WebDAV base (engine_userinfo.cpp).
  void send_userinfo();
  concurrency_limits& userinfo_limits();
  std::set<boost::shared_ptr<stream_request>> userinfo_requests;
  boost::function<void()> userinfo_stop_waiter;
  boost::shared_ptr<concurrency_limits> userinfo_limit_values;
  bool syncing_enabled() const;
  // Each output may be null; the record is the error path and whether it names a folder.
  void get_status(std::int32_t* state, std::int32_t* code, std::pair<boost::filesystem::path, bool>* record) const;
  void set_event_handler(const boost::function<void()>& handler);

  // The idle pass and the state steps.
  void arm_error_retry();
  void on_error_retry_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed);
  bool entry_is_directory(trinity::const_iterator entry) const;
  void refresh_local_status(const boost::filesystem::path& path, bool flag);
  void refresh_full_path(const boost::filesystem::path& full, bool a, bool b);

  // Services of other rooms the start of a sync run asks for (engine_services_least.cpp).
  void reset_index_state();

  // ---- core/engine: the engine's space monitor (engine_space_limits.cpp) ----

  // The user's free-space limits for the engine's own space monitor.
  void set_space_limits(std::uint64_t lower, std::uint64_t upper);
  // Drops the limits and tries again the paths held back for lack of space.
  void refresh_space_monitor();

  // ---- core/sharing: local renames (local_rename.cpp) ----

  // Moves from onto to. With replace false an existing item at to is never
  // replaced, also across volumes. Throws nothing.
  bool rename_local(const boost::filesystem::path& from, const boost::filesystem::path& to,
                    boost::system::error_code& error, bool replace = true);

  // ---- core/sharing: the owner-quota drain and the special folders of uploads (pending_paths.cpp,
  // upload_special_folders.cpp) ----

  // Hands the smallest path of the owner-quota queue whose item still needs
  // its upload back to the index, then waits 10 minutes before the next one
  // (or less when that upload succeeds first). True when one was handed back.
  bool process_pending_paths();
  // Sets the drain's timer (made when there is none) to 10 minutes from now.
  void arm_pending_paths_timer();
  // After an upload of the path succeeded: the owner has space again when the drain waited for it.
  void drain_after_upload(const boost::filesystem::path& path);
  // True when the path's upload was handed back (or will be, once the index resumes).
  bool retry_owner_quota_path(const boost::filesystem::path& path);
  // The path lies in the photo-stream folder.
  bool in_photostream_folder(const boost::filesystem::path& path) const;
  // Makes the special folder of the path again before the path's upload repeats.
  void recreate_special_folder(const boost::filesystem::path& path);

  // ---- core/sharing: share results, publish requests, selective sync and the special-folder list
  // (share_results.cpp, share_request.cpp, selective_sync_switch.cpp, selective_sync_removal.cpp,
  // selective_sync_queries.cpp, special_list_file.cpp) ----

  // Share results: always posted to the I/O service, each receiver once.
  share_callback_list make_share_callbacks(const share_callback& callback) const;
  void notify_share_result(const share_callback_list& list, const boost::filesystem::path& path, std::int32_t code);
  void notify_share_published(const share_callback_list& list, const boost::filesystem::path& path,
                              const std::string& link);
  void notify_share_query_result(const share_callback_list& list, const boost::filesystem::path& path,
                                 std::int32_t query_code, const std::string& link);
  void deliver_share_event(const share_callback_list& list, const core_share_event& event);
  static void invoke_share_callback(const share_callback& callback,
                                    const boost::shared_ptr<std::list<core_share_event>>& events);
  // A publish receiver that takes a query task's answers as publish outcomes.
  static share_callback adapt_share_callback(const share_callback& callback);
  static void convert_query_events(const share_callback& wrapped, const std::list<core_share_event>& events);
  // Tells the receivers of a share or query task the engine drops unstarted.
  void notify_dropped_share_task(const task& t);

  // Publish requests from the facade and the control pipe.
  void request_share(const share_callback& callback, const boost::filesystem::path& path);
  static std::string share_task_key(const boost::filesystem::path& path);
  static std::string share_query_task_key(const boost::filesystem::path& path);
  // The share task's start step; the publishing steps fill it in.
  start_function start_share;

  // Selective sync: the switch (selective_sync_switch.cpp).
  std::int32_t turn_sync_on(const std::string& url);
  std::int32_t turn_sync_off(const std::string& url);
  std::int32_t invert_sync(const std::string& url, bool on);
  void turn_off_local_path(const boost::filesystem::path& path);
  // Run once "~sync_settings" is written; a failed write applies nothing and waits for the next one.
  void on_sync_turned_on(const boost::system::error_code& error, const std::string& url,
                         const boost::filesystem::path& path, const synchronization_event& event);
  void on_sync_turned_off(const boost::system::error_code& error, const std::string& url,
                          const boost::filesystem::path& path, const synchronization_event& event, bool remove);
  void rescan_turned_on_path(const boost::filesystem::path& path, bool check_ancestors);
  bool rescan_first_missing_ancestor(const boost::filesystem::path& path);
  void set_synchronization_event_callback(const boost::function<void(const synchronization_event&)>& callback);
  void post_synchronization_event(const synchronization_event& event);
  // The index path of a cloud path: known names through the index, the rest as given.
  boost::filesystem::path path_from_url(const std::string& url) const;
  std::string url_from_path(const boost::filesystem::path& path) const;
  // Binds the index's selective-sync questions to the queries below.
  void setup_selective_sync();
  boost::function<void(const synchronization_event&)> synchronization_event_callback;

  // Selective sync: removal of turned-off local copies (selective_sync_removal.cpp).
  void sync_off(const boost::filesystem::path& path, const delete_error_map& errors);
  bool sync_off_entry(trinity::iterator entry, const delete_error_map& errors);
  bool remove_local_subtree(trinity::iterator entry, const delete_error_map& errors, bool keep);
  bool remove_local_file(trinity::iterator entry, const delete_error_map& errors);
  bool remove_empty_directory(trinity::iterator entry, const delete_error_map& errors, bool check, bool keep);
  bool remove_turned_off_copy(const boost::filesystem::path& path);
  bool is_folder_item(trinity_entry entry) const;
  void log_sync_settings_remove_result(const synchronization_delete_error_item& item, const char* operation);
  void log_sync_settings_remove_results(const delete_error_map& errors, const char* operation);
  void release_ignored_path(const std::string& key);
  void on_release_ignored_path(const std::string& key);
  void clean_up_kept_copy(const boost::filesystem::path& path, const delete_error_map& errors);

  // Selective sync: path queries and rule upkeep (selective_sync_queries.cpp).
  bool is_sync_excluded(const boost::filesystem::path& path) const;
  bool is_sync_fully_excluded(const boost::filesystem::path& path) const;
  // Sync is on for the path and no rule below it turns it off.
  bool is_sync_fully_enabled(const boost::filesystem::path& path) const;
  bool is_ignored_path(const std::string& url) const;
  // Posts a look at the path: a known item whose local copy exists gets its parent folder's status refreshed.
  void rescan_cloud_path(const std::string& cloud_path);
  void map_sync_settings_url(trinity_entry entry);
  void refresh_sync_settings_urls();
  void flush_sync_settings();

  // The special-folder list "~special" (special_list_file.cpp).
  struct local_special_url;
  struct special_folder_table;
  class special_source;
  class special_sink;
  boost::filesystem::path special_file_path() const;
  void read_special(const boost::filesystem::path& root, const boost::function<void()>& continuation);
  void write_special(bool now);
  void on_special_read(const boost::system::error_code& error, std::uint64_t bytes,
                       const boost::shared_ptr<special_folder_table>& table, const boost::shared_ptr<std::ostream>& stream,
                       const boost::shared_ptr<file_reader>& reader, const boost::filesystem::path& root,
                       const boost::function<void()>& continuation);
  void on_special_written(const boost::system::error_code& error, const boost::shared_ptr<tmp_writer>& writer,
                          const boost::shared_ptr<std::istream>& stream);
  void on_special_write_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed);
  // Writes of the table are gathered for this long.
  static duration special_write_delay();

  boost::shared_ptr<special_folder_table> special_folders;
  boost::filesystem::path special_list_root;
  boost::shared_ptr<timer> deferred_special_write;
  boost::shared_ptr<boost::function<void()>> pending_special_continuation;

  // ---- core/sharing: special folders and disk information (special_folders.cpp,
  // disk_information.cpp, space_waiters.cpp) ----

  // The server's system folders as its last disk information named them.
  struct system_folder;
  struct system_folder_list;
  // Fills the index's special-folder calls; after setup_trinity.
  void setup_special_folders();
  // A top-level folder seen (listing, new folder, MKCOL): recognised, renamed
  // to the server's letter case, or reset. The index's calls reach it through
  // `apply_special_folder` and `apply_special_folder_hook`.
  void apply_special_folder_record(const boost::filesystem::path& path, const file_record& record);
  void reset_special_folder(const boost::filesystem::path& path, const file_record& record);
  // Brings the local folders in line with a new system folder list.
  void customize_special_folders();
  // After the first listing: folders remembered only by identity are gone.
  void purge_special_entries();
  // The first listing of the sync root is complete: its top-level folders are looked at.
  void on_first_listing_special_folders();
  // The path is exactly one of the special folders (not a path inside one).
  bool is_special_folder(const boost::filesystem::path& path) const;
  // The kind of the special folder the path is or lies in; 0 when none.
  std::int32_t special_kind_of(const boost::filesystem::path& path) const;
  void post_special_event(std::int32_t event, const boost::filesystem::path& path, std::int32_t kind);

  // Disk information: the account's space values and system folders.
  void set_disk_info(const boost::shared_ptr<disk_info>& info);
  void request_quota_check(bool then_idle = false);
  static void on_disk_info(const boost::weak_ptr<core_impl>& self, const boost::shared_ptr<disk_info>& info,
                           bool then_idle);
  void apply_disk_info(const boost::shared_ptr<disk_info>& info, bool then_idle);
  // Adds the folder a server value names, when it names one valid top-level folder.
  static void add_system_folder(system_folder_list& list, const boost::optional<std::string>& value,
                                std::int32_t kind, bool classifies);
  // Stores the four space figures and sets `quota_known`.
  void set_quota(std::uint64_t used, std::uint64_t free, std::uint64_t largest, std::uint64_t trash);
  // What enabling sync resets: the system folder list with its received flag,
  // and both space queues with the owner drain's timer.
  void reset_system_folders();
  void clear_space_waiters();

  // The space-wait queue: hands back the largest waiting uploads that fit in
  // `free`; true when one was. Each goes through retry_owner_quota_path.
  bool release_space_waiters(std::uint64_t free);

  // Set by setup_special_folders; the listing completion calls it once the root was read.
  boost::function<void()> first_listing_special_hook;
  boost::shared_ptr<system_folder_list> system_folders;
  bool system_folders_received = false;
  boost::shared_ptr<disk_info> disk_information;
  // A quota answer that came before the index held its state: applied once it does.
  boost::shared_ptr<disk_info> held_disk_answer;
  bool held_disk_then_idle = false;
  std::uint64_t used_space = 0;
  std::uint64_t free_space = 0;
  // The account's "max_file_size", with quota_known; 0 while the service gave none: no limit.
  std::uint64_t largest_file_size = 0;
  std::uint64_t trash_size = 0;

  // ---- core/sharing: publishing and the public link query (share_publish.cpp, public_link_query.cpp,
  // public_link_answer.cpp) ----

  // Fills start_share, start_share_query and the index's share hooks.
  void setup_public_links();
  start_function start_share_query;
  boost::shared_ptr<share_task> share_task_by_key(const std::string& key) const;
  boost::shared_ptr<share_task> find_share_task(const boost::filesystem::path& path) const;
  std::string queue_share_task(const boost::shared_ptr<share_task>& t);
  // Receivers still on the list when the task leaves the container hear
  // code 0 (publish) or query code 4.
  canceller_function share_task_completion(const boost::filesystem::path& path, const share_callback_list& callbacks,
                                           bool query);
  void boost_share_priority(const boost::filesystem::path& path);
  bool boost_path_task(const boost::filesystem::path& path, kind_type kind, const std::string& share_key);
  bool boost_upload_priority(const boost::filesystem::path& path, const std::string& share_key);
  bool boost_mkcol_priority(const boost::filesystem::path& path, const std::string& share_key);
  bool boost_digest_priority(const boost::filesystem::path& path, const std::string& share_key);
  // True when the task now waits for the path's upload, digest or MKCOL task.
  bool wait_for_path_transfers(const std::string& key, const boost::filesystem::path& path);
  bool has_read_only_descendant(const boost::filesystem::path& path) const;
  void check_sharing_allowed(const std::string& key, const boost::filesystem::path& path);
  void publish_item(const std::string& key, const boost::filesystem::path& path, const share_callback_list& callbacks,
                    const std::string& url);
  void on_publish_response(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_publish_result(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_publish_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  // After a local folder rename: the waiting share and query tasks follow it.
  void move_share_tasks(const boost::filesystem::path& from, const boost::filesystem::path& to);

  // Asked by the upload's PUT: true when the PUT is to publish the item; a
  // waiting publish request then hands its receivers to a query of the link.
  bool request_public_url_query(const boost::filesystem::path& path);
  boost::shared_ptr<share_query_task> share_query_task_by_key(const std::string& key) const;
  std::string queue_share_query_task(const boost::shared_ptr<share_query_task>& t);
  // Returns the former value.
  static bool set_publish_pending(share_query_task& t);
  void query_public_url(const std::string& key, const boost::filesystem::path& path);
  void on_public_url_response(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_public_url_result(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_public_url_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);

  // ---- core/sharing: the digest bank's start, the user's exclusion list and cloud path lookups
  // (digest_start.cpp, selective_sync_state.cpp) ----

  // Opens the digest bank over the data folder; the state file is read once it answers.
  // The caller holds the core mutex.
  void initialize_digests();
  void on_digests_initialized(const boost::system::error_code& error);
  // Takes the core mutex; the index keeps a shared reference to the list.
  void set_exclusion_patterns(const std::shared_ptr<user_exclusion_source>& list);
  // How far a '/'-separated cloud path reaches into the index: the local path of the
  // deepest entry reached and the cloud prefix that led there. The caller holds the core mutex.
  std::pair<boost::filesystem::path, std::string> find_synced_prefix(const std::string& cloud_path) const;

  std::shared_ptr<user_exclusion_source> user_exclusion_list;

  // Selective sync: the synchronization service's state holder (selective_sync_state.cpp).
  // Takes the core mutex; an empty pointer detaches the holder.
  void set_synchronization_state(const boost::shared_ptr<synchronization_state>& holder);
  // Every published state reaches the holder's listeners, which hear it on their own service.
  void publish_sync_state(const status_record& record);
  boost::shared_ptr<synchronization_state> synchronization_state_holder;

  // ---- core/operations: local effects of cloud changes, conflict renames and the safety test of
  // local removals (local_effects.cpp, local_copy_safety.cpp) ----

  struct local_removal_context;
  // Fills start_local_mkdir, start_local_move, start_local_delete and start_resolve.
  void setup_local_effects();
  // A path made from cloud names that a file call may use: every name valid on
  // Windows as it stands, not in the data folder, under the sync root.
  bool local_target_allowed(const boost::filesystem::path& path) const;
  // Logs, records sync error 4 and ends the task when the path is not allowed.
  bool refuse_local_target(const std::string& key, const boost::filesystem::path& path);
  void start_conflict_rename(const std::string& key);
  void start_local_mkdir_step(const std::string& key);
  void start_local_move_step(const std::string& key);
  void start_local_delete_step(const std::string& key);
  // True when nothing is left at the path afterwards.
  static bool remove_local_file(const boost::filesystem::path& full, bool clear_read_only);
  void keep_local_copy(const std::string& key, const boost::filesystem::path& path,
                       const boost::filesystem::path& kept, std::int32_t code);
  void start_local_directory_removal(const std::string& key, const boost::filesystem::path& path);
  // Asked by the folder removal before each entry goes (error clear) and after a failed removal.
  static bool retry_removal_entry(const boost::system::error_code& error, local_removal_context& context,
                                  const boost::filesystem::path& relative);
  void on_local_directory_removed(const boost::system::error_code& error, const std::string& key,
                                  const boost::shared_ptr<local_removal_context>& context);
  void on_local_deleted(const boost::filesystem::path& path);
  // True when deleting the local copy at `full` loses nothing: a file in the
  // state of its last synchronisation, a folder synced as a folder.
  bool is_local_copy_synced(trinity::const_iterator entry, const boost::filesystem::path& full, bool is_directory);

  // ---- core/operations: the MOVE and DELETE tasks (remote_move.cpp, remote_delete.cpp) ----

  struct delete_batch_cache;
  // Fills start_remote_move and start_remote_delete.
  void setup_remote_changes();
  // One minute plus a third of a second per item still to move or confirm below the path.
  duration operation_timeout(const boost::filesystem::path& path) const;
  // True, with the task put back, while the sync root is missing or another folder.
  bool cloud_change_refused_offline(const std::string& key);
  // Clears state bits on the entry and below it and asks for a reduce there.
  void clear_subtree_bits(const boost::filesystem::path& path, std::uint32_t bits);
  void start_remote_move_step(const std::string& key);
  bool move_source_still_local(const std::string& key, const boost::filesystem::path& source);
  // The cloud record the move is to leave at its destination; without a key when none is known.
  pending_entry move_expected_record(const std::string& key) const;
  void on_remote_move_sent(const boost::shared_ptr<staged_exchange>& x);
  void on_remote_move_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_remote_move_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_remote_move_response(const boost::shared_ptr<staged_exchange>& x, long status);
  void on_remote_move_response_body(const boost::shared_ptr<staged_exchange>& x, long status);
  bool move_settled_meanwhile(const boost::shared_ptr<staged_exchange>& x) const;
  bool move_waits_for_cloud_index(const boost::shared_ptr<staged_exchange>& x);
  bool move_source_left_the_cloud(const std::string& key, const boost::filesystem::path& source,
                                  const boost::filesystem::path& destination);
  void end_move_of_gone_source(const std::string& key, const boost::filesystem::path& source,
                               const boost::filesystem::path& destination);
  // Every local and cloud task of both paths ends, and their pending tasks.
  void end_move_paths(const boost::shared_ptr<staged_exchange>& x);
  void start_remote_delete_step(const std::string& key);
  // True when the disk holds an item the index's local side does not record:
  // the index is refreshed and the task ended, nothing is sent.
  bool delete_target_on_disk(const std::string& key, const boost::filesystem::path& path);
  bool delay_remote_delete(const std::string& key, const boost::filesystem::path& path);
  bool delete_is_expected_move(const std::string& key, const boost::filesystem::path& path);
  void on_remote_delete_sent(const boost::shared_ptr<staged_exchange>& x);
  void on_remote_delete_failure(const boost::shared_ptr<staged_exchange>& x, staged_stage stage);
  void on_remote_delete_response(const boost::shared_ptr<staged_exchange>& x, long status);
  boost::shared_ptr<delete_batch_cache> delete_batches;


  // ---- core/engine: request context and connection reuse (request_context.cpp, request_bodies.cpp) ----

  // What identifies one server for reuse: ordered by the digest alone.
  struct request_target_key {
    md5_hash digest;   // of scheme + host + port (decimal)
    std::string text;  // scheme "://" host ":" port, for log lines
    bool operator<(const request_target_key& other) const { return digest < other.digest; }
    bool operator==(const request_target_key& other) const { return digest == other.digest; }
  };
  struct parked_connection {
    boost::shared_ptr<sarvel::core::http::http_request> connection;
    boost::shared_ptr<timer> park_timer;
  };
  typedef std::map<boost::weak_ptr<sarvel::core::http::http_request>, request_target_key,
                   boost::owner_less<boost::weak_ptr<sarvel::core::http::http_request>>>
      in_flight_map;
  typedef std::multimap<request_target_key, parked_connection> parked_map;

  static request_target_key connection_key(const std::string& url);
  // A request over a parked or new connection; its stream is empty when the
  // core sends nothing now (cannot sync, or off-line).
  boost::shared_ptr<request_context> new_request(const std::string& url);
  void watch_request_failures(stream_request& stream);
  boost::shared_ptr<sarvel::core::http::http_request> take_connection(const std::string& url);
  void park_request(const boost::shared_ptr<request_context>& request, const std::string& task_key = std::string());
  void park_connection(const boost::shared_ptr<sarvel::core::http::http_request>& connection);
  void on_parked_request_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed,
                               const request_target_key& key);
  // The task is done with the response: the rest of the body is drained for
  // up to a second and the connection parked, or it is closed at once.
  void release_request(const boost::shared_ptr<request_context>& request, bool close);
  void forget_request(const boost::shared_ptr<request_context>& request, const std::string& task_key = std::string());
  void forget_connection(const boost::shared_ptr<sarvel::core::http::http_request>& connection);
  void cancel_requests();
  void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress_authorization) const;
  void store_cookies(const boost::system::error_code& error, std::int32_t status,
                     const sarvel::core::http::http_headers& headers);
  static bool connection_close_requested(const sarvel::core::http::http_headers& headers);
  static bool response_is_gzip(const sarvel::core::http::http_headers& headers);
  static std::vector<char> body_from_text(const std::string& text);
  // Also adds "Content-Length" when the headers have none.
  static std::vector<char> body_from_text(const std::string& text, sarvel::core::http::http_headers& headers);
  // Body devices: reads move bytes from the front of a shared vector; writes append to a text.
  class byte_vector_source;
  class string_sink;

  std::map<std::string, std::string> cookies;
  std::deque<time_point> unauthorized_times;         // HTTP 401
  std::deque<time_point> payment_required_times;     // HTTP 402
  std::deque<time_point> service_unavailable_times;  // HTTP 503
  in_flight_map connections_in_flight;
  parked_map parked_connections;

  // ---- core/engine: log texts (log_texts.cpp) ----

  std::string http_status_text(std::int32_t status) const;
  static std::string duration_text(const duration& value);
  // Generic form, UTF-8 ('?' for what has no UTF-8 form), in double quotes.
  static std::string quote(const boost::filesystem::path& path);
  static std::string quote(const std::string& text);
  // The telemetry event of the current sync error, when it has one.
  void report_sync_error_event();
  static std::uint32_t sync_error_event_id(std::int32_t code);


  // ---- core/engine: generic requests and their redirects (generic_request.cpp, generic_redirect.cpp) ----

  // One plain HTTP request that other services send over the core's connections.
  struct generic_request_info {
    typedef std::map<std::string, boost::optional<std::string>> parameter_map;
    typedef boost::function<void(std::uint64_t)> progress_handler;

    generic_request_info(std::string method, std::string base, std::string path, parameter_map query,
                         sarvel::core::http::http_headers headers, std::string body, progress_handler progress,
                         int bypass_proxy);
    // The base is the URL's origin, the path its (unescaped) path, the query
    // only in the parameter map.
    generic_request_info(std::string method, const std::string& url, sarvel::core::http::http_headers headers,
                         std::string body, progress_handler progress, int bypass_proxy);
    std::string to_url() const;

    std::string method;
    std::string base;
    std::string path;
    parameter_map query;
    sarvel::core::http::http_headers headers;
    std::string body;
    progress_handler progress;
    int bypass_proxy = 0;
  };
  struct generic_request_options {
    bool read_body = true;
    boost::filesystem::path local_file;  // empty: the body goes into the answer's text
    int follow_redirects = 0;            // redirects that may still be followed
    int drop_authorization = 0;          // 1: a redirect drops "Authorization"
  };
  struct generic_response_info {
    long status = 0;
    sarvel::core::http::http_headers headers;
    std::string body;
  };
  typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<generic_response_info>&)>
      generic_completion;
  struct generic_request_context;

  boost::shared_ptr<request_canceller> send_generic_request(const boost::shared_ptr<generic_request_info>& request,
                                                            const generic_request_options& options,
                                                            const generic_completion& completion);
  void post_generic_request(const boost::shared_ptr<generic_request_context>& context);
  void generic_request_open(const boost::shared_ptr<generic_request_context>& context);
  void generic_request_write_head(const boost::system::error_code& error,
                                  const boost::shared_ptr<generic_request_context>& context,
                                  const boost::shared_ptr<std::istream>& body,
                                  const boost::shared_ptr<request_context>& request);
  void generic_request_write_body(const boost::system::error_code& error,
                                  const boost::shared_ptr<generic_request_context>& context,
                                  const boost::shared_ptr<std::istream>& body,
                                  const boost::shared_ptr<request_context>& request);
  void generic_request_read(const boost::system::error_code& error, long status,
                            const boost::shared_ptr<generic_request_context>& context,
                            const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                            const boost::shared_ptr<request_context>& request);
  void follow_redirect(const boost::shared_ptr<generic_request_context>& context);
  void generic_request_done(const boost::system::error_code& error, const boost::shared_ptr<std::string>& body,
                            const boost::shared_ptr<request_context>& request,
                            const boost::shared_ptr<std::ostream>& chain,
                            const boost::shared_ptr<generic_request_context>& context);
  // Posts the completion with a copy of the answer.
  void post_generic_completion(const boost::shared_ptr<generic_request_context>& context,
                               const boost::system::error_code& error);


  // ---- core/engine: services on demand, exclusions and the restore scan (engine_services.cpp) ----

  // Built on first use, then the same object.
  boost::shared_ptr<detail::http_client> http_client();
  boost::shared_ptr<rest_api_stub> rest_stub();
  boost::shared_ptr<detail::restore_uploader> restore_uploader();
  boost::shared_ptr<reporter> restore_reporter();
  // Offers the restore uploader local copies of contents the cloud lost.
  void restore_from_common_db(const boost::shared_ptr<common_db>& db);
  // An empty text excludes nothing; the index gets the same expression.
  void set_exclusion_regex(const std::string& pattern);
  bool is_excluded(const boost::filesystem::path& path, bool is_directory) const;

  boost::shared_ptr<detail::http_client> http_client_value;
  boost::shared_ptr<rest_api_stub> rest_stub_value;
  boost::shared_ptr<detail::restore_uploader> restore_uploader_value;
  boost::shared_ptr<reporter> restore_reporter_value;

  // ---- core/engine: special-folder paths and WebDAV addresses (engine_addresses.cpp) ----

  // The cloud path of the special folder of a kind (1 downloads, 2 photo
  // stream, 3 screenshots), empty when none is known; `confirmed` tells
  // whether the server's folder list vouches for it. The caller holds the lock.
  std::string special_folder_text(std::int32_t kind, bool* confirmed = nullptr) const;
  boost::filesystem::path special_folder_local_path(std::int32_t kind, bool* confirmed = nullptr) const;
  // The local path of a cloud path: names the index knows, the rest converted;
  // empty when a converted name would leave the sync folder.
  boost::filesystem::path local_path_of_cloud_path(const std::string& cloud_path) const;
  // The WebDAV address of a sync-relative path; with `special`, paths in the
  // special folders get their own roots. Empty when the path has no cloud form.
  std::string webdav_url(const boost::filesystem::path& relative, bool special) const;
  // The WebDAV root of a special kind (1 to 3): the origin and the kind's word.
  std::string special_root_url(std::int32_t kind) const;

  // ---- core/engine: engine settings, account switch and telemetry hook-up (engine_settings.cpp) ----

  // The account part of the configuration: a new token drops what belongs to the old account.
  void set_token(const std::string& token);
  // The caller holds the core mutex.
  void switch_account(const std::string& token);
  // The account, the User-Agent, the install id with its data folder, the settings folder and the log.
  void configure_account(const ClientInfo& info);
  void set_uid(const std::string& value);
  void set_install_info(const std::string& first, const std::string& second, const std::string& third);
  void set_rest_switches(bool diffs, bool deltas);
  // The caller holds the core mutex.
  void set_proxy(const std::string& kind, const std::string& host, std::int32_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password);
  void set_proxy_locked(const std::string& kind, const std::string& host, std::int32_t port,
                        const boost::optional<std::string>& user, const boost::optional<std::string>& password);
  // Keeps the scheme and the host only.
  void set_webdav_base(const std::string& url);
  void set_recent_list(const boost::shared_ptr<recent_list>& list);
  // Under the telemetry lock, which is not the core mutex.
  void set_telemetry_manager(const boost::shared_ptr<telemetry_manager>& manager);
  void on_telemetry_hash_request(const boost::function<void(const std::string&)>& answer);
  void telemetry_event(const std::string& name, bool send);
  bool telemetry_has_event(std::uint32_t id) const;
  std::string probe_host() const;
  // Catches up again when the channel is up (core/engine/push_state.cpp); the caller holds the core mutex.
  void reapply_push_state();

  std::string last_token;
  std::string run_id;
  std::string install_info[3];
  std::string proxy_kind;
  std::string proxy_host;
  std::int32_t proxy_port = 0;
  std::string proxy_user;
  std::string proxy_password;
  // The connection kind the core's requests use: direct, plain proxy or tunnel.
  boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory;
  // What the engine's own requests connect through: the proxy's connection once one is set.
  sarvel::core::http::http_connection_impl request_connection() const;
  boost::shared_ptr<recent_list> recent_files;
  mutable std::mutex telemetry_mutex;
  boost::shared_ptr<telemetry_manager> telemetry;
  boost::function<void(const std::string&)> telemetry_tree_hash_receiver;

  // ---- core/engine: the push state and the unviewed notifications count (push_state.cpp,
  // unviewed_count.cpp) ----

  bool index_loaded() const override;
  // Takes the core mutex; keep_stored re-applies the last reported state.
  void on_push_state_changed(bool connected, bool keep_stored) override;
  void on_push_state_timer(const boost::system::error_code& error, const boost::weak_ptr<core_impl>& weak);
  // Posts the request; 0 forces one whatever the revision.
  void on_notifications_revision(std::int32_t revision) override;
  void request_unviewed_count(std::int32_t revision);
  void on_unviewed_count(const boost::system::error_code& error,
                         const boost::shared_ptr<generic_response_info>& response, bool forced);
  sarvel::core::logging::log_stream& core_log() override { return log; }
  boost::recursive_mutex& core_mutex() override { return mutex; }
  boost::asio::io_service& core_io_service() override { return io; }
  boost::asio::io_service& pool_io_service() override;

  // The push state's telemetry id is environment.push_state_code.
  bool push_channel_connected = false;
  boost::shared_ptr<timer> push_state_timer;
  std::int32_t notifications_revision = 0;
  std::int32_t pending_notifications_revision = 0;
  // "PulsenMaxReconnectDelaySec" of the loaded configuration; kept, not handed to the push client.
  std::int32_t push_max_reconnect_delay = 300;

  // ---- core/engine: remote configuration of the engine (remote_config.cpp) ----

  typedef sarvel::datasync::disk_config_manager::result_code config_result;
  typedef boost::function<void(config_result, const boost::shared_ptr<sarvel::datasync::sarvel_config>&)>
      config_completion_function;
  typedef boost::shared_ptr<config_completion_function> config_completion;
  void post_remote_config_request(const std::string& prefix, const config_completion& completion);
  void request_remote_config(const std::string& prefix, const config_completion& completion);
  void on_remote_config(config_result error, const boost::shared_ptr<sarvel::datasync::sarvel_config>& config,
                        const boost::shared_ptr<sarvel::datasync::disk_config_manager>& manager, const config_completion& completion);
  // The start of a sync run asks once while no configuration is held (the caller holds the core mutex).
  void request_remote_config_if_none();
  // The caller holds the core mutex.
  void on_config_db_revision(const std::string& database_id, std::int32_t revision);
  void schedule_config_update();
  void on_config_update_timer(const boost::system::error_code& error, const boost::weak_ptr<timer>& armed);
  // The REST origin of the process's DataSync requests; the facade gives it when it starts a run.
  void set_rest_origin(const std::string& origin);

  boost::shared_ptr<sarvel::datasync::sarvel_config> remote_config;
  config_completion config_update_completion;
  boost::shared_ptr<timer> config_update_timer;
  bool test_mode = false;
  std::string test_mode_text;

  // ---- core/engine: the cloud-operations update task (operations_update.cpp) ----

  std::string queue_operations_update(const duration& delay, std::uint32_t attempt);
  void run_operations_update(const std::string& key, std::uint32_t attempt);
  static void on_operations_update_done(const boost::weak_ptr<core_impl>& weak, const std::string& key,
                                        std::uint32_t attempt, bool success);
  static void cancel_operations_update(const boost::weak_ptr<core_impl>& weak, const std::string& pass_id,
                                       const std::string& key);
  // Retries a failed pass after 5 s, while the chain has passes left.
  void retry_operations_update(const std::string& key, std::uint32_t attempt, const char* retry_line,
                               const char* last_line);

  boost::shared_ptr<cloud_operations> operations_service;
  // The facade's service; the tree comparison asks it whether operations are still open.
  void set_cloud_operations(const boost::shared_ptr<cloud_operations>& service);

  // ---- core/engine: the facade's index hooks, the kept request entry and the tree hash of the index's
  // local records (engine_run_hooks.cpp) ----

  struct kept_request_entry;
  // Taken at each start: the HTTP client's entry point for the engine's requests.
  void keep_request_entry();
  boost::shared_ptr<kept_request_entry> request_entry;

  // The facade's handlers of cloud moves and of each change of an applied cloud diff; both are
  // told on the event thread, never under the engine lock.
  struct index_handlers {
    boost::function<void(const std::string&, const std::string&)> cloud_moved;
    boost::function<void(const std::string&)> item_changed;
  };
  void set_index_handlers(const index_handlers& handlers);
  // The index GET's REST requester and the listener of each received index revision.
  void set_index_requester(const boost::function<void(std::int64_t)>& requester);
  void set_index_listener(const boost::function<void(const std::string&)>& listener);
  // Called for every cloud path an applied diff changed or removed.
  boost::function<void(const std::string&)> cloud_change_callback;
  // The index's local records as the tree hash follows them; the caller holds the engine lock.
  void on_local_record_changed(const boost::filesystem::path& path, const file_record* before,
                               const file_record* after);
  // ---- core/engine: connections lent to the protocol layer's requests (request_context.cpp, engine_webdav_host.cpp) ----
  // A parked or new connection, counted in flight until it is parked or forgotten.
  boost::shared_ptr<sarvel::core::http::http_request> lend_connection(const std::string& url);
  // ---- core/engine: the end of a run (engine_lifecycle.cpp) ----
  // A reset or stop of the run is queued or under way: completions of the run's steps end their
  // keys and begin nothing more.
  bool run_ending() const;
};

}  // namespace sarvel::core::detail
