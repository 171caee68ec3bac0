#include "win/SarvelUploader/services/sync_errors.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/synchronization.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cwchar>
#include <tuple>

namespace {

using sarvel::core::detail::make_core_error_code;

enum ErrorValue { FileTooLarge = 2, ReadOnlyFolder = 5, LocalDiskFull = 7, CloudFull = 8, SharedFolderFull = 9 };

struct Kind {
  int status_text;
  int balloon_title;
  int balloon_text;
  bool error_icon;
  int shown_event;
  int clicked_event;
};

Kind KindOf(int value) {
  switch (value) {
    case FileTooLarge: return {30085, 30001, 34228, false, 20368, 20367};
    case ReadOnlyFolder: return {30087, 34232, 34231, false, 20370, 20369};
    case LocalDiskFull: return {30084, 34227, 34226, false, 20374, 20373};
    case CloudFull: return {30086, 34230, 34229, true, 20372, 20371};
    case SharedFolderFull: return {30090, 34235, 30090, true, 20388, 20387};
    default: return {30087, 30001, 34225, false, 20376, 20375};
  }
}

std::wstring ParentOf(const std::wstring& path) { return boost::filesystem::path(path).parent_path().wstring(); }

void CountEvent(int id) { TelemetryManager::CountEvent(id); }

}  // namespace

std::wstring ShortenForDisplay(const std::wstring& path) {
  const std::wstring name = boost::filesystem::path(path).filename().wstring();
  if (name.size() <= 20) return name;
  return name.substr(0, 20) + L"...";
}

ShownSyncErrors& ShownSyncErrors::Instance() {
  static ShownSyncErrors* const record = new ShownSyncErrors();
  return *record;
}

bool ShownSyncErrors::Less::operator()(const Key& a, const Key& b) const {
  const boost::system::error_category* a_category = &a.first.category();
  const boost::system::error_category* b_category = &b.first.category();
  return std::make_tuple(a_category, a.first.value(), std::cref(a.second)) <
         std::make_tuple(b_category, b.first.value(), std::cref(b.second));
}

boost::shared_ptr<SyncError> SyncError::Create(const boost::system::error_code& error, const std::wstring& path) {
  auto item = boost::make_shared<SyncError>(error, path);
  if (error == make_core_error_code(LocalDiskFull)) CountEvent(20377);
  return item;
}

SyncError::~SyncError() = default;

bool SyncError::AppendMenuItems(HMENU menu) {
  ::AppendMenuW(menu, 0, MenuCommand, GetStatusText().c_str());
  return true;
}

bool SyncError::OnMenuCommand(std::int32_t id) {
  if (id != MenuCommand) return false;
  CountEvent(20366);
  switch (error_.value()) {
    case LocalDiskFull: ShowDiskFullDialog(shared_from_this()); break;
    case CloudFull: OpenMoreSpacePage(); break;
    default: ShowErrorItem(path_); break;
  }
  return true;
}

std::wstring SyncError::GetStatusText() {
  const int value = error_.value();
  LocalizedText text(KindOf(value).status_text);
  switch (value) {
    case FileTooLarge: text.Arg(L"size", GetMaxFileSizeText()); break;
    case SharedFolderFull: text.Arg(L"file", ShortenForDisplay(path_)); break;
    default: text.Arg(L"fileName", ShortenForDisplay(path_)); break;
  }
  return text.Str();
}

boost::shared_ptr<CBalloonInfo> SyncError::GetBalloon() {
  // The two disk-full problems are one balloon whatever the path.
  ShownSyncErrors::Key key(error_, path_);
  if (error_ == make_core_error_code(CloudFull) || error_ == make_core_error_code(LocalDiskFull)) key.second.clear();
  ShownSyncErrors& shown = ShownSyncErrors::Instance();
  if (shown.Contains(key)) return boost::shared_ptr<CBalloonInfo>();
  shown.Insert(key);

  const int value = error_.value();
  const Kind kind = KindOf(value);
  LocalizedText text(kind.balloon_text);
  text.Arg(L"name", ShortenForDisplay(path_))
      .Arg(L"fileName", ShortenForDisplay(path_))
      .Arg(L"file", ShortenForDisplay(path_))
      .Arg(L"folderName", ShortenForDisplay(ParentOf(path_)));
  if (value == FileTooLarge) text.Arg(L"size", GetMaxFileSizeText());
  auto balloon = CBalloonInfo::Make(Localization::GetString(kind.balloon_title), text.Str(), kind.shown_event,
                                    kind.clicked_event, 0);
  if (kind.error_icon) balloon->infoFlags = CBalloonInfo::ErrorIcon;
  if (value == LocalDiskFull) {
    const boost::weak_ptr<SyncError> weak = shared_from_this();
    balloon->onClick = [weak] { ShowDiskFullDialog(weak); };
  } else if (value == CloudFull) {
    balloon->onClick = &SyncError::OpenMoreSpacePage;
  } else {
    const std::wstring path = path_;
    balloon->onClick = [path] { ShowErrorItem(path); };
  }
  return balloon;
}

std::wstring SyncError::GetMaxFileSizeText() {
  Uploader::IUploader* uploader = GetUploader();
  if (!uploader) return std::wstring();
  const auto core = uploader->GetCore();
  const auto info = core ? core->disk_info() : boost::shared_ptr<sarvel::core::detail::disk_info>();
  const boost::optional<std::int64_t> limit = info ? info->max_file_size() : boost::none;
  if (!limit || *limit < 0) return std::wstring();
  return Util::FormatSize(false, static_cast<std::uint64_t>(*limit));
}

void SyncError::ShowErrorItem(const std::wstring& path) {
  Uploader::IUploader* uploader = GetUploader();
  if (!uploader) return;
  const auto core = uploader->GetCore();
  if (!core) return;
  const auto sync = core->synchronization();
  const std::string cloud_path = sync && !path.empty() ? sync->url_of_local_path(path) : std::string();
  if (!cloud_path.empty()) {
    uploader->ShowCloudPath(cloud_path, 1);
    return;
  }
  const boost::filesystem::path full =
      boost::filesystem::path(Settings::SettingsManager::Instance().User.SyncFolder.Get()) / path;
  boost::system::error_code error;
  if (boost::filesystem::exists(full, error) && !error) Util::QueueIfPathExists(full.wstring());
}

void SyncError::OpenMoreSpacePage() {
  using sarvel::core::detail::utf8_to_wide;
  const Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  const std::wstring address = AppendUserQuery(Localization::GetString(30835), utf8_to_wide(auth.LastUserID.Get()),
                                               utf8_to_wide(auth.LastUserName.Get()));
  OpenWebPageEx(address);
}

std::wstring SyncError::DiskCleanupPath() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(folder, length) + L"\\cleanmgr.exe";
}

void SyncError::ShowDiskFullDialog(const boost::weak_ptr<SyncError>& weak) {
  const boost::shared_ptr<SyncError> self = weak.lock();
  if (!self) return;
  if (self->disk_full_dialog_) {
    Util::SetForegroundIfWindow(self->disk_full_dialog_);
    return;
  }

  const boost::filesystem::path sync_folder = Settings::SettingsManager::Instance().User.SyncFolder.Get();
  const std::wstring root = sync_folder.root_path().wstring();
  const std::wstring root_name = sync_folder.root_name().wstring();
  wchar_t label[260] = {};
  ::GetVolumeInformationW(root.c_str(), label, 260, nullptr, nullptr, nullptr, nullptr, 0);
  const std::wstring disk = label[0] ? std::wstring(label) + L" (" + root_name + L")" : root;
  wchar_t limit[128] = {};
  std::swprintf(limit, 128, L"%d", DiskFullLimitMb);

  const std::wstring content = LocalizedText(35219).Arg(L"disk", disk).Arg(L"limit_mb", limit).Str();
  const std::vector<QrTaskDialog::Button> buttons = {
      {CloseButton, 35137, 0, 0, 50}, {FreeUpSpaceButton, 35217, 0, 0, 25}, {DisableCheckButton, 35218, 0, 1, 25}};
  const boost::shared_ptr<QrTaskDialog::Dialog> dialog = QrTaskDialog::MakeWithButtons(
      Localization::GetString(35220), content,
      [weak](const boost::shared_ptr<QrTaskDialog::Dialog>&, int, bool) { OnDiskFullDialogClosed(weak); }, buttons);
  self->disk_full_dialog_ = dialog;
  CountEvent(20378);

  switch (QrTaskDialog::RunModal(::GetActiveWindow(), dialog).buttonId) {
    case FreeUpSpaceButton: {
      // By its full path in the system folder: a bare name would be searched
      // for in the program's and the current folder first.
      const std::wstring program = DiskCleanupPath();
      std::wstring command = L"cleanmgr.exe /d " + root_name;
      STARTUPINFOW startup = {};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION process = {};
      if (!program.empty() && ::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                               nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
      }
      CountEvent(20380);
      break;
    }
    case DisableCheckButton:
      Settings::SettingsManager::Instance().User.MonitorLocalFreeSpace.Assign(false);
      CountEvent(20379);
      break;
    default:
      CountEvent(20381);
      break;
  }
}

void SyncError::OnDiskFullDialogClosed(const boost::weak_ptr<SyncError>& weak) {
  if (const auto self = weak.lock()) self->disk_full_dialog_.reset();
}
