// The user's download and upload requests: checks, log lines and counts, the tasks they
// make, the task ids, and the road of an upload into the synced part of the cloud.
#include "core/engine/core_application.hpp"

#include "core/engine/core_impl.hpp"
#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <mutex>

namespace sarvel::core::detail {

namespace {

// Separate from the facade's mutex, so an id can be drawn without holding that one, as the
// file-action manager's id callback in configure does.
std::mutex task_id_mutex;
// The last id handed out, not the next one. It belongs to the process, so all facades in it share
// one sequence.
std::uint32_t task_id_value = 0;

std::string quote_cloud_path(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// ---- task ids ----

std::uint32_t core_application::next_task_id() {
  // Zero is skipped because it means "no task" in return values and parent ids: after 4294967295
  // the counter wraps to 0 and the second increment makes it 1.
  std::lock_guard<std::mutex> lock(task_id_mutex);
  if (++task_id_value == 0) ++task_id_value;
  return task_id_value;
}

std::uint32_t core_application::task_id_counter() {
  std::lock_guard<std::mutex> lock(task_id_mutex);
  return task_id_value;
}

// Sets the value without comparing, so the caller must not go backwards. load passes the larger of
// the two: with 40 in the archive and 55 here, it stays 55.
void core_application::set_task_id_counter(std::uint32_t value) {
  std::lock_guard<std::mutex> lock(task_id_mutex);
  task_id_value = value;
}

// ---- downloads ----

std::uint32_t core_application::download(const std::string& cloud_path, const boost::filesystem::path& local_folder,
                                         const std::wstring& name, bool defer, bool open, bool keep) {
  const std::wstring safe_name = make_valid_file_name(name);
  // A name with nothing valid left gives an empty target, which add_download_task refuses with 0.
  // Joining it to the folder would name the folder itself as the file.
  const boost::filesystem::path target = safe_name.empty() ? boost::filesystem::path() : local_folder / safe_name;
  return download_to(cloud_path, target, defer, open, keep);
}

std::uint32_t core_application::download_to(const std::string& cloud_path, const boost::filesystem::path& target,
                                            bool defer, bool open, bool keep) {
  // The request is counted and logged before add_download_task checks it, so a refused download
  // shows up here too.
  if (telemetry) telemetry->count_event_id(open ? 5312 : 5311);
  if (open)
    log << "USER: DOWNLOAD OPEN " << quote_cloud_path(cloud_path) << std::endl;
  else
    log << "USER: DOWNLOAD " << quote_cloud_path(cloud_path) << ", to " << quote_path(target) << std::endl;
  return add_download_task(cloud_path, target, defer, open, keep, 0, 0, 0);
}

// Returns the new task's id, or 0 when a path is empty or the application is not started. The task
// is filled completely before add_task, which may start it at once.
std::uint32_t core_application::add_download_task(const std::string& cloud_path, const boost::filesystem::path& target,
                                                  bool defer, bool open, bool keep, std::uint32_t parent_id,
                                                  std::uint32_t size_low, std::uint32_t size_high) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (cloud_path.empty() || target.empty() || !is_application_state(application_state_started)) return 0;
  const auto task = boost::make_shared<task2>(2, next_task_id());
  // An unknown parent id is no error: the task is then added without a parent.
  if (parent_id != 0) {
    const auto parent = tasks.find(parent_id);
    if (parent != tasks.end() && parent->second) task->set_parent(parent->second);
  }
  task->set_open_after_download(open);
  // Folders the application names in its options keep what is opened from them.
  bool option_folder = false;
  // The folder is looked up as lower-case UTF-8, so the option keys must have that form: a target
  // in D:\Docs is found under "d:\docs".
  if (!client_info.options.empty()) {
    const std::string folder = wide_to_utf8(to_lower(target.parent_path().wstring()));
    option_folder = client_info.options.count(folder) != 0;
  }
  boost::filesystem::path local = target;
  // A folder of its own per download: two opened files of one name never share a path.
  if (open && !option_folder) local = make_temp_path() / target.filename();
  task->path = sanitize_path_components(local);
  // Either reason is enough to keep the file: an option folder or the caller's own wish.
  task->set_keep_file(option_folder || keep);
  task->cloud_path = cloud_path;
  // Joins the two halves into 64 bits: high 1 and low 5 give 4294967301. The high half is widened
  // before the shift, since shifting a 32-bit value by 32 is undefined.
  if (size_low != 0 || size_high != 0)
    task->set_progress(static_cast<std::int64_t>((static_cast<std::uint64_t>(size_high) << 32) | size_low));
  add_task(task, defer);
  return task->id;
}

// ---- uploads ----

void core_application::upload(const std::string& cloud_path, const boost::filesystem::path& local_path, bool defer,
                              bool publish, bool delete_local) {
  // The plain upload is the default. Deleting the local item without publishing is counted and
  // logged as plain too, while the flag itself still reaches add_upload_task.
  std::uint64_t event = 5313;
  const char* request = "USER: UPLOAD ";
  if (publish && delete_local) {
    event = 5315;
    request = "USER: UPLOAD, PUBLISH, DELETE local ";
  } else if (publish) {
    event = 5314;
    request = "USER: UPLOAD, PUBLISH ";
  }
  if (telemetry) telemetry->count_event_id(event);
  log << request << quote_path(local_path) << " to " << quote_cloud_path(cloud_path) << std::endl;
  add_upload_task(cloud_path, local_path, defer, publish, delete_local, 0);
}

// Returns 0 in two different cases: when the request is refused, and when it goes to
// files_actions, which makes no task here. A caller cannot take 0 alone for a failure.
std::uint32_t core_application::add_upload_task(const std::string& cloud_path,
                                                const boost::filesystem::path& local_path, bool defer, bool publish,
                                                bool delete_local, std::uint32_t parent_id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (cloud_path.empty() || local_path.empty() || !is_application_state(application_state_started)) return 0;
  // With the error code, a missing or unreadable path counts as "not a directory" and throws
  // nothing.
  boost::system::error_code error;
  const bool is_directory = boost::filesystem::is_directory(local_path, error) && !error;
  // Into the synced part of the cloud the item goes as a local copy or move, which the engine then uploads.
  if (files_actions && engine->url_sync_state(cloud_path, true, is_directory, false)) {
    // The cloud path names the item itself, as on the task road and for the items of a folder upload.
    const files_actions_manager::local_items items{{local_path, cloud_path}};
    // On this road defer and parent_id play no part; only publish travels on, inside the
    // completion. The completion holds the facade weakly because it may run after the facade is
    // gone.
    const boost::weak_ptr<core_application> weak = weak_from_this();
    const auto completion = [weak, publish](const boost::shared_ptr<action_base_result>& result,
                                            const boost::shared_ptr<files_actions_manager::file_action>& action) {
      on_file_action_done(weak, publish, result, action);
    };
    if (delete_local)
      files_actions->move_local_items(items, completion);
    else
      files_actions->copy_local_items(items, completion);
    return 0;
  }
  const auto task = boost::make_shared<task2>(4, next_task_id());
  if (parent_id != 0) {
    const auto parent = tasks.find(parent_id);
    if (parent != tasks.end() && parent->second) task->set_parent(parent->second);
  }
  task->cloud_path = cloud_path;
  task->path = local_path;
  task->publish_after_upload = publish;
  task->delete_local_after_upload = delete_local;
  add_task(task, defer);
  return task->id;
}

// Turns the outcome of a file action into a task for the listener. That task is not entered in
// tasks, so its events go through post_task_event, which takes the object and needs no lookup by
// id.
void core_application::on_file_action_done(const boost::weak_ptr<core_application>& facade, bool publish,
                                           const boost::shared_ptr<action_base_result>& result,
                                           const boost::shared_ptr<files_actions_manager::file_action>& action) {
  const auto self = facade.lock();
  if (!self || !result || !action) return;
  // Uses the action's own id, so that a later result of the same action finds its earlier entry in
  // conflicts.
  const auto task = boost::make_shared<task2>(9, action->id);
  task->cloud_path = action->destination_path();
  task->path = action->local_destination_path();
  if (result->is_conflict()) {
    task->set_error(core2_error(std::string(), make_core2_error_code(24)));
    task->set_state(6);
    {
      // The conflict is stored before its event is posted, so whoever handles the event can find
      // it by id.
      boost::recursive_mutex::scoped_lock lock(self->mutex);
      self->conflicts[task->id] = task;
    }
    self->post_task_event(task, 5);
    return;
  }
  // A REST result makes an error of itself even when it succeeded: success is asked first.
  if (!result->succeeded()) {
    // The result may give no error, or one that is not marked as failed; invalid_error then stands
    // in, so the task does not report a failure with an empty error.
    const boost::shared_ptr<core2_error> failure = result->to_error();
    task->set_error(failure && failure->failed() ? *failure : core2_error(std::string(), invalid_error()));
    task->set_state(6);
    self->post_task_event(task, 5);
    return;
  }
  task->set_error(core2_error());
  task->set_state(5);
  if (publish) {
    task->publish_after_upload = true;
    self->publish_synced_item(task, task->path);
  }
  // An ordinary success posts no event from here. Kind 3 goes out only when erase really removed
  // an entry, that is, when this action had reported a conflict before.
  boost::recursive_mutex::scoped_lock lock(self->mutex);
  // A success after an answered conflict of the same action ends that conflict.
  if (self->conflicts.erase(task->id) != 0) self->post_task_event(task, 3);
}

// Has no local path to take, so task->path stays unset and the two directory flags mark the task
// as a folder. Success is told by a bool, not by the id.
bool core_application::add_empty_folder_upload(const std::string& cloud_path, bool defer, bool publish,
                                               bool delete_local, std::uint32_t parent_id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (cloud_path.empty() || !is_application_state(application_state_started)) return false;
  const auto task = boost::make_shared<task2>(4, next_task_id());
  if (parent_id != 0) {
    const auto parent = tasks.find(parent_id);
    if (parent != tasks.end() && parent->second) task->set_parent(parent->second);
  }
  task->cloud_path = cloud_path;
  task->publish_after_upload = publish;
  task->delete_local_after_upload = delete_local;
  task->set_folder_item(true);
  task->set_directory(true);
  task->set_progress(0);
  add_task(task, defer);
  return true;
}

// ---- the registry ----

void core_application::add_task(const boost::shared_ptr<task2>& task, bool defer) {
  // Registers the task before anything else, so that queueing, starting and lookups by id find it.
  // Event 0 is posted ahead of whatever the start itself posts.
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  tasks[task->id] = task;
  post_task_event(task, 0);
  if (defer)
    queue_task(task);
  else
    start_task_impl(false, task->id);
}

// Delivers through io, so the listener's work does not run inside the caller. The posted call
// keeps the task alive even if it leaves the registry meanwhile, and checks the started state
// again because the application may have stopped in between.
void core_application::post_task_event(const boost::shared_ptr<task2>& task, std::int32_t kind) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::weak_ptr<core_application> weak = weak_from_this();
  boost::asio::post(io, [weak, kind, task] {
    const auto self = weak.lock();
    if (!self) return;
    boost::recursive_mutex::scoped_lock again(self->mutex);
    if (self->is_application_state(application_state_started)) self->on_task_event(kind, task);
  });
}

// Unlike post_task_event, this calls on_task_event directly on the caller's thread, and an unknown
// id is ignored.
void core_application::post_task_event_by_id(std::int32_t kind, std::uint32_t id) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) return;
  const auto found = tasks.find(id);
  if (found == tasks.end() || !found->second) return;
  // This copy keeps the task alive if handling the event removes it from tasks.
  const boost::shared_ptr<task2> task = found->second;
  on_task_event(kind, task);
}

std::size_t core_application::active_transfer_count() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return queued_downloads.size() + running_downloads.size() + queued_uploads.size() + running_uploads.size();
}

}  // namespace sarvel::core::detail
