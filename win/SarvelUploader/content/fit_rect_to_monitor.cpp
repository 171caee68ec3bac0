#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"

namespace {

// The shift that brings [low, high) onto [min, max): a span wider than the
// range is aligned to its start.
LONG Shift(LONG low, LONG high, LONG min, LONG max) {
  if (low < min) return min - low;
  if (high <= max) return 0;
  if (high - low > max - min) return min - low;
  return max - high;
}

}  // namespace

RECT FitRectToMonitorRect(const RECT& rect, const RECT& monitor) {
  RECT fitted = rect;
  ::OffsetRect(&fitted, Shift(fitted.left, fitted.right, monitor.left, monitor.right), 0);
  ::OffsetRect(&fitted, 0, Shift(fitted.top, fitted.bottom, monitor.top, monitor.bottom));
  if (fitted.right > monitor.right) fitted.right = monitor.right;
  if (fitted.bottom > monitor.bottom) fitted.bottom = monitor.bottom;
  return fitted;
}

RECT FitRectToMonitor(const RECT& rect) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  const HMONITOR monitor = ::MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY);
  if (!monitor || !::GetMonitorInfoW(monitor, &info)) return rect;
  return FitRectToMonitorRect(rect, info.rcMonitor);
}
