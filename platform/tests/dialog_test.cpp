// Dialogs from templates built in memory, modal and modeless, driven as a
// user would and ended; answers through the dialog's result slot.
#include <gtest/gtest.h>

#include <string>

#include "platform/atl_dialog.hpp"
#include "platform/wtl_crack.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace dialog_test {

constexpr WORD kEdit = 1001;
constexpr WORD kCheck = 1002;
constexpr WORD kLabel = 1003;
constexpr UINT kDrive = WM_APP + 1;
constexpr UINT kAsk = WM_APP + 2;

const RECT kEditUnits = {7, 20, 107, 34};

class CTestDialog : public ATL::CIndirectDialogImpl<CTestDialog> {
public:
  void DoInitTemplate() {
    ++templatesBuilt;
    RECT rc = {0, 0, 200, 100};
    m_Template.Create(L"In memory", rc, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, L"Segoe UI", 9, FW_NORMAL);
    RECT label = {7, 7, 107, 17};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, kLabel, label, WS_VISIBLE, 0, L"Name:");
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_EDIT, kEdit, kEditUnits, WS_VISIBLE | WS_BORDER | WS_TABSTOP, 0, L"");
    RECT check = {7, 40, 107, 50};
    // By class name rather than atom.
    m_Template.AddControl(L"BUTTON", kCheck, check, WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 0, L"Remember");
    RECT ok = {140, 78, 190, 92};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDOK, ok, WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, L"OK");
  }

  BEGIN_MSG_MAP_EX(CTestDialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    MESSAGE_HANDLER_EX(kDrive, OnDrive)
    MESSAGE_HANDLER_EX(kAsk, OnAsk)
    COMMAND_ID_HANDLER_EX(IDOK, OnOk)
  END_MSG_MAP()

  BOOL OnInitDialog(HWND, LPARAM init) {
    initParam = init;
    if (drive) PostMessage(kDrive);
    return TRUE;
  }
  // Runs inside the modal loop: fills the fields and presses OK.
  LRESULT OnDrive(UINT, WPARAM, LPARAM) {
    ::SetDlgItemTextW(m_hWnd, kEdit, L"typed");
    ::SendDlgItemMessageW(m_hWnd, kCheck, BM_CLICK, 0, 0);
    ::SendDlgItemMessageW(m_hWnd, IDOK, BM_CLICK, 0, 0);
    return 0;
  }
  LRESULT OnAsk(UINT, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam) + 1; }
  void OnOk(UINT, int, HWND) {
    text = sarvel::test::ui::window_text(GetDlgItem(kEdit));
    checked = IsDlgButtonChecked(kCheck) == BST_CHECKED;
    EndDialog(42);
  }
  void OnFinalMessage(HWND) override { ++finals; }

  bool drive = false;
  LPARAM initParam = 0;
  std::wstring text;
  bool checked = false;
  int templatesBuilt = 0;
  int finals = 0;
};

TEST(Dialog, ModalInMemoryDialogIsDrivenAndEnded) {
  CTestDialog dlg;
  dlg.drive = true;
  EXPECT_EQ(dlg.DoModal(nullptr, 7), 42);
  EXPECT_EQ(dlg.initParam, 7);
  EXPECT_EQ(dlg.text, L"typed");
  EXPECT_TRUE(dlg.checked);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.finals, 1);
  // The template is built once; a second run reuses it.
  EXPECT_EQ(dlg.DoModal(nullptr, 8), 42);
  EXPECT_EQ(dlg.templatesBuilt, 1);
}

// A modal run started while another window of the thread waits for its first
// message must leave that window's entry alone.
TEST(Dialog, ModalRunKeepsAnotherCreationsPendingEntry) {
  int waiting = 0;
  ATL::AtlAddCreateWndData(&waiting);
  CTestDialog dlg;
  dlg.drive = true;
  EXPECT_EQ(dlg.DoModal(nullptr, 1), 42);
  EXPECT_TRUE(ATL::AtlRemoveCreateWndData(&waiting));
  EXPECT_FALSE(ATL::AtlRemoveCreateWndData(&dlg));
}

TEST(Dialog, ModelessDialogHasItsControlsWhereTheTemplateSaysAndEnds) {
  CTestDialog dlg;
  HWND h = dlg.Create(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sarvel::test::ui::window_text(h), L"In memory");
  struct Item {
    WORD id;
    const wchar_t* cls;
    const wchar_t* text;
  } items[] = {{kLabel, L"Static", L"Name:"}, {kEdit, L"Edit", L""}, {kCheck, L"Button", L"Remember"},
               {IDOK, L"Button", L"OK"}};
  for (const Item& it : items) {
    SCOPED_TRACE(it.id);
    HWND c = ::GetDlgItem(h, it.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(::lstrcmpiW(sarvel::test::ui::class_name(c).c_str(), it.cls), 0) << sarvel::test::ui::class_name(c).c_str();
    EXPECT_EQ(sarvel::test::ui::window_text(c), it.text);
  }
  // Dialog units become pixels through the dialog's own font (the face may
  // fall back to another one), never through fixed numbers.
  RECT expected = kEditUnits;
  ASSERT_TRUE(dlg.MapDialogRect(&expected));
  RECT actual = sarvel::test::ui::rect_in_parent(::GetDlgItem(h, kEdit));
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.top, expected.top);
  EXPECT_EQ(actual.right, expected.right);
  EXPECT_EQ(actual.bottom, expected.bottom);

  // A handled message answers through DWLP_MSGRESULT.
  EXPECT_EQ(::SendMessageW(h, kAsk, 41, 0), 42);

  ::ShowWindow(h, SW_SHOW);
  sarvel::test::ui::click_centre(::GetDlgItem(h, kCheck));
  EXPECT_TRUE(sarvel::test::ui::pump_until([&] { return ::IsDlgButtonChecked(h, kCheck) == BST_CHECKED; }));
  ::UpdateWindow(h);
  EXPECT_FALSE(sarvel::test::ui::save_screenshot(h, "Dialog", "modeless_checked").empty());
  sarvel::test::ui::send_command(h, IDOK, BN_CLICKED, ::GetDlgItem(h, IDOK));
  EXPECT_FALSE(::IsWindow(h)) << "a modeless dialog ends by being destroyed";
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.finals, 1);
  EXPECT_TRUE(dlg.checked);
}

}  // namespace dialog_test
