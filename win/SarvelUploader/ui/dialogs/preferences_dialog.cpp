#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"

#include "core/state/disk_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <string>

namespace {

const int SheetCaptionText = 38193;
const int SheetOpenedEvent = 20088;
const int SheetOkEvent = 20089;
const int SheetCancelEvent = 20090;
const int SheetApplyEvent = 20091;

constexpr int GeneralSlot = static_cast<int>(Settings::PreferencesPage::General);
constexpr int ScreenshotsSlot = static_cast<int>(Settings::PreferencesPage::Screenshots);
constexpr int NotesSlot = static_cast<int>(Settings::PreferencesPage::Notes);
constexpr int ProxySlot = static_cast<int>(Settings::PreferencesPage::Proxy);
constexpr int AutouploadSlot = static_cast<int>(Settings::PreferencesPage::Autoupload);
constexpr int AdvancedSlot = static_cast<int>(Settings::PreferencesPage::Advanced);

// The library's callback, which ours passes every notice on to.
PFNPROPSHEETCALLBACK& PreviousSheetCallback() {
  static PFNPROPSHEETCALLBACK previous = nullptr;
  return previous;
}

const std::wstring& SheetCaption() {
  static const std::wstring caption = Localization::GetString(SheetCaptionText);
  return caption;
}

}  // namespace

CPreferencesDialog::CPreferencesDialog() {
  m_psh.dwFlags |= PSH_USECALLBACK | PSH_NOCONTEXTHELP;
  m_psh.hwndParent = nullptr;
  SetTitle(SheetCaption().c_str());
  PreviousSheetCallback() = m_psh.pfnCallback;
  m_psh.pfnCallback = &CPreferencesDialog::TelemetryCallback;

  has_notes_ = Util::IsWindowsVersionAtLeast(6, 1, 0);
  AddSheetPage(general_, GeneralSlot);
  AddSheetPage(screenshots_, ScreenshotsSlot);
  if (has_notes_) has_notes_ = AddSheetPage(notes_, NotesSlot);
  AddSheetPage(proxy_, ProxySlot);
  if (UserLoggedIn()) AddSheetPage(autoupload_, AutouploadSlot);
  AddSheetPage(advanced_, AdvancedSlot);
  if (has_notes_) {
    screenshots_.LinkTo(&notes_);
    notes_.LinkTo(&screenshots_);
  }
}

CPreferencesDialog::~CPreferencesDialog() {
  // The pages' windows reach the page objects, which go with this one.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  Settings::SettingsManager::Instance().LastAuth.RemoveListener(this);
  if (filtering_)
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
}

template <class Page>
bool CPreferencesDialog::AddSheetPage(Page& page, int slot) {
  const HPROPSHEETPAGE handle = page.CreatePage();
  if (!handle) return false;
  if (!AddPage(handle)) return false;
  handles_[slot] = handle;
  return true;
}

bool CPreferencesDialog::UserLoggedIn() {
  const Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  return !auth.LastUserID.Get().empty() && auth.HasToken();
}

HWND CPreferencesDialog::Create() { return SheetBase::Create(nullptr); }

int CPreferencesDialog::PageIndex(int page) const {
  if (page < 0 || page >= PageCount || !handles_[page]) return 0;
  int index = -1;
  if (m_hWnd) {
    index = SheetIndexOf(handles_[page]);
  } else {
    const auto found = std::find(m_arrPages.begin(), m_arrPages.end(), handles_[page]);
    if (found != m_arrPages.end()) index = static_cast<int>(found - m_arrPages.begin());
  }
  return index < 0 ? 0 : index;
}

int CPreferencesDialog::AutouploadIndex() const {
  if (!m_hWnd) {
    if (!handles_[AutouploadSlot]) return -1;
    const auto found = std::find(m_arrPages.begin(), m_arrPages.end(), handles_[AutouploadSlot]);
    return found == m_arrPages.end() ? -1 : static_cast<int>(found - m_arrPages.begin());
  }
  if (autoupload_.m_hWnd) {
    const int index = HwndToIndex(autoupload_.m_hWnd);
    if (index >= 0) return index;
  }
  return handles_[AutouploadSlot] ? SheetIndexOf(handles_[AutouploadSlot]) : -1;
}

int CPreferencesDialog::SheetIndexOf(HPROPSHEETPAGE page) const {
  const int index = PageToIndex(page);
  if (index >= 0) return index;
  // Some sheets (Wine's) do not answer PSM_PAGETOINDEX; their pages are
  // compared one by one.
  const int count = WTL::CPropertySheetWindow::GetPageCount();
  for (int i = 0; i < count; ++i)
    if (IndexToPage(i) == page) return i;
  return -1;
}

int CALLBACK CPreferencesDialog::TelemetryCallback(HWND window, UINT message, LPARAM lparam) {
  if (message == PSCB_BUTTONPRESSED) {
    switch (lparam) {
      case PSBTN_OK:
        UiEvents::Count(SheetOkEvent);
        break;
      case PSBTN_APPLYNOW:
        UiEvents::Count(SheetApplyEvent);
        break;
      case PSBTN_CANCEL:
        UiEvents::Count(SheetCancelEvent);
        break;
      default:
        break;
    }
  }
  const PFNPROPSHEETCALLBACK previous = PreviousSheetCallback();
  return previous ? previous(window, message, lparam) : 0;
}

void CPreferencesDialog::OnSheetInitialized() {
  Gdi::SetProgramIcons(m_hWnd);
  Settings::SettingsManager::Instance().LastAuth.AddListener(this);
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (!frame.empty() && frame.uploader)
    if (const auto disk_info = frame.uploader->GetDiskInfo()) disk_info->refresh({}, false);
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) filtering_ = loop->AddMessageFilter(this) != FALSE;
  UiEvents::Count(SheetOpenedEvent);
}

BOOL CPreferencesDialog::PreTranslateMessage(MSG* message) {
  if (!m_hWnd || !message) return FALSE;
  if (message->hwnd != m_hWnd && !::IsChild(m_hWnd, message->hwnd)) return FALSE;
  return ::IsDialogMessageW(m_hWnd, message);
}

void CPreferencesDialog::OnSettingsChanged(Settings::Change change) {
  if (change != Settings::Change::LastUserIdChanged) return;
  const int index = AutouploadIndex();
  const bool logged_in = UserLoggedIn();
  if (logged_in && index < 0) {
    AddSheetPage(autoupload_, AutouploadSlot);
  } else if (!logged_in && index >= 0) {
    // The sheet (or the pending array) destroys the handle.
    handles_[AutouploadSlot] = nullptr;
    RemovePage(index);
  }
}

LRESULT CPreferencesDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  Settings::SettingsManager::Instance().LastAuth.RemoveListener(this);
  if (filtering_)
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  filtering_ = false;
  // The sheet destroys the pages it holds.
  std::fill(std::begin(handles_), std::end(handles_), nullptr);
  handled = FALSE;
  return 0;
}

std::shared_ptr<Settings::PreferencesDialog> MakePreferencesDialog() {
  return std::make_shared<CPreferencesDialog>();
}
