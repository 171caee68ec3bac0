// Least shapes of the transfer life cycle: progress hand-over, the speed meters and the tree
// hasher call, which records nothing until the hasher is a core member.
#include "core/engine/core_impl.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

namespace {

core_impl::progress_info* transfer_progress_of(const boost::shared_ptr<core_impl::task>& t) {
  if (!t) return nullptr;
  if (t->kind() == core_impl::download_task::kind_tag())
    return static_cast<core_impl::download_task*>(t.get());
  if (t->kind() == core_impl::upload_task::kind_tag()) return static_cast<core_impl::upload_task*>(t.get());
  if (t->kind() == core_impl::digest_task::kind_tag()) return static_cast<core_impl::digest_task*>(t.get());
  return nullptr;
}

}  // namespace

void core_impl::release_progress(const std::string& key) {
  if (auto* p = transfer_progress_of(find_task(key)))
    if (p->registered) p->release(p->done, p->total);
}

void core_impl::refresh_progress(const std::string& key) {
  const auto t = find_task(key);
  if (!t || t->kind() == digest_task::kind_tag()) return;
  if (auto* p = transfer_progress_of(t))
    if (p->registered) p->update(p->done, p->total);
}

void core_impl::record_transfer_bytes(speed_meter& meter, std::uint64_t bytes, const duration& elapsed) {
  meter.add(bytes, elapsed, now());
}

void core_impl::update_tree_hash(const boost::filesystem::path&) {}

}  // namespace sarvel::core::detail
