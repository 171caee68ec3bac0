// The special folders (downloads, photo stream, screenshots) of the sync
// root. Until their table is built it is empty: no folder is special.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

bool core_impl::is_special_folder(const boost::filesystem::path&) const { return false; }

}  // namespace sarvel::core::detail
