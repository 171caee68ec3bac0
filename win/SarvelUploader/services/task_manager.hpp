#pragma once
// The GUI side's owner of the user's transfer tasks and the entry point
// through which the windows start transfers and file operations on cloud
// items: it checks the user's input, forwards transfers to the core facade,
// keeps the latest object of every transfer task, and runs on the GUI thread
// what follows the core's task events. A base of the service holder, which
// it reaches as its owner. GUI thread only.
#include "win/SarvelUploader/content/cloud_operations.hpp"
#include "win/SarvelUploader/services/task_listener.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

namespace sarvel::core::detail {
class core_application;
class task2;
struct transfer_summary;
}  // namespace sarvel::core::detail

class COperationConflictManager;
class UploaderHolder;

namespace Uploader {

class IDiskContent;
class ILocalFileHandler;

class ITaskManager {
public:
  using TaskPtr = boost::shared_ptr<sarvel::core::detail::task2>;
  using TaskMap = ITaskListener::TaskMap;
  using Summary = boost::shared_ptr<sarvel::core::detail::transfer_summary>;
  using Handler = boost::shared_ptr<ILocalFileHandler>;

  virtual void AddTaskListener(ITaskListener* listener) = 0;
  virtual void RemoveTaskListener(ITaskListener* listener) = 0;
  virtual TaskMap& GetTasks() = 0;
  virtual Summary GetTransferSummary() = 0;
  // The task id; 0 when the core refused.
  virtual std::uint32_t Download(const std::string& cloudPath, const std::wstring& localFolder,
                                 const std::wstring& name) = 0;
  // 1 when the kept local copy was opened (no task); else the task id, 0 when refused.
  virtual std::uint32_t DownloadAndOpen(const std::string& cloudPath, const Handler& handler, bool viewOnly) = 0;
  virtual void Upload(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
                      bool deleteLocal) = 0;
  virtual void UploadScreenshot(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
                                bool afterCopy) = 0;
  virtual void UploadChosenFiles(const std::string& cloudFolder, HWND owner) = 0;
  virtual void CopyItems(const std::vector<std::string>& cloudPaths, const std::string& destination) = 0;
  virtual void MoveItems(const std::vector<std::string>& cloudPaths, const std::string& destination) = 0;
  virtual void RenameItem(const std::string& cloudPath, const std::string& newName) = 0;
  virtual bool CanRenameNode(const DiskNodePtr& node) = 0;
  virtual bool DeleteItems(const std::vector<std::string>& cloudPaths, int& result) = 0;
  virtual bool DeleteItem(const std::string& cloudPath, int& result) = 0;
  virtual bool CanDeleteNode(const DiskNodePtr& node) = 0;
  virtual DiskNodePtr AddNewFolderNode(const DiskNodePtr& parent) = 0;
  virtual void CreateFolder(const DiskNodePtr& placeholder, const std::string& name) = 0;
  virtual bool ReservedQuery1() = 0;
  virtual bool ReservedQuery2() = 0;
  virtual void StopAllTasks() = 0;
  virtual void StartAllTasks() = 0;
  virtual void StartTask(const TaskPtr& task) = 0;
  virtual void Reserved1(std::int32_t value) = 0;
  virtual void StopTask(const TaskPtr& task) = 0;
  virtual void DeleteTask(const TaskPtr& task) = 0;
  virtual void DeleteFinishedTasks() = 0;
  virtual void DeleteAllTasks() = 0;
  virtual void Reserved2(std::int32_t value) = 0;
  virtual void Reserved3(std::int32_t value) = 0;
  virtual void Reserved4(std::int32_t value) = 0;
  virtual void HideDownloadProgress(std::uint32_t taskId) = 0;
  virtual void ShowDownloadProgress(std::uint32_t taskId) = 0;
  virtual void SetOpenHandler(std::uint32_t taskId, const Handler& handler) = 0;

protected:
  virtual ~ITaskManager() = default;
};

}  // namespace Uploader

class TaskManager : public Uploader::ITaskManager, public CloudOperations {
public:
  using TaskPtr = Uploader::ITaskManager::TaskPtr;
  using TaskMap = Uploader::ITaskManager::TaskMap;

  TaskManager();
  ~TaskManager() override;
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  void AddTaskListener(Uploader::ITaskListener* listener) override;
  void RemoveTaskListener(Uploader::ITaskListener* listener) override;
  TaskMap& GetTasks() override { return tasks_; }
  Summary GetTransferSummary() override { return last_summary_; }
  std::uint32_t Download(const std::string& cloudPath, const std::wstring& localFolder,
                         const std::wstring& name) override;
  std::uint32_t DownloadAndOpen(const std::string& cloudPath, const Handler& handler, bool viewOnly) override;
  void Upload(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
              bool deleteLocal) override;
  void UploadScreenshot(const std::wstring& localPath, const std::string& cloudDestination, bool publish,
                        bool afterCopy) override;
  void UploadChosenFiles(const std::string& cloudFolder, HWND owner) override;
  void CopyItems(const std::vector<std::string>& cloudPaths, const std::string& destination) override;
  void MoveItems(const std::vector<std::string>& cloudPaths, const std::string& destination) override;
  void RenameItem(const std::string& cloudPath, const std::string& newName) override;
  bool CanRenameNode(const Uploader::DiskNodePtr& node) override;
  bool DeleteItems(const std::vector<std::string>& cloudPaths, int& result) override;
  bool DeleteItem(const std::string& cloudPath, int& result) override;
  bool CanDeleteNode(const Uploader::DiskNodePtr& node) override;
  Uploader::DiskNodePtr AddNewFolderNode(const Uploader::DiskNodePtr& parent) override;
  void CreateFolder(const Uploader::DiskNodePtr& placeholder, const std::string& name) override;
  bool ReservedQuery1() override { return true; }
  bool ReservedQuery2() override { return true; }
  void StopAllTasks() override;
  void StartAllTasks() override;
  void StartTask(const TaskPtr& task) override;
  void Reserved1(std::int32_t) override {}
  void StopTask(const TaskPtr& task) override;
  void DeleteTask(const TaskPtr& task) override;
  void DeleteFinishedTasks() override;
  void DeleteAllTasks() override;
  void Reserved2(std::int32_t) override {}
  void Reserved3(std::int32_t) override {}
  void Reserved4(std::int32_t) override {}
  void HideDownloadProgress(std::uint32_t taskId) override;
  void ShowDownloadProgress(std::uint32_t taskId) override;
  void SetOpenHandler(std::uint32_t taskId, const Handler& handler) override;

  // The core's answer to a conflict of a transfer task or a file action
  // (1 cancel, 2 overwrite, 4 copy under a new name, 8 for all).
  int ResolveConflict(std::uint32_t taskId, std::uint32_t options);
  // The main frame's one-second tick, before the cloud operations' own.
  void UpdateTrayStatus();
  // The GUI-thread handlers of the core listener's posts.
  void OnTaskEvent();
  void OnAlreadyExistsTasks();
  void OnEditedFileUploadFailed(const TaskPtr& task);

  const boost::shared_ptr<COperationConflictManager>& GetConflictManager() const { return conflict_manager_; }
  const std::list<Uploader::ITaskListener*>& GetTaskListeners() const { return task_listeners_; }
  const std::map<std::uint32_t, Handler>& GetOpenHandlers() const { return open_handlers_; }

protected:
  // What the main frame does when the transfer summary changed: the drop
  // zone redrawn, the tray icon modified (timer 3001 when that fails), and the
  // task node of every live main window refreshed. The frame lives in a layer
  // above; without it nothing is shown.
  virtual void OnTransferSummaryChanged() {}

private:
  UploaderHolder* Owner();
  boost::shared_ptr<sarvel::core::detail::core_application> Core();
  Uploader::IDiskContent* Content();
  bool OpenSynchronizedCopy(const std::string& cloudPath, const Handler& handler);
  TaskPtr StoreTask(const TaskPtr& task);
  void OnDownloadCompleted(const TaskPtr& task);
  void RecycleUploadedItem(const TaskPtr& task);

  std::list<Uploader::ITaskListener*> task_listeners_;
  TaskMap tasks_;
  Summary last_summary_;
  boost::shared_ptr<COperationConflictManager> conflict_manager_;
  std::map<std::uint32_t, Handler> open_handlers_;
  // The state of each task as its last changed event showed it.
  std::map<std::uint32_t, std::int32_t> changed_states_;
};
