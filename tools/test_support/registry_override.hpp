#pragma once
// While it lives, a root key of this process (HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE) is a fresh empty key of its own, so that tests of
// registry values neither see nor change the prefix's, nor one another's when
// test programs run side by side.
#include <windows.h>

#include <string>

namespace sarvel::test {

class registry_override {
public:
  explicit registry_override(HKEY root) : root_(root) {
    static int serial = 0;
    path_ = L"Software\\SarvelTests\\override-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                          nullptr) == ERROR_SUCCESS)
      active_ = ::RegOverridePredefKey(root_, key_) == ERROR_SUCCESS;
  }
  ~registry_override() {
    if (active_) ::RegOverridePredefKey(root_, nullptr);
    if (key_) ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  registry_override(const registry_override&) = delete;
  registry_override& operator=(const registry_override&) = delete;

  bool active() const { return active_; }

private:
  HKEY root_;
  HKEY key_ = nullptr;
  bool active_ = false;
  std::wstring path_;
};

}  // namespace sarvel::test
