#pragma once
// Hidden and read-only attributes, a presence test that counts items held by
// the system, and copy, move and size of folder trees.
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <utility>

namespace sarvel::core::detail {

struct file_id;

enum file_attribute_flag : int { attribute_hidden = 1, attribute_read_only = 2 };

// Flags of the item, or -1 when they cannot be read.
int get_file_attributes(const boost::filesystem::path& p);
// Adds and removes flags; returns the flags as they were, or -1 (nothing set).
int set_file_attributes(const boost::filesystem::path& p, int add, int remove);
bool path_exists(const boost::filesystem::path& p);
// A path that could not be read counts as gone only when the system answers
// "not found" while the reference folder is still there as the same folder:
// access denied, device errors and a vanished or replaced sync root say
// nothing about the items below it.
bool local_path_gone(const boost::filesystem::path& p, const boost::filesystem::path& reference,
                     const file_id& reference_id);
// The folder exists and carries the identity (never for the zero identity).
bool is_same_folder(const boost::filesystem::path& folder, const file_id& id);

bool copy_tree(const boost::filesystem::path& from, const boost::filesystem::path& to,
               boost::system::error_code& error, bool overwrite);
bool move_tree(const boost::filesystem::path& from, const boost::filesystem::path& to,
               boost::system::error_code& error, bool overwrite);
// The bytes of one file, or of all files below a folder; none on a file-system error.
boost::optional<std::uint64_t> path_total_size(const boost::filesystem::path& p);

}  // namespace sarvel::core::detail
