// The progress window as its owner drives it: texts before and after the
// window exists, the button's kinds, and what closes it (and what not).
#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"

#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

namespace ui = sarvel::test::ui;

using dialogs_test::ChildRect;

// Converts vertical dialog units to pixels with the dialog's own font, as the layout under test
// depends on it. With a base height of 16 pixels, 7 units are 7 * 16 / 8 = 14 pixels.
int DluY(HWND dialog, int units) {
  RECT r = {0, 0, 0, units};
  ::MapDialogRect(dialog, &r);
  return r.bottom;
}

// The horizontal counterpart, in quarters of the base width: with a base width of 8 pixels, 14
// units are 14 * 8 / 4 = 28 pixels.
int DluX(HWND dialog, int units) {
  RECT r = {0, 0, units, 0};
  ::MapDialogRect(dialog, &r);
  return r.right;
}

// GetMenuState answers -1 for an item that doesn't exist. That value has all bits set, so it is
// compared by itself first; a missing Close counts as not enabled.
bool CloseEnabled(HWND dialog) {
  const UINT state = ::GetMenuState(::GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}

// Each case builds a fresh dialog, checks its layout from top to bottom, and then tries to close
// it as a user would. The expected positions are derived from the neighbouring control and
// converted units, so the test holds for other fonts and DPIs.
TEST(progress_dialog, button_kinds_and_what_closes_the_window) {
  const struct {
    const char* name;
    bool closable;
    int kind;
    const wchar_t* button;  // null: no button
    // Converting gaps singly matters for rounding: with a base height of 13 pixels, 7 units give
    // 11 pixels and two gaps 22, while 14 units at once give 23.
    int gaps_below_bar;     // gaps of 7 dialog units from the bar to the button, each converted alone
    bool band;
  } cases[] = {
      {"hide", true, 0, L"Hide", 1, false},
      {"cancel_apart", true, 1, L"Cancel", 2, true},
      {"cancel_plain", true, 5, L"Cancel", 1, false},
      {"not_closable", false, 0, nullptr, 0, false},
  };
  for (const auto& c : cases) {
    CProgressDialog progress;
    // All setters run before CreateModeless(), so the window's first layout already has to take
    // them into account.
    progress.SetCancellable(c.closable);
    progress.SetButtonKind(c.kind);
    progress.SetMainText(L"Copying files");
    progress.SetDetailText(L"\"report.docx\" to \"Documents\"");
    progress.SetSubText(L"40% complete");
    ASSERT_TRUE(progress.CreateModeless()) << c.name;
    const HWND window = progress.GetWindow();
    EXPECT_EQ(nullptr, ::GetWindow(window, GW_OWNER));
    // No caption was set in this test, so this is the dialog's default.
    EXPECT_EQ(L"Performing operation", ui::window_text(window));
    EXPECT_EQ(L"Copying files", ui::window_text(::GetDlgItem(window, CProgressDialog::MainTextId)));
    EXPECT_EQ(L"40% complete", ui::window_text(::GetDlgItem(window, CProgressDialog::StatusTextId)));
    const RECT bar = ChildRect(window, CProgressDialog::BarId);
    const RECT status = ChildRect(window, CProgressDialog::StatusTextId);
    EXPECT_EQ(status.bottom + DluY(window, 7), bar.top) << c.name;
    EXPECT_EQ(DluY(window, 10), bar.bottom - bar.top);
    RECT client = {};
    ::GetClientRect(window, &client);
    EXPECT_EQ(DluX(window, 300), client.right) << c.name;
    EXPECT_EQ(c.closable, CloseEnabled(window)) << c.name;
    const HWND button = ::GetDlgItem(window, CProgressDialog::ButtonId);
    if (c.button) {
      ASSERT_TRUE(button) << c.name;
      EXPECT_EQ(c.button, ui::window_text(button));
      const RECT b = ChildRect(window, CProgressDialog::ButtonId);
      // In "cancel_apart" two gaps lie between bar and button, which leaves room for the band; the
      // other buttons follow after one.
      EXPECT_EQ(bar.bottom + c.gaps_below_bar * DluY(window, 7), b.top) << c.name;
      EXPECT_EQ(client.right - DluX(window, 14), b.right) << "right-aligned";
      EXPECT_GE(b.right - b.left, DluX(window, 50));
      EXPECT_EQ(b.bottom + DluY(window, 7), client.bottom) << c.name;
      // The rectangle is used only under c.band, as the other kinds have no such control.
      const RECT band = ChildRect(window, CProgressDialog::SeparatorId);
      EXPECT_EQ(c.band, ::GetDlgItem(window, CProgressDialog::SeparatorId) != nullptr) << c.name;
      if (c.band) {
        EXPECT_EQ(2, band.bottom - band.top);
        EXPECT_EQ(client.right, band.right - band.left);
        // The space below the button is one gap, checked above, so the band starts one gap over
        // the button. With 11-pixel gaps and the bar ending at 100, the button starts at 122 and
        // the band at 122 - 11 = 111.
        EXPECT_EQ(b.top - (client.bottom - b.bottom), band.top) << "halfway between bar and button";
      }
    } else {
      EXPECT_FALSE(button) << c.name;
      // Without a button the client area ends one gap below the bar.
      EXPECT_EQ(bar.bottom + DluY(window, 7), client.bottom) << c.name;
    }
    ::SendMessageW(::GetDlgItem(window, CProgressDialog::BarId), PBM_SETPOS, 40, 0);
    ::UpdateWindow(window);
    ui::save_screenshot(window, "progress_dialog", c.name);
    EXPECT_EQ("", ui::text_misfits(window)) << c.name;
    // Esc and the system menu's Close both arrive as command 2.
    ::SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    ::SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ui::pump_pending();
    // The object's own state and the real window are checked separately, so a dialog that merely
    // marks itself closed, or loses its window unnoticed, fails.
    EXPECT_EQ(c.closable, progress.IsClosed()) << c.name;
    EXPECT_EQ(!c.closable, ::IsWindow(window) != FALSE) << c.name;
  }
}

// Starts from the tallest layout, kind 1 with its band, so that both extra controls have to
// disappear and the height has to shrink. The kind stays set: turning the cancellable flag off
// overrides it.
TEST(progress_dialog, closable_switched_off_removes_the_button_and_shrinks) {
  CProgressDialog progress;
  progress.SetButtonKind(1);
  ASSERT_TRUE(progress.CreateModeless());
  const HWND window = progress.GetWindow();
  RECT before = {};
  ::GetClientRect(window, &before);
  ASSERT_TRUE(::GetDlgItem(window, CProgressDialog::ButtonId));
  // The flag comes first because the two calls after it bring the existing window in line: the
  // checks below cover the layout as well as the system menu's Close.
  progress.SetCancellable(false);
  progress.UpdateLayout();
  progress.EnableClose();
  RECT after = {};
  ::GetClientRect(window, &after);
  EXPECT_FALSE(::GetDlgItem(window, CProgressDialog::ButtonId));
  EXPECT_FALSE(::GetDlgItem(window, CProgressDialog::SeparatorId));
  EXPECT_FALSE(CloseEnabled(window));
  EXPECT_LT(after.bottom, before.bottom);
  // The same height rule as for a window created without a button, so switching later must leave
  // no empty space behind.
  EXPECT_EQ(ChildRect(window, CProgressDialog::BarId).bottom + DluY(window, 7), after.bottom);
  ::SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(::IsWindow(window)) << "nothing closes it now";
  // The flag holds back the user's commands, not the owner: the program can still end the window
  // itself.
  progress.DestroyWindow();
  EXPECT_TRUE(progress.IsClosed());
}

TEST(progress_dialog, texts_before_and_after_the_window) {
  CProgressDialog progress;
  // Set before the window exists: shown when it is created. An empty main
  // text takes no room, so the detail line starts at the top margin.
  progress.SetCaption(L"Downloading");
  progress.SetDetailText(L"photo.jpg");
  ASSERT_TRUE(progress.CreateModeless());
  const HWND window = progress.GetWindow();
  EXPECT_EQ(L"Downloading", ui::window_text(window));
  EXPECT_EQ(L"photo.jpg", ui::window_text(::GetDlgItem(window, CProgressDialog::DetailTextId)));
  EXPECT_EQ(DluY(window, 7), ChildRect(window, CProgressDialog::DetailTextId).top);
  EXPECT_EQ(DluX(window, 14), ChildRect(window, CProgressDialog::DetailTextId).left);
  // The control still exists for an empty main text, but with height 0.
  EXPECT_EQ(0, ChildRect(window, CProgressDialog::MainTextId).bottom - ChildRect(window, CProgressDialog::MainTextId).top);
  // Set while it exists: shown at once.
  progress.SetDetailText(L"video.mp4");
  EXPECT_EQ(L"video.mp4", ui::window_text(::GetDlgItem(window, CProgressDialog::DetailTextId)));
  // Closed by the user, the texts are only kept.
  ::SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(progress.IsClosed());
  // From here on there is no window. The setters, the layout and the close update must cope with
  // that and leave the kept texts readable.
  progress.SetSubText(L"late");
  progress.SetCaption(L"later");
  progress.UpdateLayout();
  progress.EnableClose();
  EXPECT_EQ(L"late", progress.GetSubText());
  EXPECT_EQ(L"later", progress.GetCaption());
  EXPECT_EQ(nullptr, progress.GetWindow());
}

}  // namespace
