#pragma once
// The managers' tests: a cloud listing over the emulator for a wholly synced
// tree the index knows nothing of, so listings are the cloud's.
#include "core/state/cloud_index_hooks.hpp"

namespace sarvel::core::detail {

class cloud_only_hooks : public cloud_index_hooks {
public:
  void on_index_snapshot(bool, const cloud_item_ptr&, std::uint64_t) override {}
  void on_index_deltas(bool, const cloud_change_map&, std::uint64_t, std::uint64_t, std::int32_t) override {}
  void on_diff_page(bool) override {}
  void apply_cloud_tree(const cloud_item_ptr&, const std::string&) override {}
  void on_cloud_item_changed(const std::string&, const boost::posix_time::ptime&, bool, const std::string&) override {}
  tree_comparison compare_trees(const cloud_item_ptr&, std::uint64_t) override { return tree_comparison{true, true}; }
  bool is_wholly_synced(const std::string&) override { return true; }
  int sync_state(const std::string&) override { return 3; }
  local_folder_view local_view(const std::string&) override { return local_folder_view(); }
  bool index_has_path(const std::string&) override { return false; }
  std::string index_resource_id(const std::string&) override { return std::string(); }
};

}  // namespace sarvel::core::detail
