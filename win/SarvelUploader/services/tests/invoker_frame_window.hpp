#pragma once
// The main frame's part in the invoker's road, for tests below the frame's
// layer: a message-only window on this thread (the GUI thread) whose
// procedure hands 0x8001 and 0x8002 to the invoker, as the frame's message
// map does.
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include <windows.h>

class InvokerFrameWindow {
public:
  explicit InvokerFrameWindow(const wchar_t* class_name) {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &InvokerFrameWindow::Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    ::RegisterClassW(&window_class);
    window_ = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
  }
  ~InvokerFrameWindow() {
    if (::IsWindow(window_)) ::DestroyWindow(window_);
  }
  InvokerFrameWindow(const InvokerFrameWindow&) = delete;
  InvokerFrameWindow& operator=(const InvokerFrameWindow&) = delete;
  HWND get() const { return window_; }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};
