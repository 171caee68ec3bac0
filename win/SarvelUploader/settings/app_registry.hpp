#pragma once
// Stands for the application's registry values until the settings subsystem
// is built: the analytics device id and the UAC switch.
#include <string>

namespace AppRegistry {

// The application's per-user key.
extern const wchar_t* const ApplicationKey;

// "AppTallyraDeviceId" as UTF-8; empty when missing.
std::string GetDeviceId();
// Writes nothing for a text that is not UTF-8; failures are swallowed.
void SetDeviceId(const std::string& id);

}  // namespace AppRegistry

namespace Util {

// False only when the machine's "EnableLUA" is a DWORD 0.
bool IsUacEnabled();

}  // namespace Util
