#pragma once
// Watches single local paths (the local files of transfer tasks) and tells
// its listener when one is created, deleted, changed or renamed.
#include <boost/filesystem/path.hpp>
#include <cstdint>

namespace sarvel::core::detail {

class fs_monitor {
public:
  virtual ~fs_monitor() = default;
  // The watch id of the path, never 0; watching a path again returns the same
  // id and needs one more unwatch. Callable from any thread.
  virtual std::uint64_t watch(const boost::filesystem::path& p) = 0;
  // Removes one registration; an unknown id is ignored. Callable from any
  // thread, also from the listener.
  virtual void unwatch(std::uint64_t id) = 0;
};

}  // namespace sarvel::core::detail
