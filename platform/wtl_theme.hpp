#pragma once
// Visual styles and the desktop compositor: a theme handle wrapper, the
// theme support a window class chains in (its theme opened with the window,
// reopened when the system's theme changes), and the compositor's calls,
// which are looked up at run time since older systems have no dwmapi.dll.
#include <windows.h>
#include <uxtheme.h>
#include <dwmapi.h>

#include <new>

#include "platform/atl_window.hpp"

namespace WTL {

// One theme handle, closed with the object.
class CTheme {
public:
  HTHEME m_hTheme = nullptr;

  CTheme(HTHEME hTheme = nullptr) : m_hTheme(hTheme) {}
  ~CTheme() { CloseThemeData(); }
  CTheme(const CTheme&) = delete;
  CTheme& operator=(const CTheme&) = delete;

  operator HTHEME() const { return m_hTheme; }
  bool IsThemeNull() const { return m_hTheme == nullptr; }
  void Attach(HTHEME hTheme) {
    CloseThemeData();
    m_hTheme = hTheme;
  }
  HTHEME Detach() {
    HTHEME h = m_hTheme;
    m_hTheme = nullptr;
    return h;
  }

  HTHEME OpenThemeData(HWND hWnd, LPCWSTR pszClassList) {
    CloseThemeData();
    m_hTheme = ::OpenThemeData(hWnd, pszClassList);
    return m_hTheme;
  }
  HRESULT CloseThemeData() {
    if (!m_hTheme) return S_OK;
    HRESULT hr = ::CloseThemeData(m_hTheme);
    m_hTheme = nullptr;
    return hr;
  }

  HRESULT DrawThemeBackground(HDC hDC, int nPartID, int nStateID, LPCRECT pRect, LPCRECT pClipRect = nullptr) {
    return ::DrawThemeBackground(m_hTheme, hDC, nPartID, nStateID, pRect, pClipRect);
  }
  HRESULT DrawThemeText(HDC hDC, int nPartID, int nStateID, LPCWSTR pszText, int nCharCount, DWORD dwTextFlags,
                        DWORD dwTextFlags2, LPCRECT pRect) {
    return ::DrawThemeText(m_hTheme, hDC, nPartID, nStateID, pszText, nCharCount, dwTextFlags, dwTextFlags2, pRect);
  }
  HRESULT DrawThemeEdge(HDC hDC, int nPartID, int nStateID, LPCRECT pDestRect, UINT uEdge, UINT uFlags,
                        LPRECT pContentRect = nullptr) {
    return ::DrawThemeEdge(m_hTheme, hDC, nPartID, nStateID, pDestRect, uEdge, uFlags, pContentRect);
  }
  HRESULT GetThemeBackgroundContentRect(HDC hDC, int nPartID, int nStateID, LPCRECT pBoundingRect,
                                        LPRECT pContentRect) const {
    return ::GetThemeBackgroundContentRect(m_hTheme, hDC, nPartID, nStateID, pBoundingRect, pContentRect);
  }
  HRESULT GetThemeBackgroundExtent(HDC hDC, int nPartID, int nStateID, LPCRECT pContentRect, LPRECT pExtentRect) const {
    return ::GetThemeBackgroundExtent(m_hTheme, hDC, nPartID, nStateID, pContentRect, pExtentRect);
  }
  HRESULT GetThemePartSize(HDC hDC, int nPartID, int nStateID, LPCRECT pRect, THEMESIZE eSize, LPSIZE psz) const {
    return ::GetThemePartSize(m_hTheme, hDC, nPartID, nStateID, const_cast<LPRECT>(pRect), eSize, psz);
  }
  HRESULT GetThemeTextExtent(HDC hDC, int nPartID, int nStateID, LPCWSTR pszText, int nCharCount, DWORD dwTextFlags,
                             LPCRECT pBoundingRect, LPRECT pExtentRect) const {
    return ::GetThemeTextExtent(m_hTheme, hDC, nPartID, nStateID, pszText, nCharCount, dwTextFlags, pBoundingRect,
                                pExtentRect);
  }
  HRESULT GetThemeColor(int nPartID, int nStateID, int nPropID, COLORREF* pColor) const {
    return ::GetThemeColor(m_hTheme, nPartID, nStateID, nPropID, pColor);
  }
  HRESULT GetThemeInt(int nPartID, int nStateID, int nPropID, int* pnVal) const {
    return ::GetThemeInt(m_hTheme, nPartID, nStateID, nPropID, pnVal);
  }
  HRESULT GetThemeMetric(HDC hDC, int nPartID, int nStateID, int nPropID, int* pnVal) const {
    return ::GetThemeMetric(m_hTheme, hDC, nPartID, nStateID, nPropID, pnVal);
  }
  HRESULT GetThemeMargins(HDC hDC, int nPartID, int nStateID, int nPropID, LPRECT pRect, MARGINS* pMargins) const {
    return ::GetThemeMargins(m_hTheme, hDC, nPartID, nStateID, nPropID, pRect, pMargins);
  }
  HRESULT GetThemeFont(HDC hDC, int nPartID, int nStateID, int nPropID, LOGFONTW* pFont) const {
    return ::GetThemeFont(m_hTheme, hDC, nPartID, nStateID, nPropID, pFont);
  }
  COLORREF GetThemeSysColor(int nColorID) const { return ::GetThemeSysColor(m_hTheme, nColorID); }
  HBRUSH GetThemeSysColorBrush(int nColorID) const { return ::GetThemeSysColorBrush(m_hTheme, nColorID); }
  BOOL IsThemePartDefined(int nPartID, int nStateID) const { return ::IsThemePartDefined(m_hTheme, nPartID, nStateID); }
  BOOL IsThemeBackgroundPartiallyTransparent(int nPartID, int nStateID) const {
    return ::IsThemeBackgroundPartiallyTransparent(m_hTheme, nPartID, nStateID);
  }
  static HRESULT DrawThemeParentBackground(HWND hWnd, HDC hDC, LPCRECT pRect = nullptr) {
    return ::DrawThemeParentBackground(hWnd, hDC, const_cast<LPRECT>(pRect));
  }
  // Themes are drawn at all: the application takes part and the user has one on.
  static bool IsThemingActive() { return ::IsAppThemed() && ::IsThemeActive(); }
};

// Paints the themed client edge over the window's border (the band of
// SM_CXEDGE by SM_CYEDGE inside the window rectangle): the part and state's
// background, and between a thinner theme border and the inner edge the brush
// (the class background when null). Answers the region that the default
// procedure should still paint (the inner rectangle within the update
// region, in screen coordinates, owned by the caller), or null when the
// window's DC or a region could not be had and nothing was painted.
HRGN AtlDrawThemeClientEdge(HTHEME hTheme, HWND hWnd, HRGN hRgnUpdate, HBRUSH hBrush, int nPartID, int nStateID);

// The extended theme style: draw a themed client edge for WS_EX_CLIENTEDGE.
#define THEME_EX_THEMECLIENTEDGE 0x00000001

// Theme support of a window class: the class list set before creation, the
// theme opened at WM_CREATE, closed at WM_DESTROY, closed and opened again at
// WM_THEMECHANGED; none of them ends the message's processing.
template <class T, class TBase = CTheme>
class CThemeImpl : public TBase {
public:
  LPWSTR m_lpstrThemeClassList = nullptr;
  DWORD m_dwExtendedStyle = 0;

  CThemeImpl() = default;
  ~CThemeImpl() { delete[] m_lpstrThemeClassList; }
  CThemeImpl(const CThemeImpl&) = delete;
  CThemeImpl& operator=(const CThemeImpl&) = delete;

  bool SetThemeClassList(LPCWSTR lpstrThemeClassList) {
    delete[] m_lpstrThemeClassList;
    m_lpstrThemeClassList = nullptr;
    if (!lpstrThemeClassList) return true;
    const size_t n = ::lstrlenW(lpstrThemeClassList) + 1;
    m_lpstrThemeClassList = new (std::nothrow) WCHAR[n];
    if (!m_lpstrThemeClassList) return false;
    ::lstrcpynW(m_lpstrThemeClassList, lpstrThemeClassList, static_cast<int>(n));
    return true;
  }
  LPCWSTR GetThemeClassList() const { return m_lpstrThemeClassList; }
  DWORD GetThemeExtendedStyle() const { return m_dwExtendedStyle; }
  // With dwMask 0 the whole style is replaced; answers the old one.
  DWORD SetThemeExtendedStyle(DWORD dwExtendedStyle, DWORD dwMask = 0) {
    DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = dwMask == 0 ? dwExtendedStyle : (m_dwExtendedStyle & ~dwMask) | (dwExtendedStyle & dwMask);
    return old;
  }

  using TBase::OpenThemeData;
  // Opens the class list's theme for the window (none without a list).
  HTHEME OpenThemeData() {
    T* pT = static_cast<T*>(this);
    this->CloseThemeData();
    if (!m_lpstrThemeClassList || !pT->m_hWnd) return nullptr;
    this->m_hTheme = ::OpenThemeData(pT->m_hWnd, m_lpstrThemeClassList);
    return this->m_hTheme;
  }
  HTHEME OpenThemeData(LPCWSTR pszClassList) {
    if (!SetThemeClassList(pszClassList)) return nullptr;
    return static_cast<T*>(this)->OpenThemeData();
  }

  HRESULT SetWindowTheme(LPCWSTR pszSubAppName, LPCWSTR pszSubIDList) {
    return ::SetWindowTheme(static_cast<T*>(this)->m_hWnd, pszSubAppName, pszSubIDList);
  }
  HTHEME GetWindowTheme() const { return ::GetWindowTheme(static_cast<const T*>(this)->m_hWnd); }
  HRESULT EnableThemeDialogTexture(DWORD dwFlags) {
    return ::EnableThemeDialogTexture(static_cast<T*>(this)->m_hWnd, dwFlags);
  }
  BOOL IsThemeDialogTextureEnabled() const { return ::IsThemeDialogTextureEnabled(static_cast<const T*>(this)->m_hWnd); }

  // The themed client edge with the theme's own part and state, then the
  // default painting of the rest; false when nothing was painted.
  bool DrawThemeClientEdge(HRGN hRgnUpdate, HBRUSH hBrush = nullptr, int nPartID = 0, int nStateID = 0) {
    T* pT = static_cast<T*>(this);
    HRGN rest = AtlDrawThemeClientEdge(this->m_hTheme, pT->m_hWnd, hRgnUpdate, hBrush, nPartID, nStateID);
    if (!rest) return false;
    pT->DefWindowProc(WM_NCPAINT, reinterpret_cast<WPARAM>(rest), 0);
    ::DeleteObject(rest);
    return true;
  }

  BEGIN_MSG_MAP(CThemeImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnThemeChanged)
    MESSAGE_HANDLER(WM_NCPAINT, OnNcPaint)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_lpstrThemeClassList) static_cast<T*>(this)->OpenThemeData();
    bHandled = FALSE;
    return 1;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    static_cast<T*>(this)->CloseThemeData();
    bHandled = FALSE;
    return 1;
  }
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    pT->CloseThemeData();
    if (m_lpstrThemeClassList) pT->OpenThemeData();
    bHandled = FALSE;
    return 1;
  }
  // When the edge was painted the default procedure has already painted the
  // rest, so the message ends here; otherwise it goes on.
  LRESULT OnNcPaint(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    T* pT = static_cast<T*>(this);
    if (this->m_hTheme && (m_dwExtendedStyle & THEME_EX_THEMECLIENTEDGE) && (pT->GetExStyle() & WS_EX_CLIENTEDGE) &&
        pT->DrawThemeClientEdge(reinterpret_cast<HRGN>(wParam)))
      return 0;
    bHandled = FALSE;
    return 1;
  }
};

// The compositor's calls for a window class (no data of its own); every call
// fails softly with E_NOTIMPL where the system has no compositor.
namespace dwm {
bool IsDwmSupported();
HRESULT IsCompositionEnabled(BOOL* pfEnabled);
HRESULT EnableComposition(UINT uCompositionAction);
HRESULT ExtendFrameIntoClientArea(HWND hWnd, const MARGINS* pMargins);
HRESULT EnableBlurBehindWindow(HWND hWnd, const DWM_BLURBEHIND* pBlurBehind);
HRESULT SetWindowAttribute(HWND hWnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute);
HRESULT GetWindowAttribute(HWND hWnd, DWORD dwAttribute, PVOID pvAttribute, DWORD cbAttribute);
BOOL DefProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult);
}  // namespace dwm

template <class T>
class CDwmImpl {
public:
  // dwmapi.dll could be loaded (looked for once per process).
  static bool IsDwmSupported() { return dwm::IsDwmSupported(); }
  // The compositor runs now: false without one or when it is off.
  static bool IsCompositionEnabled() {
    BOOL enabled = FALSE;
    return SUCCEEDED(dwm::IsCompositionEnabled(&enabled)) && enabled;
  }
  static HRESULT DwmEnableComposition(UINT uCompositionAction) { return dwm::EnableComposition(uCompositionAction); }

  HRESULT DwmExtendFrameIntoClientArea(const MARGINS* pMargins) {
    return dwm::ExtendFrameIntoClientArea(static_cast<T*>(this)->m_hWnd, pMargins);
  }
  HRESULT DwmEnableBlurBehindWindow(const DWM_BLURBEHIND* pBlurBehind) {
    return dwm::EnableBlurBehindWindow(static_cast<T*>(this)->m_hWnd, pBlurBehind);
  }
  HRESULT DwmSetWindowAttribute(DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute) {
    return dwm::SetWindowAttribute(static_cast<T*>(this)->m_hWnd, dwAttribute, pvAttribute, cbAttribute);
  }
  HRESULT DwmGetWindowAttribute(DWORD dwAttribute, PVOID pvAttribute, DWORD cbAttribute) const {
    return dwm::GetWindowAttribute(static_cast<const T*>(this)->m_hWnd, dwAttribute, pvAttribute, cbAttribute);
  }
  BOOL DwmDefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) {
    return dwm::DefProc(static_cast<T*>(this)->m_hWnd, msg, wParam, lParam, plResult);
  }
};

}  // namespace WTL
