#pragma once
// What the download tests read of the core: the local status refreshes asked for.
#include "core/engine/core_impl.hpp"
#include "core/tasks/local_status_containers.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>

namespace sarvel::core::detail {

// Refreshes of the path waiting in the core, queued or held in the backlog
// until the first listing; every path when `p` is empty.
inline std::size_t local_refreshes_of(const core_impl& core, const boost::filesystem::path& p = {}) {
  std::size_t n = 0;
  for (const auto& e : core.local_status_backlog)
    if (p.empty() || e.path == p) ++n;
  for (const auto& e : *core.pending_local_status)
    if (p.empty() || e.path == p) ++n;
  return n;
}

}  // namespace sarvel::core::detail
