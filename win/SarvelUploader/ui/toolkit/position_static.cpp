#include "win/SarvelUploader/ui/toolkit/position_static.hpp"

#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <objidl.h>
#include <gdiplus.h>

namespace {

// A text without line feeds whose measured width fits the rectangle: word
// breaking would leave it on one line.
bool FitsOneLine(HDC dc, const std::wstring& text, const RECT& rect) {
  if (text.find_first_of(L"\r\n") != std::wstring::npos) return false;
  return Gdi::MeasureTextRun(dc, text).cx <= rect.right - rect.left;
}

}  // namespace

CPositionStatic::~CPositionStatic() {
  if (font) ::DeleteObject(font);
  if (boldFont) ::DeleteObject(boldFont);
}

void CPositionStatic::SetText(const std::wstring& text) {
  beforeText = text;
  drawFlags = DT_WORDBREAK;
  const std::wstring open = L"<bold>", close = L"</bold>";
  const std::size_t start = text.find(open);
  const std::size_t end = text.find(close);
  if (start != std::wstring::npos && end != std::wstring::npos && end >= start + open.size()) {
    beforeText = text.substr(0, start);
    boldText = text.substr(start + open.size(), end - start - open.size());
    afterText = text.substr(end + close.size());
    drawFlags = DT_SINGLELINE;
  } else {
    boldText.clear();
    afterText.clear();
  }
  // "&" is shown, not taken as a mnemonic prefix.
  drawFlags |= DT_NOPREFIX;
}

void CPositionStatic::MakeFonts(LOGFONTW logfont) {
  HFONT normal = ::CreateFontIndirectW(&logfont);
  logfont.lfWeight |= FW_BOLD;
  HFONT bold = ::CreateFontIndirectW(&logfont);
  if (font) ::DeleteObject(font);
  if (boldFont) ::DeleteObject(boldFont);
  font = normal;
  boldFont = bold;
}

void CPositionStatic::SetFont(HFONT source) {
  if (!source) return;
  LOGFONTW logfont = {};
  if (!::GetObjectW(source, sizeof(logfont), &logfont)) return;
  MakeFonts(logfont);
}

void CPositionStatic::DrawText(HDC dc, bool draw, RECT& rect) {
  RECT area = rect;
  if (draw) GetClientRect(&area);
  const RECT start = rect;
  RECT result = {};
  if (showImage && !beforeText.empty()) {
    if (image) {
      Gdiplus::Graphics graphics(dc);
      graphics.DrawImage(image.get(), imageRect.x, imageRect.y + (area.bottom - area.top - imageRect.height) / 2,
                         imageRect.width, imageRect.height);
    }
    area.left += imageRect.width * 3 / 2;
  }
  if (!font) {
    // A parent without a font leaves the zeroed description: the system's default font.
    LOGFONTW logfont = {};
    HFONT parent = reinterpret_cast<HFONT>(::SendMessageW(GetParent(), WM_GETFONT, 0, 0));
    if (parent) ::GetObjectW(parent, sizeof(logfont), &logfont);
    if (capAt125) {
      if (dpi.DpiX() > 120) logfont.lfHeight = dpi.ScaleXCapped(dpi.UnscaleX(logfont.lfHeight));
    } else {
      logfont.lfHeight -= dpi.ScaleXCapped(heightDecrease);
    }
    MakeFonts(logfont);
  }
  const struct {
    const std::wstring* text;
    HFONT run_font;
  } runs[] = {{&beforeText, font}, {&boldText, boldFont}, {&afterText, font}};
  for (const auto& run : runs) {
    if (run.text->empty()) continue;
    const int mode = ::SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ old_font = ::SelectObject(dc, run.run_font);
    const COLORREF old_color = ::SetTextColor(dc, textColor);
    RECT measured = start;
    // A run on one line is measured and drawn by the same advances, so the
    // next run starts after its trailing blank and its last column is not
    // cut off; wrapped text keeps the system's word breaking.
    const bool one_line =
        positionFlags == 0 && ((drawFlags & DT_SINGLELINE) || FitsOneLine(dc, *run.text, draw ? area : start));
    if (one_line) {
      const SIZE size = Gdi::MeasureTextRun(dc, *run.text);
      measured.right = measured.left + size.cx;
      measured.bottom = measured.top + size.cy;
    } else {
      ::DrawTextW(dc, run.text->c_str(), static_cast<int>(run.text->size()), &measured,
                  drawFlags | positionFlags | DT_CALCRECT);
    }
    ::OffsetRect(&measured, area.left, 0);
    ::UnionRect(&result, &result, &measured);
    if (draw && one_line) {
      Gdi::ClipRegionSaver clip(dc, area);
      Gdi::DrawTextRun(dc, area.left, area.top, *run.text);
    } else if (draw) {
      RECT target = area;
      ::DrawTextW(dc, run.text->c_str(), static_cast<int>(run.text->size()), &target, drawFlags | positionFlags);
    }
    ::SetTextColor(dc, old_color);
    ::SelectObject(dc, old_font);
    ::SetBkMode(dc, mode);
    // The runs follow one another on the line.
    area.left = result.right;
  }
  // A control sized by this measure keeps the pixel its last glyph's ink may
  // take past the advances.
  if (!draw && result.right > result.left) result.right += 1;
  rect = result;
}

LRESULT CPositionStatic::DrawBackground(HDC dc) {
  RECT client = {};
  GetClientRect(&client);
  HWND parent = GetParent();
  ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&client), 2);
  POINT old = {};
  ::SetWindowOrgEx(dc, client.left, client.top, &old);
  ::SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::SetWindowOrgEx(dc, old.x, old.y, nullptr);
  ::SetBkMode(dc, TRANSPARENT);
  return 1;
}

LRESULT CPositionStatic::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  Gdi::PaintDoubleBuffered(m_hWnd, [this](HDC dc) {
    DrawBackground(dc);
    RECT bounds = {};
    DrawText(dc, true, bounds);
  });
  return 0;
}

LRESULT CPositionStatic::OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (Util::IsWindowsVersionAtLeast(6, 0, 0)) {
    handled = FALSE;
    return 0;
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}
