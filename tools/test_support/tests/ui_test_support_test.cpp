// The UI helpers on real windows: input reaches controls, screenshots hold
// the window's pixels, the watchdog ends a modal box, the probe measures a
// thread kept from its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <chrono>

namespace ui_test_support_test {

namespace ui = sarvel::test::ui;

TEST(UiSupport, ClicksAndTypingReachTheControls) {
  HWND top = ::CreateWindowExW(0, L"STATIC", L"input", WS_POPUP | WS_VISIBLE, 100, 100, 300, 120, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  HWND check = ::CreateWindowExW(0, L"BUTTON", L"check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 120, 24, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 200, 24, top,
                                reinterpret_cast<HMENU>(8), nullptr, nullptr);
  // For a child window the HMENU argument of CreateWindowExW is its control id, so 7 must lead
  // back to the check box.
  EXPECT_EQ(ui::find_child_by_id(top, 7), check);
  // Window class names compare without regard to case: "Edit" has to find the control created as
  // "EDIT".
  EXPECT_EQ(ui::find_window(top, L"Edit", nullptr), edit);
  EXPECT_EQ(ui::find_window(nullptr, nullptr, L"input"), top);
  // The popup has no frame, so the edit's place in its parent is just the x and y it was created
  // with.
  RECT rc = ui::rect_in_parent(edit);
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.top, 50);

  ui::make_foreground(top);
  ui::click_centre(check);
  // The box toggles itself (BS_AUTOCHECKBOX), but only once this thread handles the mouse
  // messages; hence the pumping before the check.
  EXPECT_TRUE(ui::pump_until([&] { return ui::is_checked(check); }));
  ::SetFocus(edit);
  // The accented letter shows that typing is not limited to ASCII.
  ui::type_text(L"h\u00e9llo");
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(edit) == L"h\u00e9llo"; })) << ui::window_text(edit).size();
  ::DestroyWindow(top);
}

// Both red window classes below keep this brush as their background, so neither test may delete
// it.
HBRUSH g_red = ::CreateSolidBrush(RGB(255, 0, 0));

// Needs no painting code: DefWindowProcW answers the erase message by filling the client area with
// the class brush, which leaves a plain red window.
LRESULT CALLBACK red_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); }

TEST(UiSupport, ScreenshotHoldsTheWindowsPixels) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = red_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = g_red;
  wc.lpszClassName = L"Sarvel.Test.Red";
  ::RegisterClassW(&wc);
  HWND red = ::CreateWindowExW(0, wc.lpszClassName, L"red", WS_POPUP | WS_VISIBLE, 50, 50, 160, 90, nullptr, nullptr,
                               wc.hInstance, nullptr);
  ASSERT_NE(red, nullptr);
  ::UpdateWindow(red);
  // UpdateWindow has the paint message handled at once; this serves whatever else the new window
  // still has queued before the picture is taken.
  ui::pump_pending();
  const std::wstring file = ui::save_screenshot(red, "UiSupport", "red");
  ASSERT_FALSE(file.empty());

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  {
    // The bitmap lives in a block of its own because GDI+ objects must be gone before
    // GdiplusShutdown.
    Gdiplus::Bitmap image(file.c_str());
    EXPECT_EQ(image.GetWidth(), 160u);
    EXPECT_EQ(image.GetHeight(), 90u);
    Gdiplus::Color c;
    // The middle of the 160 by 90 window, far from any edge.
    image.GetPixel(80, 45, &c);
    EXPECT_EQ(c.GetR(), 255);
    EXPECT_EQ(c.GetG(), 0);
    EXPECT_EQ(c.GetB(), 0);
  }
  Gdiplus::GdiplusShutdown(token);
  ::DestroyWindow(red);
}

// The centre pixel of a PNG file, as 0xRRGGBB; -1 when it does not load.
long centre_pixel(const std::wstring& file, UINT* width = nullptr) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return -1;
  long rgb = -1;
  {
    Gdiplus::Bitmap image(file.c_str());
    // A missing or broken file still yields a Bitmap object; only its status tells, and then rgb
    // stays -1 and width is left as it was.
    if (image.GetLastStatus() == Gdiplus::Ok && image.GetWidth() > 0) {
      Gdiplus::Color c;
      image.GetPixel(image.GetWidth() / 2, image.GetHeight() / 2, &c);
      // Pure red gives 255 << 16 = 0xFF0000. No colour can come out negative, so -1 stays free to
      // mean failure.
      rgb = (c.GetR() << 16) | (c.GetG() << 8) | c.GetB();
      if (width) *width = image.GetWidth();
    }
  }
  Gdiplus::GdiplusShutdown(token);
  return rgb;
}

TEST(UiSupport, CaptureProgramWritesAnotherProcesssWindowsAndTheScreen) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = red_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = g_red;
  wc.lpszClassName = L"Sarvel.Test.Captured";
  ::RegisterClassW(&wc);
  HWND red = ::CreateWindowExW(0, wc.lpszClassName, L"captured", WS_POPUP | WS_VISIBLE, 60, 60, 200, 100, nullptr,
                               nullptr, wc.hInstance, nullptr);
  ASSERT_NE(red, nullptr);
  ::UpdateWindow(red);
  ui::pump_pending();

  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder = self, image = self;
  folder.resize(folder.find_last_of(L"\\/") + 1);
  image = image.substr(folder.size());
  const std::wstring capture = folder + L"sarvel_capture.exe";
  // A folder of this run's own: two runs of the program side by side (by hand,
  // or a build folder's second run) wrote and deleted each other's pictures.
  const sarvel::test::temp_folder pictures;
  const std::wstring out = pictures.path().wstring();
  // The capture program gets the output folder and this program's file name as its two arguments.
  std::wstring line = L"\"" + capture + L"\" \"" + out + L"\" " + image;
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(::CreateProcessW(capture.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << ::GetLastError();
  // The capture asks this thread to draw its window: keep serving messages meanwhile.
  EXPECT_TRUE(ui::pump_until([&] { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; },
                             std::chrono::milliseconds(30000)));
  // Starts as a failure, so that an exit code that could not be read does not pass for 0. A child
  // still running after the 30 seconds reports STILL_ACTIVE, which is not 0 either.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  EXPECT_EQ(0u, code);

  UINT width = 0;
  // Red in the middle and a width of 200 together show that the picture is of the window made
  // above.
  EXPECT_EQ(0xFF0000, centre_pixel(out + L"\\window-1.png", &width));
  EXPECT_EQ(200u, width);
  // The middle of the screen may have any colour, black (0) included; above -1 only asks that the
  // picture loads.
  EXPECT_GT(centre_pixel(out + L"\\screen.png", &width), -1);
  // The picture spans the whole virtual screen, all monitors together, not just the primary one.
  EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CXVIRTUALSCREEN)), width);
  ::DestroyWindow(red);
}

// The width the text measures in the font, one line.
LONG text_width(HFONT font, const wchar_t* text) {
  // A memory DC is enough for measuring, no window is needed. The font is taken out again before
  // the DC goes, and it stays the caller's to delete.
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size = {};
  ::GetTextExtentPoint32W(dc, text, ::lstrlenW(text), &size);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  return size.cx;
}

// Each kind of control once with room for its text and once a little too
// small: only the small ones are named, with their ids and texts.
TEST(UiSupport, TextFitNamesEveryClippedControlAndNoFittingOne) {
  // A negative height asks for characters 13 pixels high; a positive one would be the cell height,
  // with the internal leading counted in.
  const HFONT font = ::CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  ASSERT_NE(font, nullptr);
  HWND top = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 600, 420, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(top, nullptr);
  // With an edge of 2 pixels the push button that fits gets 2 * (2 + 1) + 1 = 7 pixels beyond its
  // text: three on each side and one for the last column of ink.
  const int edge = ::GetSystemMetrics(SM_CXEDGE);
  // The room a check box or radio button needs beside its text. If a zero is 6 pixels wide, that
  // is 12 + 1 + 3 = 16, and the fitting rows add one more pixel for the last column of ink.
  const LONG box = 12 + 1 + text_width(font, L"0") / 2;
  const struct {
    const wchar_t* cls;
    DWORD style;
    const wchar_t* text;
    LONG extra;  // width beyond the text's
    LONG height;
    bool fits;
  } cases[] = {
      {L"STATIC", SS_LEFT, L"Username", 1, 20, true},
      {L"STATIC", SS_LEFT, L"Username", 0, 20, false},  // the last column of ink is cut
      {L"STATIC", SS_LEFT, L"Password", -6, 20, false},
      {L"STATIC", SS_LEFT, L"Two words", -8, 40, true},  // wraps onto a second line
      {L"STATIC", SS_LEFT, L"Two words", -8, 18, false},  // and the second line is cut
      {L"STATIC", SS_LEFTNOWORDWRAP, L"Not wrapped", -4, 40, false},
      {L"STATIC", SS_LEFT | SS_ENDELLIPSIS, L"Cut on purpose", -30, 20, true},
      {L"STATIC", SS_LEFT, L"Too low", 10, 6, false},
      {L"BUTTON", BS_PUSHBUTTON, L"Log in", 2 * (edge + 1) + 1, 24, true},
      {L"BUTTON", BS_PUSHBUTTON, L"Log in", 2, 24, false},  // the text runs into the edges
      {L"BUTTON", BS_AUTOCHECKBOX, L"Remember me", box + 1, 20, true},
      {L"BUTTON", BS_AUTOCHECKBOX, L"Remember me", 4, 20, false},  // the box takes the room
      {L"BUTTON", BS_AUTORADIOBUTTON, L"Either", box + 1, 20, true},
      {L"BUTTON", BS_AUTORADIOBUTTON, L"Either", box - 3, 20, false},
  };
  const int first_id = 100;
  int y = 4;
  int id = first_id;
  for (const auto& c : cases) {
    // Sizes follow the measured text, so the rows hold whatever widths the font has here: a text
    // of 50 pixels with extra -6 gets a control 44 wide.
    const LONG width = text_width(font, c.text) + c.extra;
    HWND control = ::CreateWindowExW(0, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 4, y, width, c.height, top,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ASSERT_NE(control, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Controls are stacked with a gap of 2 pixels so that none covers another. The 14 rows end at
    // y = 344, inside the parent's 420; a longer table needs a taller parent.
    y += c.height + 2;
    ++id;
  }
  // Far too small for its text but without WS_VISIBLE: it must not be reported, since nobody can
  // see it clipped.
  HWND hidden = ::CreateWindowExW(0, L"STATIC", L"Hidden and clipped", WS_CHILD, 300, 4, 10, 10, top,
                                  reinterpret_cast<HMENU>(99), nullptr, nullptr);
  ::SendMessageW(hidden, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ui::pump_pending();
  ui::save_screenshot(top, "UiSupport", "text-fit");

  const std::string misfits = ui::text_misfits(top);
  // The second pass counts the ids again from the start, so the table's order is what ties a row
  // to its control.
  id = first_id;
  for (const auto& c : cases) {
    char name[32];
    std::snprintf(name, sizeof(name), "id %d ", id++);
    const std::wstring wide = c.text;
    // Builds the start of a report line, such as: id 101 (Static) "Username". The id is needed
    // because the same text occurs in a fitting and in a clipped row.
    const std::string line = std::string(name) + "(" + (c.cls[0] == L'S' ? "Static" : "Button") + ") \"" +
                             std::string(wide.begin(), wide.end()) + "\"";
    // Checks both directions: a clipped control that is not named fails, and so does a fitting one
    // that is.
    EXPECT_EQ(!c.fits, misfits.find(line) != std::string::npos) << line << "\n" << misfits;
  }
  EXPECT_EQ(misfits.find("Hidden"), std::string::npos) << misfits;
  ::DestroyWindow(top);
  ::DeleteObject(font);
}

// A status bar's part is measured in the bar's font against the part's width.
TEST(UiSupport, TextFitMeasuresEachStatusBarPart) {
  HWND top = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 500, 120, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(top, nullptr);
  // Size and place are left at zero because a status bar lays itself out along the bottom of its
  // parent.
  HWND status = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, top,
                                  reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(status, nullptr);
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(status, WM_GETFONT, 0, 0));
  const LONG roomy = text_width(font, L"Synced") + 30;
  // These are right edges, not widths. With roomy = 70 part 0 spans 0 to 70, part 1 only the 20
  // pixels from 70 to 90, and -1 lets part 2 run to the end of the bar.
  const int edges[] = {roomy, roomy + 20, -1};
  ::SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  ::SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"Synced"));
  ::SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L"Three files left"));
  ::SendMessageW(status, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(L"Rest"));
  ui::pump_pending();
  const std::string misfits = ui::text_misfits(top);
  EXPECT_EQ(misfits.find("part 0"), std::string::npos) << misfits;
  EXPECT_NE(misfits.find("part 1 \"Three files left\""), std::string::npos) << misfits;
  EXPECT_EQ(misfits.find("part 2"), std::string::npos) << misfits;
  ::DestroyWindow(top);
}

// A timer callback gets no pointer of the caller's, so the result travels to the test through this
// global.
std::string g_shown_menu_misfits;

// Counts the ticks that found no menu. At 50 ms each the limit of 200 is reached after about ten
// seconds.
int g_menu_ticks = 0;

// Runs inside TrackPopupMenu's own message loop, the one chance to look at the menu while the test
// itself is blocked there. It measures once, stops its timer, and then posts Escape so that
// TrackPopupMenu returns.
void CALLBACK measure_shown_menu(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND window = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr);
  // #32768 is the class of menu windows. A hidden one, or one that holds no menu, is passed over
  // and the search goes on behind it.
  while (window && !(::IsWindowVisible(window) && ::SendMessageW(window, MN_GETHMENU, 0, 0)))
    window = ::FindWindowExW(nullptr, window, L"#32768", nullptr);
  if (!window) {
    // A menu that never shows must not hold the test.
    if (++g_menu_ticks > 200) ::EndMenu();
    return;
  }
  ::KillTimer(nullptr, timer);
  g_shown_menu_misfits = ui::menu_text_misfits(reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0)), nullptr);
  ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
}

// A shown menu's items are measured and fit; a menu not shown is named, not passed.
TEST(UiSupport, TextFitMeasuresAShownMenusItems) {
  HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 200, 100, nullptr, nullptr, nullptr,
                                 nullptr);
  ASSERT_NE(owner, nullptr);
  const HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, 11, L"Open in browser\tCtrl+O");
  ::AppendMenuW(menu, MF_STRING | MF_CHECKED, 12, L"Sync this folder");
  // The menu has not been on screen yet. The answer must say so, as an empty one would read as
  // "everything fits".
  const std::string not_shown = ui::menu_text_misfits(menu, owner);
  EXPECT_NE(not_shown.find("menu item 11 \"Open in browser\tCtrl+O\": the menu is not shown"), std::string::npos)
      << not_shown;
  // Anything but an empty text: if the callback never gets to measure, the comparison below fails
  // instead of passing on a leftover value.
  g_shown_menu_misfits = "(not measured)";
  // TrackPopupMenu wants its owner in the foreground; otherwise the menu may not close as it
  // should.
  ui::make_foreground(owner);
  // Without a window the system picks the timer's id, so the returned value is the one to kill.
  // The second KillTimer below covers a menu that ended before it was measured.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, measure_shown_menu);
  ::TrackPopupMenu(menu, TPM_RETURNCMD, 60, 60, 0, owner, nullptr);
  ::KillTimer(nullptr, timer);
  EXPECT_EQ("", g_shown_menu_misfits);
  ::DestroyMenu(menu);
  ::DestroyWindow(owner);
}

// Every face the program asks for is there for GDI+ too: without it GDI+
// draws no text at all, where GDI would fall back to another face.
TEST(UiSupport, TheProgramsFacesDrawInGdiplus) {
  // Declared first and so destroyed last, after the GDI+ objects made in the loop.
  ui::gdiplus_session gdiplus;
  for (const wchar_t* face : {L"Segoe UI", L"Tahoma", L"MS Shell Dlg", L"MS Shell Dlg 2", L"Microsoft Sans Serif",
                              L"Arial"}) {
    Gdiplus::FontFamily family(face);
    EXPECT_TRUE(family.IsAvailable()) << std::string(face, face + ::lstrlenW(face));
    // Goes on with the next face, so one run reports each missing one.
    if (!family.IsAvailable()) continue;
    Gdiplus::Bitmap picture(120, 30, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&picture);
    graphics.Clear(Gdiplus::Color(255, 255, 255, 255));
    Gdiplus::Font font(&family, 10.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
    graphics.DrawString(L"Open with", -1, &font, Gdiplus::PointF(2, 2), &black);
    int inked = 0;
    for (UINT x = 0; x < picture.GetWidth(); ++x)
      for (UINT y = 0; y < picture.GetHeight(); ++y) {
        Gdiplus::Color c;
        picture.GetPixel(static_cast<INT>(x), static_cast<INT>(y), &c);
        // Black on white: a pixel counts as ink when it is nearer to black, which leaves out the
        // faint rims of smoothed letters.
        if (c.GetR() < 128) ++inked;
      }
    EXPECT_GT(inked, 20) << std::string(face, face + ::lstrlenW(face));
  }
}

TEST(UiSupport, WatchdogEndsAModalBox) {
  // Must exist before the box opens: MessageBoxW blocks this thread, and only the watchdog's
  // thread can end it.
  ui::ModalWatchdog watchdog;
  const int answer = ::MessageBoxW(nullptr, L"would stop the run", L"box", MB_OKCANCEL);
  EXPECT_EQ(answer, IDCANCEL);
  // Not exactly 1: a box still open at the next sweep is counted again.
  EXPECT_GE(watchdog.closed(), 1);
}

TEST(UiSupport, ProbeKeepsTheLongestTimeTheWindowsThreadDidNotAnswer) {
  using namespace std::chrono_literals;
  HWND top = ::CreateWindowExW(0, L"STATIC", L"probed", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  ui::ResponsivenessProbe probe([&] { return top; });
  // Waits for a few answers first, so that the probe is surely at work when the thread goes quiet.
  ASSERT_TRUE(ui::pump_until([&] { return probe.answers() >= 3; }, 60s)) << "the window never answered the probe";
  const long before = probe.answers();
  // The thread busy without looking at its messages, as a wait on another thread keeps it.
  ::Sleep(1500);
  // No message has been served since the sleep, so the send is still open here. The 100 ms below
  // the 1500 slept allow for a send that began a little after the sleep did.
  EXPECT_GE(probe.longest(), 1400ms) << "a send still waiting counts with its time so far";
  // Lets the late send be answered; the longest time has to survive the quick answers that follow.
  ASSERT_TRUE(ui::pump_until([&] { return probe.answers() > before; }, 60s));
  EXPECT_GE(probe.longest(), 1400ms);
  EXPECT_LT(probe.longest(), ui::ResponsivenessProbe::NotResponding);
  // The probe asks for the window from its callback, so it is stopped before the window is
  // destroyed.
  probe.stop();
  ::DestroyWindow(top);
}

}  // namespace ui_test_support_test
