// Verification of downloaded content: the mismatch count per path.
#include "core/engine/core_impl.hpp"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <map>

namespace sarvel::core::detail {

namespace {

// Shared by every core of the process; its own lock, as two cores may count at once.
struct download_mismatch_table {
  boost::mutex lock;
  std::map<boost::filesystem::path, std::uint32_t> counts;
};

download_mismatch_table& download_mismatches() {
  static download_mismatch_table table;
  return table;
}

}  // namespace

std::uint32_t core_impl::download_mismatch_count(const boost::filesystem::path& path) {
  auto& table = download_mismatches();
  boost::lock_guard<boost::mutex> guard(table.lock);
  const auto found = table.counts.find(path);
  return found == table.counts.end() ? 0 : found->second;
}

void core_impl::count_download_mismatch(const boost::filesystem::path& path) {
  auto& table = download_mismatches();
  boost::lock_guard<boost::mutex> guard(table.lock);
  ++table.counts[path];
}

}  // namespace sarvel::core::detail
