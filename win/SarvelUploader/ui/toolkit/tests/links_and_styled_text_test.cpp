/*
 * Drives the link and styled-text controls in real windows and checks what they parse, lay out,
 * paint and send. A Parent window logs notifications and paints a known ground colour, while
 * Recorders swaps the web-page opener and event counter for lambdas that fill two vectors. Layout
 * tests paint first and then read the link areas; ink tests paint into an InkColumns bitmap and
 * compare its columns with widths from Extent. The logs and vectors are shared by the whole file,
 * so Parent and Recorders empty them when constructed, and a test that loops over cases clears
 * them itself.
 */
#include "win/SarvelUploader/ui/toolkit/hyper_text_link.hpp"
#include "win/SarvelUploader/ui/toolkit/hyperlink_transparent.hpp"
#include "win/SarvelUploader/ui/toolkit/position_static.hpp"

#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A parent that paints a coloured ground and records what its children tell it.
struct ParentLog {
  std::vector<UINT> messages;  // WM_COMMAND / WM_NOTIFY codes seen
  // Holds notification codes, not control ids. ParentProc adds one entry here for each entry in
  // messages, so equal indexes belong together.
  std::vector<int> ids;
} parent_log;

// Compared exactly with GetPixel results: Inked skips this colour as background, and the focus
// test counts pixels that differ from it.
const COLORREF Ground = RGB(250, 240, 200);

// DefWindowProcW stores no font, so ParentProc keeps the handle here to answer WM_GETFONT. It is
// not owned: nothing here deletes it, and each Parent replaces it.
HFONT parent_font = nullptr;

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFONT:
      parent_font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(parent_font);
    case WM_ERASEBKGND: {
      RECT client = {};
      ::GetClientRect(window, &client);
      HBRUSH brush = ::CreateSolidBrush(Ground);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      ::DeleteObject(brush);
      // A nonzero result says the background is erased, so nothing else is painted over the
      // ground.
      return 1;
    }
    case WM_COMMAND:
      parent_log.messages.push_back(WM_COMMAND);
      // The high word of WM_COMMAND's wparam is the notification code. For BN_CLICKED that is 0,
      // which is why the command-button case expects {0}.
      parent_log.ids.push_back(HIWORD(wparam));
      return 0;
    case WM_NOTIFY:
      parent_log.messages.push_back(WM_NOTIFY);
      // The code field is unsigned while the NM_ constants count down from zero, so the cast turns
      // NM_CLICK into -2, the same value the expected table gets from its own cast.
      parent_log.ids.push_back(static_cast<int>(reinterpret_cast<NMHDR*>(lparam)->code));
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// Owns a top-level window for the length of a test. Controls made inside it are its children and
// are destroyed with it, unless a test has destroyed them earlier.
class Parent {
public:
  // From the second Parent in a process on, RegisterClassW fails because the class already exists.
  // The result is ignored, as the first registration still serves CreateWindowExW.
  Parent() {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = ParentProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"LinkParent";
    ::RegisterClassW(&cls);
    window = ::CreateWindowExW(0, L"LinkParent", L"links", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 520, 300,
                               nullptr, nullptr, nullptr, nullptr);
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    // Emptied last, so that a test starts with no entries from an earlier test or from the
    // creation of this window.
    parent_log = ParentLog();
  }
  ~Parent() { ::DestroyWindow(window); }
  // For a child window the menu parameter carries the control id, hence the cast of id to HMENU.
  HWND Button(int id, int width, int height) {
    return ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, width, height, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  HWND window;
};

// At file level because the lambdas in Recorders capture nothing and could not reach members.
std::vector<std::wstring> opened;
std::vector<int> link_counted;

// Create one before anything is clicked or navigated: from then on openings and event counts land
// in the vectors above. The destructor passes nullptr to both setters, so the lambdas do not
// outlast the test.
class Recorders {
public:
  Recorders() {
    opened.clear();
    link_counted.clear();
    SetWebPageOpener([](const std::wstring& address) { opened.push_back(address); });
    UiEvents::SetCounter([](int id) { link_counted.push_back(id); });
  }
  ~Recorders() {
    SetWebPageOpener(nullptr);
    UiEvents::SetCounter(nullptr);
  }
};

// Each case lists the expected segments as pairs of text and url, where an empty url marks plain
// text. Blanks beside a link stay with the plain run: the first case gives "Read ", "one", " and
// ", "two", " now.". A link without text gives no segment, so only "tail" is left of its case.
TEST(HyperTextLink, ParseLinks) {
  using Segments = std::vector<std::pair<std::wstring, std::wstring>>;
  const struct {
    const wchar_t* text;
    Segments segments;
  } cases[] = {
      {L"Read <a href=\"https://a.example/1\">one</a> and <a href=\"https://a.example/2\">two</a> now.",
       {{L"Read ", L""}, {L"one", L"https://a.example/1"}, {L" and ", L""}, {L"two", L"https://a.example/2"},
        {L" now.", L""}}},
      // No "</a>" or no ">": nothing at all, not even the plain words before.
      {L"Plain words <a href=\"https://x\">link", {}},
      {L"Plain words <a href=\"https://x\"", {}},
      // Another attribute first, single quotes or two spaces: plain text.
      {L"<a class=\"x\" href=\"https://x\">t</a>", {{L"t", L""}}},
      {L"<a href='https://x'>t</a>", {{L"t", L""}}},
      {L"<a  href=\"https://x\">t</a>", {{L"t", L""}}},
      // A further quoted attribute: the url runs to the tag's last quote.
      {L"<a href=\"https://x\" target=\"y\">t</a>", {{L"t", L"https://x\" target=\"y"}}},
      {L"No link at all.", {{L"No link at all.", L""}}},
      {L"<a href=\"u\"></a>tail", {{L"tail", L""}}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    // Copied into pairs so that the whole list can be compared with == in one check.
    Segments got;
    for (const auto& s : HyperTextLink::ParseLinks(c.text)) got.emplace_back(s.text, s.url);
    EXPECT_EQ(c.segments, got) << c.text;
  }
  // A blank or line feed stays at the end of the word before it and punctuation does not split, so
  // the pieces joined together give the input again.
  const std::vector<std::wstring> words = HyperTextLink::SplitWords(L"word, second.\nthird");
  EXPECT_EQ((std::vector<std::wstring>{L"word, ", L"second.\n", L"third"}), words);
}

// Needs at least one rectangle, since front() on an empty vector is undefined. Returns a copy,
// which stays valid when the areas are laid out again.
RECT First(const HyperTextLink::LinkArea& area) { return area.rects.front(); }

TEST(HyperTextLink, FlowClicksAndResize) {
  Recorders recorders;
  Parent parent;
  HyperTextLink link(L"By using this software, you accept the terms of the <a href=\"https://a.example/license\">"
                     L"License Agreement of the product</a>. Thank you.");
  link.eventId = 20133;
  HWND button = parent.Button(1200, 200, 80);
  // The redraw after this uses RDW_UPDATENOW, so the button has painted by the time the call
  // returns and the areas read below are those of a finished layout.
  ASSERT_TRUE(link.SubclassWindow(button));
  ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_EQ(1u, link.links.size());
  // A reference into link.links. A new layout may replace those elements, so the old rectangles
  // are copied before the resize and the new ones are read through link.links[0] again.
  const auto& area = link.links[0];
  EXPECT_EQ(L"https://a.example/license", area.url);
  EXPECT_EQ(5u, area.rects.size()) << "one rectangle per word of the link";
  // The link is broken over two lines: both parts hit, the gap between does not.
  int first_line_top = area.rects.front().top, breaks = 0;
  // breaks counts the words that lie below the link's first line, not the line ends: with two of
  // the five words on the second line it is 2.
  for (const RECT& r : area.rects) {
    POINT centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_EQ(area.url, link.HitTest(centre));
    if (r.top != first_line_top) ++breaks;
  }
  EXPECT_GT(breaks, 0) << "the link wraps";
  EXPECT_EQ(L"", link.HitTest(POINT{1, 1})) << "plain text";
  EXPECT_EQ(L"", link.HitTest(POINT{199, area.rects.back().bottom + 5}));

  // A click on the link opens it once, counts the event, and the button reports no click.
  const RECT target = First(area);
  // Mouse messages carry client coordinates of the button, the same space as the link rectangles,
  // so no conversion is needed.
  const LPARAM at = MAKELPARAM((target.left + target.right) / 2, (target.top + target.bottom) / 2);
  ::SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(button, WM_LBUTTONUP, 0, at);
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(std::vector<std::wstring>({L"https://a.example/license"}), opened);
  EXPECT_EQ(std::vector<int>({20133}), link_counted);
  // BN_CLICKED would arrive as WM_COMMAND, and ParentProc would have logged it.
  EXPECT_TRUE(parent_log.messages.empty()) << "no BN_CLICKED";
  // Pressed on plain text, released on the link: nothing opens.
  ::SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  ::SendMessageW(button, WM_LBUTTONUP, 0, at);
  sarvel::test::ui::pump_pending();
  // opened is not cleared after the first click, so a size of 1 means that the second press and
  // release added nothing.
  EXPECT_EQ(1u, opened.size());

  // The areas follow a resize from the next paint on.
  const std::vector<RECT> before = area.rects;
  ::MoveWindow(button, 10, 10, 480, 80, TRUE);
  ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_EQ(1u, link.links.size());
  EXPECT_NE(before.back().top, link.links[0].rects.back().top) << "one line now";
  sarvel::test::ui::save_screenshot(parent.window, "links", "hyper_text_link");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(parent.window));
}

// Paints a control's text into a white-grounded memory bitmap and reads the
// columns back: which hold ink, and of which colour.
class InkColumns {
public:
  InkColumns(HWND window, int width, int height) : width_(width), height_(height) {
    HDC screen = ::GetDC(window);
    dc_ = ::CreateCompatibleDC(screen);
    // Made from the window's DC, not from dc_: a new memory DC holds a one-pixel monochrome
    // bitmap, and a bitmap compatible with that would lose the colours Inked looks at.
    bitmap_ = ::CreateCompatibleBitmap(screen, width, height);
    old_ = ::SelectObject(dc_, bitmap_);
    ::ReleaseDC(window, screen);
    RECT all = {0, 0, width, height};
    ::FillRect(dc_, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  }
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first,
  // then the bitmap and the DC are deleted.
  ~InkColumns() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // Columns of [from, to) holding a pixel that is neither white nor the ground.
  std::vector<int> Inked(int from, int to, bool blue_only = false) const {
    std::vector<int> columns;
    // Clipped to the bitmap, so a caller may pass a range that runs past either edge. Outside it
    // GetPixel returns CLR_INVALID, which would count as ink.
    for (int x = std::max(from, 0); x < std::min(to, width_); ++x)
      for (int y = 0; y < height_; ++y) {
        const COLORREF c = ::GetPixel(dc_, x, y);
        if (c == RGB(255, 255, 255) || c == Ground) continue;
        // Link ink must have at least 60 more blue than red. Pure blue passes with 255 against 0,
        // while black (0 against 60) and a mid grey (128 against 188) are skipped.
        if (blue_only && GetBValue(c) < GetRValue(c) + 60) continue;
        columns.push_back(x);
        // One inked pixel settles a column. Each column is therefore listed once and in rising
        // order, so front() is the leftmost ink and back() the rightmost.
        break;
      }
    return columns;
  }

private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// Width in pixels of the text in the given font. Trailing blanks are counted, so the extent of a
// run that ends in a blank is the place where the next run starts. The DC gets its former font
// back.
int Extent(HDC dc, HFONT font, const std::wstring& text) {
  const HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size = {};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  return size.cx;
}

TEST(HyperTextLink, BlanksBetweenRunsStayBlank) {
  Parent parent;
  // Long plain runs: a plain DrawTextW of them spreads wider than measured.
  const struct {
    const wchar_t* text;
    const wchar_t* before;  // the plain text before the link
    int blanks;             // blanks between the plain ink and the link's
  } cases[] = {
      {L"By using this software, you accept the terms of the <a href=\"https://u\">License</a>",
       L"By using this software, you accept the terms of the ", 1},
      {L"By using this software, you accept the terms of the  <a href=\"https://u\">License</a>",
       L"By using this software, you accept the terms of the  ", 2},
      {L"Connection error. Please check your antivirus or firewall settings. <a href=\"https://u\">More</a>",
       L"Connection error. Please check your antivirus or firewall settings. ", 1},
  };
  for (const auto& c : cases) {
    HyperTextLink link(c.text);
    // Wide enough for one line at any DPI; painted off screen, so the parent's size does not matter.
    HWND button = parent.Button(1202, 1000, 40);
    ASSERT_TRUE(link.SubclassWindow(button));
    InkColumns ink(button, 1000, 40);
    // Painting into the memory DC also lays the text out, so link.links can be read without a
    // redraw of the button.
    link.Paint(ink.dc());
    ASSERT_EQ(1u, link.links.size()) << c.text;
    const int link_left = link.links[0].rects.front().left;
    EXPECT_EQ(Extent(ink.dc(), link.font, c.before), link_left) << "placed after the blanks: " << c.text;
    // The blue ink is searched from column 0 rather than from link_left, so a link drawn too far
    // left is found by the check on blue.front().
    const std::vector<int> plain = ink.Inked(0, link_left), blue = ink.Inked(0, 1000, true);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(blue.empty());
    EXPECT_GE(blue.front(), link_left) << c.text;
    const int blank = Extent(ink.dc(), link.font, L" ");
    // The difference less one is the number of empty columns between the two inks. With plain ink
    // ending at 299 and blue starting at 304 it is 4, enough for one blank 3 pixels wide but not
    // for two.
    EXPECT_GE(blue.front() - plain.back() - 1, c.blanks * blank) << "the blank is not drawn over: " << c.text;
    // The link object ends with this pass, so it lets go of the button before the button is
    // destroyed.
    link.UnsubclassWindow();
    ::DestroyWindow(button);
  }
}

TEST(HyperTextLink, LineFeedsStartLines) {
  Parent parent;
  HyperTextLink link(L"one\n<a href=\"https://u\">two</a>\n\nthree");
  HWND button = parent.Button(1201, 300, 120);
  ASSERT_TRUE(link.SubclassWindow(button));
  ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_EQ(1u, link.links.size());
  const RECT two = link.links[0].rects[0];
  // A left edge of 0 proves a new line only together with the next check: a top above 0 rules out
  // the first line.
  EXPECT_EQ(0, two.left) << "a new line";
  EXPECT_GT(two.top, 0);
}

// The layout is kept between paints: each of what it was made for, changed, makes it anew.
TEST(HyperTextLink, TextAndFontChangesLayOutAnew) {
  Parent parent;
  HyperTextLink link(L"Read the <a href=\"https://a.example/one\">first</a> page.");
  HWND button = parent.Button(1203, 300, 120);
  ASSERT_TRUE(link.SubclassWindow(button));
  const auto paint = [&] { ::RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); };
  paint();
  ASSERT_EQ(1u, link.links.size());
  // A copy, as it is compared with the areas after later paints.
  const RECT first = link.links[0].rects.front();
  paint();
  ASSERT_EQ(1u, link.links.size()) << "a repeated paint keeps the areas";
  EXPECT_TRUE(::EqualRect(&first, &link.links[0].rects.front()));

  // Assigned straight to the field, with no call to announce it: the next paint has to notice the
  // change by itself.
  link.text = L"A longer lead before the <a href=\"https://a.example/two\">second</a> one.";
  paint();
  ASSERT_EQ(1u, link.links.size());
  EXPECT_EQ(L"https://a.example/two", link.links[0].url);
  EXPECT_GT(link.links[0].rects.front().left, first.left) << "placed after the new text";

  // A larger font, as after a theme change: measured again, the lines are taller.
  const int before = link.links[0].rects.front().bottom - link.links[0].rects.front().top;
  link.fixedHeight = -28;
  link.UpdateFonts(true);
  paint();
  ASSERT_EQ(1u, link.links.size());
  EXPECT_GT(link.links[0].rects.front().bottom - link.links[0].rects.front().top, before);
  link.UnsubclassWindow();
  ::DestroyWindow(button);
}

TEST(CPositionStatic, RunsFontsAndCap) {
  Parent parent;
  CPositionStatic text;
  RECT place = {10, 10, 410, 60};
  HWND window = text.Create(parent.window, place);
  ASSERT_TRUE(window);
  HDC dc = ::GetDC(window);
  // One bold passage: three runs on one line, the width their sum.
  text.SetText(L"Before <bold>bold</bold> after & more");
  // The tags split the text into three fields and are dropped, while the blanks next to them stay
  // with the plain runs. The ampersand is shown as it is because DT_NOPREFIX is among the flags.
  EXPECT_EQ(L"Before ", text.beforeText);
  EXPECT_EQ(L"bold", text.boldText);
  EXPECT_EQ(L" after & more", text.afterText);
  EXPECT_EQ(static_cast<UINT>(DT_SINGLELINE | DT_NOPREFIX), text.drawFlags);
  // Passed with false, the rectangle comes back holding the measured size. The height of 1000
  // leaves ample room below the single line.
  RECT measured = {0, 0, 400, 1000};
  text.DrawText(dc, false, measured);
  // Measures one run in its own font with the flags the control uses for a single line, so the
  // three widths can be added up and compared with the control's own measure.
  auto width = [&](const std::wstring& run, HFONT font) {
    const HGDIOBJ old = ::SelectObject(dc, font);
    RECT r = {0, 0, 400, 1000};
    ::DrawTextW(dc, run.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    ::SelectObject(dc, old);
    return r.right - r.left;
  };
  // And a pixel for the ink of the last glyph past its advance.
  EXPECT_EQ(width(L"Before ", text.font) + width(L"bold", text.boldFont) + width(L" after & more", text.font) + 1,
            measured.right - measured.left);
  LOGFONTW normal = {}, bold = {};
  ::GetObjectW(text.font, sizeof(normal), &normal);
  ::GetObjectW(text.boldFont, sizeof(bold), &bold);
  // The bold weight is the normal one ORed with 700, so a font that is already 700 stays at 700.
  EXPECT_EQ(normal.lfWeight | 700, bold.lfWeight);

  // Unbalanced markup shows the whole text, wrapped.
  text.SetText(L"Only <bold>opening here");
  // With no closing tag nothing is split: the opening tag stays visible in beforeText and the text
  // wraps instead of staying on one line.
  EXPECT_EQ(L"Only <bold>opening here", text.beforeText);
  EXPECT_TRUE(text.boldText.empty());
  EXPECT_EQ(static_cast<UINT>(DT_WORDBREAK | DT_NOPREFIX), text.drawFlags);
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  sarvel::test::ui::save_screenshot(parent.window, "links", "position_static");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(parent.window));

  // SetFont ORs the weight: 400 gives 956.
  LOGFONTW regular = {};
  regular.lfHeight = -12;
  regular.lfWeight = 400;
  HFONT source = ::CreateFontIndirectW(&regular);
  text.SetFont(source);
  LOGFONTW got = {};
  ::GetObjectW(text.boldFont, sizeof(got), &got);
  // In bits, 400 is 256+128+16 and 700 is 512+128+32+16+8+4. Together they make
  // 512+256+128+32+16+8+4 = 956.
  EXPECT_EQ(956, got.lfWeight);
  ::DeleteObject(source);
  ::ReleaseDC(window, dc);

  // capAt125 at 144 DPI: -24 becomes -20; at 120 or less it stays.
  const struct {
    int dpi, height, expected;
  } caps[] = {{144, -24, -20}, {120, -24, -24}, {96, -24, -24}};
  // 125 percent is 120 DPI, so at 144 DPI the height is scaled by 120/144: 24 * 120 / 144 = 20.
  // The row at exactly 120 DPI pins the border, where nothing is scaled.
  for (const auto& c : caps) {
    CPositionStatic capped;
    capped.dpi = DpiScale::Fixed(c.dpi, c.dpi);
    capped.capAt125 = true;
    // Hides the file-level parent_font inside this loop. That one changes when ParentProc gets the
    // WM_SETFONT below, which is sent before Create so that the parent already has the font of
    // this case.
    LOGFONTW parent_font = {};
    parent_font.lfHeight = c.height;
    HFONT font = ::CreateFontIndirectW(&parent_font);
    ::SendMessageW(parent.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    RECT small = {0, 0, 100, 20};
    HWND w = capped.Create(parent.window, small);
    HDC cdc = ::GetDC(w);
    RECT r = {0, 0, 100, 100};
    capped.SetText(L"x");
    capped.DrawText(cdc, false, r);
    ::ReleaseDC(w, cdc);
    LOGFONTW made = {};
    ::GetObjectW(capped.font, sizeof(made), &made);
    ::DestroyWindow(w);
    ::DeleteObject(font);
    EXPECT_EQ(c.expected, made.lfHeight) << c.dpi;
  }
}

TEST(CPositionStatic, InkStaysInsideTheMeasure) {
  Parent parent;
  const struct {
    const wchar_t* text;
    const wchar_t* before;  // the plain run before the bold one, empty if none
  } cases[] = {
      {L"By using this software, you accept the terms of the <bold>License</bold>",
       L"By using this software, you accept the terms of the "},
      {L"Unlimited auto-uploads from your phone to Sarvel is enabled", L""},
      {L"Connection error. Please check your antivirus or firewall settings.", L""},
  };
  for (const auto& c : cases) {
    CPositionStatic text;
    RECT place = {10, 10, 490, 40};
    HWND window = text.Create(parent.window, place);
    ASSERT_TRUE(window);
    text.SetText(c.text);
    // The same 480 by 30 pixels as the control's rectangle, so bitmap columns match client
    // columns.
    InkColumns ink(window, 480, 30);
    RECT measured = {0, 0, 480, 30};
    text.DrawText(ink.dc(), false, measured);
    RECT drawn = {};
    // True paints the text. This pass gets an empty rectangle of its own, so the measured one
    // stays untouched for the comparison below.
    text.DrawText(ink.dc(), true, drawn);
    const std::vector<int> inked = ink.Inked(0, 480);
    ASSERT_FALSE(inked.empty()) << c.text;
    // The control is given the measured width: no ink may fall beyond it.
    EXPECT_LT(inked.back(), measured.right - measured.left) << c.text;
    if (*c.before) {
      // The trailing blank of the plain run stays blank before the bold run.
      const std::wstring trimmed(c.before, std::wcslen(c.before) - 1);
      const int blank_from = Extent(ink.dc(), text.font, trimmed), bold_at = Extent(ink.dc(), text.font, c.before);
      EXPECT_TRUE(ink.Inked(blank_from, bold_at).empty()) << c.text;
      EXPECT_FALSE(ink.Inked(bold_at, bold_at + 3).empty()) << "the bold run starts after the blank";
    }
    ::DestroyWindow(window);
  }
}

// The style decides what Navigate does: a command button sends WM_COMMAND, adding the notify style
// sends WM_NOTIFY instead, and a plain underlined link opens the page. Navigate returns true in
// all three cases, so the result does not tell them apart.
TEST(CHyperLinkTransparentWithoutErase, NavigateByStyle) {
  Recorders recorders;
  Parent parent;
  const struct {
    DWORD style;
    std::vector<UINT> messages;
    std::vector<int> codes;
    size_t opens;
  } cases[] = {
      {HLINK_COMMANDBUTTON, {WM_COMMAND}, {0}, 0},
      {HLINK_COMMANDBUTTON | HLINK_NOTIFYBUTTON, {WM_NOTIFY}, {static_cast<int>(NM_CLICK)}, 0},
      {HLINK_UNDERLINED, {}, {}, 1},
  };
  for (const auto& c : cases) {
    // The log and both vectors outlive a pass, so they are emptied here; otherwise the entries of
    // the previous style would be compared as well.
    parent_log = ParentLog();
    opened.clear();
    link_counted.clear();
    CHyperLinkTransparentWithoutErase link;
    link.eventIds = {20101, 20102, 20103};
    link.SetHyperLink(L"https://a.example/help");
    link.SetLabel(L"Help");
    // SS_NOTIFY matters for the mouse: without it a static control answers hit tests as
    // transparent and the clicks go to the window below.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"Help", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 120, 20,
                                    parent.window, reinterpret_cast<HMENU>(1300), nullptr, nullptr);
    ASSERT_TRUE(link.SubclassWindow(window));
    link.SetHyperLinkExtendedStyle(c.style);
    EXPECT_TRUE(link.Navigate());
    EXPECT_EQ(c.messages, parent_log.messages) << c.style;
    EXPECT_EQ(c.codes, parent_log.ids) << c.style;
    EXPECT_EQ(c.opens, opened.size()) << c.style;
    if (c.opens) {
      // The address is 22 characters long and only that much is compared, so anything appended to
      // it does not fail the check.
      EXPECT_EQ(L"https://a.example/help", opened[0].substr(0, 22));
      EXPECT_EQ(std::vector<int>({20101, 20102, 20103}), link_counted) << "every event id, in order";
      EXPECT_TRUE(link.m_bVisited);
      ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      EXPECT_EQ(link.m_clrLink, link.m_clrVisited) << "a visited link keeps the link colour";
      // Drawn over the parent's ground, not a background of its own.
      HDC dc = ::GetDC(window);
      // A point near the lower right corner of the 120 by 20 control, away from the short label at
      // its left.
      EXPECT_EQ(Ground, ::GetPixel(dc, 118, 18));
      ::ReleaseDC(window, dc);
      sarvel::test::ui::save_screenshot(parent.window, "links", "transparent_hyperlink");
    } else {
      // A link that only notifies its parent counts no events, even though its eventIds are set.
      EXPECT_TRUE(link_counted.empty());
    }
    ::DestroyWindow(window);
  }
}

// Enter and Space activate a focused link, other keys do not; the pointer
// over the link is the hand; the focused link shows the focus rectangle
// around its label, which a link without the focus lacks.
TEST(CHyperLinkTransparentWithoutErase, KeysCursorAndFocusRectangle) {
  Recorders recorders;
  Parent parent;
  CHyperLinkTransparentWithoutErase link;
  link.SetHyperLink(L"https://a.example/keys");
  link.SetLabel(L"Keys");
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Keys", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SS_NOTIFY, 10, 10, 120,
                                  24, parent.window, reinterpret_cast<HMENU>(1301), nullptr, nullptr);
  ASSERT_TRUE(link.SubclassWindow(window));
  const struct {
    WPARAM key;
    size_t opens;
  } keys[] = {{VK_RETURN, 1}, {VK_SPACE, 1}, {'a', 0}, {VK_TAB, 0}};
  // WM_CHAR is sent straight to the window, so this part does not depend on the focus.
  for (const auto& k : keys) {
    opened.clear();
    ::SendMessageW(window, WM_CHAR, k.key, 0);
    EXPECT_EQ(k.opens, opened.size()) << k.key;
  }
  // Built like the message a dialog hands along with WM_GETDLGCODE when it asks whether a control
  // wants a key for itself.
  MSG enter = {window, WM_KEYDOWN, VK_RETURN, 0};
  EXPECT_TRUE(::SendMessageW(window, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTMESSAGE)
      << "Enter goes to the link, not to the default button";

  // The hand over the label, the arrow beside it.
  ASSERT_TRUE(sarvel::test::ui::make_foreground(parent.window));
  const RECT label = link.m_rcLink;
  ASSERT_FALSE(::IsRectEmpty(&label));
  const struct {
    POINT at;
    bool hand;
  } points[] = {{{(label.left + label.right) / 2, (label.top + label.bottom) / 2}, true}, {{118, 22}, false}};
  for (const auto& p : points) {
    // WM_SETCURSOR carries no position, so the real pointer is moved to the point first. The arrow
    // is then set so that a hand left by the previous point cannot pass for a result.
    POINT screen = p.at;
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    ::SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(p.hand, ::GetCursor() == link.m_hCursor) << p.at.x;
  }
  EXPECT_TRUE(link.m_hCursor);

  // The focus rectangle: the dotted line one pixel outside the label's rectangle.
  ::SendMessageW(parent.window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  // The message above clears the state that hides focus rectangles; while that state is set,
  // Windows draws none until the keyboard is used.
  const struct {
    bool focused;
  } focus[] = {{true}, {false}};
  for (const auto& f : focus) {
    ::SetFocus(f.focused ? window : parent.window);
    ASSERT_EQ(f.focused, ::GetFocus() == window);
    InkColumns ink(window, 120, 24);
    // The DC is passed as wparam, so the control paints into the bitmap instead of the screen.
    link.OnPaint(reinterpret_cast<WPARAM>(ink.dc()));
    // Count the painted pixels of the row above the label, where only the frame goes.
    int dotted = 0;
    // A label at the very top would give row -1, which lies outside the bitmap, so the row is held
    // at 0.
    const int row = std::max<int>(label.top - 1, 0);
    for (int x = label.left; x < label.right; ++x)
      if (::GetPixel(ink.dc(), x, row) != Ground) ++dotted;
    if (f.focused) {
      // A dotted line sets about every second pixel, so a label 30 wide gives some 15, well over
      // the 10 asked for.
      EXPECT_GT(dotted, (label.right - label.left) / 3) << "a dotted frame";
    } else {
      // The bitmap starts white, and white differs from the ground too. Zero therefore also shows
      // that the link painted the parent's ground along this row.
      EXPECT_EQ(0, dotted);
    }
  }
  ::DestroyWindow(window);
}

}  // namespace
