#include "win/SarvelUploader/ui/toolkit/mouse_event_tracker.hpp"

namespace MouseTracking {

bool Request(HWND hWnd, DWORD flags) {
  if (!::IsWindow(hWnd)) return false;
  TRACKMOUSEEVENT tme = {};
  tme.cbSize = sizeof(tme);
  tme.dwFlags = flags;
  tme.hwndTrack = hWnd;
  tme.dwHoverTime = 0;
  return ::TrackMouseEvent(&tme) != FALSE;
}

bool IsActive(HWND hWnd, DWORD flags) {
  TRACKMOUSEEVENT tme = {};
  tme.cbSize = sizeof(tme);
  tme.dwFlags = TME_QUERY;
  tme.hwndTrack = hWnd;
  if (!::TrackMouseEvent(&tme)) return false;
  // The query names the one window being tracked; another window's request
  // says nothing about ours.
  if (tme.hwndTrack != hWnd) return false;
  return (tme.dwFlags & flags) == flags;
}

}  // namespace MouseTracking
