#include "platform/wtl_theme.hpp"

#include <vssym32.h>

namespace WTL {

namespace {

// The class background as a brush: a COLOR_* + 1 value stands for the system colour.
HBRUSH ClassBackground(HWND hWnd) {
  auto value = static_cast<UINT_PTR>(::GetClassLongPtrW(hWnd, GCLP_HBRBACKGROUND));
  if (value == 0) return ::GetSysColorBrush(COLOR_WINDOW);
  if (value <= COLOR_MENUBAR + 1) return ::GetSysColorBrush(static_cast<int>(value) - 1);
  return reinterpret_cast<HBRUSH>(value);
}

}  // namespace

HRGN AtlDrawThemeClientEdge(HTHEME hTheme, HWND hWnd, HRGN hRgnUpdate, HBRUSH hBrush, int nPartID, int nStateID) {
  const int cxEdge = ::GetSystemMetrics(SM_CXEDGE);
  const int cyEdge = ::GetSystemMetrics(SM_CYEDGE);
  RECT rcWindow = {};
  ::GetWindowRect(hWnd, &rcWindow);

  // What is left for the default procedure: the inside of the edge, within
  // what needs painting (1 stands for the whole window).
  HRGN rest = ::CreateRectRgn(rcWindow.left + cxEdge, rcWindow.top + cyEdge, rcWindow.right - cxEdge,
                              rcWindow.bottom - cyEdge);
  if (!rest) return nullptr;
  if (hRgnUpdate && hRgnUpdate != reinterpret_cast<HRGN>(1) &&
      ::CombineRgn(rest, rest, hRgnUpdate, RGN_AND) == ERROR) {
    ::DeleteObject(rest);
    return nullptr;
  }
  HDC hdc = ::GetWindowDC(hWnd);
  if (!hdc) {
    ::DeleteObject(rest);
    return nullptr;
  }

  // Window coordinates from here on.
  ::OffsetRect(&rcWindow, -rcWindow.left, -rcWindow.top);
  RECT rcInner = rcWindow;
  ::InflateRect(&rcInner, -cxEdge, -cyEdge);
  ::ExcludeClipRect(hdc, rcInner.left, rcInner.top, rcInner.right, rcInner.bottom);
  if (::IsThemeBackgroundPartiallyTransparent(hTheme, nPartID, nStateID))
    ::DrawThemeParentBackground(hWnd, hdc, &rcWindow);
  ::DrawThemeBackground(hTheme, hdc, nPartID, nStateID, &rcWindow, nullptr);

  // A theme border thinner than the edge leaves a band that the background fills.
  int border = 0;
  if (FAILED(::GetThemeInt(hTheme, nPartID, nStateID, TMT_SIZINGBORDERWIDTH, &border)))
    border = ::GetSystemMetrics(SM_CXBORDER);
  if (border < cxEdge && border < cyEdge) {
    RECT rcBand = rcWindow;
    ::InflateRect(&rcBand, -border, -border);
    HRGN band = ::CreateRectRgnIndirect(&rcBand);
    HRGN inner = ::CreateRectRgnIndirect(&rcInner);
    if (band && inner && ::CombineRgn(band, band, inner, RGN_DIFF) != ERROR)
      ::FillRgn(hdc, band, hBrush ? hBrush : ClassBackground(hWnd));
    if (band) ::DeleteObject(band);
    if (inner) ::DeleteObject(inner);
  }
  ::ReleaseDC(hWnd, hdc);
  return rest;
}

namespace dwm {

namespace {

// The compositor's functions, looked up once: older systems have no dwmapi.dll.
struct Api {
  HMODULE module = nullptr;
  HRESULT(WINAPI* isCompositionEnabled)(BOOL*) = nullptr;
  HRESULT(WINAPI* enableComposition)(UINT) = nullptr;
  HRESULT(WINAPI* extendFrameIntoClientArea)(HWND, const MARGINS*) = nullptr;
  HRESULT(WINAPI* enableBlurBehindWindow)(HWND, const DWM_BLURBEHIND*) = nullptr;
  HRESULT(WINAPI* setWindowAttribute)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
  HRESULT(WINAPI* getWindowAttribute)(HWND, DWORD, PVOID, DWORD) = nullptr;
  BOOL(WINAPI* defWindowProc)(HWND, UINT, WPARAM, LPARAM, LRESULT*) = nullptr;

  Api() {
    module = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Systems without the safe search flag refuse it: the system folder by name then.
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      WCHAR path[MAX_PATH];
      UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
      if (n > 0 && n + 12 < MAX_PATH) {
        ::lstrcatW(path, L"\\dwmapi.dll");
        module = ::LoadLibraryW(path);
      }
    }
    if (!module) return;
    Resolve(isCompositionEnabled, "DwmIsCompositionEnabled");
    Resolve(enableComposition, "DwmEnableComposition");
    Resolve(extendFrameIntoClientArea, "DwmExtendFrameIntoClientArea");
    Resolve(enableBlurBehindWindow, "DwmEnableBlurBehindWindow");
    Resolve(setWindowAttribute, "DwmSetWindowAttribute");
    Resolve(getWindowAttribute, "DwmGetWindowAttribute");
    Resolve(defWindowProc, "DwmDefWindowProc");
  }
  template <class F>
  void Resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  }
};

const Api& api() {
  static const Api instance;
  return instance;
}

}  // namespace

bool IsDwmSupported() { return api().module != nullptr; }

HRESULT IsCompositionEnabled(BOOL* pfEnabled) {
  if (pfEnabled) *pfEnabled = FALSE;
  return api().isCompositionEnabled ? api().isCompositionEnabled(pfEnabled) : E_NOTIMPL;
}

HRESULT EnableComposition(UINT uCompositionAction) {
  return api().enableComposition ? api().enableComposition(uCompositionAction) : E_NOTIMPL;
}

HRESULT ExtendFrameIntoClientArea(HWND hWnd, const MARGINS* pMargins) {
  return api().extendFrameIntoClientArea ? api().extendFrameIntoClientArea(hWnd, pMargins) : E_NOTIMPL;
}

HRESULT EnableBlurBehindWindow(HWND hWnd, const DWM_BLURBEHIND* pBlurBehind) {
  return api().enableBlurBehindWindow ? api().enableBlurBehindWindow(hWnd, pBlurBehind) : E_NOTIMPL;
}

HRESULT SetWindowAttribute(HWND hWnd, DWORD dwAttribute, LPCVOID pvAttribute, DWORD cbAttribute) {
  return api().setWindowAttribute ? api().setWindowAttribute(hWnd, dwAttribute, pvAttribute, cbAttribute) : E_NOTIMPL;
}

HRESULT GetWindowAttribute(HWND hWnd, DWORD dwAttribute, PVOID pvAttribute, DWORD cbAttribute) {
  return api().getWindowAttribute ? api().getWindowAttribute(hWnd, dwAttribute, pvAttribute, cbAttribute) : E_NOTIMPL;
}

BOOL DefProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) {
  return api().defWindowProc ? api().defWindowProc(hWnd, msg, wParam, lParam, plResult) : FALSE;
}

}  // namespace dwm

}  // namespace WTL
