// What uploads ask of the special folders; least shapes until those exist.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

bool core_impl::in_photostream_folder(const boost::filesystem::path&) const { return false; }

void core_impl::recreate_special_folder(const boost::filesystem::path&) {}

}  // namespace sarvel::core::detail
