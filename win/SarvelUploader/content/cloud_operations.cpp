/*
 * Sends rename, create-folder and delete requests for cloud items and carries their outcomes,
 * along with those of moves and copies, back to the tree nodes. A request binds its node to a
 * static completion, which posts itself to the main frame's object on the GUI thread. There a
 * result can settle the node at once or, when the server only accepted the job, store a progress
 * under the result's href and mark the node busy. OnOperationInfo later closes that progress by
 * the same link and settles the node. Downloads that open their file are tracked apart, by task
 * id.
 */
#include "win/SarvelUploader/content/cloud_operations.hpp"

#include "core/engine/core_application.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/cloud_operation_progress.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/operation_texts.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/operation_conflict_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace {

using sarvel::core::detail::core2_error;
using sarvel::core::detail::operation_info;
using sarvel::core::detail::utf8_to_wide;

const int DiskFullText = 35220;
// The copy, delete and move ids stand for files; MakeErrorText adds one for a folder, so 35164
// becomes 35165. Renumbering one of them must keep its folder text directly behind it.
const int CopyErrorText = 35164;
const int DeleteErrorText = 35166;
const int MoveErrorText = 35168;
const int ServerConnectionText = 38518;
const int FolderAccessText = 34232;
const int GeneralErrorText = 35124;

// An error that carries nothing but an action status would read as the
// status's own name ("fs_error"): the user reads the problem in the user's language.
std::wstring DescribeError(const core2_error& error) {
  if (error.result || error.code || error.http_status != 0) {
    // Ukrainian users get the Russian text; languages other than these two fall back to English.
    const std::wstring language = Localization::GetCurrentLanguage();
    return utf8_to_wide(error.result_to_string(language == L"ru" || language == L"uk" ? "ru" : "en"));
  }
  switch (error.status) {
    case sarvel::core::detail::action_status::network_error: return Localization::GetString(ServerConnectionText);
    case sarvel::core::detail::action_status::fs_error: return Localization::GetString(FolderAccessText);
    default: return Localization::GetString(GeneralErrorText);
  }
}

// The cloud operations of the one main frame's holder; null without a frame.
CloudOperations* FrameOperations() {
  UploaderHolder* holder = GetUploaderHolder();
  TaskManager* tasks = holder ? dynamic_cast<TaskManager*>(holder) : nullptr;
  return tasks;
}

void PostToFrame(const boost::function<void(CloudOperations&)>& handler) {
  // Runs on the completing core thread, so it only finds the target and posts; the tree and the
  // progress maps are left to the handler on the GUI thread.
  CloudOperations* operations = FrameOperations();
  if (!operations) return;  // no main frame: the completion is dropped
  GUIThreadInvoker::Post([operations, handler] { handler(*operations); }, std::string());
}

// Status 1 is the only final one that gives a renamed node its new name; 2 and 3 end the operation
// without it. Other values count as still running.
bool IsFinal(std::int32_t status) { return status == 1 || status == 2 || status == 3; }

}  // namespace

// ---- the task listener ----

void CloudOperationsTaskListener::OnTasksAdded(TaskMap& tasks) { owner_->OnTasksAdded(tasks); }
void CloudOperationsTaskListener::OnTasksUpdated(TaskMap&) {}
void CloudOperationsTaskListener::OnTasksRemoved(TaskMap& tasks) { owner_->OnTasksRemoved(tasks); }
// The state value passed along is not used: OnTasksChanged reads the state from each task.
void CloudOperationsTaskListener::OnTasksStateChanged(TaskMap& tasks, std::int32_t) { owner_->OnTasksChanged(tasks); }

// ---- construction and what the owner gives ----

CloudOperations::CloudOperations() : task_listener_(this) {}

CloudOperations::~CloudOperations() = default;

// The unchecked downcast holds only while this object is the base part of a TaskManager; a
// CloudOperations created on its own must not reach it.
TaskManager& CloudOperations::Tasks() { return static_cast<TaskManager&>(*this); }

// A cast across to another base of the same object. It gives null if the task manager is not a
// tree holder, hence the null checks at the callers.
DiskTreeHolder* CloudOperations::Tree() { return dynamic_cast<DiskTreeHolder*>(&Tasks()); }

// Null while there is no holder or no core; the request methods then send nothing.
boost::shared_ptr<sarvel::core::detail::files_actions_manager> CloudOperations::FileActions() {
  UploaderHolder* holder = dynamic_cast<UploaderHolder*>(&Tasks());
  const auto core = holder ? holder->GetCore() : boost::shared_ptr<sarvel::core::detail::core_application>();
  return core ? core->files_actions_manager() : boost::shared_ptr<sarvel::core::detail::files_actions_manager>();
}

void CloudOperations::LogDetachedNode(const Node& node) {
  Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + (node ? node->data.name : std::string()) +
                           "\"");
}

// ---- requests ----

void CloudOperations::Rename(const std::string& cloudPath, const std::string& newName) {
  // The node is looked up now and bound to the request, so the completion works on this very node
  // and need not find it again by a path that may have changed. Without a node nothing is sent.
  DiskTreeHolder* tree = Tree();
  const Node node = tree ? tree->FindNode(cloudPath) : Node();
  const auto actions = FileActions();
  if (!actions || !node) return;
  actions->rename_item(cloudPath, newName,
                       boost::bind(&CloudOperations::RenameCompletedCallback, boost::placeholders::_1,
                                   boost::placeholders::_2, node, newName));
}

void CloudOperations::CreateFolder(const Node& parentNode, const std::string& name) {
  const auto actions = FileActions();
  if (!actions || !parentNode) return;
  // The path is computed from the node's place in the tree and is absent once the node is
  // detached; there is then no location to create the folder in.
  const boost::optional<std::string> path = parentNode->data.GetPath();
  if (!path) {
    LogDetachedNode(parentNode);
    return;
  }
  actions->create_directory(PathUtils::JoinCloudPath(*path, name),
                            boost::bind(&CloudOperations::CreateFolderCompletedCallback, boost::placeholders::_1,
                                        boost::placeholders::_2, parentNode, name));
}

bool CloudOperations::Delete(const std::string& cloudPath, int& result) {
  return Delete(std::vector<std::string>{cloudPath}, result);
}

// Sends one request per path, each with its own completion, so one path can fail while others
// succeed. The return value and result are the same in every case, even without a core; the real
// outcome of a path reaches OnDeleteFinished.
bool CloudOperations::Delete(const std::vector<std::string>& cloudPaths, int& result) {
  const auto actions = FileActions();
  DiskTreeHolder* tree = Tree();
  if (actions) {
    for (const std::string& path : cloudPaths) {
      // A path that is not in the tree is still sent for deletion, but with a null node, and
      // DeleteCompletedCallback then drops its completion.
      const Node node = tree ? tree->FindNode(path) : Node();
      // A new folder is kept through the listings until one holds it; deleted
      // before that, it would stay shown for good.
      if (node) node->data.isPlaceholder = false;
      actions->delete_items(path, boost::bind(&CloudOperations::DeleteCompletedCallback, boost::placeholders::_1,
                                              boost::placeholders::_2, node));
    }
  }
  result = 0;
  return true;
}

// ---- completions on core threads ----

void CloudOperations::RenameCompletedCallback(const ActionResult& result, const FileAction& action, const Node& node,
                                              const std::string& newName) {
  if (!node) return;
  // Captures by value: the posted handler runs after this function has returned, so it needs its
  // own strings and shared pointers.
  PostToFrame([=](CloudOperations& operations) { operations.OnRenameFinished(result, action, node, newName); });
}

void CloudOperations::CreateFolderCompletedCallback(const ActionResult& result, const FileAction&,
                                                    const Node& parentNode, const std::string& name) {
  if (!parentNode) return;
  PostToFrame([=](CloudOperations& operations) { operations.OnCreateFolderFinished(result, parentNode, name); });
}

void CloudOperations::DeleteCompletedCallback(const ActionResult& result, const FileAction&, const Node& node) {
  if (!node) return;
  PostToFrame([=](CloudOperations& operations) { operations.OnDeleteFinished(result, node); });
}

// Moves and copies bring no node with them; OnTransferActionFinished finds it by the action's
// source path.
void CloudOperations::MoveCompletedCallback(const ActionResult& result, const FileAction& action) {
  PostToFrame([=](CloudOperations& operations) { operations.OnMoveFinished(result, action); });
}

void CloudOperations::CopyCompletedCallback(const ActionResult& result, const FileAction& action) {
  PostToFrame([=](CloudOperations& operations) { operations.OnCopyFinished(result, action); });
}

void CloudOperations::OperationInfoCallback(const operation_info& info) {
  PostToFrame([info](CloudOperations& operations) { operations.OnOperationInfo(info); });
}

// ---- GUI-thread handlers ----

void CloudOperations::OnRenameFinished(const ActionResult& result, const FileAction& action, const Node& node,
                                       const std::string& newName) {
  // A name conflict is answered on the spot: the user is told, the waiting action is resolved, and
  // the node keeps its name and state.
  if (result && result->is_conflict()) {
    if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs())
      dialogs->ShowItemExistsMessage(utf8_to_wide(newName), node && node->data.isDirectory);
    if (action) Tasks().ResolveConflict(action->id, 1);
    return;
  }
  // Must come before the general ending below: an accepted result has also succeeded, so it would
  // otherwise give the node its new name while the server is still working.
  if (result && result->succeeded() && result->is_accepted()) {
    const boost::optional<std::string> path = node ? node->data.GetPath() : boost::none;
    if (!path) {
      LogDetachedNode(node);
      return;
    }
    // The href is the key by which OnOperationInfo erases this progress, through info.link. The
    // new name is not written here; it follows when the final status is 1.
    StartOperationProgress(result->href(), *path, action ? action->destination_path() : std::string(), false);
    SetNodeState(StateServerOperation, node);
    return;
  }
  // The request ended without a server job. Success writes the new name; failure leaves the old
  // one and shows the error text, if there is one.
  ApplyNameAndShowResult(MakeResult(result, KindRename, node), newName, node);
}

void CloudOperations::OnMoveFinished(const ActionResult& result, const FileAction& action) {
  OnTransferActionFinished(result, action, KindMove);
}

void CloudOperations::OnCopyFinished(const ActionResult& result, const FileAction& action) {
  OnTransferActionFinished(result, action, KindCopy);
}

void CloudOperations::OnTransferActionFinished(const ActionResult& result, const FileAction& action,
                                               std::int32_t kind) {
  DiskTreeHolder* tree = Tree();
  // A missing action also ends in a null node, so past the check below action can be used without
  // testing it again.
  const Node node = tree && action ? tree->FindNode(action->source) : Node();
  if (!node) return;
  if (result && result->is_conflict()) {
    // Unlike a rename, the conflict is handed to the conflict manager, and the node's state is not
    // touched here.
    if (const auto& conflicts = Tasks().GetConflictManager()) conflicts->AddConflictedAction(action);
    return;
  }
  if (result && result->succeeded() && result->is_accepted()) {
    const boost::optional<std::string> path = node->data.GetPath();
    if (!path) {
      LogDetachedNode(node);
      return;
    }
    StartOperationProgress(result->href(), *path, action->destination_path(), kind == KindCopy);
    SetNodeState(StateServerOperation, node);
    return;
  }
  ShowResult(MakeResult(result, kind, node), node);
}

// Changes only the node's state, never its place in the tree: an accepted deletion shows as state
// 6, any other outcome goes through ShowResult back to idle.
void CloudOperations::OnDeleteFinished(const ActionResult& result, const Node& node) {
  if (result && result->succeeded() && result->is_accepted()) {
    const boost::optional<std::string> path = node ? node->data.GetPath() : boost::none;
    if (!path) {
      LogDetachedNode(node);
      return;
    }
    // Assigning through the index replaces a progress already stored under the same href, so there
    // is one per server operation.
    operation_progress_[result->href()] = MakeDeleteProgress(*path);
    SetNodeState(StateServerDelete, node);
    return;
  }
  ShowResult(MakeResult(result, KindDelete, node), node);
}

void CloudOperations::OnCreateFolderFinished(const ActionResult& result, const Node& parentNode,
                                             const std::string& name) {
  // A null result counts as a failed creation.
  FinishCreateFolder(parentNode, name, result && result->succeeded());
}

void CloudOperations::FinishCreateFolder(const Node& parentNode, const std::string& name, bool succeeded) {
  if (!parentNode) return;
  const boost::optional<std::string> path = parentNode->data.GetPath();
  if (!path) {
    LogDetachedNode(parentNode);
    return;
  }
  DiskTreeHolder* tree = Tree();
  if (!tree) return;
  // The parent's listing is requested after a failure as well, and before the tree hears how the
  // creation ended.
  tree->RequestFolderContent(*path, false);
  tree->OnCreateFolderResult(parentNode, name, succeeded);
}

// Takes the core's reports on server operations, running or finished, and brings the source node's
// state in line with them.
void CloudOperations::OnOperationInfo(const operation_info& info) {
  const bool final = IsFinal(info.status);
  // Done before the node lookup, so the progress ends even when the source is no longer in the
  // tree.
  if (final) operation_progress_.erase(info.link);
  DiskTreeHolder* tree = Tree();
  const Node node = tree ? tree->FindNode(info.source) : Node();
  if (!node) return;
  // These numbers are the info's own and do not match Kind: 0 is handled as a delete here, while
  // Kind's 0 is a rename.
  switch (info.kind) {
    case 0:
      if (final)
        ShowResult(MakeResult(), node);
      else
        SetNodeState(StateServerDelete, node);
      break;
    case 1: {
      // With the same parent on both sides the move is a rename. For example, docs/a.txt to
      // docs/b.txt with status 1 yields the name b.txt; docs/a.txt to pics/a.txt yields an empty
      // name, and the node only returns to idle.
      const bool same = PathUtils::HasSameParent(info.source, info.destination);
      if (final) {
        const std::string name = info.status == 1 && same ? PathUtils::GetCloudName(info.destination) : std::string();
        // The result made here is a success for statuses 2 and 3 too, so they show no error
        // dialog; the empty name keeps ApplyNameAndShowResult from renaming the node.
        ApplyNameAndShowResult(MakeResult(), name, node);
        // The rename did not happen: the node shows its old name again.
        if (info.status != 1) node->data.SetName(PathUtils::GetCloudName(info.source));
      } else {
        // Tells the tree of the coming name while the server still works. The tree pointer needs
        // no check, since the node was found through it.
        if (same) tree->SetPendingRename(info.source, info.destination);
        SetNodeState(StateServerOperation, node);
      }
      break;
    }
    case 2:
      if (final)
        ShowResult(MakeResult(), node);
      else
        SetNodeState(StateServerOperation, node);
      break;
    default:
      break;  // uploads, the trash: only their progress ends
  }
}

// ---- inner steps ----

void CloudOperations::StartOperationProgress(const std::string& href, const std::string& sourcePath,
                                             const std::string& destinationPath, bool isCopy) {
  operation_progress_[href] = MakeMoveCopyProgress(sourcePath, destinationPath, isCopy);
}

// The tree is notified on each call, even if the state is the one the node already had.
void CloudOperations::SetNodeState(std::int32_t state, const Node& node) {
  if (!node) return;
  node->data.operationState = state;
  if (DiskTreeHolder* tree = Tree()) tree->OnNodesChanged(node);
}

// A null result gives a failure with an empty text: ShowResult then opens no dialog but still
// returns the node to idle.
CloudOperations::Result CloudOperations::MakeResult(const ActionResult& result, std::int32_t kind, const Node& node) {
  const auto made = boost::make_shared<COperationResult>();
  made->success = result && result->succeeded();
  made->errorText = MakeErrorText(result, kind, node);
  return made;
}

CloudOperations::Result CloudOperations::MakeResult() {
  const auto made = boost::make_shared<COperationResult>();
  made->success = true;
  return made;
}

// An empty text means that nothing is shown. The order of the checks matters: a conflict is
// answered elsewhere, a delete that meets 404 has reached its goal, and lack of space has one text
// for all kinds, so it is tested before the kind.
std::wstring CloudOperations::MakeErrorText(const ActionResult& result, std::int32_t kind, const Node& node) {
  if (!result || result->succeeded() || result->is_conflict()) return std::wstring();
  const boost::shared_ptr<core2_error> error = result->to_error();
  if (!node || !error) return std::wstring();
  if (kind == KindDelete && error->get_http_status() == 404) return std::wstring();  // already gone
  if (error->is_not_enough_space()) return Localization::GetString(DiskFullText);
  if (kind > KindDelete) return std::wstring();
  // Rename and move share a text. A failed rename of a folder starts from 35168 and ends at 35169;
  // a failed copy of a file stays at 35164.
  int id = kind == KindCopy ? CopyErrorText : kind == KindDelete ? DeleteErrorText : MoveErrorText;
  if (node->data.isDirectory) ++id;
  return OperationTexts::Fill(id, {{L"object_name", node->data.displayName}, {L"error_text", DescribeError(*error)}});
}

void CloudOperations::ShowResult(const Result& result, const Node& node) {
  if (!node) return;
  if (result && !result->success && !result->errorText.empty()) {
    if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs()) dialogs->ShowMessage(result->errorText);
  }
  // Tested after the dialog, so a node that has lost its parent by then is left as it is.
  if (!node->parent.expired()) SetNodeState(Uploader::NodeStateIdle, node);
}

void CloudOperations::ApplyNameAndShowResult(const Result& result, const std::string& newName, const Node& node) {
  // An empty name means there is no rename to apply, and an unchanged name is skipped so that the
  // tree is not told of a rename that changes nothing.
  if (!newName.empty() && node && result && result->success && newName != node->data.name) {
    // Copied before SetName overwrites it, because the tree is given both the node and its former
    // name.
    const std::string old = node->data.name;
    node->data.SetName(newName);
    if (DiskTreeHolder* tree = Tree()) tree->NoteConfirmedRename(node, old);
  }
  ShowResult(result, node);
}

// ---- tracking ----

void CloudOperations::OnTimer() {
  // A reference held across each tick: a tick may end in a window's message
  // that drops the progress from its map.
  for (const auto& entry : std::map<std::string, boost::shared_ptr<CloudOperationProgress>>(operation_progress_))
    if (entry.second) entry.second->OnTimer();
  // This copy is taken after the first loop has ended, so downloads dropped during the operations'
  // ticks are no longer visited.
  for (const auto& entry : std::map<std::uint32_t, boost::shared_ptr<CloudOperationProgress>>(download_progress_))
    if (entry.second) entry.second->OnTimer();
}

// Erasing by key removes all hidden marks of the task, however often it was hidden, and does
// nothing for an unknown id.
void CloudOperations::ForgetDownload(std::uint32_t taskId) {
  download_progress_.erase(taskId);
  hidden_downloads_.erase(taskId);
}

void CloudOperations::StoreDownloadProgress(const TaskPtr& task) {
  const auto progress = MakeDownloadProgress(task);
  // If no progress could be made, an entry already stored for the task stays.
  if (progress) download_progress_[task->id] = progress;
}

void CloudOperations::TrackDownloadProgress(std::uint32_t taskId, bool hidden) {
  if (hidden) {
    // The mark outlives the erased progress: it stops OnTasksAdded from creating one for this id,
    // so a task can be hidden before it is reported as added.
    hidden_downloads_.emplace(taskId, true);
    download_progress_.erase(taskId);
    return;
  }
  hidden_downloads_.erase(taskId);
  const TaskMap& tasks = Tasks().GetTasks();
  const auto found = tasks.find(taskId);
  // A task that is not known yet gets its progress later from OnTasksAdded, now that the mark is
  // gone. A known one gets it here, without the type and open-after-download checks made there.
  if (found != tasks.end() && found->second) StoreDownloadProgress(found->second);
}

void CloudOperations::ClearDownloadTracking() {
  // Moved out first: a progress window closing as it goes must find the maps consistent.
  std::map<std::uint32_t, boost::shared_ptr<CloudOperationProgress>> progress;
  // The entries are released when the local map goes out of scope, after both members are already
  // empty.
  progress.swap(download_progress_);
  hidden_downloads_.clear();
}

void CloudOperations::OnTasksAdded(const TaskMap& tasks) {
  for (const auto& entry : tasks) {
    const TaskPtr& task = entry.second;
    if (!task || task->type != 2 || !task->is_open_after_download()) continue;
    // A hidden download keeps running as a task; it just gets no progress.
    if (hidden_downloads_.count(task->id) != 0) continue;
    StoreDownloadProgress(task);
  }
}

void CloudOperations::OnTasksRemoved(const TaskMap& tasks) {
  // No filter by type is needed, since forgetting a task that was never tracked has no effect.
  for (const auto& entry : tasks)
    if (entry.second) ForgetDownload(entry.second->id);
}

void CloudOperations::OnTasksChanged(const TaskMap& tasks) {
  for (const auto& entry : tasks) {
    const TaskPtr& task = entry.second;
    if (!task || task->type != 2 || !task->is_open_after_download()) continue;
    // These are task states, not the node states 5 and 6 defined in the class. The download's
    // tracking ends here, and a later removal of the task finds nothing left to erase.
    if (task->state == 5 || task->state == 6) ForgetDownload(task->id);
  }
}
