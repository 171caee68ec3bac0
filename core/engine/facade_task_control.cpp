// Starting, stopping and deleting transfer tasks, the running limits, and the user's
// answers to conflicts.
#include "core/engine/core_application.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/local_path_exists.hpp"
#include "core/fs/path_rules.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/monitor/fs_monitor.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"

#include <boost/make_shared.hpp>

#include <functional>
#include <vector>


namespace sarvel::core::detail {

namespace {

// Origin label of each core2_error that start_task_impl sets, both for an upload whose local path
// cannot be read and for one whose size has changed.
const char start_method[] = "core_application.start_task_impl";

// Types 2 and 10 share the download manager, the running and queued download maps and their limit.
// The methods here that pick a map ask this, so a task is taken out of the same map it was put in.
bool counts_as_download(const task2& task) { return task.type == 2 || task.type == 10; }

}  // namespace

// ---- the user's requests ----

void core_application::start_all_tasks() {
  if (telemetry) telemetry->count_event_id(5316);
  log << "USER: start_all_tasks" << std::endl;
  // Parent 0 makes run_batch visit children as well as groups. A child already set running through
  // its group is in state 2 by then, and start_task_impl turns the second visit away.
  start_tasks(true, 0);
}

void core_application::stop_all_tasks() {
  if (telemetry) telemetry->count_event_id(5317);
  log << "USER: stop_all_tasks" << std::endl;
  // With user true each unfinished task is also paused, and start_task_impl refuses a paused task
  // to any caller but the user, so the stop outlasts later scheduling.
  stop_tasks(true, 0);
}

bool core_application::start_task(std::uint32_t id) {
  if (telemetry) telemetry->count_event_id(5318);
  log << "USER: start_task(" << id << ")" << std::endl;
  return start_task_impl(true, id);
}

void core_application::stop_task(std::uint32_t id) {
  if (telemetry) telemetry->count_event_id(5319);
  log << "USER: stop_task(" << id << ")" << std::endl;
  stop_task_impl(true, id);
}

void core_application::delete_task(std::uint32_t id) {
  if (telemetry) telemetry->count_event_id(5320);
  log << "USER: delete_task(" << id << ")" << std::endl;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  // delete_task_impl would drop the gallerix task like any other, so the refusal has to stand
  // here, before the call.
  if (gallerix_task && gallerix_task->id == id) return;
  delete_task_impl(id);
  save();
}

void core_application::delete_all_tasks() {
  if (telemetry) telemetry->count_event_id(5321);
  log << "USER: delete_all_tasks" << std::endl;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  // While this is off, on_task_event writes its general log line for kind 1 only, so a long list
  // of deletions does not flood the log. The events themselves are still relayed.
  per_task_events = false;
  // The ids are gathered first because delete_task_impl erases from the registry, which would
  // break a loop running over it. Only top-level tasks are listed, as a group takes its children
  // with it.
  std::vector<std::uint32_t> ids;
  for (const auto& entry : tasks)
    if (entry.second && entry.second->parent_id == 0) ids.push_back(entry.first);
  for (const std::uint32_t id : ids)
    if (!gallerix_task || gallerix_task->id != id) delete_task_impl(id);
  per_task_events = true;
  save();
}

void core_application::delete_finished_tasks() {
  if (telemetry) telemetry->count_event_id(5322);
  log << "USER: delete_finished_tasks" << std::endl;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  // Only finished top-level tasks count. With group 7 unfinished, its child 8 in state 5 stays
  // until the group itself is finished or deleted.
  std::vector<std::uint32_t> ids;
  for (const auto& entry : tasks)
    if (entry.second && entry.second->parent_id == 0 && entry.second->state == 5) ids.push_back(entry.first);
  for (const std::uint32_t id : ids)
    if (!gallerix_task || gallerix_task->id != id) delete_task_impl(id);
  save();
}

void core_application::resolve_conflict(std::uint32_t id, std::uint32_t answer) {
  // The answer is a set of bits: an action, and optionally the wish to apply it to the whole
  // group. Cancel is tested before overwrite and overwrite before copy, so the first one present
  // names the logged action.
  const bool for_all = (answer & conflict_for_all) != 0;
  const char* line = nullptr;
  std::uint64_t event = 0;
  if (answer & conflict_cancel) {
    line = for_all ? "USER: resolve_conflict cancel_task_all, task(" : "USER: resolve_conflict cancel_task, task(";
    event = for_all ? 5324 : 5323;
  } else if (answer & conflict_overwrite) {
    line = for_all ? "USER: resolve_conflict overwrite_task_all, task(" : "USER: resolve_conflict overwrite_taks, task(";
    event = for_all ? 5326 : 5325;
  } else if (answer & conflict_copy) {
    line = for_all ? "USER: resolve_conflict copy_task_all, task(" : "USER: resolve_conflict copy_task, task(";
    event = for_all ? 5328 : 5327;
  }
  if (line) {
    if (telemetry) telemetry->count_event_id(event);
    log << line << id << ")" << std::endl;
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto found = conflicts.find(id);
  if (found == conflicts.end() || !found->second) return;
  // Both values are taken before the answer is applied: that step may erase the conflict entry,
  // which ends the iterator, and a cancel may delete the task and detach it from its parent.
  const boost::shared_ptr<task2> task = found->second;
  const std::uint32_t parent_id = task->parent_id;
  apply_conflict_answer(task, answer);
  if (!for_all || parent_id == 0) return;
  // Kept under the parent so that on_task_event can answer later conflicts of the same group
  // without asking again. A top-level task has returned above, as it has no siblings to share the
  // answer with.
  remembered_answers[parent_id] = answer;
  // A copy, because applying an answer erases entries from the conflict map.
  const task_map waiting = conflicts;
  for (const auto& entry : waiting)
    if (entry.second && entry.first != id && entry.second->parent_id == parent_id)
      apply_conflict_answer(entry.second, answer);
}

// ---- batches ----

void core_application::start_tasks(bool user, std::uint32_t parent_id) {
  run_batch(parent_id, [this, user](std::uint32_t id) { start_task_impl(user, id); });
}

void core_application::stop_tasks(bool user, std::uint32_t parent_id) {
  run_batch(parent_id, [this, user](std::uint32_t id) { stop_task_impl(user, id); });
}

// One step for every task of the parent (every task for 0), announced as one batch.
void core_application::run_batch(std::uint32_t parent_id, const std::function<void(std::uint32_t)>& step) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Restored at the end instead of being set to true: a group started inside a batch for 0 runs a
  // nested batch, which must not switch the outer one's log lines back on.
  const bool events_before = per_task_events;
  if (per_task_events) {
    // A batch for one parent silences only the lines of that parent's children, through
    // batch_parent. A batch for 0 silences by the general flag, and a nested batch that finds the
    // flag off leaves both alone here.
    if (parent_id != 0)
      batch_parent = parent_id;
    else
      per_task_events = false;
  }
  // A copy: a step may add, queue or remove tasks.
  const task_map batch = tasks;
  // An entry removed by an earlier step is still visited in the copy. The step gets only the id
  // and looks it up in the live registry again, so it finds nothing and returns.
  for (const auto& entry : batch)
    if (entry.second && (parent_id == 0 || entry.second->parent_id == parent_id)) step(entry.first);
  batch_parent = 0;
  per_task_events = events_before;
}

// ---- one task ----

bool core_application::start_task_impl(bool user, std::uint32_t id) {
  // True means the start was accepted, not that a transfer runs: the task may only have been
  // queued or be waiting for a listing. schedule_tasks therefore checks the state as well before
  // it drops a queue entry.
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started) || !network_up) return false;
  const auto found = tasks.find(id);
  if (found == tasks.end() || !found->second) return false;
  const boost::shared_ptr<task2> task = found->second;
  // State 5 is finished and state 2 is running; starting either again would hand the same task to
  // a transfer manager twice.
  if (task->state == 5 || task->state == 2) return false;
  if (task->is_paused()) {
    // Only the user lifts a pause. The scheduler calls with user false and is refused here, before
    // set_paused(false) below could undo the user's stop.
    if (!user) return false;
    if (task == gallerix_task) gallerix_refresh_pending = true;
  }
  task->set_paused(false);
  // on_task_event raises this count with each automatic retry. If automatic starts cleared it too,
  // it would never get past one.
  if (user) task->retry_count = 0;

  // A group takes no running place of its own; its children come back through this method one by
  // one, which the recursive mutex allows.
  if (task->is_group()) {
    start_tasks(user, id);
    return true;
  }

  if (counts_as_download(*task)) {
    // State 6 is a failure that has been announced. Without tries left only the user may start it
    // again; the same rule holds for uploads below.
    if (!user && task->state == 6 && !task->can_retry()) return false;
    if (task->type == 10 && !task->parent.lock()) return false;
    if (user) reset_task_for_restart(task);
    if (const auto size = task->size()) {
      task->set_progress(*size);
      on_task_event(6, task, boost::make_shared<progress_tracker>(task->progress));
    }
    // Two downloads to one path would write the same file, so the second waits even with places
    // free. With a limit of 3 and one download of the same path running, the new one is still
    // queued.
    bool same_path = false;
    for (const auto& running : running_downloads)
      if (running.second && running.second->path == task->path) same_path = true;
    // A file the user waits to open starts at once, whatever runs.
    if ((!same_path && running_downloads.size() < running_limit) || task->is_open_after_download())
      run_task(task);
    else
      queue_task(task);
    return true;
  }

  if (task->is_upload()) {
    if (!user && task->state == 6 && !task->can_retry()) return false;
    if (user) reset_task_for_restart(task);
    // A folder item is run or queued without the checks of the local file below, and run_task sets
    // no watch on it.
    if (task->is_folder_item()) {
      if (running_uploads.size() < running_limit)
        run_task(task);
      else
        queue_task(task);
      return true;
    }
    // on_task_event sets state 9 after error 20. Such an upload enters no running map and so uses
    // no place; with an operation id it is followed through operations, and nothing is started
    // here.
    if (task->state == 9) {
      // The service finishes the upload on its own; the upload manager only asks.
      if (task->operation_id.empty() && uploads) {
        const boost::weak_ptr<core_application> weak = weak_from_this();
        uploads->upload_file(task, make_task_progress(task), [weak, id](const boost::system::error_code& error) {
          on_task_completed(weak, error, id);
        });
      }
      return true;
    }
    boost::system::error_code error;
    const file_record record(error, task->path, false);
    if (error) {
      // A path that exists but cannot be read keeps the error of the read. A path that is gone
      // gets 15 for a directory and 14 for a file.
      if (local_path_exists(task->path))
        task->set_error(core2_error(start_method, error));
      else
        task->set_error(core2_error(start_method, make_core2_error_code(task->is_directory() ? 15 : 14)));
      post_task_event_by_id(5, id);
      return false;
    }
    // What lies on the disk decides, not what the task was marked as: a directory is marked as one
    // here and listed first. A repeated start while its listing runs changes nothing.
    if (record.kind() == kind_directory) {
      if (!local_listing_running(id) && task->state != 4) {
        start_local_listing(id, task->path, true, boost::shared_ptr<default_exclusion_regex>());
        task->set_directory(true);
        task->set_state(3);
        post_task_event_by_id(7, id);
      }
      return true;
    }
    const auto size = task->size();
    // A size recorded earlier must still match the file. If 1000 bytes were recorded and 1200 are
    // found, the task gets error 13, one of the two errors for which reset_task_for_restart drops
    // the stored transfer data.
    if (size && static_cast<std::uint64_t>(*size) != record.size) {
      task->set_error(core2_error(start_method, make_core2_error_code(13)));
      post_task_event_by_id(5, id);
      return false;
    }
    task->set_progress(static_cast<std::int64_t>(record.size));
    on_task_event(6, task, boost::make_shared<progress_tracker>(task->progress));
    // An upload with resume data runs even when all places are taken, so the running map can
    // exceed the limit; schedule_tasks compares with >= for that reason.
    if (running_uploads.size() < running_limit || task->has_resume_data())
      run_task(task);
    else
      queue_task(task);
    return true;
  }
  // Any other type has nothing to transfer here; its start only lifts the pause.
  return true;
}

void core_application::run_task(const boost::shared_ptr<task2>& task) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  const std::uint32_t id = task->id;
  // The completion holds the facade weakly and the task by id, so a transfer that outlives either
  // does not keep it alive. The id is looked up again when the report arrives.
  const boost::weak_ptr<core_application> weak = weak_from_this();
  const transfer_completion completion = [weak, id](const boost::system::error_code& error) {
    on_task_completed(weak, error, id);
  };
  // The state and the running entry are set under the mutex before the manager is called. A
  // completion is posted and takes the same mutex, so it finds the task registered however fast
  // the transfer ends.
  task->set_state(2);
  if (counts_as_download(*task)) {
    // Running is not queued: the queue holds only what waits for a place.
    queued_downloads.erase(id);
    running_downloads[id] = task;
    if (downloads) downloads->download(task, make_task_progress(task), completion);
  } else if (task->is_upload()) {
    // The watch on the source file lasts as long as the running place: release_running_task ends
    // it.
    if (!task->is_folder_item()) watch_task_file(true, id);
    queued_uploads.erase(id);
    running_uploads[id] = task;
    if (uploads) uploads->upload_file(task, make_task_progress(task), completion);
  }
  // Running and queued tasks gather here, and on_task_completed_impl clears the map as a whole
  // once no transfer runs.
  progress_tasks[id] = task;
  on_task_event(1, task);
}

void core_application::queue_task(const boost::shared_ptr<task2>& task) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task || task->state == 5) return;
  // State 7 is how schedule_tasks recognises that a start only put the task back in the queue.
  task->set_state(7);
  if (counts_as_download(*task))
    queued_downloads[task->id] = task;
  else if (task->is_upload())
    queued_uploads[task->id] = task;
  progress_tasks[task->id] = task;
  on_task_event(7, task);
}

void core_application::reset_task_for_restart(const boost::shared_ptr<task2>& task) {
  if (!task) return;
  const core2_error& error = task->get_error();
  // Error 13 says the source no longer matches what was recorded. After errors other than 13 and
  // 10 the progress, digests and temporary download are kept, so that the next run can still use
  // them.
  if (!error.is(13) && !error.is(10)) return;
  task->clear_progress();
  task->clear_digests();
  task->clear_link_and_oid();
  task->remove_temp_download();
}

void core_application::stop_task_impl(bool user, std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Also allowed while the application is stopping, unlike a start, so that running transfers can
  // still be cancelled then.
  if (!is_application_state(application_state_started | application_state_stopping)) return;
  const auto found = tasks.find(id);
  if (found == tasks.end() || !found->second) return;
  const boost::shared_ptr<task2> task = found->second;
  if (task->state == 5 || task->state == 6) return;
  if (user && !task->is_paused()) task->set_paused(true);
  if (task->is_group()) {
    stop_tasks(user, id);
    task->set_paused(task->is_paused());
    on_task_event(2, task);
    return;
  }
  if (is_task_running(task)) {
    // Cancelling only asks. The task keeps its running place in state 8 until the transfer reports
    // back; on_task_completed_impl then frees the place and sends event 2, which is why none is
    // sent here.
    task->set_state(8);
    on_task_event(9, task);
    if (counts_as_download(*task)) {
      if (downloads) downloads->cancel(id);
    } else if (uploads) {
      uploads->cancel(id);
    }
    return;
  }
  task->set_paused(task->is_paused());
  // Only a stop by the user takes the task out of its queue. After an automatic stop it stays
  // there, and schedule_tasks can take it up again.
  if (user) dequeue_task(task);
  on_task_event(2, task);
}

void core_application::delete_task_impl(std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Called as not by the user, since pausing a task about to vanish has no use. A running transfer
  // is cancelled, and a group passes the stop on to its children.
  stop_task_impl(false, id);
  const auto found = tasks.find(id);
  if (found == tasks.end()) return;
  const boost::shared_ptr<task2> task = found->second;
  if (!task) {
    tasks.erase(found);
    return;
  }
  if (task == gallerix_task) gallerix_task.reset();
  if (task->is_group()) delete_child_tasks(id);
  forget_task(task);
}

void core_application::delete_child_tasks(std::uint32_t parent_id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  batch_parent = parent_id;
  const task_map batch = tasks;
  for (const auto& entry : batch) {
    const boost::shared_ptr<task2>& task = entry.second;
    if (task && task->parent_id == parent_id && entry.first != parent_id) forget_task(task);
  }
  batch_parent = 0;
}

void core_application::forget_task(const boost::shared_ptr<task2>& given) {
  // Held here: the registry's entry, which a caller may have passed, is erased below.
  const boost::shared_ptr<task2> task = given;
  const std::uint32_t id = task->id;
  if (task->is_already_exists_error()) conflicts.erase(id);
  dequeue_task(task);
  // Detached before event 3 goes out, so on_task_event finds no parent and the removal of a child
  // is not reported to its group.
  task->set_parent(boost::weak_ptr<task2>());
  task->set_deleted(true);
  // A download still writing keeps its file open: it goes when the transfer ends.
  if (!remove_task_temp(task)) deleted_tasks[id] = task;
  tasks.erase(id);
  on_task_event(3, task);
}

// ---- registries ----

bool core_application::is_task_running(const boost::shared_ptr<task2>& task) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return false;
  // The maps decide, not the state: a task in state 8 has been asked to stop but still holds its
  // place.
  if (task->is_upload()) return running_uploads.count(task->id) != 0;
  if (counts_as_download(*task)) return running_downloads.count(task->id) != 0;
  return false;
}

void core_application::release_running_task(const boost::shared_ptr<task2>& task) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  // Done for downloads too; without a recorded watch the call returns at once.
  watch_task_file(false, task->id);
  if (task->is_upload())
    running_uploads.erase(task->id);
  else if (counts_as_download(*task))
    running_downloads.erase(task->id);
}

void core_application::dequeue_task(const boost::shared_ptr<task2>& task) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  // Clears the running place as well as the queue, whereas release_running_task alone leaves a
  // queue entry standing.
  release_running_task(task);
  if (task->is_upload())
    queued_uploads.erase(task->id);
  else if (counts_as_download(*task))
    queued_downloads.erase(task->id);
}

boost::shared_ptr<progress_tracker> core_application::make_task_progress(const boost::shared_ptr<task2>& task) {
  // The transfer counts on its own copy of the progress. The task's figures change only when a
  // report has been posted and applied under the mutex.
  auto tracker = boost::make_shared<progress_tracker>(task->progress);
  const boost::weak_ptr<core_application> weak = weak_from_this();
  const std::uint32_t id = task->id;
  tracker->set_callback([weak, id](const progress_tracker& value) { on_task_progress(weak, id, value); });
  return tracker;
}

void core_application::watch_task_file(bool start, std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!monitor) return;
  if (start) {
    const auto found = tasks.find(id);
    // A second watch for the same task would overwrite the number of the first, which could then
    // not be ended.
    if (found == tasks.end() || !found->second || task_watches.count(id) != 0) return;
    boost::filesystem::path watched = found->second->path;
    to_long_path(watched);
    const std::uint64_t watch = monitor->watch(watched);
    if (watch == 0) return;
    task_watches[id] = watch;
    // Several tasks may be recorded under one watch number, hence a set of ids; the entry goes
    // when its last id leaves.
    monitored_sources[watch].insert(id);
    return;
  }
  const auto watched = task_watches.find(id);
  if (watched == task_watches.end()) return;
  const std::uint64_t watch = watched->second;
  monitor->unwatch(watch);
  const auto sources = monitored_sources.find(watch);
  if (sources != monitored_sources.end()) {
    sources->second.erase(id);
    if (sources->second.empty()) monitored_sources.erase(sources);
  }
  task_watches.erase(watched);
}

void core_application::announce_tasks() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const task_map announced = tasks;
  for (const auto& entry : announced) {
    const boost::shared_ptr<task2>& task = entry.second;
    if (!task) continue;
    on_task_event(8, task);
    // An upload the service is still finishing needs its operation followed, or nothing would take
    // it out of state 9. The values are those on_task_event uses when it first sets that state.
    if (task->state == 9 && !task->operation_id.empty() && operations)
      operations->add(operation_info(task->operation_id, "GET", 3, std::string(), std::string(), -2));
  }
}

// ---- conflicts ----

void core_application::apply_conflict_answer(const boost::shared_ptr<task2>& task, std::uint32_t answer) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  log << "CONFLICT: " << answer << " " << task->to_string() << std::endl;
  // Type 9 is answered by files_actions and never restarted here. Its conflict entry is removed at
  // this point only for a cancel.
  if (task->type == 9) {
    if (files_actions) files_actions->resolve_conflict(task->id, answer);
    if (answer & conflict_cancel) {
      conflicts.erase(task->id);
      post_task_event(task, 3);
    }
    return;
  }
  if (answer & conflict_cancel) {
    // A task that keeps its conflict survives the cancel and stays in the map. The others go
    // through the public delete_task, which spares the gallerix task and saves.
    if (!task->keeps_conflict()) delete_task(task->id);
    return;
  }
  if (answer & (conflict_overwrite | conflict_copy)) {
    // The flags are stored before the start so that the new run has the answer. It starts as a
    // user's request, because a task in state 6 without tries left would otherwise be refused.
    task->conflict_flags = static_cast<std::int32_t>(answer);
    conflicts.erase(task->id);
    start_task_impl(true, task->id);
  }
}

}  // namespace sarvel::core::detail
