#pragma once
// What the directory contents getter tells the core's index about the cloud
// tree. The core implements it; the getter calls it with its tree lock held,
// so an implementation takes its own mutex inside and never calls back.
#include "core/state/cloud_tree.hpp"
#include "core/util/directory_contents_item.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace sarvel::core::detail {

// What the index answers when asked to compare the REST tree with its own.
struct tree_comparison {
  bool done = false;
  bool passed = false;
};

// The index's own view of a cloud folder that is not wholly synchronised.
struct local_folder_view {
  int status = 7;
  boost::shared_ptr<directory_contents> contents;
  // Names the listing hides; the empty name means the folder is gone.
  std::set<std::string> names;
};

class cloud_index_hooks {
public:
  virtual ~cloud_index_hooks() = default;
  virtual void on_index_snapshot(bool success, const cloud_item_ptr& root, std::uint64_t revision) = 0;
  virtual void on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision,
                               std::uint64_t base_revision, std::int32_t http_status) = 0;
  // true after an intermediate snapshot page, false after a deltas one.
  virtual void on_diff_page(bool snapshot) = 0;
  virtual void apply_cloud_tree(const cloud_item_ptr& node, const std::string& revision) = 0;
  virtual void on_cloud_item_changed(const std::string& path, const boost::posix_time::ptime& modified, bool flag,
                                     const std::string& revision) = 0;

  // Used by the listing side and the facade's index fallbacks.
  virtual tree_comparison compare_trees(const cloud_item_ptr& root, std::uint64_t revision) = 0;
  virtual bool is_wholly_synced(const std::string& path) = 0;
  // 1 not synced, 2 not synced with something synced below, 3 synced, 4 synced with something excluded below.
  virtual int sync_state(const std::string& path) = 0;
  virtual local_folder_view local_view(const std::string& path) = 0;
  virtual bool index_has_path(const std::string& path) = 0;
  virtual std::string index_resource_id(const std::string& path) = 0;
};

}  // namespace sarvel::core::detail
