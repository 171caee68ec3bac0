#include "core/fs/symlinks.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"

#include <windows.h>

namespace sarvel::core::detail {

bool resolve_symlinks(symlink_resolution& resolution, const boost::filesystem::path& p,
                      boost::system::error_code& error) {
  resolution.input = normalize_win_path(p.native());
  return resolve_link_chain(resolution.resolved, resolution.input, error);
}

bool resolve_symlinks_of(symlink_resolution& resolution, const boost::filesystem::path& p) {
  boost::system::error_code ignored;
  return resolve_symlinks(resolution, p, ignored);
}

bool resolve_link_chain(boost::filesystem::path& resolved, const boost::filesystem::path& p,
                        boost::system::error_code& error) {
  resolved = p;
  if (p.empty()) return true;
  if (split_root(p.native()).second.empty()) return true;

  bool reached_item = false;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    boost::filesystem::path long_form = resolved;
    to_long_path(long_form);
    // Nearly every item on the way is no link, and its attributes, asked
    // without opening it, say so: a record opens the item, two calls into
    // Wine's server for each folder up to the drive, at every upload.
    const DWORD attributes = GetFileAttributesW(long_form.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      error.clear();
      reached_item = true;
      break;
    }
    const file_record record(error, long_form, false);
    if (error) return false;
    if (record.kind() != kind_link) {
      reached_item = true;
      break;
    }
    const boost::filesystem::path target = read_reparse_point(long_path_of(resolved.native(), false), error);
    if (error) return false;
    resolved = normalize_win_path(absolute_path_from(resolved.parent_path(), target).native());
  }

  boost::filesystem::path resolved_parent;
  if (!resolve_link_chain(resolved_parent, resolved.parent_path(), error)) return false;
  resolved = resolved_parent / resolved.filename();
  return reached_item;
}

boost::filesystem::path read_link_target(const boost::filesystem::path& p) {
  boost::system::error_code error;
  boost::filesystem::path target = read_reparse_point(long_path_of(p.native(), false), error);
  if (error) return boost::filesystem::path();
  return target;
}

}  // namespace sarvel::core::detail
