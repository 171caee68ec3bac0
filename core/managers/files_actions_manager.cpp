/*
 * Runs deletions, renames, moves and copies from one queue, at most running_limit at a time, as
 * REST requests or as local twins posted to the executor. The user's calls build records,
 * take_next picks one under queue_mutex_, and launch starts it after the lock is released. Replies
 * pass through on_transfer_reply, which resends, postpones or reports them. Conflicts wait in
 * conflicts_ for an answer and transient failures in postponed_ for a retry, both without holding
 * a slot. Creating folders and cleaning the trash bypass the queue, but actions below a folder
 * still being created wait for it.
 */
#include "core/managers/files_actions_manager_impl.hpp"

#include "core/fs/space_monitors_manager.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

std::string actions_quoted(const std::string& text) { return "\"" + text + "\""; }

// " (N)" before the period of the last component, or at the end.
template <class String>
String numbered_destination(const String& text, std::uint32_t number, const typename String::value_type* separators) {
  // A period counts only within the last component. With number 2, "/docs/a.txt" becomes "/docs/a
  // (2).txt", while "/v1.2/readme" has its last period before the slash and becomes "/v1.2/readme
  // (2)".
  const auto slash = text.find_last_of(separators);
  const auto dot = text.rfind(typename String::value_type('.'));
  std::size_t at = text.size();
  if (dot != String::npos && (slash == String::npos || dot > slash)) at = dot;
  // The mark is plain ASCII, so copying it character by character into a wide string is correct.
  const std::string mark = " (" + std::to_string(number) + ")";
  return text.substr(0, at) + String(mark.begin(), mark.end()) + text.substr(at);
}

// The transient failures wait for the next retry: no network, and the
// service's 5xx other than 507 (no room, which waiting does not mend).
bool is_transient_failure(const rest_api_result& result) {
  // A network error counts whatever the HTTP status says. Of the statuses, 503 is transient, while
  // 507 and 404 are not.
  if (result.succeeded()) return false;
  if (result.status == action_status::network_error) return true;
  return result.http_status >= 500 && result.http_status <= 599 && result.http_status != 507;
}

}  // namespace

// ---- the record and its results ----

files_actions_manager::file_action::file_action(std::int32_t kind_value, std::string source_value,
                                                std::string destination_value, action_callback callback_value,
                                                std::uint32_t id_value, bool local_value)
    : kind(kind_value), id(id_value), source(std::move(source_value)), destination(std::move(destination_value)),
      local(local_value), callback(std::move(callback_value)) {}

// For local actions whose two disk paths are known from the start. The constructor above takes
// only the local flag, and its callers fill in the paths afterwards.
files_actions_manager::file_action::file_action(std::int32_t kind_value, std::string source_value,
                                                std::string destination_value,
                                                boost::filesystem::path local_source_value,
                                                boost::filesystem::path local_destination_value,
                                                action_callback callback_value, std::uint32_t id_value,
                                                std::uint32_t group_value)
    : kind(kind_value), id(id_value), group_id(group_value), source(std::move(source_value)),
      destination(std::move(destination_value)), local(true), local_source(std::move(local_source_value)),
      local_destination(std::move(local_destination_value)), callback(std::move(callback_value)) {}

// For cloud actions that may belong to a group. It differs from the first constructor only in the
// type of the last argument, bool there and std::uint32_t here, so callers must pass exactly the
// type they mean.
files_actions_manager::file_action::file_action(std::int32_t kind_value, std::string source_value,
                                                std::string destination_value, action_callback callback_value,
                                                std::uint32_t id_value, std::uint32_t group_value)
    : kind(kind_value), id(id_value), group_id(group_value), source(std::move(source_value)),
      destination(std::move(destination_value)), callback(std::move(callback_value)) {}

// The stored destination stays without a number, and the number is added on each call. Raising
// copy_number from 2 to 3 therefore turns "/a (2).txt" into "/a (3).txt" instead of stacking the
// marks.
std::string files_actions_manager::file_action::destination_path() const {
  if (!copy_chosen()) return destination;
  return numbered_destination(destination, copy_number, "/");
}

// Follows the same numbering as destination_path, so the local and the cloud name stay alike.
// Windows paths may use either separator, hence both are searched.
boost::filesystem::path files_actions_manager::file_action::local_destination_path() const {
  if (!copy_chosen()) return local_destination;
  return boost::filesystem::path(numbered_destination(local_destination.wstring(), copy_number, L"\\/"));
}

// The cases are bare numbers and must be kept in step with the kind constants of file_action.
// Unknown kinds still get a text, so log lines can be built from the result without a test.
const char* action_kind_name(std::int32_t kind) {
  switch (kind) {
    case 0: return "DELETE";
    case 1: return "RENAME";
    case 2: return "MOVE";
    case 3: return "COPY";
    case 4: return "CREATE DIR";
    case 5: return "CLEAN TRASH";
    default: return "UNKNOWN";
  }
}

// Gives null for success and for a result not yet settled, so callers must test it. Where no error
// object was stored, as for a conflict or too little space, one is made from the status alone.
boost::shared_ptr<core2_error> local_action_result::to_error() const {
  if (status == action_status::success || status == action_status::default_value) return {};
  if (error) return error;
  return boost::make_shared<core2_error>(std::string(), status);
}

bool local_action_result::is_retryable() const { return is_retryable_status(status); }

boost::shared_ptr<action_base_result> local_action_result::clone() const {
  return boost::make_shared<local_action_result>(*this);
}

boost::shared_ptr<action_base_result> preconflict_successful_move_action_result::clone() const {
  return boost::make_shared<preconflict_successful_move_action_result>(*this);
}

// ---- construction ----

boost::shared_ptr<files_actions_manager> files_actions_manager::create(
    const boost::shared_ptr<rest_api_stub>& stub, const boost::shared_ptr<cloud_operations>& operations,
    const boost::shared_ptr<directory_contents_getter>& listing, const boost::shared_ptr<telemetry_events>& telemetry,
    std::ostream* log, const boost::shared_ptr<files_actions_core>& core, boost::asio::io_service& executor,
    local_operation_callback local_operation_done, id_source next_id,
    const boost::shared_ptr<space_monitors_manager>& monitors) {
  // These four are required, and without one of them no manager is made. The log, the core, the id
  // source, the monitors and the local callback may be missing, and are tested where they are
  // used.
  if (!stub || !operations || !listing || !telemetry) return {};
  return boost::make_shared<files_actions_manager_impl>(stub, operations, listing, telemetry, log, core, executor,
                                                        std::move(local_operation_done), std::move(next_id),
                                                        monitors);
}

// The work object keeps the executor's run() from returning while nothing is queued. The executor
// itself is not owned and must outlive the manager.
files_actions_manager_impl::files_actions_manager_impl(
    const boost::shared_ptr<rest_api_stub>& stub, const boost::shared_ptr<cloud_operations>& operations,
    const boost::shared_ptr<directory_contents_getter>& listing, const boost::shared_ptr<telemetry_events>& telemetry,
    std::ostream* log, const boost::shared_ptr<files_actions_core>& core, boost::asio::io_service& executor,
    local_operation_callback local_operation_done, id_source next_id,
    const boost::shared_ptr<space_monitors_manager>& monitors)
    : stub_(stub), operations_(operations), listing_(listing), telemetry_(telemetry), log_(log), core_(core),
      executor_(executor), work_(std::make_unique<boost::asio::io_service::work>(executor)),
      local_operation_done_(std::move(local_operation_done)), next_id_(std::move(next_id)), monitors_(monitors) {}

// Actions already made keep the local paths they were given. The check halves compare their paths
// with the folder set at that moment, so an action made for an earlier folder is refused there.
void files_actions_manager_impl::set_sync_folder(const boost::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(root_mutex_);
  sync_folder_ = folder;
}

// ---- groups ----

void files_actions_manager_impl::join_group(const action_ptr& action) {
  if (!action || !action->has_group()) return;
  std::lock_guard<std::mutex> lock(group_mutex_);
  // The first member creates the group's entry.
  groups_[action->group_id].members.insert(action);
}

// Returns true only if the last member left and the entry went with it. Callers may hold
// queue_mutex_, so group_mutex_ is the inner of the two; taking them the other way round could
// deadlock.
bool files_actions_manager_impl::leave_group(const action_ptr& action) {
  if (!action || !action->has_group()) return false;
  std::lock_guard<std::mutex> lock(group_mutex_);
  const auto entry = groups_.find(action->group_id);
  if (entry == groups_.end()) return false;
  entry->second.members.erase(action);
  if (!entry->second.members.empty()) return false;
  groups_.erase(entry);
  return true;
}

// ---- the queue ----

void files_actions_manager_impl::enqueue(const action_list& actions) {
  if (actions.empty()) return;
  action_ptr started;
  {
    // The whole list is appended in one step, so actions queued from other threads do not land
    // between its members.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.insert(queue_.end(), actions.begin(), actions.end());
    started = take_next(action_ptr());
  }
  launch(started);
  // The action started may be an older one from the queue; then the whole new list is logged as
  // queued.
  for (const auto& action : actions)
    if (action != started) log_action(*action, "queued", "USER: ");
}

// Tells whether the action's source or destination is, or lies below, a folder whose creation is
// not yet answered. With "/a" being created, "/a" and "/a/b.txt" wait, but "/ab" does not, since
// the character after the folder must be a slash. Needs queue_mutex_ held.
bool files_actions_manager_impl::waits_for_creation(const file_action& action) const {
  const auto below = [](const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
  };
  for (const auto& folder : creating_) {
    if (below(action.source, folder)) return true;
    const std::string destination = action.destination_path();
    if (!destination.empty() && below(destination, folder)) return true;
  }
  return false;
}

// Needs queue_mutex_ held. Gives back the slot of the finished action, if any, then moves the
// first action that may start from the queue to the running set. Returns null when the limit is
// reached or nothing is ready; the caller must launch what it gets, or the slot stays taken.
files_actions_manager_impl::action_ptr files_actions_manager_impl::take_next(const action_ptr& finished) {
  if (finished) running_.erase(finished);
  for (auto next = queue_.begin(); next != queue_.end() && running_.size() < running_limit;) {
    // A waiting action is passed over and keeps its place, so those behind it are not held up.
    if (waits_for_creation(**next)) {
      ++next;
      continue;
    }
    const action_ptr action = *next;
    next = queue_.erase(next);
    switch (action->kind) {
      case file_action::delete_kind:
      case file_action::copy_kind:
      case file_action::rename_kind:
      case file_action::move_kind: break;
      default:
        write_line(std::string("cloud_files \a error, unknown action type: ") + std::to_string(action->kind) + " " +
                   action->source + " " + action->destination_path());
        // Dropped: the next one may still start.
        continue;
    }
    // Done under the same lock as the test of running_limit, so two threads cannot both take the
    // last slot.
    running_.insert(action);
    return action;
  }
  return action_ptr();
}

// Called with queue_mutex_ released, since starting an action leads into code that may come back
// for the queue. take_next lets only four kinds through, so the default branch means rename or
// move.
void files_actions_manager_impl::launch(const action_ptr& action) {
  if (!action) return;
  switch (action->kind) {
    case file_action::delete_kind: start_delete(action); break;
    case file_action::copy_kind: start_copy(action); break;
    default: start_move(action); break;
  }
}

// The short way to end an action, used for deletions: delete_items gives them no group and they
// park no conflict, so only the slot has to be given back.
void files_actions_manager_impl::start_next(const action_ptr& finished) {
  action_ptr next;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    next = take_next(finished);
  }
  launch(next);
}

void files_actions_manager_impl::start_delete(const action_ptr& action) {
  count(5334);
  if (!action->local) return delete_item(action);
  // The local check touches the disk, so it is posted instead of run in the caller's turn. The
  // captured pointer keeps the manager alive until it has run.
  const auto self = shared_from_this();
  boost::asio::post(executor_, [self, action] { self->delete_locally(action); });
}

void files_actions_manager_impl::start_move(const action_ptr& action) {
  count(5335);
  if (!action->local) return move_item(action);
  const auto self = shared_from_this();
  boost::asio::post(executor_, [self, action] { self->move_locally(action); });
}

void files_actions_manager_impl::start_copy(const action_ptr& action) {
  count(5336);
  if (!action->local) return copy_item(action);
  const auto self = shared_from_this();
  boost::asio::post(executor_, [self, action] { self->copy_locally(action); });
}

// ---- REST requests ----

void files_actions_manager_impl::delete_item(const action_ptr& action) {
  write_line("USER: DELETE " + actions_quoted(action->source));
  // The callback holds both the manager and the action, so neither can vanish before the reply.
  // The slot stays taken until then.
  const auto self = shared_from_this();
  stub_->async_call(
      "/v1/disk/resources", "DELETE", {{"path", to_disk_path(action->source)}},
      [self, action](const rest_api_result& result, const boost::property_tree::ptree&) {
        self->on_deleted(result, action);
      },
      "DELETE " + actions_quoted(action->source), 0, std::string(), rest_retry_policy(true));
}

void files_actions_manager_impl::move_item(const action_ptr& action) {
  write_line("USER: MOVE " + actions_quoted(action->source) + " to " + actions_quoted(action->destination_path()));
  send_transfer(action, "/v1/disk/resources/move", "MOVE ");
}

void files_actions_manager_impl::copy_item(const action_ptr& action) {
  // Also reached from on_transfer_reply when a copy is sent again, so each numbered attempt gets
  // its own line.
  log_action(*action, "start", "USER: ");
  send_transfer(action, "/v1/disk/resources/copy", "COPY ");
}

// Shared by moves, renames and copies. The query is built from the action's present state, so a
// second sending picks up the new number or the chosen overwrite without further work.
void files_actions_manager_impl::send_transfer(const action_ptr& action, const char* target, const char* name) {
  generic_request_info::parameters query{{"from", to_disk_path(action->source)},
                                         {"path", to_disk_path(action->destination_path())}};
  // Without "overwrite" a taken target answers 409, which asks the user.
  if (action->overwrite_chosen()) query["overwrite"] = "true";
  const auto self = shared_from_this();
  // Decides now which handler gets the reply, as moves and copies count their failures under
  // different events.
  const bool copy = action->kind == file_action::copy_kind;
  stub_->async_call(
      target, "POST", query,
      [self, action, copy](const rest_api_result& result, const boost::property_tree::ptree&) {
        if (copy)
          self->on_copied(result, action);
        else
          self->on_moved(result, action);
      },
      name + actions_quoted(action->source) + " to " + actions_quoted(action->destination_path()), 0, std::string(),
      rest_retry_policy(true));
}

boost::shared_ptr<request_canceller> files_actions_manager_impl::create_directory(const std::string& folder,
                                                                                  const action_callback& callback) {
  // In a synced place the folder is made on disk. That way has no request behind it, so the caller
  // gets an empty canceller.
  if (core_ && core_->is_cloud_path_synced(folder, true, true, false)) {
    const auto self = shared_from_this();
    boost::asio::post(executor_, [self, folder, callback] { self->create_directory_locally(folder, callback); });
    return {};
  }
  return create_directory_in_cloud(folder, callback);
}

boost::shared_ptr<request_canceller> files_actions_manager_impl::create_directory_in_cloud(
    const std::string& folder, const action_callback& callback) {
  count(5333);
  write_line("USER: CREATE DIR " + actions_quoted(folder));
  {
    // Registered before the request goes out: the reply takes the entry away again, and actions
    // queued in the meantime must already find it so that they wait.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    creating_.insert(folder);
  }
  const auto self = shared_from_this();
  return stub_->async_call(
      "/v1/disk/resources", "PUT", {{"path", to_disk_path(folder)}},
      [self, callback, folder](const rest_api_result& result, const boost::property_tree::ptree&) {
        self->on_directory_created(result, callback, folder);
      },
      "CREATE DIR " + actions_quoted(folder), 0, std::string(), rest_retry_policy(true));
}

boost::shared_ptr<request_canceller> files_actions_manager_impl::clean_trash(const action_callback& callback) {
  // Goes straight to the service without taking a slot. The record for the callback is made only
  // when the reply is there.
  count(5337);
  write_line("USER: CLEAN TRASH");
  const auto self = shared_from_this();
  return stub_->async_call(
      "/v1/disk/trash/resources", "DELETE", {{"path", "trash:/"}},
      [self, callback](const rest_api_result& result, const boost::property_tree::ptree&) {
        self->on_trash_cleaned(result, callback);
      },
      "CLEAN TRASH", 0, std::string(), rest_retry_policy(true));
}

// ---- replies ----

void files_actions_manager_impl::on_directory_created(const rest_api_result& result, const action_callback& callback,
                                                      const std::string& folder) {
  {
    // What waited for this folder may start now, whatever the answer.
    action_ptr next;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      const auto found = creating_.find(folder);
      if (found != creating_.end()) creating_.erase(found);
      next = take_next(action_ptr());
    }
    launch(next);
  }
  // The request had no record of its own, so one is made for the log and the callback, with an id
  // taken only now.
  const auto record = boost::make_shared<file_action>(file_action::create_dir_kind, folder, std::string(),
                                                      callback, next_id_ ? next_id_() : 0, false);
  log_cloud_result(*record, result);
  if (result.succeeded()) {
    // An accepted request is still being worked on by the service, so a fresh listing is asked for
    // only when the work is complete.
    if (!result.is_accepted()) listing_->request_update();
  } else {
    write_line("CREATE DIR " + actions_quoted(folder) + ", ERROR: " + core2_error(std::string(), result).to_string());
    if (telemetry_) {
      count(5367);
      count_with_text(result.is_retryable() ? 5368 : 5378, result.to_string());
    }
  }
  if (callback) callback(boost::make_shared<rest_api_result>(result), record);
}

void files_actions_manager_impl::on_trash_cleaned(const rest_api_result& result, const action_callback& callback) {
  if (result.succeeded()) {
    write_line("CLEAN TRASH " + std::to_string(result.http_status));
    if (!result.is_accepted()) listing_->request_update();
  } else {
    count(5342);
    write_line("CLEAN TRASH, ERROR: " + core2_error(std::string(), result).to_string());
    count_with_text(result.is_retryable() ? 5376 : 5386, result.to_string());
  }
  // Log, telemetry and listing are dealt with above whether or not anyone listens; the record and
  // its id are needed only for the callback.
  if (!callback) return;
  const auto record = boost::make_shared<file_action>(file_action::clean_trash_kind, std::string(), std::string(),
                                                      callback, next_id_ ? next_id_() : 0, false);
  callback(boost::make_shared<rest_api_result>(result), record);
}

// The common part of the replies to deletions, moves and copies. Returns true when the reply is
// final and the caller must finish the action; false means it was postponed or sent again, and the
// caller must leave it alone.
bool files_actions_manager_impl::on_transfer_reply(const rest_api_result& result, const action_ptr& action,
                                                   std::uint64_t error_event, std::uint64_t retryable_event,
                                                   std::uint64_t other_event) {
  log_cloud_result(*action, result);
  if (!result.succeeded()) {
    count(error_event);
    count_with_text(result.is_retryable() ? retryable_event : other_event, result.to_string());
    // A postponed action is not reported, so the user hears nothing of a passing failure until a
    // later attempt settles it.
    if (postpone_if_transient(result, action)) return false;
  } else if (!result.is_accepted()) {
    listing_->request_update();
  }
  if (action->kind != file_action::delete_kind && result.is_conflict()) {
    // Comes before the group's answer, so that a copy onto itself is numbered and not overwritten.
    if (action->kind == file_action::copy_kind) apply_copy_onto_itself(*action);
    apply_group_solution(action);
    if (action->copy_chosen()) {
      // Sent again at once under the next number; the action keeps its slot.
      ++action->copy_number;
      if (action->kind == file_action::copy_kind)
        copy_item(action);
      else
        move_item(action);
      return false;
    }
  }
  notify_action(boost::make_shared<rest_api_result>(result), action);
  // Only an accepted reply with both a link and a method leaves something to ask the service about
  // later. The operation numbers are 0 for a deletion, 2 for a copy and 1 for a move or rename,
  // the same as the local checks pass.
  if (result.is_accepted() && !result.href_text.empty() && !result.method.empty())
    add_operation(action->kind == file_action::delete_kind ? 0 : action->kind == file_action::copy_kind ? 2 : 1,
                  action, result.href_text, result.method, false);
  return true;
}

// The mark set by delete_items is settled before the next action starts. After a postponement
// neither happens, so the item stays marked as queued.
void files_actions_manager_impl::on_deleted(const rest_api_result& result, const action_ptr& action) {
  if (!on_transfer_reply(result, action, 5339, 5370, 5380)) return;
  mark_deletion_in_listing(result, action);
  start_next(action);
}

void files_actions_manager_impl::on_moved(const rest_api_result& result, const action_ptr& action) {
  if (on_transfer_reply(result, action, 5340, 5372, 5382)) on_action_finished(result, action);
}

void files_actions_manager_impl::on_copied(const rest_api_result& result, const action_ptr& action) {
  if (on_transfer_reply(result, action, 5341, 5374, 5384)) on_action_finished(result, action);
}

// Parks the action and hands its slot to the next one, so a long outage does not block the queue
// with failed requests. The action keeps its group and its solution for the next attempt.
bool files_actions_manager_impl::postpone_if_transient(const rest_api_result& result, const action_ptr& action) {
  if (!is_transient_failure(result)) return false;
  action_ptr next;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    postponed_.push_back(action);
    running_.erase(action);
    next = take_next(action_ptr());
  }
  launch(next);
  return true;
}

void files_actions_manager_impl::retry_postponed() {
  action_ptr next;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (postponed_.empty()) return;
    // Moves all the parked actions behind those already queued and leaves postponed_ empty. One
    // that fails again for a passing reason is parked again and needs another call.
    queue_.splice(queue_.end(), postponed_);
    next = take_next(action_ptr());
  }
  launch(next);
}

// Gives back the slot in either case. A conflict is parked under its id, which must therefore be
// unique, and it stays in its group so that an answer for all can still reach it.
void files_actions_manager_impl::on_action_finished(const action_base_result& result, const action_ptr& action) {
  action_ptr next;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (result.is_conflict())
      conflicts_[action->id] = action;
    else
      leave_group(action);
    next = take_next(action);
  }
  launch(next);
}

void files_actions_manager_impl::notify_action(const boost::shared_ptr<action_base_result>& result,
                                               const action_ptr& action) {
  if (action && action->callback) action->callback(result, action);
}

void files_actions_manager_impl::report_skipped_action(const action_ptr& action, const action_callback& callback) {
  if (!callback) return;
  // Posted, not called: the functions that build the lists come here with root_mutex_ held, and a
  // callback that called back into the manager would block on it.
  boost::asio::post(executor_, [callback, action] {
    callback(boost::make_shared<preconflict_successful_move_action_result>(), action);
  });
}

void files_actions_manager_impl::mark_deletion_in_listing(const action_base_result& result,
                                                          const action_ptr& action) {
  // Replaces the mark made by delete_items: a failure removes it, an accepted deletion shows as
  // running, and a completed one as done.
  if (!action || !listing_) return;
  if (!result.succeeded())
    listing_->unmark_done(action->source);
  else if (result.is_accepted())
    listing_->mark_running(action->source);
  else
    listing_->mark_done(action->source);
}

// The link is the service's address for an accepted request, or the id made by
// make_local_operation_id for a local one. A deletion has no destination, so that field stays
// empty.
void files_actions_manager_impl::add_operation(std::int32_t kind, const action_ptr& action, const std::string& link,
                                               const std::string& method, bool local) {
  operation_info info(link, method, kind, action->source,
                      action->kind == file_action::delete_kind ? std::string() : action->destination_path(), -2);
  // A local twin's operation is never asked of the service: its work half ends it.
  info.type_known = local;
  operations_->add(info);
}

// ---- the user's calls ----

void files_actions_manager_impl::delete_items(const std::string& path, const action_callback& callback) {
  // Marked before the action can start, because a mark set later could cover what a quick reply
  // has already recorded.
  listing_->mark_queued(path);
  bool local = core_ && core_->has_local_copy(path, false);
  const auto action =
      boost::make_shared<file_action>(file_action::delete_kind, path, std::string(), callback, next_id_ ? next_id_() : 0,
                                      local);
  // local_source_of reads the sync folder without locking, so the caller must hold the lock.
  if (local) {
    std::lock_guard<std::mutex> lock(root_mutex_);
    action->local_source = local_source_of(path);
    // Without a place of its own inside the sync folder the item is deleted
    // in the cloud: the sync folder itself is never removed.
    if (action->local_source.empty()) action->local = false;
  }
  action_ptr started;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(action);
    started = take_next(action_ptr());
  }
  launch(started);
  // The action started may be an older one; this one is then still waiting and is logged as such.
  if (started != action) write_line("USER: DELETE queued " + actions_quoted(path));
}

void files_actions_manager_impl::rename_item(const std::string& path, const std::string& new_name,
                                             const action_callback& callback) {
  // Only the last component is replaced: "/docs/a.txt" with the new name "b.txt" gives
  // "/docs/b.txt", and a path without a slash becomes the new name alone.
  const auto slash = path.rfind('/');
  const std::string new_path = slash == std::string::npos ? new_name : path.substr(0, slash + 1) + new_name;
  const bool local = core_ && core_->has_local_copy(path, true);
  const auto action =
      boost::make_shared<file_action>(file_action::rename_kind, path, new_path, callback, next_id_ ? next_id_() : 0,
                                      local);
  if (local) {
    std::lock_guard<std::mutex> lock(root_mutex_);
    action->local_source = local_source_of(path);
    // An invalid new name keeps an empty local destination, which the check
    // refuses; an item without a place of its own goes to the cloud.
    action->local_destination = local_path_of(action->destination_path());
    if (action->local_source.empty()) action->local = false;
  }
  // Nothing would change, so no slot is taken and the callback hears of success. The test comes
  // after the record is made because the callback receives that record.
  if (new_path == path) {
    write_line("USER: RENAME " + actions_quoted(path) + " to the same name");
    count(5363);
    report_skipped_action(action, callback);
    return;
  }
  action_ptr started;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(action);
    started = take_next(action_ptr());
  }
  launch(started);
  if (started != action)
    write_line("USER: RENAME queued " + actions_quoted(path) + " to " + actions_quoted(action->destination_path()));
}

void files_actions_manager_impl::move_items(const std::vector<std::string>& sources, const std::string& folder,
                                            const action_callback& callback) {
  enqueue(make_transfer_actions(sources, folder, file_action::move_kind, callback));
}

void files_actions_manager_impl::copy_items(const std::vector<std::string>& sources, const std::string& folder,
                                            const action_callback& callback) {
  enqueue(make_transfer_actions(sources, folder, file_action::copy_kind, callback));
}

// Turns a list of sources into actions towards one folder. A source becomes a local twin only if
// the folder is synced and the source has a local copy; the rest go to the cloud. Local actions
// come first in the result, so the caller's order is kept only within each part.
files_actions_manager_impl::action_list files_actions_manager_impl::make_transfer_actions(
    const std::vector<std::string>& sources, const std::string& folder, std::int32_t kind,
    const action_callback& callback) {
  std::vector<std::string> local_sources, cloud_sources;
  const bool into_synced = core_ && core_->is_cloud_path_synced(folder, true, true, false);
  for (const auto& source : sources)
    (into_synced && core_->has_local_copy(source, false) ? local_sources : cloud_sources).push_back(source);
  // The local and the cloud part get separate groups, so an answer for all in one does not reach
  // the other. A part with a single source needs no group.
  const auto group_of = [this](const std::vector<std::string>& list) -> std::uint32_t {
    return list.size() >= 2 && next_id_ ? next_id_() : 0;
  };
  const std::uint32_t local_group = group_of(local_sources);
  const std::uint32_t cloud_group = group_of(cloud_sources);
  action_list made;
  {
    std::lock_guard<std::mutex> lock(root_mutex_);
    for (const auto& source : local_sources) {
      const std::string destination = folder + "/" + get_path_name(source);
      const boost::filesystem::path local_source = local_source_of(source);
      const boost::filesystem::path local_destination = local_path_of(destination);
      if (local_source.empty()) {
        // No place of its own in the sync folder: the cloud does it.
        cloud_sources.insert(cloud_sources.begin(), source);
        continue;
      }
      const auto action = boost::make_shared<file_action>(kind, source, destination, local_source, local_destination,
                                                          callback, next_id_ ? next_id_() : 0, local_group);
      // The item already lies in the target folder. A copy is let through here, as its conflict is
      // answered with a number by apply_copy_onto_itself.
      if (kind == file_action::move_kind && local_source == local_destination) {
        count(5362);
        report_skipped_action(action, callback);
        continue;
      }
      // The copy's check half asks this monitor for room; moves go without one.
      if (kind == file_action::copy_kind && monitors_)
        action->monitor = monitors_->get_monitor(local_destination.parent_path());
      join_group(action);
      made.push_back(action);
    }
  }
  for (const auto& source : cloud_sources) {
    const std::string destination = folder + "/" + get_path_name(source);
    const auto action = boost::make_shared<file_action>(kind, source, destination, callback,
                                                        next_id_ ? next_id_() : 0, cloud_group);
    // With an empty folder the destination begins with a slash, so a source without one is given
    // it before the comparison: "a.txt" moved to the root gives "/a.txt" on both sides and is
    // skipped.
    const std::string own_place = folder.empty() && (source.empty() || source[0] != '/') ? "/" + source : source;
    if (kind == file_action::move_kind && destination == own_place) {
      count(5362);
      report_skipped_action(action, callback);
      continue;
    }
    join_group(action);
    made.push_back(action);
  }
  return made;
}

// ---- paths ----

boost::filesystem::path files_actions_manager_impl::local_path_of(const std::string& cloud_path) const {
  // Reads the sync folder without locking, so callers hold root_mutex_; it cannot take the lock
  // itself, as the mutex is not recursive. An empty path is the sign for "no local place".
  if (sync_folder_.empty() || !is_valid_cloud_path(cloud_path)) return boost::filesystem::path();
  boost::filesystem::path local = sync_folder_;
  bool any = false;
  for (const auto& part : split_cloud_path(cloud_path)) {
    if (part.empty()) continue;
    local /= utf8_to_wide(part);
    any = true;
  }
  // A cloud path without real parts means the root. It gives an empty path and not the sync folder
  // itself, so no action gets that folder as its target.
  return any ? local : boost::filesystem::path();
}

boost::filesystem::path files_actions_manager_impl::local_source_of(const std::string& cloud_path) const {
  // Asks the core where the item lies instead of deriving it from the cloud path. Like
  // local_path_of it needs root_mutex_ held and returns an empty path when there is no place.
  if (sync_folder_.empty() || !core_) return boost::filesystem::path();
  const boost::filesystem::path relative = core_->local_sync_path(cloud_path);
  // Only a plain relative path may be joined to the sync folder; one with a root or a drive of its
  // own would point elsewhere.
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return boost::filesystem::path();
  for (const auto& part : relative)
    if (part == "." || part == "..") return boost::filesystem::path();
  return sync_folder_ / relative;
}

// Tells whether a path lies strictly below the sync folder, by comparing components as text
// without asking the disk. Whole components are compared, so "C:/sync2/a" is not inside "C:/sync".
// It takes root_mutex_ itself and must not be called with it held.
bool files_actions_manager_impl::inside_sync_folder(const boost::filesystem::path& path) const {
  std::lock_guard<std::mutex> lock(root_mutex_);
  if (sync_folder_.empty() || path.empty()) return false;
  auto root = sync_folder_.begin();
  auto at = path.begin();
  for (; root != sync_folder_.end(); ++root, ++at) {
    // A trailing separator of the sync folder.
    if ((*root == "." || root->empty()) && std::next(root) == sync_folder_.end()) break;
    if (at == path.end() || *at != *root) return false;
  }
  // What remains must contain at least one real component, so the sync folder itself gives false.
  // Any ".." is refused, even in "C:/sync/a/../b", which would stay inside.
  bool below = false;
  for (; at != path.end(); ++at) {
    if (*at == "." || at->empty()) continue;
    if (*at == "..") return false;
    below = true;
  }
  return below;
}

// ---- telemetry and log ----

void files_actions_manager_impl::count(std::uint64_t event) {
  if (telemetry_) telemetry_->count_event_id(event);
}

void files_actions_manager_impl::count_with_text(std::uint64_t event, const std::string& text) {
  if (telemetry_) telemetry_->report_event_id_with_param(event, text);
}

void files_actions_manager_impl::write_line(const std::string& line) {
  if (!log_) return;
  // Keeps lines from different threads whole. take_next writes while holding queue_mutex_, so this
  // must stay the innermost lock.
  std::lock_guard<std::mutex> lock(log_mutex_);
  *log_ << line << std::endl;
}

namespace {

// Source and destination parts bring their own spaces, so they can be joined directly: a finished
// copy reads COPY "/a" to "/b" 201.
std::string action_source_part(const files_actions_manager::file_action& action) {
  return action.is_item_action() ? " " + actions_quoted(action.source) : std::string(" ");
}

std::string action_destination_part(const files_actions_manager::file_action& action) {
  return action.has_destination() ? " to " + actions_quoted(action.destination_path()) + " " : std::string(" ");
}

}  // namespace

// A queued member of a group gives, for example, USER: COPY id=7 (parent_id=3) queued "/a" to
// "/b". The destination carries the copy number in force at that moment.
void files_actions_manager_impl::log_action(const file_action& action, const std::string& verb,
                                            const std::string& prefix) {
  const std::string group = action.has_group() ? "(parent_id=" + std::to_string(action.group_id) + ") " : "";
  write_line(prefix + action_kind_name(action.kind) + " id=" + std::to_string(action.id) + " " + group + verb + " " +
             actions_quoted(action.source) + action_destination_part(action));
}

void files_actions_manager_impl::log_cloud_result(const file_action& action, const rest_api_result& result) {
  if (result.succeeded())
    write_line(action_kind_name(action.kind) + action_source_part(action) + action_destination_part(action) +
               std::to_string(result.http_status));
  else
    write_line(action_kind_name(action.kind) + (" " + actions_quoted(action.source)) + action_destination_part(action) +
               ", ERROR: " + core2_error(std::string(), result).to_string());
}

// Whatever is not a success is logged as a failure, conflicts included. to_error may give null,
// which is passed on as an empty code.
void files_actions_manager_impl::log_local_result(const file_action& action, const action_base_result& result) {
  if (result.succeeded()) {
    write_line(action_kind_name(action.kind) + action_source_part(action) + action_destination_part(action) + "locally");
    return;
  }
  const auto error = result.to_error();
  log_local_failure(action, error ? error->code : boost::system::error_code());
}

// Also called by the work half, whose errors come as plain codes. An empty code has nothing to
// tell, so the line then says only that the action failed.
void files_actions_manager_impl::log_local_failure(const file_action& action, const boost::system::error_code& error) {
  const std::string start = action_kind_name(action.kind) + action_source_part(action) + action_destination_part(action);
  if (error)
    write_line(start + "locally, ERROR: " + core2_error(std::string(), error).to_string());
  else
    write_line(start + "locally failed");
}

}  // namespace sarvel::core::detail
