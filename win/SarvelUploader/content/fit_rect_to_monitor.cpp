#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"

namespace {

// Moves [low, high) into [min, max) keeping its length where it fits.
void FitSpan(LONG& low, LONG& high, LONG min, LONG max) {
  if (high > max) {
    low -= high - max;
    high = max;
  }
  if (low < min) {
    high += min - low;
    low = min;
  }
}

}  // namespace

RECT FitRectToMonitor(const RECT& rect) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  const HMONITOR monitor = ::MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY);
  if (!monitor || !::GetMonitorInfoW(monitor, &info)) return rect;
  RECT fitted = rect;
  FitSpan(fitted.left, fitted.right, info.rcWork.left, info.rcWork.right);
  FitSpan(fitted.top, fitted.bottom, info.rcWork.top, info.rcWork.bottom);
  return fitted;
}
