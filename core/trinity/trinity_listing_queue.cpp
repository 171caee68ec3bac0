// The core's queue of local folder listings and its reduce tasks: requests
// for the same folders merge into the task that will list them anyway.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/listing_delay.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity_listing.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {
namespace {

using listing_object = pool_io_object<trinity_listing, 1>;

// P itself or one of its ancestors is still to be listed by the running task.
bool listing_queue_covers(const core_impl::trinity_listing_task& t, const boost::filesystem::path& p) {
  for (boost::filesystem::path at = p; !at.empty(); at = at.parent_path())
    if (t.subfolders.count(at)) return true;
  return false;
}

std::vector<boost::shared_ptr<core_impl::task>> listing_tasks_filed_at(const core_impl::task_container& tasks,
                                                                       const boost::filesystem::path& p) {
  std::vector<boost::shared_ptr<core_impl::task>> found;
  auto range = tasks.get<task_by_path>().equal_range(p);
  for (auto it = range.first; it != range.second; ++it)
    if ((*it)->kind() == core_impl::trinity_listing_task::kind_tag()) found.push_back(*it);
  return found;
}

}  // namespace

const boost::filesystem::path& core_impl::normalized_sync_root() {
  if (!sync_root_normal_form) sync_root_normal_form = boost::filesystem::path(normalize_win_path(sync_folder.native()));
  return *sync_root_normal_form;
}

listing_delay& core_impl::folder_listing_delay() {
  if (!listing_delay_value) listing_delay_value = boost::make_shared<listing_delay>(worker_pool.get_io_service());
  return *listing_delay_value;
}

std::string core_impl::queue_trinity_listing(const boost::filesystem::path& path, bool recursive,
                                             const duration& delay, std::uint8_t option2, bool flag) {
  // A running listing is never put to sleep: that would cancel it, and with
  // it the folders it was still to list.
  auto apply_delay = [this, &delay](const std::string& key) {
    if (delay <= boost::posix_time::seconds(0)) return;
    auto t = find_task(key);
    if (t && !t->is_running()) retry_later(key, delay, false, 0);
  };

  for (boost::filesystem::path ancestor = path; !ancestor.empty();) {
    ancestor = ancestor.parent_path();
    for (const auto& filed : listing_tasks_filed_at(*tasks, ancestor)) {
      auto& t = static_cast<trinity_listing_task&>(*filed);
      if (!t.option1 || t.is_interrupted()) continue;
      if (t.is_running() && !listing_queue_covers(t, path)) continue;
      if (flag) t.flagged_paths.insert(path);
      apply_delay(t.key());
      return t.key();
    }
  }

  std::string key = make_task_key(trinity_listing_task::kind_tag(), path);
  while (auto filed = find_task(key)) {
    if (!filed->is_running() && !filed->is_interrupted()) {
      auto& t = static_cast<trinity_listing_task&>(*filed);
      if (recursive) t.option1 = 1;
      if (flag) t.flagged_paths.insert(path);
      if (t.is_delayed() && !request_delayed_listing(path, recursive)) requeue_delayed_task(key);
      apply_delay(key);
      return key;
    }
    // Kind prefix, then the running key and the path as text.
    key = make_task_key(trinity_listing_task::kind_tag(), boost::filesystem::path()) + key + "/" + path_to_utf8(path);
  }

  auto start = boost::make_shared<start_function>(
      boost::bind(&core_impl::run_listing_task, this, boost::placeholders::_1, path, flag));
  queue_task(boost::make_shared<trinity_listing_task>(start, key, path, recursive ? 1 : 0, option2));
  apply_delay(key);
  return key;
}

void core_impl::run_listing_task(const std::string& key, const boost::filesystem::path& path, bool flag) {
  if (settings && settings->is_ignored(local_path(path))) {
    // Left waiting it would hold the only listing slot for ever.
    end_task(key, 2);
    return;
  }
  if (!start_listing_step(key, path, flag)) mark_task_delayed(key);
}

bool core_impl::start_listing_step(const std::string& key, const boost::filesystem::path& path, bool flag) {
  auto filed = find_task(key);
  if (!filed) return false;
  auto& t = static_cast<trinity_listing_task&>(*filed);
  if (request_delayed_listing(path, t.option1 != 0)) return false;

  note_sync_root_identity();
  auto listing = boost::make_shared<listing_object>(worker_pool, log);
  const std::uint8_t option = flag || t.flagged_paths.count(path) ? 1 : 0;
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const boost::weak_ptr<task> owner = filed;
  (*listing)->start(
      local_path(path),
      strand.wrap([weak, owner, key, path, option](const boost::system::error_code& error,
                                                   const boost::shared_ptr<trinity::local_listing>& result) {
        if (auto self = weak.lock()) self->on_trinity_listing(error, result, key, path, option, owner);
      }),
      normalized_sync_root());
  // The canceller owns the listing object: it lives until the step ends.
  begin_async(key, [listing] { (*listing)->stop(); });

  // The folder's children are seen afresh by this listing.
  trinity& index = *trinity_index;
  const trinity::iterator entry = path.empty() ? index.store.end() : index.store.find(path);
  if (path.empty() || entry != index.store.end())
    for (auto child = index.store.first_child(entry); child != index.store.end(); child = index.store.next_sibling(child))
      index.clear_state(child, trinity_item::adopt_local);

  for (const auto& other : listing_tasks_filed_at(*tasks, path)) {
    if (other->key() == key) continue;
    const auto& o = static_cast<const trinity_listing_task&>(*other);
    if (o.option1 && !t.option1) continue;
    add_path_dependencies(other->key(), key, true);
    end_task(other->key(), 2);
  }
  return true;
}

std::string core_impl::queue_reduce_task(const boost::filesystem::path& path, std::int32_t mode) {
  if (!local_tree_listed || !cloud_tree_indexed) return std::string();
  const std::string key = unique_task_key(path, trinity_reduce_task::kind_tag(), path_to_utf8(path));
  auto start = boost::make_shared<start_function>(
      boost::bind(&core_impl::run_reduce_task, this, boost::placeholders::_1, path, mode));
  queue_task(boost::make_shared<trinity_reduce_task>(start, key, path, mode));
  if (mode & 1) {
    const std::string busy = find_busy_task_key(trinity_listing_task::kind_tag());
    if (!busy.empty()) add_dependency(key, busy);
  }
  if (mode & 2) {
    const std::string busy = find_busy_task_key(trinity_index_task::kind_tag());
    if (!busy.empty()) add_dependency(key, busy);
  }
  return key;
}

void core_impl::run_reduce_task(const std::string& key, const boost::filesystem::path& path, std::int32_t mode) {
  static const std::set<kind_type> waited_kinds = {trinity_listing_task::kind_tag(), local_move_task::kind_tag(),
                                                   remote_delete_task::kind_tag(), remote_move_task::kind_tag(),
                                                   pending_task::kind_tag()};
  const std::string filed = find_task_key_in(path, waited_kinds);
  if (!filed.empty() && add_dependency(key, filed)) return;
  const std::string targeted = find_target_task_key_in(path, waited_kinds);
  if (!targeted.empty() && add_dependency(key, targeted)) return;
  end_task(key, 2);
  (void)mode;  // what the task waited for; the reduce itself goes both ways
  trinity_index->reduce_at(path, trinity_item::local_ready | trinity_item::cloud_ready, action_callback, 2);
}

bool core_impl::request_delayed_listing(const boost::filesystem::path& path, bool recursive) {
  return folder_listing_delay().request(path,
                                        boost::bind(&core_impl::on_delayed_listing_released, this,
                                                    boost::weak_ptr<core_impl>(shared_from_this()),
                                                    boost::placeholders::_1, boost::placeholders::_2),
                                        recursive);
}

void core_impl::on_delayed_listing_released(const boost::weak_ptr<core_impl>& self,
                                            const boost::filesystem::path& path, bool recursive) {
  const boost::shared_ptr<core_impl> alive = self.lock();
  if (!alive) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  queue_trinity_listing(path, recursive, boost::posix_time::seconds(0));
}

}  // namespace sarvel::core::detail
