// The download task's own record and its lookup.
#include "core/digest/digest.hpp"
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

// Keeps the task's expected size and hashes in step with its digest; a null digest leaves them as
// they were. The lookup checks the kind before its cast, which checks nothing itself.
void core_impl::download_task::set_remote_digest(const boost::shared_ptr<digest>& value) {
  remote_digest_value = value;
  if (!value) return;
  size = value->size;
  md5 = value->md5;
  sha256 = value->sha256;
}

core_impl::download_task* core_impl::find_download_task(const std::string& key) const {
  const auto t = find_task(key);
  if (!t || t->kind() != download_task::kind_tag()) return nullptr;
  return static_cast<download_task*>(t.get());
}

}  // namespace sarvel::core::detail
