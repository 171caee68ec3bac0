#pragma once
// The anchors' bare program: one hidden window of its own class and one tray
// icon with the frame's tip and picture, as a minimal program makes them.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace bench_tray_anchor {

inline LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

inline HWND MakePlainWindow(const wchar_t* class_name) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &PlainProcedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name;
  ::RegisterClassW(&window_class);
  return ::CreateWindowW(window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         window_class.hInstance, nullptr);
}

inline NOTIFYICONDATAW PlainData(HWND window) {
  NOTIFYICONDATAW data = {};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 7;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_APP;
  data.hIcon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(201), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                               LR_SHARED));
  wcscpy_s(data.szTip, L"Sarvel 3.0.8.2489");
  return data;
}

}  // namespace bench_tray_anchor
