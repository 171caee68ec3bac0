#pragma once
// The sync core: one object whose members live in the folders of the
// subsystems they belong to. Each group below names its folder.
//
// For now the core/engine group holds only what the task engine reads and
// calls; its start and stop belong with the core's life cycle.
#include "core/http/http_message.hpp"
#include "core/http/tls_types.hpp"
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
class http_client;
class index_entry_queue;
class file_writer;
class tmp_writer;
class request_canceller;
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
  // Hooks that trinity fills in: the first failing item for the error state,
  // the forced state save, the suspension test and the root index request.
  boost::function<bool(boost::filesystem::path&, std::int32_t&)> first_failing_item;
  boost::function<void(bool)> save_state_hook;
  boost::function<bool()> trinity_suspended;
  boost::function<void(std::int32_t, const duration&)> queue_root_index_request_hook;
  boost::function<void()> reset_trinity_hook;
  boost::function<void()> queue_root_listing_hook;
  boost::function<void(std::int32_t)> report_error_state_hook;
  boost::function<void()> background_stop_listeners;  // drops the settings and cache listeners
  boost::function<void(const boost::filesystem::path&, std::int32_t, bool)> mark_item_error;
  boost::function<bool(const boost::filesystem::path&)> is_directory_hook;
  boost::function<void()> retry_failed_items;  // the index's part of clear_error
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

  // ---- core/trinity: the index of the sync root and the core's side of it (trinity_setup.cpp, ...) ----

  // Binds the action callback and hands it to the index; before the state file is read.
  void setup_trinity();
  // Does nothing once the core is gone.
  void on_trinity_action(const boost::weak_ptr<core_impl>& self, trinity::const_iterator entry,
                         trinity::event code);

  std::unique_ptr<trinity> trinity_index;
  // Bound to the core by setup_trinity; passed to every entry point that may report codes.
  trinity::action_sink action_callback;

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
  std::string current_revision;
  duration forced_diff_delay{0, 0, 0};
  bool use_rest_diffs = false;
  bool use_rest_deltas = false;
  boost::function<void(std::int64_t)> rest_index_requester;
  std::map<std::int64_t, std::vector<index_diff>> pending_index_diffs;
  boost::function<void(const std::string&)> revision_callback;
  boost::function<void(const std::string&, const std::string&)> cloud_move_callback;
  bool cloud_tree_indexed = false;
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

  // The core's data folder; "~state2" lives there.
  boost::filesystem::path data_path;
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
};

}  // namespace sarvel::core::detail
