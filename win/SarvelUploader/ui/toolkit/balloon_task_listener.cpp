/*
 * Turns batches of finished, failed and newly added tasks into tray balloons. A completed transfer
 * is either dealt with at once by TryShowDoneBalloon or remembered in last_completed_ and a
 * counter, from which ShowSummaryBalloon later builds one balloon for the group. last_completed_
 * is set exactly while a counter is above zero, and the summary clears all three together. They
 * have no lock, so calls must stay on the one thread that delivers the batches. Click handlers
 * hold copies of paths, addresses and ids, never the task itself.
 */
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"

#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_errors.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

using sarvel::core::detail::task2;
using sarvel::core::detail::utf8_to_wide;

namespace {

// The first row is compared with a task's type, the second with its state. The ranges overlap: 4
// is Upload as a type but Queued as a state.
constexpr std::int32_t Download = 2, Upload = 4, ScreenshotUpload = 9, PhotoDownload = 10;
constexpr std::int32_t Queued = 4, Completed = 5, Failed = 6;

// A stored handle can outlive its window, so a non-null value alone is not enough.
bool FrameWindowExists() {
  const HWND window = MainFrameRegistry::Get().window;
  return window && ::IsWindow(window);
}

bool IsLoggedIn() {
  Uploader::IUploader* uploader = GetUploader();
  return uploader && uploader->IsCoreStarted();
}

// The downloads the windows do not show (opened for viewing).
bool IsHidden(const task2& task) {
  // Without a holder no task counts as hidden.
  UploaderHolder* holder = GetUploaderHolder();
  return holder && holder->GetHiddenDownloads().count(task.id) != 0;
}

std::wstring LocalName(const task2& task) { return task.path.filename().wstring(); }

std::wstring CloudName(const task2& task) { return utf8_to_wide(PathUtils::GetCloudName(task.remote_path())); }

bool InScreenshotsFolder(const task2& task) {
  const std::string folder = Balloons::GetScreenshotsFolder();
  // An unset folder must match nothing; without the empty test it would match any path whose
  // parent comes back empty.
  return !folder.empty() && PathUtils::GetCloudParent(task.remote_path()) == folder;
}

std::wstring Titled(int id, const std::wstring& name) { return LocalizedText(id).Arg(L"file_name", name).Str(); }

void ShowLocalItem(const std::wstring& path) { Util::QueueIfPathExists(path); }

void ShowTransferList() {
  if (UploaderHolder* holder = GetUploaderHolder()) holder->ShowTransfers();
}

void ShowTransferListAt(std::uint32_t taskId) {
  if (Uploader::IUploader* uploader = GetUploader())
    uploader->OpenMainWindow(
        Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::Transfers, 0, std::string(),
                                        static_cast<std::int32_t>(taskId)));
}

}  // namespace

void CBalloonDisplayerTaskListener::OnTasksAdded(TaskMap& tasks) {
  // IsLoggedIn also proves that GetUploader() is not null, which the next statement relies on, so
  // it has to come first.
  if (tasks.empty() || !FrameWindowExists() || !IsLoggedIn()) return;
  // Queue balloons only while the core works offline.
  if (GetUploader()->IsConnected()) return;
  for (const auto& entry : tasks) {
    const TaskPtr& task = entry.second;
    if (!task || task->parent_id != 0 || IsHidden(*task)) continue;
    if (task->state == Queued || task->state == Completed || task->state == Failed) continue;
    if (task->type == Download || task->type == Upload) ShowQueuedBalloon(task);
  }
}

void CBalloonDisplayerTaskListener::OnTasksUpdated(TaskMap& /*tasks*/) {}

void CBalloonDisplayerTaskListener::OnTasksRemoved(TaskMap& /*tasks*/) {}

void CBalloonDisplayerTaskListener::OnTasksStateChanged(TaskMap& tasks, std::int32_t value) {
  if (tasks.empty() || !FrameWindowExists() || !IsLoggedIn()) return;
  for (const auto& entry : tasks) {
    const TaskPtr& task = entry.second;
    // Tasks with a parent are skipped, so a parent with fifty children counts as one transfer and
    // gives one balloon.
    if (!task || task->parent_id != 0) continue;
    const bool transfer = task->type == Download || task->type == PhotoDownload || task->type == Upload;
    if (transfer && task->state == Completed) {
      std::uint32_t& counter = task->type == Upload ? uploads_completed_ : downloads_completed_;
      // A hidden task never reaches TryShowDoneBalloon. Hidden or already handled tasks raise a
      // counter only once an ordinary transfer of the same direction has started it: hidden then
      // ordinary gives 1 and a summary naming the item, ordinary then hidden gives 2 and the
      // general text.
      if (IsHidden(*task) || TryShowDoneBalloon(task)) {
        if (counter > 0) ++counter;
      } else {
        last_completed_ = task;
        ++counter;
      }
    } else if ((transfer || task->type == ScreenshotUpload) && task->state == Failed) {
      // An "already exists" failure stays silent.
      if (!task->is_already_exists_error()) ShowErrorBalloon(task);
    } else if (task->type == ScreenshotUpload && task->state == Completed) {
      TryShowDoneBalloon(task);
    }
  }
  // Runs after the loop so that this batch's completions are included. While the value is zero the
  // counts carry over to later batches.
  if (value) ShowSummaryBalloon();
}

void CBalloonDisplayerTaskListener::ShowQueuedBalloon(const TaskPtr& task) {
  const bool download = task->type == Download;
  auto balloon = CBalloonInfo::Make(Localization::GetString(download ? 34100 : 34101), Localization::GetString(34102),
                                    download ? 20176 : 20178, download ? 20177 : 20179, 0);
  balloon->onClick = &ShowTransferList;
  displayer_->ShowOrQueue(balloon);
}

// Returns true when the task is finished with, whether or not a balloon was shown, and false when
// the caller should count it for the summary. A plain Download, or an Upload with neither a public
// link nor a place in the screenshots folder, gives false.
bool CBalloonDisplayerTaskListener::TryShowDoneBalloon(const TaskPtr& task) {
  if (task->type == Upload || task->type == ScreenshotUpload) {
    const bool folder = task->is_directory();
    const std::wstring title = Titled(folder ? 34131 : 34107, CloudName(*task));
    const bool screenshots = InScreenshotsFolder(*task);
    if (task->publish_after_upload && !task->public_url.empty()) {
      const std::wstring url = utf8_to_wide(task->public_url);
      auto balloon = CBalloonInfo::Make(title, LocalizedText(34133).Arg(L"url", url).Str(), folder ? 20198 : 20196,
                                        folder ? 20199 : 20197, screenshots ? 400 : 0);
      // The link reaches the clipboard when the balloon is displayed, not before.
      balloon->beforeShow = [url] {
        Util::CopyTextToClipboard(url);
        return true;
      };
      balloon->onClick = [url] { OpenWebPage(url); };
      displayer_->ShowOrQueue(balloon);
      return true;
    }
    if (screenshots) {
      // Instead of a balloon, the main window is brought to the item. The posted job owns its copy
      // of the path and does not depend on the task's lifetime.
      const std::string path = task->remote_path();
      GUIThreadInvoker::Post([path] { Balloons::ShowCloudItem(path); }, std::string());
      return true;
    }
    return task->type == ScreenshotUpload;
  }
  if (task->type == PhotoDownload) {
    if (Settings::SettingsManager::Instance().Notifications.RivuleAutoUpload.Get()) {
      auto balloon =
          CBalloonInfo::Make(Localization::GetString(34143), Localization::GetString(34142), 20281, 20282, 0);
      const std::wstring path = task->path.wstring();
      balloon->onClick = [path] { ShowLocalItem(path); };
      displayer_->ShowOrQueue(balloon);
    }
    // True even with the setting off, so a muted photo download does not turn up in the summary
    // instead.
    return true;
  }
  return false;
}

void CBalloonDisplayerTaskListener::ShowErrorBalloon(const TaskPtr& task) {
  const bool folder = task->is_directory();
  std::wstring title;
  std::int32_t shown = 0, clicked = 0;
  if (task->type == Download) {
    title = Titled(folder ? 34109 : 34103, LocalName(*task));
    shown = folder ? 20182 : 20180;
  } else if (task->type == Upload || task->type == ScreenshotUpload) {
    title = Titled(folder ? 34110 : 34104, CloudName(*task));
    shown = folder ? 20186 : 20184;
  } else {
    // A failed PhotoDownload ends here without a balloon.
    return;
  }
  // Relies on each click icon's id directly following the shown one, such as 20180 and 20181; new
  // icons must keep these pairs.
  clicked = shown + 1;

  std::wstring text;
  const sarvel::core::detail::core2_error& error = task->get_error();
  if (!error.failed()) {
    // Shown as a blank body.
  } else if (error.is_not_enough_space()) {
    text = Localization::GetString(35220);
  } else if (error.is_quota_exhausted()) {
    text = LocalizedText(folder ? 30089 : 30088).Arg(L"file", ShortenForDisplay(task->path.wstring())).Str();
  } else {
    // In the interface language, as every other text of the balloon.
    text = utf8_to_wide(error.user_message(GetApplicationLanguage()));
  }

  auto balloon = CBalloonInfo::Make(title, text, shown, clicked, 0);
  const std::uint32_t id = task->id;
  // Types other than Upload open the transfer list without further tests. An upload does so only
  // if the frame exists and the task is visible there with a nonzero id; otherwise the click leads
  // to the local source.
  if (task->type != Upload) {
    balloon->onClick = [id] { ShowTransferListAt(id); };
  } else if (FrameWindowExists() && !IsHidden(*task) && id != 0) {
    balloon->onClick = [id] { ShowTransferListAt(id); };
  } else {
    const std::wstring path = task->path.wstring();
    balloon->onClick = [path] { ShowLocalItem(path); };
  }
  displayer_->ShowOrQueue(balloon);
}

void CBalloonDisplayerTaskListener::ShowSummaryBalloon() {
  // Everything needed is copied out first, and the members are cleared before the early return, so
  // the next group starts from zero even when no balloon is shown.
  const TaskPtr last = last_completed_;
  const std::uint32_t total = uploads_completed_ + downloads_completed_;
  last_completed_.reset();
  uploads_completed_ = 0;
  downloads_completed_ = 0;
  if (!last || last->type == PhotoDownload) return;

  // The last completed task decides the wording and the click target for the whole group. Two
  // uploads followed by one download give a total of 3, the general title with the download text
  // 34140, and a click that opens the downloaded item.
  const bool download = last->type == Download;
  const bool folder = last->is_directory();
  const std::wstring local_path = last->path.wstring();
  const std::string cloud_path = last->remote_path();
  boost::shared_ptr<CBalloonInfo> balloon;
  if (total == 1 && download) {
    balloon = CBalloonInfo::Make(Titled(folder ? 34129 : 34105, LocalName(*last)),
                                 Localization::GetString(folder ? 34130 : 34106), folder ? 20190 : 20188,
                                 folder ? 20191 : 20189, 0);
  } else if (total == 1) {
    balloon = CBalloonInfo::Make(Titled(folder ? 34131 : 34107, CloudName(*last)),
                                 Localization::GetString(folder ? 34132 : 34108), folder ? 20194 : 20192,
                                 folder ? 20195 : 20193, 0);
  } else {
    balloon = CBalloonInfo::Make(Localization::GetString(34141), Localization::GetString(download ? 34140 : 34139),
                                 20279, 20280, 0);
  }
  if (download)
    balloon->onClick = [local_path] { ShowLocalItem(local_path); };
  else
    balloon->onClick = [cloud_path] { Balloons::ShowCloudItem(cloud_path); };
  displayer_->ShowOrQueue(balloon);
}
