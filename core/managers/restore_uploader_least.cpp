// Least shape of the restore uploader's queue.
#include "core/managers/restore_uploader.hpp"

#include <algorithm>

namespace sarvel::core::detail {

restore_uploader::restore_uploader(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                   const std::string& token, sarvel::core::logging::log_stream& log)
    : io_(io), client_(client), token_(token), log_(log) {}

void restore_uploader::add(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
                           std::uint64_t size) {
  const bool queued = std::any_of(queued_.begin(), queued_.end(), [&](const entry& e) { return e.sha256 == sha256; });
  if (!queued) queued_.push_back(entry{path, md5, sha256, size});
}

// Nothing is uploaded yet, so every queued entry belongs to an earlier pass.
void restore_uploader::prune() { queued_.clear(); }

// No step runs yet: holding the queue is all there is to pause.
void restore_uploader::pause() { paused_ = true; }

void restore_uploader::resume() { paused_ = false; }

}  // namespace sarvel::core::detail
