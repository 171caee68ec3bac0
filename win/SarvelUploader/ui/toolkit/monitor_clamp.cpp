#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"

int ClampXToNearestMonitor(POINT point) {
  if (::MonitorFromPoint(point, MONITOR_DEFAULTTONULL)) return point.x;
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &info)) return point.x;
  if (point.x < info.rcMonitor.left) return info.rcMonitor.left;
  if (point.x >= info.rcMonitor.right) return info.rcMonitor.right - 1;
  return point.x;
}
