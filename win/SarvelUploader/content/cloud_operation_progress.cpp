/*
 * Tells the user about a running cloud operation, first with a wait cursor and later with a
 * window. The Make functions put together a localized sentence and return a progress object whose
 * owner has to call OnTimer regularly. A tick past the quiet time opens the window, drops the
 * cursor and starts the updates, which run until the update function returns false. Only downloads
 * get such a function here: it looks the task up by id on each tick, shows its percentage, and
 * deletes the task once the window was closed.
 */
#include "win/SarvelUploader/content/cloud_operation_progress.hpp"

#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/operation_texts.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace {

using sarvel::core::detail::task2;
using sarvel::core::detail::utf8_to_wide;

const int CaptionText = 34865;
const int QuotedNameText = 34866;
const int RootAsTargetText = 34867;
const int RootAsSourceText = 34868;
const int CopyText = 34870;
const int MoveText = 34872;
const int RenameText = 34874;
const int DeleteText = 34876;
const int DownloadText = 34612;
const int PercentText = 34613;
const std::chrono::seconds QuietTime(5);

// One clock shared by all progress objects, created on first use. An object takes its start time
// from it when constructed, so a test clock should be set before that.
boost::function<CloudOperationProgress::Clock::time_point()>& ClockFunction() {
  static boost::function<CloudOperationProgress::Clock::time_point()> clock = [] {
    return CloudOperationProgress::Clock::now();
  };
  return clock;
}

std::wstring Quoted(const std::wstring& name) { return OperationTexts::Fill(QuotedNameText, {{L"file_name", name}}); }

}  // namespace

void CloudOperationProgress::SetClock(boost::function<Clock::time_point()> clock) {
  // An empty argument brings the steady clock back, so the stored function can be called without a
  // check.
  ClockFunction() = clock ? std::move(clock) : [] { return Clock::now(); };
}

CloudOperationProgress::CloudOperationProgress() : start_(ClockFunction()()) {
  // Without registered dialogs dialog_ stays empty, which is why each later use tests it.
  if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs()) dialog_ = dialogs->MakeProgressDialog();
  if (dialog_) dialog_->SetCaption(Localization::GetString(CaptionText));
  wait_cursor_ = boost::make_shared<CPersistentWaitCursor>();
}

CloudOperationProgress::~CloudOperationProgress() {
  // The window is destroyed explicitly because a caller may still hold the dialog from GetDialog,
  // and releasing the pointer here would then leave it on screen.
  if (dialog_ && dialog_->GetWindow()) dialog_->DestroyWindow();
  dialog_.reset();
  update_.clear();
  wait_cursor_.reset();
}

void CloudOperationProgress::OnTimer() {
  if (!GetUploaderHolder()) return;
  // The held cursor also marks that no window was opened by a tick yet; resetting it makes this
  // step happen once. The comparison is strict: with a start at 10 s, a tick at 15 s keeps the
  // cursor and one at 16 s opens the window.
  if (wait_cursor_ && ClockFunction()() > start_ + QuietTime) {
    CreateDialogWindow();
    wait_cursor_.reset();
  }
  // Updates become active only in CreateDialogWindow, so none runs during the quiet time, but the
  // tick that opens the window already makes the first. A false result ends the updates and leaves
  // the window open.
  if (update_ && dialog_ && updates_active_ && !update_(*dialog_)) updates_active_ = false;
}

void CloudOperationProgress::CreateDialogWindow() {
  updates_active_ = true;
  if (dialog_) dialog_->CreateModeless();
}

// Returns an empty pointer when the uploader, its task manager or the id is missing, so callers
// handle a finished task and a missing service alike.
boost::shared_ptr<task2> CloudOperationProgress::FindTask(std::uint32_t task_id) {
  Uploader::IUploader* uploader = GetUploader();
  Uploader::ITaskManager* tasks = uploader ? uploader->GetTaskManager() : nullptr;
  if (!tasks) return boost::shared_ptr<task2>();
  const auto& map = tasks->GetTasks();
  const auto found = map.find(task_id);
  return found == map.end() ? boost::shared_ptr<task2>() : found->second;
}

bool CloudOperationProgress::UpdateDownload(Uploader::IProgressDialog& dialog, std::uint32_t task_id) {
  const boost::shared_ptr<task2> task = FindTask(task_id);
  // Tested before the missing task, since closing the window must delete a task that is still
  // there.
  if (dialog.IsClosed()) {
    // The user pressed Cancel, Escape or Close: the transfer goes as well.
    Uploader::IUploader* uploader = GetUploader();
    Uploader::ITaskManager* tasks = uploader ? uploader->GetTaskManager() : nullptr;
    if (task && tasks) tasks->DeleteTask(task);
    return false;
  }
  if (!task) return false;
  // 30 of 120 bytes put the bar at 25. A total of 0 gives position 0 and avoids a division by
  // zero.
  const auto& tracker = task->progress;
  const std::wstring text = OperationTexts::Fill(PercentText, {{L"value", std::to_wstring(tracker.percent())}});
  dialog.SetCaption(text);
  dialog.SetSubText(text);
  // Not capped: the bar clamps a position above its range itself.
  dialog.SetPos(tracker.total == 0 ? 0 : static_cast<int>(tracker.done * 100 / tracker.total));
  return true;
}

boost::shared_ptr<CloudOperationProgress> MakeMoveCopyProgress(const std::string& source_path,
                                                               const std::string& destination_path, bool is_copy) {
  const std::wstring source_folder = utf8_to_wide(PathUtils::GetCloudParent(source_path));
  const std::wstring target_folder = utf8_to_wide(PathUtils::GetCloudParent(destination_path));
  const std::wstring file_name = Quoted(utf8_to_wide(PathUtils::GetCloudName(source_path)));
  const std::wstring target_name = Quoted(utf8_to_wide(PathUtils::GetCloudName(destination_path)));
  // An empty parent means the root, which has no name to quote. Source and target use separate
  // texts for it.
  const std::wstring source =
      source_folder.empty() ? Localization::GetString(RootAsSourceText) : Quoted(source_folder);
  const std::wstring target =
      target_folder.empty() ? Localization::GetString(RootAsTargetText) : Quoted(target_folder);

  std::wstring sentence;
  // Copying is tested first, so a copy within one folder is still described as a copy. Any other
  // operation within one folder is a rename, the one sentence that names the new file name.
  if (is_copy)
    sentence = OperationTexts::Fill(CopyText, {{L"file_name", file_name}, {L"source_folder", source}, {L"target_folder", target}});
  else if (PathUtils::HasSameParent(source_path, destination_path))
    sentence = OperationTexts::Fill(RenameText, {{L"file_name", file_name}, {L"target_file_name", target_name}});
  else
    sentence = OperationTexts::Fill(MoveText, {{L"file_name", file_name}, {L"source_folder", source}, {L"target_folder", target}});

  const auto progress = boost::make_shared<CloudOperationProgress>();
  if (const auto dialog = progress->GetDialog()) {
    dialog->SetFirstLine(std::wstring());
    dialog->SetSecondLine(sentence);
    dialog->SetCaption(Localization::GetString(CaptionText));
    dialog->SetCancellable(false);
    dialog->UpdateLayout();
  }
  return progress;
}

boost::shared_ptr<CloudOperationProgress> MakeDeleteProgress(const std::string& cloud_path) {
  const std::wstring file_name = Quoted(utf8_to_wide(PathUtils::GetCloudName(cloud_path)));
  const auto progress = boost::make_shared<CloudOperationProgress>();
  if (const auto dialog = progress->GetDialog()) {
    dialog->SetSecondLine(OperationTexts::Fill(DeleteText, {{L"file_name", file_name}}));
    dialog->SetFirstLine(std::wstring());
    dialog->SetCaption(Localization::GetString(CaptionText));
    dialog->SetCancellable(false);
    dialog->UpdateLayout();
  }
  return progress;
}

boost::shared_ptr<CloudOperationProgress> MakeDownloadProgress(const boost::shared_ptr<task2>& task) {
  if (!task) return boost::shared_ptr<CloudOperationProgress>();
  const auto progress = boost::make_shared<CloudOperationProgress>();
  if (const auto dialog = progress->GetDialog()) {
    dialog->SetSecondLine(
        OperationTexts::Fill(DownloadText, {{L"filename", utf8_to_wide(PathUtils::GetCloudName(task->remote_path()))}}));
    dialog->SetMarquee(false);
    dialog->SetCancellable(true);
    dialog->SetButtonKind(1);
    dialog->SetSubText(OperationTexts::Fill(PercentText, {{L"value", L"XXX"}}));
  }
  // The object outlives neither its update function nor its dialog.
  CloudOperationProgress* self = progress.get();
  // Only the id is kept, so the progress does not hold the task alive after the task manager has
  // dropped it.
  const std::uint32_t id = task->id;
  // A shared pointer in the lambda would make the progress own itself through its update function,
  // and its destructor would never run.
  progress->SetUpdateFunction(
      [self, id](Uploader::IProgressDialog& dialog) { return self->UpdateDownload(dialog, id); });
  return progress;
}
