// "Notification settings" and the migration notice: what they show, where
// they place it at the screen's DPI, and what their buttons do.
#include "win/SarvelUploader/ui/dialogs/migration_wizard.hpp"
#include "win/SarvelUploader/ui/dialogs/notification_selection_dialog.hpp"

#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <objidl.h>
#include <gdiplus.h>

namespace {

namespace ui = sarvel::test::ui;
using dialogs_test::Click;
using dialogs_test::ModalDriver;
using dialogs_test::PressEscape;

using dialogs_test::ChildRect;

// MulDiv rounds to the nearest whole pixel, so scaling a sum can differ from adding scaled parts.
// At 120 DPI, Px(10 + 10) is 25, while Px(10) + Px(10) is 13 + 13 = 26. The expectations below
// therefore depend on how their terms are grouped.
int Px(int v) { return ::MulDiv(v, ui::expected_dpi(), 96); }

// Holds GDI+ started for the lifetime of one object. Declare it first in a test: locals die in
// reverse order, so whatever is declared later is gone before the shutdown.
class GdiPlus {
public:
  GdiPlus() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiPlus() { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};

TEST(notification_selection, returns_the_choice_only_at_ok) {
  using Flags = CNotificationSelectionDialog::Flags;
  // Entry i belongs to the check box with id 1000 + i, so these values tick 1000, 1002, 1004 and
  // 1005.
  const Flags stored = {1, 0, 1, 0, 1, 1, 0};
  const struct {
    const char* name;
    std::vector<int> toggle;
    int press;  // 0: Esc
    INT_PTR result;
    Flags flags;
    // The expected order is 20217 first, then 20218 + (id - 1000) for each toggled box, then 20225
    // for OK or 20226 for Cancel and Esc. Toggling 1003, for example, gives 20221.
    std::vector<int> events;
  } cases[] = {
      {"toggled_then_ok", {1000, 1003, 1006}, IDOK, IDOK, {0, 0, 1, 1, 1, 1, 1}, {20217, 20218, 20221, 20224, 20225}},
      {"untouched_ok", {}, IDOK, IDOK, stored, {20217, 20225}},
      {"toggled_then_cancel", {1001, 1002}, IDCANCEL, IDCANCEL, stored, {20217, 20219, 20220, 20226}},
      {"toggled_then_esc", {1004}, 0, IDCANCEL, stored, {20217, 20222, 20226}},
  };
  std::vector<int> counted;
  UiEvents::SetCounter([&](int id) { counted.push_back(id); });
  for (const auto& c : cases) {
    counted.clear();
    Flags flags = stored;
    // Fresh for each case, because the step appends to it.
    std::vector<bool> ticked;
    RECT box = {}, ok = {}, cancel = {}, client = {};
    std::wstring caption;
    // Must exist before the dialog runs: the call that shows the dialog blocks, and only the
    // driver's timer reaches the step from inside that modal loop. The step fills the locals above
    // by reference for the checks that follow.
    ModalDriver driver([&](HWND dialog) {
      if (!dialog) return false;
      caption = ui::window_text(dialog);
      // Read before any toggling, so that this records the state set from the flags passed in.
      for (int id = 1000; id <= 1006; ++id) ticked.push_back(ui::is_checked(::GetDlgItem(dialog, id)));
      box = ChildRect(dialog, 1003);
      ok = ChildRect(dialog, IDOK);
      cancel = ChildRect(dialog, IDCANCEL);
      ::GetClientRect(dialog, &client);
      ui::save_screenshot(dialog, "notification_selection", std::string(c.name) + "_dpi" + std::to_string(ui::expected_dpi()));
      EXPECT_EQ("", ui::text_misfits(dialog)) << c.name;
      for (int id : c.toggle) Click(dialog, id);
      // Comes last because it ends the dialog, and the window has to be measured while it exists.
      // Click is sent and handled at once; Esc is only posted, so the modal loop handles it after
      // the step has returned.
      if (c.press)
        Click(dialog, c.press);
      else
        PressEscape(dialog);
      return true;
    });
    const INT_PTR result = RunNotificationSelection(flags);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(L"Notification settings", caption);
    EXPECT_EQ((std::vector<bool>{true, false, true, false, true, true, false}), ticked) << "ticked from the flags";
    EXPECT_EQ(c.result, result) << c.name;
    // On Cancel and Esc this must still equal the stored flags, although boxes were toggled on
    // screen.
    EXPECT_EQ(c.flags, flags) << c.name;
    EXPECT_EQ(c.events, counted) << c.name;
    // The geometry in 96-DPI units, scaled to the screen.
    EXPECT_EQ(Px(264), box.right - box.left);
    EXPECT_EQ(Px(17), box.bottom - box.top);
    EXPECT_EQ(Px(10 + 10), box.left);
    // The 3 is in real pixels and is not scaled. At 96 DPI the client is 293 wide, but the right
    // margin is counted from 290, so Cancel ends at 280 and OK at 274.
    EXPECT_EQ(Px(290) + 3, client.right);
    EXPECT_EQ(Px(290) - Px(10), cancel.right) << "Cancel at the right margin";
    EXPECT_EQ(cancel.top, ok.top);
    EXPECT_EQ(cancel.left - Px(6), ok.right) << "OK 6 to the left of Cancel";
    // Only a lower bound: a larger button passes too.
    EXPECT_GE(cancel.right - cancel.left, Px(75));
    EXPECT_GE(cancel.bottom - cancel.top, Px(23));
  }
  // Replaces the lambda before the vector it refers to goes out of scope.
  UiEvents::SetCounter(nullptr);
}

TEST(migration_wizard, a_white_notice_that_only_closes) {
  GdiPlus gdiplus;
  std::vector<int> counted;
  UiEvents::SetCounter([&](int id) { counted.push_back(id); });
  // One run clicks control 1000, the other (0) presses Esc; both must give the same results.
  for (const int press : {1000, 0}) {
    counted.clear();
    std::wstring caption, heading, text, close;
    RECT client = {}, heading_rect = {}, button = {};
    // Heights are compared by absolute value below, since lfHeight is negative when it gives the
    // character height.
    LOGFONTW heading_font = {}, dialog_font = {};
    ModalDriver driver([&](HWND dialog) {
      if (!dialog) return false;
      caption = ui::window_text(dialog);
      heading = ui::window_text(::GetDlgItem(dialog, MigrationWizard::HeadingId));
      text = ui::window_text(::GetDlgItem(dialog, MigrationWizard::TextId));
      close = ui::window_text(::GetDlgItem(dialog, MigrationWizard::CloseId));
      ::GetClientRect(dialog, &client);
      heading_rect = ChildRect(dialog, MigrationWizard::HeadingId);
      button = ChildRect(dialog, MigrationWizard::CloseId);
      ::GetObjectW(reinterpret_cast<HFONT>(::SendDlgItemMessageW(dialog, MigrationWizard::HeadingId, WM_GETFONT, 0, 0)),
                   sizeof(heading_font), &heading_font);
      ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof(dialog_font), &dialog_font);
      ::RedrawWindow(dialog, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      ui::save_screenshot(dialog, "migration_wizard", "shown_dpi" + std::to_string(ui::expected_dpi()));
      EXPECT_EQ("", ui::text_misfits(dialog));
      if (press)
        Click(dialog, press);
      else
        PressEscape(dialog);
      return true;
    });
    RunMigrationWizard(nullptr);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(L"Sarvel", caption);
    EXPECT_EQ(L"Free up space on your computer", heading);
    EXPECT_EQ(L"Select the files that you're not currently using and click \"Keep online only\"", text);
    EXPECT_EQ(L"Close", close);
    EXPECT_EQ(Px(360), client.right);
    EXPECT_EQ(Px(475), client.bottom) << "the texts fit the frame's height";
    // Below the 223-pixel picture (scaled), 30 down.
    EXPECT_EQ(Px(28) + Px(223) + Px(30), heading_rect.top);
    EXPECT_EQ(Px(42), heading_rect.left);
    EXPECT_GE(button.right - button.left, Px(75));
    // Themes are off under Wine: the heading is the dialog font 4 units larger.
    EXPECT_EQ(std::abs(dialog_font.lfHeight) + 4, std::abs(heading_font.lfHeight));
    // Exactly one event per run, whichever way the notice was closed.
    EXPECT_EQ(std::vector<int>{20288}, counted);
  }
  UiEvents::SetCounter(nullptr);
}

TEST(migration_wizard, picture_is_scaled_to_the_screen) {
  GdiPlus gdiplus;
  RECT picture = {};
  ModalDriver driver([&](HWND dialog) {
    if (!dialog) return false;
    // The object behind the window is the dialog's own; the picture's place is what it painted into.
    picture = ChildRect(dialog, MigrationWizard::HeadingId);
    Click(dialog, MigrationWizard::CloseId);
    return true;
  });
  // Built here rather than through RunMigrationWizard, so that the object outlives its dialog and
  // can still be asked for the picture's place.
  MigrationWizard wizard;
  wizard.DoModal(nullptr);
  EXPECT_TRUE(driver.Done());
  const RECT placed = wizard.GetPictureRect();
  EXPECT_EQ(Px(223), placed.right - placed.left);
  EXPECT_EQ(Px(223), placed.bottom - placed.top);
  EXPECT_EQ(Px(42) + Px(20), placed.left);
  EXPECT_EQ(Px(28), placed.top);
  // Here picture holds the heading's rectangle. Each part is rounded on its own: at 120 DPI the
  // top is 35 + 279 + 38 = 352, whereas Px(281) would give 351.
  EXPECT_EQ(placed.bottom + Px(30), picture.top);
}

}  // namespace
