#include "core/fs/local_path_exists.hpp"

#include <windows.h>

namespace sarvel::core::detail {

bool local_path_exists(const boost::filesystem::path& p) {
  if (::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace sarvel::core::detail
