/*
 * Shows two switches, notes which of them the user has clicked, and on OnApply stores and sends
 * only those. Ticking the copy box first asks for a folder and then whether to take all or only
 * new items; the answers wait in folder_ and downloadAll_ until they are applied. The uploader
 * answers the unlimited switch through a callback, which posts a message to the page's window
 * instead of using the page object. While the dialog exists the page also listens to the User
 * settings and reloads itself when the download settings change.
 */
#include "win/SarvelUploader/ui/dialogs/autoupload_page.hpp"

#include "core/util/errors.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/folders_settings_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <shlobj.h>

namespace {

Settings::SettingsManager& AutouploadStore() { return Settings::SettingsManager::Instance(); }

constexpr ATL::CMemDlgTemplate::StdCtrlType AutouploadButton = ATL::CMemDlgTemplate::CTRL_BUTTON;
constexpr ATL::CMemDlgTemplate::StdCtrlType AutouploadStatic = ATL::CMemDlgTemplate::CTRL_STATIC;

using AutouploadIds = CAutouploadPage;
const PreferencesControl AutouploadControls[] = {
    PreferencesGroupBox(9, 7, 240, 144),
    {AutouploadButton, AutouploadIds::UnlimitedId, 14, 14, 196, 24, WS_TABSTOP | BS_MULTILINE | BS_VCENTER | BS_AUTOCHECKBOX, 38516},
    {AutouploadStatic, AutouploadIds::DescriptionId, 14, 40, 223, 67, WS_GROUP, 38517},
    {AutouploadButton, AutouploadIds::PhotoCopyId, 14, 108, 160, 18, WS_TABSTOP | BS_MULTILINE | BS_TOP | BS_AUTOCHECKBOX, 38513},
    {AutouploadStatic, AutouploadIds::OpenFolderId, 25, 128, 196, 12, WS_GROUP, 38514},
};

// These two must differ from each other and from IDCANCEL, which is 2, since the button id is all
// that tells the answers apart.
constexpr int DownloadAllAnswer = 6;
constexpr int OnlyNewAnswer = 7;

std::string PhotoFolderUtf8(const std::wstring& text) {
  // A zero length is an error for the conversion call, so empty text is answered before it.
  if (text.empty()) return std::string();
  // The first call only measures, in UTF-8 bytes: one é needs 2. As the length is passed
  // explicitly, no terminating null is counted or written.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

bool PhotoFolderExists(const std::wstring& path) {
  boost::system::error_code error;
  // With an error code given, a missing or unreachable path yields false instead of an exception.
  return !path.empty() && boost::filesystem::is_directory(boost::filesystem::path(path), error);
}

}  // namespace

CAutouploadPage::CAutouploadPage() : PageBase(38515) {}

CAutouploadPage::~CAutouploadPage() {
  if (listening_) AutouploadStore().User.RemoveListener(this);
}

const PreferencesControl* CAutouploadPage::Controls(std::size_t& count) {
  count = sizeof(AutouploadControls) / sizeof(AutouploadControls[0]);
  return AutouploadControls;
}

bool CAutouploadPage::IsChecked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }

LRESULT CAutouploadPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  openFolderLink_.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON, HLINK_COMMANDBUTTON);
  openFolderLink_.SubclassWindow(GetDlgItem(OpenFolderId));
  // Load shows or hides the link through its window handle, so the link must be attached before
  // this call.
  Load();
  AutouploadStore().User.AddListener(this);
  listening_ = true;
  return TRUE;
}

LRESULT CAutouploadPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  AutouploadStore().User.RemoveListener(this);
  listening_ = false;
  handled = FALSE;
  return 0;
}

void CAutouploadPage::Load() {
  const Settings::UserInfo& user = AutouploadStore().User;
  CheckDlgButton(UnlimitedId, user.GallerixAutoUpload.Get() ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(PhotoCopyId, user.PhotoDownloadEnable.Get() ? BST_CHECKED : BST_UNCHECKED);
  folder_ = user.PhotoDownloadPath.Get();
  // Visibility follows the stored settings and not the box on the page: a tick that is not yet
  // applied does not bring the link up.
  const bool show = !folder_.empty() && user.PhotoDownloadEnable.Get();
  if (openFolderLink_.m_hWnd) openFolderLink_.ShowWindow(show ? SW_SHOW : SW_HIDE);
}

LRESULT CAutouploadPage::OnUnlimitedClicked(WORD, WORD, HWND, BOOL&) {
  // Without this mark OnApply neither stores the switch nor calls the service for it.
  switchTouched_ = true;
  MarkChanged();
  return 0;
}

LRESULT CAutouploadPage::OnPhotoCopyCommand(WORD, WORD, HWND, BOOL&) {
  OnPhotoCopyClicked();
  return 0;
}

void CAutouploadPage::OnPhotoCopyClicked() {
  copyTouched_ = true;
  MarkChanged();
  // Unticking needs no folder and no question; the mark above is enough for OnApply to store the
  // switch as off.
  if (!IsChecked(PhotoCopyId)) return;

  const std::wstring title = Localization::GetString(38522);
  ExcludingFolderDialog browser(m_hWnd, title.c_str());
  browser.AddExcludedFolder(AutouploadStore().User.SyncFolder.Get());
  // The stored path already ends in the subfolder added below, so browsing starts at its parent:
  // for D:\Pics\Copies that is D:\Pics. Starting in the folder itself would invite nesting a
  // second one inside it.
  const std::wstring stored = AutouploadStore().User.PhotoDownloadPath.Get();
  if (!stored.empty())
    browser.SetInitialFolder(boost::filesystem::path(stored).parent_path().wstring(), true);
  else
    browser.SetInitialFolderToKnown(CSIDL_MYPICTURES);
  // On cancel the box is cleared while folder_ and downloadAll_ keep their values. copyTouched_
  // stays set, so applying now stores the copying as off.
  if (browser.DoModal(::GetActiveWindow()) != IDOK) {
    CheckDlgButton(PhotoCopyId, BST_UNCHECKED);
    return;
  }
  // The user picks the parent and the localized name is appended: D:\Pics becomes a subfolder of
  // that name in D:\Pics. Nothing is stored before OnApply.
  folder_ = (boost::filesystem::path(browser.GetPath()) / Localization::GetString(38523)).wstring();

  std::vector<QrTaskDialog::Button> buttons(3);
  buttons[0].id = IDCANCEL;
  buttons[0].textId = 35139;
  buttons[1].id = OnlyNewAnswer;
  buttons[1].textId = 38520;
  buttons[2].id = DownloadAllAnswer;
  buttons[2].textId = 38521;
  buttons[2].isDefault = true;
  for (QrTaskDialog::Button& button : buttons) button.extraWidth = 50;
  const auto question = QrTaskDialog::Make(buttons, Localization::GetString(38519), std::wstring());
  const int answer = QrTaskDialog::RunModal(m_hWnd, question).buttonId;
  if (answer == DownloadAllAnswer)
    downloadAll_ = true;
  else if (answer == OnlyNewAnswer)
    downloadAll_ = false;
  else
    CheckDlgButton(PhotoCopyId, BST_UNCHECKED);  // the chosen folder stays the page's
}

LRESULT CAutouploadPage::OnOpenFolder(WORD, WORD, HWND, BOOL&) {
  // Opens the folder that is stored, which can differ from folder_ while a new choice waits to be
  // applied.
  const std::wstring path = AutouploadStore().User.PhotoDownloadPath.Get();
  if (PhotoFolderExists(path)) Util::QueueIfPathExists(path);
  return 0;
}

// Runs from the page's message loop, because the uploader's callback only posts; the message box
// is therefore not shown from inside the callback.
LRESULT CAutouploadPage::OnUnlimitedFailed(UINT, WPARAM, LPARAM, BOOL&) {
  ::MessageBoxW(m_hWnd, Localization::GetString(38518).c_str(), Localization::GetString(30001).c_str(), MB_ICONERROR);
  return 0;
}

int CAutouploadPage::OnApply() {
  Settings::UserInfo& user = AutouploadStore().User;
  if (switchTouched_) {
    user.GallerixAutoUpload.Assign(IsChecked(UnlimitedId));
    if (Uploader::IUploader* uploader = GetUploader()) {
      // The page may be gone when the answer comes; a post to a destroyed window does nothing.
      const HWND page = m_hWnd;
      uploader->SetUnlimitedAutoupload(user.GallerixAutoUpload.Get(),
                                       [page](const sarvel::core::detail::rest_api_result& result) {
                                         if (!result.succeeded()) ::PostMessageW(page, WM_UNLIMITED_FAILED, 0, 0);
                                       });
    }
  }
  // When only the unlimited switch was clicked, the page stops here: the copy settings are neither
  // assigned nor sent, and Save is not called.
  if (!copyTouched_) {
    switchTouched_ = copyTouched_ = false;
    return PSNRET_NOERROR;
  }
  user.PhotoDownloadEnable.Assign(IsChecked(PhotoCopyId));
  user.PhotoDownloadAll.Assign(downloadAll_);
  // If the box was merely unticked, folder_ still holds what Load read, so the path survives
  // switching the copying off.
  user.PhotoDownloadPath.Assign(folder_);
  AutouploadStore().Save();

  if (Logging::GetGuiLog()) {
    Logging::WriteGuiLogLine("Gallerix download settings changed:");
    Logging::WriteGuiLogLine(std::string("Gallerix download: ") + (user.PhotoDownloadEnable.Get() ? "1" : "0"));
    Logging::WriteGuiLogLine(std::string("Gallerix download all: ") + (user.PhotoDownloadAll.Get() ? "1" : "0"));
    Logging::WriteGuiLogLine("Gallerix folder: \"" + PhotoFolderUtf8(user.PhotoDownloadPath.Get()) + "\"");
  }
  if (Uploader::IUploader* uploader = GetUploader())
    uploader->SetGallerixDownload(user.PhotoDownloadEnable.Get(), folder_, downloadAll_);
  // Cleared so that a second apply without new clicks sends nothing again.
  switchTouched_ = copyTouched_ = false;
  return PSNRET_NOERROR;
}

void CAutouploadPage::OnSettingsChanged(Settings::Change change) {
  // Other user settings are ignored, because Load resets both boxes and folder_ to the stored
  // values and would drop choices not yet applied.
  if (change != Settings::Change::PhotoDownloadChanged || !m_hWnd || !::IsWindow(m_hWnd)) return;
  Load();
}
