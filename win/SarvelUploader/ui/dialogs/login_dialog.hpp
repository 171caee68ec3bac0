#pragma once
// The login's top-level window and its two pages: the authorization page
// (user name, password, captcha, messages, links) and the page that asks
// what to do with the older generations' settings. The dialog shows one page
// at a time; the pages live in the dialog object, only their windows come and go.
#include "platform/atl_dialog.hpp"
#include "platform/wtl_app.hpp"
#include "platform/wtl_controls.hpp"
#include "platform/wtl_hyperlink.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/hyper_text_link.hpp"

#include <boost/function.hpp>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace Gdiplus {
class Image;
}

class LoginPageAuth : public ATL::CIndirectDialogImpl<LoginPageAuth> {
public:
  enum : WORD {
    UserNameLabelId = 1000, UserNameId = 1001, PasswordLabelId = 1002, PasswordId = 1003, RememberId = 1004,
    ForgotId = 1005, MessageId = 1006, LoginId = 1007, RegisterId = 1008, CaptchaLabelId = 1009, CaptchaId = 1010,
    LicenseId = 1011,
  };

  // Shows the licence note the first time the pointer reaches it.
  class CLoginButton : public ATL::CWindowImpl<CLoginButton, WTL::CButtonT<ATL::CWindow>> {
  public:
    DECLARE_WND_SUPERCLASS(L"SarvelLoginButton", L"BUTTON")
    BEGIN_MSG_MAP(CLoginButton)
      MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    END_MSG_MAP()
    LoginPageAuth* page = nullptr;

  private:
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled);
  };

  LoginPageAuth();
  ~LoginPageAuth() override;

  void DoInitTemplate();

  BEGIN_MSG_MAP(LoginPageAuth)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

  // 0 none, 1 wrong password, 2 connection, 3 login error, 4 the way failed.
  void ShowError(int kind);
  void ShowCaptcha(const std::vector<char>& picture);
  void SetHint(const std::wstring& text);
  std::wstring GetItemText(int id) const;
  void CheckKeyboard();
  void Layout();
  bool HasCaptchaImage() const { return static_cast<bool>(captcha_image_); }
  Gdiplus::Image* Logo() const { return logo_.get(); }
  int ErrorKind() const { return error_kind_; }
  const RECT& CaptchaRect() const { return captcha_rect_; }

  // Seam of the keyboard check: the layout's missing Latin letters (tests).
  static void SetMissingLettersCheck(boost::function<bool()> check);

  boost::function<void(LoginPageAuth&)> login_handler;

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH)); }
  LRESULT OnCommand(UINT, WPARAM wparam, LPARAM lparam, BOOL& handled);
  void CreateControls();
  void LoadLogo();
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }

  DpiScale scale_;
  RECT logo_rect_ = {};
  std::shared_ptr<Gdiplus::Image> logo_;
  RECT captcha_rect_ = {};
  std::shared_ptr<Gdiplus::Image> captcha_image_;
  bool captcha_shown_ = false;
  int error_kind_ = 0;
  int keyboard_state_ = 0;
  WTL::CHyperLink forgot_;
  WTL::CHyperLink register_;
  HyperTextLink message_;
  HWND remember_ = nullptr;
  CLoginButton login_button_;
  HyperTextLink license_;
};

class LoginPageMigration : public ATL::CIndirectDialogImpl<LoginPageMigration> {
public:
  enum : WORD {
    QuestionId = 1000, ImportV1Id = 1001, AccountV1Id = 1002, OpenFolderId = 1003, ImportV2Id = 1004,
    AccountV2Id = 1005, CreateNewId = 1006, ContinueId = 1007,
  };

  LoginPageMigration();
  ~LoginPageMigration() override;

  void DoInitTemplate();

  BEGIN_MSG_MAP(LoginPageMigration)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorDialog)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

  void Layout();

  int kind = 0;
  std::wstring first_login;
  std::wstring second_login;
  std::wstring folder;
  bool sync_all = false;
  boost::function<void(LoginPageMigration&)> continue_handler;

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&);
  LRESULT OnCtlColorDialog(UINT, WPARAM, LPARAM, BOOL&) {
    return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
  }
  LRESULT OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam, BOOL&);
  LRESULT OnCommand(UINT, WPARAM wparam, LPARAM, BOOL& handled);
  HWND AddControl(const wchar_t* type, WORD id, const std::wstring& text, DWORD style);

  DpiScale scale_;
  RECT logo_rect_ = {};
  std::shared_ptr<Gdiplus::Image> logo_;
  WTL::CHyperLink open_folder_;
};

class LoginDialog : public ATL::CIndirectDialogImpl<LoginDialog>, public WTL::CMessageFilter {
public:
  LoginDialog();
  ~LoginDialog() override;

  void DoInitTemplate();

  BEGIN_MSG_MAP(LoginDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancelCommand)
  END_MSG_MAP()

  // Modeless, without an owner.
  bool CreateModeless();
  void ShowAuthPage(boost::function<void(LoginPageAuth&)> handler);
  void ShowMigrationPage(boost::function<void(LoginPageMigration&)> handler, int kind, const std::wstring& folder,
                         bool sync_all, const std::string& first_login, const std::string& second_login);
  void OnCancel();
  BOOL PreTranslateMessage(MSG* message) override;
  // The page's content size becomes the client size of the dialog.
  void FitToPage(SIZE client);

  HWND ShownPage() const { return page_; }
  LoginPageAuth& AuthPage() { return auth_; }
  LoginPageMigration& MigrationPage() { return migration_; }

  boost::function<void()> close_callback;

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&) {
    OnCancel();
    return 0;
  }
  void DestroyPage();
  void ShowCentred();

  HWND page_ = nullptr;
  LoginPageAuth auth_;
  LoginPageMigration migration_;
};

// The page templates' font: "Segoe UI" 9 pt from Windows 6 on, else "MS Shell Dlg" 8 pt.
void MakeLoginPageTemplate(ATL::CMemDlgTemplate& page_template);
