#include "win/SarvelUploader/ui/dialogs/folders_settings_dialog.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_page_base.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/filesystem/path.hpp>

namespace {

const int FoldersCaptionText = 38289;
const int FoldersChangeText = 38290;
const int FoldersOkText = 38291;
const int FoldersCancelText = 38292;
const int FoldersSyncingText = 38293;
const int FoldersDownloadsText = 38294;
const int SubfolderBoxText = 38321;
const int SyncBrowserTitleText = 38322;
const int OtherUserInstructionText = 38323;
const int OtherUserContentText = 38324;
const int OtherUserOkText = 35153;
const char FoldersLogPrefix[] = "FoldersSettingsDialog ";

void FoldersLog(const std::string& text) { Logging::WriteGuiLogLine(FoldersLogPrefix + text); }

std::string FoldersQuoted(const std::wstring& path) { return "\"" + sarvel::core::detail::wide_to_utf8(path) + "\""; }

// The folder's file-system path; empty for a shell item without one.
std::wstring FoldersItemPath(PCIDLIST_ABSOLUTE item) {
  wchar_t path[MAX_PATH] = {};
  if (!item || !::SHGetPathFromIDListW(item, path)) return std::wstring();
  return path;
}

}  // namespace

ExcludingFolderDialog::ExcludingFolderDialog(HWND owner, const wchar_t* title) : title_(title ? title : L"") {
  info_.hwndOwner = owner;
  info_.pszDisplayName = display_name_;
  info_.lpszTitle = title ? title_.c_str() : nullptr;
  info_.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info_.lpfn = &ExcludingFolderDialog::BrowseCallback;
  info_.lParam = reinterpret_cast<LPARAM>(this);
}

ExcludingFolderDialog::~ExcludingFolderDialog() { ::CoTaskMemFree(selected_); }

void ExcludingFolderDialog::SetInitialFolder(const std::wstring& path, bool expand) {
  initialFolderText = path;
  initialFolder = initialFolderText.c_str();
  expandInitialFolder = expand;
}

INT_PTR ExcludingFolderDialog::DoModal(HWND fallback_owner) {
  const HWND owner = info_.hwndOwner;
  if (!info_.hwndOwner) info_.hwndOwner = fallback_owner;
  display_name_[0] = L'\0';
  path_[0] = L'\0';
  ::CoTaskMemFree(selected_);
  selected_ = ::SHBrowseForFolderW(&info_);
  info_.hwndOwner = owner;
  if (!selected_) return IDCANCEL;
  if (!::SHGetPathFromIDListW(selected_, path_)) {
    path_[0] = L'\0';
    return IDCANCEL;
  }
  return IDOK;
}

int CALLBACK ExcludingFolderDialog::BrowseCallback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
  auto* self = reinterpret_cast<ExcludingFolderDialog*>(data);
  return self ? self->OnBrowseMessage(window, message, lparam) : 0;
}

int ExcludingFolderDialog::OnBrowseMessage(HWND window, UINT message, LPARAM lparam) {
  switch (message) {
    case BFFM_INITIALIZED:
      window_ = window;
      if (initialFolder) {
        ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(initialFolder));
        if (expandInitialFolder && (info_.ulFlags & BIF_NEWDIALOGSTYLE))
          ::SendMessageW(window, BFFM_SETEXPANDED, TRUE, reinterpret_cast<LPARAM>(initialFolder));
      }
      window_ = nullptr;
      return 0;
    case BFFM_SELCHANGED: {
      if (excludedFolders.empty()) return 0;
      const std::wstring path = FoldersItemPath(reinterpret_cast<PCIDLIST_ABSOLUTE>(lparam));
      const bool allowed = !path.empty() && !IsExcluded(boost::filesystem::path(path));
      ::SendMessageW(window, BFFM_ENABLEOK, 0, allowed ? TRUE : FALSE);
      return 0;
    }
    case BFFM_VALIDATEFAILEDW:
      return 1;
    default:
      return 0;
  }
}

namespace RootFolderDialog {

namespace {

struct Collected {
  HWND parent;
  std::vector<HWND>* children;
  HWND* tree;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
  auto* collected = reinterpret_cast<Collected*>(data);
  if (::GetParent(child) == collected->parent) collected->children->push_back(child);
  if (!*collected->tree) {
    wchar_t name[20] = {};
    ::GetClassNameW(child, name, 20);
    if (std::wcsncmp(name, L"SysTreeView32", 13) == 0) *collected->tree = child;
  }
  return TRUE;
}

// The window's rectangle in the browser's client coordinates.
RECT ClientRectOf(HWND browser, HWND child) {
  RECT rc = {};
  ::GetWindowRect(child, &rc);
  ::MapWindowPoints(nullptr, browser, reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

}  // namespace

void CollectChildren(HWND window, std::vector<HWND>& children, HWND& tree) {
  children.clear();
  tree = nullptr;
  Collected collected = {window, &children, &tree};
  ::EnumChildWindows(window, &CollectChild, reinterpret_cast<LPARAM>(&collected));
}

void MsgHandler::AddSubfolderBox(HWND container) {
  const HWND browser = m_hWnd;
  std::vector<HWND> children;
  HWND tree = nullptr;
  CollectChildren(browser, children, tree);
  const RECT box_frame = ClientRectOf(browser, container);
  RECT units = {0, 7, 0, 17};
  ::MapDialogRect(browser, &units);
  const int shift = units.bottom;
  for (const HWND child : children) {
    const RECT rc = ClientRectOf(browser, child);
    if (rc.top >= box_frame.bottom)
      ::SetWindowPos(child, nullptr, rc.left, rc.top + shift, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT window_rc = {};
  ::GetWindowRect(browser, &window_rc);
  ::SetWindowPos(browser, nullptr, 0, 0, window_rc.right - window_rc.left, window_rc.bottom - window_rc.top + shift,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  room_made_ = true;

  RECT height = {0, 0, 0, 10};
  ::MapDialogRect(browser, &height);
  const std::wstring text = Localization::GetString(SubfolderBoxText);
  box_ = ::CreateWindowExW(0, L"BUTTON", text.c_str(),
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | BS_TOP |
                               BS_AUTOCHECKBOX,
                           box_frame.left, box_frame.bottom + units.top, box_frame.right - box_frame.left,
                           height.bottom, browser, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!box_) return;
  ::SendMessageW(box_, WM_SETFONT, ::SendMessageW(browser, WM_GETFONT, 0, 0), FALSE);
  ::SetWindowPos(box_, container, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT client = {};
  ::GetClientRect(browser, &client);
  distance_to_bottom_ = client.bottom - (box_frame.bottom + units.top);
  ::SendMessageW(box_, BM_SETCHECK, state_->create_subfolder ? BST_CHECKED : BST_UNCHECKED, 0);
  state_->initial_create_subfolder = state_->create_subfolder;
}

LRESULT MsgHandler::OnSize(UINT message, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (!room_made_ || !box_) {
    handled = FALSE;
    return 0;
  }
  const LRESULT result = DefWindowProc(message, wparam, lparam);
  RECT client = {};
  ::GetClientRect(m_hWnd, &client);
  const RECT rc = ClientRectOf(m_hWnd, box_);
  ::SetWindowPos(box_, nullptr, rc.left, client.bottom - distance_to_bottom_, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return result;
}

LRESULT MsgHandler::OnCommand(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  if (LOWORD(wparam) == IDOK && box_) {
    state_->create_subfolder = ::SendMessageW(box_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (state_->create_subfolder != state_->initial_create_subfolder) state_->user_changed = true;
  }
  handled = FALSE;
  return 0;
}

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  auto* state = reinterpret_cast<State*>(data);
  if (message == BFFM_VALIDATEFAILEDW) return 1;
  if (message != BFFM_INITIALIZED || !state) return 0;
  ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(state->start_folder.c_str()));
  state->handler = std::make_unique<MsgHandler>(state);
  if (!state->handler->SubclassWindow(window)) {
    state->handler.reset();
    return 0;
  }
  std::vector<HWND> children;
  HWND tree = nullptr;
  CollectChildren(window, children, tree);
  if (!tree) return 0;
  // The tree sits in a container of its own; where it is a direct child of
  // the browser, the tree itself is the container.
  HWND container = ::GetParent(tree);
  if (container == window) container = tree;
  state->handler->AddSubfolderBox(container);
  return 0;
}

}  // namespace RootFolderDialog

void CFoldersSettingsDialog::DoInitTemplate() {
  using Type = ATL::CMemDlgTemplate;
  static const PreferencesControl controls[] = {
      {Type::CTRL_BUTTON, -1, 7, 7, 238, 29, BS_GROUPBOX, FoldersSyncingText, WS_EX_TRANSPARENT},
      {Type::CTRL_STATIC, SyncFolderId, 14, 20, 167, 14, WS_GROUP | SS_PATHELLIPSIS, 0},
      {Type::CTRL_BUTTON, ChangeSyncFolderId, 188, 17, 50, 14, WS_TABSTOP, FoldersChangeText},
      {Type::CTRL_BUTTON, -1, 7, 40, 238, 29, BS_GROUPBOX, FoldersDownloadsText, WS_EX_TRANSPARENT},
      {Type::CTRL_STATIC, DownloadsFolderId, 14, 53, 167, 14, WS_GROUP | SS_PATHELLIPSIS, 0},
      {Type::CTRL_BUTTON, ChangeDownloadsFolderId, 188, 50, 50, 14, WS_TABSTOP, FoldersChangeText},
      {Type::CTRL_BUTTON, IDOK, 141, 77, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON, FoldersOkText},
      {Type::CTRL_BUTTON, IDCANCEL, 195, 77, 50, 14, WS_TABSTOP, FoldersCancelText},
  };
  template_caption_ = Localization::GetString(FoldersCaptionText);
  const RECT frame = {0, 0, 252, 100};
  m_Template.Create(template_caption_.c_str(), frame, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_FIXEDSYS,
                    0, L"MS Shell Dlg", 8, 0, 0, DEFAULT_CHARSET);
  AddPreferencesControls(m_Template, controls, sizeof(controls) / sizeof(controls[0]));
}

BOOL CFoldersSettingsDialog::OnInitDialog(HWND, LPARAM) {
  Gdi::SetProgramIcons(m_hWnd);
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  SetDlgItemText(SyncFolderId, settings.User.SyncFolder.Get().c_str());
  SetDlgItemText(DownloadsFolderId, settings.General.GetDownloadsFolder().c_str());
  FoldersLog("shown");
  return TRUE;
}

void CFoldersSettingsDialog::OnChangeSyncFolder(UINT, int, HWND) {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  const std::wstring current = sync_folder_.empty() ? settings.User.SyncFolder.Get() : sync_folder_;

  RootFolderDialog::State state;
  state.title = Localization::GetString(SyncBrowserTitleText);
  state.start_folder = boost::filesystem::path(current).parent_path().wstring();
  state.info.hwndOwner = ::GetActiveWindow();
  state.info.pszDisplayName = state.display_name;
  state.info.lpszTitle = state.title.c_str();
  state.info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  state.info.lpfn = &RootFolderDialog::BrowseCallback;
  state.info.lParam = reinterpret_cast<LPARAM>(&state);
  PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&state.info);
  if (!item) return;
  const std::wstring chosen = FoldersItemPath(item);
  ::CoTaskMemFree(item);
  if (chosen.empty()) return;

  const std::string user_id = settings.LastAuth.UserId();
  std::wstring folder;
  if (state.create_subfolder) {
    folder = SyncFolder::FindFreeFolderName(chosen, user_id, settings.LastAuth.LastUserName.Get());
    if (folder.empty()) return;
  } else {
    const SyncFolder::OwnerCheck owner = SyncFolder::CheckOwnerMarker(chosen, user_id, false);
    if (owner.other_owner) {
      FoldersLog(std::string("ERROR: \x07 This folder belongs to another Sarvel user. uid=") +
                 Logging::EscapeControlCharacters(owner.id) + ", " + FoldersQuoted(chosen));
      QrTaskDialog::Button ok;
      ok.id = 1;
      ok.textId = OtherUserOkText;
      ok.isDefault = true;
      ok.extraWidth = 50;
      QrTaskDialog::RunModal(m_hWnd, QrTaskDialog::Make({ok}, Localization::GetString(OtherUserInstructionText),
                                                        Localization::GetString(OtherUserContentText)));
      return;
    }
    folder = chosen;
  }
  sync_folder_ = folder;
  SetDlgItemText(SyncFolderId, sync_folder_.c_str());
}

void CFoldersSettingsDialog::OnChangeDownloadsFolder(UINT, int, HWND) {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  ExcludingFolderDialog browser(nullptr, nullptr);
  browser.SetInitialFolder(settings.General.GetDownloadsFolder(), false);
  browser.AddExcludedFolder(sync_folder_.empty() ? settings.User.SyncFolder.Get() : sync_folder_);
  if (browser.DoModal(::GetActiveWindow()) != IDOK) return;
  downloads_folder_ = browser.GetPath();
  SetDlgItemText(DownloadsFolderId, downloads_folder_.c_str());
}

void CFoldersSettingsDialog::OnOK(UINT, int, HWND) {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  if (!sync_folder_.empty()) {
    FoldersLog("Sync folder changed: " + FoldersQuoted(sync_folder_));
    const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
    if (!frame.empty() && frame.uploader) frame.uploader->SetSyncRoot(sync_folder_);
  }
  if (!downloads_folder_.empty()) {
    FoldersLog("Downloads folder changed: " + FoldersQuoted(downloads_folder_));
    settings.General.DownloadsFolder.Assign(downloads_folder_);
    settings.Save();
  }
  FoldersLog("close");
  EndDialog(IDOK);
}

void CFoldersSettingsDialog::OnCancel(UINT, int, HWND) { EndDialog(IDCANCEL); }
