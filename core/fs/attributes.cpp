#include "core/fs/attributes.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"

#include <boost/filesystem/operations.hpp>
#include <windows.h>

namespace sarvel::core::detail {
namespace fs = boost::filesystem;
namespace {

// Our flags and the Windows attributes have the two bits swapped.
DWORD to_windows(int flags) {
  DWORD attributes = 0;
  if (flags & attribute_hidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (flags & attribute_read_only) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

int from_windows(DWORD attributes) {
  int flags = 0;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) flags |= attribute_hidden;
  if (attributes & FILE_ATTRIBUTE_READONLY) flags |= attribute_read_only;
  return flags;
}

boost::system::error_code generic_error(boost::system::errc::errc_t code) {
  return boost::system::errc::make_error_code(code);
}

// A link or junction is moved as itself; entering it would carry its target's
// contents out of a folder that lies outside the tree.
bool is_link(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A folder already being copied above this one (a link to an ancestor, or the
// destination inside the source) would make the copy endless.
bool is_on_chain(const fs::path& folder, const std::vector<fs::path>& chain) {
  for (const auto& open : chain) {
    boost::system::error_code error;
    if (fs::equivalent(folder, open, error) && !error) return true;
  }
  return false;
}

bool prepare_destination(const fs::path& from, const fs::path& to, boost::system::error_code& error, bool overwrite) {
  if (!path_exists(from) || !fs::is_directory(from)) {
    error = generic_error(boost::system::errc::no_such_file_or_directory);
    return false;
  }
  const bool exists = path_exists(to);
  if (exists && !overwrite) {
    error = generic_error(boost::system::errc::file_exists);
    return false;
  }
  if (!exists && !fs::create_directory(to)) {
    error = generic_error(boost::system::errc::io_error);
    return false;
  }
  return true;
}

bool copy_level(const fs::path& from, const fs::path& to, boost::system::error_code& error, bool overwrite,
                std::vector<fs::path>& chain) {
  if (!prepare_destination(from, to, error, overwrite)) return false;
  chain.push_back(from);
  chain.push_back(to);
  for (fs::directory_iterator it(from), end; it != end; ++it) {
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(it->path())) {
      if (is_on_chain(it->path(), chain)) continue;
      if (!copy_level(it->path(), target, error, overwrite, chain)) return false;
    } else {
      fs::copy_file(it->path(), target,
                    overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none);
    }
  }
  chain.pop_back();
  chain.pop_back();
  return true;
}

bool move_level(const fs::path& from, const fs::path& to, boost::system::error_code& error, bool overwrite) {
  if (!prepare_destination(from, to, error, overwrite)) return false;
  for (fs::directory_iterator it(from), end; it != end; ++it) {
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(it->path()) && !is_link(it->path())) {
      if (!move_level(it->path(), target, error, overwrite)) return false;
    } else {
      if (overwrite) fs::remove(target);
      fs::rename(it->path(), target);
    }
  }
  fs::remove(from);
  return true;
}

}  // namespace

int get_file_attributes(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? -1 : from_windows(attributes);
}

int set_file_attributes(const fs::path& p, int add, int remove) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  SetFileAttributesW(p.c_str(), (attributes | to_windows(add)) & ~to_windows(remove));
  return from_windows(attributes);
}

bool path_exists(const fs::path& p) {
  if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool is_same_folder(const fs::path& folder, const file_id& id) {
  if (id == file_id()) return false;
  boost::system::error_code error;
  const file_record record(error, folder, false);
  return !error && record.kind() == kind_directory && record.id == id;
}

bool local_path_gone(const fs::path& p, const fs::path& reference, const file_id& reference_id) {
  if (GetFileAttributesW(long_path_of(p.native(), false).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return false;
  return is_same_folder(reference, reference_id);
}

bool copy_tree(const fs::path& from, const fs::path& to, boost::system::error_code& error, bool overwrite) {
  try {
    std::vector<fs::path> chain;
    return copy_level(from, to, error, overwrite, chain);
  } catch (const fs::filesystem_error& e) {
    error = e.code();
    return false;
  }
}

bool move_tree(const fs::path& from, const fs::path& to, boost::system::error_code& error, bool overwrite) {
  try {
    return move_level(from, to, error, overwrite);
  } catch (const fs::filesystem_error& e) {
    error = e.code();
    return false;
  }
}

boost::optional<std::uint64_t> path_total_size(const fs::path& p) {
  try {
    if (!fs::is_directory(p)) return std::uint64_t(fs::file_size(p));
    std::uint64_t total = 0;
    // Links are not entered: their targets lie outside the tree (or above it).
    for (fs::recursive_directory_iterator it(p), end; it != end; ++it) {
      if (!fs::is_directory(it->path())) total += fs::file_size(it->path());
    }
    return total;
  } catch (const fs::filesystem_error&) {
    return boost::none;
  }
}

}  // namespace sarvel::core::detail
