#include "win/SarvelUploader/ui/toolkit/hot_key_edit.hpp"

#include "platform/wtl_app.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

namespace {

void SetModifiers(bool ctrl, bool shift = false) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_CONTROL] = ctrl ? 0x80 : 0;
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_MENU] = 0;
  keys[VK_LWIN] = 0;
  ::SetKeyboardState(keys);
}

class EditPage : public ::testing::Test {
protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    GetAppModule().AddMessageLoop(&loop_);
    page_ = ::CreateWindowExW(0, L"#32770", L"shortcuts", WS_POPUP | WS_CAPTION | WS_VISIBLE, 80, 80, 360, 160,
                              nullptr, nullptr, nullptr, nullptr);
    ::SendMessageW(page_, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    before_ = ::CreateWindowExW(0, L"BUTTON", L"before", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 24, page_,
                                reinterpret_cast<HMENU>(1), nullptr, nullptr);
    edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100, 10, 220, 24,
                              page_, reinterpret_cast<HMENU>(1234), nullptr, nullptr);
    after_ = ::CreateWindowExW(0, L"BUTTON", L"after", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 60, 80, 24, page_,
                               reinterpret_cast<HMENU>(2), nullptr, nullptr);
    sarvel::test::ui::make_foreground(page_);
    SetModifiers(false);
  }
  void TearDown() override {
    SetModifiers(false);
    ::DestroyWindow(page_);
    GetAppModule().RemoveMessageLoop();
    Gdiplus::GdiplusShutdown(token_);
  }
  LPARAM Centre(const RECT& r) { return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

  ULONG_PTR token_ = 0;
  WTL::CMessageLoop loop_;
  HWND page_ = nullptr, before_ = nullptr, edit_ = nullptr, after_ = nullptr;
};

TEST_F(EditPage, CaptureAcceptClearAndCancel) {
  HotKeyEdit hot;
  const RECT old_rect = sarvel::test::ui::rect_in_parent(edit_);
  ASSERT_TRUE(hot.ReplaceControl(edit_));
  EXPECT_EQ(nullptr, edit_);
  EXPECT_EQ(1234, ::GetDlgCtrlID(hot.m_hWnd));
  const RECT new_rect = sarvel::test::ui::rect_in_parent(hot.m_hWnd);
  EXPECT_TRUE(::EqualRect(&old_rect, &new_rect));
  EXPECT_EQ(hot.m_hWnd, ::GetWindow(before_, GW_HWNDNEXT)) << "the tab order stays";
  EXPECT_EQ(after_, ::GetWindow(hot.m_hWnd, GW_HWNDNEXT));

  int changes = 0;
  hot.onChange = [&](HotKeyEdit&) { ++changes; };
  sarvel::test::ui::save_screenshot(page_, "hot_key_edit", "idle_empty");

  // A click starts the capture; the prompt shows while nothing is pressed.
  ::SendMessageW(hot.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  EXPECT_TRUE(hot.IsCapturing());
  EXPECT_EQ(L"", hot.DisplayText());
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(page_, "hot_key_edit", "capturing");
  // A alone: its name, the capture goes on.
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(hot.IsCapturing());
  EXPECT_EQ(L"A", hot.DisplayText());
  // Ctrl and Shift held: the prefix; Ctrl+Shift+1 ends it.
  SetModifiers(true, true);
  ::SendMessageW(hot.m_hWnd, WM_KEYUP, 'A', 0);
  EXPECT_EQ(HotKeys::GetModifierPrefix(MOD_CONTROL | MOD_SHIFT), hot.DisplayText());
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, '1', 0);
  SetModifiers(false);
  EXPECT_FALSE(hot.IsCapturing());
  EXPECT_EQ(6, hot.primary.modifiers);
  EXPECT_EQ(0x31, hot.primary.key_code);
  EXPECT_EQ(1, changes);
  EXPECT_EQ(HotKeys::GetText(HotKey{6, 0x31}), hot.DisplayText());

  // Enter starts, Escape restores what was shown.
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(hot.IsCapturing());
  EXPECT_EQ(DLGC_WANTALLKEYS, ::SendMessageW(hot.m_hWnd, WM_GETDLGCODE, VK_ESCAPE, 0)) << "Escape stays here";
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(hot.IsCapturing());
  EXPECT_EQ(HotKeys::GetText(HotKey{6, 0x31}), hot.DisplayText());
  EXPECT_EQ(1, changes);

  // The dialog codes.
  const struct {
    WPARAM key;
    LRESULT code;
  } codes[] = {{VK_RETURN, DLGC_WANTALLKEYS}, {VK_ESCAPE, 0x81}, {'A', 0x81}, {VK_TAB, 0x81}};
  for (const auto& c : codes) EXPECT_EQ(c.code, ::SendMessageW(hot.m_hWnd, WM_GETDLGCODE, c.key, 0)) << c.key;

  // Losing the focus cancels a capture.
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  ::SetFocus(after_);
  EXPECT_FALSE(hot.IsCapturing());

  // Backspace clears a set shortcut and tells the owner; with none set, nothing.
  ::SetFocus(hot.m_hWnd);
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_BACK, 0);
  EXPECT_EQ(0, hot.primary.key_code);
  EXPECT_EQ(2, changes);
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_BACK, 0);
  EXPECT_EQ(2, changes);
  EXPECT_EQ(L"", hot.DisplayText());
}

TEST_F(EditPage, ClearIconHotKeysAndSecondShortcut) {
  HotKeyEdit hot;
  ASSERT_TRUE(hot.ReplaceControl(edit_));
  hot.primary = HotKey{MOD_CONTROL | MOD_ALT, 'B'};
  hot.UpdateText();
  const RECT icon = hot.ClearIconRect();
  ASSERT_FALSE(::IsRectEmpty(&icon)) << "PNG 2600 and 2601";
  // Hovering shows the clear icon.
  ::SendMessageW(hot.m_hWnd, WM_MOUSEMOVE, 0, Centre(icon));
  ::UpdateWindow(hot.m_hWnd);
  sarvel::test::ui::save_screenshot(page_, "hot_key_edit", "hovering");
  // A click elsewhere starts a capture; cancel it again.
  ::SendMessageW(hot.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_TRUE(hot.IsCapturing());
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ('B', hot.primary.key_code);
  // A click in the icon's area clears.
  ::SendMessageW(hot.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, Centre(icon));
  EXPECT_EQ(0, hot.primary.key_code);
  EXPECT_FALSE(hot.IsCapturing());

  // While capturing the GUI thread's WM_HOTKEY goes to the field through the
  // loop's message filter: Print Screen alone is accepted, and a shortcut
  // another window has registered can be entered.
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(hot.IsCapturing());
  MSG print = {hot.m_hWnd, WM_HOTKEY, static_cast<WPARAM>(HotKeyEdit::PrintScreenId), MAKELPARAM(0, VK_SNAPSHOT)};
  EXPECT_TRUE(loop_.PreTranslateMessage(&print));
  EXPECT_EQ(0, hot.primary.modifiers);
  EXPECT_EQ(VK_SNAPSHOT, hot.primary.key_code);
  EXPECT_EQ(L"PrtScr", hot.DisplayText());
  MSG idle = print;
  EXPECT_FALSE(loop_.PreTranslateMessage(&idle)) << "not capturing: the filter is gone";
  ASSERT_TRUE(::RegisterHotKey(page_, 7, MOD_CONTROL | MOD_SHIFT, '3'));
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  MSG other = {page_, WM_HOTKEY, 7, MAKELPARAM(MOD_CONTROL | MOD_SHIFT, '3')};
  EXPECT_TRUE(loop_.PreTranslateMessage(&other));
  EXPECT_EQ(6, hot.primary.modifiers);
  EXPECT_EQ('3', hot.primary.key_code);
  ::UnregisterHotKey(page_, 7);

  // With a secondary shortcut the text of 38235 is filled.
  hot.secondary = HotKey{0, VK_SNAPSHOT};
  hot.UpdateText();
  EXPECT_EQ(HotKeys::GetText(hot.primary) + L" or PrtScr", hot.DisplayText());
  hot.primary = HotKey();
  hot.UpdateText();
  EXPECT_EQ(L"PrtScr", hot.DisplayText());
}

DWORD WINAPI TypePrintScreen(LPVOID) {
  INPUT keys[2] = {};
  for (INPUT& key : keys) {
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = VK_SNAPSHOT;
  }
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return ::SendInput(2, keys, sizeof(INPUT));
}

// Print Screen typed for real: the key goes in through SendInput from another
// thread, the system turns it into the field's registered hot key, and the
// message reaches the field through the loop's filter as the GUI thread pumps.
TEST_F(EditPage, PrintScreenThroughSendInput) {
  HotKeyEdit hot;
  ASSERT_TRUE(hot.ReplaceControl(edit_));
  ::SendMessageW(hot.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(hot.IsCapturing());
  HANDLE typist = ::CreateThread(nullptr, 0, TypePrintScreen, nullptr, 0, nullptr);
  ASSERT_TRUE(typist);
  // SendInput returns at once; the deadline only keeps a stuck thread from hanging the run.
  const DWORD waited = ::WaitForSingleObject(typist, 30000);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << "the typing thread did not end within 30 s";
  DWORD sent = 0;
  ::GetExitCodeThread(typist, &sent);
  ::CloseHandle(typist);
  EXPECT_EQ(2u, sent);
  // Pumped here, not by the support's pump: the filter must see the message first.
  bool filtered = false;
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  while (hot.primary.key_code != VK_SNAPSHOT && ::GetTickCount64() < deadline) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (loop_.PreTranslateMessage(&msg)) {
        filtered = filtered || msg.message == WM_HOTKEY;
        continue;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  const bool arrived = hot.primary.key_code == VK_SNAPSHOT;
  ASSERT_TRUE(arrived) << "WM_HOTKEY -2 never came";
  EXPECT_TRUE(filtered);
  EXPECT_EQ(0, hot.primary.modifiers);
  EXPECT_FALSE(hot.IsCapturing()) << "accepted";
  EXPECT_EQ(L"PrtScr", hot.DisplayText());
}

}  // namespace
