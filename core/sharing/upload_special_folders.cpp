// What uploads ask of the special folders.
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

bool core_impl::in_photostream_folder(const boost::filesystem::path& path) const { return special_kind_of(path) == 2; }

void core_impl::recreate_special_folder(const boost::filesystem::path& path) {
  if (path.empty() || special_kind_of(path) == 0) return;
  const boost::filesystem::path folder = *path.begin();
  std::string key = find_task_key(folder, mkcol_task::kind_tag());
  if (key.empty()) {
    key = queue_mkcol(folder);
    add_cloud_order(key, folder, std::string());
  }
  // The upload repeats once the folder stands again.
  const std::string upload = find_task_key(path, upload_task::kind_tag());
  if (!upload.empty() && !key.empty()) add_dependency(upload, key);
}

}  // namespace sarvel::core::detail
