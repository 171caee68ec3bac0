#include "core/fs/hard_link.hpp"

#include <boost/filesystem/operations.hpp>
#include <windows.h>

namespace sarvel::core::detail {

boost::system::error_code create_hard_link(const boost::filesystem::path& new_path,
                                           const boost::filesystem::path& existing) {
  boost::system::error_code ignored;
  boost::filesystem::remove(new_path, ignored);
  if (CreateHardLinkW(new_path.c_str(), existing.c_str(), nullptr)) return boost::system::error_code();
  return boost::system::error_code(static_cast<int>(GetLastError()), boost::system::system_category());
}

}  // namespace sarvel::core::detail
