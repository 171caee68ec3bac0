// Least shapes of what the digest task and the status snapshot call in parts
// that other work builds: progress hand-over, the tree hash, the share boost
// and the keyed progress sums.
#include "core/engine/core_impl.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_kinds.hpp"

namespace sarvel::core::detail {

namespace {

core_impl::progress_info* least_progress_of(const boost::shared_ptr<core_impl::task>& t) {
  if (!t) return nullptr;
  if (t->kind() == core_impl::digest_task::kind_tag()) return static_cast<core_impl::digest_task*>(t.get());
  if (t->kind() == core_impl::download_task::kind_tag()) return static_cast<core_impl::download_task*>(t.get());
  if (t->kind() == core_impl::upload_task::kind_tag()) return static_cast<core_impl::upload_task*>(t.get());
  return nullptr;
}

}  // namespace

void core_impl::finish_task_progress(const std::string& key) {
  if (auto* p = least_progress_of(find_task(key))) p->release(p->total, p->total);
}

void core_impl::progress_on_retry(const std::string& key) {
  const auto t = find_task(key);
  auto* p = least_progress_of(t);
  if (p && t->kind() == digest_task::kind_tag()) p->update(0, p->total);
}

void core_impl::tree_hash_add(const boost::filesystem::path&, const file_record&) {}

void core_impl::tree_hash_remove(const boost::filesystem::path&, const file_record&) {}

std::string core_impl::find_share_task(const boost::filesystem::path& path) const {
  return find_task_key(path, share_task::kind_tag());
}

bool core_impl::boost_for_share(const boost::filesystem::path&, kind_type, const std::string&) { return false; }

// The task keys are not kept by the sums yet: none are listed.
void core_impl::progress_totals::snapshot(std::uint64_t& done, std::uint64_t& remaining, std::uint32_t& count,
                                          std::vector<std::string>&) const {
  done = done_sum;
  remaining = total_sum > done_sum ? total_sum - done_sum : 0;
  count = static_cast<std::uint32_t>(entries.size());
}

}  // namespace sarvel::core::detail
