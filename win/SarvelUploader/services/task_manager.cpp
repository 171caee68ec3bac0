/*
 * Turns requests from the windows into calls on the core, and the core's batched task events into
 * listener calls, opened files and recycled local copies. Requests reach the core through Core()
 * and do nothing when there is none. OnTaskEvent drains the batch the core listener holds and
 * keeps tasks_, open_handlers_ and changed_states_ in step with it. Those maps are used here
 * without a lock, so they rely on one thread handling both requests and events. A finished
 * download goes on to OnDownloadCompleted, a finished upload marked for local deletion to
 * RecycleUploadedItem.
 */
#include "win/SarvelUploader/services/task_manager.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/facade_transfer_summary.hpp"
#include "core/engine/synchronization.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/operation_texts.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/operation_conflict_manager.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

#include <shlobj.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::core::detail::task2;
using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

const int NewFolderText = 31572;
const int UploadToRootText = 38705;
const int UploadToFolderText = 38706;
// Compared with a task's state, while CreatingFolderState below goes into a tree node's
// operationState: the two numbers belong to different scales.
const std::int32_t StateCompleted = 5;
const std::int32_t CreatingFolderState = 7;

// Only folders below, at any depth: a file, a link or an unreadable entry keeps the folder.
bool HoldsOnlyFolders(const fs::path& folder) {
  // A folder that cannot be opened gives the end iterator at once with error set, so the loop is
  // skipped and the last line returns false. An empty folder leaves error clear and returns true.
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end; it != end;
       it.increment(error)) {
    if (error) return false;
    // symlink_status looks at the entry itself; status would follow a link and take a link to a
    // folder for a folder.
    const fs::file_status status = it->symlink_status(error);
    if (error || status.type() != fs::directory_file) return false;
  }
  return !error;
}

}  // namespace

TaskManager::TaskManager() : conflict_manager_(boost::make_shared<COperationConflictManager>()) {}

TaskManager::~TaskManager() = default;

// Works only when the complete object is also an UploaderHolder; otherwise the result is null. It
// is null too while TaskManager's own constructor or destructor runs, so callers check it.
UploaderHolder* TaskManager::Owner() { return dynamic_cast<UploaderHolder*>(this); }

boost::shared_ptr<sarvel::core::detail::core_application> TaskManager::Core() {
  UploaderHolder* holder = Owner();
  return holder ? holder->GetCore() : boost::shared_ptr<sarvel::core::detail::core_application>();
}

Uploader::IDiskContent* TaskManager::Content() { return dynamic_cast<DiskTreeHolder*>(this); }

// ---- listeners ----

void TaskManager::AddTaskListener(Uploader::ITaskListener* listener) {
  // A listener is kept once however often it is added, so one removal is enough and no event
  // reaches it twice.
  if (std::find(task_listeners_.begin(), task_listeners_.end(), listener) == task_listeners_.end())
    task_listeners_.push_back(listener);
}

void TaskManager::RemoveTaskListener(Uploader::ITaskListener* listener) { task_listeners_.remove(listener); }

// ---- transfers ----

std::uint32_t TaskManager::Download(const std::string& cloudPath, const std::wstring& localFolder,
                                    const std::wstring& name) {
  const auto core = Core();
  return core ? core->download(cloudPath, localFolder, name, false, false, false) : 0;
}

// Returns 0 when nothing was started. A copy opened straight from the sync folder returns 1, which
// only means success: no task was created and the handler is not stored. When that copy cannot be
// opened, the ordinary download follows.
std::uint32_t TaskManager::DownloadAndOpen(const std::string& cloudPath, const Handler& handler, bool viewOnly) {
  const auto core = Core();
  if (!core) return 0;
  if (!viewOnly && OpenSynchronizedCopy(cloudPath, handler)) return 1;
  const std::uint32_t id = core->download(cloudPath, utf8_to_wide(PathUtils::GetCloudParent(cloudPath)),
                                          utf8_to_wide(PathUtils::GetCloudName(cloudPath)), false, true, viewOnly);
  if (id != 0) {
    // Kept by task id until OnDownloadCompleted takes it or the task's removal erases it. An id of
    // 0 is never stored, as no event would clear it.
    open_handlers_[id] = handler;
    if (viewOnly) TrackDownloadProgress(id, true);
  }
  return id;
}

bool TaskManager::OpenSynchronizedCopy(const std::string& cloudPath, const Handler& handler) {
  const auto core = Core();
  const auto sync = core ? core->synchronization() : boost::shared_ptr<sarvel::core::detail::synchronization>();
  if (!sync) return false;
  // One path is asked about, but for a folder the answer covers what it holds: unless all of it is
  // local, the caller has to download.
  if (!sync->aggregate_state({cloudPath}, true).all_local) return false;
  const fs::path relative = sync->local_path_of_url(cloudPath, false);
  const std::wstring sync_folder = Settings::SettingsManager::Instance().User.SyncFolder.Get();
  if (relative.empty() || sync_folder.empty()) return false;
  std::wstring local = (fs::path(sync_folder) / relative).wstring();
  // Windows before 6.1 gets the path without its long-path prefix; later versions get it as built.
  if (!Util::IsWindowsVersionAtLeast(6, 1, 0)) local = sarvel::core::detail::strip_long_path_prefix(local);
  // The handler's own answer is passed back, so a handler that returns false makes DownloadAndOpen
  // fetch the file from the cloud instead.
  return handler ? handler->Invoke(local) : Util::ShellOpen(local);
}

void TaskManager::Upload(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
                         bool deleteLocal) {
  // The core takes the cloud destination first and the local path second, the reverse of this
  // method's order. Both are strings of different width, so a swap would not compile.
  if (const auto core = Core()) core->upload(cloudDestination, localPath, false, publish, deleteLocal);
}

void TaskManager::UploadScreenshot(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
                                   bool afterCopy) {
  if (const auto core = Core()) core->upload_screenshot(cloudDestination, localPath, publish, afterCopy);
}

void TaskManager::UploadChosenFiles(const std::string& cloudFolder, HWND owner) {
  const auto core = Core();
  if (!core) return;
  TelemetryManager::CountEvent(20085);
  const std::wstring title =
      cloudFolder.empty()
          ? Localization::GetString(UploadToRootText)
          : OperationTexts::Fill(UploadToFolderText,
                                 {{L"folder_name", utf8_to_wide(PathUtils::GetCloudName(cloudFolder))}});
  Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs();
  // Without registered dialogs a default ChosenFiles stands in for the answer, and the confirmed
  // check below decides as usual.
  const Uploader::ChosenFiles chosen = dialogs ? dialogs->ChooseFilesToUpload(title, owner) : Uploader::ChosenFiles();
  if (!chosen.confirmed) {
    TelemetryManager::CountEvent(20087);
    return;
  }
  TelemetryManager::CountEvent(20086);
  for (const std::wstring& local : chosen.paths) {
    const std::string name = wide_to_utf8(fs::path(local).filename().wstring());
    // The destination is the full cloud path including the file name, not just the folder: for a
    // local file ending in \a\b.txt the name joined to cloudFolder is b.txt.
    core->upload(PathUtils::JoinCloudPath(cloudFolder, name), local, false, false, false);
  }
}

// ---- file operations ----

void TaskManager::CopyItems(const std::vector<std::string>& cloudPaths, const std::string& destination) {
  const auto core = Core();
  // With no core or no file actions the request is dropped and the callback is not passed on;
  // otherwise the outcome comes back through the callback, not from this call.
  if (const auto actions = core ? core->files_actions_manager() : nullptr)
    actions->copy_items(cloudPaths, destination, &CloudOperations::CopyCompletedCallback);
}

void TaskManager::MoveItems(const std::vector<std::string>& cloudPaths, const std::string& destination) {
  const auto core = Core();
  if (const auto actions = core ? core->files_actions_manager() : nullptr)
    actions->move_items(cloudPaths, destination, &CloudOperations::MoveCompletedCallback);
}

void TaskManager::RenameItem(const std::string& cloudPath, const std::string& newName) {
  if (cloudPath.empty()) return;
  // A slash separates cloud path levels, so a name such as a/b would point into another folder. It
  // is refused before anything is sent, and a node missing from the tree gets the message for a
  // file.
  if (newName.find('/') != std::string::npos) {
    Uploader::IDiskContent* content = Content();
    const Uploader::DiskNodePtr node = content ? content->FindNode(cloudPath) : Uploader::DiskNodePtr();
    if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs())
      dialogs->ShowNameWithSlashError(node && node->data.isDirectory);
    return;
  }
  Rename(cloudPath, newName);
}

bool TaskManager::CanRenameNode(const Uploader::DiskNodePtr& node) {
  // A node without a living parent, such as a root, cannot be renamed, nor can one with an
  // operation under way. CanDeleteNode applies the same rule.
  return node && !node->parent.expired() && node->data.operationState == Uploader::NodeStateIdle;
}

bool TaskManager::CanDeleteNode(const Uploader::DiskNodePtr& node) { return CanRenameNode(node); }

bool TaskManager::DeleteItems(const std::vector<std::string>& cloudPaths, int& result) {
  return Delete(cloudPaths, result);
}

bool TaskManager::DeleteItem(const std::string& cloudPath, int& result) {
  // An empty path returns false and leaves result as the caller set it.
  if (cloudPath.empty()) return false;
  return Delete(cloudPath, result);
}

// Only puts a placeholder with the localized default name into the tree; nothing is created in the
// cloud until CreateFolder is called with that node. Null means there was no parent, path or tree.
Uploader::DiskNodePtr TaskManager::AddNewFolderNode(const Uploader::DiskNodePtr& parent) {
  if (!parent) return Uploader::DiskNodePtr();
  const boost::optional<std::string> path = parent->data.GetPathFromParent(parent);
  Uploader::IDiskContent* content = Content();
  if (!path || !content) return Uploader::DiskNodePtr();
  return content->CreatePlaceholderNode(*path, wide_to_utf8(Localization::GetString(NewFolderText)));
}

void TaskManager::CreateFolder(const Uploader::DiskNodePtr& placeholder, const std::string& name) {
  if (!placeholder) return;
  // The path is read before the rename below, because RenameNode must find the placeholder under
  // its present name.
  const boost::optional<std::string> path = placeholder->data.GetPath();
  Uploader::IDiskContent* content = Content();
  if (!path || !content) return;
  const Uploader::DiskNodePtr parent = placeholder->parent.lock();
  // An empty name means the user kept the suggested one, so the placeholder's current name is
  // used.
  std::string folder_name = name.empty() ? placeholder->data.name : name;
  content->RenameNode(*path, folder_name);
  // Leaving the idle state makes CanRenameNode and CanDeleteNode refuse the node while the request
  // is on its way.
  placeholder->data.operationState = CreatingFolderState;
  CloudOperations::CreateFolder(parent, folder_name);
}

// ---- task control ----

void TaskManager::StopAllTasks() {
  if (const auto core = Core()) core->stop_all_tasks();
}

void TaskManager::StartAllTasks() {
  if (const auto core = Core()) core->start_all_tasks();
}

void TaskManager::StartTask(const TaskPtr& task) {
  const auto core = Core();
  if (core && task) core->start_task(task->id);
}

void TaskManager::StopTask(const TaskPtr& task) {
  const auto core = Core();
  if (core && task) core->stop_task(task->id);
}

void TaskManager::DeleteTask(const TaskPtr& task) {
  const auto core = Core();
  if (core && task) core->delete_task(task->id);
}

void TaskManager::DeleteFinishedTasks() {
  if (const auto core = Core()) core->delete_finished_tasks();
}

void TaskManager::DeleteAllTasks() {
  if (const auto core = Core()) core->delete_all_tasks();
}

// The flag passed on means hidden, so true hides and false shows. DownloadAndOpen passes true for
// view-only downloads in the same way.
void TaskManager::HideDownloadProgress(std::uint32_t taskId) { TrackDownloadProgress(taskId, true); }

void TaskManager::ShowDownloadProgress(std::uint32_t taskId) { TrackDownloadProgress(taskId, false); }

// Replaces a handler set earlier for the same task, including one stored by DownloadAndOpen.
void TaskManager::SetOpenHandler(std::uint32_t taskId, const Handler& handler) { open_handlers_[taskId] = handler; }

int TaskManager::ResolveConflict(std::uint32_t taskId, std::uint32_t options) {
  const auto core = Core();
  if (!core) return 0;
  bool held_by_facade = false;
  {
    // The lock covers just the lookup in the core's conflicts. It is released before either
    // resolve call, so the answer is not handled under a lock taken here.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    held_by_facade = core->conflicts.count(taskId) != 0;
  }
  // A file action sent by the windows waits in the file actions themselves:
  // the facade knows only the conflicts of its own transfers and actions, and
  // would leave such an action waiting for good.
  if (held_by_facade) {
    core->resolve_conflict(taskId, options);
  } else if (const auto actions = core->files_actions_manager()) {
    actions->resolve_conflict(taskId, options);
  }
  return 0;
}

// ---- the tray ----

void TaskManager::UpdateTrayStatus() {
  const auto core = Core();
  const Summary summary = core ? core->compute_transfer_summary() : Summary();
  // Two checks keep the tray quiet: this one catches the same summary or two empty ones, the next
  // compares the contents of two different summaries. A change from a summary to none, as when the
  // core goes away, passes both and is reported.
  if (summary == last_summary_) return;
  if (summary && last_summary_) {
    sarvel::core::detail::transfer_status now, before;
    now.summary = summary;
    before.summary = last_summary_;
    if (sarvel::core::detail::transfer_summary::equals(now, before)) return;
  }
  last_summary_ = summary;
  OnTransferSummaryChanged();
  // The tree's running count comes from the summary: task batches alone leave it behind.
  if (UploaderHolder* holder = Owner()) {
    // A copy: a window may close while its tree is refreshed.
    for (const auto& window : std::list<UploaderHolder::MainWindowPtr>(holder->GetMainWindows()))
      if (window && ::IsWindow(window->GetHwnd())) window->UpdateTasksNode();
  }
}

// ---- task events ----

TaskManager::TaskPtr TaskManager::StoreTask(const TaskPtr& task) {
  // Returns the object stored before under this id, or null when the task is new. As the core
  // reuses task objects, the returned one may be the very object just stored.
  if (!task) return TaskPtr();
  auto found = tasks_.find(task->id);
  if (found == tasks_.end()) {
    tasks_.emplace(task->id, task);
    return TaskPtr();
  }
  TaskPtr previous = found->second;
  found->second = task;
  return previous;
}

void TaskManager::OnTaskEvent() {
  UploaderHolder* holder = Owner();
  const auto listener = holder ? holder->GetCoreListener() : boost::shared_ptr<CUploaderCoreListener>();
  if (!listener) return;
  bool last_value = false;
  // Taking the events also hands over their ownership, so the maps can be trimmed below. Removals
  // are handled first, so that a task both changed and removed in one batch is not stored again.
  CUploaderCoreListener::TaskEvents events = listener->TakeTaskEvents(last_value);
  TaskMap& removed = events[4];
  TaskMap& added = events[1];
  TaskMap& updated = events[2];
  TaskMap& changed = events[3];

  // A task's object as this set reports it, else as stored.
  const auto known = [&](std::uint32_t id) {
    for (TaskMap* map : {&changed, &updated, &added}) {
      const auto found = map->find(id);
      if (found != map->end() && found->second) return found->second;
    }
    const auto found = tasks_.find(id);
    return found != tasks_.end() ? found->second : TaskPtr();
  };
  for (const auto& entry : removed) {
    const TaskPtr& task = entry.second;
    if (!task) continue;
    // The core drops a finished folder upload's files (cutting their parent
    // link) with no completion of their own for the last one: their local
    // copies are recycled here, before the folder's completion looks at what
    // is left in it.
    const auto seen = changed_states_.find(task->id);
    const bool completion_seen = seen != changed_states_.end() && seen->second == StateCompleted;
    const TaskPtr parent = task->parent_id != 0 ? known(task->parent_id) : TaskPtr();
    // Example: file 11 of folder 10 was last seen in state 3 and now arrives removed in state 5,
    // with folder 10 also at 5. No completion was handled for it, so it is recycled here. Had 5
    // been seen already, the changed branch below would have done it and this one is skipped.
    if (!completion_seen && task->type == 4 && task->state == StateCompleted && task->delete_local_after_upload &&
        parent && parent->state == StateCompleted && parent->delete_local_after_upload) {
      RecycleUploadedItem(task);
      // The folder's completion may have come first and kept it for this file.
      RecycleUploadedItem(parent);
    }
    open_handlers_.erase(task->id);
    tasks_.erase(task->id);
    // All three maps must forget the task together; a leftover state would make a later task with
    // the same id look already completed.
    changed_states_.erase(task->id);
  }
  if (!removed.empty())
    for (Uploader::ITaskListener* l : task_listeners_) l->OnTasksRemoved(removed);

  for (TaskMap* category : {&added, &updated}) {
    for (auto it = category->begin(); it != category->end();) {
      // A task removed in this batch is taken out before listeners are told, since they have just
      // heard of its removal.
      if (removed.count(it->first) != 0) {
        it = category->erase(it);
        continue;
      }
      StoreTask(it->second);
      ++it;
    }
  }
  if (!added.empty())
    for (Uploader::ITaskListener* l : task_listeners_) l->OnTasksAdded(added);
  if (!updated.empty())
    for (Uploader::ITaskListener* l : task_listeners_) l->OnTasksUpdated(updated);

  for (auto it = changed.begin(); it != changed.end();) {
    if (removed.count(it->first) != 0) {
      it = changed.erase(it);
      continue;
    }
    const TaskPtr task = it->second;
    ++it;
    // Tasks of type 9 are neither stored nor checked for completion here, but they stay in the map
    // and still reach the listeners.
    if (!task || task->type == 9) continue;
    StoreTask(task);
    // The core hands the same task object with every event, so the previous
    // object's state is already the new one: the state seen last is kept apart.
    const auto seen = changed_states_.find(task->id);
    // For states arriving as 3, 5, 5 only the first 5 counts as a change, so the file is opened or
    // recycled once.
    const bool state_changed = seen == changed_states_.end() || seen->second != task->state;
    changed_states_[task->id] = task->state;
    if (state_changed && task->state == StateCompleted) {
      if (task->type == 2)
        OnDownloadCompleted(task);
      else if (task->type == 4 && task->delete_local_after_upload)
        RecycleUploadedItem(task);
    }
  }
  if (!changed.empty())
    for (Uploader::ITaskListener* l : task_listeners_) l->OnTasksStateChanged(changed, last_value ? 1 : 0);
}

void TaskManager::OnDownloadCompleted(const TaskPtr& task) {
  if (!task->is_open_after_download()) {
    const std::wstring folder = task->path.parent_path().wstring();
    // Explorer is told that the folder's contents changed, so an open window on it shows the new
    // file.
    if (!folder.empty()) ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder.c_str(), nullptr);
    return;
  }
  boost::system::error_code error;
  if (!fs::is_regular_file(task->path, error)) return;  // the handler stays until the task goes
  Handler handler;
  const auto found = open_handlers_.find(task->id);
  if (found != open_handlers_.end()) handler = found->second;
  // The handler was copied out first, so erasing the entry keeps it usable and stops a second
  // opening from finding it.
  open_handlers_.erase(task->id);
  if (UploaderHolder* holder = Owner()) holder->OpenLocalFile(task, !task->keeps_file(), handler);
}

void TaskManager::RecycleUploadedItem(const TaskPtr& task) {
  // Up the chain of folder tasks, one step per level.
  for (TaskPtr current = task; current;) {
    boost::system::error_code error;
    const sarvel::core::detail::file_record record(error, current->path, false);
    if (error) return;
    if (record.kind() == sarvel::core::detail::kind_directory) {
      // A directory ends the walk whether or not it was recycled. One still holding a file stays,
      // and a later file's completion comes back here and tries again.
      if (HoldsOnlyFolders(current->path)) Util::DeleteToRecycleBin(current->path.wstring());
      return;
    }
    // The size the upload recorded: the cloud size is known only to downloads.
    const auto size = current->upload_size();
    // Both marks must match: if 480 bytes were uploaded and the file now has 500, it holds edits
    // the cloud lacks. An unknown upload size also keeps it. Returning here leaves the parent
    // folder alone too.
    if (static_cast<std::int64_t>(record.write_time) != current->source_value || !size ||
        static_cast<std::uint64_t>(*size) != record.size)
      return;  // changed since the upload was asked for: kept
    Util::DeleteToRecycleBin(current->path.wstring());
    // A finished folder upload's files lose their link to it: the folder by its id.
    TaskPtr parent = current->parent.lock();
    if (!parent && current->parent_id != 0) {
      const auto found = tasks_.find(current->parent_id);
      if (found != tasks_.end()) parent = found->second;
    }
    // Only a finished folder: its empty subfolders may still be on their way up.
    current = parent && parent->delete_local_after_upload && parent->state == StateCompleted ? parent : TaskPtr();
  }
}

void TaskManager::OnAlreadyExistsTasks() {
  UploaderHolder* holder = Owner();
  const auto listener = holder ? holder->GetCoreListener() : boost::shared_ptr<CUploaderCoreListener>();
  if (!listener) return;
  // The refused tasks are taken from the listener in one go and passed as a group to the conflict
  // manager, which deals with the user's answers.
  const std::list<TaskPtr> taken = listener->TakeTasksRefusedAsExisting();
  if (conflict_manager_) conflict_manager_->AddConflictedTasks(std::vector<TaskPtr>(taken.begin(), taken.end()));
}

void TaskManager::OnEditedFileUploadFailed(const TaskPtr& task) {
  if (!task) return;
  Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs();
  // Without registered dialogs nobody can be asked, so nothing is opened. The question shows the
  // cloud path, while the step after it uses the local one.
  if (!dialogs || !dialogs->AskGoToLocalCopy(utf8_to_wide(task->remote_path()))) return;
  Util::QueueIfPathExists(task->path.wstring(), nullptr);
}
