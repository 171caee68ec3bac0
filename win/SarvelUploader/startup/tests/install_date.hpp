#pragma once
// Gives "InstallDate" of the Windows installation a value for one test and
// puts the machine's value back afterwards. Test programs of one prefix take
// turns through a named mutex, so that none reads or restores another's value.
#include <windows.h>

#include <gtest/gtest.h>

namespace sarvel::test {

class InstallDate {
public:
  InstallDate() : turn_(::CreateMutexW(nullptr, FALSE, L"Local\\SarvelTestInstallDate")) {
    ::WaitForSingleObject(turn_, INFINITE);
    EXPECT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                             KEY_QUERY_VALUE | KEY_SET_VALUE, &key_));
    DWORD size = sizeof saved_;
    had_ = ::RegQueryValueExW(key_, L"InstallDate", nullptr, &type_, saved_, &size) == ERROR_SUCCESS;
    size_ = size;
  }
  ~InstallDate() {
    if (had_) {
      ::RegSetValueExW(key_, L"InstallDate", 0, type_, saved_, size_);
    } else {
      ::RegDeleteValueW(key_, L"InstallDate");
    }
    ::RegCloseKey(key_);
    ::ReleaseMutex(turn_);
    ::CloseHandle(turn_);
  }
  InstallDate(const InstallDate&) = delete;
  InstallDate& operator=(const InstallDate&) = delete;

  void Set(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key_, L"InstallDate", 0, type, static_cast<const BYTE*>(data), size));
  }
  void Set(DWORD value) { Set(REG_DWORD, &value, sizeof value); }
  void Remove() { ::RegDeleteValueW(key_, L"InstallDate"); }

private:
  HANDLE turn_;
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = 0;
  BYTE saved_[64] = {};
  DWORD size_ = 0;
};

}  // namespace sarvel::test
