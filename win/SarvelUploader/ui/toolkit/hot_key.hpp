#pragma once
// The text form of a keyboard shortcut, with the system's key names, as the
// tray menu and the shortcut edit show it: "Ctrl+Shift+1", "Alt+PrtScr".
// The shortcut value itself is the settings' own.
#include "win/SarvelUploader/settings/settings_values.hpp"

#include <string>

using HotKey = Settings::HotKey;

namespace HotKeys {

// The modifier prefix followed by the key name.
std::wstring GetText(const HotKey& hot_key);
// Only the prefix: each modifier's name and "+", Win, Ctrl, Alt, Shift.
std::wstring GetModifierPrefix(unsigned modifiers);
// The system's name of a virtual key; "??" when it has none.
std::wstring GetKeyNameText(unsigned key_code, bool extended_rule = true);

}  // namespace HotKeys
