// Shadow copies: hard links in the tmp folder that keep a file's content for
// its long readers while the user renames or replaces the file.
#include "core/digest/md5.hpp"
#include "core/fs/attributes.hpp"
#include "core/fs/delete_watcher.hpp"
#include "core/fs/hard_link.hpp"
#include "core/fs/path_rules.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_engine_detail.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/system_text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <mutex>

namespace sarvel::core::detail {

namespace {

// Released shadows are pruned once this many are registered.
const std::size_t shadow_registry_limit = 101;

file_record shadow_read(core_impl& core, boost::system::error_code& error, const boost::filesystem::path& p) {
  if (core.read_file_record) return core.read_file_record(error, p, false);
  return file_record(error, p, false);
}

}  // namespace

boost::filesystem::path core_impl::shadow_name(const file_id& id) {
  return boost::filesystem::path(L"~" + boost::filesystem::path(md5_to_base32(file_id_digest(id))).native());
}

// The registry's answer that decides a shadow's file calls: the identity the
// holder holds, and whether an entry for the record's identity exists.
struct shadow_plan {
  boost::optional<file_id> held;
  bool known = false;

  bool operator==(const shadow_plan& other) const { return held == other.held && known == other.known; }
};

namespace {

shadow_plan plan_shadow(core_impl& core, const std::string& holder_key, const file_id& identity) {
  shadow_plan plan;
  auto& by_holder = core.shadows->get<shadow_by_holder>();
  const auto held = by_holder.find(holder_key);
  if (held != by_holder.end()) plan.held = held->identity;
  const auto& by_identity = core.shadows->get<shadow_by_identity>();
  plan.known = by_identity.find(identity) != by_identity.end();
  return plan;
}

}  // namespace

// What the file calls found: the source read afresh, then the shadow reused or linked.
struct shadow_disk {
  boost::system::error_code source_error;
  file_record source_record;
  bool reused = false;
  boost::system::error_code link_error;
  boost::system::error_code shadow_error;
  file_record linked;
  bool linked_new = false;  // this call made the link
};

struct shadow_ahead {
  boost::filesystem::path source;
  boost::filesystem::path shadow;
  std::string holder_key;
  file_record record;
  shadow_plan plan;
  shadow_disk disk;
  bool taken = false;
};

// A shadow's link being removed on the pool. The first to come, the pool or a
// step that wants the identity again, makes the calls, so that a new link of
// the same name is never removed after it was made.
struct shadow_removal {
  std::mutex guard;
  bool done = false;
  bool left = false;    // the link could not be removed
  bool logged = false;  // with the core mutex held
};

namespace {

void shadow_removal_calls(shadow_removal& removal, const boost::filesystem::path& shadow) {
  std::lock_guard<std::mutex> lock(removal.guard);
  if (removal.done) return;
  boost::system::error_code ignored;
  boost::filesystem::remove(shadow, ignored);
  removal.left = path_exists(shadow);
  removal.done = true;
}

void log_shadow_removal(core_impl& core, const file_id& id, shadow_removal& removal) {
  if (removal.logged) return;
  removal.logged = true;
  const boost::filesystem::path name = core_impl::shadow_name(id);
  if (removal.left) {
    core.log << "SHADOW " << core_impl::quote(name) << " can't be removed" << std::endl;
    core.collect_garbage_step(name);
  } else {
    core.log << "SHADOW " << core_impl::quote(name) << " removed" << std::endl;
  }
}

// With the mutex held, before the shadow of `id` is read or made: a removal
// of it on its way is made now. True when there was one. `id` is a copy: the
// caller's may be the key of the entry erased here.
bool settle_shadow_removal(core_impl& core, const file_id id) {
  auto& removing = core.shadows->removing;
  const auto found = removing.find(id);
  if (found == removing.end()) return false;
  const boost::shared_ptr<shadow_removal> removal = found->second;
  removing.erase(found);
  shadow_removal_calls(*removal, core.tmp_path(core_impl::shadow_name(id)));
  log_shadow_removal(core, id, *removal);
  return true;
}

void on_shadow_removed(const boost::shared_ptr<core_impl>& core, const file_id& id,
                       const boost::shared_ptr<shadow_removal>& removal) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  auto& removing = core->shadows->removing;
  const auto found = removing.find(id);
  if (found != removing.end() && found->second == removal) removing.erase(found);
  log_shadow_removal(*core, id, *removal);
}

}  // namespace

namespace {

// Touches no core state but its file-record hook: it may run on the pool.
void shadow_file_calls(core_impl& core, shadow_disk& disk, const boost::filesystem::path& source,
                       const boost::filesystem::path& shadow, const file_record& record, const shadow_plan& plan) {
  disk.source_record = shadow_read(core, disk.source_error, source);
  if (disk.source_error || !same_file_record(disk.source_record, record)) return;
  if (plan.held && *plan.held == record.id) return;
  if (plan.known) {
    boost::system::error_code shadow_error;
    const file_record existing = shadow_read(core, shadow_error, shadow);
    disk.reused = !shadow_error && existing.id == record.id;
    if (disk.reused) return;
  }
  boost::system::error_code folder_error;
  boost::filesystem::create_directories(shadow.parent_path(), folder_error);
  disk.link_error = sarvel::core::detail::create_hard_link(shadow, source);
  disk.linked = shadow_read(core, disk.shadow_error, shadow);
  disk.linked_new = !disk.link_error && !disk.shadow_error && disk.linked.id == record.id;
  if ((disk.shadow_error || disk.linked.id != record.id) && disk.link_error) {
    boost::system::error_code ignored;
    boost::filesystem::remove(shadow, ignored);
  }
}

// The registry's part of make_shadow, with the mutex held: the logs and the entry of what the file calls found.
boost::filesystem::path register_shadow(core_impl& core, const boost::filesystem::path& source,
                                        const std::string& holder_key, const file_record& record,
                                        const shadow_disk& disk) {
  boost::filesystem::path shown;
  {
    const std::wstring relative = relative_path_between(core.sync_folder.native(), source.native());
    if (is_subpath(source.native(), core.sync_folder.native(), true)) shown = relative;
  }
  const std::string shown_text = shown.empty() ? core_impl::quote(source) : core_impl::quote(shown);

  if (disk.source_error) {
    core.log << "SHADOW for " << shown_text << " source status" << error_log_text(disk.source_error) << std::endl;
    return boost::filesystem::path();
  }
  if (!same_file_record(disk.source_record, record)) {
    core.log << "SHADOW for " << shown_text << " source status changed" << std::endl;
    return boost::filesystem::path();
  }

  auto& by_holder = core.shadows->get<shadow_by_holder>();
  auto& by_identity = core.shadows->get<shadow_by_identity>();
  auto held = by_holder.find(holder_key);
  if (held != by_holder.end()) {
    if (held->identity == record.id) return core.tmp_path(core_impl::shadow_name(record.id));
    const file_id old = held->identity;
    core.remove_shadow(old);
  }

  const boost::filesystem::path name = core_impl::shadow_name(record.id);
  const boost::filesystem::path shadow = core.tmp_path(name);
  if (disk.reused) {
    by_identity.erase(record.id);  // its release timer goes with it
    core.log << "SHADOW " << core_impl::quote(name) << " for " << shown_text << " reused" << std::endl;
  } else {
    if (disk.shadow_error || disk.linked.id != record.id) {
      if (disk.link_error) {
        core.log << "SHADOW " << core_impl::quote(name) << " for " << shown_text << " status"
                 << error_log_text(disk.link_error) << std::endl;
        file_delete_watcher().add(record.id);
        by_identity.erase(record.id);
        return source;
      }
      core.log << "SHADOW " << core_impl::quote(name) << " for " << shown_text << " inode mismatch" << std::endl;
      return boost::filesystem::path();
    }
    core.log << "SHADOW " << core_impl::quote(name) << " for " << shown_text << " created" << std::endl;
    by_identity.erase(record.id);
  }

  core_impl::shadow_entry entry;
  entry.shown_path = shown;
  entry.holder_key = holder_key;
  entry.source_path = source;
  entry.identity = record.id;
  core.shadows->insert(entry);
  core.forget_shadow(name);

  if (core.shadows->size() >= shadow_registry_limit) {
    std::vector<file_id> released;
    for (auto it = by_identity.begin();
         it != by_identity.end() && core.shadows->size() - released.size() >= shadow_registry_limit; ++it)
      if (it->holder_key.empty()) released.push_back(it->identity);
    for (const file_id& id : released) core.remove_shadow(id);
  }
  return shadow;
}

}  // namespace

boost::filesystem::path core_impl::make_shadow(const boost::filesystem::path& source, const std::string& holder_key,
                                               const file_record& record) {
  if (!can_sync()) return source;
  // A removal on its way may have taken what the calls made ahead found.
  const bool settled = settle_shadow_removal(*this, record.id);
  const shadow_plan plan = plan_shadow(*this, holder_key, record.id);
  const boost::filesystem::path shadow = tmp_path(shadow_name(record.id));
  const boost::shared_ptr<shadow_ahead> ahead = shadows->ahead;
  if (!settled && ahead && !ahead->taken && ahead->holder_key == holder_key && ahead->source == source &&
      ahead->shadow == shadow && ahead->record == record && ahead->plan == plan) {
    ahead->taken = true;
    return register_shadow(*this, source, holder_key, record, ahead->disk);
  }
  shadow_disk disk;
  shadow_file_calls(*this, disk, source, shadow, record, plan);
  return register_shadow(*this, source, holder_key, record, disk);
}

boost::shared_ptr<shadow_ahead> plan_shadow_ahead(core_impl& core, const boost::filesystem::path& source,
                                                  const std::string& holder_key, const file_record& record) {
  settle_shadow_removal(core, record.id);
  const auto ahead = boost::make_shared<shadow_ahead>();
  ahead->source = source;
  ahead->shadow = core.tmp_path(core_impl::shadow_name(record.id));
  ahead->holder_key = holder_key;
  ahead->record = record;
  ahead->plan = plan_shadow(core, holder_key, record.id);
  return ahead;
}

void make_shadow_ahead(core_impl& core, shadow_ahead& ahead) {
  shadow_file_calls(core, ahead.disk, ahead.source, ahead.shadow, ahead.record, ahead.plan);
}

shadow_ahead_scope::shadow_ahead_scope(core_impl& core, const boost::shared_ptr<shadow_ahead>& ahead)
    : core_(core), ahead_(ahead) {
  core_.shadows->ahead = ahead_;
}

shadow_ahead_scope::~shadow_ahead_scope() {
  if (core_.shadows->ahead == ahead_) core_.shadows->ahead.reset();
  if (!ahead_ || ahead_->taken || !ahead_->disk.linked_new) return;
  settle_shadow_removal(core_, ahead_->record.id);
  auto& by_identity = core_.shadows->get<shadow_by_identity>();
  if (by_identity.find(ahead_->record.id) != by_identity.end()) return;
  // A link made ahead and not taken is kept as a released shadow: another
  // step of the identity may have found it meanwhile, and the release timer
  // removes it as any other.
  core_impl::shadow_entry entry;
  entry.source_path = ahead_->source;
  entry.identity = ahead_->record.id;
  const boost::shared_ptr<core_impl> self = core_.shared_from_this();
  entry.release_timer = boost::make_shared<core_impl::timer>(core_.io, boost::posix_time::seconds(10));
  entry.release_timer->async_wait(core_.strand.wrap(
      boost::bind(&core_impl::on_shadow_timer, self, boost::placeholders::_1, entry.identity,
                  boost::weak_ptr<core_impl::timer>(entry.release_timer))));
  core_.shadows->insert(entry);
}

void core_impl::release_shadow(const std::string& holder_key) {
  if (holder_key.empty()) return;
  auto& by_holder = shadows->get<shadow_by_holder>();
  auto held = by_holder.find(holder_key);
  if (held == by_holder.end()) return;
  const file_id identity = held->identity;
  const boost::filesystem::path source_path = held->source_path;
  auto t = boost::make_shared<timer>(io, boost::posix_time::seconds(10));
  const boost::shared_ptr<core_impl> self = shared_from_this();
  const boost::weak_ptr<timer> released(t);
  t->async_wait(strand.wrap(
      boost::bind(&core_impl::on_shadow_timer, self, boost::placeholders::_1, identity, released)));
  by_holder.modify(held, [&t](shadow_entry& e) {
    e.release_timer = t;
    e.holder_key.clear();
  });
  // The source is read on the pool, off the mutex. A source that no longer
  // holds the content ends its shadow at once, as the timer would later; if
  // the shadow was taken again or removed meanwhile, its timer is gone and so
  // is the reason.
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  worker_pool.get_io_service().post([self, identity, source_path, released, work]() mutable {
    boost::system::error_code error;
    const file_record source = shadow_read(*self, error, source_path);
    const bool changed = error || source.id != identity;
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    if (changed)
      self->strand.post(
          boost::bind(&core_impl::on_shadow_timer, self, boost::system::error_code(), identity, released));
  });
}

void core_impl::on_shadow_timer(const boost::system::error_code& error, const file_id& id,
                                const boost::weak_ptr<timer>& t) {
  (void)error;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!t.lock()) return;
  auto& by_identity = shadows->get<shadow_by_identity>();
  if (by_identity.find(id) != by_identity.end()) remove_shadow(id);
}

void core_impl::remove_shadow(const file_id& id) {
  file_delete_watcher().remove(id);
  shadows->get<shadow_by_identity>().erase(id);
  settle_shadow_removal(*this, id);
  // The link goes on the pool, off the mutex; its line is logged once it went.
  const auto removal = boost::make_shared<shadow_removal>();
  shadows->removing[id] = removal;
  const boost::filesystem::path shadow = tmp_path(shadow_name(id));
  const boost::shared_ptr<core_impl> self = shared_from_this();
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  worker_pool.get_io_service().post([self, id, shadow, removal, work]() mutable {
    shadow_removal_calls(*removal, shadow);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    self->strand.post(boost::bind(&on_shadow_removed, self, id, removal));
  });
}

void core_impl::remove_all_shadows() {
  std::vector<file_id> all;
  for (const shadow_entry& entry : shadows->get<shadow_by_identity>()) all.push_back(entry.identity);
  for (const file_id& id : all) remove_shadow(id);
  shadows->clear();
  // Every link is gone when this returns.
  while (!shadows->removing.empty()) settle_shadow_removal(*this, shadows->removing.begin()->first);
}

void core_impl::check_shadow_sources() {
  std::vector<std::string> changed;
  for (const shadow_entry& entry : *shadows) {
    if (entry.holder_key.empty()) continue;
    boost::system::error_code error;
    const file_record source = shadow_read(*this, error, entry.source_path);
    if (error || source.id != entry.identity) changed.push_back(entry.holder_key);
  }
  for (const std::string& key : changed) end_task(key, 2);
}

bool step_goes_on_after_pool(core_impl& core, const std::string& key, const boost::weak_ptr<core_impl::task>& filed) {
  // Another task of the key runs a step of its own: only this step's mark goes.
  const auto found = core.find_task(key);
  if (found && found != filed.lock() && !found->is_waiting()) {
    core.end_async(key);
    return false;
  }
  // Cancelled, dropped by a reset, or a new task of the key waiting.
  if (!core.continue_async(key)) return false;
  // A stop or reset ahead: the step ends here.
  if (core.run_ending()) {
    core.end_task(key, 0);
    return false;
  }
  return true;
}

void step_back_from_pool(core_impl& core, const std::string& key) {
  core.end_async(key);
  if (const auto task = core.find_task(key)) task->detach_canceller();
  task_engine_modify_order(*core.tasks, key, nullptr);
}

}  // namespace sarvel::core::detail
