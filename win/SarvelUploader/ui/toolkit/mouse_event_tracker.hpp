#pragma once
// Mouse-leave tracking a window class chains in first: the system sends
// WM_MOUSELEAVE (or WM_NCMOUSELEAVE) only once per request, so the request is
// renewed on every move over the client area and, over the frame, when the
// system no longer holds it. Neither message is consumed, so the window's own
// handlers still see every move.
#include <windows.h>

#include "platform/atl_window.hpp"

namespace MouseTracking {

// TrackMouseEvent for the window with the given flags and hover time 0.
bool Request(HWND hWnd, DWORD flags);

// Whether the system currently tracks the window with all of the flags
// (a TME_QUERY answer that names another window counts as not tracking).
bool IsActive(HWND hWnd, DWORD flags);

}  // namespace MouseTracking

// T is the window class; it supplies m_hWnd.
template <class T>
class CMouseEventTracker {
public:
  // The transfer list tracks the mouse leaving its client area; a window
  // that shows hover state on its frame passes TME_LEAVE | TME_NONCLIENT.
  explicit CMouseEventTracker(DWORD trackFlags = TME_LEAVE) : m_trackFlags(trackFlags) {}

  DWORD GetTrackFlags() const { return m_trackFlags; }
  void SetTrackFlags(DWORD trackFlags) { m_trackFlags = trackFlags; }

  BEGIN_MSG_MAP(CMouseEventTracker)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnTrackedMouseMove)
    MESSAGE_HANDLER(WM_NCMOUSEMOVE, OnTrackedNcMouseMove)
  END_MSG_MAP()

  LRESULT OnTrackedMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    MouseTracking::Request(static_cast<T*>(this)->m_hWnd, m_trackFlags);
    bHandled = FALSE;
    return 0;
  }

  LRESULT OnTrackedNcMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    HWND hWnd = static_cast<T*>(this)->m_hWnd;
    if (!MouseTracking::IsActive(hWnd, m_trackFlags)) MouseTracking::Request(hWnd, m_trackFlags);
    bHandled = FALSE;
    return 0;
  }

protected:
  DWORD m_trackFlags;
};
