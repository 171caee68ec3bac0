// Property sheets of pages built in memory, modeless and modal, driven as a
// user would; a page takes the sheet's notifications only from its own sheet.
#include <gtest/gtest.h>

#include <string>

#include "platform/wtl_crack.hpp"
#include "platform/wtl_propsheet.hpp"
#include "tools/test_support/ui_test_support.hpp"

namespace property_sheet_test {

namespace ui = sarvel::test::ui;

constexpr WORD kLabel = 1001;
constexpr WORD kEdit = 1002;
// The sheet's own Apply button.
constexpr int kApplyNow = 0x3021;
constexpr UINT kDrive = WM_APP + 1;

class CTestPage : public WTL::CPropertyPageImpl<CTestPage> {
public:
  explicit CTestPage(const wchar_t* caption) : m_caption(caption) {}

  void DoInitTemplate() {
    RECT rc = {0, 0, 212, 110};
    m_Template.Create(m_caption, rc, WS_CHILD | DS_FIXEDSYS, WS_EX_CONTROLPARENT, L"MS Shell Dlg", 8, FW_NORMAL,
                      FALSE, DEFAULT_CHARSET);
    RECT label = {7, 7, 150, 17};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, kLabel, label, WS_VISIBLE, 0, m_caption);
    RECT edit = {7, 20, 150, 34};
    m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_EDIT, kEdit, edit,
                             WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, L"");
  }

  BEGIN_MSG_MAP_EX(CTestPage)
    MSG_WM_INITDIALOG(OnInitDialog)
    MESSAGE_HANDLER_EX(kDrive, OnDrive)
    COMMAND_HANDLER_EX(kEdit, EN_CHANGE, OnEditChange)
    CHAIN_MSG_MAP(WTL::CPropertyPageImpl<CTestPage>)
  END_MSG_MAP()

  BOOL OnInitDialog(HWND, LPARAM) {
    ++inits;
    if (pressOkWhenShown) PostMessage(kDrive);
    return TRUE;
  }
  // Runs inside a modal sheet's loop: a change, then OK.
  LRESULT OnDrive(UINT, WPARAM, LPARAM) {
    ::SetDlgItemTextW(m_hWnd, kEdit, L"changed");
    ::SendDlgItemMessageW(GetParent(), IDOK, BM_CLICK, 0, 0);
    return 0;
  }
  void OnEditChange(UINT, int, HWND) { SetModified(TRUE); }

  BOOL OnSetActive() {
    ++activations;
    return TRUE;
  }
  BOOL OnKillActive() {
    ++deactivations;
    return TRUE;
  }
  int OnApply() {
    ++applies;
    if (refusals > 0) {
      --refusals;
      return PSNRET_INVALID_NOCHANGEPAGE;
    }
    return PSNRET_NOERROR;
  }
  void OnReset() { ++resets; }
  void OnFinalMessage(HWND) override { ++finals; }

  const wchar_t* m_caption;
  bool pressOkWhenShown = false;
  int refusals = 0;
  int inits = 0, activations = 0, deactivations = 0, applies = 0, resets = 0, finals = 0;
};

class CTestSheet : public WTL::CPropertySheetImpl<CTestSheet> {
public:
  explicit CTestSheet(const wchar_t* title) : CPropertySheetImpl(title) { m_psh.dwFlags |= PSH_NOCONTEXTHELP; }

  void OnSheetInitialized() {
    ++initialized;
    windowAtInit = m_hWnd;
  }
  void OnFinalMessage(HWND) override { ++finals; }

  int initialized = 0;
  HWND windowAtInit = nullptr;
  int finals = 0;
};

std::wstring tab_text(HWND tab, int index) {
  wchar_t text[64] = {};
  TCITEMW item = {};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = 64;
  ::SendMessageW(tab, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item));
  return text;
}

void click_tab(HWND tab, int index) {
  RECT rc = {};
  ::SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rc));
  ui::click_at(tab, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
}

TEST(PropertySheets, ModelessSheetSwitchesPagesAndTakesApplyOnlyFromItself) {
  const LONG slotsBefore = ATL::AtlThunkSlotsInUse();
  {
    CTestSheet sheet(L"Two pages");
    CTestPage first(L"First"), second(L"Second");
    ASSERT_TRUE(sheet.AddPage(first.Create()));
    ASSERT_TRUE(sheet.AddPage(second.Create()));
    EXPECT_EQ(sheet.GetPageCount(), 2);

    HWND h = sheet.Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sheet.m_hWnd, h);
    EXPECT_EQ(sheet.initialized, 1);
    EXPECT_EQ(sheet.windowAtInit, h) << "the object holds the window when it is told";
    EXPECT_TRUE(sheet.m_arrPages.empty()) << "the window owns the pages it was given";
    EXPECT_EQ(::GetParent(h), nullptr);
    EXPECT_EQ(ui::window_text(h), L"Two pages");
    HWND tab = sheet.GetTabControl();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    EXPECT_EQ(tab_text(tab, 0), L"First");
    EXPECT_EQ(tab_text(tab, 1), L"Second");
    // A page's window is made when it is first shown.
    ASSERT_NE(first.m_hWnd, nullptr);
    EXPECT_EQ(::GetParent(first.m_hWnd), h);
    EXPECT_EQ(ui::window_text(::GetDlgItem(first.m_hWnd, kLabel)), L"First");
    EXPECT_EQ(second.m_hWnd, nullptr);
    EXPECT_EQ(first.activations, 1);

    ::ShowWindow(h, SW_SHOWNORMAL);
    ui::make_foreground(h);
    ::UpdateWindow(h);
    EXPECT_FALSE(ui::save_screenshot(h, "PropertySheets", "first_page").empty());

    // The user clicks the second tab.
    click_tab(tab, 1);
    ASSERT_TRUE(ui::pump_until([&] { return second.m_hWnd && sheet.GetActivePage() == second.m_hWnd; }));
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(first.deactivations, 1);
    EXPECT_EQ(second.activations, 1);
    EXPECT_FALSE(ui::is_visible(first.m_hWnd));
    EXPECT_TRUE(ui::is_visible(second.m_hWnd));
    // And back and forth by message.
    EXPECT_TRUE(sheet.SetActivePage(0));
    EXPECT_EQ(first.activations, 2);
    EXPECT_EQ(second.deactivations, 1);
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(second.activations, 2);

    // PSN_APPLY with the same code from any window but the sheet (or the page)
    // is not the sheet's: the page does not act and answers nothing.
    HWND foreign = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(foreign, nullptr);
    struct Sender {
      const char* name;
      HWND from;
      bool taken;
    } senders[] = {{"another window", foreign, false},
                   {"the other page", first.m_hWnd, false},
                   {"the sheet", h, true},
                   {"the page itself", second.m_hWnd, true}};
    for (const Sender& s : senders) {
      SCOPED_TRACE(s.name);
      const int before = second.applies;
      second.refusals = 1;
      NMHDR nm = {s.from, 0, static_cast<UINT>(PSN_APPLY)};
      LRESULT r = ::SendMessageW(second.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
      if (s.taken) {
        EXPECT_EQ(second.applies, before + 1);
        // The page's answer travels through the result slot.
        EXPECT_EQ(r, PSNRET_INVALID_NOCHANGEPAGE);
        EXPECT_EQ(::GetWindowLongPtrW(second.m_hWnd, DWLP_MSGRESULT), PSNRET_INVALID_NOCHANGEPAGE);
      } else {
        EXPECT_EQ(second.applies, before);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(::GetWindowLongPtrW(second.m_hWnd, DWLP_MSGRESULT), 0);
        EXPECT_EQ(second.refusals, 1);
      }
    }
    ::DestroyWindow(foreign);
    second.refusals = 0;
    first.applies = second.applies = 0;

    // The user types into the page: the page marks itself changed and Apply is enabled.
    HWND apply = ::GetDlgItem(h, kApplyNow);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(ui::is_enabled(apply));
    HWND edit = ::GetDlgItem(second.m_hWnd, kEdit);
    ::SetFocus(edit);
    ui::type_text(L"typed value");
    ASSERT_TRUE(ui::pump_until([&] { return ui::is_enabled(apply); }));
    EXPECT_EQ(ui::window_text(edit), L"typed value");
    ::UpdateWindow(h);
    EXPECT_FALSE(ui::save_screenshot(h, "PropertySheets", "second_page_changed").empty());

    // Apply asks every page that has a window and keeps the sheet.
    ui::click_centre(apply);
    ASSERT_TRUE(ui::pump_until([&] { return second.applies == 1; }));
    EXPECT_EQ(first.applies, 1);
    EXPECT_TRUE(::IsWindow(h));
    EXPECT_NE(sheet.GetActivePage(), nullptr);
    EXPECT_TRUE(ui::pump_until([&] { return !ui::is_enabled(apply); }));

    // A page that refuses keeps the sheet open through OK; the next OK ends it.
    second.refusals = 1;
    HWND ok = ::GetDlgItem(h, IDOK);
    ui::click_centre(ok);
    ASSERT_TRUE(ui::pump_until([&] { return second.applies == 2; }));
    ui::pump_pending();
    EXPECT_TRUE(::IsWindow(h));
    EXPECT_EQ(sheet.GetActivePage(), second.m_hWnd);
    ui::click_centre(ok);
    ASSERT_TRUE(ui::pump_until([&] { return !::IsWindow(h); }));
    EXPECT_EQ(second.applies, 3);
    EXPECT_EQ(first.applies, 3);
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(sheet.finals, 1);
    EXPECT_EQ(first.m_hWnd, nullptr);
    EXPECT_EQ(second.m_hWnd, nullptr);
    EXPECT_EQ(first.finals, 1);
    EXPECT_EQ(second.finals, 1);
  }
  EXPECT_EQ(ATL::AtlThunkSlotsInUse(), slotsBefore);
}

TEST(PropertySheets, ModelessSheetEndsByOkCancelOrCloseBoxAskingOnlyPagesShown) {
  struct Case {
    const char* name;
    void (*end)(HWND sheet);
    int applies;
    int resets;
  } cases[] = {
      {"OK", [](HWND s) { ui::send_command(s, IDOK, BN_CLICKED, ::GetDlgItem(s, IDOK)); }, 1, 0},
      {"Cancel", [](HWND s) { ui::send_command(s, IDCANCEL, BN_CLICKED, ::GetDlgItem(s, IDCANCEL)); }, 0, 1},
      {"close box", [](HWND s) { ::SendMessageW(s, WM_SYSCOMMAND, SC_CLOSE, 0); }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestSheet sheet(L"Ending");
    CTestPage shown(L"Shown"), never(L"Never shown");
    ASSERT_TRUE(sheet.AddPage(shown.Create()));
    ASSERT_TRUE(sheet.AddPage(never.Create()));
    HWND h = sheet.Create();
    ASSERT_NE(h, nullptr);
    ::ShowWindow(h, SW_SHOWNORMAL);
    ui::pump_pending();
    c.end(h);
    ASSERT_TRUE(ui::pump_until([&] { return !::IsWindow(h); }));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(sheet.finals, 1);
    EXPECT_EQ(shown.applies, c.applies);
    EXPECT_EQ(shown.resets, c.resets);
    EXPECT_EQ(shown.finals, 1);
    EXPECT_EQ(never.inits, 0);
    EXPECT_EQ(never.applies, 0) << "a page never shown is not asked";
  }
}

TEST(PropertySheets, PagesAreAddedAndRemovedBeforeAndWhileTheSheetIsOpen) {
  CTestSheet sheet(L"Growing");
  CTestPage first(L"First"), dropped(L"Dropped"), later(L"Later");
  ASSERT_TRUE(sheet.AddPage(first.Create()));
  ASSERT_TRUE(sheet.AddPage(dropped.Create()));
  EXPECT_FALSE(sheet.AddPage(static_cast<HPROPSHEETPAGE>(nullptr)));
  EXPECT_TRUE(sheet.RemovePage(1));
  EXPECT_FALSE(sheet.RemovePage(5));
  EXPECT_EQ(sheet.GetPageCount(), 1);
  HWND h = sheet.Create();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(dropped.inits, 0);

  ASSERT_TRUE(sheet.AddPage(later.Create()));
  EXPECT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(tab_text(sheet.GetTabControl(), 1), L"Later");
  EXPECT_TRUE(sheet.SetActivePage(1));
  ASSERT_NE(later.m_hWnd, nullptr);
  EXPECT_EQ(sheet.GetActivePage(), later.m_hWnd);
  EXPECT_EQ(sheet.HwndToIndex(later.m_hWnd), 1);
  EXPECT_TRUE(sheet.RemovePage(1));
  EXPECT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(later.m_hWnd, nullptr) << "a removed page's window is destroyed";
  EXPECT_EQ(later.finals, 1);
  EXPECT_TRUE(sheet.DestroyWindow());
  ui::pump_pending();
  EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST(PropertySheets, ModalSheetRunsUntilOk) {
  CTestSheet sheet(L"Modal");
  CTestPage page(L"Only");
  page.pressOkWhenShown = true;
  ASSERT_TRUE(sheet.AddPage(page.Create()));
  const INT_PTR r = sheet.DoModal(nullptr);
  EXPECT_GT(r, 0) << "OK after a change";
  EXPECT_EQ(sheet.initialized, 1);
  EXPECT_EQ(page.applies, 1);
  EXPECT_EQ(sheet.m_hWnd, nullptr);
  EXPECT_EQ(sheet.finals, 1);
  EXPECT_EQ(page.m_hWnd, nullptr);
  EXPECT_TRUE(sheet.m_arrPages.empty());
}

TEST(PropertySheets, WithoutAThunkNothingIsCreated) {
  const LONG slotsBefore = ATL::AtlThunkSlotsInUse();
  {
    CTestPage page(L"Page");
    ATL::AtlThunkRefuseNext(1);
    ::SetLastError(0);
    EXPECT_EQ(page.Create(), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));

    CTestSheet sheet(L"No thunk");
    ASSERT_TRUE(sheet.AddPage(page.Create()));
    ATL::AtlThunkRefuseNext(1);
    ::SetLastError(0);
    EXPECT_EQ(sheet.Create(), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    ATL::AtlThunkRefuseNext(1);
    ::SetLastError(0);
    EXPECT_EQ(sheet.DoModal(nullptr), -1);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    ATL::AtlThunkRefuseNext(0);
    EXPECT_EQ(ui::find_window(nullptr, nullptr, L"No thunk"), nullptr);
    EXPECT_EQ(page.inits, 0);
    // The pages stay with the object, and the next attempt works.
    EXPECT_EQ(sheet.GetPageCount(), 1);
    HWND h = sheet.Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(page.inits, 1);
    EXPECT_TRUE(sheet.DestroyWindow());
  }
  EXPECT_EQ(ATL::AtlThunkSlotsInUse(), slotsBefore);
}

}  // namespace property_sheet_test
