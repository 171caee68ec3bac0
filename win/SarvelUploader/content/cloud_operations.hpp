#pragma once
// The user's file operations on cloud items (rename, create folder, delete,
// and the completions of the task manager's move and copy): requests go to
// the core's file actions; completions arrive on core threads and are only
// forwarded to the GUI thread, where the tree node is updated, an error is
// shown, a conflict answered, or an operation the server accepted (202) gets
// a progress that lives until the core reports its end. Second base of the
// task manager; everything but the completion functions runs on the GUI thread.
#include "core/managers/files_actions_manager.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/task_listener.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sarvel::core::detail {
class action_base_result;
class core_application;
class task2;
}  // namespace sarvel::core::detail

class CloudOperationProgress;
class CloudOperations;
class DiskTreeHolder;
class TaskManager;

// How the task manager reports its transfer tasks to the cloud operations:
// downloads that open their file get a progress window.
class CloudOperationsTaskListener : public Uploader::ITaskListener {
public:
  explicit CloudOperationsTaskListener(CloudOperations* owner) : owner_(owner) {}

  void OnTasksAdded(TaskMap& tasks) override;
  void OnTasksUpdated(TaskMap& tasks) override;
  void OnTasksRemoved(TaskMap& tasks) override;
  void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) override;

private:
  CloudOperations* owner_;
};

class CloudOperations {
public:
  using ActionResult = boost::shared_ptr<sarvel::core::detail::action_base_result>;
  using FileAction = boost::shared_ptr<sarvel::core::detail::files_actions_manager::file_action>;
  using Node = Uploader::DiskNodePtr;
  using TaskPtr = boost::shared_ptr<sarvel::core::detail::task2>;
  using TaskMap = Uploader::ITaskListener::TaskMap;

  struct COperationResult {
    bool success = false;
    std::wstring errorText;  // empty: nothing to report
  };
  using Result = boost::shared_ptr<COperationResult>;

  // Operation kinds that choose the texts.
  enum Kind : std::int32_t { KindRename = 0, KindMove = 1, KindCopy = 2, KindDelete = 3 };
  // Node states written here: a move, copy or rename runs on the server (5), a delete (6).
  static constexpr std::int32_t StateServerOperation = 5;
  static constexpr std::int32_t StateServerDelete = 6;

  CloudOperations();
  ~CloudOperations();
  CloudOperations(const CloudOperations&) = delete;
  CloudOperations& operator=(const CloudOperations&) = delete;

  // ---- requests (GUI thread; nothing is sent without the core) ----
  void Rename(const std::string& cloudPath, const std::string& newName);
  void CreateFolder(const Node& parentNode, const std::string& name);
  bool Delete(const std::string& cloudPath, int& result);
  bool Delete(const std::vector<std::string>& cloudPaths, int& result);

  // ---- completions on core threads: posted to the main frame's operations ----
  static void RenameCompletedCallback(const ActionResult& result, const FileAction& action, const Node& node,
                                      const std::string& newName);
  static void CreateFolderCompletedCallback(const ActionResult& result, const FileAction& action,
                                            const Node& parentNode, const std::string& name);
  static void DeleteCompletedCallback(const ActionResult& result, const FileAction& action, const Node& node);
  static void MoveCompletedCallback(const ActionResult& result, const FileAction& action);
  static void CopyCompletedCallback(const ActionResult& result, const FileAction& action);
  // The core's cloud operations service publishes here.
  static void OperationInfoCallback(const sarvel::core::detail::operation_info& info);

  // ---- GUI-thread handlers ----
  void OnRenameFinished(const ActionResult& result, const FileAction& action, const Node& node,
                        const std::string& newName);
  void OnMoveFinished(const ActionResult& result, const FileAction& action);
  void OnCopyFinished(const ActionResult& result, const FileAction& action);
  void OnDeleteFinished(const ActionResult& result, const Node& node);
  void OnCreateFolderFinished(const ActionResult& result, const Node& parentNode, const std::string& name);
  void FinishCreateFolder(const Node& parentNode, const std::string& name, bool succeeded);
  void OnOperationInfo(const sarvel::core::detail::operation_info& info);

  // ---- tracking (GUI thread) ----
  // The main frame's one-second tick, after the task manager's own work.
  void OnTimer();
  void TrackDownloadProgress(std::uint32_t taskId, bool hidden);
  // The core's stop: the downloads' progress and the hidden downloads go; the
  // operations' progress stays.
  void ClearDownloadTracking();
  void OnTasksAdded(const TaskMap& tasks);
  void OnTasksRemoved(const TaskMap& tasks);
  void OnTasksChanged(const TaskMap& tasks);

  // ---- inner steps ----
  void StartOperationProgress(const std::string& href, const std::string& sourcePath,
                              const std::string& destinationPath, bool isCopy);
  void SetNodeState(std::int32_t state, const Node& node);
  static Result MakeResult(const ActionResult& result, std::int32_t kind, const Node& node);
  static Result MakeResult();
  static std::wstring MakeErrorText(const ActionResult& result, std::int32_t kind, const Node& node);
  void ShowResult(const Result& result, const Node& node);
  void ApplyNameAndShowResult(const Result& result, const std::string& newName, const Node& node);

  Uploader::ITaskListener* GetTaskListener() { return &task_listener_; }
  const std::map<std::string, boost::shared_ptr<CloudOperationProgress>>& GetOperationProgress() const {
    return operation_progress_;
  }
  const std::map<std::uint32_t, boost::shared_ptr<CloudOperationProgress>>& GetDownloadProgress() const {
    return download_progress_;
  }
  const std::multimap<std::uint32_t, bool>& GetHiddenDownloads() const { return hidden_downloads_; }

private:
  TaskManager& Tasks();
  DiskTreeHolder* Tree();
  boost::shared_ptr<sarvel::core::detail::files_actions_manager> FileActions();
  static void LogDetachedNode(const Node& node);
  // A move and a copy differ only in their kind.
  void OnTransferActionFinished(const ActionResult& result, const FileAction& action, std::int32_t kind);
  void StoreDownloadProgress(const TaskPtr& task);
  void ForgetDownload(std::uint32_t taskId);

  CloudOperationsTaskListener task_listener_;
  std::map<std::string, boost::shared_ptr<CloudOperationProgress>> operation_progress_;
  std::map<std::uint32_t, boost::shared_ptr<CloudOperationProgress>> download_progress_;
  std::multimap<std::uint32_t, bool> hidden_downloads_;
};
