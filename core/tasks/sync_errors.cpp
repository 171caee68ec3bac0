// The core's current error, the errors of paths, and the fault report.
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include "core/fs/path_rules.hpp"
#include "core/fs/space_monitor.hpp"

#include <map>
#include <set>
#include <vector>

namespace sarvel::core::detail {

// Keeps one current error for the core beside the codes set on single index entries, and turns
// codes into texts, ranks, events and fault reports. An error of a path marks its entry and
// replaces the current error only when it ranks as more urgent, while a core-wide error sets it
// outright. The clearing and rechecking walks reset the current error, pick entries by their code
// and hand their paths to reduce_at.
const std::string& core_impl::error_name(std::int32_t code) {
  static const std::map<std::int32_t, std::string> names = {
      {2, "File too big"},           {3, "Access denied"},        {4, "Invalid UNICODE codepoint"},
      {5, "Shared folder read-only"}, {6, "Server failure"},      {7, "Disk low"},
      {8, "Quota exceeded"},         {9, "Quota exceeded on owner"}, {10, "Not authorized"},
      {11, "Banned"},                {13, "File not found"},      {14, "Parent directory conflict"},
      {15, "URL already mapped"},    {16, "Resource locked"},     {17, "Overwrite changes"},
      {18, "Symlink loop"},          {19, "Broken symlink"},      {20, "Symlink policy conflict"},
      {21, "Too many open files"},   {22, "Access denied"},       {23, "Cannot connect to backend"}};
  static const std::string unknown = "Unknown";
  auto found = names.find(code);
  // Codes without a text, such as 0, 1 and 12, share one static string, so the returned reference
  // outlives the call.
  return found == names.end() ? unknown : found->second;
}

// A lower rank is more urgent: 10 stands first in the order and gets 0, 7 gets 3, 3 gets 6, and 0,
// no error, gets 17.
std::uint32_t core_impl::error_priority(std::int32_t code) {
  struct ranks {
    ranks() {
      static const std::int32_t order[] = {10, 21, 11, 7, 8, 5, 3, 22, 19, 18, 17, 4, 6, 16, 2, 20, 1, 0};
      for (std::uint32_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) rank[order[i]] = i;
    }
    std::uint32_t rank[24] = {};
  };
  static const ranks table;
  // A code outside the table ranks last and never indexes past it.
  if (code < 0 || code >= 24) return 0xFFFFFFFFu;
  return table.rank[code];
}

void core_impl::set_sync_error(const boost::filesystem::path& path, std::int32_t code, bool subtree) {
  // The comparison is strict, so of two errors with equal rank the earlier one and its path stay.
  // With 7 current, a new 3 changes nothing here, yet its entry is still marked below.
  if (error_priority(code) < error_priority(error_code)) {
    error_path = path;
    error_code = code;
  }
  trinity::store_type& store = trinity_index->store;
  // An empty path or one not in the index marks no entry; the current error and the event are
  // still handled.
  const trinity::iterator entry = path.empty() ? store.end() : store.find(path);
  if (entry != store.end()) {
    trinity_index->set_error(entry, code, action_callback);
    if (subtree) {
      auto range = store.subtree_range(entry);
      for (trinity::iterator it = range.first; it != range.second; ++it)
        trinity_index->set_error(it, code, action_callback);
    }
    trinity_index->clear_state(entry, trinity_item::local_ready | trinity_item::cloud_ready);
  }
  if (can_sync())
    post_event(core_event(14, sarvel::core::detail::path(path_to_utf8(path), is_directory(path) ? 1 : 0), code));
}

void core_impl::set_access_denied(const boost::filesystem::path& path) { set_sync_error(path, 3, true); }

// Shares its text with code 3 but not its handling: clear_error retries 3 and leaves 22 on the
// entry.
void core_impl::set_listing_access_denied(const boost::filesystem::path& path) { set_sync_error(path, 22, true); }

void core_impl::clear_error() {
  std::set<std::int32_t> retried = {3, 6, 16};
  // Without a disk_space monitor, space counts as not short, so code 7 is retried.
  const bool space_short = disk_space && disk_space->status().value() != 0;
  if (!space_short) retried.insert(7);
  error_code = 0;
  error_path.clear();
  trinity::store_type& store = trinity_index->store;
  std::vector<boost::filesystem::path> listed;
  bool disk_low_met = false;
  // Stepping to the end of a subtree skips everything below an entry with an error or without a
  // status, so only the topmost error of a branch is listed.
  for (trinity::iterator it = store.begin(); it != store.end();) {
    const trinity_item& item = it->second;
    const std::int32_t code = item.error_code();
    if (!item.status) {
      it = store.subtree_range(it).second;
    } else if (retried.count(code)) {
      listed.push_back(store.path_of(it));
      it = store.subtree_range(it).second;
    } else if (code != 0) {
      // Reached with code 7 only while space is short, since otherwise 7 is among the retried
      // codes.
      if (code == 7) disk_low_met = true;
      it = store.subtree_range(it).second;
    } else {
      ++it;
    }
  }
  // Paths were gathered first so that the walk is over before reduce_at works on the index.
  for (const auto& p : listed) trinity_index->reduce_at(p, 3, action_callback, 2);
  if (disk_low_met && space_short && arm_disk_space_recheck) arm_disk_space_recheck();
}

// The end iterator stands for the whole index. Returns false, with the current error untouched,
// when no entry in range has code 5.
bool core_impl::recheck_read_only_shares(trinity::iterator entry) {
  trinity::store_type& store = trinity_index->store;
  auto range = entry == store.end() ? std::make_pair(store.begin(), store.end()) : store.subtree_range(entry);
  std::vector<trinity::iterator> listed;
  for (trinity::iterator it = range.first; it != range.second;) {
    const trinity_item& item = it->second;
    if (!item.status) {
      it = store.subtree_range(it).second;
    } else if (item.error_code() == 5) {
      listed.push_back(it);
      // Unlike other errors, code 5 doesn't end the descent, so nested entries with the same code
      // are found too.
      ++it;
    } else if (item.error_code() != 0) {
      it = store.subtree_range(it).second;
    } else {
      ++it;
    }
  }
  if (listed.empty()) return false;
  error_code = 0;
  error_path.clear();
  for (trinity::iterator it : listed) {
    const boost::filesystem::path p = store.path_of(it);
    trinity_index->clear_error(it, action_callback);
    trinity_index->reduce_at(p, 3, action_callback, 2);
  }
  return true;
}

void core_impl::notify_index_applied() {
  if (trinity_index->cloud_tree_indexed) post_event(core_event(25));
}

// Skips the ranking of set_sync_error: the code replaces any current error and has no path. It is
// in place before the status changes.
void core_impl::set_core_error(std::int32_t code) {
  if (!can_sync()) return;
  credentials.clear();
  cancel_tasks(false);
  error_path.clear();
  error_code = code;
  set_status(5);
}

void core_impl::set_not_authorized() { set_core_error(10); }

void core_impl::set_banned() { set_core_error(11); }

void core_impl::report_fault(std::int32_t fault) {
  static const std::map<std::int32_t, std::pair<const char*, std::uint32_t>> faults = {
      {0, {"unknown", 5001}},
      {1, {"sync-forbidden", 5002}},
      {2, {"sync-not-found", 5003}},
      {3, {"sync-mapped", 5004}},
      {4, {"sync-conflict", 5005}},
      {5, {"sync-corrupted", 5006}},
      {6, {"xmpp-long-connect", 5007}},
      {7, {"index-no-response", 5008}},
      {8, {"index-unexpected-status", 5009}},
      {9, {"index-broken-stream", 5010}},
      {10, {"index-timeout", 5011}}};
  // Nothing is reported without a uid or for a number outside the table. Fault 4, for example,
  // sends event 5005 and logs "sync-conflict".
  if (uid.empty()) return;
  auto found = faults.find(fault);
  if (found == faults.end()) return;
  telemetry_event_id(found->second.second, false);
  log << "Fault report " << uid << " / " << found->second.first << std::endl;
}

void core_impl::report_index_fault(const std::string& key, std::int32_t fault) {
  auto t = find_task(key);
  // Tests for exactly 3 attempts, so earlier failures stay silent and a task that keeps failing
  // doesn't report again at its fourth.
  if (t && t->attempts() == 3) report_fault(fault);
}

}  // namespace sarvel::core::detail
