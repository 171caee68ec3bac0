// The safety test of local removals: a file goes only in the state it had at
// the last synchronisation, a folder only when it was synced as a folder.
#include "core/operations/local_copy_safety.hpp"
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

namespace {

bool safety_has_file_data(const digests_ptr& digests) { return static_cast<bool>(digests); }

}  // namespace

local_copy_verdict local_copy_index_verdict(const trinity_item& item, bool is_directory) {
  local_copy_verdict verdict;
  if (is_directory && !item.synced) {
    // A folder both sides hold was never content of its own.
    if (!item.local.is_null() && !item.remote.is_null() && item.local_is_directory() && item.remote_is_directory())
      verdict.kind = local_copy_verdict::remove;
    return verdict;
  }
  if (!item.synced || item.local.is_null()) return verdict;
  const trinity_item::synced_item& synced = *item.synced;
  if (const trinity_item::local_item* own = item.local.real()) {
    const file_record& a = own->record;
    const file_record& b = synced.record;
    const bool folders = a.kind() == kind_directory && b.kind() == kind_directory && a.id == b.id;
    const bool same_content = safety_has_file_data(own->digests) && safety_has_file_data(synced.digests) &&
                              own->digests.sha256() == synced.digests.sha256() && a.id == b.id;
    const bool same_record = safety_has_file_data(synced.digests) && same_file_record(a, b);
    if (!folders && !same_content && !same_record) return verdict;
  }
  if (is_directory) {
    verdict.kind = local_copy_verdict::remove;
    return verdict;
  }
  verdict.kind = local_copy_verdict::compare;
  verdict.synced = synced.record;
  return verdict;
}

bool local_copy_disk_matches(const local_copy_verdict& verdict, const file_record& now) {
  switch (verdict.kind) {
    case local_copy_verdict::remove:
      return true;
    case local_copy_verdict::compare:
      // A link is removed as the link alone; its target is not touched.
      return now.kind() == kind_link || same_file_record(now, verdict.synced);
    default:
      return false;
  }
}

bool core_impl::is_local_copy_synced(trinity::const_iterator entry, const boost::filesystem::path& full,
                                     bool is_directory) {
  if (entry == trinity_index->store.end()) return false;
  const local_copy_verdict verdict = local_copy_index_verdict(entry->second, is_directory);
  if (verdict.kind != local_copy_verdict::compare) return verdict.kind == local_copy_verdict::remove;
  boost::system::error_code error;
  const file_record now = read_file_record ? read_file_record(error, full, false) : file_record(error, full, false);
  return !error && local_copy_disk_matches(verdict, now);
}

}  // namespace sarvel::core::detail
