/*
 * Keeps one tray icon GUID per process, guarded by a mutex. The first request reads it from the
 * user's registry key and later ones return the kept copy; creating a new one replaces that copy
 * and stores it.
 */
#include "win/SarvelUploader/ui/toolkit/tray_notify_manager.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <mutex>
#include <string>

#include <objbase.h>

namespace Tray {
namespace {

const GUID DefaultGuid = {0xA5DA5DCA, 0x191E, 0x48D8, {0x85, 0xDB, 0xD0, 0xD0, 0xA4, 0x79, 0x7D, 0xC9}};
const GUID NotGeneratedGuid = {0x0A085CD0, 0xF00F, 0x4947, {0xB2, 0x2A, 0xCC, 0xBE, 0x60, 0xA7, 0x2C, 0x45}};
const GUID FailedGuid = {0xAA465F79, 0x6E09, 0x45F6, {0xBC, 0xA2, 0x13, 0xE4, 0x3F, 0xBF, 0x84, 0xA6}};
const wchar_t ValueName[] = L"TrayIconGUID";

std::mutex guid_lock;
bool guid_read = false;
GUID kept_guid = DefaultGuid;

GUID ReadStoredGuid() {
  const Util::RegistryKey key = Util::OpenRegistryKeyForRead(HKEY_CURRENT_USER, AppRegistry::ApplicationKey);
  if (!key) return DefaultGuid;
  wchar_t text[64] = {};
  DWORD type = 0;
  // In bytes, 128 here. A GUID's text needs 78 with its terminator, and a longer value makes the
  // query fail, which gives the default.
  DWORD size = sizeof text;
  if (::RegQueryValueExW(key.Get(), ValueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
    return DefaultGuid;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size % 2 != 0) return DefaultGuid;
  const std::size_t count = size / sizeof(wchar_t);
  // The registry does not ensure a terminator, and CLSIDFromString also accepts program names,
  // which the brace test keeps out.
  if (text[count - 1] != L'\0' || text[0] != L'{') return DefaultGuid;
  GUID guid;
  if (FAILED(::CLSIDFromString(text, &guid))) return DefaultGuid;
  return guid;
}

}  // namespace

GUID TrayNotifyManager::GetTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  if (!guid_read) {
    kept_guid = ReadStoredGuid();
    guid_read = true;
  }
  return kept_guid;
}

void TrayNotifyManager::CreateTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  // Set first so that a later read does not replace the new or fallback GUID with the stored one.
  guid_read = true;
  try {
    GUID guid;
    if (::CoCreateGuid(&guid) != S_OK) {
      Logging::WriteGuiLogLine("New tray icon guid is not generated (CoCreateGuid didn't return S_OK).");
      kept_guid = NotGeneratedGuid;
      return;
    }
    kept_guid = guid;
    Logging::WriteGuiLogLine("New tray icon guid is generated.");
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    // An exception here ends in the handler below, which swaps the new GUID for FailedGuid.
    Util::WriteRegistryString(ValueName, text, AppRegistry::ApplicationKey);
  } catch (...) {
    Logging::WriteGuiLogLine("New tray icon guid is not generated.");
    kept_guid = FailedGuid;
  }
}

void TrayNotifyManager::ForgetTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  guid_read = false;
}

}  // namespace Tray
