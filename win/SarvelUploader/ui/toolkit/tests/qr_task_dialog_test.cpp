/*
 * Checks the toolkit's task dialog in four ways: its in-memory template, a modal run, a modeless
 * run and the posting of results to an owner. Modal tests go through RunChecked, which fills the
 * shared modal record and starts a timer before it blocks; ModalStep then runs the check from
 * inside the dialog's loop and posts Escape. Modeless tests send messages to the window directly.
 * Expected places mix dialog units, converted by the dialog under test, with fixed pixel gaps.
 */
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>

namespace {

using sarvel::test::ui::rect_in_parent;
using sarvel::test::ui::pump_until;

// Keeps GDI+ running for a scope. Declare it before whatever uses GDI+, since locals are destroyed
// in reverse order and shutdown has to come last.
class DialogGdiPlus {
public:
  DialogGdiPlus() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~DialogGdiPlus() { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};

struct Units {
  int m7, h15, h30, w384;
};

// MapDialogRect scales left and right by the dialog font's width and top and bottom by its height,
// so two rectangles yield all four lengths. With base units of 7 by 15 pixels, m7 is 7 * 7 / 4 =
// 12 and h15 is 15 * 15 / 8 = 28.
Units DialogUnits(HWND dialog) {
  RECT a = {0, 0, 7, 15}, b = {0, 0, 384, 30};
  ::MapDialogRect(dialog, &a);
  ::MapDialogRect(dialog, &b);
  return Units{a.right, a.bottom, b.bottom, b.right};
}

// Walks the in-memory template.
class TemplateReader {
public:
  explicit TemplateReader(const BYTE* data) : p_(data), start_(data) {}
  WORD Word() {
    WORD v;
    std::memcpy(&v, p_, 2);
    p_ += 2;
    return v;
  }
  DWORD Dword() {
    DWORD v;
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  // Consumes the closing zero too, so an empty string still moves the cursor by two bytes.
  std::wstring String() {
    std::wstring s;
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  // A string or 0xFFFF and an atom (returned negated).
  std::wstring StringOrAtom(WORD& atom) {
    // Zero tells the caller that text was found. The words 0xFFFF, 0x0082 give an empty string and
    // atom 0x82, exactly as stored.
    atom = 0;
    WORD first;
    // Peeks without moving, because String() must read this word again when it is the first
    // character.
    std::memcpy(&first, p_, 2);
    if (first == 0xFFFF) {
      Word();
      atom = Word();
      return std::wstring();
    }
    return String();
  }
  // Padding counts from the start of the template, not from the memory address: offset 70 moves to
  // 72, and 72 stays.
  void Align() {
    while ((p_ - start_) % 4) ++p_;
  }

private:
  const BYTE* p_;
  const BYTE* start_;
};

// Reads the fields strictly in their stored order; one skipped or added read would shift every
// later expectation. DoInitTemplate has to run first, as it builds the template without any
// window.
TEST(QrTaskDialog, TemplateHoldsThreeControls) {
  auto dialog = QrTaskDialog::Make({{IDOK, 35137, true, false, 0}}, L"main", L"content");
  dialog->DoInitTemplate();
  TemplateReader t(reinterpret_cast<const BYTE*>(dialog->m_Template.GetTemplatePtr()));
  EXPECT_EQ(1, t.Word());       // version
  EXPECT_EQ(0xFFFF, t.Word());  // the extended form
  t.Dword();                    // help id
  EXPECT_EQ(0u, t.Dword());     // extended style
  EXPECT_EQ(0x80C80040u, t.Dword());
  EXPECT_EQ(3, t.Word());
  // Template coordinates are signed, so the cast makes a negative one show as such in a failure.
  EXPECT_EQ(0, static_cast<SHORT>(t.Word()));
  EXPECT_EQ(0, static_cast<SHORT>(t.Word()));
  EXPECT_EQ(384, static_cast<SHORT>(t.Word()));
  EXPECT_EQ(90, static_cast<SHORT>(t.Word()));
  WORD atom = 0;
  t.StringOrAtom(atom);  // menu
  t.StringOrAtom(atom);  // class
  EXPECT_EQ(L"Sarvel", t.String());
  // The font fields follow the title only because the style checked above contains DS_SETFONT,
  // 0x40.
  EXPECT_EQ(9, t.Word());  // "Segoe UI" 9 pt from Vista on
  EXPECT_EQ(0, t.Word());  // weight
  // Two byte fields read as one little-endian word: italic in the low byte, character set in the
  // high one, so 0x0100 passes.
  const WORD italic_charset = t.Word();
  EXPECT_EQ(0, italic_charset & 0xFF);
  EXPECT_EQ(1, italic_charset >> 8);
  EXPECT_EQ(L"Segoe UI", t.String());
  const struct {
    DWORD style;
    DWORD id;
    WORD atom;
  } controls[] = {{0x56020000, 100, 0x82}, {0x56020000, 101, 0x82}, {0x56010003, 102, 0x80}};
  // Ids 100, 101 and 102 are the main instruction, the content and the check box that later tests
  // look up. The button handed to Make is not among the template's items.
  for (const auto& c : controls) {
    t.Align();
    t.Dword();  // help id
    EXPECT_EQ(0u, t.Dword());
    EXPECT_EQ(c.style, t.Dword()) << c.id;
    // The template gives no place or size; the positions asserted in the window tests come from
    // layout at run time.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, t.Word()) << c.id;
    EXPECT_EQ(c.id, t.Dword());
    t.StringOrAtom(atom);
    EXPECT_EQ(c.atom, atom) << c.id;
    EXPECT_EQ(L"", t.String()) << c.id;
    t.Word();  // creation data
  }
  // Two 4-byte ids, two flags padded from 2 to 4 bytes and a 4-byte width make 16.
  static_assert(sizeof(QrTaskDialog::Button) == 16, "id, text id, two flags, extra width");
}

// The modal run is checked from a timer step inside its own message loop.
// Every wait has a deadline: a dialog that never shows, or that Escape does
// not close, fails the test and is ended instead of hanging the program.
struct ModalCheck {
  boost::shared_ptr<QrTaskDialog::Dialog> dialog;
  std::function<void(HWND)> check;
  // Set before the check is called, because the check pumps messages and a timer tick in the
  // middle of it must not start it again.
  bool ran = false;
  // Zero once ModalStep has killed the timer, which tells RunChecked not to kill it a second time.
  UINT_PTR timer = 0;
  ULONGLONG deadline = 0;
} modal;

const ULONGLONG kModalWaitMs = 30000;

// Called by whichever message loop is dispatching on this thread. The first tick that finds the
// dialog visible runs the check; later ticks do nothing until the deadline, then fail the test and
// end the dialog.
void CALLBACK ModalStep(HWND, UINT, UINT_PTR id, DWORD) {
  HWND window = modal.dialog ? modal.dialog->m_hWnd : nullptr;
  const bool late = ::GetTickCount64() > modal.deadline;
  if (!modal.ran && window && ::IsWindowVisible(window)) {
    modal.ran = true;
    // Gives closing its own limit, counted from before the check: a check that takes 5 seconds
    // leaves 25 for Escape to work.
    modal.deadline = ::GetTickCount64() + kModalWaitMs;
    modal.check(window);
    // Escape, as the user presses it on the focused control.
    HWND focus = ::GetFocus();
    ::PostMessageW(focus ? focus : window, WM_KEYDOWN, VK_ESCAPE, 0);
    // The posted key is handled only after this callback returns to the loop. The timer stays on
    // to watch that the dialog closes.
    return;
  }
  if (!late) return;
  ::KillTimer(nullptr, id);
  modal.timer = 0;
  ADD_FAILURE() << (modal.ran ? "Escape did not close the dialog" : "the dialog never became visible") << " within "
                << kModalWaitMs << " ms";
  // Ending the dialog lets RunModal return, so the remaining tests still run.
  if (window && ::IsWindow(window)) ::EndDialog(window, 0);
}

// Blocks until the dialog closes, so a check may capture the caller's locals by reference. Calls
// must not be nested, as they share one modal record.
QrTaskDialog::Result RunChecked(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog, std::function<void(HWND)> check,
                                HWND owner = nullptr) {
  modal.dialog = dialog;
  modal.check = std::move(check);
  modal.ran = false;
  modal.deadline = ::GetTickCount64() + kModalWaitMs;
  // Started before RunModal, which does not return while the dialog is open. With no window given,
  // the system picks the timer id, hence the stored return value.
  modal.timer = ::SetTimer(nullptr, 0, 50, ModalStep);
  QrTaskDialog::Result result = QrTaskDialog::RunModal(owner, dialog);
  if (modal.timer) ::KillTimer(nullptr, modal.timer);
  modal.timer = 0;
  modal.dialog.reset();
  return result;
}

// The columns of a control's client holding ink, read from the screen; or,
// given a font, those of the text drawn by the toolkit into a wider bitmap on
// the control's ground.
std::vector<int> InkedColumns(HWND control, HFONT font, const RECT& rect, const std::wstring& text = std::wstring()) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = ::GetDC(control);
  // The top left pixel stands for the background, so no text may touch it.
  const COLORREF ground = ::GetPixel(screen, 0, 0);
  HDC dc = screen;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr, old_font = nullptr;
  // The 40 spare columns reveal clipping: in a control 300 wide, text reaching column 311 adds
  // numbers from 300 up that the screen's list cannot contain.
  const int columns = font ? width + 40 : width;
  if (font) {
    memory = ::CreateCompatibleDC(screen);
    bitmap = ::CreateCompatibleBitmap(screen, columns, height);
    old_bitmap = ::SelectObject(memory, bitmap);
    HBRUSH brush = ::CreateSolidBrush(ground);
    RECT all = {0, 0, columns, height};
    ::FillRect(memory, &all, brush);
    ::DeleteObject(brush);
    old_font = ::SelectObject(memory, font);
    ::SetBkMode(memory, TRANSPARENT);
    ::SetTextColor(memory, ::GetPixel(screen, 0, 0) == RGB(0, 0, 0) ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // Drawn from the left edge so that column numbers match the control's. The ink is black, or
    // white on a black ground, since only its difference from the ground counts.
    Gdi::DrawTextRun(memory, 0, 0, text);
    dc = memory;
  }
  std::vector<int> inked;
  for (int x = 0; x < columns; ++x)
    for (int y = 0; y < height; ++y)
      if (::GetPixel(dc, x, y) != ground) {
        inked.push_back(x);
        break;
      }
  // The old objects go back first, because a bitmap still selected into a DC cannot be deleted.
  // The font belongs to the caller.
  if (memory) {
    ::SelectObject(memory, old_font);
    ::SelectObject(memory, old_bitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
  }
  ::ReleaseDC(control, screen);
  return inked;
}

// Listed from right to left: the layout puts the first button at the right edge and the next one
// to its left.
std::vector<QrTaskDialog::Button> CloseAndSettings() {
  return {{IDCANCEL, 35137, true, false, 50}, {IDOK, 39217, false, false, 50}};
}

TEST(QrTaskDialog, ModalLayoutAndEscape) {
  DialogGdiPlus gdiplus;
  const struct {
    const char* name;
    UINT picture;  // SetIcon id, 0 for none
  } cases[] = {{"plain", 0}, {"picture", 3010}};
  for (const auto& c : cases) {
    auto dialog = QrTaskDialog::Make(CloseAndSettings(), Localization::GetString(39219), Localization::GetString(39218));
    if (c.picture) dialog->SetIcon(c.picture);
    // Taken before the run because the check needs it to work out where the text column starts.
    const int picture_width = dialog->GetPictureRect().right - dialog->GetPictureRect().left;
    if (c.picture) EXPECT_GT(picture_width, 0) << c.name;
    const QrTaskDialog::Result result = RunChecked(dialog, [&](HWND window) {
      const Units u = DialogUnits(window);
      RECT client = {};
      ::GetClientRect(window, &client);
      EXPECT_GE(client.right, u.w384) << c.name;
      HWND close = dialog->GetButtonWindow(IDCANCEL);
      HWND settings = dialog->GetButtonWindow(IDOK);
      // A failure here leaves only the lambda; ModalStep still posts Escape and the dialog closes.
      ASSERT_TRUE(close && settings);
      EXPECT_EQ(close, ::GetFocus()) << c.name;
      const RECT close_rect = rect_in_parent(close), settings_rect = rect_in_parent(settings);
      // The halving is integer division: an m7 of 13 gives a margin of 12, not 13, and a gap of 6
      // between the buttons.
      EXPECT_EQ(client.right - 2 * (u.m7 / 2), close_rect.right) << c.name;
      EXPECT_EQ(close_rect.left - u.m7 / 2, settings_rect.right) << c.name;
      EXPECT_EQ(u.h15, close_rect.bottom - close_rect.top);
      const RECT main_rect = rect_in_parent(::GetDlgItem(window, 100));
      // A picture 32 pixels wide moves the text from 10 to 52.
      EXPECT_EQ(c.picture ? 10 + picture_width + 10 : 10, main_rect.left) << c.name;
      EXPECT_EQ(10, main_rect.top) << c.name;
      const RECT content_rect = rect_in_parent(::GetDlgItem(window, 101));
      EXPECT_EQ(main_rect.bottom - 10 + 30, content_rect.top) << "y = main height + 30";
      // This is the content's bottom plus 20. With the content ending at 90, h15 = 28 and h30 =
      // 56, the band starts at 110, the buttons at 124 and the client area ends at 166.
      const int band_top = content_rect.bottom - content_rect.top + content_rect.top + 20;
      EXPECT_EQ(band_top + (u.h30 - u.h15) / 2, close_rect.top) << c.name;
      EXPECT_EQ(band_top + u.h30, client.bottom) << c.name;
      EXPECT_TRUE(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)) << "icon 200";
      // Lets pending paints finish before pixels are read from the screen.
      sarvel::test::ui::pump_pending();
      // The main instruction's control holds all of its text's ink: its
      // columns on the screen are those of the text drawn unclipped.
      const std::vector<int> shown = InkedColumns(::GetDlgItem(window, 100), nullptr, main_rect);
      const std::vector<int> whole =
          InkedColumns(::GetDlgItem(window, 100), reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)),
                       main_rect, Localization::GetString(39219));
      EXPECT_EQ(whole, shown) << c.name;
      const std::wstring saved = sarvel::test::ui::save_screenshot(window, "task_dialog", c.name);
      EXPECT_EQ("", sarvel::test::ui::text_misfits(window)) << c.name;
      // Wine's PrintWindow leaves the child controls out: the screen shows them.
      if (!saved.empty()) sarvel::test::ui::save_screen_png(saved.substr(0, saved.size() - 4) + L"-screen.png");
    });
    EXPECT_TRUE(modal.ran) << c.name;
    EXPECT_EQ(IDCANCEL, result.buttonId) << c.name;
    EXPECT_FALSE(result.checked);
    EXPECT_EQ(dialog, result.dialog);
  }
  // An empty dialog gives a zero result.
  EXPECT_EQ(0, QrTaskDialog::RunModal(nullptr, boost::shared_ptr<QrTaskDialog::Dialog>()).buttonId);
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!::OpenClipboard(owner)) return L"<not opened>";
  // The clipboard owns this handle, so it is unlocked but not freed, and the text is copied out
  // before the clipboard closes.
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(::GlobalLock(data));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

// Changes this thread's key table, so the control must belong to the same thread. SendMessage
// returns only after the key is handled, so Ctrl counts as held for exactly that call.
void PressCtrlC(HWND control) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  // The high bit marks a key as down.
  keys[VK_CONTROL] = 0x80;
  ::SetKeyboardState(keys);
  ::SendMessageW(control, WM_KEYDOWN, 'C', 0);
  keys[VK_CONTROL] = 0;
  ::SetKeyboardState(keys);
}

std::vector<int> counted;

TEST(QrTaskDialog, ModelessCheckBoxCopyAndPostedResult) {
  // Stands in for telemetry until the end of the test, where the null counter puts it back.
  UiEvents::SetCounter([](int id) { counted.push_back(id); });
  HWND receiver = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                    nullptr, nullptr);
  const UINT notify = WM_APP + 7;
  std::vector<std::tuple<QrTaskDialog::Dialog*, int, bool>> closes;
  auto dialog = QrTaskDialog::MakeWithButtons(
      L"Main & instruction", L"",
      [&](const boost::shared_ptr<QrTaskDialog::Dialog>& d, int id, bool checked) {
        closes.emplace_back(d.get(), id, checked);
      },
      {{IDCANCEL, 35137, true, false, 0}, {IDOK, 39217, false, false, 0}, {7, 30001, false, true, 0}});
  QrTaskDialog::SetCheckBox(L"Do not show again", false, dialog, 20133);
  // With this set, closing also posts the result to the owner window.
  dialog->notificationMessage = notify;
  HWND window = QrTaskDialog::ShowModeless(receiver, dialog);
  ASSERT_TRUE(window);
  const Units u = DialogUnits(window);
  HWND check = ::GetDlgItem(window, 102);
  const RECT main_rect = rect_in_parent(::GetDlgItem(window, 100));
  const RECT check_rect = rect_in_parent(check);
  // Without content the check box stands 20 pixels below the main instruction.
  EXPECT_EQ(main_rect.bottom - 10 + 30, check_rect.top);
  EXPECT_EQ(u.h15, check_rect.bottom - check_rect.top);
  HWND left = dialog->GetButtonWindow(7);
  const RECT left_rect = rect_in_parent(left);
  EXPECT_EQ(u.m7, left_rect.left) << "left-aligned at m7";
  // The button band starts 30 pixels below the check box, and the button is centred in it.
  EXPECT_EQ(check_rect.top + u.h15 + 30 + (u.h30 - u.h15) / 2, left_rect.top);
  RECT client = {};
  ::GetClientRect(window, &client);
  EXPECT_GE(client.right, u.w384);

  // Each click on the box counts its event.
  ::SendMessageW(check, BM_CLICK, 0, 0);
  ::SendMessageW(check, BM_CLICK, 0, 0);
  ::SendMessageW(check, BM_CLICK, 0, 0);
  // Three clicks on a box that starts unticked leave it ticked, which the [v] in the copied text
  // and both checked values below depend on.
  EXPECT_EQ(std::vector<int>({20133, 20133, 20133}), counted);
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(window, "task_dialog", "check_box");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(window));

  // Ctrl+C on a button: the texts byte for byte, buttons as they stand left to right.
  PressCtrlC(dialog->GetButtonWindow(IDOK));
  const std::wstring sep = L"---------------------------\n";
  // The ampersand is copied as it stands, and the empty content adds no line. The buttons come out
  // in the reverse of their listed order.
  EXPECT_EQ(sep + L"Sarvel\n" + sep + L"Main & instruction\n[v] Do not show again\n" + sep +
                L"Sarvel   Settings   Close   \n" + sep,
            ClipboardText(receiver));

  // A button press posts the result to the owner, closes, then calls back.
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(dialog->GetButtonWindow(IDOK)));
  EXPECT_FALSE(::IsWindow(window));
  ASSERT_EQ(1u, closes.size());
  EXPECT_EQ(dialog.get(), std::get<0>(closes[0]));
  EXPECT_EQ(IDOK, std::get<1>(closes[0]));
  EXPECT_TRUE(std::get<2>(closes[0]));
  EXPECT_FALSE(dialog->OwnsResult());
  MSG msg = {};
  ASSERT_TRUE(::PeekMessageW(&msg, receiver, notify, notify, PM_REMOVE));
  // The message carries a heap object that the receiver must delete, which is why the dialog no
  // longer owns its result.
  std::unique_ptr<QrTaskDialog::Result> posted(reinterpret_cast<QrTaskDialog::Result*>(msg.lParam));
  EXPECT_EQ(IDOK, posted->buttonId);
  EXPECT_TRUE(posted->checked);
  EXPECT_EQ(dialog, posted->dialog);
  ::DestroyWindow(receiver);
  UiEvents::SetCounter(nullptr);
  counted.clear();
}

TEST(QrTaskDialog, CopyTextOfAnEmptyDialogAndModalFrame) {
  auto dialog = QrTaskDialog::Make({{IDOK, 35137, true, false, 0}}, L"", L"", false, WS_EX_DLGMODALFRAME);
  HWND window = QrTaskDialog::ShowModeless(nullptr, dialog);
  ASSERT_TRUE(window);
  const std::wstring sep = L"---------------------------\n";
  // With no texts and no check box the middle part is empty, so two separators meet.
  EXPECT_EQ(sep + L"Sarvel\n" + sep + sep + L"Close   \n" + sep, dialog->CopyText());
  EXPECT_FALSE(::SendMessageW(window, WM_GETICON, ICON_BIG, 0)) << "a modal frame sets no icons";
  EXPECT_FALSE(::SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
  // The window keeps its object: dropping the last outside share is safe.
  QrTaskDialog::Dialog* raw = dialog.get();
  dialog.reset();
  EXPECT_TRUE(::IsWindow(window));
  ::SendMessageW(window, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(::IsWindow(window));
  (void)raw;
}

// When a notification message is set, the outcome travels only in the posted message, and RunModal
// itself returns id 0 and no dialog.
TEST(QrTaskDialog, ModalWithNotificationGivesZeroResult) {
  HWND receiver = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                    nullptr, nullptr);
  auto dialog = QrTaskDialog::Make(CloseAndSettings(), L"Main", L"Content");
  dialog->notificationMessage = WM_APP + 9;
  const QrTaskDialog::Result result = RunChecked(dialog, [](HWND) {}, receiver);
  EXPECT_TRUE(modal.ran);
  EXPECT_EQ(0, result.buttonId);
  EXPECT_FALSE(result.dialog);
  MSG msg = {};
  // The message must still be queued once RunModal has returned; had the modal loop dispatched it,
  // the plain static window would have dropped it.
  ASSERT_TRUE(::PeekMessageW(&msg, receiver, WM_APP + 9, WM_APP + 9, PM_REMOVE));
  std::unique_ptr<QrTaskDialog::Result> posted(reinterpret_cast<QrTaskDialog::Result*>(msg.lParam));
  EXPECT_EQ(IDCANCEL, posted->buttonId);
  ::DestroyWindow(receiver);
}

}  // namespace
