#pragma once
// The tray icon's identity, a GUID kept in the registry ("TrayIconGUID"), and
// the request that the shell keep the icon visible (not asked yet).
#include <windows.h>

namespace Tray {

class TrayNotifyManager {
public:
  // Read once per process and kept; the built-in GUID when the registry holds none usable.
  static GUID GetTrayIconGuid();
  // A new identity, stored; the built-in fallbacks when none can be made.
  static void CreateTrayIconGuid();
  static void PromoteTrayIcon() {}
  // Tests: the next GetTrayIconGuid reads the registry again.
  static void ForgetTrayIconGuid();
};

}  // namespace Tray
