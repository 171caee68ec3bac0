#pragma once
// Least shape of the restore uploader: it keeps the offers the core makes
// (one per SHA-256) until the transfer managers upload them.
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class restore_uploader {
public:
  struct entry {
    boost::filesystem::path path;
    std::string md5;
    std::string sha256;
    std::uint64_t size = 0;
  };
  // Queues an upload unless one for the same SHA-256 is queued.
  void add(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
           std::uint64_t size);
  // Drops the queued entries of earlier passes.
  void prune();
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }

  bool paused() const { return paused_; }
  const std::vector<entry>& queued() const { return queued_; }

private:
  std::vector<entry> queued_;
  bool paused_ = false;
};

}  // namespace sarvel::core::detail
