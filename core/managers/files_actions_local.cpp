// The local twins of the file actions and the answers to their conflicts.
#include "core/managers/files_actions_manager_impl.hpp"

#include "core/fs/attributes.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <shlobj.h>

namespace sarvel::core::detail {

namespace {

std::string local_quoted(const std::string& text) { return "\"" + text + "\""; }

// A path that cannot be examined counts as no folder, so copy_local_tree_or_file goes on to
// copy_file, which then reports the error for it.
bool is_local_folder(const boost::filesystem::path& path) {
  boost::system::error_code error;
  return boost::filesystem::is_directory(path, error) && !error;
}

// The item and everything below it at the target; the source stays.
void copy_local_tree_or_file(const boost::filesystem::path& source, const boost::filesystem::path& target, bool overwrite,
                  boost::system::error_code& error) {
  if (is_local_folder(source)) {
    copy_tree(source, target, error, overwrite);
    return;
  }
  // Without overwrite, a file already at the target makes copy_file fail, so one that turned up
  // after the check half is kept and not replaced.
  boost::filesystem::copy_file(source, target,
                               overwrite ? boost::filesystem::copy_options::overwrite_existing
                                         : boost::filesystem::copy_options::none,
                               error);
}

}  // namespace

// Moves an item by a plain rename, or by copy and removal when the two paths lie on different
// volumes. Returns false with error set if one of these steps failed; trouble with the shell
// notification afterwards does not change the result.
bool rename_with_shell_notify(const boost::filesystem::path& source, const boost::filesystem::path& destination,
                              boost::system::error_code& error) {
  error.clear();
  boost::filesystem::rename(source, destination, error);
  // A rename cannot carry a folder over to another volume, so the item is copied and the source is
  // removed only after the copy succeeded. A copy that fails leaves the source as it was.
  if (error == boost::system::errc::cross_device_link) {
    error.clear();
    copy_local_tree_or_file(source, destination, false, error);
    if (!error) boost::filesystem::remove_all(source, error);
  }
  if (error) return false;
  // The item has already moved at this point, so a failure to examine the destination goes into an
  // error of its own and merely drops the notification.
  boost::system::error_code ignored;
  const file_record record(ignored, destination, true);
  if (!ignored && record.kind() == kind_directory) {
    const std::wstring from = normalize_win_path(source.wstring());
    const std::wstring to = normalize_win_path(destination.wstring());
    // Longer paths get no notification, and the function still returns true for them.
    if (from.size() <= MAX_PATH && to.size() <= MAX_PATH)
      SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_PATHW, from.c_str(), to.c_str());
  }
  return true;
}

// Tells whether each part of a cloud path could also be a Windows file name. Empty parts are
// skipped rather than refused, so a path without any real part passes here; local_path_of then
// still gives no local path for it.
bool files_actions_manager_impl::is_valid_cloud_path(const std::string& cloud_path) {
  for (const auto& part : split_cloud_path(cloud_path)) {
    if (part.empty()) continue;
    // "." and ".." would lead a joined local path out of its folder.
    if (part == "." || part == "..") return false;
    // Boost's check accepts "." and ".." as names, which is why they are tested before it.
    if (!boost::filesystem::windows_name(part)) return false;
  }
  return true;
}

// When several answer bits are set, the first of cancel, overwrite and copy gives the text. Copy
// together with solution_for_all gives "copy, apply for all actions in group".
std::string files_actions_manager_impl::solution_text(std::uint32_t flags) {
  std::string text = (flags & file_action::solution_cancel)      ? "cancel"
                     : (flags & file_action::solution_overwrite) ? "overwrite"
                     : (flags & file_action::solution_copy)      ? "copy"
                                                                 : "unknown solution";
  if (flags & file_action::solution_for_all) text += ", apply for all actions in group";
  return text;
}

// The time is part of the id so that repeated actions on one source differ. Items imported from
// outside have an empty cloud source, so their ids begin with "local::". Each new run of a check
// half makes a new id.
std::string files_actions_manager_impl::make_local_operation_id(const file_action& action) {
  return "local:" + action.source + ":" +
         boost::posix_time::to_iso_string(boost::posix_time::microsec_clock::universal_time());
}

// ---- a new folder ----

void files_actions_manager_impl::create_directory_locally(const std::string& folder, const action_callback& callback) {
  // The status set here is a placeholder: both branches below settle it as success or fs_error
  // before the result is reported.
  const auto result = boost::make_shared<local_action_result>(false, action_status::default_value);
  boost::filesystem::path local;
  // local_path_of reads the sync folder without locking, so the lock is taken here. The local path
  // stays empty for an invalid cloud path and also when no sync folder is set, and both end as
  // fs_error.
  if (is_valid_cloud_path(folder)) {
    std::lock_guard<std::mutex> lock(root_mutex_);
    local = local_path_of(folder);
  }
  if (local.empty()) {
    result->status = action_status::fs_error;
    write_line("CREATE DIR " + local_quoted(folder) + " locally" + ": invalid path");
  } else {
    boost::system::error_code error;
    // Missing parents are created too, and a folder that already exists gives no error, so asking
    // for it again counts as success.
    boost::filesystem::create_directories(local, error);
    if (error) {
      result->status = action_status::fs_error;
      result->error = boost::make_shared<core2_error>("create_directory_locally", error);
    } else {
      result->status = action_status::success;
      if (core_) core_->refresh_local_path(local.parent_path(), true, false);
    }
  }
  on_directory_created_locally(result, callback, folder);
}

// Creating a folder does not pass through the queue, so there is no record until now; one is made
// here for the log and the callback. The id is 0 when there is no id source.
void files_actions_manager_impl::on_directory_created_locally(const boost::shared_ptr<local_action_result>& result,
                                                              const action_callback& callback,
                                                              const std::string& folder) {
  const auto record = boost::make_shared<file_action>(file_action::create_dir_kind, folder, std::string(),
                                                      callback, next_id_ ? next_id_() : 0, true);
  log_local_result(*record, *result);
  if (!result->succeeded()) {
    // A failure is counted twice: once as such, and once with its text under an event that depends
    // on whether a retry makes sense.
    count(5338);
    count_with_text(result->is_retryable() ? 5369 : 5379, result->to_string());
  }
  if (callback) callback(result, record);
}

// ---- check halves ----

void files_actions_manager_impl::delete_locally(const action_ptr& action) {
  // The check half of a local deletion: it decides and reports but removes nothing. The id made
  // here goes into the result text, and the work half hands the same id to local_operation_done_.
  const auto result = boost::make_shared<local_action_result>(true, action_status::default_value);
  result->text = make_local_operation_id(*action);
  write_line("USER: DELETE " + local_quoted(action->source) + " locally");
  // Never the sync folder itself, nor anything outside it.
  if (inside_sync_folder(action->local_source) && local_path_exists(action->local_source)) {
    result->status = action_status::success;
  } else {
    result->status = action_status::fs_error;
    write_line("DELETE " + local_quoted(action->source) + " locally" + ": path does not exist");
  }
  finish_local_delete_check(result, action);
  // The work is posted after the check has been reported, so the operation is registered before
  // the work half can announce its end. The action has given back its running slot by then, so
  // running_limit bounds the checks and not the work.
  if (result->status == action_status::success) {
    const auto self = shared_from_this();
    const std::string id = result->text;
    boost::asio::post(executor_, [self, action, id] { self->perform_local_action(action, id); });
  }
}

// Reports the check in the same order as on_deleted does for the cloud: callback, operation, mark
// in the listing, next action. Deletions have no conflicts to park, so start_next is enough here.
void files_actions_manager_impl::finish_local_delete_check(const boost::shared_ptr<local_action_result>& result,
                                                           const action_ptr& action) {
  log_local_result(*action, *result);
  if (!result->succeeded()) {
    count(5364);
    count_with_text(result->is_retryable() ? 5371 : 5381, result->to_string());
  }
  notify_action(result, action);
  if (result->is_accepted() && !result->text.empty()) add_operation(0, action, result->text, std::string(), true);
  mark_deletion_in_listing(*result, action);
  start_next(action);
}

// The check half of a local move or rename. It settles on success, conflict or fs_error without
// touching the disk; finish_local_move_check calls it again under a higher copy number when "copy"
// is the answer to a conflict.
void files_actions_manager_impl::move_locally(const action_ptr& action) {
  const auto result = boost::make_shared<local_action_result>(true, action_status::default_value);
  result->text = make_local_operation_id(*action);
  const std::string destination = action->destination_path();
  const std::string line = local_quoted(action->source) + " to " + local_quoted(destination) + " locally";
  write_line("USER: MOVE " + line);
  const boost::filesystem::path target = action->local_destination_path();
  // Both forms of the target are checked: the cloud path for its names, the local path for its
  // place below the sync folder. An empty local destination, left by an invalid name, is refused
  // by inside_sync_folder.
  if (!is_valid_cloud_path(destination) || !inside_sync_folder(target)) {
    result->status = action_status::fs_error;
    write_line("MOVE " + line + ": invalid destination path");
  } else if (local_path_exists(action->local_source) &&
             (action->source.empty() || inside_sync_folder(action->local_source))) {
    result->status = action_status::success;
    // With overwrite chosen a taken target is no conflict, and the work half replaces what is
    // there.
    if (!action->overwrite_chosen() && local_path_exists(target)) {
      result->status = action_status::conflict;
      if (action->kind == file_action::rename_kind) {
        // Only the letter case changes: the target is the source itself.
        boost::system::error_code source_error, target_error;
        const file_record from(source_error, action->local_source, true);
        const file_record to(target_error, target, true);
        // On a file system that ignores case, renaming "a.txt" to "A.txt" finds the source itself
        // at the target, and equal ids show it. If either record cannot be read, the conflict
        // stands.
        if (!source_error && !target_error && from.id.equals(to.id)) result->status = action_status::success;
      }
    }
  } else {
    result->status = action_status::fs_error;
    write_line("MOVE " + line + ": source does not exist");
  }
  finish_local_move_check(result, action);
}

// Settles what it can before anyone hears of a conflict. If the group's stored answer is "copy",
// the check simply runs again under the next number, and the callback sees only the final outcome.
void files_actions_manager_impl::finish_local_move_check(const boost::shared_ptr<local_action_result>& result,
                                                         const action_ptr& action) {
  log_local_result(*action, *result);
  if (!result->succeeded()) {
    count(5365);
    count_with_text(result->is_retryable() ? 5373 : 5383, result->to_string());
  }
  if (result->is_conflict()) {
    apply_group_solution(action);
    if (action->copy_chosen()) {
      // The action keeps its running slot meanwhile. A user's "copy" starts at 2, so when "a
      // (2).txt" is taken as well, the next check asks for "a (3).txt", and so on until a number
      // is free.
      ++action->copy_number;
      return move_locally(action);
    }
  }
  notify_action(result, action);
  if (result->is_accepted() && !result->text.empty()) add_operation(1, action, result->text, std::string(), true);
  // A conflict is parked here until resolve_conflict; any other result leaves the group. Both give
  // back the slot.
  on_action_finished(*result, action);
  after_local_check(result, action);
}

// The check half of a local copy. It works like move_locally, but accepts a source anywhere on the
// disk, since a copy only reads it, and it also asks whether the target has room.
void files_actions_manager_impl::copy_locally(const action_ptr& action) {
  const auto result = boost::make_shared<local_action_result>(true, action_status::default_value);
  result->text = make_local_operation_id(*action);
  const std::string destination = action->destination_path();
  const std::string line = local_quoted(action->source) + " to " + local_quoted(destination) + " locally";
  write_line("USER: COPY " + line);
  const boost::filesystem::path target = action->local_destination_path();
  if (!is_valid_cloud_path(destination) || !inside_sync_folder(target)) {
    result->status = action_status::fs_error;
    write_line("COPY " + line + ": invalid destination path");
  } else if (local_path_exists(action->local_source)) {
    if (!action->overwrite_chosen() && local_path_exists(target)) {
      result->status = action_status::conflict;
    } else {
      result->status = action_status::success;
      // The space check needs both a monitor and a known size. When either is missing the copy is
      // let through, and a full disk shows up as an error in the work half.
      if (action->monitor) {
        const boost::optional<std::uint64_t> size = path_total_size(action->local_source);
        if (size && !action->monitor->has_space_for(*size)) result->status = action_status::not_enough_space;
      }
    }
  } else {
    result->status = action_status::fs_error;
    write_line("COPY " + line + ": source does not exist");
  }
  finish_local_copy_check(result, action);
}

// Tries to settle a conflict without asking: first the copy onto itself, then the group's stored
// answer. Copy and overwrite run the check again, cancel drops the action in silence, and only a
// conflict without an answer reaches the callback.
void files_actions_manager_impl::finish_local_copy_check(const boost::shared_ptr<local_action_result>& result,
                                                         const action_ptr& action) {
  log_local_result(*action, *result);
  if (!result->succeeded()) {
    count(5366);
    count_with_text(result->is_retryable() ? 5375 : 5385, result->to_string());
  }
  if (result->is_conflict()) {
    // This must come before the group's answer. Once it has set a solution, apply_group_solution
    // leaves the action alone, so an item copied into its own folder gets a number even if the
    // group was told to overwrite.
    apply_copy_onto_itself(*action);
    apply_group_solution(action);
    const auto self = shared_from_this();
    if (action->copy_chosen()) {
      ++action->copy_number;
      // Posted instead of called, so a long run of taken numbers does not nest one check inside
      // another.
      boost::asio::post(executor_, [self, action] { self->copy_locally(action); });
      return;
    }
    if (action->cancel_chosen()) {
      action_ptr next;
      {
        // Leaving the group and giving back the slot happen in one locked step. The next action is
        // launched after the lock is released, because the mutex is not recursive and other code
        // takes it again.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        leave_group(action);
        next = take_next(action);
      }
      launch(next);
      return;
    }
    if (action->overwrite_chosen()) {
      // The group's stored answer settles it as the user's own would: the
      // copy runs again over the target, and the slot is never held for ever.
      boost::asio::post(executor_, [self, action] { self->copy_locally(action); });
      return;
    }
  }
  notify_action(result, action);
  if (result->is_accepted() && !result->text.empty()) add_operation(2, action, result->text, std::string(), true);
  on_action_finished(*result, action);
  after_local_check(result, action);
}

// On success local_done has to wait for the work half, which calls it with the final outcome. Any
// other result, a conflict included, is passed on at once, as no work follows from this check.
void files_actions_manager_impl::after_local_check(const boost::shared_ptr<local_action_result>& result,
                                                   const action_ptr& action) {
  if (result->status == action_status::success) {
    const auto self = shared_from_this();
    const std::string id = result->text;
    boost::asio::post(executor_, [self, action, id] { self->perform_local_action(action, id); });
    return;
  }
  if (action->local_done) action->local_done(result, action);
}

// ---- the work half ----

void files_actions_manager_impl::perform_local_action(const action_ptr& action, const std::string& operation_id) {
  // The work half, run on the executor after the check half succeeded. The action has already left
  // the running set, so what happens here reaches others only through the refresh, local_done and
  // local_operation_done_.
  boost::system::error_code error;
  bool worked = true;
  switch (action->kind) {
    case file_action::delete_kind:
      // The check half found it inside the sync folder; asked again, since the
      // folder may have been set anew in between.
      if (inside_sync_folder(action->local_source))
        boost::filesystem::remove_all(action->local_source, error);
      else
        error = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
      break;
    case file_action::copy_kind: copy_local_item(*action, error); break;
    case file_action::rename_kind:
    case file_action::move_kind: move_local_item(*action, error); break;
    default:
      worked = false;
      write_line("local action \a error, unknown action type: " + std::to_string(action->kind) + " " +
                 path_to_utf8(action->local_source) + " " + path_to_utf8(action->local_destination_path()));
      break;
  }
  // Only finished work is worth a refresh. Items that went away need the parent of the source
  // refreshed, items that arrived need the parent of the target; a move or rename needs both.
  if (worked && !error && core_) {
    if (action->kind == file_action::delete_kind || action->kind == file_action::move_kind ||
        action->kind == file_action::rename_kind)
      core_->refresh_local_path(action->local_source.parent_path(), true, false);
    if (action->kind != file_action::delete_kind)
      core_->refresh_local_path(action->local_destination_path().parent_path(), true, false);
  }
  if (error) log_local_failure(*action, error);
  // A new result is made because the one from the check said only that the work could begin.
  if (action->local_done) {
    const auto result = boost::make_shared<local_action_result>(true, action_status::success);
    if (error) {
      result->status = action_status::fs_error;
      result->error = boost::make_shared<core2_error>("perform_local_action", error);
    }
    action->local_done(result, action);
  }
  // Called after a failure too, so the operation registered by the check half comes to an end
  // either way. The id is the one given to add_operation.
  if (local_operation_done_) local_operation_done_(error, operation_id);
}

// Puts the item at its target in one of three ways: a rename if the target is free, move_tree for
// a folder onto a taken target, and copy followed by removal for a file onto a taken target.
void files_actions_manager_impl::move_local_item(const file_action& action, boost::system::error_code& error) {
  const boost::filesystem::path target = action.local_destination_path();
  boost::filesystem::create_directories(target.parent_path(), error);
  if (error) return;
  // A rename without a solution passed the check because its target was free or was the source
  // itself in another letter case. In the second case the target exists, and the branches below
  // would take it for a different item.
  if ((action.kind == file_action::rename_kind && !action.has_solution()) || !local_path_exists(target)) {
    rename_with_shell_notify(action.local_source, target, error);
  } else if (is_local_folder(action.local_source)) {
    move_tree(action.local_source, target, error, action.overwrite_chosen());
  } else {
    copy_local_tree_or_file(action.local_source, target, action.overwrite_chosen(), error);
    // The source goes only after the copy is complete, so a failed copy loses nothing.
    if (!error) boost::filesystem::remove(action.local_source, error);
  }
}

// Uses local_destination_path as the check did, so the copy lands under the same number the check
// found free. Missing parent folders are created first, and a failure there ends the copy.
void files_actions_manager_impl::copy_local_item(const file_action& action, boost::system::error_code& error) {
  const boost::filesystem::path target = action.local_destination_path();
  boost::filesystem::create_directories(target.parent_path(), error);
  if (error) return;
  copy_local_tree_or_file(action.local_source, target, action.overwrite_chosen(), error);
}

// ---- local items brought into the sync folder ----

void files_actions_manager_impl::move_local_items(const local_items& items, const action_callback& callback) {
  enqueue(make_local_import_actions(items, file_action::move_kind, callback));
}

void files_actions_manager_impl::copy_local_items(const local_items& items, const action_callback& callback) {
  enqueue(make_local_import_actions(items, file_action::copy_kind, callback));
}

// Builds actions for items that have no cloud source. The callback is stored as local_done and the
// ordinary one stays empty, so the caller hears from after_local_check or the work half and not
// from notify_action. The lock is held for the whole loop, so all destinations are worked out
// against the same sync folder.
files_actions_manager_impl::action_list files_actions_manager_impl::make_local_import_actions(
    const local_items& items, std::int32_t kind, const action_callback& callback) {
  const std::uint32_t group = items.size() >= 2 && next_id_ ? next_id_() : 0;
  action_list made;
  std::lock_guard<std::mutex> lock(root_mutex_);
  for (const auto& [local_source, destination] : items) {
    // An invalid destination keeps an empty local path: its check refuses it.
    const auto action = boost::make_shared<file_action>(kind, std::string(), destination, local_source,
                                                        local_path_of(destination), action_callback(),
                                                        next_id_ ? next_id_() : 0, group);
    action->local_done = callback;
    // The item is already where it should go: it is reported as done and does not enter the queue.
    if (kind == file_action::move_kind && local_source == action->local_destination) {
      count(5362);
      report_skipped_action(action, callback);
      continue;
    }
    if (kind == file_action::copy_kind && monitors_ && !action->local_destination.empty())
      action->monitor = monitors_->get_monitor(action->local_destination.parent_path());
    // All members join before the list is queued, so the first one to finish cannot dissolve the
    // group while others are still to come.
    join_group(action);
    made.push_back(action);
  }
  return made;
}

// ---- conflicts ----

bool files_actions_manager_impl::apply_copy_onto_itself(file_action& action) {
  // Recognises a copy whose target is its own source and answers the conflict with "copy". Source
  // "a.txt" and destination "/a.txt" match because the missing slash is added first. If copy is
  // already chosen it returns false, so later numbering rounds are not counted again.
  if (action.kind != file_action::copy_kind || action.copy_chosen()) return false;
  const std::string& d = action.destination;
  const std::string& s = action.source;
  std::string prefix;
  if (!d.empty() && d[0] == '/') prefix = s.empty() || s[0] != '/' ? "/" : "";
  if (d != prefix + s) return false;
  action.solution = file_action::solution_copy;
  count(5361);
  return true;
}

// An answer given to the action itself wins over the one stored for its group.
void files_actions_manager_impl::apply_group_solution(const action_ptr& action) {
  if (!action->has_group() || action->has_solution()) return;
  std::lock_guard<std::mutex> lock(group_mutex_);
  const auto entry = groups_.find(action->group_id);
  if (entry != groups_.end()) action->solution = entry->second.solution;
}

// Works from the flags alone, so an answer to an id that is no longer parked is logged as well.
// Flags without any of the three answers leave no trace.
void files_actions_manager_impl::log_conflict_answer(std::uint32_t id, std::uint32_t flags) {
  const bool all = (flags & file_action::solution_for_all) != 0;
  std::uint64_t event = 0;
  const char* text = nullptr;
  if (flags & file_action::solution_cancel) {
    event = all ? 5356 : 5355;
    text = all ? "USER: resolve_conflict cancel_action_all, action(" : "USER: resolve_conflict cancel_action, action(";
  } else if (flags & file_action::solution_overwrite) {
    event = all ? 5358 : 5357;
    text = all ? "USER: resolve_conflict overwrite_file_all, action(" : "USER: resolve_conflict overwrite_file, action(";
  } else if (flags & file_action::solution_copy) {
    event = all ? 5360 : 5359;
    text = all ? "USER: resolve_conflict copy_file_all, action(" : "USER: resolve_conflict copy_file, action(";
  }
  if (!text) return;
  count(event);
  write_line(text + std::to_string(id) + ")");
}

// Takes the user's answer to a parked conflict. With solution_for_all it is also stored for the
// group and given to the members already parked: if 4 and 5 of one group wait, overwriting all
// through 4 queues both again.
void files_actions_manager_impl::resolve_conflict(std::uint32_t action_id, std::uint32_t solution) {
  log_conflict_answer(action_id, solution);
  action_ptr next;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    const auto found = conflicts_.find(action_id);
    if (found != conflicts_.end() && found->second) {
      // The pointer is copied because erasing the map entry below would otherwise take the action
      // away while it is still needed.
      const action_ptr action = found->second;
      apply_solution(action, solution);
      conflicts_.erase(found);
      if ((solution & file_action::solution_for_all) && action->has_group()) {
        {
          // This lock must end before the loop below: a cancel there calls leave_group, which
          // takes group_mutex_ itself.
          std::lock_guard<std::mutex> group_lock(group_mutex_);
          auto& entry = groups_[action->group_id];
          entry.solution = solution;
          // A cancel may have taken the last member: no entry stays without one.
          if (entry.members.empty()) groups_.erase(action->group_id);
        }
        for (auto it = conflicts_.begin(); it != conflicts_.end();) {
          if (it->second && it->second->group_id == action->group_id) {
            apply_solution(it->second, solution);
            it = conflicts_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    // A parked conflict holds no slot, so there is none to give back here.
    next = take_next(action_ptr());
  }
  launch(next);
}

// Needs queue_mutex_ held by the caller, since it appends to the queue. Overwrite and copy send
// the action through its check or request again.
void files_actions_manager_impl::apply_solution(const action_ptr& action, std::uint32_t flags) {
  if (!action) return;
  log_action(*action, "resolved (" + solution_text(flags) + ")", "CONFLICT: ");
  if (flags & (file_action::solution_overwrite | file_action::solution_copy)) {
    action->solution = flags;
    // Numbering starts at 2, so "a.txt" is first tried as "a (2).txt".
    if (flags & file_action::solution_copy) action->copy_number = 2;
    queue_.push_back(action);
    return;
  }
  // Cancelled: no report, no request; its group forgets it, or the group's
  // entry would stay for ever.
  leave_group(action);
}

}  // namespace sarvel::core::detail
