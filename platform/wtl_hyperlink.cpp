#include "platform/wtl_hyperlink.hpp"

#include <shellapi.h>

#include <new>

namespace WTL {

namespace {

// Finds a tag without regard to case; null when absent.
LPCWSTR FindTag(LPCWSTR text, LPCWSTR tag) {
  const int n = ::lstrlenW(tag);
  const int len = ::lstrlenW(text);
  for (int i = 0; i + n <= len; ++i) {
    if (::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text + i, n, tag, n) == CSTR_EQUAL) return text + i;
  }
  return nullptr;
}

SIZE Measure(HDC hdc, HFONT font, LPCWSTR text, int len, UINT format) {
  SIZE size = {0, 0};
  if (len <= 0) return size;
  HGDIOBJ old = ::SelectObject(hdc, font);
  RECT rc = {0, 0, 0, 0};
  ::DrawTextW(hdc, text, len, &rc, format | DT_CALCRECT);
  ::SelectObject(hdc, old);
  size.cx = rc.right - rc.left;
  size.cy = rc.bottom - rc.top;
  return size;
}

int Ascent(HDC hdc, HFONT font) {
  HGDIOBJ old = ::SelectObject(hdc, font);
  TEXTMETRICW tm = {};
  ::GetTextMetricsW(hdc, &tm);
  ::SelectObject(hdc, old);
  return tm.tmAscent;
}

int StartX(const RECT& rc, int width, int align) {
  if (align == 1) return rc.left + (rc.right - rc.left - width) / 2;
  if (align == 2) return rc.right - width;
  return rc.left;
}

constexpr UINT kBaseFormat = DT_NOPREFIX | DT_TOP;

}  // namespace

void SplitHyperLinkLabel(LPCWSTR text, bool useTags, HyperLinkLayout& out) {
  out.before = out.after = text;
  out.beforeLen = out.afterLen = 0;
  out.link = text;
  out.linkLen = ::lstrlenW(text);
  if (!useTags) return;
  LPCWSTR open = FindTag(text, L"<a>");
  if (!open) return;
  out.beforeLen = static_cast<int>(open - text);
  out.link = open + 3;
  LPCWSTR close = FindTag(out.link, L"</a>");
  if (!close) {
    out.linkLen = ::lstrlenW(out.link);
    out.after = out.link + out.linkLen;
    return;
  }
  out.linkLen = static_cast<int>(close - out.link);
  out.after = close + 4;
  out.afterLen = ::lstrlenW(out.after);
}

void LayoutHyperLinkLabel(HDC hdc, HFONT hFontNormal, HFONT hFontLink, const RECT& rcClient, bool useTags,
                          bool singleLine, int align, bool vcenter, HyperLinkLayout& layout) {
  layout.baseline = Ascent(hdc, hFontNormal);
  const int clientW = rcClient.right - rcClient.left;
  const int clientH = rcClient.bottom - rcClient.top;
  if (useTags) {
    // The three parts side by side on one line.
    const UINT format = kBaseFormat | DT_SINGLELINE;
    SIZE b = Measure(hdc, hFontNormal, layout.before, layout.beforeLen, format);
    SIZE l = Measure(hdc, hFontLink, layout.link, layout.linkLen, format);
    SIZE a = Measure(hdc, hFontNormal, layout.after, layout.afterLen, format);
    int h = b.cy;
    if (l.cy > h) h = l.cy;
    if (a.cy > h) h = a.cy;
    layout.ideal.cx = b.cx + l.cx + a.cx;
    layout.ideal.cy = h;
    const int x = StartX(rcClient, layout.ideal.cx, align);
    const int y = vcenter ? rcClient.top + (clientH - h) / 2 : rcClient.top;
    layout.rcBefore = RECT{x, y, x + b.cx, y + h};
    layout.rcLink = RECT{x + b.cx, y, x + b.cx + l.cx, y + h};
    layout.rcAfter = RECT{x + b.cx + l.cx, y, x + b.cx + l.cx + a.cx, y + h};
    return;
  }
  const UINT unwrapped = kBaseFormat | (singleLine ? DT_SINGLELINE : 0);
  layout.ideal = Measure(hdc, hFontLink, layout.link, layout.linkLen, unwrapped);
  SIZE shown = layout.ideal;
  if (!singleLine && shown.cx > clientW && clientW > 0) {
    // Wrapped at the control's width.
    HGDIOBJ old = ::SelectObject(hdc, hFontLink);
    RECT rc = {0, 0, clientW, 0};
    ::DrawTextW(hdc, layout.link, layout.linkLen, &rc, kBaseFormat | DT_WORDBREAK | DT_CALCRECT);
    ::SelectObject(hdc, old);
    shown.cx = rc.right - rc.left;
    shown.cy = rc.bottom - rc.top;
  }
  const int x = StartX(rcClient, shown.cx, align);
  const int y = vcenter ? rcClient.top + (clientH - shown.cy) / 2 : rcClient.top;
  layout.rcLink = RECT{x, y, x + shown.cx, y + shown.cy};
  layout.rcBefore = RECT{x, y, x, y + shown.cy};
  layout.rcAfter = RECT{x + shown.cx, y, x + shown.cx, y + shown.cy};
}

void PaintHyperLinkLabel(HDC hdc, const HyperLinkLayout& layout, HFONT hFontNormal, HFONT hFontLink,
                         COLORREF clrLink, bool singleLine, int align) {
  HGDIOBJ oldFont = ::SelectObject(hdc, hFontNormal);
  const UINT line = kBaseFormat | DT_SINGLELINE;
  RECT rc = layout.rcBefore;
  if (layout.beforeLen > 0) ::DrawTextW(hdc, layout.before, layout.beforeLen, &rc, line);
  rc = layout.rcAfter;
  if (layout.afterLen > 0) ::DrawTextW(hdc, layout.after, layout.afterLen, &rc, line);
  ::SelectObject(hdc, hFontLink);
  const COLORREF oldColor = ::SetTextColor(hdc, clrLink);
  rc = layout.rcLink;
  const bool tags = layout.beforeLen > 0 || layout.afterLen > 0;
  UINT format = tags || singleLine ? line : kBaseFormat | DT_WORDBREAK;
  if (align == 1) format |= DT_CENTER;
  if (align == 2) format |= DT_RIGHT;
  if (layout.linkLen > 0) ::DrawTextW(hdc, layout.link, layout.linkLen, &rc, format);
  ::SetTextColor(hdc, oldColor);
  ::SelectObject(hdc, oldFont);
}

HFONT CreateUnderlinedFont(HFONT hFont) {
  LOGFONTW lf = {};
  if (!hFont || !::GetObjectW(hFont, sizeof(lf), &lf)) return nullptr;
  lf.lfUnderline = TRUE;
  return ::CreateFontIndirectW(&lf);
}

LPWSTR CopyHyperLinkText(LPCWSTR text) {
  if (!text) return nullptr;
  const int n = ::lstrlenW(text) + 1;
  LPWSTR copy = new (std::nothrow) WCHAR[n];
  if (copy) ::lstrcpynW(copy, text, n);
  return copy;
}

LPWSTR PlainHyperLinkText(LPCWSTR text, bool useTags) {
  if (!text) return nullptr;
  HyperLinkLayout parts;
  SplitHyperLinkLabel(text, useTags, parts);
  const int n = parts.beforeLen + parts.linkLen + parts.afterLen;
  LPWSTR plain = new (std::nothrow) WCHAR[n + 1];
  if (!plain) return nullptr;
  int at = 0;
  for (int i = 0; i < parts.beforeLen; ++i) plain[at++] = parts.before[i];
  for (int i = 0; i < parts.linkLen; ++i) plain[at++] = parts.link[i];
  for (int i = 0; i < parts.afterLen; ++i) plain[at++] = parts.after[i];
  plain[at] = L'\0';
  return plain;
}

bool OpenHyperLinkTarget(LPCWSTR target) {
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace WTL
