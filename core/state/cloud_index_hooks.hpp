#pragma once
// What the directory contents getter tells the core's index about the cloud
// tree. The core implements it; the getter calls it with its tree lock held,
// so an implementation takes its own mutex inside and never calls back.
#include "core/state/cloud_tree.hpp"

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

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
};

}  // namespace sarvel::core::detail
