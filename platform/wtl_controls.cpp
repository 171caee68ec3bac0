/*
 * Decides where a popup menu opens horizontally; if no monitor information can be had, the given x
 * is returned as it is.
 */
#include "platform/wtl_controls.hpp"

namespace WTL {

int ClampXToMonitor(int x, int y) {
  const POINT pt = {x, y};
  if (::MonitorFromPoint(pt, MONITOR_DEFAULTTONULL)) return x;
  HMONITOR nearest = ::MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi = {sizeof(mi)};
  if (!nearest || !::GetMonitorInfoW(nearest, &mi)) return x;
  if (x < mi.rcWork.left) return mi.rcWork.left;
  if (x > mi.rcWork.right) return mi.rcWork.right;
  return x;
}

}  // namespace WTL
