#pragma once
// A second name for an existing file on the same volume.
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

// Removes what is at new_path first (that error is ignored; callers check the
// result by reading the new name back).
boost::system::error_code create_hard_link(const boost::filesystem::path& new_path,
                                           const boost::filesystem::path& existing);

}  // namespace sarvel::core::detail
