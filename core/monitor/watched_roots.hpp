#pragma once
// The core's table of watched synced roots: which watcher reports the changes
// of which local path, and for which sync path. Looked up by watch path (an
// event's directory) and pruned by sync path (a deleted or moved item and
// everything below it). Several sync paths may share one watch path and one
// watcher; a watcher lives as long as some entry holds it.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <map>
#include <utility>

namespace sarvel::core::win {
class win_iocp_dir_monitor_service;
}

namespace sarvel::core::detail {

template <class T, int N>
class pool_io_object;
template <class Impl>
class basic_dir_monitor_service;
template <class Service>
class basic_dir_monitor;

// The core's watcher: a directory watcher counted as one unit of work on the core's pool.
using core_dir_monitor =
    pool_io_object<basic_dir_monitor<basic_dir_monitor_service<win::win_iocp_dir_monitor_service>>, 1>;

class watched_root_table {
public:
  struct watched_root {
    boost::filesystem::path sync_path;
    // The watched directory, or for a single item that directory joined with the item's name.
    boost::filesystem::path watch_path;
    boost::shared_ptr<core_dir_monitor> monitor;
    bool single_item = false;
  };

private:
  using by_sync_type = std::map<boost::filesystem::path, watched_root>;
  using by_watch_type = std::multimap<boost::filesystem::path, by_sync_type::iterator>;

public:
  // Positions walk the entries in watch-path order (component by component).
  class position {
  public:
    position() = default;
    const watched_root& operator*() const { return it_->second->second; }
    const watched_root* operator->() const { return &it_->second->second; }
    position& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const position& other) const { return it_ == other.it_; }
    bool operator!=(const position& other) const { return it_ != other.it_; }

  private:
    friend class watched_root_table;
    explicit position(by_watch_type::const_iterator it) : it_(it) {}
    by_watch_type::const_iterator it_;
  };

  // Replaces the entry of the sync path, if any.
  void add(const boost::filesystem::path& sync_path, const boost::filesystem::path& watch_path,
           const boost::shared_ptr<core_dir_monitor>& monitor, bool single_item);
  std::pair<position, position> equal_range(const boost::filesystem::path& watch_path) const;
  position lower_bound(const boost::filesystem::path& watch_path) const;
  position begin() const { return position(by_watch_.begin()); }
  position end() const { return position(by_watch_.end()); }
  // Empty for end().
  boost::filesystem::path sync_path_of(position at) const;
  position erase(position at);
  // The entry of the sync path and every entry below it; siblings that only
  // share a name prefix stay.
  void remove_subtree(const boost::filesystem::path& sync_path);
  void clear();
  // The entry of the sync path; end() when none.
  position find(const boost::filesystem::path& sync_path) const;
  std::size_t size() const { return by_sync_.size(); }
  bool empty() const { return by_sync_.empty(); }

private:
  void erase_sync(by_sync_type::iterator entry);

  by_sync_type by_sync_;
  by_watch_type by_watch_;
};

// True when `path` is `base` or lies below it, component by component.
bool path_within(const boost::filesystem::path& path, const boost::filesystem::path& base);

}  // namespace sarvel::core::detail
