#include "win/SarvelUploader/services/uploader_core_listener.hpp"

#include "core/http/connection_detector.hpp"
#include "core/push/share_notification.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/make_shared.hpp>

#include <sstream>

namespace Uploader {

CSharedEventInfo::CSharedEventInfo(int notification_type_value, int action_type_value, const std::string& folder_text,
                                   const std::string& user_text, const std::string& action_path_text,
                                   const std::string& action_url_text, const std::string& name_text)
    : notification_type(notification_type_value),
      action_type(action_type_value),
      folder(sarvel::core::detail::utf8_to_wide(folder_text)),
      user(sarvel::core::detail::utf8_to_wide(user_text)),
      action_path(sarvel::core::detail::utf8_to_wide(action_path_text)),
      action_url(sarvel::core::detail::utf8_to_wide(action_url_text)),
      name(sarvel::core::detail::utf8_to_wide(name_text)) {}

}  // namespace Uploader

namespace {

// The disk's root as a folder named to the user.
constexpr int DiskRootName = 30116;

// The notices whose text names the folder that now holds the item.
bool NamesHoldingFolder(sarvel::core::detail::share_notification_type type) {
  using kind = sarvel::core::detail::share_notification_type;
  return type == kind::file_created || type == kind::file_moved || type == kind::folder_created ||
         type == kind::folder_moved;
}

bool LiesInDiskRoot(const std::string& cloud_path) {
  std::string path = cloud_path.rfind("disk:", 0) == 0 ? cloud_path.substr(5) : cloud_path;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return !path.empty() && path.find('/') == std::string::npos;
}

// Work for the holder, which is looked up when the functor runs: after the
// frame is gone nothing runs at all.
template <typename Work>
bool PostToHolder(Work work, const std::string& key) {
  return GUIThreadInvoker::Post(
      [work] {
        if (UploaderHolder* holder = GetUploaderHolder()) work(*holder);
      },
      key);
}

const std::int32_t FinishedKind = 5;

}  // namespace

std::int32_t CUploaderCoreListener::TaskEventCategory(std::int32_t kind) {
  switch (kind) {
    case 0: return 1;
    case 3: return 4;
    case 8: return 2;
    default: return 3;
  }
}

void CUploaderCoreListener::on_task_event(std::int32_t kind, const task_ptr& task, bool value) {
  if (!GetUploaderHolder() || stopped_ || !task) return;
  const bool exists_error = kind == FinishedKind && task->is_already_exists_error();
  if (kind == FinishedKind && !exists_error && task->editor)
    PostToHolder([task](UploaderHolder& holder) { holder.OnEditedFileUploadFailed(task); }, std::string());
  if (exists_error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refused_as_existing_.push_back(task);
    }
    PostToHolder([](UploaderHolder& holder) { holder.OnAlreadyExistsTasks(); }, "DiskResourceAlreadyExistsError");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[TaskEventCategory(kind)][task->id] = task;
    last_value_ = value;
  }
  PostToHolder([](UploaderHolder& holder) { holder.OnTaskEvent(); }, "OnTaskEvent");
}

void CUploaderCoreListener::OnDiffEvent() {
  if (!GetUploaderHolder() || stopped_) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnDiffEvent(); }, "OnDiffEvent");
}

void CUploaderCoreListener::on_events_available() { OnDiffEvent(); }

void CUploaderCoreListener::OnConfigUpdated() {
  if (!GetUploaderHolder() || stopped_) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnConfigUpdated(); }, "OnConfigUpdated");
}

void CUploaderCoreListener::on_rivule_notification(const std::string& notification) {
  if (!GetUploaderHolder()) return;
  PostToHolder([notification](UploaderHolder& holder) { holder.OnRivuleNotification(notification); }, std::string());
}

void CUploaderCoreListener::on_share_notification_event(const std::string& folder,
                                                        sarvel::core::detail::share_notification_type type,
                                                        const std::string& user,
                                                        sarvel::core::detail::share_notification_action_type action,
                                                        const std::string& action_path, const std::string& action_url,
                                                        const std::string& name) {
  if (!GetUploaderHolder()) return;
  std::ostringstream line;
  line << "on_share_notification_event() : in folder \"" << folder << "\"; notification_type \""
       << static_cast<int>(type) << "\"; user \"" << user << "\"; action_type \"" << static_cast<int>(action)
       << "\"; action_path \"" << action_path << "\"; action_url \"" << action_url << "\"; name \"" << name
       << "\";";
  Logging::WriteGuiLogLine(line.str());
  // An item of the disk's root has no folder above it but the disk, and the
  // core names the item itself there ("a.txt" added to "a.txt").
  const std::string holding = NamesHoldingFolder(type) && LiesInDiskRoot(action_path)
                                  ? sarvel::core::detail::wide_to_utf8(Localization::GetString(DiskRootName))
                                  : folder;
  const auto info = boost::make_shared<Uploader::CSharedEventInfo>(static_cast<int>(type), static_cast<int>(action),
                                                                   holding, user, action_path, action_url, name);
  PostToHolder([info](UploaderHolder& holder) { holder.OnShareEvent(info); }, std::string());
}

void CUploaderCoreListener::on_auth_denied() {
  if (!GetUploaderHolder()) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnAuthDenied(); }, std::string());
}

void CUploaderCoreListener::on_trash_cleaned() {
  if (!GetUploaderHolder()) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnTrashCleaned(); }, std::string());
}

void CUploaderCoreListener::on_logs_requested() {
  if (!GetUploaderHolder()) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnLogsRequested(); }, std::string());
}

void CUploaderCoreListener::on_connection_state(const sarvel::core::detail::connection_state_param& param) {
  if (!GetUploaderHolder() || stopped_) return;
  const bool connected = param.connected;
  PostToHolder([connected](UploaderHolder& holder) { holder.OnConnectionStateChanged(connected); }, std::string());
}

void CUploaderCoreListener::on_disk_info(const boost::shared_ptr<sarvel::core::detail::disk_info>&) {
  if (!GetUploaderHolder() || stopped_) return;
  PostToHolder([](UploaderHolder& holder) { holder.OnDiskInfoChanged(); }, std::string());
}

CUploaderCoreListener::TaskEvents CUploaderCoreListener::TakeTaskEvents(bool& last_value) {
  TaskEvents taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(pending_);
  last_value = last_value_;
  return taken;
}

std::list<CUploaderCoreListener::task_ptr> CUploaderCoreListener::TakeTasksRefusedAsExisting() {
  std::list<task_ptr> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(refused_as_existing_);
  return taken;
}
