// The engine's side of the REST view of the cloud: snapshots and deltas
// turned into pending index changes that exactly one index task applies,
// and the modified times and publication state of REST items.
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/cloud_item.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/index_stream.hpp"
#include "core/trinity/state_stream.hpp"

#include <boost/make_shared.hpp>
#include <boost/range/iterator_range.hpp>

#include <algorithm>
#include <vector>

namespace sarvel::core::detail {

namespace {

// Item flags of a REST item, before they are packed into a kind word.
enum : std::uint32_t { rest_published = 0x4, rest_shared = 0x10, rest_owned = 0x20, rest_read_only = 0x40 };

std::vector<core_impl::trinity_index_task*> index_tasks_of(const core_impl::task_container& tasks) {
  std::vector<core_impl::trinity_index_task*> found;
  for (const auto& t :
       boost::make_iterator_range(tasks.get<task_by_kind>().equal_range(core_impl::trinity_index_task::kind_tag())))
    found.push_back(static_cast<core_impl::trinity_index_task*>(t.get()));
  return found;
}

}  // namespace

boost::optional<std::uint64_t> core_impl::parse_revision(const std::string& text) {
  if (text.empty() || text.size() > 20) return boost::none;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return boost::none;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return boost::none;
    value = value * 10 + digit;
  }
  return value;
}

bool core_impl::current_revision_reaches(std::uint64_t revision) const {
  // As numbers: as texts "10" would sort before "9".
  const auto current = parse_revision(current_revision);
  return current && *current >= revision;
}

bool core_impl::make_remote_record(const cloud_item& item, const std::string& path, const std::string& revision,
                                   bool snapshot, index_entry_queue& diff) {
  std::uint32_t item_flags = 0;
  if (!item.public_url.empty()) item_flags |= rest_published;
  if (item.share.shared) item_flags |= rest_shared;
  if (item.share.owned) item_flags |= rest_owned;
  if (item.share.read_only) item_flags |= rest_read_only;
  const std::size_t colon = item.resource_id.find(':');
  const std::string content_id = colon == std::string::npos ? item.resource_id : item.resource_id.substr(colon + 1);

  trinity_item::remote_item record;
  record.identity.file_key = md5_of_string(content_id);
  record.identity.version_tag = snapshot ? revision : std::to_string(item.revision);
  const std::uint32_t packed = remote_kind_of_header(item_flags).flags();
  if (item.type == cloud_directory) {
    record.kind.assign(item.symlink.empty() ? item_kind_word::kind_directory : item_kind_word::kind_link,
                       packed | (1u << 2));
  } else if (item.type == cloud_file) {
    content_digests digests;
    const auto sha256 = sha256_hash::from_hex(item.sha256);
    if (!md5_from_hex(item.md5, digests.md5) || !sha256) {
      log << "Index " << path << " error: invalid hashes, md5: " << item.md5 << ", sha256: " << item.sha256
          << std::endl;
      return false;
    }
    digests.sha256 = *sha256;
    const std::uint64_t size = item.size < 0 ? 0 : static_cast<std::uint64_t>(item.size);
    record.kind.assign(size == 0 && !item.symlink.empty() ? item_kind_word::kind_link : item_kind_word::kind_file,
                       packed | (1u << 1));
    record.size = size;
    record.digests.assign(digests);
  } else {
    log << "Index " << path << " error: unknown type" << std::endl;
    return false;
  }
  if (snapshot)
    diff.add_to_listing(path, record);
  else
    diff.add_item(path, record);
  return true;
}

void core_impl::collect_snapshot_items(const cloud_item& root, const std::string& revision, index_entry_queue& diff) {
  // Depth first without recursion: a deep tree must not exhaust the stack.
  struct level {
    const cloud_item* item;
    std::string path;
    cloud_item_map::const_iterator next;
  };
  if (!root.children) return;
  std::vector<level> stack{{&root, std::string(), root.children->begin()}};
  while (!stack.empty()) {
    level& top = stack.back();
    if (!top.item->children || top.next == top.item->children->end()) {
      stack.pop_back();
      continue;
    }
    const auto child = top.next++;
    if (!child->second) continue;
    const std::string path = top.path.empty() ? child->first : top.path + "/" + child->first;
    make_remote_record(*child->second, path, revision, true, diff);
    if (child->second->children && !child->second->children->empty())
      stack.push_back(level{child->second.get(), path, child->second->children->begin()});
  }
}

void core_impl::collect_delta_items(const cloud_change_map& changes, index_entry_queue& diff) {
  for (const auto& change : changes) {
    if (change.second.second)
      make_remote_record(*change.second.second, change.second.first, std::string(), false, diff);
    else
      diff.add_removal(change.second.first, std::to_string(change.first));
  }
}

void core_impl::on_index_snapshot(bool success, const cloud_item_ptr& root, std::uint64_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!use_rest_diffs) return;
  const std::string text = std::to_string(revision);
  auto diff = std::make_shared<index_entry_queue>();
  if (success) {
    if (root) collect_snapshot_items(*root, text, *diff);
    diff->complete = true;
  }
  if (success)
    log << "Index on snapshot revision " << text << std::endl;
  else
    log << "Index on snapshot with error" << std::endl;
  const bool ready = trinity_index->loaded;
  if (success) {
    if (ready && current_revision_reaches(revision) && diff->empty() && !index_task_active(false)) {
      log << "Index ignore snapshot: current version is actual" << std::endl;
      return;
    }
    pending_index_diffs.clear();
    // An empty snapshot empties the whole cloud side.
    if (diff->empty()) diff->ensure_listing(std::string(), text);
    index_diff entry;
    entry.base = 0;
    entry.queue = diff;
    entry.snapshot = true;
    pending_index_diffs[static_cast<std::int64_t>(revision)].push_back(entry);
  }
  if (!ready) return;
  if (adopt_index_task(success, true, 0)) return;
  if (success)
    create_index_task(std::string(), 0, duration(0, 0, 0), std::string(), true);
  else
    log << "Index ignoring snapshot with error" << std::endl;
}

void core_impl::on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision,
                                std::uint64_t base_revision, std::int32_t http_status) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!use_rest_diffs && !use_rest_deltas) return;
  const std::string text = std::to_string(revision);
  auto diff = std::make_shared<index_entry_queue>();
  if (success) {
    collect_delta_items(changes, *diff);
    diff->complete = true;
    log << "Index on deltas revision " << text << std::endl;
  } else {
    log << "Index on deltas with error";
    if (http_status != 0) log << ", http status = " << http_status;
    log << std::endl;
  }
  const bool ready = trinity_index->loaded;
  if (success) {
    if (ready) {
      if (diff->empty() && current_revision_reaches(revision) && !index_task_active(true)) {
        log << "Index ignore empty deltas: current version is actual" << std::endl;
        return;
      }
      if (!deltas_applicable(base_revision)) {
        log << "Index ignore unappliable deltas from " << base_revision << " to " << text << std::endl;
        return;
      }
    }
    const auto pending = pending_index_diffs.find(static_cast<std::int64_t>(revision));
    if (diff->empty() && pending != pending_index_diffs.end() && !pending->second.empty()) {
      log << "Index ignore empty deltas: pending deltas with revision already exist" << std::endl;
      return;
    }
    index_diff entry;
    entry.base = static_cast<std::int64_t>(base_revision);
    entry.queue = diff;
    entry.snapshot = false;
    pending_index_diffs[static_cast<std::int64_t>(revision)].push_back(entry);
  }
  if (!ready) return;
  if (adopt_index_task(success, false, http_status)) return;
  if (success)
    create_index_task(current_revision, 1, duration(0, 0, 0), std::string(), true);
  else
    log << "Index ignoring delta with error" << std::endl;
}

bool core_impl::deltas_applicable(std::uint64_t base_revision) const {
  if (current_revision_reaches(base_revision)) return true;
  if (pending_index_diffs.empty()) return false;
  return !(static_cast<std::uint64_t>(pending_index_diffs.rbegin()->first) < base_revision);
}

bool core_impl::index_task_active(bool deltas) const {
  for (const trinity_index_task* t : index_tasks_of(*tasks)) {
    if (t->is_interrupted() && !t->flag) continue;
    if (deltas || t->option1 == 1) return true;
  }
  return false;
}

bool core_impl::adopt_index_task(bool success, bool snapshot, std::int32_t http_status) {
  struct candidate {
    int rank;
    std::string key;
  };
  std::vector<candidate> candidates;
  for (trinity_index_task* t : index_tasks_of(*tasks)) {
    const std::string key = t->key();
    if (!snapshot && t->option1 != 1) {
      log << "Index ignore found task not versioned " << printable_task_key(key) << std::endl;
      if (t->flag) arm_index_request_timeout(key);
      continue;
    }
    int rank;
    if (t->flag) {
      rank = 0;
      log << "Index found requested task " << printable_task_key(key) << std::endl;
    } else if (t->is_interrupted()) {
      rank = 2;
      log << "Index found interrupted task " << printable_task_key(key) << std::endl;
    } else {
      rank = 1;
      log << "Index found enqueued task " << printable_task_key(key) << std::endl;
    }
    candidates.push_back(candidate{rank, key});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const candidate& a, const candidate& b) { return a.rank < b.rank; });
  if (candidates.empty()) return false;
  const bool taken = candidates.front().rank == 0 || (candidates.front().rank == 1 && success);
  if (taken || success)
    for (std::size_t i = taken ? 1 : 0; i < candidates.size(); ++i) {
      log << "Index stopping task " << printable_task_key(candidates[i].key) << std::endl;
      end_task(candidates[i].key, 2);
    }
  if (!taken) return false;
  const std::string key = candidates.front().key;
  auto* t = static_cast<trinity_index_task*>(find_task(key).get());
  if (!t) return false;
  t->option1 = snapshot ? 0 : 1;
  if (candidates.front().rank == 1) {
    log << "Index using enqueued task " << printable_task_key(key) << std::endl;
    t->option2 = 1;
    if (t->is_delayed()) requeue_delayed_task(key);
    return true;
  }
  log << "Index using requested task " << printable_task_key(key) << std::endl;
  if (!t->option2) {
    t->option2 = 1;
    const std::string version = snapshot ? std::string() : current_revision;
    boost::weak_ptr<core_impl> weak = shared_from_this();
    io.post(strand.wrap([weak, success, version, key, http_status] {
      if (auto self = weak.lock()) {
        boost::recursive_mutex::scoped_lock relock(self->mutex);
        self->on_index_diffs_ready(success, key, version, http_status);
      }
    }));
  }
  return true;
}

void core_impl::arm_index_request_timeout(const std::string& key) {
  auto* t = dynamic_cast<trinity_index_task*>(find_task(key).get());
  if (!t || !t->flag || t->time.is_special()) return;
  if (now() - t->time > boost::posix_time::seconds(5)) rearm_task_timeout(key, boost::posix_time::seconds(5));
}

void core_impl::arm_index_timeouts(bool snapshot) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (snapshot && !use_rest_diffs) return;
  if (!snapshot && !use_rest_diffs && !use_rest_deltas) return;
  for (const trinity_index_task* t : index_tasks_of(*tasks))
    if (t->flag) arm_index_request_timeout(t->key());
}

void core_impl::apply_cloud_attributes(const cloud_item_ptr& root, const std::string& revision) {
  if (!root) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!cloud_attributes_hook || !root->children) return;
  bool changed = false;
  struct level {
    const cloud_item* item;
    std::string path;
    cloud_item_map::const_iterator next;
  };
  std::vector<level> stack{{root.get(), std::string(), root->children->begin()}};
  while (!stack.empty()) {
    level& top = stack.back();
    if (!top.item->children || top.next == top.item->children->end()) {
      stack.pop_back();
      continue;
    }
    const auto child = top.next++;
    if (!child->second) continue;
    const std::string path = top.path.empty() ? child->first : top.path + "/" + child->first;
    if (cloud_attributes_hook(path, child->second->modified, !child->second->public_url.empty(), revision, true))
      changed = true;
    if (child->second->children && !child->second->children->empty())
      stack.push_back(level{child->second.get(), path, child->second->children->begin()});
  }
  if (changed && recent_list_notify_hook) recent_list_notify_hook();
}

void core_impl::on_cloud_attributes(const std::string& path, const boost::posix_time::ptime& modified, bool published,
                                    const std::string& revision) {
  if (path.empty()) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (cloud_attributes_hook) cloud_attributes_hook(path, modified, published, revision, false);
}

}  // namespace sarvel::core::detail
