// Placing verified content over the target: the checked-file step and the
// overwrite. Nothing of the user's is ever replaced: only the partial and the
// verified name are written over, and a local change stops the placing.
#include "core/download/download_placing_hold.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/symlinks.hpp"
#include "core/fs/temp_file.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/pool_steps.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <sstream>
#include <vector>

namespace sarvel::core::detail {

boost::function<void()> placing_calls_hold;

namespace {

bool placing_not_found(const boost::system::error_code& error) {
  return error == boost::system::errc::no_such_file_or_directory;
}

// The pending local state stops the placing unless it is the version being replaced.
bool placing_local_change_stands(const trinity_item& item, const core_impl::download_task& t) {
  const auto* pending = item.local.real();
  if (!pending) return false;
  if (pending->record.kind() == kind_directory || !pending->digests) return true;
  return !t.base_sha256 || pending->digests.sha256() != *t.base_sha256;
}

// Something below a folder the download would replace is the disk's own: new, or changed since
// the last sync.
bool placing_folder_holds_local_change(const trinity& index, trinity::const_iterator entry) {
  const auto range = index.store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.local.is_real()) return true;
  return false;
}

bool placing_inside_root(const boost::filesystem::path& sync_root, const boost::filesystem::path& local) {
  const std::wstring root = sync_root.lexically_normal().make_preferred().wstring();
  const std::wstring inner = local.lexically_normal().make_preferred().wstring();
  if (root.empty() || inner.size() <= root.size()) return false;
  const bool separated = root.back() == L'\\' || inner[root.size()] == L'\\';
  return separated && boost::algorithm::iequals(inner.substr(0, root.size()), root);
}

// What the checked-file step found of the partial and the verified file.
struct checked_file_read {
  bool partial_is_file = false;
  bool renamed = false;
  bool verified_exists = false;
  boost::system::error_code error;
};

checked_file_read read_checked_file(core_impl& core, const boost::filesystem::path& partial,
                                    const boost::filesystem::path& verified) {
  checked_file_read read;
  boost::system::error_code error;
  // An empty partial path: the verified file alone is placed (nothing unchecked is renamed).
  const file_record partial_record = partial.empty() ? file_record() : file_record(error, partial, true);
  if (!partial.empty() && !error && partial_record.kind() == kind_file) {
    read.partial_is_file = true;
    boost::system::error_code ignored;
    boost::filesystem::remove(verified, ignored);
    read.renamed = core.rename_local(partial, verified, read.error, true);
  } else {
    boost::system::error_code status_error;
    read.verified_exists = boost::filesystem::is_regular_file(boost::filesystem::status(verified, status_error));
  }
  return read;
}

// The overwrite as planned with the mutex held: the paths and what the index
// knew of the target then. The file calls need nothing more of the core.
struct placing_plan {
  boost::filesystem::path path, target, partial, verified, tmp, root;
  bool indexed = false;  // the index holds a local record of the target
  file_record recorded;
  bool change_stands = false;
  bool folder_has_change = false;
};

// What the overwrite's file calls did; its log lines wait for the mutex.
struct placing_result {
  enum outcome_kind { calls_made, link_outside, not_indexed, changed, folder_kept };
  outcome_kind outcome = calls_made;
  bool touched = false;  // a rename changed the disk
  std::vector<std::string> lines;
  boost::system::error_code error, second_error;
  boost::filesystem::path target;  // the links along it resolved
  file_record new_record;
  symlink_resolution resolver;
};

boost::optional<placing_plan> plan_placing(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                                           const sha256_hash& sha256) {
  const core_impl::download_task* t = core.find_download_task(key);
  if (!t) return boost::none;
  placing_plan plan;
  plan.path = path;
  plan.partial = core.download_partial_path(*t);
  plan.verified = core.download_verified_path(sha256);
  plan.target = core.local_path(path);
  plan.tmp = core.tmp_path();
  plan.root = core.sync_folder;
  const auto entry = core.trinity_index->store.find(path);
  if (entry != core.trinity_index->store.end() && !entry->second.local.is_null() && entry->second.local_record()) {
    const trinity_item& item = entry->second;
    plan.indexed = true;
    plan.recorded = *item.local_record();
    plan.change_stands = placing_local_change_stands(item, *t);
    // Only a folder on disk that is the recorded one is looked into.
    plan.folder_has_change =
        plan.recorded.kind() == kind_directory && placing_folder_holds_local_change(*core.trinity_index, entry);
  }
  return plan;
}

// The target's record after the calls, as the index is to learn it.
void read_placed_record(placing_result& r) { r.new_record = file_record(r.second_error, r.target, true); }

// The overwrite's file calls; no core state is touched. Without `read_after`
// the caller reads the target's record itself.
placing_result place_content(core_impl& core, const placing_plan& plan, bool read_after) {
  placing_result r;
  const boost::filesystem::path& path = plan.path;
  const boost::filesystem::path& partial = plan.partial;
  const boost::filesystem::path& verified = plan.verified;
  boost::filesystem::path target = plan.target;
  std::vector<std::string>& lines = r.lines;
  const auto line = [&lines](const auto&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    lines.push_back(text.str());
  };
  const auto quote = [](const boost::filesystem::path& p) { return core_impl::quote(p); };

  boost::system::error_code link_error;
  const file_record link_record(link_error, target, false);
  if (!link_error && link_record.kind() == kind_link) {
    // Cloud content is never written outside the sync folder.
    if (!resolve_symlinks_of(r.resolver, target) || !placing_inside_root(plan.root, r.resolver.resolved)) {
      r.outcome = placing_result::link_outside;
      return r;
    }
    target = r.resolver.resolved;
  }

  boost::system::error_code& error = r.error;
  // Only a link reads differently when followed: any other item's first read is its record.
  if (!link_error && link_record.kind() == kind_link) {
    r.new_record = file_record(error, target, true);
  } else {
    r.new_record = link_record;
    error = link_error;
  }
  try {
    if (!error) {
      if (!plan.indexed) {
        r.outcome = placing_result::not_indexed;
        return r;
      }
      // A local change the index learnt during the fetch stands, as does one it has not learnt yet.
      if (plan.change_stands || !same_file_record(plan.recorded, r.new_record)) {
        r.outcome = placing_result::changed;
        return r;
      }
      // A folder with the disk's own work inside never goes the way of the old bytes.
      if (r.new_record.kind() == kind_directory && plan.folder_has_change) {
        r.outcome = placing_result::folder_kept;
        return r;
      }
      if (!core.rename_local(target, partial, error, true)) {
        line("GET ", quote(path), " rename to ", quote(partial), error_log_text(error));
      } else {
        r.touched = true;
        line("GET ", quote(path), " renamed to ", quote(partial));
        // Never onto the target: whatever stands there now was put there by someone else.
        if (core.rename_local(verified, target, error, false)) {
          line("GET ", quote(verified), " renamed to ", quote(path));
          boost::system::error_code remove_error;
          boost::filesystem::remove(partial, remove_error);
          if (remove_error) {
            // Old bytes must not keep the partial name, where a later run would take them for the new content.
            line("GET ", quote(partial), " remove", error_log_text(remove_error));
            boost::system::error_code aside_error;
            const auto aside = tmp_file_name(plan.tmp, partial.filename().string());
            if (!core.rename_local(partial, aside, aside_error, false))
              line("GET ", quote(partial), " rename to ", quote(aside), error_log_text(aside_error));
          } else {
            line("GET ", quote(partial), " removed");
          }
        } else {
          line("GET ", quote(verified), " rename to ", quote(path), error_log_text(error));
          // The old content goes back at once; it never stays under the partial name.
          boost::system::error_code back_error;
          if (core.rename_local(partial, target, back_error, false)) {
            line("GET ", quote(partial), " moved back to ", quote(path));
          } else {
            line("GET ", quote(partial), " move back", error_log_text(back_error));
            const auto aside = tmp_file_name(plan.tmp, partial.filename().string());
            if (core.rename_local(partial, aside, back_error, false))
              line("GET ", quote(partial), " renamed to ", quote(aside));
          }
        }
      }
    } else if (placing_not_found(error)) {
      // Only "not found" is absence; a file created meanwhile is not replaced.
      if (core.rename_local(verified, target, error, false)) {
        r.touched = true;
        line("GET ", quote(verified), " renamed to ", quote(path));
      } else {
        line("GET ", quote(verified), " rename to ", quote(path), error_log_text(error));
      }
    } else {
      line("GET ", quote(path), " status", error_log_text(error));
    }
  } catch (const boost::filesystem::filesystem_error& e) {
    error = e.code();
    line("GET ", quote(path), " overwrite", error_log_text(error));
  } catch (...) {
    if (!error) error = invalid_error();
  }
  r.target = target;
  if (read_after) read_placed_record(r);
  return r;
}

// With the mutex held: the log lines of the calls, then what the outcome asks
// of the task. False when the task was ended or delayed.
bool settle_placing(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                    const placing_result& r, symlink_resolution& resolver, file_record& new_record) {
  for (const std::string& text : r.lines) core.log << text << std::endl;
  resolver = r.resolver;
  new_record = r.new_record;
  switch (r.outcome) {
    case placing_result::calls_made:
      break;
    case placing_result::link_outside:
    case placing_result::not_indexed:
      core.end_task(key, 0);
      return false;
    case placing_result::changed:
      core.end_task(key, 0);
      core.request_local_status(path, false, false, false, false, false);
      return false;
    case placing_result::folder_kept:
      // It keeps its contents under a conflict name, and the cloud's file takes the path once it is free.
      core.log << "GET " << core_impl::quote(path) << " keeps the local folder with changes inside" << std::endl;
      core.end_task(key, 0);
      // The folder goes up whole as a new one: the cloud's item at the path is another.
      if (const boost::shared_ptr<core_impl::task> aside = core.find_task(core.rename_local_copy(path, true)))
        static_cast<core_impl::local_move_task&>(*aside).moves_aside_as_new = true;
      return false;
  }
  if (!r.error && !r.second_error) return true;
  if (!core.delay_task(key, boost::posix_time::seconds(5), true, 3)) {
    core.end_task(key, 2);
    core.set_access_denied(path);
  }
  return false;
}

// The placed content recorded as the local item; the download is done.
void record_placed(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                   const file_record& new_record) {
  core_impl::download_task* t = core.find_download_task(key);
  if (!t) return;
  trinity_item::local_item placed;
  placed.record = new_record;
  placed.digests.assign(content_digests{t->md5, t->sha256});
  core.trinity_index->update_local_item(path, placed, core.action_callback, trinity_item::adopt_local);
  core.save_state(false);
  core.write_downloaded_digest(t->remote_digest());
  core.log << "GET " << core_impl::quote(path) << " OK" << std::endl;
  core.finish_task_progress(key);
  core.update_tree_hash(path);
  core.end_task(key, 0);
}

// True when the task of the key is not running (cancelled or dropped) and no
// other task of the key runs a step: the step's cancellation is logged then.
bool step_was_cancelled(core_impl& core, const std::string& key, const boost::weak_ptr<core_impl::task>& filed) {
  const auto found = core.find_task(key);
  if (found && found != filed.lock() && !found->is_waiting()) return false;
  return !found || !found->is_running();
}

void settle_content_placed(const boost::shared_ptr<core_impl>& core, const std::string& key,
                           const boost::filesystem::path& path, const boost::weak_ptr<core_impl::task>& filed,
                           placing_result r) {
  if (!step_goes_on_after_pool(*core, key, filed)) {
    for (const std::string& text : r.lines) core->log << text << std::endl;
    // The task is gone but the disk changed: the index learns the target afresh.
    if ((r.touched || r.outcome == placing_result::changed) && !core->run_ending())
      core->request_local_status(path, false, false, false, false, false);
    return;
  }
  // Read here rather than on the pool: the completion then follows the renames at once, ahead
  // of the monitor's news of them, which finding the placed file unknown has its folder listed.
  if (r.outcome == placing_result::calls_made) read_placed_record(r);
  symlink_resolution resolver;
  file_record new_record;
  if (!settle_placing(*core, key, path, r, resolver, new_record)) return;
  record_placed(*core, key, path, new_record);
}

void on_content_placed(const boost::shared_ptr<core_impl>& core, const std::string& key,
                       const boost::filesystem::path& path, const boost::weak_ptr<core_impl::task>& filed,
                       placing_result r) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  settle_content_placed(core, key, path, filed, std::move(r));
  core->end_placing_notices(path);
}

void on_checked_file_read(const boost::shared_ptr<core_impl>& core, const std::string& key,
                          const boost::filesystem::path& path, const sha256_hash& sha256,
                          const boost::weak_ptr<core_impl::task>& filed, const checked_file_read& read) {
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  if (read.partial_is_file && !read.renamed)
    core->log << "GET " << core_impl::quote(path) << " checked file rename" << error_log_text(read.error) << std::endl;
  const bool cancelled = step_was_cancelled(*core, key, filed);
  if (!step_goes_on_after_pool(*core, key, filed)) {
    if (cancelled) core->log << "GET " << core_impl::quote(path) << " download overwrite cancelled" << std::endl;
    return;
  }
  if (read.partial_is_file && !read.renamed) {
    if (!core->delay_task(key, boost::posix_time::seconds(5), true, 3)) {
      core->end_task(key, 2);
      core->set_access_denied(path);
    }
    return;
  }
  if (!read.partial_is_file && !read.verified_exists) {
    core->log << "GET " << core_impl::quote(path) << " checked file does not exist" << std::endl;
    core->end_task(key, 1);
    return;
  }
  const auto entry = core->trinity_index->store.find(path);
  const bool cloud_has_it = entry != core->trinity_index->store.end() && !entry->second.remote.is_null() &&
                            !entry->second.remote_is_directory() && entry->second.remote_sha256() == sha256;
  if (!cloud_has_it) {
    core->log << "GET " << core_impl::quote(path) << " download overwrite cancelled or remote is missing" << std::endl;
    core->end_task(key, 0);
    return;
  }
  if (core->wait_for_activity_guard(key)) return;
  // What the index knows now decides; the disk is compared with it on the pool, just before the renames.
  const auto plan = plan_placing(*core, key, path, sha256);
  if (!plan) return;
  auto work = boost::make_shared<thread_pool::work_scope>(core->worker_pool, 1);
  core->begin_placing_notices(path);
  const boost::function<void()> hold = placing_calls_hold;
  core->worker_pool.get_io_service().post([core, key, path, filed, plan = *plan, work, hold]() mutable {
    if (hold) hold();
    const placing_result r = place_content(*core, plan, false);
    // Let go while the core is surely alive: the scope refers to its pool.
    work.reset();
    core->strand.post(boost::bind(&on_content_placed, core, key, path, filed, r));
  });
}

}  // namespace

bool core_impl::inside_sync_root(const boost::filesystem::path& local) const {
  return placing_inside_root(sync_folder, local);
}

void core_impl::finish_checked_file(const boost::system::error_code&, const std::string& key,
                                    const boost::filesystem::path& path, const sha256_hash& sha256,
                                    const boost::filesystem::path& partial) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The file calls run on the pool, off the mutex; the step goes on in the completions.
  const boost::filesystem::path verified = download_verified_path(sha256);
  const boost::weak_ptr<task> filed = find_task(key);
  auto work = boost::make_shared<thread_pool::work_scope>(worker_pool, 1);
  const auto self = shared_from_this();
  worker_pool.get_io_service().post([self, key, path, sha256, partial, verified, filed, work]() mutable {
    const checked_file_read read = read_checked_file(*self, partial, verified);
    work.reset();
    self->strand.post(boost::bind(&on_checked_file_read, self, key, path, sha256, filed, read));
  });
}

bool core_impl::overwrite_target(symlink_resolution& resolver, file_record& new_record, const std::string& key,
                                 const boost::filesystem::path& path, const sha256_hash& sha256) {
  const auto plan = plan_placing(*this, key, path, sha256);
  if (!plan) return false;
  return settle_placing(*this, key, path, place_content(*this, *plan, true), resolver, new_record);
}

}  // namespace sarvel::core::detail
