// Least shape of the restore uploader's queue.
#include "core/engine/restore_uploader.hpp"

#include <algorithm>

namespace sarvel::core::detail {

void restore_uploader::add(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
                           std::uint64_t size) {
  const bool queued = std::any_of(queued_.begin(), queued_.end(), [&](const entry& e) { return e.sha256 == sha256; });
  if (!queued) queued_.push_back(entry{path, md5, sha256, size});
}

// Nothing is uploaded yet, so every queued entry belongs to an earlier pass.
void restore_uploader::prune() { queued_.clear(); }

}  // namespace sarvel::core::detail
