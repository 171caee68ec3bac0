/*
 * Turns marked-up text into segments, flows their words into wrapped lines and draws those lines
 * over the parent's background. Paint drives this: it parses when the text has changed, lays out
 * when something the layout depends on has changed, and fills the link rectangles on the way. The
 * mouse handlers test against the rectangles of the last layout, so no link can be hit before the
 * first paint. A press on a link arms the control, and the release opens the page.
 */
#include "win/SarvelUploader/ui/toolkit/hyper_text_link.hpp"

#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

#include <regex>

#include <uxtheme.h>
#include <vssym32.h>

namespace {

// The casts keep the sign: while the mouse is captured a point can lie left of or above the
// control, and -5 would otherwise read as 65531.
POINT PointFrom(LPARAM lparam) {
  return POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

bool IsSeparator(wchar_t c) {
  return c == L' ' || c == L',' || c == L'.' || c == L';' || c == L':' || c == L'\n';
}

// The flow of one layout: the pen position carries from segment to segment.
struct TextFlow {
  HDC dc;
  RECT bounds;
  int x = 0;
  int y = 0;

  // Places the run's words with the font selected into the DC.
  void FlowRun(const std::wstring& run, HyperTextLink::LaidRun& laid) {
    using Line = HyperTextLink::LaidLine;
    // One measure for the run: a word's width is the sum of its characters'
    // advances, its trailing blank included, so the next word or link starts
    // after it; the lines are drawn with the same advances.
    const std::vector<int> advances = Gdi::MeasureAdvances(dc, run);
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    const int height = metrics.tmHeight;
    std::vector<Line>& lines = laid.lines;
    // A run has at least one line, which starts at the pen and so may begin in the middle of a
    // line that the previous segment left open.
    lines.assign(1, Line());
    std::size_t at = 0;
    for (std::wstring word : HyperTextLink::SplitWords(run)) {
      int width = 0;
      for (std::size_t i = 0; i < word.size(); ++i)
        if (word[i] != L'\n' && at + i < advances.size()) width += advances[at + i];
      // With bounds.right 100, the pen at 80 and a word 30 wide, the right edge would be 110, so
      // the word moves to 0..30 one line down.
      RECT placed = {x, y, x + width, y + height};
      if (placed.right > bounds.right) {
        // Also for the first word of a line: a word wider than the control
        // leaves an empty line above it.
        placed = {0, y + height, width, y + 2 * height};
        y += height;
        x = 0;
        lines.emplace_back();
      }
      laid.rects.push_back(placed);
      x += width;
      for (std::size_t i = 0; i < word.size(); ++i) {
        // Line breaks are left out of text and advances alike, so the two stay the same length for
        // drawing.
        if (word[i] == L'\n') continue;
        lines.back().text += word[i];
        lines.back().advances.push_back(at + i < advances.size() ? advances[at + i] : 0);
      }
      ::UnionRect(&lines.back().rect, &lines.back().rect, &placed);
      // Counts the line breaks too, because advances is indexed by the position in the whole run.
      at += word.size();
      // Each trailing line break moves the pen down once, so a word ending in two of them leaves a
      // blank line.
      while (!word.empty() && word.back() == L'\n') {
        y += height;
        x = 0;
        word.pop_back();
        lines.emplace_back();
      }
    }
  }
};

}  // namespace

HyperTextLink::HyperTextLink(std::wstring marked_up)
    : handCursor(::LoadCursorW(nullptr, IDC_HAND)), arrowCursor(::LoadCursorW(nullptr, IDC_ARROW)),
      text(std::move(marked_up)) {}

// The two fonts are created by UpdateFonts and owned here; the cursors are shared system ones and
// must not be destroyed.
HyperTextLink::~HyperTextLink() {
  if (font) ::DeleteObject(font);
  if (linkFont) ::DeleteObject(linkFont);
}

std::vector<HyperTextLink::Segment> HyperTextLink::ParseLinks(const std::wstring& source) {
  static const std::wregex tag(L"<a href=\"(.*)\">");
  std::vector<Segment> segments;
  std::wstring copy = source;
  while (true) {
    const std::size_t open = copy.find(L"<a");
    if (open == std::wstring::npos) {
      if (!copy.empty()) segments.push_back(Segment{copy, std::wstring()});
      return segments;
    }
    const std::size_t close = copy.find(L'>', open);
    if (close == std::wstring::npos) return segments;
    const std::wstring opening = copy.substr(open, close - open + 1);
    std::wstring url;
    std::wsmatch match;
    if (std::regex_match(opening, match, tag)) url = match[1].str();
    const std::size_t end = copy.find(L"</a>", close + 1);
    if (end == std::wstring::npos) return segments;
    if (open > 0) segments.push_back(Segment{copy.substr(0, open), std::wstring()});
    const std::wstring inner = copy.substr(close + 1, end - close - 1);
    if (!inner.empty()) segments.push_back(Segment{inner, url});
    // Drops everything up to and including the closing tag, which is 4 characters long, so the
    // next pass starts with the text after the link.
    copy.erase(0, end + 4);
  }
}

// Joined together, the words give the source back unchanged, which FlowRun relies on for its index
// into the advances. "one, two" gives "one, " and "two"; leading separators form a word of their
// own.
std::vector<std::wstring> HyperTextLink::SplitWords(const std::wstring& source) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  while (i < source.size()) {
    std::size_t j = i;
    while (j < source.size() && !IsSeparator(source[j])) ++j;
    while (j < source.size() && IsSeparator(source[j])) ++j;
    words.push_back(source.substr(i, j - i));
    i = j;
  }
  return words;
}

std::wstring HyperTextLink::HitTest(POINT client) const {
  for (const LinkArea& link : links)
    for (const RECT& rect : link.rects)
      if (::PtInRect(&rect, client)) return link.url;
  return std::wstring();
}

// Takes the theme's label font, or the parent's font when there is no theme. Without force,
// existing fonts are kept, so a change to the size or weight fields shows only after a forced
// call.
void HyperTextLink::UpdateFonts(bool force) {
  if (!force && font && linkFont) return;
  LOGFONTW logfont = {};
  bool themed = false;
  if (HTHEME theme = ::OpenThemeData(m_hWnd, L"TEXTSTYLE")) {
    themed = SUCCEEDED(::GetThemeFont(theme, nullptr, TEXT_LABEL, 0, TMT_FONT, &logfont));
    ::CloseThemeData(theme);
  }
  if (!themed) {
    HFONT parent = reinterpret_cast<HFONT>(::SendMessageW(GetParent(), WM_GETFONT, 0, 0));
    if (parent) ::GetObjectW(parent, sizeof(logfont), &logfont);
  }
  // The bits are merged into the weight rather than replacing it: 0 keeps the weight, and 400 with
  // 512 gives 912.
  logfont.lfWeight |= weightBits;
  // A negative lfHeight gives the character height, so subtracting a positive heightDecrease makes
  // such a font larger: -12 with 3 becomes -15. A nonzero fixedHeight overrides both.
  logfont.lfHeight = fixedHeight != 0 ? fixedHeight : logfont.lfHeight - heightDecrease;
  HFONT normal = ::CreateFontIndirectW(&logfont);
  logfont.lfUnderline = TRUE;
  HFONT underlined = ::CreateFontIndirectW(&logfont);
  // The runs in layout_ may still hold these handles; clearing laid_ makes Paint rebuild them
  // before it draws.
  if (font) ::DeleteObject(font);
  if (linkFont) ::DeleteObject(linkFont);
  font = normal;
  linkFont = underlined;
  // A new font may get the handle value of the one deleted: measured afresh either way.
  laid_ = false;
}

void HyperTextLink::Paint(HDC dc) {
  RECT client = {};
  GetClientRect(&client);
  // The parent paints what lies under the control.
  HWND parent = GetParent();
  // The parent draws in its own coordinates, so the origin is shifted for the call: for a control
  // at (20, 30), the parent's point (20, 30) lands on the control's (0, 0).
  RECT in_parent = client;
  ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&in_parent), 2);
  POINT origin = {};
  ::SetWindowOrgEx(dc, in_parent.left, in_parent.top, &origin);
  ::SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
  ::SetBkMode(dc, TRANSPARENT);

  // Has to come before the layout check below, since new fonts make the old layout invalid.
  UpdateFonts(false);
  // The cursor is asked only while the button is hot or pushed: a paint
  // without a highlight needs neither call.
  const LRESULT state = SendMessage(BM_GETSTATE);
  // The hand cursor set by OnMouseMove serves as the sign that the mouse is over a link; armed
  // keeps the highlight during a press.
  const bool highlight = (state & (BST_PUSHED | BST_HOT)) && (armed || ::GetCursor() == handCursor);
  // Parsed once per text, not on every paint.
  if (!parsed_ || parsedText_ != text) {
    segments_ = ParseLinks(text);
    parsedText_ = text;
    parsed_ = true;
  }
  // Found with the rectangles of the previous layout, hence before links is cleared.
  std::wstring hovered;
  if (highlight) {
    POINT cursor = {};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_hWnd, &cursor);
    hovered = HitTest(cursor);
  }
  // Measuring and wrapping cost more than drawing: a paint of the same text,
  // fonts, hovered link and width draws the last layout again.
  const bool laid_out = laid_ && laidText_ == parsedText_ && laidFont_ == font && laidLinkFont_ == linkFont &&
                        laidHovered_ == hovered && laidRight_ == client.right;
  if (!laid_out) {
    layout_.clear();
    links.clear();
    // One flow serves all segments, so a link continues on the line where the text before it
    // ended.
    TextFlow flow;
    flow.dc = dc;
    flow.bounds = client;
    for (const Segment& segment : segments_) {
      LaidRun run;
      run.link = !segment.url.empty();
      // Every segment with the hovered url is underlined, so a page linked twice lights up in both
      // places. The run is measured with the same font that later draws it.
      run.font = run.link && highlight && segment.url == hovered ? linkFont : font;
      const HGDIOBJ old_font = ::SelectObject(dc, run.font);
      flow.FlowRun(segment.text, run);
      ::SelectObject(dc, old_font);
      // The rectangles are copied before the run is moved into layout_.
      if (run.link) links.push_back(LinkArea{run.rects, segment.url});
      layout_.push_back(std::move(run));
    }
    laid_ = true;
    laidText_ = parsedText_;
    laidFont_ = font;
    laidLinkFont_ = linkFont;
    laidHovered_ = hovered;
    laidRight_ = client.right;
  }

  for (const LaidRun& run : layout_) {
    const HGDIOBJ old_font = ::SelectObject(dc, run.font);
    const COLORREF old_color = ::SetTextColor(dc, run.link ? linkColor : textColor);
    const int old_mode = ::SetBkMode(dc, TRANSPARENT);
    // Lines without visible width, such as the one opened by a final line break, have an empty
    // rectangle and are skipped.
    for (const LaidLine& line : run.lines)
      if (!::IsRectEmpty(&line.rect)) Gdi::DrawTextRun(dc, line.rect.left, line.rect.top, line.text, line.advances);
    ::SetBkMode(dc, old_mode);
    ::SetTextColor(dc, old_color);
    ::SelectObject(dc, old_font);
  }
}

LRESULT HyperTextLink::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  Gdi::PaintDoubleBuffered(m_hWnd, [this](HDC dc) { Paint(dc); });
  return 0;
}

LRESULT HyperTextLink::OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL&) {
  Invalidate();
  return 0;
}

// OnSetCursor suppresses the default cursor, so the shape is chosen here. During a capture the
// hand stays even off the link. The message goes on to the button, which tracks its hot state.
LRESULT HyperTextLink::OnMouseMove(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  if (!HitTest(PointFrom(lparam)).empty())
    ::SetCursor(handCursor);
  else if (::GetCapture() != m_hWnd)
    ::SetCursor(arrowCursor);
  Invalidate();
  handled = FALSE;
  return 0;
}

// Only notes whether the press began on a link; the button still gets the message and takes the
// capture.
LRESULT HyperTextLink::OnLButtonDown(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  armed = !HitTest(PointFrom(lparam)).empty();
  if (armed) ::SetCursor(handCursor);
  handled = FALSE;
  return 0;
}

// Opens a page only when both press and release fall on a link, though not necessarily the same
// one. Any other release is passed on to the button.
LRESULT HyperTextLink::OnLButtonUp(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  const std::wstring url = armed ? HitTest(PointFrom(lparam)) : std::wstring();
  armed = false;
  if (url.empty()) {
    handled = FALSE;
    return 0;
  }
  if (eventId != 0) UiEvents::Count(eventId);
  OpenWebPage(url);
  // The button does not see this release, so the capture is given up here.
  if (::GetCapture() == m_hWnd) {
    ::SetCursor(arrowCursor);
    ::ReleaseCapture();
  }
  // Ended here: the button underneath reports no click.
  return 0;
}

// Forced, because the fonts already exist and would otherwise be kept.
LRESULT HyperTextLink::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateFonts(true);
  Invalidate();
  return 0;
}
