// The one local rename of the core: replaces on request, copies across volumes
// and tells the shell about renamed folders.
#include "core/engine/core_impl.hpp"

#include <windows.h>
#include <shlobj.h>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

namespace {

boost::system::error_code local_rename_last_error() {
  return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

// A file, an empty folder or a link; never onto an existing item.
void local_rename_copy(const boost::filesystem::path& from, const boost::filesystem::path& to,
                       boost::system::error_code& error) {
  const auto status = boost::filesystem::symlink_status(from, error);
  if (error) return;
  if (boost::filesystem::is_symlink(status)) {
    boost::filesystem::copy_symlink(from, to, error);
  } else if (boost::filesystem::is_directory(status)) {
    if (!::CreateDirectoryW(to.c_str(), nullptr)) error = local_rename_last_error();
  } else if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    error = local_rename_last_error();
  }
}

}  // namespace

bool core_impl::rename_local(const boost::filesystem::path& from, const boost::filesystem::path& to,
                             boost::system::error_code& error, bool replace) {
  error.clear();
  try {
    // Without the replace flag, an item that appeared at the target stays.
    const DWORD flags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) error = local_rename_last_error();
    if (error == boost::system::errc::cross_device_link) {
      error.clear();
      local_rename_copy(from, to, error);
      if (!error) {
        boost::filesystem::remove(from, error);
        // A folder with content cannot leave its volume this way: the empty
        // folder made for it must not stay behind at the target.
        boost::system::error_code ignored;
        if (error && boost::filesystem::is_directory(boost::filesystem::symlink_status(to, ignored)))
          boost::filesystem::remove(to, ignored);
      }
    }
    if (error) return false;
    boost::system::error_code status_error;
    if (boost::filesystem::is_directory(boost::filesystem::status(to, status_error))) {
      const std::wstring old_name = boost::filesystem::absolute(from).wstring();
      const std::wstring new_name = boost::filesystem::absolute(to).wstring();
      if (old_name.size() <= MAX_PATH && new_name.size() <= MAX_PATH)
        ::SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_PATHW, old_name.c_str(), new_name.c_str());
    }
    return true;
  } catch (const boost::filesystem::filesystem_error& e) {
    error = e.code();
  } catch (...) {
    error = boost::system::error_code(ERROR_GEN_FAILURE, boost::system::system_category());
  }
  return false;
}

}  // namespace sarvel::core::detail
