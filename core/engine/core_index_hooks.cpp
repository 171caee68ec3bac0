/*
 * Passes calls on to the engine, locking the weak pointer for the length of one call so that the
 * engine cannot be destroyed halfway through it. Notifications are dropped when the lock fails,
 * while questions get a fixed answer instead: false, 1, an empty string, or a default-built view
 * or comparison. The weak pointer is the sole state, so this class asks for no order of calls.
 */
#include "core/engine/core_index_hooks.hpp"

#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

void core_index_hooks::on_index_snapshot(bool success, const cloud_item_ptr& root, std::uint64_t revision) {
  if (auto core = core_.lock()) core->on_index_snapshot(success, root, revision);
}

void core_index_hooks::on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision,
                                       std::uint64_t base_revision, std::int32_t http_status) {
  if (auto core = core_.lock()) core->on_index_deltas(success, changes, revision, base_revision, http_status);
}

void core_index_hooks::on_diff_page(bool snapshot) {
  if (auto core = core_.lock()) core->arm_index_timeouts(snapshot);
}

void core_index_hooks::apply_cloud_tree(const cloud_item_ptr& node, const std::string& revision) {
  if (auto core = core_.lock()) core->apply_cloud_attributes(node, revision);
}

void core_index_hooks::on_cloud_item_changed(const std::string& path, const boost::posix_time::ptime& modified,
                                             bool flag, const std::string& revision) {
  if (auto core = core_.lock()) core->on_cloud_attributes(path, modified, flag, revision);
}

tree_comparison core_index_hooks::compare_trees(const cloud_item_ptr& root, std::uint64_t revision) {
  tree_comparison answer;
  // The callback writes into a local variable by reference, so the engine has to call it before
  // compare_trees returns and must not keep it for later.
  if (auto core = core_.lock())
    core->compare_trees(
        [&answer](bool compared, bool equal) {
          answer.done = compared;
          answer.passed = equal;
        },
        root, revision);
  return answer;
}

bool core_index_hooks::is_wholly_synced(const std::string& path) {
  const auto core = core_.lock();
  return core && core->url_sync_state(path, false, true, false);
}

int core_index_hooks::sync_state(const std::string& path) {
  const auto core = core_.lock();
  // Without an engine the answer is 1 and not 0, so a caller must not read a non-zero state as
  // proof that the engine is there.
  return core ? core->url_selective_state(path) : 1;
}

local_folder_view core_index_hooks::local_view(const std::string& path) {
  if (auto core = core_.lock()) return core->directory_contents(path);
  return local_folder_view();
}

bool core_index_hooks::index_has_path(const std::string& path) {
  const auto core = core_.lock();
  return core && core->url_is_known(path);
}

std::string core_index_hooks::index_resource_id(const std::string& path) {
  const auto core = core_.lock();
  return core ? core->url_content_id(path) : std::string();
}

}  // namespace sarvel::core::detail
