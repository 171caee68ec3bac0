// The core's own folders inside the sync root.
#include "core/engine/core_impl.hpp"

#include <boost/filesystem/path.hpp>

namespace sarvel::core::detail {

const char* core_impl::data_folder_name() { return ".sync"; }

boost::filesystem::path core_impl::data_path() { return boost::filesystem::path(data_folder_name()); }

boost::filesystem::path core_impl::tmp_path() const { return sync_folder / data_path() / "tmp"; }

}  // namespace sarvel::core::detail
