#pragma once
// What the screenshot tests share: a gui.log of their own in a temporary
// folder, and a hidden window that hands its messages to a message map and
// records the commands that reach it.
#include "platform/atl_window.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace screenshots_test {

class GuiLog {
public:
  GuiLog() { Logging::OpenGuiLog(temp_.path().wstring()); }
  ~GuiLog() { Logging::CloseGuiLog(); }
  std::string Text() const { return sarvel::test::temp_folder::read_file(temp_.path() / L"gui.log"); }
  std::size_t Count(const std::string& line) const {
    const std::string text = Text();
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
  }

private:
  sarvel::test::temp_folder temp_;
};

// A top-level window never shown; its messages go to the maps in order.
class HostWindow {
public:
  explicit HostWindow(std::vector<ATL::CMessageMap*> maps = {}) : maps_(std::move(maps)) {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = &HostWindow::Procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"SarvelScreenshotsTestHost";
    ::RegisterClassW(&window_class);
    window_ = ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                window_class.hInstance, this);
  }
  ~HostWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND Get() const { return window_; }
  void SetMaps(std::vector<ATL::CMessageMap*> maps) { maps_ = std::move(maps); }
  // WM_COMMAND ids no map handled, in arrival order.
  const std::vector<int>& Commands() const { return commands_; }
  // Messages of this id that no map handled.
  std::vector<MSG> Unhandled(UINT message) const {
    std::vector<MSG> found;
    for (const MSG& m : unhandled_)
      if (m.message == message) found.push_back(m);
    return found;
  }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE)
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    auto* self = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || message == WM_NCCREATE) return ::DefWindowProcW(window, message, wparam, lparam);
    for (ATL::CMessageMap* map : self->maps_) {
      LRESULT result = 0;
      if (map->ProcessWindowMessage(window, message, wparam, lparam, result, 0)) return result;
    }
    if (message == WM_COMMAND) {
      self->commands_.push_back(LOWORD(wparam));
      return 0;
    }
    if (message == WM_HOTKEY || message == WM_TIMER || message >= WM_APP) {
      MSG m = {};
      m.message = message;
      m.wParam = wparam;
      m.lParam = lparam;
      self->unhandled_.push_back(m);
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  std::vector<ATL::CMessageMap*> maps_;
  HWND window_ = nullptr;
  std::vector<int> commands_;
  std::vector<MSG> unhandled_;
};

}  // namespace screenshots_test
