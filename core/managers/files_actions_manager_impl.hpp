#pragma once
// The files actions manager: the queue and the REST requests
// (files_actions_manager.cpp), the local twins and the conflicts
// (files_actions_local.cpp).
#include "core/managers/files_actions_manager.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace sarvel::core::detail {

// The result of a local twin.
class local_action_result : public action_base_result {
public:
  local_action_result(bool accepted, std::int32_t status) : accepted(accepted), status(status) {}

  bool succeeded() const override { return status == action_status::success; }
  bool is_conflict() const override { return status == action_status::conflict; }
  bool is_accepted() const override { return status == action_status::success && accepted; }
  const std::string& href() const override { return text; }
  boost::shared_ptr<core2_error> to_error() const override;
  bool is_retryable() const override;
  std::string to_string() const override { return action_status_to_string(status); }
  boost::shared_ptr<action_base_result> clone() const override;

  bool accepted;
  std::int32_t status;
  std::string text;  // the local operation id
  boost::shared_ptr<core2_error> error;
};

// A move, copy or rename that needed no work.
class preconflict_successful_move_action_result : public action_base_result {
public:
  bool succeeded() const override { return true; }
  bool is_conflict() const override { return false; }
  bool is_accepted() const override { return false; }
  const std::string& href() const override { return text; }
  boost::shared_ptr<core2_error> to_error() const override { return {}; }
  bool is_retryable() const override { return false; }
  std::string to_string() const override { return std::string(); }
  boost::shared_ptr<action_base_result> clone() const override;

  std::string text;
};

// Renames, falling back to copy and remove across volumes; a renamed folder is
// announced to the shell so that open windows follow it.
bool rename_with_shell_notify(const boost::filesystem::path& source, const boost::filesystem::path& destination,
                              boost::system::error_code& error);

class files_actions_manager_impl : public files_actions_manager,
                                   public boost::enable_shared_from_this<files_actions_manager_impl> {
public:
  typedef boost::shared_ptr<file_action> action_ptr;
  typedef std::list<action_ptr> action_list;

  // At most this many actions run at once.
  static constexpr std::size_t running_limit = 10;

  files_actions_manager_impl(const boost::shared_ptr<rest_api_stub>& stub,
                             const boost::shared_ptr<cloud_operations>& operations,
                             const boost::shared_ptr<directory_contents_getter>& listing,
                             const boost::shared_ptr<telemetry_events>& telemetry, std::ostream* log,
                             const boost::shared_ptr<files_actions_core>& core, boost::asio::io_service& executor,
                             local_operation_callback local_operation_done, id_source next_id,
                             const boost::shared_ptr<space_monitors_manager>& monitors);

  void set_sync_folder(const boost::filesystem::path& folder) override;
  boost::shared_ptr<request_canceller> create_directory(const std::string& folder,
                                                        const action_callback& callback) override;
  void delete_items(const std::string& path, const action_callback& callback) override;
  void rename_item(const std::string& path, const std::string& new_name, const action_callback& callback) override;
  void move_items(const std::vector<std::string>& sources, const std::string& folder,
                  const action_callback& callback) override;
  void copy_items(const std::vector<std::string>& sources, const std::string& folder,
                  const action_callback& callback) override;
  boost::shared_ptr<request_canceller> clean_trash(const action_callback& callback) override;
  void resolve_conflict(std::uint32_t action_id, std::uint32_t solution) override;
  void retry_postponed() override;
  void move_local_items(const local_items& items, const action_callback& callback) override;
  void copy_local_items(const local_items& items, const action_callback& callback) override;

  // A cloud path every component of which is a valid local name; "." and
  // ".." are refused, so no joined local path climbs out of the sync folder.
  static bool is_valid_cloud_path(const std::string& cloud_path);
  static std::string solution_text(std::uint32_t flags);
  // "local:" + source + ":" + the UTC time.
  static std::string make_local_operation_id(const file_action& action);

private:
  // ---- queue and REST (files_actions_manager.cpp) ----
  void enqueue(const action_list& actions);
  // Under the queue lock: the next action that may run, counted as running.
  action_ptr take_next(const action_ptr& finished);
  // Outside the queue lock: sends or posts what take_next gave. Sending
  // calls into the system, and every other finished action waited for the
  // lock meanwhile.
  void launch(const action_ptr& action);
  // Takes the lock for take_next, then launches.
  void start_next(const action_ptr& finished);
  void start_delete(const action_ptr& action);
  void start_move(const action_ptr& action);
  void start_copy(const action_ptr& action);
  void delete_item(const action_ptr& action);
  void move_item(const action_ptr& action);
  void copy_item(const action_ptr& action);
  void send_transfer(const action_ptr& action, const char* target, const char* name);
  boost::shared_ptr<request_canceller> create_directory_in_cloud(const std::string& folder,
                                                                 const action_callback& callback);
  action_list make_transfer_actions(const std::vector<std::string>& sources, const std::string& folder,
                                    std::int32_t kind, const action_callback& callback);
  void on_directory_created(const rest_api_result& result, const action_callback& callback,
                            const std::string& folder);
  void on_deleted(const rest_api_result& result, const action_ptr& action);
  void on_moved(const rest_api_result& result, const action_ptr& action);
  void on_copied(const rest_api_result& result, const action_ptr& action);
  void on_trash_cleaned(const rest_api_result& result, const action_callback& callback);
  // The steps a delete, move and copy reply share; false when the action has
  // left the reply path (postponed, or sent again under a new number).
  bool on_transfer_reply(const rest_api_result& result, const action_ptr& action, std::uint64_t error_event,
                         std::uint64_t retryable_event, std::uint64_t other_event);
  bool postpone_if_transient(const rest_api_result& result, const action_ptr& action);
  void on_action_finished(const action_base_result& result, const action_ptr& action);
  void notify_action(const boost::shared_ptr<action_base_result>& result, const action_ptr& action);
  void report_skipped_action(const action_ptr& action, const action_callback& callback);
  void mark_deletion_in_listing(const action_base_result& result, const action_ptr& action);
  void join_group(const action_ptr& action);
  bool leave_group(const action_ptr& action);
  // The sync folder joined with the cloud path's components; empty when no
  // sync folder is set or the path is no valid cloud path. Root lock held.
  boost::filesystem::path local_path_of(const std::string& cloud_path) const;
  // The sync folder joined with the engine's relative path; empty when either
  // is empty. Root lock held.
  boost::filesystem::path local_source_of(const std::string& cloud_path) const;
  void add_operation(std::int32_t kind, const action_ptr& action, const std::string& link, const std::string& method,
                     bool local);
  void count(std::uint64_t event);
  void count_with_text(std::uint64_t event, const std::string& text);
  void write_line(const std::string& line);
  void log_action(const file_action& action, const std::string& verb, const std::string& prefix);
  void log_cloud_result(const file_action& action, const rest_api_result& result);
  void log_local_result(const file_action& action, const action_base_result& result);
  void log_local_failure(const file_action& action, const boost::system::error_code& error);

  // ---- local twins and conflicts (files_actions_local.cpp) ----
  void create_directory_locally(const std::string& folder, const action_callback& callback);
  void on_directory_created_locally(const boost::shared_ptr<local_action_result>& result,
                                    const action_callback& callback, const std::string& folder);
  void delete_locally(const action_ptr& action);
  void move_locally(const action_ptr& action);
  void copy_locally(const action_ptr& action);
  void finish_local_delete_check(const boost::shared_ptr<local_action_result>& result, const action_ptr& action);
  void finish_local_move_check(const boost::shared_ptr<local_action_result>& result, const action_ptr& action);
  void finish_local_copy_check(const boost::shared_ptr<local_action_result>& result, const action_ptr& action);
  // After a check: the work half, or the local-done report of a failed check.
  void after_local_check(const boost::shared_ptr<local_action_result>& result, const action_ptr& action);
  void perform_local_action(const action_ptr& action, const std::string& operation_id);
  void move_local_item(const file_action& action, boost::system::error_code& error);
  void copy_local_item(const file_action& action, boost::system::error_code& error);
  action_list make_local_import_actions(const local_items& items, std::int32_t kind, const action_callback& callback);
  void apply_solution(const action_ptr& action, std::uint32_t flags);
  void apply_group_solution(const action_ptr& action);
  // A copy whose target is its own source becomes a numbered copy.
  bool apply_copy_onto_itself(file_action& action);
  void log_conflict_answer(std::uint32_t id, std::uint32_t flags);
  // True when the path may be changed as a local twin: inside the sync
  // folder and not the sync folder itself.
  bool inside_sync_folder(const boost::filesystem::path& path) const;

  struct group_entry {
    std::unordered_set<action_ptr> members;
    std::uint32_t solution = 0;
  };

  const boost::shared_ptr<rest_api_stub> stub_;
  const boost::shared_ptr<cloud_operations> operations_;
  const boost::shared_ptr<directory_contents_getter> listing_;
  const boost::shared_ptr<telemetry_events> telemetry_;
  std::ostream* const log_;
  const boost::shared_ptr<files_actions_core> core_;
  boost::asio::io_service& executor_;
  const std::unique_ptr<boost::asio::io_service::work> work_;
  const local_operation_callback local_operation_done_;
  const id_source next_id_;
  const boost::shared_ptr<space_monitors_manager> monitors_;

  std::mutex log_mutex_;

  std::mutex queue_mutex_;
  action_list queue_;
  // Folders whose creation is out: a queued action at or below one waits for
  // its answer, so that the cloud sees the two in the order they were asked.
  std::multiset<std::string> creating_;
  bool waits_for_creation(const file_action& action) const;
  action_list postponed_;
  std::unordered_set<action_ptr> running_;
  std::map<std::uint32_t, action_ptr> conflicts_;

  std::mutex group_mutex_;
  std::unordered_map<std::uint32_t, group_entry> groups_;

  mutable std::mutex root_mutex_;
  boost::filesystem::path sync_folder_;
};

}  // namespace sarvel::core::detail
