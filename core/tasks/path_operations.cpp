// Path-scoped task operations: finding and interrupting tasks by path and
// kind group, keys that never collide with an interrupted task, and the
// pending tasks that hold a path back.
#include "core/fs/path_rules.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

bool path_ops_kind_in(const core_impl::kind_set& kinds, core_impl::kind_type kind) {
  return kinds.empty() || kinds.count(kind) != 0;
}

// Walks the tasks of one path index whose path lies in the case-folded range
// at or below base; case variants interleave there, so the walk skips the
// paths of another case instead of stopping at them.
template <class Index, class Visit>
void path_ops_walk_under(const Index& index, const boost::filesystem::path& base, bool include_self, Visit visit,
                         const boost::filesystem::path& (core_impl::task::*which)() const) {
  if (base.empty()) {
    for (const auto& t : index)
      if (include_self || !((*t).*which)().empty()) visit(t);
    return;
  }
  for (auto it = index.lower_bound(task_path_range_start(base)); it != index.end(); ++it) {
    const boost::filesystem::path& p = ((**it).*which)();
    const bool folded_self = task_paths_equal_nocase(p, base);
    if (!folded_self && !is_subpath(p.native(), base.native(), true)) break;
    if (folded_self) {
      if (include_self && task_paths_equal(p, base)) visit(*it);
    } else if (is_subpath(p.native(), base.native(), false)) {
      visit(*it);
    }
  }
}

}  // namespace

bool task_paths_equal(const boost::filesystem::path& a, const boost::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i] && !((x[i] == L'/' || x[i] == L'\\') && (y[i] == L'/' || y[i] == L'\\'))) return false;
  return true;
}

bool task_paths_equal_nocase(const boost::filesystem::path& a, const boost::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool sx = x[i] == L'/' || x[i] == L'\\', sy = y[i] == L'/' || y[i] == L'\\';
    if (sx && sy) continue;
    if (fold_upper_to_lower(x[i]) != fold_upper_to_lower(y[i])) return false;
  }
  return true;
}

bool task_path_at_or_under(const boost::filesystem::path& p, const boost::filesystem::path& base) {
  if (p.empty()) return false;
  return base.empty() || task_paths_equal(p, base) || is_subpath(p.native(), base.native(), false);
}

// The comparator breaks ties between case variants by code unit, so upper case comes first.
boost::filesystem::path task_path_range_start(const boost::filesystem::path& p) {
  std::wstring text = p.native();
  for (wchar_t& ch : text) ch = fold_lower_to_upper(ch);
  return boost::filesystem::path(text);
}

std::string core_impl::make_task_key(kind_type kind, const std::string& text) {
  std::string key = make_task_key(kind, boost::filesystem::path());
  key += text;
  return key;
}

const core_impl::kind_set& core_impl::local_side_kinds() {
  static const kind_set kinds{download_task::kind_tag(),    resolve_task::kind_tag(),
                              local_mkdir_task::kind_tag(), local_move_task::kind_tag(),
                              local_delete_task::kind_tag(), link_update_task::kind_tag()};
  return kinds;
}

const core_impl::kind_set& core_impl::cloud_side_interrupt_kinds() {
  static const kind_set kinds{upload_task::kind_tag(),          mkcol_task::kind_tag(),
                              remote_move_task::kind_tag(),     remote_delete_task::kind_tag(),
                              link_propfind_task::kind_tag(),   link_proppatch_task::kind_tag(),
                              operations_listing_task::kind_tag()};
  return kinds;
}

const core_impl::kind_set& core_impl::cloud_side_search_kinds() {
  static const kind_set kinds{upload_task::kind_tag(),        mkcol_task::kind_tag(),
                              remote_move_task::kind_tag(),   remote_delete_task::kind_tag(),
                              link_propfind_task::kind_tag(), link_proppatch_task::kind_tag()};
  return kinds;
}

const core_impl::kind_set& core_impl::background_kinds() {
  static const kind_set kinds{trinity_listing_task::kind_tag(), trinity_reduce_task::kind_tag(),
                              digest_task::kind_tag(), share_task::kind_tag(), share_query_task::kind_tag()};
  return kinds;
}

bool core_impl::is_local_change_kind(kind_type kind) {
  return kind == download_task::kind_tag() || kind == local_mkdir_task::kind_tag() ||
         kind == local_move_task::kind_tag() || kind == local_delete_task::kind_tag() ||
         kind == link_update_task::kind_tag();
}

bool core_impl::is_cloud_change_kind(kind_type kind) { return cloud_side_interrupt_kinds().count(kind) != 0; }

bool core_impl::find_tasks_under(std::set<std::string>& keys, const boost::filesystem::path& path,
                                 const kind_set& kinds, bool include_self) const {
  const std::size_t before = keys.size();
  const auto collect = [&](const boost::shared_ptr<task>& t) {
    if (path_ops_kind_in(kinds, t->kind())) keys.insert(t->key());
  };
  path_ops_walk_under(tasks->get<task_by_path>(), path, include_self, collect, &task::path);
  path_ops_walk_under(tasks->get<task_by_target_path>(), path, include_self, collect, &task::target_path);
  return keys.size() != before;
}

bool core_impl::find_local_change_tasks(std::set<std::string>& keys, const boost::filesystem::path& path,
                                        bool include_self) const {
  return find_tasks_under(keys, path, local_side_kinds(), include_self);
}

bool core_impl::find_cloud_change_tasks(std::set<std::string>& keys, const boost::filesystem::path& path,
                                        bool include_self) const {
  return find_tasks_under(keys, path, cloud_side_search_kinds(), include_self);
}

std::string core_impl::find_task_key(const boost::filesystem::path& path, kind_type kind) const {
  return find_task_key_in(path, kind_set{kind});
}

std::string core_impl::find_task_key_in(const boost::filesystem::path& path, const kind_set& kinds) const {
  const auto range = tasks->get<task_by_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (task_paths_equal((*it)->path(), path) && path_ops_kind_in(kinds, (*it)->kind())) return (*it)->key();
  return std::string();
}

std::string core_impl::find_target_task_key(const boost::filesystem::path& path, kind_type kind) const {
  return find_target_task_key_in(path, kind_set{kind});
}

std::string core_impl::find_target_task_key_in(const boost::filesystem::path& path, const kind_set& kinds) const {
  if (path.empty()) return std::string();
  const auto range = tasks->get<task_by_target_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (task_paths_equal((*it)->target_path(), path) && path_ops_kind_in(kinds, (*it)->kind()))
      return (*it)->key();
  return std::string();
}

std::string core_impl::find_busy_task_key(kind_type kind, const std::string& except) const {
  const auto range = tasks->get<task_by_kind>().equal_range(kind);
  for (auto it = range.first; it != range.second; ++it)
    if (((*it)->is_running() || (*it)->is_interrupted()) && (*it)->key() != except) return (*it)->key();
  return std::string();
}

std::string core_impl::unique_task_key(const boost::filesystem::path& path, kind_type kind,
                                       const std::string& text) const {
  std::set<std::string> interrupted;
  const auto range = tasks->get<task_by_path>().equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if ((*it)->kind() == kind && (*it)->is_interrupted() && task_paths_equal((*it)->path(), path))
      interrupted.insert((*it)->key());
  std::string key = make_task_key(kind, text);
  while (interrupted.count(key)) key = make_task_key(kind, key);
  return key;
}

void core_impl::interrupt_tasks(const boost::filesystem::path& path, std::uint32_t mask) {
  kind_set kinds;
  if ((mask & 7) != 7) {
    if (mask & 1) kinds.insert(local_side_kinds().begin(), local_side_kinds().end());
    if (mask & 2) kinds.insert(cloud_side_interrupt_kinds().begin(), cloud_side_interrupt_kinds().end());
    if (mask & 4) kinds.insert(background_kinds().begin(), background_kinds().end());
    if (kinds.empty()) return;
  }
  std::set<std::string> keys;
  find_tasks_under(keys, path, kinds, true);
  for (const std::string& key : keys) {
    auto t = find_task(key);
    if (t && !t->is_interrupted()) end_task(key, 2);
  }
}

void core_impl::interrupt_local_tasks(const boost::filesystem::path& path) { interrupt_tasks(path, 1); }

void core_impl::interrupt_cloud_tasks(const boost::filesystem::path& path) { interrupt_tasks(path, 2); }

std::string core_impl::queue_pending_task(const boost::filesystem::path& path, const std::string& waiter_key,
                                          const pending_entry& record) {
  const std::string key = make_task_key(pending_task::kind_tag(), path);
  if (auto filed = find_task(key)) {
    static_cast<pending_task&>(*filed).word1 = 0;
  } else {
    const boost::filesystem::path held = path;
    const boost::weak_ptr<core_impl> self(shared_from_this());
    queue_task_with_completion(
        boost::make_shared<pending_task>(boost::make_shared<start_function>(start_pending), key, path), [self, held] {
          if (auto core = self.lock()) core->release_move_mark(held, trinity_item::cloud_move);
        });
  }
  pending_entry entry(record);
  entry.text = trinity_index->index_version;
  trinity_index->add_pending_entry(path, entry);
  if (!waiter_key.empty()) add_dependency(key, waiter_key);
  return key;
}

void core_impl::queue_pending_pair(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                   const std::string& waiter_key, const pending_entry& record) {
  const std::string first_key = queue_pending_task(first, waiter_key, record);
  queue_pending_task(second, first_key, pending_entry::fixed(0));
}

bool core_impl::ensure_pending_task(const boost::filesystem::path& path, const std::string& waiter_key) {
  const std::string key = make_task_key(pending_task::kind_tag(), path);
  if (!find_task(key)) {
    if (queue_pending_task(path, waiter_key, pending_entry::fixed(2)).empty()) return false;
  } else if (!trinity_index->has_pending_key(path, pending_entry::fixed(2))) {
    pending_entry entry = pending_entry::fixed(2);
    entry.text = trinity_index->index_version;
    trinity_index->add_pending_entry(path, entry);
  }
  retry_later(key, boost::posix_time::minutes(15), false, 3);
  add_path_dependencies(waiter_key, key, true);
  return true;
}

bool core_impl::ensure_pending_tasks(const boost::filesystem::path& first, const boost::filesystem::path& second,
                                     const std::string& waiter_key) {
  const bool a = ensure_pending_task(first, waiter_key);
  const bool b = ensure_pending_task(second, waiter_key);
  return a || b;
}

void core_impl::extend_pending_task(const boost::filesystem::path& path, const std::string& key) {
  const std::string pending_key = make_task_key(pending_task::kind_tag(), path);
  auto filed = find_task(pending_key);
  if (!filed) return;
  static_cast<pending_task&>(*filed).word2 = 1;
  add_path_dependencies(key, pending_key, true);
}

void core_impl::end_pending_tasks(const boost::filesystem::path& path) {
  trinity_index->clear_pending(path, false);
  const std::string key = find_task_key(path, pending_task::kind_tag());
  if (!key.empty()) end_task(key, 2);
}

void core_impl::end_pending_task_pair(const boost::filesystem::path& first, const boost::filesystem::path& second) {
  end_pending_tasks(first);
  end_pending_tasks(second);
}

void core_impl::recheck_pending_tasks() {
  if (!trinity_index || trinity_index->suspended()) return;
  std::set<std::string> keys;
  find_tasks_under(keys, boost::filesystem::path(), kind_set{pending_task::kind_tag()}, true);
  std::set<boost::filesystem::path> paths;
  for (const std::string& key : keys)
    if (const auto t = find_task(key)) paths.insert(t->path());
  for (const auto& p : paths) trinity_index->reduce_at(p, 3, action_callback, 2);
}

void core_impl::end_pending_tasks_below(const boost::filesystem::path& path) {
  trinity_index->clear_pending(path, true);
  std::set<std::string> keys;
  find_tasks_under(keys, path, kind_set{pending_task::kind_tag()}, true);
  for (const std::string& key : keys) end_task(key, 2);
}

}  // namespace sarvel::core::detail
