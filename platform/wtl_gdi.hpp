#pragma once
// Geometry values and thin owners of GDI handles: sizes, points, rectangles,
// device contexts (with the paint, client, window and memory kinds), bitmaps,
// fonts, brushes, pens and regions. A managed wrapper deletes its handle when
// it goes; a handle wrapper only borrows it.
#include <windows.h>

#include <type_traits>

namespace WTL {

class CSize : public SIZE {
public:
  CSize() : SIZE{0, 0} {}
  CSize(int x, int y) : SIZE{x, y} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
  bool operator!=(SIZE s) const { return !(*this == s); }
  void SetSize(int x, int y) { cx = x; cy = y; }
};

class CPoint : public POINT {
public:
  CPoint() : POINT{0, 0} {}
  CPoint(int ix, int iy) : POINT{ix, iy} {}
  CPoint(POINT p) : POINT(p) {}
  // The signed coordinates packed in a mouse message's lParam.
  explicit CPoint(LPARAM lParam)
      : POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))} {}
  bool operator==(POINT p) const { return x == p.x && y == p.y; }
  bool operator!=(POINT p) const { return !(*this == p); }
  void SetPoint(int ix, int iy) { x = ix; y = iy; }
  void Offset(int dx, int dy) { x += dx; y += dy; }
  CPoint operator+(SIZE s) const { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const { return CPoint(x - s.cx, y - s.cy); }
  CSize operator-(POINT p) const { return CSize(x - p.x, y - p.y); }
};

class CRect : public RECT {
public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& rc) : RECT(rc) {}
  CRect(POINT pt, SIZE sz) : RECT{pt.x, pt.y, pt.x + sz.cx, pt.y + sz.cy} {}
  CRect(POINT topLeft, POINT bottomRight) : RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
  bool operator==(const RECT& rc) const { return ::EqualRect(this, &rc) != FALSE; }
  bool operator!=(const RECT& rc) const { return !(*this == rc); }

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  BOOL PtInRect(POINT pt) const { return ::PtInRect(this, pt); }

  void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
  void SetRectEmpty() { ::SetRectEmpty(this); }
  void InflateRect(int x, int y) { ::InflateRect(this, x, y); }
  void InflateRect(int l, int t, int r, int b) { left -= l; top -= t; right += r; bottom += b; }
  void DeflateRect(int x, int y) { ::InflateRect(this, -x, -y); }
  void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
  void OffsetRect(int x, int y) { ::OffsetRect(this, x, y); }
  void OffsetRect(POINT pt) { ::OffsetRect(this, pt.x, pt.y); }
  void MoveToXY(int x, int y) { right += x - left; bottom += y - top; left = x; top = y; }
  void MoveToX(int x) { right += x - left; left = x; }
  void MoveToY(int y) { bottom += y - top; top = y; }
  void NormalizeRect() {
    if (left > right) { LONG t = left; left = right; right = t; }
    if (top > bottom) { LONG t = top; top = bottom; bottom = t; }
  }
  BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
};

// ---- GDI objects ----------------------------------------------------------

// The common part of every GDI object wrapper: the handle under its usual
// name, deleted by a managed wrapper when it goes or is replaced. A borrowing
// wrapper converts from its handle; an owning one only when asked, so that no
// temporary deletes a handle it was merely passed.
#define _SARVEL_GDI_OBJECT(Class, Handle, member)                      \
 public:                                                               \
  Handle member = nullptr;                                             \
  Class() = default;                                                   \
  template <bool M = t_bManaged, typename std::enable_if<!M, int>::type = 0> \
  Class(Handle h) : member(h) {}                                       \
  template <bool M = t_bManaged, typename std::enable_if<M, int>::type = 0> \
  explicit Class(Handle h) : member(h) {}                              \
  ~Class() {                                                           \
    if (t_bManaged && member) ::DeleteObject(member);                  \
  }                                                                    \
  Class(const Class&) = delete;                                        \
  Class& operator=(const Class&) = delete;                             \
  Class& operator=(Handle h) {                                         \
    Attach(h);                                                         \
    return *this;                                                      \
  }                                                                    \
  operator Handle() const { return member; }                           \
  bool IsNull() const { return member == nullptr; }                    \
  void Attach(Handle h) {                                              \
    if (t_bManaged && member && member != h) ::DeleteObject(member);   \
    member = h;                                                        \
  }                                                                    \
  Handle Detach() {                                                    \
    Handle h = member;                                                 \
    member = nullptr;                                                  \
    return h;                                                          \
  }                                                                    \
  BOOL DeleteObject() {                                                \
    if (!member) return FALSE;                                         \
    BOOL ok = ::DeleteObject(member);                                  \
    if (ok) member = nullptr;                                          \
    return ok;                                                         \
  }

// One bitmap: owned (CBitmap, CBitmapT<true>) or borrowed (CBitmapHandle).
template <bool t_bManaged>
class CBitmapT {
  _SARVEL_GDI_OBJECT(CBitmapT, HBITMAP, m_hBitmap)

  HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bitsPerPixel, const void* bits) {
    Attach(::CreateBitmap(w, h, planes, bitsPerPixel, bits));
    return m_hBitmap;
  }
  HBITMAP CreateCompatibleBitmap(HDC hDC, int w, int h) {
    Attach(::CreateCompatibleBitmap(hDC, w, h));
    return m_hBitmap;
  }
  HBITMAP CreateDIBSection(HDC hDC, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section = nullptr,
                           DWORD offset = 0) {
    Attach(::CreateDIBSection(hDC, bmi, usage, bits, section, offset));
    return m_hBitmap;
  }
  HBITMAP LoadBitmap(HINSTANCE hInst, LPCWSTR name) {
    Attach(static_cast<HBITMAP>(::LoadImageW(hInst, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
    return m_hBitmap;
  }
  int GetBitmap(BITMAP* bm) const { return ::GetObjectW(m_hBitmap, sizeof(BITMAP), bm); }
  bool GetSize(SIZE& size) const {
    BITMAP bm = {};
    if (!m_hBitmap || !GetBitmap(&bm)) return false;
    size.cx = bm.bmWidth;
    size.cy = bm.bmHeight;
    return true;
  }
};
typedef CBitmapT<true> CBitmap;
typedef CBitmapT<false> CBitmapHandle;

template <bool t_bManaged>
class CFontT {
  _SARVEL_GDI_OBJECT(CFontT, HFONT, m_hFont)

  HFONT CreateFontIndirect(const LOGFONTW* lf) {
    Attach(::CreateFontIndirectW(lf));
    return m_hFont;
  }
  int GetLogFont(LOGFONTW* lf) const { return ::GetObjectW(m_hFont, sizeof(LOGFONTW), lf); }
};
typedef CFontT<true> CFont;
typedef CFontT<false> CFontHandle;

template <bool t_bManaged>
class CBrushT {
  _SARVEL_GDI_OBJECT(CBrushT, HBRUSH, m_hBrush)

  HBRUSH CreateSolidBrush(COLORREF clr) {
    Attach(::CreateSolidBrush(clr));
    return m_hBrush;
  }
};
typedef CBrushT<true> CBrush;
typedef CBrushT<false> CBrushHandle;

template <bool t_bManaged>
class CPenT {
  _SARVEL_GDI_OBJECT(CPenT, HPEN, m_hPen)

  HPEN CreatePen(int style, int width, COLORREF clr) {
    Attach(::CreatePen(style, width, clr));
    return m_hPen;
  }
};
typedef CPenT<true> CPen;
typedef CPenT<false> CPenHandle;

template <bool t_bManaged>
class CRgnT {
  _SARVEL_GDI_OBJECT(CRgnT, HRGN, m_hRgn)

  HRGN CreateRectRgn(int l, int t, int r, int b) {
    Attach(::CreateRectRgn(l, t, r, b));
    return m_hRgn;
  }
  HRGN CreateRectRgnIndirect(LPCRECT rc) {
    Attach(::CreateRectRgnIndirect(rc));
    return m_hRgn;
  }
  int CombineRgn(HRGN a, HRGN b, int mode) { return ::CombineRgn(m_hRgn, a, b, mode); }
  BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hRgn, x, y); }
  int GetRgnBox(LPRECT rc) const { return ::GetRgnBox(m_hRgn, rc); }
};
typedef CRgnT<true> CRgn;
typedef CRgnT<false> CRgnHandle;

// ---- Device contexts ------------------------------------------------------

template <bool t_bManaged>
class CDCT {
public:
  HDC m_hDC = nullptr;

  // Converts from a handle only when it borrows, as the GDI objects do.
  CDCT() = default;
  template <bool M = t_bManaged, typename std::enable_if<!M, int>::type = 0>
  CDCT(HDC hDC) : m_hDC(hDC) {}
  template <bool M = t_bManaged, typename std::enable_if<M, int>::type = 0>
  explicit CDCT(HDC hDC) : m_hDC(hDC) {}
  ~CDCT() {
    if (t_bManaged && m_hDC) ::DeleteDC(m_hDC);
  }
  CDCT(const CDCT&) = delete;
  CDCT& operator=(const CDCT&) = delete;
  CDCT& operator=(HDC hDC) {
    Attach(hDC);
    return *this;
  }

  operator HDC() const { return m_hDC; }
  bool IsNull() const { return m_hDC == nullptr; }
  void Attach(HDC hDC) {
    if (t_bManaged && m_hDC && m_hDC != hDC) ::DeleteDC(m_hDC);
    m_hDC = hDC;
  }
  HDC Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
  }
  HDC CreateCompatibleDC(HDC hDC = nullptr) {
    Attach(::CreateCompatibleDC(hDC));
    return m_hDC;
  }
  BOOL DeleteDC() {
    if (!m_hDC) return FALSE;
    BOOL ok = ::DeleteDC(m_hDC);
    if (ok) m_hDC = nullptr;
    return ok;
  }

  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int nSavedDC) { return ::RestoreDC(m_hDC, nSavedDC); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

  HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
  HBITMAP SelectBitmap(HBITMAP h) { return static_cast<HBITMAP>(::SelectObject(m_hDC, h)); }
  HFONT SelectFont(HFONT h) { return static_cast<HFONT>(::SelectObject(m_hDC, h)); }
  HBRUSH SelectBrush(HBRUSH h) { return static_cast<HBRUSH>(::SelectObject(m_hDC, h)); }
  HPEN SelectPen(HPEN h) { return static_cast<HPEN>(::SelectObject(m_hDC, h)); }
  HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
  HFONT GetCurrentFont() const { return static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)); }
  HBRUSH GetCurrentBrush() const { return static_cast<HBRUSH>(::GetCurrentObject(m_hDC, OBJ_BRUSH)); }
  HPEN GetCurrentPen() const { return static_cast<HPEN>(::GetCurrentObject(m_hDC, OBJ_PEN)); }
  HBITMAP GetCurrentBitmap() const { return static_cast<HBITMAP>(::GetCurrentObject(m_hDC, OBJ_BITMAP)); }

  COLORREF SetTextColor(COLORREF clr) { return ::SetTextColor(m_hDC, clr); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF SetBkColor(COLORREF clr) { return ::SetBkColor(m_hDC, clr); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }

  BOOL SetViewportOrg(int x, int y, LPPOINT old = nullptr) { return ::SetViewportOrgEx(m_hDC, x, y, old); }
  BOOL GetViewportOrg(LPPOINT pt) const { return ::GetViewportOrgEx(m_hDC, pt); }
  BOOL OffsetViewportOrg(int dx, int dy, LPPOINT old = nullptr) { return ::OffsetViewportOrgEx(m_hDC, dx, dy, old); }
  BOOL SetWindowOrg(int x, int y, LPPOINT old = nullptr) { return ::SetWindowOrgEx(m_hDC, x, y, old); }
  BOOL GetWindowOrg(LPPOINT pt) const { return ::GetWindowOrgEx(m_hDC, pt); }

  int SelectClipRgn(HRGN hRgn) { return ::SelectClipRgn(m_hDC, hRgn); }
  int GetClipRgn(HRGN hRgn) const { return ::GetClipRgn(m_hDC, hRgn); }
  int IntersectClipRect(LPCRECT rc) { return ::IntersectClipRect(m_hDC, rc->left, rc->top, rc->right, rc->bottom); }
  int ExcludeClipRect(LPCRECT rc) { return ::ExcludeClipRect(m_hDC, rc->left, rc->top, rc->right, rc->bottom); }
  int GetClipBox(LPRECT rc) const { return ::GetClipBox(m_hDC, rc); }

  BOOL FillRect(LPCRECT rc, HBRUSH hBrush) { return ::FillRect(m_hDC, rc, hBrush); }
  // With a system colour index (COLOR_*).
  BOOL FillRect(LPCRECT rc, int nColorIndex) { return ::FillRect(m_hDC, rc, ::GetSysColorBrush(nColorIndex)); }
  // A flat fill that needs no brush: an opaque empty text run paints its rectangle.
  BOOL FillSolidRect(LPCRECT rc, COLORREF clr) {
    COLORREF old = ::SetBkColor(m_hDC, clr);
    BOOL ok = ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, rc, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
    return ok;
  }
  BOOL FrameRect(LPCRECT rc, HBRUSH hBrush) { return ::FrameRect(m_hDC, rc, hBrush); }
  BOOL DrawFocusRect(LPCRECT rc) { return ::DrawFocusRect(m_hDC, rc); }
  BOOL DrawEdge(LPRECT rc, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rc, edge, flags); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  BOOL MoveTo(int x, int y, LPPOINT old = nullptr) { return ::MoveToEx(m_hDC, x, y, old); }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF clr) { return ::SetPixel(m_hDC, x, y, clr); }
  BOOL DrawIconEx(int x, int y, HICON hIcon, int cx, int cy, UINT step = 0, HBRUSH flicker = nullptr,
                  UINT flags = DI_NORMAL) {
    return ::DrawIconEx(m_hDC, x, y, hIcon, cx, cy, step, flicker, flags);
  }

  int DrawText(LPCWSTR text, int count, LPRECT rc, UINT format) { return ::DrawTextW(m_hDC, text, count, rc, format); }
  BOOL TextOut(int x, int y, LPCWSTR text, int count) { return ::TextOutW(m_hDC, x, y, text, count); }
  BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rc, LPCWSTR text, UINT count, const INT* dx = nullptr) {
    return ::ExtTextOutW(m_hDC, x, y, options, rc, text, count, dx);
  }
  BOOL GetTextExtent(LPCWSTR text, int count, LPSIZE size) const { return ::GetTextExtentPoint32W(m_hDC, text, count, size); }
  BOOL GetTextMetrics(LPTEXTMETRICW tm) const { return ::GetTextMetricsW(m_hDC, tm); }

  BOOL BitBlt(int x, int y, int w, int h, HDC src, int xSrc, int ySrc, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src, xSrc, ySrc, rop);
  }
  BOOL StretchBlt(int x, int y, int w, int h, HDC src, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src, xSrc, ySrc, wSrc, hSrc, rop);
  }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
};
typedef CDCT<true> CDC;
typedef CDCT<false> CDCHandle;

// The DC of WM_PAINT, begun and ended with the object.
class CPaintDC : public CDCT<false> {
public:
  HWND m_hWnd;
  PAINTSTRUCT m_ps;

  explicit CPaintDC(HWND hWnd) : m_hWnd(hWnd), m_ps() { m_hDC = ::BeginPaint(hWnd, &m_ps); }
  ~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    m_hDC = nullptr;
  }
};

// The client area's DC, released with the object.
class CClientDC : public CDCT<false> {
public:
  HWND m_hWnd;

  explicit CClientDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::GetDC(hWnd); }
  ~CClientDC() {
    if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
  }
};

// The whole window's DC (borders and caption too), released with the object.
class CWindowDC : public CDCT<false> {
public:
  HWND m_hWnd;

  explicit CWindowDC(HWND hWnd) : m_hWnd(hWnd) { m_hDC = ::GetWindowDC(hWnd); }
  ~CWindowDC() {
    if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = nullptr;
  }
};

// A memory DC and its bitmap kept from one paint to the next: a window that
// paints often would otherwise make and clear a bitmap of its size each time.
// The bitmap is made anew only when a paint needs more room or the display's
// depth changed; the DC's state is saved on taking it and restored on giving
// it back, so that every paint starts from the same defaults.
class CMemoryDCCache {
public:
  CMemoryDCCache() = default;
  CMemoryDCCache(const CMemoryDCCache&) = delete;
  CMemoryDCCache& operator=(const CMemoryDCCache&) = delete;
  ~CMemoryDCCache() { Release(); }

  // A DC with a bitmap compatible with hDC of at least the size, its state
  // saved; null when none can be made.
  HDC Take(HDC hDC, int width, int height) {
    if (m_hDC && m_saved != 0) return nullptr;  // taken already
    const int bits = ::GetDeviceCaps(hDC, BITSPIXEL) * ::GetDeviceCaps(hDC, PLANES);
    if (!m_hDC || width > m_size.cx || height > m_size.cy || bits != m_bits) {
      Release();
      m_hDC = ::CreateCompatibleDC(hDC);
      m_hBitmap = m_hDC ? ::CreateCompatibleBitmap(hDC, width, height) : nullptr;
      if (!m_hBitmap) {
        Release();
        return nullptr;
      }
      m_hBmpOld = static_cast<HBITMAP>(::SelectObject(m_hDC, m_hBitmap));
      m_size.cx = width;
      m_size.cy = height;
      m_bits = bits;
    }
    m_saved = ::SaveDC(m_hDC);
    if (m_saved == 0) {
      Release();
      return nullptr;
    }
    return m_hDC;
  }
  void Give() {
    if (m_hDC && m_saved != 0) ::RestoreDC(m_hDC, m_saved);
    m_saved = 0;
  }
  void Release() {
    if (m_hDC) {
      if (m_hBmpOld) ::SelectObject(m_hDC, m_hBmpOld);
      ::DeleteDC(m_hDC);
    }
    if (m_hBitmap) ::DeleteObject(m_hBitmap);
    m_hDC = nullptr;
    m_hBitmap = nullptr;
    m_hBmpOld = nullptr;
    m_size = SIZE{};
    m_bits = 0;
    m_saved = 0;
  }
  SIZE GetSize() const { return m_size; }

private:
  HDC m_hDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HBITMAP m_hBmpOld = nullptr;
  SIZE m_size = {};
  int m_bits = 0;
  int m_saved = 0;
};

// An off-screen copy of a rectangle of a DC: drawing goes to a bitmap in the
// rectangle's own coordinates, and the picture is copied onto the original
// in one step when the object goes, so nothing flickers.
class CMemoryDC : public CDCT<false> {
public:
  HDC m_hDCOriginal;
  RECT m_rcPaint;
  HBITMAP m_hBitmap = nullptr;
  HBITMAP m_hBmpOld = nullptr;
  CMemoryDCCache* m_cache = nullptr;

  // With a cache, its DC and bitmap, clipped to the rectangle's size so that
  // the drawing covers what a bitmap of that size would; without one (or
  // when the cache has none to give), a bitmap of its own.
  CMemoryDC(HDC hDC, const RECT& rcPaint, CMemoryDCCache* cache) : m_hDCOriginal(hDC), m_rcPaint(rcPaint) {
    const int width = rcPaint.right - rcPaint.left;
    const int height = rcPaint.bottom - rcPaint.top;
    HDC kept = cache && width > 0 && height > 0 ? cache->Take(hDC, width, height) : nullptr;
    if (!kept) {
      Init(hDC, rcPaint);
      return;
    }
    m_cache = cache;
    m_hDC = kept;
    ::IntersectClipRect(m_hDC, 0, 0, width, height);
    ::SetViewportOrgEx(m_hDC, -rcPaint.left, -rcPaint.top, nullptr);
  }
  CMemoryDC(HDC hDC, const RECT& rcPaint) : m_hDCOriginal(hDC), m_rcPaint(rcPaint) { Init(hDC, rcPaint); }
  ~CMemoryDC() {
    if (m_cache) {
      m_cache->Give();  // viewport and clip back to the defaults
      ::BitBlt(m_hDCOriginal, m_rcPaint.left, m_rcPaint.top, m_rcPaint.right - m_rcPaint.left,
               m_rcPaint.bottom - m_rcPaint.top, m_hDC, 0, 0, SRCCOPY);
    } else if (m_hBitmap) {
      ::SetViewportOrgEx(m_hDC, 0, 0, nullptr);
      ::BitBlt(m_hDCOriginal, m_rcPaint.left, m_rcPaint.top, m_rcPaint.right - m_rcPaint.left,
               m_rcPaint.bottom - m_rcPaint.top, m_hDC, 0, 0, SRCCOPY);
      ::SelectObject(m_hDC, m_hBmpOld);
      ::DeleteObject(m_hBitmap);
      ::DeleteDC(m_hDC);
    }
    m_hDC = nullptr;
  }
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;

private:
  void Init(HDC hDC, const RECT& rcPaint) {
    m_hDC = ::CreateCompatibleDC(hDC);
    m_hBitmap = ::CreateCompatibleBitmap(hDC, rcPaint.right - rcPaint.left, rcPaint.bottom - rcPaint.top);
    if (!m_hDC || !m_hBitmap) {
      // No memory for a buffer: draw straight onto the original.
      if (m_hDC) ::DeleteDC(m_hDC);
      if (m_hBitmap) ::DeleteObject(m_hBitmap);
      m_hBitmap = nullptr;
      m_hDC = hDC;
      return;
    }
    m_hBmpOld = static_cast<HBITMAP>(::SelectObject(m_hDC, m_hBitmap));
    ::SetViewportOrgEx(m_hDC, -rcPaint.left, -rcPaint.top, nullptr);
  }
};

}  // namespace WTL
