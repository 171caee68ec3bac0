#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include <atomic>
#include <set>

#include <dbt.h>

namespace {

std::atomic<CMainFrame*> main_frame{nullptr};
const wchar_t* const FrameClass = L"Sarvel.MainFrame";

}  // namespace

CMainFrame* GetMainFrame() { return main_frame; }

CMainFrame::CMainFrame() = default;

void CMainFrame::SetAppStatus(int kind) {
  AppStatusRegistry::Instance().Set(kind, boost::shared_ptr<IApplicationStateHandler>());
}

void CMainFrame::RemoveAppStatus(int kind) { AppStatusRegistry::Instance().Remove(kind); }

CMainFrame::~CMainFrame() {
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
}

HWND CMainFrame::Create() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = &CMainFrame::Procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = FrameClass;
  ::RegisterClassW(&window_class);
  return ::CreateWindowExW(0, FrameClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                           window_class.hInstance, this);
}

LRESULT CALLBACK CMainFrame::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* frame = static_cast<CMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    frame->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
  }
  auto* frame = reinterpret_cast<CMainFrame*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!frame) return ::DefWindowProcW(window, message, wparam, lparam);
  return frame->Handle(message, wparam, lparam);
}

void CMainFrame::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVEPENDING && event != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  const DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header)->dbcv_unitmask;
  std::set<std::wstring> roots;
  for (int drive = 0; drive < 26; ++drive)
    if (mask & (1u << drive)) roots.insert(std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":");
  if (event == DBT_DEVICEARRIVAL)
    OnDeviceArrived(roots);
  else
    OnDeviceRemoved(roots);
}

LRESULT CMainFrame::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) return result;
  switch (message) {
    case WM_CREATE:
      // The invoker first: every service made afterwards can post.
      invoker_.reset(new GUIThreadInvoker(window_));
      main_frame = this;
      SetMainHolder(this);
      Initialize();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == AuthDeniedCommand) {
        ++auth_denied_commands_;
        return 0;
      }
      break;
    case WM_DEVICECHANGE:
      OnDeviceChange(wparam, lparam);
      return TRUE;
    case WM_DESTROY:
      // Queued functors are dropped unrun before the services stop.
      invoker_.reset();
      Shutdown();
      SetMainHolder(nullptr);
      main_frame = nullptr;
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}
