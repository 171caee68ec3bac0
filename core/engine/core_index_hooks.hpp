#pragma once
// The engine as the REST reader of the cloud tree sees it. Bound to a weak
// pointer: once the engine is gone every call does nothing.
#include "core/state/cloud_index_hooks.hpp"

#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class core_impl;

class core_index_hooks : public cloud_index_hooks {
public:
  explicit core_index_hooks(const boost::weak_ptr<core_impl>& core) : core_(core) {}

  void on_index_snapshot(bool success, const cloud_item_ptr& root, std::uint64_t revision) override;
  void on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision,
                       std::uint64_t base_revision, std::int32_t http_status) override;
  void on_diff_page(bool snapshot) override;
  void apply_cloud_tree(const cloud_item_ptr& node, const std::string& revision) override;
  void on_cloud_item_changed(const std::string& path, const boost::posix_time::ptime& modified, bool flag,
                             const std::string& revision) override;
  tree_comparison compare_trees(const cloud_item_ptr& root, std::uint64_t revision) override;
  bool is_wholly_synced(const std::string& path) override;
  int sync_state(const std::string& path) override;
  local_folder_view local_view(const std::string& path) override;
  bool index_has_path(const std::string& path) override;
  std::string index_resource_id(const std::string& path) override;

private:
  boost::weak_ptr<core_impl> core_;
};

}  // namespace sarvel::core::detail
