#include "win/SarvelUploader/ui/dialogs/login_dialog.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/layout.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <objidl.h>
#include <gdiplus.h>

namespace {

const COLORREF LoginLinkColor = RGB(21, 98, 239);
const UINT_PTR LoginKeyboardTimer = 0;
// The origin tag of the registration address, before the language code.
const wchar_t LoginRegistrationOrigin[] = L"win_client_";

boost::function<bool()>& LoginMissingLettersCheck() {
  static boost::function<bool()> check;
  return check;
}

bool LayoutLacksLatinLetters() {
  if (LoginMissingLettersCheck()) return LoginMissingLettersCheck()();
  const HKL layout = ::GetKeyboardLayout(0);
  for (wchar_t c = L'a'; c <= L'z'; ++c)
    if (::VkKeyScanExW(c, layout) == static_cast<SHORT>(0xFFFF)) return true;
  return false;
}

HFONT LoginPageFont(HWND page) { return reinterpret_cast<HFONT>(::SendMessageW(page, WM_GETFONT, 0, 0)); }

HWND LoginCreateChild(HWND parent, const wchar_t* type, WORD id, const std::wstring& text, DWORD style, DWORD ex_style = 0) {
  const HWND child = ::CreateWindowExW(ex_style, type, text.c_str(), style, 0, 0, 0, 0, parent,
                                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                       nullptr);
  if (child) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(LoginPageFont(parent)), FALSE);
  return child;
}

void LoginCreateLink(WTL::CHyperLink& link, HWND parent, WORD id, const std::wstring& label, DWORD link_styles,
                DWORD style) {
  link.SetHyperLinkExtendedStyle(link_styles);
  link.m_clrLink = LoginLinkColor;
  link.m_clrVisited = LoginLinkColor;
  link.Create(parent, nullptr, label.c_str(), style, 0, id);
  link.SetFont(LoginPageFont(parent));
  link.SetLabel(label.c_str());
}

bool LoginLogoIsCyrillic() {
  const std::string language = GetApplicationLanguage();
  return language == "ru" || language == "uk";
}

// The large logo drawn at the small one's size for the screen, at every DPI.
std::shared_ptr<Gdiplus::Image> LoadLoginLogo(DpiScale& scale) {
  const bool cyrillic = LoginLogoIsCyrillic();
  return Gdi::LoadPngResourceScaled(cyrillic ? 554 : 553, cyrillic ? 556 : 555, scale);
}

// White ground, then the page's pictures, through a memory DC.
void LoginPaintPage(HWND page, HDC dc, const std::vector<std::pair<Gdiplus::Image*, RECT>>& pictures) {
  RECT client = {};
  ::GetClientRect(page, &client);
  const HDC memory = ::CreateCompatibleDC(dc);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  {
    Gdiplus::Graphics graphics(memory);
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    graphics.FillRectangle(&white, 0, 0, client.right, client.bottom);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    for (const auto& picture : pictures)
      if (picture.first)
        graphics.DrawImage(picture.first, static_cast<INT>(picture.second.left), static_cast<INT>(picture.second.top),
                           static_cast<INT>(picture.second.right - picture.second.left),
                           static_cast<INT>(picture.second.bottom - picture.second.top));
  }
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
}

void LoginResizeClient(HWND window, SIZE client) {
  RECT frame = {0, 0, client.cx, client.cy};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void LoginFitParent(HWND page, SIZE content) {
  ::SetWindowPos(page, nullptr, 0, 0, content.cx, content.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (const HWND dialog = ::GetParent(page)) LoginResizeClient(dialog, content);
}

}  // namespace

void MakeLoginPageTemplate(ATL::CMemDlgTemplate& page_template) {
  const RECT empty = {0, 0, 0, 0};
  if (Util::IsWindowsVersionAtLeast(6, 0, 0))
    page_template.Create(nullptr, empty, WS_CHILD | WS_VISIBLE | DS_SETFONT, 0, L"Segoe UI", 9);
  else
    page_template.Create(nullptr, empty, WS_CHILD | WS_VISIBLE | DS_SETFONT, 0, L"MS Shell Dlg", 8);
}

// ---------------------------------------------------------------- authorization page

LoginPageAuth::LoginPageAuth() { login_button_.page = this; }
LoginPageAuth::~LoginPageAuth() = default;

void LoginPageAuth::DoInitTemplate() { MakeLoginPageTemplate(m_Template); }

void LoginPageAuth::SetMissingLettersCheck(boost::function<bool()> check) { LoginMissingLettersCheck() = std::move(check); }

LRESULT LoginPageAuth::CLoginButton::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (page && Settings::SettingsManager::Instance().General.ShowLoginLicenseText.Get()) {
    const HWND license = ::GetDlgItem(page->m_hWnd, LicenseId);
    if (license && !::IsWindowVisible(license)) ::ShowWindow(license, SW_SHOW);
  }
  return 0;
}

LRESULT LoginPageAuth::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  error_kind_ = 0;
  keyboard_state_ = 0;
  captcha_image_.reset();
  captcha_shown_ = false;
  LoadLogo();
  CreateControls();
  Layout();
  ::SetTimer(m_hWnd, LoginKeyboardTimer, 100, nullptr);
  return FALSE;
}

// The small logo as it is at 96 DPI, where a scaled-down large one would blur;
// elsewhere the large one at half its size for the screen.
void LoginPageAuth::LoadLogo() {
  const bool cyrillic = LoginLogoIsCyrillic();
  logo_ = Gdi::LoadPngResourceForDpi(cyrillic ? 554 : 553, cyrillic ? 556 : 555, scale_);
}

void LoginPageAuth::CreateControls() {
  const DWORD edit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
  LoginCreateChild(m_hWnd, L"STATIC", UserNameLabelId, Localization::GetString(30263), WS_CHILD | WS_VISIBLE | WS_GROUP);
  LoginCreateChild(m_hWnd, L"EDIT", UserNameId, L"", edit, WS_EX_CLIENTEDGE);
  LoginCreateChild(m_hWnd, L"STATIC", PasswordLabelId, Localization::GetString(30264), WS_CHILD | WS_VISIBLE | WS_GROUP);
  LoginCreateChild(m_hWnd, L"EDIT", PasswordId, L"", edit | ES_PASSWORD, WS_EX_CLIENTEDGE);
  // The links and the check box take the keyboard too, in their order on the page.
  LoginCreateLink(forgot_, m_hWnd, ForgotId, Localization::GetString(30265),
             HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_NOTOOLTIP | HLINK_SINGLELINE,
             WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP);
  message_.textColor = RGB(255, 34, 17);
  message_.linkColor = LoginLinkColor;
  message_.text.clear();
  message_.SubclassWindow(LoginCreateChild(m_hWnd, L"BUTTON", MessageId, L"", WS_CHILD | WS_VISIBLE));
  LoginCreateChild(m_hWnd, L"STATIC", CaptchaLabelId, Localization::GetString(30267), WS_CHILD | WS_VISIBLE | WS_GROUP);
  const HWND captcha = LoginCreateChild(m_hWnd, L"EDIT", CaptchaId, L"", edit, WS_EX_CLIENTEDGE);
  ::EnableWindow(captcha, FALSE);
  remember_ = LoginCreateChild(m_hWnd, L"BUTTON", RememberId, Localization::GetString(30275),
                          WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX);
  if (Settings::SettingsManager::Instance().General.RememberLoginAndToken.Get())
    ::SendMessageW(remember_, BM_SETCHECK, BST_CHECKED, 0);
  login_button_.Create(m_hWnd, nullptr, Localization::GetString(30268).c_str(),
                       WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, LoginId);
  login_button_.SetFont(LoginPageFont(m_hWnd));
  ::SendMessageW(m_hWnd, DM_SETDEFID, LoginId, 0);
  LoginCreateLink(register_, m_hWnd, RegisterId, Localization::GetString(30269),
             HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_NOTOOLTIP | HLINK_SINGLELINE,
             WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP);
  license_.text = LocalizedText(30005).Str();
  license_.textColor = ::GetSysColor(COLOR_WINDOWTEXT);
  license_.linkColor = LoginLinkColor;
  license_.eventId = 20133;
  license_.SubclassWindow(LoginCreateChild(m_hWnd, L"BUTTON", LicenseId, license_.text, WS_CHILD | WS_VISIBLE));
  license_.ShowWindow(SW_HIDE);
  // The captcha's controls wait hidden until a captcha comes.
  ::ShowWindow(Item(CaptchaLabelId), SW_HIDE);
  ::ShowWindow(captcha, SW_HIDE);
  ::ShowWindow(Item(MessageId), SW_HIDE);
}

void LoginPageAuth::Layout() {
  Layout::Bounds bounds(scale_);
  // As high as its content: a fixed minimum left the lower half of the page empty.
  bounds.SetWidth(358).SetMargins(41, 22, 39, 16);
  Layout::FlowPlacer placer(bounds);
  RECT outer = {};
  Layout::ImageLayout logo(logo_, &logo_rect_);
  placer.Place(outer, 0, 0, logo.Margins(14, 12, 0, 19));
  Layout::TextStatic user_label(Item(UserNameLabelId));
  placer.Place(outer, 0, 3, user_label.Margins(0, 2, 0, 0));
  Layout::Control user(Item(UserNameId), 278, 20);
  placer.Place(outer, 0, 3, user.Margins(0, 2, 0, 0));
  Layout::TextStatic forgot(forgot_.m_hWnd);
  placer.Place(outer, 1, 3, forgot.Margins(0, 13, 4, 0));
  Layout::TextStatic password_label(Item(PasswordLabelId));
  placer.Place(outer, 0, 2, password_label.Margins(0, 13, 0, 0));
  Layout::Control password(Item(PasswordId), 278, 20);
  placer.Place(outer, 0, 3, password.Margins(0, 2, 0, 0));
  Layout::Button remember(remember_, 75, 23);
  placer.Place(outer, 0, 3, remember.Margins(0, 3, 0, 0));
  if (captcha_shown_) {
    SIZE picture = {0, 0};
    if (captcha_image_) {
      picture.cx = static_cast<LONG>(captcha_image_->GetWidth());
      picture.cy = static_cast<LONG>(captcha_image_->GetHeight());
    }
    // Its size in pixels, given in 96-DPI units to the place holder.
    Layout::PlaceHolder holder(scale_.UnscaleX(picture.cx), ::MulDiv(picture.cy, 96, scale_.DpiY()), &captcha_rect_);
    placer.Place(outer, 0, 3, holder.Margins(0, 24, 0, 0));
    Layout::TextStatic captcha_label(Item(CaptchaLabelId));
    captcha_label.minHeight = 16;
    placer.Place(outer, 0, 3, captcha_label.Margins(0, 10, 0, 0));
    Layout::Control captcha(Item(CaptchaId), 156, 20);
    placer.Place(outer, 0, 3, captcha.Margins(0, 2, 0, 0));
  } else {
    captcha_rect_ = RECT{};
  }
  if (::IsWindowVisible(Item(MessageId))) {
    Layout::Control message(Item(MessageId), 278, 39);
    placer.Place(outer, 0, 3, message.Margins(0, 14, 0, 0));
  } else {
    Layout::Spacer spacer(0, 4);
    placer.Place(outer, 0, 3, spacer);
  }
  Layout::Button login(login_button_.m_hWnd, 75, 23);
  placer.Place(outer, 0, 3, login.Margins(0, 12, 0, 0));
  Layout::TextStatic register_link(register_.m_hWnd);
  placer.Place(outer, 1, 2, register_link.Margins(0, 16, 4, 0));
  Layout::Control license(license_.m_hWnd, 297, 30);
  placer.Place(outer, 0, 3, license.Margins(0, 10, 0, 0));
  SIZE content = {};
  placer.GetSize(content);
  LoginFitParent(m_hWnd, content);
}

LRESULT LoginPageAuth::OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&) {
  std::vector<std::pair<Gdiplus::Image*, RECT>> pictures;
  if (logo_) {
    RECT own = logo_rect_;
    own.right = own.left + static_cast<LONG>(logo_->GetWidth());
    own.bottom = own.top + static_cast<LONG>(logo_->GetHeight());
    pictures.emplace_back(logo_.get(), own);
  }
  if (captcha_image_) pictures.emplace_back(captcha_image_.get(), captcha_rect_);
  LoginPaintPage(m_hWnd, reinterpret_cast<HDC>(wparam), pictures);
  return 1;
}

LRESULT LoginPageAuth::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  if (error_kind_ == 0) CheckKeyboard();
  return 0;
}

LRESULT LoginPageAuth::OnCommand(UINT, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  (void)lparam;
  if (id == IDCANCEL) {
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(IDCANCEL, code), 0);
    return 0;
  }
  if (id == LoginId && code == BN_CLICKED) {
    TelemetryManager::CountEvent(20131);
    Settings::GeneralInfo& general = Settings::SettingsManager::Instance().General;
    general.RememberLoginAndToken.Assign(::SendMessageW(remember_, BM_GETCHECK, 0, 0) == BST_CHECKED);
    if (general.ShowLoginLicenseText.Get()) general.ShowLoginLicenseText.Assign(false);
    if (login_handler) login_handler(*this);
    return 0;
  }
  if (id == ForgotId) {
    TelemetryManager::CountEvent(20132);
    OpenWebPage(Localization::GetString(30266));
    return 0;
  }
  if (id == RegisterId) {
    TelemetryManager::CountEvent(20134);
    const std::string language = GetApplicationLanguage();
    OpenWebPage(LocalizedText(30270)
                    .Arg(L"origin", LoginRegistrationOrigin + std::wstring(language.begin(), language.end()))
                    .Str());
    return 0;
  }
  if (code == EN_CHANGE) {
    if (error_kind_ != 0) {
      error_kind_ = 0;
      SetHint(std::wstring());
      keyboard_state_ = 0;
    }
    CheckKeyboard();
    return 0;
  }
  handled = FALSE;
  return 0;
}

void LoginPageAuth::CheckKeyboard() {
  const int state = (::GetKeyState(VK_CAPITAL) != 0 ? 1 : 0) | (LayoutLacksLatinLetters() ? 2 : 0);
  if (state == keyboard_state_) return;
  keyboard_state_ = state;
  static const int texts[] = {0, 30271, 30273, 30274};
  SetHint(state == 0 ? std::wstring() : Localization::GetString(texts[state]));
}

void LoginPageAuth::ShowError(int kind) {
  if (captcha_shown_) {
    captcha_image_.reset();
    captcha_shown_ = false;
    ::InvalidateRect(m_hWnd, &captcha_rect_, TRUE);
    ::EnableWindow(Item(CaptchaId), FALSE);
    ::ShowWindow(Item(CaptchaId), SW_HIDE);
    ::ShowWindow(Item(CaptchaLabelId), SW_HIDE);
  }
  error_kind_ = kind;
  switch (kind) {
    case 0: SetHint(std::wstring()); break;
    case 1: SetHint(Localization::GetString(30258)); break;
    case 2: SetHint(LocalizedText(30259).Arg(L"url", Localization::GetString(30260)).Str()); break;
    case 3: SetHint(Localization::GetString(30261)); break;
    case 4: SetHint(Localization::GetString(30262)); break;
    default: break;
  }
  ::SetFocus(Item(PasswordId));
}

void LoginPageAuth::ShowCaptcha(const std::vector<char>& picture) {
  error_kind_ = 0;
  SetHint(std::wstring());
  captcha_image_.reset();
  if (!picture.empty()) {
    IStream* stream = nullptr;
    if (SUCCEEDED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && stream) {
      ULONG written = 0;
      if (SUCCEEDED(stream->Write(picture.data(), static_cast<ULONG>(picture.size()), &written)) &&
          written == picture.size()) {
        std::shared_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
        if (image && image->GetLastStatus() == Gdiplus::Ok && image->GetWidth() > 0) captcha_image_ = image;
      }
      stream->Release();
    }
  }
  captcha_shown_ = true;
  ::ShowWindow(Item(CaptchaLabelId), SW_SHOW);
  const HWND answer = Item(CaptchaId);
  ::SetWindowTextW(answer, L"");
  ::EnableWindow(answer, TRUE);
  ::ShowWindow(answer, SW_SHOW);
  ::SetFocus(answer);
  Layout();
  if (captcha_image_) ::InvalidateRect(m_hWnd, &captcha_rect_, TRUE);
}

void LoginPageAuth::SetHint(const std::wstring& text) {
  const HWND control = Item(MessageId);
  if (!control) return;
  message_.text = text;
  ::SetWindowTextW(control, text.c_str());
  if (!text.empty()) {
    if (::IsWindowVisible(control)) ::InvalidateRect(control, nullptr, TRUE);
    else ::ShowWindow(control, SW_SHOW);
  } else {
    ::ShowWindow(control, SW_HIDE);
  }
  Layout();
}

std::wstring LoginPageAuth::GetItemText(int id) const {
  const HWND control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
  if (!control) return std::wstring();
  const int length = ::GetWindowTextLengthW(control);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(control, &text[0], length + 1)));
  return text;
}

// ---------------------------------------------------------------- migration page

LoginPageMigration::LoginPageMigration() = default;
LoginPageMigration::~LoginPageMigration() = default;

void LoginPageMigration::DoInitTemplate() { MakeLoginPageTemplate(m_Template); }

HWND LoginPageMigration::AddControl(const wchar_t* type, WORD id, const std::wstring& text, DWORD style) {
  return LoginCreateChild(m_hWnd, type, id, text, style);
}

LRESULT LoginPageMigration::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  logo_ = LoadLoginLogo(scale_);
  const DWORD text_style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  const DWORD radio_style = text_style | WS_TABSTOP | BS_AUTORADIOBUTTON;
  const int question = kind == 3 ? 39108 : kind == 4 ? 39110 : 39109;
  AddControl(L"STATIC", QuestionId, LocalizedText(question).Arg(L"username", first_login).Str(), text_style);
  const auto add_link = [this] {
    LoginCreateLink(open_folder_, m_hWnd, OpenFolderId, Localization::GetString(39121),
               HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_USETAGS | HLINK_NOTOOLTIP | HLINK_SINGLELINE,
               WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP);
  };
  const auto account = [this](const std::wstring& login) {
    return LocalizedText(39120).Arg(L"username", login).Str();
  };
  if (kind == 4) {
    AddControl(L"BUTTON", CreateNewId, Localization::GetString(39117), radio_style);
    AddControl(L"BUTTON", ImportV1Id, Localization::GetString(39118), radio_style);
    add_link();
    ::SendDlgItemMessageW(m_hWnd, CreateNewId, BM_SETCHECK, BST_CHECKED, 0);
  } else {
    AddControl(L"BUTTON", ImportV2Id, Localization::GetString(39119), radio_style);
    if (kind == 1) AddControl(L"STATIC", AccountV2Id, account(second_login), text_style);
    AddControl(L"BUTTON", ImportV1Id, Localization::GetString(39118), radio_style);
    if (kind == 1) AddControl(L"STATIC", AccountV1Id, account(first_login), text_style);
    add_link();
    AddControl(L"BUTTON", CreateNewId, Localization::GetString(39117), radio_style);
    ::SendDlgItemMessageW(m_hWnd, ImportV2Id, BM_SETCHECK, BST_CHECKED, 0);
  }
  AddControl(L"BUTTON", ContinueId, Localization::GetString(39115), text_style | WS_TABSTOP | BS_DEFPUSHBUTTON);
  Layout();
  ::SetFocus(::GetDlgItem(m_hWnd, ContinueId));
  static const int shown_events[] = {0, 20458, 20462, 20466, 20470};
  if (kind >= 1 && kind <= 4) TelemetryManager::CountEvent(shown_events[kind]);
  return FALSE;
}

void LoginPageMigration::Layout() {
  Layout::Bounds bounds(scale_);
  bounds.SetWidth(358).SetHeight(475).SetMargins(41, 22, 39, 70);
  Layout::FlowPlacer placer(bounds);
  RECT outer = {};
  const auto item = [this](int id) { return ::GetDlgItem(m_hWnd, id); };
  Layout::ImageLayout logo(logo_, &logo_rect_);
  placer.Place(outer, 0, 0, logo.Margins(14, 12, 0, 19));
  Layout::TextStatic question(item(QuestionId));
  question.wordWrap = 1;
  question.wrapWidth = 238;
  placer.Place(outer, 0, 3, question);
  Layout::Button first(item(kind == 4 ? CreateNewId : ImportV2Id), 75, 23);
  placer.Place(outer, 0, 3, first.Margins(0, 24, 0, 0));
  Layout::TextStatic account_v2(item(AccountV2Id));
  if (kind == 1) placer.Place(outer, 0, 3, account_v2.Margins(15, 0, 0, 2));
  Layout::Button v1(item(ImportV1Id), 1, 23);
  RECT before_link = placer.Place(outer, 0, 3, v1);
  Layout::TextStatic account_v1(item(AccountV1Id));
  if (kind == 1) before_link = placer.Place(outer, 0, 3, account_v1.Margins(15, 0, 0, 2));
  Layout::HyperLink link(&open_folder_);
  placer.Place(outer, 3, 2, kind == 1 ? link.Margins(2, 0, 0, 0) : link.Margins(0, 3, 0, 0));
  // The next element goes below the one left of the link; a spacer of no size puts the placer back there.
  Layout::Spacer back(0, 0);
  back.Margins(0, before_link.bottom - before_link.top, 0, 0);
  placer.Place(outer, 0, 2, back);
  (void)outer;
  Layout::Button create_new(item(CreateNewId), 75, 23);
  if (kind != 4) placer.Place(outer, 0, 3, create_new);
  Layout::Button go_on(item(ContinueId), 75, 23);
  placer.Place(outer, 0, 3, go_on.Margins(0, 15, 0, 0));
  SIZE content = {};
  placer.GetSize(content);
  LoginFitParent(m_hWnd, content);
}

LRESULT LoginPageMigration::OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&) {
  std::vector<std::pair<Gdiplus::Image*, RECT>> pictures;
  if (logo_) pictures.emplace_back(logo_.get(), logo_rect_);
  LoginPaintPage(m_hWnd, reinterpret_cast<HDC>(wparam), pictures);
  return 1;
}

LRESULT LoginPageMigration::OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
  const HDC dc = reinterpret_cast<HDC>(wparam);
  ::SetBkMode(dc, TRANSPARENT);
  const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
  if (id == AccountV1Id || id == AccountV2Id) ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
}

LRESULT LoginPageMigration::OnCommand(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wparam);
  if (id == IDCANCEL) {
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(IDCANCEL, HIWORD(wparam)), 0);
    return 0;
  }
  if ((id == ImportV1Id || id == ImportV2Id || id == CreateNewId) && HIWORD(wparam) == BN_CLICKED) {
    // The link between the choices starts a group of its own, so the radio buttons do not
    // clear each other: the page keeps exactly one checked.
    for (const int other : {ImportV1Id, ImportV2Id, CreateNewId})
      if (const HWND button = ::GetDlgItem(m_hWnd, other))
        ::SendMessageW(button, BM_SETCHECK, other == id ? BST_CHECKED : BST_UNCHECKED, 0);
    return 0;
  }
  if (id == ContinueId && HIWORD(wparam) == BN_CLICKED) {
    const auto checked = [this](int control) {
      return ::SendDlgItemMessageW(m_hWnd, control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    };
    const int choice = checked(ImportV1Id) ? 1 : checked(ImportV2Id) ? 2 : checked(CreateNewId) ? 3 : 0;
    if (choice == 1 && sync_all) {
      TelemetryManager::CountEvent(20473);
      if (!MessageDialogs::AskKeepSyncAllFiles(m_hWnd)) {
        TelemetryManager::CountEvent(20475);
        return 0;
      }
      TelemetryManager::CountEvent(20474);
    }
    const int page_kind = kind;
    // The handler may replace this page: nothing of it is touched afterwards.
    if (continue_handler) continue_handler(*this);
    static const int events[5][4] = {
        {0, 0, 0, 0}, {0, 20459, 20460, 20461}, {0, 20463, 20464, 20465}, {0, 20467, 20468, 20469}, {0, 20471, 0, 20472}};
    if (page_kind >= 1 && page_kind <= 4 && events[page_kind][choice] != 0)
      TelemetryManager::CountEvent(events[page_kind][choice]);
    return 0;
  }
  if (id == OpenFolderId) {
    ::SetWindowPos(::GetParent(m_hWnd), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!folder.empty()) Util::QueueIfPathExists(folder);
    TelemetryManager::CountEvent(20457);
    return 0;
  }
  handled = FALSE;
  return 0;
}

// ---------------------------------------------------------------- the dialog

LoginDialog::LoginDialog() = default;

LoginDialog::~LoginDialog() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

void LoginDialog::DoInitTemplate() {
  const RECT empty = {0, 0, 0, 0};
  m_Template.Create(Localization::GetString(30257).c_str(), empty, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOPMOST);
}

bool LoginDialog::CreateModeless() { return m_hWnd || Create(nullptr) != nullptr; }

LRESULT LoginDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  Gdi::SetProgramIcons(m_hWnd);
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->AddMessageFilter(this);
  return TRUE;
}

LRESULT LoginDialog::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  page_ = nullptr;
  handled = FALSE;
  return 0;
}

void LoginDialog::DestroyPage() {
  if (page_ && ::IsWindow(page_)) ::DestroyWindow(page_);
  page_ = nullptr;
}

void LoginDialog::ShowCentred() {
  if (::IsWindowVisible(m_hWnd)) return;
  RECT window = {};
  ::GetWindowRect(m_hWnd, &window);
  MONITORINFO monitor = {sizeof(monitor)};
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
}

void LoginDialog::ShowAuthPage(boost::function<void(LoginPageAuth&)> handler) {
  DestroyPage();
  auth_.login_handler = std::move(handler);
  page_ = auth_.Create(m_hWnd);
  ShowCentred();
  // The user can type at once, without first clicking a field.
  ::SetFocus(::GetDlgItem(page_, LoginPageAuth::UserNameId));
}

void LoginDialog::ShowMigrationPage(boost::function<void(LoginPageMigration&)> handler, int kind,
                                    const std::wstring& folder, bool sync_all, const std::string& first_login,
                                    const std::string& second_login) {
  DestroyPage();
  migration_.continue_handler = std::move(handler);
  migration_.kind = kind;
  migration_.folder = folder;
  migration_.sync_all = sync_all;
  migration_.first_login = sarvel::core::detail::utf8_to_wide(first_login);
  migration_.second_login = sarvel::core::detail::utf8_to_wide(second_login);
  page_ = migration_.Create(m_hWnd);
  ShowCentred();
}

void LoginDialog::OnCancel() {
  if (page_ && page_ == auth_.m_hWnd) {
    TelemetryManager::CountEvent(20130);
    Logging::WriteGuiLogLine("Login auth dialog canceled");
  } else if (page_ && page_ == migration_.m_hWnd) {
    TelemetryManager::CountEvent(20456);
    Logging::WriteGuiLogLine("Login migration dialog canceled");
  }
  // The callback may end this object: it is the last thing done here.
  if (close_callback) {
    const boost::function<void()> callback = close_callback;
    callback();
  }
}

BOOL LoginDialog::PreTranslateMessage(MSG* message) {
  if (!m_hWnd) return FALSE;
  if (page_ && (page_ == auth_.m_hWnd || page_ == migration_.m_hWnd)) return ::IsDialogMessageW(page_, message);
  if (!page_) return ::IsDialogMessageW(m_hWnd, message);
  return FALSE;
}

void LoginDialog::FitToPage(SIZE client) { LoginResizeClient(m_hWnd, client); }
