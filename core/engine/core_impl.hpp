#pragma once
// The sync core: one object whose members live in the folders of the
// subsystems they belong to. Each group below names its folder.
//
// For now the core/engine group holds only what the task engine reads and
// calls; its start and stop belong with the core's life cycle.
#include "core/fs/file_identity.hpp"
#include "core/http/http_message.hpp"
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
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class cpu_load_limiter;
class default_exclusion_regex;
class http_client;
class request_canceller;
class space_monitor;
class stream_request;

class core_impl : public boost::enable_shared_from_this<core_impl> {
public:
  typedef boost::posix_time::ptime time_point;
  typedef boost::posix_time::time_duration duration;
  typedef boost::asio::deadline_timer timer;
  typedef boost::function<void()> canceller_function;
  typedef boost::function<void(const std::string&)> start_function;

  // ---- core/engine: the core's services (construction, requests, events, status hooks) ----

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
  boost::shared_ptr<request_context> new_request(const std::string& url);
  void release_request(const boost::shared_ptr<request_context>& request, bool close);
  void park_request(const boost::shared_ptr<request_context>& request, const std::string& task_key);
  void forget_request(const boost::shared_ptr<request_context>& request, const std::string& task_key);
  void add_request_headers(sarvel::core::http::http_headers& headers, bool suppress_authorization) const;
  static bool connection_close_requested(const sarvel::core::http::http_headers& headers);
  // The body bytes; adds "Content-Length" when the headers lack it.
  static std::string make_request_body(const std::string& text, sarvel::core::http::http_headers& headers);
  void store_cookies(const boost::system::error_code& error, std::int32_t status,
                     const sarvel::core::http::http_headers& headers);
  void post_event(const core_event& event);
  std::string http_status_text(std::int32_t status) const;
  static std::string duration_text(const duration& value);
  static std::string quote(const boost::filesystem::path& path);
  static std::string quote(const std::string& text);
  void telemetry_event_id(std::uint32_t id, bool send);
  void set_busy();
  void set_indexing();
  void on_idle(bool flag);
  void enable_sync();
  void disable_sync();
  bool sync_enabled() const { return sync_enabled_flag; }
  bool background_stop_pending() const;
  bool finish_background_stop(std::int32_t kind);
  void set_network_enabled(bool enabled);
  void tree_hash_activity(bool flag);
  static time_point now();

  boost::asio::io_service& io;
  boost::asio::io_service::strand strand;
  mutable boost::recursive_mutex mutex;
  sarvel::core::logging::log_stream& log;
  boost::filesystem::path sync_folder;
  std::string webdav_url;  // base URL of the cloud's WebDAV service
  std::string uid;
  std::string credentials;  // the OAuth token
  std::string user_agent;
  bool network_enabled = true;
  bool sync_enabled_flag = false;
  std::map<std::string, std::string> cookies;
  std::deque<time_point> unauthorized_times;         // HTTP 401
  std::deque<time_point> payment_required_times;     // HTTP 402
  std::deque<time_point> service_unavailable_times;  // HTTP 503
  std::set<boost::shared_ptr<request_context>> requests_in_flight;
  std::vector<std::pair<boost::shared_ptr<request_context>, boost::shared_ptr<timer>>> parked_requests;
  boost::function<void(const core_event_list&)> event_handler;
  std::map<std::uint32_t, std::uint32_t> telemetry_counts;  // ids counted, not sent
  std::vector<std::uint32_t> telemetry_sent;
  std::deque<std::int32_t> stop_requests;  // kinds of the queued stop requests; 2 is a background stop
  boost::function<void(bool)> tree_hash_activity_handler;
  // Hooks that trinity fills in: the forced state save and the root index request.
  boost::function<void(bool)> save_state_hook;
  boost::function<void(std::int32_t, const duration&)> queue_root_index_request_hook;
  boost::function<void()> reset_trinity_hook;
  boost::function<void()> queue_root_listing_hook;
  boost::function<void()> background_stop_listeners;  // drops the settings and cache listeners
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
  struct share_request;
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
  struct user_concurrency_record {
    boost::optional<std::uint32_t> concurrency;
    boost::optional<std::uint32_t> download_concurrency;
    boost::optional<std::uint32_t> upload_concurrency;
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
  void drop_share_requesters(const task& t);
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

  std::string queue_pending_task(const boost::filesystem::path& path, const std::string& waiter_key,
                                 std::int32_t record_kind);
  bool ensure_pending_task(const boost::filesystem::path& path, const std::string& waiter_key);
  bool ensure_pending_tasks(const boost::filesystem::path& first, const boost::filesystem::path& second,
                            const std::string& waiter_key);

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
  std::set<std::string> async_set;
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
  user_concurrency_record user_concurrency;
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
  // Share answers; the sharing subsystem fills them in.
  boost::function<void(const boost::shared_ptr<std::vector<share_request>>&, const boost::filesystem::path&,
                       std::int32_t)>
      answer_share_requesters;
  boost::function<void(const boost::shared_ptr<std::vector<share_request>>&, const boost::filesystem::path&,
                       std::int32_t, const std::string&)>
      answer_share_query_requesters;
  // Start routine of pending tasks; the remote-operations subsystem fills it in.
  start_function start_pending;
  // The index's part of the pending tasks and of path questions.
  boost::function<void(const boost::filesystem::path&, std::int32_t)> add_pending_entry;
  boost::function<bool(const boost::filesystem::path&, std::int32_t)> has_pending_entry;
  boost::function<bool(const boost::filesystem::path&)> is_path_excluded;
  boost::function<boost::filesystem::path(const std::string&)> sync_path_of_cloud_path_hook;
  // Property requests; the remote-operations subsystem fills it in.
  boost::function<std::string(const boost::filesystem::path&, boost::function<void()>)> queue_propfind;

  // ---- core/engine: the core's paths, exclusions and error report (core_impl.cpp) ----

  bool is_directory(const boost::filesystem::path& path) const;
  bool is_excluded_file(const boost::filesystem::path& path) const;
  bool is_excluded_directory(const boost::filesystem::path& path) const;
  boost::filesystem::path local_path(const boost::filesystem::path& relative) const;
  boost::filesystem::path tmp_path(const boost::filesystem::path& name) const;
  void collect_garbage_step(const boost::filesystem::path& name);
  void unmark_garbage(const boost::filesystem::path& name);
  void report_error_state(std::int32_t code);

  // The folder of the state files; the shadows live in its "tmp" folder.
  boost::filesystem::path data_folder;
  // The exclusion pattern while it is active; empty otherwise.
  boost::shared_ptr<default_exclusion_regex> exclusion_pattern;
  // Names in the tmp folder the garbage collection is to delete.
  std::set<boost::filesystem::path> garbage_names;
  // The core's worker pool: listings, state images and other blocking work.
  thread_pool worker_pool;
  // Free space of the sync folder's volume; without one, space counts as sufficient.
  boost::shared_ptr<space_monitor> disk_space;

  // ---- core/tasks: pre-start checks and path questions (precheck.cpp) ----

  bool precheck_task(const std::string& key);
  bool wait_for_scans(const boost::filesystem::path& path, const std::string& key);
  bool check_local_removal_above(const boost::filesystem::path& path);
  bool check_cloud_removal_above(const boost::filesystem::path& path);
  void resync_both_ways(const boost::filesystem::path& path);
  void resync_from_cloud(const boost::filesystem::path& path);
  void resync_from_local(const boost::filesystem::path& path);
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

  // defined with path-scoped task operations
  bool find_tasks_under(std::set<std::string>& keys, const boost::filesystem::path& path,
                        const std::set<kind_type>& kinds, bool include_self);
  void interrupt_tasks(const boost::filesystem::path& path, std::uint32_t mask);
  void interrupt_local_tasks(const boost::filesystem::path& path);
  void interrupt_cloud_tasks(const boost::filesystem::path& path);
  static bool is_local_change_kind(kind_type kind);
  static bool is_cloud_change_kind(kind_type kind);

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
  bool sync_root_intact();
  // The digest task of a path, queued after the delay; a filed one is kept.
  void request_digest(const boost::filesystem::path& path, const file_record& record, const duration& delay);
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

  // defined with the listing steps
  std::string queue_trinity_listing(const boost::filesystem::path& path, bool recursive, const duration& delay,
                                    bool option2, bool flag);
  // defined with listing completion
  bool is_last_listing(const std::string& key);
  void on_initial_state_pass(const boost::system::error_code& error);
  // defined with the state file
  void defer_operation(const boost::function<void()>& operation);

  // ---- core/tasks: the index's side of sync errors (sync_errors.cpp) ----

  bool recheck_read_only_shares(trinity::iterator entry);
  void notify_index_applied();

  // ---- core/trinity: the index of the sync root and the core's side of it (trinity_setup.cpp, ...) ----

  // Binds the action callback and hands it to the index; before the state file is read.
  void setup_trinity();
  // Does nothing once the core is gone.
  void on_trinity_action(const boost::weak_ptr<core_impl>& self, trinity::const_iterator entry,
                         trinity::event code);

  std::unique_ptr<trinity> trinity_index;
  // Bound to the core by setup_trinity; passed to every entry point that may report codes.
  trinity::action_sink action_callback;
};

}  // namespace sarvel::core::detail
