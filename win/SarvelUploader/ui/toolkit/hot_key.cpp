#include "win/SarvelUploader/ui/toolkit/hot_key.hpp"

#include <windows.h>

namespace HotKeys {

namespace {

bool IsExtendedKey(unsigned key) {
  switch (key) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_DIVIDE: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

struct ModifierNames {
  std::wstring ctrl, alt, shift;
};

// Worked out once per process and kept.
const ModifierNames& Names() {
  static const ModifierNames names = {GetKeyNameText(VK_CONTROL, false), GetKeyNameText(VK_MENU, false),
                                      GetKeyNameText(VK_SHIFT, false)};
  return names;
}

}  // namespace

std::wstring GetKeyNameText(unsigned key_code, bool extended_rule) {
  UINT scan = ::MapVirtualKeyW(key_code, MAPVK_VK_TO_VSC);
  if (extended_rule && IsExtendedKey(key_code)) scan += 0x100;
  wchar_t text[256] = {};
  if (::GetKeyNameTextW(static_cast<LONG>(scan << 16), text, 256) == 0) return L"??";
  return text;
}

std::wstring GetModifierPrefix(unsigned modifiers) {
  std::wstring prefix;
  if (modifiers & MOD_WIN) prefix += L"Win+";
  if (modifiers & MOD_CONTROL) prefix += Names().ctrl + L"+";
  if (modifiers & MOD_ALT) prefix += Names().alt + L"+";
  if (modifiers & MOD_SHIFT) prefix += Names().shift + L"+";
  return prefix;
}

std::wstring GetText(const HotKey& hot_key) {
  const unsigned key = static_cast<unsigned>(hot_key.key_code);
  std::wstring name;
  if (key == VK_SNAPSHOT)
    name = L"PrtScr";
  else if (key == VK_LWIN || key == VK_RWIN)
    name = L"Win";
  else if (key != 0)
    name = GetKeyNameText(key);
  return GetModifierPrefix(static_cast<unsigned>(hot_key.modifiers)) + name;
}

}  // namespace HotKeys
