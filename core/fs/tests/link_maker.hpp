#pragma once
// Makes symbolic links and junctions for the link tests.
#include <boost/filesystem/path.hpp>
#include <windows.h>
#include <winioctl.h>
#include <cstring>
#include <string>
#include <vector>

namespace sarvel::test {

inline bool make_symlink(const boost::filesystem::path& link, const std::wstring& target, bool directory) {
  // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE.
  const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 2;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

// A junction with both names set, as the system's own tools write it.
inline bool make_junction(const boost::filesystem::path& link, const std::wstring& absolute_target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + absolute_target;
  const std::wstring& print = absolute_target;
  const USHORT sub_bytes = USHORT(substitute.size() * 2);
  const USHORT print_bytes = USHORT(print.size() * 2);
  std::vector<unsigned char> buffer(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
  const DWORD tag = 0xA0000003;
  const USHORT data_length = USHORT(buffer.size() - 8);
  const USHORT fields[4] = {0, sub_bytes, USHORT(sub_bytes + 2), print_bytes};
  std::memcpy(&buffer[0], &tag, 4);
  std::memcpy(&buffer[4], &data_length, 2);
  std::memcpy(&buffer[8], fields, 8);
  std::memcpy(&buffer[16], substitute.data(), sub_bytes);
  std::memcpy(&buffer[16 + sub_bytes + 2], print.data(), print_bytes);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                  &returned, nullptr);
  CloseHandle(handle);
  return ok != 0;
}

}  // namespace sarvel::test
