#pragma once
// Whether something stands at a local path; a file in use by another process counts as there.
#include <boost/filesystem/path.hpp>

namespace sarvel::core::detail {

bool local_path_exists(const boost::filesystem::path& p);

}  // namespace sarvel::core::detail
