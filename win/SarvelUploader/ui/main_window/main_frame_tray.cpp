// The frame's tray icon, its tooltip, clicks and menu, and the menu's commands.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/facade_transfer_summary.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/tray_notify_manager.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <cstddef>
#include <mutex>



namespace TrayShell {
namespace {

std::mutex notify_lock;
NotifyFunction& Replacement() {
  static NotifyFunction function;
  return function;
}

}  // namespace

void SetNotifyFunction(NotifyFunction function) {
  std::lock_guard<std::mutex> lock(notify_lock);
  Replacement() = std::move(function);
}

BOOL NotifyIcon(DWORD message, NOTIFYICONDATAW& data) {
  NotifyFunction function;
  {
    std::lock_guard<std::mutex> lock(notify_lock);
    function = Replacement();
  }
  if (function) return function(message, data);
  return ::Shell_NotifyIconW(message, &data);
}

}  // namespace TrayShell

namespace {

const wchar_t Version[] = L"3.0.8.2489";
const UINT DisabledState = MFS_DISABLED | MFS_GRAYED;

bool IsWindows7OrLater() { return Util::IsWindowsVersionAtLeast(6, 1, 0); }
bool IsVistaOrLater() { return Util::IsWindowsVersionAtLeast(6, 0, 0); }

sarvel::core::detail::transfer_status StatusOf(const Uploader::ITaskManager::Summary& summary) {
  sarvel::core::detail::transfer_status status;
  status.summary = summary;
  return status;
}

std::wstring ProgressText(const sarvel::core::detail::transfer_status& status) {
  return LocalizedText(30051)
      .ArgFormat(L"percents", L"%d", static_cast<int>(sarvel::core::detail::transfer_summary::progress(status)))
      .Str();
}

std::wstring SizesText(const sarvel::core::detail::transfer_status& status) {
  return Util::FormatTransferSizes(sarvel::core::detail::transfer_summary::upload_speed(status),
                                   sarvel::core::detail::transfer_summary::download_speed(status));
}

void AppendItem(Util::IconMenu<Util::MenuProxyWindow>& menu, UINT id, const std::wstring& text, UINT state = 0) {
  Util::MenuItem item;
  item.SetText(text);
  if (state) item.SetState(state);
  menu.InsertItem(id, item);
}

}  // namespace

int CMainFrame::GetTrayIconResource(int top_kind) const {
  const bool busy = IsTransferBusy();
  switch (top_kind) {
    case AppStatusKind::None:
      return 201;
    case AppStatusKind::ShuttingDown:
    case AppStatusKind::NoInternet:
      return 203;
    case AppStatusKind::NotSignedIn:
      return 202;
    case AppStatusKind::Syncing:
      return 212;
    case AppStatusKind::SyncFolderUnavailable:
    case AppStatusKind::FileSyncError:
      return busy ? 212 : 202;
    case AppStatusKind::SyncOff:
      return busy ? 212 : 211;
    case AppStatusKind::Synced:
      return busy ? 212 : 201;
    case AppStatusKind::NewsAvailable:
      return busy ? 212 : 213;
    default:
      return busy ? 212 : 0;
  }
}

bool CMainFrame::IsTransferBusy() const {
  const Uploader::ITaskManager::Summary summary = const_cast<CMainFrame*>(this)->GetTransferSummary();
  return summary && sarvel::core::detail::transfer_summary::has_active(StatusOf(summary));
}

void CMainFrame::MakeTrayIconData(NOTIFYICONDATAW& data) const {
  ZeroMemory(&data, sizeof data);
  data.cbSize = IsVistaOrLater() ? sizeof(NOTIFYICONDATAW) : offsetof(NOTIFYICONDATAW, hBalloonIcon);
  data.hWnd = window_;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  if (IsWindows7OrLater()) {
    data.uFlags |= NIF_GUID;
    data.guidItem = Tray::TrayNotifyManager::GetTrayIconGuid();
  } else {
    data.uID = TrayIconId;
  }
  data.uCallbackMessage = TrayMessage;
  const int icon = GetTrayIconResource(AppStatusRegistry::Instance().GetTopKind());
  if (icon) data.hIcon = TrayIconHandle(icon);
  data.uVersion = 3;
  FillTrayTip(data.szTip);
}

HICON CMainFrame::TrayIconHandle(int resource) const {
  const int width = ::GetSystemMetrics(SM_CXSMICON);
  const int height = ::GetSystemMetrics(SM_CYSMICON);
  const auto found = tray_icons_.find(resource);
  if (found != tray_icons_.end() && found->second.width == width && found->second.height == height)
    return found->second.icon;
  // LR_SHARED: the same handle for as long as the module is loaded, so keeping it changes nothing.
  const HICON icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, LR_SHARED));
  if (icon) tray_icons_[resource] = TrayIconEntry{icon, width, height};
  return icon;
}

std::wstring CMainFrame::GetTrayTipText() const {
  std::wstring tip = Localization::GetString(30001) + L" " + Version;
  std::wstring status = AppStatusRegistry::Instance().GetStatusText();
  auto* self = const_cast<CMainFrame*>(this);
  if (IsCoreStarted() && IsConnected() && IsTransferBusy()) {
    const auto transfers = StatusOf(self->GetTransferSummary());
    status = ProgressText(transfers) + L"\n" + SizesText(transfers);
  }
  if (!status.empty()) tip += L"\n" + status;
  return tip;
}

void CMainFrame::FillTrayTip(wchar_t (&tip)[128]) const {
  const std::wstring text = GetTrayTipText().substr(0, 127);
  text.copy(tip, text.size());
  tip[text.size()] = L'\0';
}

bool CMainFrame::AddTrayIcon() {
  NOTIFYICONDATAW data;
  MakeTrayIconData(data);
  ++icon_add_attempts_;
  if (TrayShell::NotifyIcon(NIM_ADD, data)) {
    icon_add_attempts_ = 0;
    Logging::WriteGuiLogLine("AddTrayIcon: succeeded");
    Tray::TrayNotifyManager::PromoteTrayIcon();
    return true;
  }
  const DWORD error = ::GetLastError();
  if (icon_add_attempts_ <= 10)
    Logging::WriteGuiLogLine("AddTrayIcon: failed, error \x07 " + std::to_string(static_cast<unsigned long>(error)));
  // A left-over icon of the same identity would refuse every later add.
  MakeTrayIconData(data);
  TrayShell::NotifyIcon(NIM_DELETE, data);
  if (data.hIcon) {
    ::DestroyIcon(data.hIcon);
    ForgetTrayIcons();
  }
  ::SetTimer(window_, TrayAddTimer, 1000, nullptr);
  if (icon_add_attempts_ == 5) Tray::TrayNotifyManager::CreateTrayIconGuid();
  return false;
}

LRESULT CMainFrame::OnTray(LPARAM lparam) {
  switch (LOWORD(lparam)) {
    case WM_RBUTTONUP: {
      TelemetryManager::CountEvent(20014);
      Logging::WriteGuiLogLine("TrayIcon RightClick");
      POINT point = {0, 0};
      ::GetCursorPos(&point);
      ShowTrayMenu(point);
      break;
    }
    case WM_LBUTTONDBLCLK:
      TelemetryManager::CountEvent(20015);
      Logging::WriteGuiLogLine("TrayIcon DoubleClick");
      ::KillTimer(window_, SingleClickTimer);
      double_click_seen_ = true;
      ::SetForegroundWindow(window_);
      ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(20001, 3), 0);
      break;
    case WM_LBUTTONUP:
      if (double_click_seen_) {
        double_click_seen_ = false;
        break;
      }
      if (IsClickInProgress()) {
        Logging::WriteGuiLogLine("OnTray() Balloon is shown");
        break;
      }
      TelemetryManager::CountEvent(20013);
      Logging::WriteGuiLogLine("TrayIcon LeftClick");
      ::GetCursorPos(&click_point_);
      ::SetTimer(window_, SingleClickTimer, ::GetDoubleClickTime(), nullptr);
      break;
    default:
      break;
  }
  return 0;
}

std::wstring CMainFrame::MakeMenuItemText(int string_id, int command_id) const {
  std::wstring text = Localization::GetString(string_id);
  const std::wstring shortcut = hot_keys_.GetHotKeyText(command_id);
  if (!shortcut.empty()) text += L"\t" + shortcut;
  return text;
}

std::wstring CMainFrame::SyncFolderPath() const {
  std::wstring folder = Settings::SettingsManager::Instance().User.SyncFolder.Get();
  if (folder.empty()) folder = AppRegistry::GetRootFolder();
  return folder;
}

void CMainFrame::BuildTrayMenu(Util::IconMenu<Util::MenuProxyWindow>& menu) {
  const HMENU handle = menu.GetMenu();
  const int top_kind = AppStatusRegistry::Instance().GetTopKind();
  const bool folder_lost = top_kind == AppStatusKind::SyncFolderUnavailable;
  const bool folder_known = !SyncFolderPath().empty();

  AppendItem(menu, 20001, Localization::GetString(30049), MFS_DEFAULT | (folder_lost ? DisabledState : 0));
  AppendItem(menu, 20024, Localization::GetString(30077), folder_lost || !folder_known ? DisabledState : 0);
  AppendItem(menu, 20025, Localization::GetString(30081));

  const HMENU screenshots = ::CreatePopupMenu();
  ::AppendMenuW(screenshots, MF_STRING, 20014, MakeMenuItemText(30065, 20014).c_str());
  ::AppendMenuW(screenshots, MF_STRING, 20015, MakeMenuItemText(30066, 20015).c_str());
  ::AppendMenuW(screenshots, MF_STRING, 20017, MakeMenuItemText(30067, 20017).c_str());
  ::AppendMenuW(screenshots, MF_STRING, 20018, MakeMenuItemText(30068, 20018).c_str());
  Util::AppendMenuSeparator(screenshots);
  const std::string cloud_folder = ScreenshotManager::GetScreenshotsCloudFolder();
  const bool folder_node = GetMainFrame() && !cloud_folder.empty() && !folder_lost &&
                           GetDiskContent()->FindNode(cloud_folder);
  ::AppendMenuW(screenshots, MF_STRING | (folder_node ? 0 : MF_GRAYED | MF_DISABLED), 20013,
                Localization::GetString(30063).c_str());
  ::AppendMenuW(screenshots, MF_STRING, 20012, Localization::GetString(30062).c_str());
  Util::AppendMenuSeparator(screenshots);
  if (Settings::SettingsManager::Instance().HotKeys.ScreenshotsHotKeysEnabled.Get())
    ::AppendMenuW(screenshots, MF_STRING, 20009, Localization::GetString(30059).c_str());
  else
    ::AppendMenuW(screenshots, MF_STRING, 20010, Localization::GetString(30060).c_str());
  ::AppendMenuW(handle, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(screenshots),
                Localization::GetString(30061).c_str());
  Util::AppendMenuSeparator(handle);

  if (IsWindows7OrLater()) {
    AppendItem(menu, 20023, MakeMenuItemText(30076, 20023));
    AppendItem(menu, 20022, MakeMenuItemText(30075, 20022));
    Util::AppendMenuSeparator(handle);
  }

  const bool progress_shown = IsCoreStarted() && IsConnected() && IsTransferBusy();
  if (!progress_shown) {
    if (const AppStatusRegistry::HandlerPtr item = AppStatusRegistry::Instance().GetTopItem()) {
      item->AppendMenuItems(handle);
    } else {
      const std::wstring status = AppStatusRegistry::Instance().GetStatusText();
      if (!status.empty()) AppendItem(menu, 20021, status, DisabledState);
    }
  }

  const auto config = GetRemoteConfigValues();
  const bool sync_menu = config.find("SyncMenu") != config.end();
  if (IsCoreStarted() && !folder_lost) {
    Uploader::ISyncManager* sync = GetSyncManager();
    if (sync && sync->IsSyncEnabled()) {
      if (sync_menu) AppendItem(menu, 20019, Localization::GetString(30069));
    } else {
      AppendItem(menu, 20020, Localization::GetString(30070));
    }
  }

  if (progress_shown) {
    const auto transfers = StatusOf(GetTransferSummary());
    AppendItem(menu, 20002, ProgressText(transfers), DisabledState);
    AppendItem(menu, 20003, SizesText(transfers), DisabledState);
  }

  const auto core = GetCore();
  const bool can_stop = core && !core->is_application_state(Core::application_state_stopped);
  const auto stop_all = [&] { AppendItem(menu, 20259, Localization::GetString(31376), can_stop ? 0 : DisabledState); };
  if (progress_shown && sync_menu) {
    stop_all();
    Util::AppendMenuSeparator(handle);
  } else if (progress_shown) {
    Util::AppendMenuSeparator(handle);
  } else if (sync_menu) {
    Util::AppendMenuSeparator(handle);
    stop_all();
    Util::AppendMenuSeparator(handle);
  } else {
    Util::AppendMenuSeparator(handle);
  }
  AppendItem(menu, 20008, Localization::GetString(31041));
  AppendItem(menu, 20004, Localization::GetString(30053));
}

void CMainFrame::ShowTrayMenu(POINT point) {
  // A tray click or a drop-zone request dispatched by the tracked menu's own
  // loop would otherwise delete the menu and its owner window while in use.
  if (menu_tracked_) {
    ++ignored_menu_requests_;
    return;
  }
  std::unique_ptr<Util::IconMenu<Util::MenuProxyWindow>> menu(new Util::IconMenu<Util::MenuProxyWindow>());
  menu->EnableIcons(true);
  tray_menu_ = std::move(menu);
  Util::IconMenu<Util::MenuProxyWindow>& current = *tray_menu_;
  current.CreatePopupMenu();
  if (current.GetPaint().IsAppThemed() && IsVistaOrLater()) {
    MENUINFO info = {sizeof(info)};
    info.fMask = MIM_STYLE | MIM_APPLYTOSUBMENUS;
    info.dwStyle = MNS_CHECKORBMP;
    ::SetMenuInfo(current.GetMenu(), &info);
  }
  BuildTrayMenu(current);
  Util::CleanUpMenu(current.GetMenu());
  ::SetForegroundWindow(window_);
  if (!current.ProxyExists()) current.Create(window_);
  const int x = ClampXToNearestMonitor(point);
  menu_tracked_ = true;
  const UINT command = static_cast<UINT>(
      ::TrackPopupMenu(current.GetMenu(), TPM_RETURNCMD, x, point.y, 0, current.GetProxyWindow(), nullptr));
  menu_tracked_ = false;
  if (command) {
    ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    TelemetryManager::CountEvent(20329);
  }
  ::PostMessageW(window_, WM_NULL, 0, 0);
}

void CMainFrame::OnOpenMainWindow(int code) {
  Logging::WriteGuiLogLine("TrayMenu/Open Sarvel");
  if (AppStatusRegistry::Instance().GetTopKind() == AppStatusKind::SyncFolderUnavailable) {
    Logging::WriteGuiLogLine("TrayMenu/Open Sarvel - Sync Folder Lost");
    return;
  }
  if (IsCoreStarted())
    UploaderHolder::ShowMainWindow();
  else
    StartLogin(false, false);
  if (code == 0) TelemetryManager::CountEvent(20016);
}

void CMainFrame::OnOpenSyncFolder() {
  TelemetryManager::CountEvent(20277);
  Logging::WriteGuiLogLine("TrayMenu/Open folder on computer");
  if (AppStatusRegistry::Instance().GetTopKind() == AppStatusKind::SyncFolderUnavailable) {
    Logging::WriteGuiLogLine("TrayMenu/Open folder on computer - Sync Folder Lost");
    return;
  }
  const std::wstring folder = SyncFolderPath();
  if (!folder.empty())
    Util::QueueIfPathExists(folder);
  else
    StartLogin(false, false);
}

void CMainFrame::OnToggleDropZone(int id) {
  const bool show = id == 20005;
  TelemetryManager::CountEvent(show ? 20018 : 20019);
  Logging::WriteGuiLogLine(show ? "TrayMenu/Show DropZone" : "TrayMenu/Hide DropZone");
  Settings::Property<bool>& setting = Settings::SettingsManager::Instance().General.ShowDropZone;
  if (setting.Get() != show) setting.Assign(show);
}

bool CMainFrame::OnCommand(UINT id, UINT code) {
  switch (id) {
    case 20001:
      OnOpenMainWindow(static_cast<int>(code));
      return true;
    case 20024:
      OnOpenSyncFolder();
      return true;
    case 20025:
      TelemetryManager::CountEvent(20278);
      Logging::WriteGuiLogLine("TrayMenu/Open website");
      OpenWebPage(AddUserToWebUrl(Localization::GetString(30082)));
      return true;
    case 20259:
      TelemetryManager::CountEvent(20017);
      Logging::WriteGuiLogLine("TrayMenu/Stop all tasks");
      StopAllTasks();
      return true;
    case 20004:
      TelemetryManager::CountEvent(20022);
      Logging::WriteGuiLogLine("TrayMenu/Exit");
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      return true;
    case 20008:
      TelemetryManager::CountEvent(20020);
      Logging::WriteGuiLogLine("TrayMenu/Settings");
      Settings::SettingsManager::Instance().ShowSettingsDialog(0);
      return true;
    case 20021:
      if (const AppStatusRegistry::HandlerPtr item = AppStatusRegistry::Instance().GetTopItem())
        item->OnMenuCommand(20021);
      return true;
    case 20019:
      TelemetryManager::CountEvent(20320);
      Logging::WriteGuiLogLine("TrayMenu/Disable Sync");
      if (Uploader::ISyncManager* sync = GetSyncManager()) sync->DisableSync();
      return true;
    case 20020:
      TelemetryManager::CountEvent(20319);
      Logging::WriteGuiLogLine("TrayMenu/Enable Sync");
      if (Uploader::ISyncManager* sync = GetSyncManager()) sync->EnableSync();
      return true;
    case 20005:
    case 20006:
      OnToggleDropZone(static_cast<int>(id));
      return true;
    case 20007:
      OnLogout();
      return true;
    case 20022:
      OnCreateNote();
      return true;
    case 20023:
      OnOpenNotes();
      return true;
    case AuthDeniedCommand:
      OnAuthDeniedCommand();
      return true;
    default:
      return false;
  }
}
