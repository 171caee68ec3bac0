// Names of the download's temporary files, the resume range and the folders
// the download writes into.
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace sarvel::core::detail {

namespace {

bool download_names_not_found(const boost::system::error_code& error) {
  return error == boost::system::errc::no_such_file_or_directory;
}

}  // namespace

boost::filesystem::path core_impl::download_partial_path(const download_task& t) const {
  const std::string key = wide_to_utf8(t.path().wstring()) + "/?";
  return tmp_path() / ("~" + md5_to_base32(md5_of_string(key)) + t.sha256.to_base32());
}

boost::filesystem::path core_impl::download_verified_path(const sha256_hash& sha256,
                                                          const boost::filesystem::path& tmp) {
  return tmp / ("~" + md5_to_base32(md5_of_string(sha256.to_base32() + "/verified")));
}

boost::filesystem::path core_impl::download_verified_path(const sha256_hash& sha256) const {
  return download_verified_path(sha256, tmp_path());
}

std::string core_impl::resume_range(const boost::filesystem::path& local) {
  if (local.empty()) return std::string();
  boost::system::error_code error;
  const auto status = boost::filesystem::status(local, error);
  if (error || !boost::filesystem::is_regular_file(status)) return std::string();
  const auto size = boost::filesystem::file_size(local, error);
  if (error) return std::string();
  return "bytes=" + std::to_string(size) + "-";
}

bool core_impl::ensure_local_directory(const boost::filesystem::path& directory) const {
  return ensure_local_directory(directory, sync_folder);
}

bool core_impl::ensure_local_directory(const boost::filesystem::path& directory, const boost::filesystem::path& root) {
  boost::filesystem::path current = directory;
  boost::filesystem::path tail;
  for (;;) {
    boost::system::error_code error;
    const auto status = boost::filesystem::status(current, error);
    // Anything but "not there" (in use, access denied) is a real failure.
    if (error && !download_names_not_found(error)) return false;
    if (!error && boost::filesystem::is_directory(status)) {
      if (tail.empty()) return true;
      boost::filesystem::create_directories(current / tail, error);
      return !error;
    }
    if (current == root || !current.has_parent_path() || current.parent_path() == current) return false;
    boost::filesystem::remove(current, error);
    boost::system::error_code again;
    if (boost::filesystem::exists(boost::filesystem::symlink_status(current, again))) return false;
    tail = current.filename() / tail;
    current = current.parent_path();
  }
}

}  // namespace sarvel::core::detail
