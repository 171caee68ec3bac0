#pragma once
// Uploads held back for lack of space: one entry per path, taken by size.
#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <map>

namespace sarvel::core::detail {

class space_wait_queue {
public:
  typedef std::multimap<std::uint64_t, boost::filesystem::path> size_map;
  typedef size_map::const_iterator const_iterator;

  // Filing a path again replaces its entry: a file that changed size while it
  // waited must not be counted twice against the free space.
  void file(const boost::filesystem::path& path, std::uint64_t size) {
    erase(path);
    by_path_[path] = by_size_.emplace(size, path);
  }
  bool erase(const boost::filesystem::path& path) {
    const auto found = by_path_.find(path);
    if (found == by_path_.end()) return false;
    by_size_.erase(found->second);
    by_path_.erase(found);
    return true;
  }
  const_iterator erase(const_iterator at) {
    by_path_.erase(at->second);
    return by_size_.erase(at);
  }
  void clear() {
    by_size_.clear();
    by_path_.clear();
  }
  std::size_t count(const boost::filesystem::path& path) const { return by_path_.count(path); }
  bool empty() const { return by_size_.empty(); }
  std::size_t size() const { return by_size_.size(); }
  // In size order; equal sizes in the order they were filed.
  const_iterator begin() const { return by_size_.begin(); }
  const_iterator end() const { return by_size_.end(); }
  const_iterator lower_bound(std::uint64_t size) const { return by_size_.lower_bound(size); }

private:
  size_map by_size_;
  std::map<boost::filesystem::path, size_map::iterator> by_path_;
};

}  // namespace sarvel::core::detail
