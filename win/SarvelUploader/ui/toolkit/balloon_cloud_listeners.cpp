// Cloud operations, public links and shared folders.
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"

#include "core/engine/core_application.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>

using sarvel::core::detail::operation_info;
using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

namespace {

// Values matched against an operation's kind and status. OnOperationEvent lets no others through,
// so TextsOf may take whatever is neither Trash nor Move as a Copy.
constexpr std::int32_t Trash = 0, Move = 1, Copy = 2;
constexpr std::int32_t Succeeded = 1, OperationFailed = 2;

// Looks the service up afresh on each call through frame, uploader and core. Null as soon as one
// of them is absent, so callers test the result before using it.
boost::shared_ptr<sarvel::core::detail::cloud_operations> FrameOperations() {
  Uploader::IUploader* uploader = MainFrameRegistry::Get().uploader;
  const auto core = uploader ? uploader->GetCore() : nullptr;
  return core ? core->cloud_operations() : nullptr;
}

// String and telemetry ids of one outcome, for a file and for a folder. A text id of 0 means the
// balloon has a title only. The click event is not stored because it is the shown id plus one.
// at_destination matters only when clickable is true.
struct OperationTexts {
  int title_file, title_folder, text_file, text_folder;
  std::int32_t shown_file, shown_folder;
  bool at_destination, clickable;
};

// The rename test must come before the plain move, since both have kind Move. For example, a
// folder renamed with success gets title 34120, text 34128, shown event 20150 and a click that
// opens the destination.
OperationTexts TextsOf(std::int32_t kind, bool rename, bool success) {
  if (kind == Trash)
    return success ? OperationTexts{34111, 34112, 0, 0, 20140, 20142, false, false}
                   : OperationTexts{34113, 34114, 0, 0, 20144, 20146, false, false};
  if (kind == Move && rename)
    return success ? OperationTexts{34119, 34120, 34127, 34128, 20148, 20150, true, true}
                   : OperationTexts{34121, 34122, 0, 0, 20156, 20158, false, true};
  if (kind == Move)
    return success ? OperationTexts{34115, 34116, 34127, 34128, 20152, 20154, true, true}
                   : OperationTexts{34117, 34118, 0, 0, 20160, 20162, false, true};
  return success ? OperationTexts{34123, 34124, 34128, 34128, 20164, 20166, true, true}
                 : OperationTexts{34125, 34126, 0, 0, 20168, 20170, false, true};
}

}  // namespace

namespace Balloons {

namespace {
// Atomic, so that setting the source and reading it from another thread need no lock.
std::atomic<ScreenshotsFolderSource> screenshots_folder_source{nullptr};
}  // namespace

void SetScreenshotsFolderSource(ScreenshotsFolderSource source) { screenshots_folder_source = source; }

std::string GetScreenshotsFolder() {
  // Read once into a local: the null test and the call then use the same function even if the
  // source is replaced in between.
  const ScreenshotsFolderSource source = screenshots_folder_source;
  return source ? source() : std::string();
}

void ShowCloudItem(const std::string& cloudPath) {
  if (MainFrameRegistry::Get().empty()) return;
  if (Uploader::IUploader* uploader = GetUploader()) uploader->ShowCloudPath(cloudPath, 1);
}

void OpenLink(const std::wstring& link) {
  // A blank would make the browser's address a wrapped redirect; no absolute address holds one.
  if (!IsWebAddress(link) || link.find(L' ') != std::wstring::npos) {
    Logging::WriteGuiLogLine("Balloon link skipped, not an http or https address: \"" + wide_to_utf8(link) + "\"");
    return;
  }
  OpenWebPage(link);
}

}  // namespace Balloons

// ---- cloud operations ----

CBalloonDisplayerCloudListener::~CBalloonDisplayerCloudListener() {
  // An id of 0 means Subscribe never ran or found no service, so there is nothing to remove.
  if (subscription_id_ == 0) return;
  if (const auto operations = FrameOperations()) operations->remove_listener(subscription_id_);
}

void CBalloonDisplayerCloudListener::Subscribe() {
  const auto operations = FrameOperations();
  if (!operations) return;
  // The service keeps the callback, so a shared pointer in it would keep this listener alive and
  // its destructor, which unsubscribes, would not run. shared_from_this needs an owning shared
  // pointer to exist already; that is why Subscribe is a step after construction and not part of
  // the constructor.
  const boost::weak_ptr<CBalloonDisplayerCloudListener> weak = shared_from_this();
  subscription_id_ = operations->add_listener([weak](const operation_info& operation) {
    if (const auto self = weak.lock()) self->OnOperationEvent(operation);
  });
}

// Filters events down to finished operations of the three known kinds, drops a repeated failure,
// then hands a copy to the GUI thread, where ShowOnGuiThread builds the balloon.
void CBalloonDisplayerCloudListener::OnOperationEvent(const operation_info& operation) {
  if (operation.status != Succeeded && operation.status != OperationFailed) return;
  if (operation.kind != Trash && operation.kind != Move && operation.kind != Copy) return;
  const bool success = operation.status == Succeeded;
  if (!success) {
    // Each kind remembers its own last failure, so a failed copy between two equal trash failures
    // does not make the second one count as new. Only the latest key is kept: failures A, A pass
    // once, while A, B, A pass three times.
    std::string& last = operation.kind == Trash ? last_trash_failure_
                        : operation.kind == Move ? last_move_failure_
                                                 : last_copy_failure_;
    const std::string key =
        operation.kind == Trash ? operation.source : operation.source + operation.destination;
    if (key == last) return;
    last = key;
  }
  const bool isFile = operation.type == "file";
  // A move that stays within one parent folder is reported as a rename, with its own titles and
  // events.
  const bool rename = operation.kind == Move && PathUtils::HaveSameCloudParent(operation.source, operation.destination);
  // The settings belong to the GUI thread: the "FileChanges" switch is read there.
  const boost::weak_ptr<CBalloonDisplayerCloudListener> weak = shared_from_this();
  // The posted function runs after this call has returned, so it owns copies of its data. The weak
  // pointer lets it do nothing when Stop or the displayer's destructor has released the listener
  // meanwhile.
  GUIThreadInvoker::Post(
      [weak, operation, isFile, rename] {
        if (const auto self = weak.lock()) self->ShowOnGuiThread(operation, isFile, rename);
      },
      std::string());
}

void CBalloonDisplayerCloudListener::ShowOnGuiThread(const operation_info& operation, bool isFile, bool rename) {
  const bool success = operation.status == Succeeded;
  // The switch silences successes only; a failure is shown whatever the setting.
  if (success && !Settings::SettingsManager::Instance().Notifications.FileChanges.Get()) return;
  const OperationTexts texts = TextsOf(operation.kind, rename, success);
  // The name comes from the source, so the title of a rename carries the old name.
  const std::wstring name = utf8_to_wide(PathUtils::GetCloudName(operation.source));
  const int text_id = isFile ? texts.text_file : texts.text_folder;
  const std::int32_t shown = isFile ? texts.shown_file : texts.shown_folder;
  // With a text id of 0 the body is empty here, and ShowOrQueue later turns it into one blank. The
  // click event follows the shown one, as 20140 and 20141 for a trashed file.
  auto balloon = CBalloonInfo::Make(LocalizedText(isFile ? texts.title_file : texts.title_folder)
                                        .Arg(L"file_name", name)
                                        .Str(),
                                    text_id ? Localization::GetString(text_id) : std::wstring(), shown, shown + 1, 0);
  if (texts.clickable) {
    // A success opens the item at its new place, a failure at its source. The path is copied into
    // the action because the operation is gone by the time of a click.
    const std::string path = texts.at_destination ? operation.destination : operation.source;
    balloon->onClick = [path] { Balloons::ShowCloudItem(path); };
  }
  displayer_->ShowOrQueue(balloon);
}

// ---- public links ----

void BalloonDisplayer::OnPublishSucceeded(const std::string& link, bool isFile) {
  const std::wstring url = utf8_to_wide(link);
  auto balloon = CBalloonInfo::Make(Localization::GetString(isFile ? 34097 : 34098),
                                    LocalizedText(34099).Arg(L"url", url).Str(), isFile ? 20172 : 20174,
                                    isFile ? 20173 : 20175, 0);
  // Waits behind other balloons: the link reaches the clipboard only when it shows.
  balloon->expiry = Now() + boost::posix_time::minutes(2);
  // ShowBalloon runs this just before the balloon goes to the tray. It must return true, as false
  // would cancel the showing.
  balloon->beforeShow = [url] {
    Util::CopyTextToClipboard(url);
    return true;
  };
  // The link comes from the service's answer: only a web address is opened.
  balloon->onClick = [url] { Balloons::OpenLink(url); };
  ShowOrQueue(balloon);
}

void BalloonDisplayer::OnPublishFailed(const std::string& text, bool isFile,
                                       const sarvel::core::detail::rest_api_result& result) {
  int text_id = 35180;
  // A read-only disk has its own text for files and folders; other errors share the general one,
  // and the title is the same for all.
  if (result.error == "DiskReadOnlyError") text_id = isFile ? 35182 : 35183;
  auto balloon = CBalloonInfo::Make(Localization::GetString(35181), Localization::GetString(text_id),
                                    isFile ? 20383 : 20385, isFile ? 20384 : 20386, 0);
  balloon->expiry = Now() + boost::posix_time::minutes(2);
  // Without a path there is nothing to open, so the balloon is left with no click action.
  if (!text.empty()) balloon->onClick = [text] { Balloons::ShowCloudItem(text); };
  ShowOrQueue(balloon);
}

void BalloonDisplayer::ShowTrashEmptied() {
  auto balloon = CBalloonInfo::Make(std::wstring(), Localization::GetString(34138), 20275, 20276, 0);
  balloon->expiry = Now() + boost::posix_time::seconds(10);
  ShowOrQueue(balloon);
}

// ---- shared folders ----

namespace {

// Both event ids are stored because here the click id is one below the shown id, the reverse of
// the cloud operation balloons.
struct ShareTexts {
  int text;
  std::int32_t shown, clicked;
};

// The notification type is the index into the table, so the order of the rows must not change.
// Type 2, for example, gives text 34177, shown event 20247 and click event 20246.
ShareTexts ShareTextsOf(int type) {
  static const ShareTexts texts[] = {
      {34183, 20243, 20242}, {34184, 20245, 20244}, {34177, 20247, 20246}, {34191, 20249, 20248},
      {34192, 20251, 20250}, {34187, 20253, 20252}, {34179, 20255, 20254}, {34185, 20257, 20256},
      {34181, 20259, 20258}, {34189, 20261, 20260}, {34188, 20263, 20262}, {34180, 20265, 20264},
      {34186, 20267, 20266}, {34182, 20269, 20268}, {34190, 20271, 20270}, {34178, 20273, 20272}};
  // The table has rows for types 0 to 15. Another type gets zeros instead of a read outside the
  // array.
  if (type < 0 || type >= static_cast<int>(sizeof texts / sizeof texts[0])) return ShareTexts{0, 0, 0};
  return texts[type];
}

void OpenSharedFolderPage(const std::wstring& url) {
  // The address is encoded before it is put into the template, so that its own reserved characters
  // are not read as parts of the outer address. The user is added last, to the finished address.
  OpenWebPage(AddUserToWebUrl(LocalizedText(30007).Arg(L"path", UrlEncodeReserved(url)).Str()));
}

void OpenSharedItem(const std::string& path, bool select) {
  if (Uploader::IUploader* uploader = GetUploader())
    uploader->OpenMainWindow(
        Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, select ? 1 : 0, path));
}

}  // namespace

void CBalloonDisplayerSharedListener::OnShareNotification(
    const boost::shared_ptr<Uploader::CSharedEventInfo>& notification) {
  if (!notification) return;
  const int type = notification->notification_type;
  // With share notices off, only invitations and changes of the user's own access.
  if (!Settings::SettingsManager::Instance().Notifications.Share.Get() && (type < 0 || type > 4)) return;
  const ShareTexts texts = ShareTextsOf(type);
  const std::wstring text = LocalizedText(texts.text)
                                .Arg(L"user", notification->user)
                                .Arg(L"name", notification->name)
                                .Arg(L"folder", notification->folder)
                                .Str();
  auto balloon = CBalloonInfo::Make(Localization::GetString(34193), text, texts.shown, texts.clicked, 401);
  // Action 0 leaves the balloon without a click action and 1 opens a web page. Any other value
  // opens the path in the main window, and only 2 also asks for selection, so 3 opens it without.
  const int action = notification->action_type;
  if (action == 1) {
    const std::wstring url = notification->action_url;
    balloon->onClick = [url] { OpenSharedFolderPage(url); };
  } else if (action != 0) {
    const std::string path = wide_to_utf8(notification->action_path);
    const bool select = action == 2;
    balloon->onClick = [path, select] { OpenSharedItem(path, select); };
  }
  displayer_->ShowOrQueue(balloon);
}
