// PENDING probes: after a request that changes the cloud, make sure the index
// learns what the cloud really holds instead of repeating the request blindly;
// and when the index already shows the expected state while the request's
// task is still at work, shorten its wait or end it as done.
#include "core/engine/core_impl.hpp"

#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <set>
#include <vector>

namespace sarvel::core::detail {

namespace {

// The state field of a probe and its verified flag (a 405 to the path's MKCOL).
std::uint32_t& pending_probe_state(core_impl::pending_task& t) { return t.word1; }

// What the index's cloud side of the item would be recorded as when expected.
pending_entry pending_probe_record_of(const trinity_item& item) {
  if (item.remote.is_null()) return pending_entry::fixed(0);
  const trinity_item::remote_item cloud =
      item.remote.is_marker() ? trinity_item::remote_from_synced(*item.synced) : *item.remote.real();
  if (cloud.kind.kind() == item_kind_word::kind_directory ||
      (cloud.kind.kind() == item_kind_word::kind_none && cloud.kind.flag(2)))
    return pending_entry::fixed(1);
  if (cloud.digests) return pending_entry::content(cloud.digests.sha256());
  return pending_entry::identity(cloud.identity.file_key,
                                 cloud.kind.kind() == item_kind_word::kind_file || cloud.kind.flag(1));
}

}  // namespace

void core_impl::start_pending_step(const std::string& key) {
  const auto found = find_task(key);
  if (!found || found->kind() != pending_task::kind_tag()) return;
  pending_task& t = static_cast<pending_task&>(*found);
  const boost::filesystem::path path = t.path();
  if (!trinity_index->has_pending_entries(path)) {
    end_task(key, 2);
    return;
  }
  if (trinity_index->has_pending_key(path, pending_entry::fixed(2))) {
    // Something is expected to change without a known form: ask for the index now and then.
    add_dependency(key, queue_root_index_request(1, boost::posix_time::seconds(0)));
    retry_later(key, boost::posix_time::minutes(15), false, 3);
    return;
  }
  std::uint32_t& state = pending_probe_state(t);
  switch (state) {
    case 0:
      // The change is made: an index request from now on can show it.
      index_wanted_at = now();
      state = 1;
      retry_later(key, boost::posix_time::seconds(15), false, 3);
      return;
    case 1:
      log << "PENDING " << quote(path) << " diff" << std::endl;
      state = 2;
      add_dependency(key, queue_root_index_request(1, boost::posix_time::seconds(0)));
      return;
    case 2:
      log << "PENDING " << quote(path) << " probing" << std::endl;
      state = 3;
      add_dependency(key, queue_propfind_with_callback(path, [] {}));
      return;
    default:
      break;
  }
  // Neither the index nor the item's own answer showed it: the reduce step decides.
  end_task(key, 2);
  trinity_index->clear_pending(path, false);
  const auto entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return;
  const auto range = trinity_index->store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    trinity_index->clear_state(it, trinity_item::local_ready | trinity_item::cloud_ready);
  trinity_index->clear_state(entry, trinity_item::local_ready | trinity_item::cloud_ready);
  trinity_index->reduce_at(path, 3, action_callback, 2);
}

std::vector<boost::shared_ptr<core_impl::task>> core_impl::tasks_filed_under(const boost::filesystem::path& path) const {
  std::vector<boost::shared_ptr<task>> out;
  const auto range = tasks->get<task_by_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it) out.push_back(*it);
  return out;
}

void core_impl::verify_pending_delete(trinity_entry entry) {
  const boost::filesystem::path path = item_path(entry);
  const bool nothing_expected = !trinity_index->has_pending_entries(path);
  std::vector<std::string> done;
  for (const auto& t : tasks_filed_under(path)) {
    if (t->kind() == pending_task::kind_tag()) {
      if (nothing_expected) done.push_back(t->key());
    } else if (t->kind() == remote_delete_task::kind_tag()) {
      if (t->is_running()) {
        log << "PENDING " << quote(path) << " DELETE slow response" << std::endl;
        rearm_task_timeout(t->key(), boost::posix_time::seconds(5));
      } else {
        log << "PENDING " << quote(path) << " failed DELETE verified" << std::endl;
        done.push_back(t->key());
      }
    }
  }
  for (const std::string& key : done) end_task(key, 2);
}

void core_impl::verify_pending_operation(trinity_entry entry) {
  const boost::filesystem::path path = item_path(entry);
  const trinity_item& item = entry->second;
  const bool nothing_expected = !trinity_index->has_pending_entries(path);
  std::vector<std::string> done;
  for (const auto& t : tasks_filed_under(path)) {
    if (t->kind() == pending_task::kind_tag()) {
      if (nothing_expected) done.push_back(t->key());
    } else if (t->kind() == mkcol_task::kind_tag()) {
      const trinity_item::remote_item* pending = item.remote.real();
      if (t->is_running()) {
        log << "PENDING " << quote(path) << " MKCOL slow response" << std::endl;
        rearm_task_timeout(t->key(), boost::posix_time::seconds(5));
      } else if (item.remote_is_directory() || (pending && pending->kind.flag(2))) {
        log << "PENDING " << quote(path) << " failed MKCOL verified" << std::endl;
        done.push_back(t->key());
      }
    } else if (t->kind() == upload_task::kind_tag()) {
      const upload_task& upload = static_cast<const upload_task&>(*t);
      const bool has_data = !item.remote.is_null() && item.remote_kind() == item_kind_word::kind_file &&
                            !item.remote_sha256().is_zero();
      if (t->is_running()) {
        log << "PENDING " << quote(path) << " PUT slow response" << std::endl;
        rearm_task_timeout(t->key(), boost::posix_time::seconds(5));
      } else if (has_data && item.remote_sha256() == upload.sha256) {
        log << "PENDING " << quote(path) << " failed PUT verified" << std::endl;
        done.push_back(t->key());
      }
    }
  }
  // MOVEs whose destination is this path, found by their second path.
  const pending_entry seen = pending_probe_record_of(item);
  std::vector<boost::shared_ptr<task>> moves;
  const auto range = tasks->get<task_by_target_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if ((*it)->kind() == remote_move_task::kind_tag()) moves.push_back(*it);
  bool moved = false;
  for (const auto& t : moves) {
    const remote_move_task& move = static_cast<const remote_move_task&>(*t);
    if (!move.sha256 || !seen.key || !(*seen.key == *move.sha256)) continue;
    const std::string line = "PENDING " + quote(move.path()) + " to " + quote(move.destination);
    if (t->is_running() || t->is_interrupted()) {
      log << line << " MOVE slow response" << std::endl;
      rearm_task_timeout(t->key(), boost::posix_time::seconds(5));
    } else {
      log << line << " failed MOVE verified" << std::endl;
      done.push_back(t->key());
    }
    trinity_index->transfer_synced(move.path(), move.destination);
    moved = true;
  }
  if (moved) save_state(false);
  for (const std::string& key : done) end_task(key, 2);
  if (!done.empty()) save_state(false);
}

}  // namespace sarvel::core::detail
