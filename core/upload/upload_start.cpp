// Start of the upload task: the marker file of an interrupted upload.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_values.hpp"

#include <windows.h>

namespace sarvel::core::detail {

std::string upload_marker_name(const sha256_hash& sha256) {
  const std::string text = sha256.to_base32() + "/upload";
  return "~" + md5_of_data(text.data(), text.size()).to_base32();
}

boost::filesystem::path core_impl::upload_marker_path(const sha256_hash& sha256) const {
  return tmp_path(upload_marker_name(sha256));
}

bool core_impl::upload_marker_exists(const boost::filesystem::path& marker) {
  // A marker held open by another process still counts.
  return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_SHARING_VIOLATION;
}

boost::shared_ptr<core_impl::upload_task> core_impl::find_upload_task(const std::string& key) const {
  const boost::shared_ptr<task> found = find_task(key);
  if (!found || found->kind() != upload_task::kind_tag()) return {};
  return boost::static_pointer_cast<upload_task>(found);
}

bool core_impl::local_item_unchanged(boost::system::error_code& error, const upload_task& task) const {
  file_record fresh;
  if (!fresh.read(error, sync_folder / task.local_path, boost::none, 0) || error) return false;
  return fresh == task.local_item.record;
}

}  // namespace sarvel::core::detail
