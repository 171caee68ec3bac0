#include "win/SarvelUploader/ui/dialogs/proxy_page.hpp"

#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <string>
#include <vector>

namespace {

Settings::SettingsManager& ProxyStore() { return Settings::SettingsManager::Instance(); }

constexpr ATL::CMemDlgTemplate::StdCtrlType ProxyButton = ATL::CMemDlgTemplate::CTRL_BUTTON;
constexpr ATL::CMemDlgTemplate::StdCtrlType ProxyStatic = ATL::CMemDlgTemplate::CTRL_STATIC;
constexpr ATL::CMemDlgTemplate::StdCtrlType ProxyEdit = ATL::CMemDlgTemplate::CTRL_EDIT;
constexpr ATL::CMemDlgTemplate::StdCtrlType ProxyCombo = ATL::CMemDlgTemplate::CTRL_COMBOBOX;

constexpr std::uint32_t NoProxy = 0;
constexpr std::uint32_t ManualProxy = 2;

const PreferencesControl ProxyControls[] = {
    {ProxyButton, CProxyPage::NoProxyId, 22, 20, 217, 10, WS_TABSTOP | BS_AUTORADIOBUTTON, 38450},
    {ProxyButton, CProxyPage::AutoDetectId, 22, 35, 217, 10, WS_TABSTOP | BS_AUTORADIOBUTTON, 38449},
    {ProxyButton, CProxyPage::ManualId, 22, 50, 217, 10, WS_TABSTOP | BS_AUTORADIOBUTTON, 38452},
    {ProxyStatic, CProxyPage::TypeLabelId, 14, 70, 49, 8, WS_GROUP | SS_RIGHT, 38457},
    {ProxyCombo, CProxyPage::TypeId, 65, 68, 48, 30, WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {ProxyStatic, CProxyPage::ServerLabelId, 14, 90, 49, 8, WS_GROUP | SS_RIGHT, 38455},
    {ProxyEdit, CProxyPage::ServerId, 65, 88, 90, 14, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {ProxyStatic, CProxyPage::PortLabelId, 159, 90, 36, 8, WS_GROUP | SS_RIGHT, 38454},
    {ProxyEdit, CProxyPage::PortId, 197, 88, 44, 14, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 0},
    {ProxyButton, CProxyPage::UseAuthId, 66, 107, 90, 10, WS_TABSTOP | BS_AUTOCHECKBOX, 38458},
    {ProxyStatic, CProxyPage::UsernameLabelId, 14, 125, 49, 8, WS_GROUP | SS_RIGHT, 38459},
    {ProxyEdit, CProxyPage::UsernameId, 65, 123, 90, 14, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {ProxyStatic, CProxyPage::PasswordLabelId, 14, 146, 49, 8, WS_GROUP | SS_RIGHT, 38453},
    {ProxyEdit, CProxyPage::PasswordId, 65, 144, 90, 14, WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 0},
    // Last, so it lies behind the other controls.
    {ProxyButton, -1, 9, 7, 240, 162, BS_GROUPBOX, 0, 0},
};

// The text as the ANSI window functions give it; the buffer is wiped, since
// it may hold the password.
std::string AnsiText(HWND control) {
  const int length = ::GetWindowTextLengthA(control);
  if (length <= 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int got = ::GetWindowTextA(control, buffer.data(), length + 1);
  std::string text(buffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  ::SecureZeroMemory(buffer.data(), buffer.size());
  return text;
}

// The field as a signed decimal number: blanks before it, a sign, digits and
// nothing after them. The system's GetDlgItemInt takes "80a" as 80 on some
// systems and refuses it on others; a port has to mean the same everywhere.
bool ReadSignedNumber(HWND control, int& value) {
  wchar_t text[32] = {};
  const int length = ::GetWindowTextW(control, text, 32);
  if (length <= 0 || length >= 31) return false;
  int i = 0;
  while (text[i] == L' ') ++i;
  bool negative = false;
  if (text[i] == L'-' || text[i] == L'+') negative = text[i++] == L'-';
  if (text[i] < L'0' || text[i] > L'9') return false;
  long long number = 0;
  for (; text[i] >= L'0' && text[i] <= L'9'; ++i) {
    number = number * 10 + (text[i] - L'0');
    if (number > 0x7FFFFFFFLL) return false;
  }
  if (text[i] != 0) return false;
  value = static_cast<int>(negative ? -number : number);
  return true;
}

void WipeAssign(Settings::Property<std::string>& property, std::string value) {
  property.Assign(value);
  if (!value.empty()) ::SecureZeroMemory(&value[0], value.size());
}

}  // namespace

CProxyPage::CProxyPage() : PageBase(38456) { ProxyStore().Proxy.AddListener(this); }

CProxyPage::~CProxyPage() { ProxyStore().Proxy.RemoveListener(this); }

const PreferencesControl* CProxyPage::Controls(std::size_t& count) {
  count = sizeof(ProxyControls) / sizeof(ProxyControls[0]);
  return ProxyControls;
}

bool CProxyPage::IsChecked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }

LRESULT CProxyPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  const HWND type = GetDlgItem(TypeId);
  ::SendMessageW(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"HTTPS"));
  ::SendMessageW(type, CB_SETCURSEL, 0, 0);
  ::EnableWindow(GetDlgItem(AutoDetectId), FALSE);
  Load();
  return TRUE;
}

void CProxyPage::EnableManualGroup(bool enable) {
  for (int id = TypeLabelId; id <= UseAuthId; ++id) ::EnableWindow(GetDlgItem(id), enable);
}

void CProxyPage::EnableAuthGroup(bool enable) {
  for (int id = UsernameLabelId; id <= PasswordId; ++id) ::EnableWindow(GetDlgItem(id), enable);
}

void CProxyPage::Load() {
  loading_ = true;
  const Settings::ProxyInfo& proxy = ProxyStore().Proxy;
  if (proxy.Config.Get() == NoProxy) {
    CheckRadioButton(m_hWnd, NoProxyId, ManualId, NoProxyId);
    EnableManualGroup(false);
    EnableAuthGroup(false);
  } else if (proxy.Config.Get() == ManualProxy) {
    CheckRadioButton(m_hWnd, NoProxyId, ManualId, ManualId);
    EnableManualGroup(true);
    EnableAuthGroup(proxy.UseAuth.Get());
  }
  // Any other value leaves the radios and the groups as they are.
  ::SetWindowTextA(GetDlgItem(ServerId), proxy.Server.Get().c_str());
  SetDlgItemInt(m_hWnd, PortId, static_cast<UINT>(proxy.Port.Get()), TRUE);
  CheckDlgButton(UseAuthId, proxy.UseAuth.Get() ? BST_CHECKED : BST_UNCHECKED);
  ::SetWindowTextA(GetDlgItem(UsernameId), proxy.Username.Get().c_str());
  ::SetWindowTextA(GetDlgItem(PasswordId), proxy.Password.Get().c_str());
  loading_ = false;
}

LRESULT CProxyPage::OnRadioClicked(WORD code, WORD, HWND, BOOL& handled) {
  if (code != BN_CLICKED) {
    handled = FALSE;
    return 0;
  }
  const bool manual = IsChecked(ManualId);
  EnableManualGroup(manual);
  EnableAuthGroup(manual && IsChecked(UseAuthId));
  MarkChanged();
  return 0;
}

LRESULT CProxyPage::OnUseAuthClicked(WORD, WORD, HWND, BOOL&) {
  EnableAuthGroup(IsChecked(UseAuthId));
  MarkChanged();
  return 0;
}

LRESULT CProxyPage::OnFieldChanged(WORD, WORD, HWND, BOOL&) {
  if (!loading_) MarkChanged();
  return 0;
}

int CProxyPage::OnApply() {
  int port = 0;
  const bool is_number = ReadSignedNumber(GetDlgItem(PortId), port);
  const bool manual = IsChecked(ManualId);
  if (manual && (!is_number || port <= 0 || port >= 65536)) {
    ::MessageBoxW(m_hWnd, Localization::GetString(38451).c_str(), Localization::GetString(30001).c_str(),
                  MB_ICONWARNING);
    return PSNRET_INVALID;
  }
  Settings::ProxyInfo& proxy = ProxyStore().Proxy;
  // Only a chosen radio decides the kind: a stored auto-detect shows none
  // selected and must not turn into an unchecked manual proxy.
  if (manual)
    proxy.Config.Assign(ManualProxy);
  else if (IsChecked(NoProxyId))
    proxy.Config.Assign(NoProxy);
  proxy.Server.Assign(AnsiText(GetDlgItem(ServerId)));
  proxy.Port.Assign(is_number ? static_cast<std::uint32_t>(port) : 0u);
  proxy.UseAuth.Assign(IsChecked(UseAuthId));
  proxy.Username.Assign(AnsiText(GetDlgItem(UsernameId)));
  WipeAssign(proxy.Password, AnsiText(GetDlgItem(PasswordId)));
  // The service layer applies the proxy now, and settings.xml gets it.
  ProxyStore().Save();
  return PSNRET_NOERROR;
}

void CProxyPage::OnSettingsChanged(Settings::Change change) {
  if (change != Settings::Change::ProxyReset || !m_hWnd || !::IsWindow(m_hWnd)) return;
  Load();
}
