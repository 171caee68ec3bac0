// The minimal Win32 program of bench_startup's cold start: one in-memory
// dialog with a title, shown until it is closed.
#include <windows.h>

namespace {

INT_PTR CALLBACK ProbeDialogProcedure(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) {
    ::EndDialog(dialog, 0);
    return TRUE;
  }
  return message == WM_INITDIALOG;
}

}  // namespace

int main() {
  struct alignas(4) Template {
    DLGTEMPLATE dialog;
    WORD menu, window_class;
    wchar_t title[16];
  } templ{};
  templ.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER;
  templ.dialog.cx = 200;
  templ.dialog.cy = 100;
  ::lstrcpyW(templ.title, L"Startup probe");
  return static_cast<int>(::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), &templ.dialog, nullptr,
                                                    &ProbeDialogProcedure, 0));
}
