#pragma once
// Makes symbolic links and junctions for the link tests. Each maker reports
// success only when a reparse point now stands at the link's path.
#include <boost/filesystem/path.hpp>
#include <windows.h>
#include <winioctl.h>
#include <cstring>
#include <string>
#include <vector>

namespace sarvel::test {

// Why a link test cannot run here. Wine 8 refuses FSCTL_SET_REPARSE_POINT
// (ERROR_NOT_SUPPORTED), and its CreateSymbolicLinkW reports success without
// making anything, so no reparse point can be made under it.
inline const char* const no_links_here =
    "links cannot be made here (Wine 8: FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED and "
    "CreateSymbolicLinkW returns success without making a link)";

inline bool is_reparse_point(const boost::filesystem::path& link) {
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

inline bool make_symlink(const boost::filesystem::path& link, const std::wstring& target, bool directory) {
  // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE.
  const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 2;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 && is_reparse_point(link);
}

// A junction with both names set, as the system's own tools write it.
inline bool make_mount_point(const boost::filesystem::path& link, const std::wstring& absolute_target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BOOL ok = FALSE;
  if (handle != INVALID_HANDLE_VALUE) {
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
    ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                         &returned, nullptr);
    CloseHandle(handle);
  }
  // Leave no plain folder behind for the fallback to trip over.
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok != 0 && is_reparse_point(link);
}

// A link to a folder that the code under test must never follow: a junction
// where the system makes one, else a directory symbolic link.
inline bool make_junction(const boost::filesystem::path& link, const std::wstring& absolute_target) {
  return make_mount_point(link, absolute_target) || make_symlink(link, absolute_target, true);
}

}  // namespace sarvel::test
