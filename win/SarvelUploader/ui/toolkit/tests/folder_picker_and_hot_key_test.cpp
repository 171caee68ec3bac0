#include "win/SarvelUploader/ui/toolkit/folder_picker_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/hot_key.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

namespace {

TEST(FolderPickerDialog, IsExcludedByWholeElementsIgnoringCase) {
  FolderPickerDialog picker;
  EXPECT_FALSE(picker.IsExcluded(L"C:\\Users\\X")) << "nothing excluded, all allowed";
  picker.excludedFolders = {L"C:\\Users\\X\\Sarvel", L"D:\\Photos"};
  const struct {
    const wchar_t* path;
    bool excluded;
  } cases[] = {
      {L"C:\\Users\\X\\Sarvel", true},
      {L"C:\\Users\\X\\Sarvel\\Photos", true},
      // The file system ignores case, so must the check (else the sync
      // folder could become the auto-upload folder).
      {L"c:\\users\\x\\sarvel\\Photos", true},
      {L"C:\\USERS\\X\\SARVEL", true},
      {L"C:\\Users\\X\\Sarvel\\", true},  // a trailing separator
      {L"D:\\Photos\\2019", true},
      {L"D:\\Photos2019", false},  // its text starts with the folder's, its element differs
      {L"D:\\Photo", false},
      {L"C:\\Users\\X", false},
      {L"E:\\Photos", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.excluded, picker.IsExcluded(c.path)) << c.path;
  picker.excludedFolders = {L"D:\\Photos\\"};
  EXPECT_TRUE(picker.IsExcluded(L"d:\\photos")) << "a trailing separator on the excluded side";
}

TEST(FolderPickerDialog, InitialFolderFromAWellKnownOne) {
  FolderPickerDialog picker;
  picker.SetInitialFolder(CSIDL_PERSONAL);
  ASSERT_TRUE(picker.initialFolder);
  EXPECT_EQ(picker.initialFolderText.c_str(), picker.initialFolder);
  EXPECT_TRUE(picker.expandInitialFolder);
  wchar_t expected[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, expected);
  EXPECT_EQ(std::wstring(expected), picker.initialFolderText);
  // A folder that cannot be resolved changes nothing.
  FolderPickerDialog none;
  none.SetInitialFolder(0x7F);
  EXPECT_EQ(nullptr, none.initialFolder);
  EXPECT_FALSE(none.expandInitialFolder);
}

TEST(HotKeyText, ModifiersThenKeyName) {
  const std::wstring ctrl = HotKeys::GetKeyNameText(VK_CONTROL, false);
  const std::wstring alt = HotKeys::GetKeyNameText(VK_MENU, false);
  const std::wstring shift = HotKeys::GetKeyNameText(VK_SHIFT, false);
  // Wine names VK_CONTROL "Control" where Windows says "Ctrl".
  EXPECT_TRUE(ctrl == L"Ctrl" || ctrl == L"Control") << ctrl;
  EXPECT_EQ(L"Alt", alt);
  EXPECT_EQ(L"Shift", shift);
  const struct {
    int modifiers, key;
    std::wstring text;
  } cases[] = {
      {6, 0x31, ctrl + L"+" + shift + L"+1"},
      {MOD_ALT, VK_SNAPSHOT, alt + L"+PrtScr"},
      {0, VK_SNAPSHOT, L"PrtScr"},
      {MOD_WIN | MOD_SHIFT | MOD_ALT | MOD_CONTROL, 'A', L"Win+" + ctrl + L"+" + alt + L"+" + shift + L"+A"},
      {0, VK_LWIN, L"Win"},
      {MOD_CONTROL, 0, ctrl + L"+"},  // the prefix alone while only modifiers are held
      {0, 0, L""},
      {MOD_CONTROL, VK_HOME, ctrl + L"+" + HotKeys::GetKeyNameText(VK_HOME)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, HotKeys::GetText(HotKey{c.modifiers, c.key})) << c.text;
  // The extended bit tells the navigation keys from the keypad's.
  EXPECT_NE(HotKeys::GetKeyNameText(VK_HOME, true), HotKeys::GetKeyNameText(VK_HOME, false));
}

}  // namespace
