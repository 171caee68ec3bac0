// How progress and completion of a transfer come back, how each task change is
// logged and announced, and how queued tasks are started.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>

#include <set>

namespace sarvel::core::detail {

namespace {

// Origin label of the error set when a finished download could not be placed in the sync folder.
const char move_method[] = "on_task_completed_impl.move_and_start_syncing";

bool finishes_as_download(const task2& task) { return task.type == 2 || task.type == 10; }

}  // namespace

// ---- reports of the transfer managers, on their threads ----

void core_application::on_task_progress(const boost::weak_ptr<core_application>& facade, std::uint32_t id,
                                        const progress_tracker& tracker) {
  // Locked here only to reach io, and again inside the handler: the facade may be gone by the time
  // the posted work runs.
  const auto self = facade.lock();
  if (!self) return;
  // The tracker belongs to the transfer, which goes on changing it; the posted handler needs the
  // figures of this moment.
  const progress_tracker copy(tracker);
  boost::asio::post(self->io, [facade, id, copy] {
    if (const auto again = facade.lock()) again->apply_task_progress_by_id(id, copy);
  });
}

void core_application::on_task_completed(const boost::weak_ptr<core_application>& facade,
                                         const boost::system::error_code& error, std::uint32_t id) {
  const auto self = facade.lock();
  if (!self) return;
  // Posting means a completion never runs inside the manager's call, so run_task has finished its
  // bookkeeping first.
  boost::asio::post(self->io, [facade, error, id] {
    if (const auto again = facade.lock()) again->on_task_completed_impl(error, id);
  });
}

// ---- on the facade's thread ----

void core_application::apply_task_progress_by_id(std::uint32_t id, const progress_tracker& tracker) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  const auto found = tasks.find(id);
  if (found == tasks.end() || !found->second) return;
  found->second->set_progress_tracker(tracker);
  on_task_event(6, found->second, boost::make_shared<progress_tracker>(tracker));
}

void core_application::on_task_completed_impl(const boost::system::error_code& error, std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  const auto found = tasks.find(id);
  if (found == tasks.end() || !found->second) {
    // Deleted while it ran: only its temporary download is left to remove.
    const auto deleted = deleted_tasks.find(id);
    if (deleted != deleted_tasks.end()) {
      // The second attempt: forget_task put the task here because its file could not be removed
      // while the transfer had it open.
      if (deleted->second) remove_task_temp(deleted->second);
      deleted_tasks.erase(deleted);
    }
    return;
  }
  const boost::shared_ptr<task2> task = found->second;
  // Read before the state is changed below. State 8 comes from stop_task_impl and tells a
  // requested stop from a failure.
  const bool was_stopping = task->state == 8;
  bool move_failed = false;

  if (finishes_as_download(*task)) {
    // Error 17 does not count as a failure of a download: the task goes on to a cloud listing in
    // state 3, and neither a retry nor event 5 follows.
    if (error && task->get_error().is(17)) {
      task->set_state(3);
      start_cloud_listing(task);
      on_task_event(7, task);
      return;
    }
    if (!error && task->is_open_after_download() && !task->keeps_file()) {
      core_impl::move_request request;
      request.source = long_path_of(task->path.native(), false);
      request.target = task->cloud_path;
      request.content = task->open_digest;
      const boost::filesystem::path placed = engine->move_and_start_sync_locked(request);
      // The digest serves one move only and is dropped whether or not the move succeeded. An empty
      // path is the sign of failure; if the request carries no error of its own, 23 is used.
      task->open_digest.reset();
      if (placed.empty()) {
        // The downloaded file stays where it is: it is all the user has of it.
        move_failed = true;
        task->set_error(core2_error(move_method, request.error ? request.error : make_core2_error_code(23)));
      } else {
        boost::system::error_code ignored;
        boost::filesystem::remove(task->path, ignored);
        // The folder is taken from the old path, so this must come before the path is replaced by
        // the one in the sync folder.
        remove_temp_file(task->path.parent_path());
        task->path = placed;
      }
    }
  }

  if (was_stopping) {
    task->set_state(7);
    task->set_paused(task->is_paused());
  }
  // A paused task must leave its queue, or it would stay there for the scheduler to try. Any other
  // gives up just its running place.
  if (task->is_paused())
    dequeue_task(task);
  else
    release_running_task(task);
  // Called after the release, since only then is there a free place for a waiting task.
  schedule_tasks(task->type);
  const auto deleted = deleted_tasks.find(id);
  if (deleted != deleted_tasks.end()) {
    remove_task_temp(task);
    deleted_tasks.erase(deleted);
  }
  // A stop that came too late does not undo a success: no error gives 4 even from state 8. With an
  // error, a task being stopped gives 2 and any other gives 5.
  const std::int32_t kind = (!error && !move_failed) ? 4 : (was_stopping ? 2 : 5);
  post_task_event_by_id(kind, id);
  if (running_downloads.empty() && running_uploads.empty()) progress_tasks.clear();
}

void core_application::on_task_event(std::int32_t kind, const boost::shared_ptr<task2>& given,
                                     const boost::shared_ptr<progress_tracker>&) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Callers pass the registry's own entry, and a finished group deletes its
  // children from the registry below: the task is held here for the whole event.
  const boost::shared_ptr<task2> task = given;
  if (!task) return;
  // What the parent is told: 6 for progress and 9 for other changes, unless a finished child
  // raises it to 6, or to 4 when it completes the group.
  std::int32_t parent_kind = kind == 6 ? 6 : 9;
  const boost::shared_ptr<task2> parent = task->parent.lock();
  bool parent_finished = false;

  if (kind == 4) {
    task->set_state(5);
    if (task->editor) {
      if (telemetry) telemetry->count_event_id(5330);
      log << "EDITOR: uploaded " << quote_path(task->path) << std::endl;
    }
    if (parent) {
      parent_kind = 6;
      if (parent->effective_state() == 5) {
        parent->set_state(5);
        parent_kind = 4;
        parent_finished = true;
        // The total is read before the children go and put back afterwards. From here on the
        // parent stands as a single finished task, no longer a group.
        const std::int64_t size = parent->progress.total;
        parent->group = false;
        delete_child_tasks(parent->id);
        if (size >= 0) parent->set_progress(size);
      }
    }
  } else if (kind == 5) {
    const core2_error& error = task->get_error();
    if (error.is(20) && !task->operation_id.empty()) {
      // The service finishes the upload on its own; its operation tells when.
      task->set_error(core2_error());
      task->set_state(9);
      // Frees the running place at once, since waiting for the service needs no transfer.
      dequeue_task(task);
      if (operations) operations->add(operation_info(task->operation_id, "GET", 3, std::string(), std::string(), -2));
      log << "TASK (" << kind << ") post upload started, " << task->to_string() << std::endl;
    } else {
      // Only transfers are tried again; a file action waits for the user's answer.
      const bool transfer = finishes_as_download(*task) || task->is_upload();
      if (transfer && task->can_retry()) {
        log << "TASK (" << kind << ") error, will retry, ";
        if (error.failed()) log << " " << error.to_string();
        if (task->has_direct_link()) log << ", href=" << task->direct_link_for_log();
        log << ", current=" << task->progress.done << ", " << task->to_string() << std::endl;
        ++task->retry_count;
        // Back in the queue, so that the next free place takes it up again.
        queue_task(task);
        // queue_task has already announced event 7, so listeners see a waiting task and not event
        // 5.
        return;
      }
      if (task->type == 10 && parent && (error.get_http_status() == 404 || error.is(9))) {
        // The store no longer has the photo.
        delete_task_impl(task->id);
        return;
      }
      task->set_state(6);
      if (task->is_already_exists_error()) {
        if (parent) {
          const auto remembered = remembered_answers.find(parent->id);
          if (remembered != remembered_answers.end()) {
            // An answer given earlier for the whole group settles this conflict without asking. It
            // may have restarted or deleted the task, so the failure must not be announced after
            // it.
            apply_conflict_answer(task, remembered->second);
            return;
          }
        }
        // Here the task waits for resolve_conflict; leaving the queue keeps the scheduler from
        // taking it up before the answer.
        conflicts[task->id] = task;
        dequeue_task(task);
      }
    }
  }

  const bool quiet_child = batch_parent != 0 && task->parent_id == batch_parent;
  // Kind 1 is logged even while a batch for 0 runs, but not for children of the group in
  // batch_parent. Kinds 6 and 9 are left out as too frequent, and 8 is left out for finished
  // tasks.
  if ((kind == 1 || (per_task_events && kind != 6 && kind != 9 && !(kind == 8 && task->state == 5))) && !quiet_child)
    log << "TASK (" << kind << "), " << task->to_string() << std::endl;

  // When this child completed its group it has just been deleted with its siblings, so only the
  // parent's news goes out. Otherwise the posted handler holds the task, which keeps a deleted one
  // alive for its event 3.
  if (!parent_finished) {
    const boost::weak_ptr<core_application> weak = weak_from_this();
    boost::asio::post(io, [weak, kind, task] {
      if (const auto self = weak.lock()) self->relay_task_event(kind, task);
    });
  }

  if (!parent) return;
  // A group to be published is not announced as finished here; the outcome of the publishing goes
  // to on_publish_result instead.
  if (parent_finished && parent->publish_after_upload && public_links) {
    const boost::weak_ptr<core_application> weak = weak_from_this();
    const std::uint32_t parent_id = parent->id;
    public_links->publish(parent->cloud_path, [weak, parent_id](const rest_api_result& result, const std::string& link) {
      if (const auto self = weak.lock()) self->on_publish_result(result, link, parent_id);
    });
    return;
  }
  post_task_event_by_id(parent_kind, parent->id);
}

void core_application::schedule_tasks(std::int32_t kind) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!network_up) return;
  // The argument is a task type. Type 10 waits in the download queue with type 2, type 4 uses the
  // upload queue, and other types have none.
  if (kind == 10) kind = 2;
  if (kind != 2 && kind != 4) return;
  task_map& queued = kind == 2 ? queued_downloads : queued_uploads;
  const task_map& running = kind == 2 ? running_downloads : running_uploads;
  // The loop runs over a copy because a start may add or erase queue entries, while the live maps
  // are checked on each turn. With a limit of 3 and 2 running, one successful start ends it.
  const task_map waiting = queued;
  for (const auto& entry : waiting) {
    if (queued.empty() || running.size() >= running_limit) break;
    const boost::shared_ptr<task2>& task = entry.second;
    if (!task) {
      queued.erase(entry.first);
      continue;
    }
    if (task->state == 2) continue;
    if (task->state == 5) {
      queued.erase(entry.first);
      continue;
    }
    // A start that queued the task again (its path is being downloaded) keeps it waiting.
    if (start_task_impl(false, entry.first) && task->state != 7) queued.erase(entry.first);
  }
}

void core_application::restore_task_links() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const task_map loaded = tasks;
  for (const auto& entry : loaded) {
    const boost::shared_ptr<task2>& task = entry.second;
    if (!task) {
      tasks.erase(entry.first);
      continue;
    }
    // No transfer stands behind a state 2 that was loaded, and start_task_impl would refuse it as
    // already running. As 7 it can be started again.
    if (task->state == 2) task->state = 7;
    if (task->type != 10) continue;
    // Without the gallerix feature its tasks are dropped on loading. With it, the first top-level
    // one becomes the gallerix task.
    if (!client_info.gallerix_enabled)
      tasks.erase(entry.first);
    else if (task->parent_id == 0 && !gallerix_task)
      gallerix_task = task;
  }
  // A damaged archive may name a missing parent, the task itself or one of its own
  // descendants: such a task stays top-level, and every cycle is cut at its first task.
  for (const auto& entry : tasks) {
    task2& task = *entry.second;
    if (task.parent_id == 0) continue;
    const auto parent = tasks.find(task.parent_id);
    if (parent == tasks.end() || task.parent_id == entry.first) {
      task.parent_id = 0;
      continue;
    }
    // The set ends the walk when it meets a cycle that does not contain this task. With 3 under 5
    // and 5 under 3, visiting 3 first climbs from 5 back to 3 and makes 3 top-level; 5 then stays
    // its child.
    std::set<std::uint32_t> seen;
    for (std::uint32_t up = parent->second->parent_id; up != 0 && seen.insert(up).second;) {
      if (up == entry.first) {
        task.parent_id = 0;
        break;
      }
      const auto above = tasks.find(up);
      if (above == tasks.end()) break;
      up = above->second->parent_id;
    }
  }
  // Links are set only once every parent id is settled: the index operator would add an empty
  // entry for a missing id, and those ids were set to 0 above.
  for (const auto& entry : tasks)
    if (entry.second->parent_id != 0) entry.second->set_parent(tasks[entry.second->parent_id]);
}

void core_application::begin_edit_file(std::uint32_t id) {
  log << "core_application::begin_edit_file: task_id=" << id << std::endl;
  if (telemetry) telemetry->count_event_id(5331);
}

}  // namespace sarvel::core::detail
