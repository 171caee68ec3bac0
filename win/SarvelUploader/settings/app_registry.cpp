#include "win/SarvelUploader/settings/app_registry.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

namespace AppRegistry {

const wchar_t* const ApplicationKey = L"Software\\Quorin\\Sarvel.2";

namespace {

const wchar_t* const DeviceIdValue = L"AppTallyraDeviceId";

}  // namespace

std::string GetDeviceId() {
  std::wstring id;
  if (!Util::ReadRegistryString(DeviceIdValue, id, ApplicationKey)) return std::string();
  return sarvel::core::detail::wide_to_utf8_strict(id);
}

void SetDeviceId(const std::string& id) {
  const std::wstring wide = sarvel::core::detail::utf8_to_wide(id);
  // The conversion marks undecodable bytes instead of failing; such a text is not stored.
  if (sarvel::core::detail::wide_to_utf8(wide) != id) return;
  Util::WriteRegistryString(DeviceIdValue, wide, ApplicationKey);
}

}  // namespace AppRegistry

namespace Util {

bool IsUacEnabled() {
  DWORD enabled = 1;
  return !(ReadDwordValue(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", HKEY_LOCAL_MACHINE,
                          L"EnableLUA", enabled) &&
           enabled == 0);
}

}  // namespace Util
