#pragma once
// The engine as the files actions manager asks it: whether a cloud item is
// synced, has a local copy, where that copy lies, and a look at a changed
// folder. Bound to a weak pointer: once the engine is gone every answer is
// false or empty, so the actions go to the cloud.
#include "core/managers/files_actions_manager.hpp"

#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class core_impl;

class engine_files_actions_core : public files_actions_core {
public:
  explicit engine_files_actions_core(const boost::weak_ptr<core_impl>& core) : core_(core) {}

  bool has_local_copy(const std::string& cloud_path, bool synced_below) override;
  bool is_cloud_path_synced(const std::string& cloud_path, bool check_exclusions, bool as_folder,
                            bool option) override;
  boost::filesystem::path local_sync_path(const std::string& cloud_path) override;
  void refresh_local_path(const boost::filesystem::path& folder, bool recursive, bool check_content) override;

private:
  boost::weak_ptr<core_impl> core_;
};

}  // namespace sarvel::core::detail
