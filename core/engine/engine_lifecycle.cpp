// The engine's start and stop: the life-cycle queue that runs start, reset and
// stop one at a time, the start step with its start lines, the loading of the
// saved state, the stop that waits for the open asynchronous steps, the reset
// shared with enabling, and the event sink.
#include "core/engine/core_impl.hpp"

#include "core/digest/digest_bank.hpp"
#include "core/digest/file_tree_hash.hpp"
#include "core/engine/engine_run_hooks.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/fs/attributes.hpp"
#include "core/http/http_client.hpp"
#include "core/logging/log_stream.hpp"
#include "core/managers/restore_uploader.hpp"
#include "core/state/overlay_cache.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/progress_totals.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <windows.h>

namespace sarvel::core::detail {

namespace {

// Set once by a step's completion, waited for by the thread that queued the step.
class one_shot_signal {
public:
  void set() {
    boost::mutex::scoped_lock lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void wait() {
    boost::mutex::scoped_lock lock(mutex_);
    while (!done_) changed_.wait(lock);
  }

private:
  boost::mutex mutex_;
  boost::condition_variable changed_;
  bool done_ = false;
};

core_impl::step_completion signal_completion(const boost::shared_ptr<one_shot_signal>& signal) {
  return boost::make_shared<boost::function<void()>>([signal] { signal->set(); });
}

bool path_present(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::exists(p, error) && !error;
}

}  // namespace

void core_impl::post_start(const boost::filesystem::path& folder, const boost::shared_ptr<event_sink_function>& sink,
                           std::uint32_t flags) {
  if (on_engine_thread()) {
    // The steps it would wait for run on this very thread.
    log << "Start asked on an engine thread: ignored" << std::endl;
    return;
  }
  const auto signal = boost::make_shared<one_shot_signal>();
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const step_completion stopped = boost::make_shared<boost::function<void()>>([weak] {
    if (auto self = weak.lock()) self->on_stopped(step_completion());
  });
  {
    boost::recursive_mutex::scoped_lock lock(mutex);
    post_lifecycle_step(1, [this] { return reset_sync_state(true); }, step_completion());
    post_lifecycle_step(2, [this] { return stop(); }, stopped);
    post_lifecycle_step(0, [this, folder, sink, flags] { return start(folder, sink, flags); },
                        signal_completion(signal));
  }
  signal->wait();
}

void core_impl::post_start_at(const boost::filesystem::path& folder) {
  post_start(folder, boost::shared_ptr<event_sink_function>(), 0);
}

void core_impl::request_stop() {
  if (on_engine_thread()) {
    log << "Stop asked on an engine thread: not waited for" << std::endl;
    return;
  }
  const auto signal = boost::make_shared<one_shot_signal>();
  queue_stop(signal_completion(signal));
  signal->wait();
}

void core_impl::queue_stop(const step_completion& released) {
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const step_completion stopped = boost::make_shared<boost::function<void()>>([weak, released] {
    if (auto self = weak.lock()) self->on_stopped(released);
  });
  boost::recursive_mutex::scoped_lock lock(mutex);
  post_lifecycle_step(1, [this] { return reset_sync_state(true); }, step_completion());
  post_lifecycle_step(2, [this] { return stop(); }, stopped);
}

void core_impl::post_lifecycle_step(std::int32_t kind, const boost::function<bool()>& step,
                                    const step_completion& completion) {
  if (lifecycle.empty()) {
    const boost::weak_ptr<core_impl> weak = shared_from_this();
    strand.post([weak] {
      if (auto self = weak.lock()) self->run_lifecycle_step();
    });
  }
  lifecycle_step added;
  added.kind = kind;
  added.run = step;
  added.completion = completion;
  lifecycle.push_back(added);
}

void core_impl::run_lifecycle_step() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (lifecycle.empty() || lifecycle.front().waiting) return;
  if (lifecycle.front().run())
    finish_lifecycle_step();
  else
    lifecycle.front().waiting = true;
}

void core_impl::finish_lifecycle_step() {
  if (lifecycle.empty()) return;
  const step_completion completion = lifecycle.front().completion;
  if (completion && *completion) (*completion)();
  lifecycle.pop_front();
  if (!lifecycle.empty()) {
    const boost::weak_ptr<core_impl> weak = shared_from_this();
    strand.post([weak] {
      if (auto self = weak.lock()) self->run_lifecycle_step();
    });
  }
}

bool core_impl::resume_lifecycle_step(std::int32_t kind) {
  if (lifecycle.empty() || lifecycle.front().kind != kind || !lifecycle.front().waiting) return false;
  finish_lifecycle_step();
  return true;
}

bool core_impl::stop_pending() const { return !lifecycle.empty() && lifecycle.front().kind == 2; }

// A reset step is always followed by a stop: the run is over from the reset on.
bool core_impl::run_ending() const { return !lifecycle.empty() && lifecycle.front().kind != 0; }

bool core_impl::can_sync() const {
  return !sync_folder.empty() && !stop_pending() && internal_state != 0 && !credentials.empty();
}

void core_impl::resume() {
  if (!can_sync() && internal_state != 0) return;
  if (internal_state == 1 || internal_state == 5) clear_error();
  set_status(2);
}

bool core_impl::needs_migration() const {
  boost::system::error_code error;
  const bool old_layout = boost::filesystem::exists(local_path(data_folder_name()), error) && !error;
  if (!old_layout) return false;
  boost::system::error_code data_error;
  const bool data_present = boost::filesystem::exists(local_path(data_path), data_error);
  return data_error || !data_present;
}

bool core_impl::start(const boost::filesystem::path& folder, const boost::shared_ptr<event_sink_function>& sink,
                      std::uint32_t flags) {
  keep_request_entry();
  sync_folder = normalized_fs_path(folder.wstring());
  // A data folder named after the whole install id is the name older versions used.
  if (install_id.size() > 4) {
    const boost::filesystem::path old_name = local_path(boost::filesystem::path(data_folder_name()) /
                                                        utf8_to_wide(install_id));
    if (path_present(old_name) && !path_present(local_path(data_path))) {
      boost::system::error_code ignored;
      boost::filesystem::rename(old_name, local_path(data_path), ignored);
    }
  }
  const bool migration = needs_migration();
  if (settings) {
    settings->set_data_folder(local_path(data_path));
    // Not "tmp": the sweep of an idle engine removes that folder with everything in it, and the
    // list's writes would fail from then on.
    settings->set_temp_folder(local_path(data_path));
  }
  event_sink = sink;
  direction_mask = (flags & 3u) == 3u ? 0u : flags;
  if (!migration && ensure_local_directory(local_path(data_path)))
    set_file_attributes(local_path(data_folder_name()), attribute_hidden, 0);
  open_core_log();

  log << (version_text.empty() ? std::string("Starting") : "Starting (" + version_text + ")")
      << (test_mode ? " test_mode" : "") << (uid.empty() ? std::string() : ", uid: " + uid)
      << (proxy_kind.empty() ? std::string() : ", proxy: " + proxy_kind) << std::endl;
  log << "Process id: " << ::GetCurrentProcessId() << std::endl;
  log << "Install id: " << install_id << std::endl;
  log << "Use REST diffs: " << (use_rest_diffs ? 1 : 0) << ", deltas: " << (use_rest_deltas ? 1 : 0) << std::endl;

  if (migration) {
    log << "Detected migration need from " << quote(local_path(data_folder_name())) << std::endl;
    const boost::weak_ptr<core_impl> weak = shared_from_this();
    migrate_state_files(sync_folder, sync_folder, selective_sync_list(),
                        [weak](bool ok) {
                          if (auto self = weak.lock()) self->on_migration_done(ok);
                        },
                        false);
  } else {
    load_state();
  }
  return false;
}

void core_impl::on_migration_done(bool) {
  // Whatever moved, the engine goes on with what lies in the data folder now.
  boost::recursive_mutex::scoped_lock lock(mutex);
  load_state();
}

void core_impl::load_state() {
  boost::system::error_code ignored;
  boost::filesystem::remove(local_path(data_folder_name()) / L"~state2", ignored);
  pending_readers = 2;
  const boost::weak_ptr<core_impl> weak = shared_from_this();
  const boost::function<void()> loaded = [weak] {
    if (auto self = weak.lock()) self->on_state_part_loaded();
  };
  if (settings)
    settings->read_list(loaded);
  else
    strand.post(loaded);
  read_special(sync_folder, loaded);
  requests_accepted = true;
  if (overlay_states) overlay_states->set_mode(true);
}

void core_impl::on_state_part_loaded() {
  if (--pending_readers != 0) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!action_callback) {
    // Bound here when the facade did not: its state-loaded callback, if any, stays as it was given.
    const boost::function<void()> kept = state_ready_callback;
    init_index_hooks(boost::function<void()>());
    state_ready_callback = kept;
  }
  // The selective-sync settings announce a change by saving: the rules just
  // read go out as a deferred save, as any other change of theirs does.
  if (settings) settings->save(false, sync_settings::save_callback_type());
  post_event(core_event(0, detail::path(path_to_utf8(sync_folder), 1)));
  internal_state = 0;
  resume_lifecycle_step(0);
}

bool core_impl::reset_sync_state(bool drop_every_task) {
  cancel_tasks(drop_every_task);
  remove_all_shadows();
  if (save_timer) save_state(true);
  // Rules a switch changed reach the disk before the run that follows them starts over.
  if (settings && settings->has_pending_save()) settings->save(true, sync_settings::save_callback_type());
  local_tree_listed = false;
  cloud_tree_indexed = false;
  initial_state_marked = false;
  remote_index_received = false;
  start_work_ended = false;
  unspaced_index_key.clear();
  trinity_index->local_tree_listed = false;
  trinity_index->cloud_tree_indexed = false;
  trinity_index->initial_state_marked = false;
  trinity_index->set_start_flags(false, false, false);
  clear_space_waiters();
  if (disk_space) disk_space->clear_path();
  reset_system_folders();
  clear_watches();
  pending_local_status->clear();
  local_status_backlog.clear();
  local_status_pass_posted = false;
  upload_meter.clear();
  download_meter.clear();
  upload_progress->reset();
  download_progress->reset();
  digest_progress->reset();
  quota_known = false;
  held_disk_answer.reset();
  held_disk_then_idle = false;
  cancel_requests();
  set_status(0);
  // A running save holds the index; its end resumes this step.
  if (trinity_index->suspended()) return false;
  // The pending tasks were dropped above, and only they resolve the index's
  // pending marks: a mark left behind would hold its item back for ever (an
  // upload cut off by a sync switch would never go up again). The next index
  // read tells what the cloud holds.
  trinity_index->clear_pending(boost::filesystem::path(), true);
  reset_index_state();
  return true;
}

bool core_impl::stop() {
  if (sync_folder.empty()) return true;
  if (bank) bank->stop();
  if (deferred_special_write) write_special(true);
  if (tree_hash_write_timer) write_tree_hash(true);
  stop_garbage_collection();
  // A configuration update waits up to half an hour: it must not outlive the run.
  config_update_timer.reset();
  restore_reporter_value.reset();
  disk_information.reset();
  rest_stub_value.reset();
  if (http_client_value) {
    http_client_value->cancel_all();
    http_client_value->set_log(nullptr);
    http_client_value.reset();
  }
  if (restore_uploader_value) {
    restore_uploader_value->stop();
    restore_uploader_value.reset();
  }
  // The facade's services of this run; the next start is given them again.
  operations_service.reset();
  operations_pending.clear();
  rest_index_requester.clear();
  cancel_requests();
  push_state_timer.reset();
  if (!async_set.empty()) {
    // A key held by several steps is named once.
    for (auto key = async_set.begin(); key != async_set.end(); key = async_set.upper_bound(*key))
      log << "Blocking \"" << printable_task_key(*key) << "\"" << std::endl;
    return false;
  }
  log << "Stopped" << std::endl;
  release_after_stop();
  // The next run asks the unviewed count afresh.
  notifications_revision = 0;
  pending_notifications_revision = 0;
  return true;
}

void core_impl::finish_waiting_stop() {
  if (!async_set.empty() || !stop_pending() || !lifecycle.front().waiting) return;
  log << "Stopped (background)" << std::endl;
  release_after_stop();
  resume_lifecycle_step(2);
}

void core_impl::release_after_stop() {
  if (settings) settings->set_log(nullptr);
  log.flush();
  credentials.clear();
  uid.clear();
}

void core_impl::on_stopped(const step_completion& completion) {
  const boost::function<void()> released = completion ? *completion : boost::function<void()>();
  // The stop's caller is released by the stop event, on another thread: the
  // run's state is cleared first, so that it never sees the sink or the folder
  // of the run it stopped.
  const boost::shared_ptr<event_sink_function> sink = event_sink;
  event_sink.reset();
  sync_folder.clear();
  // The next start reads the tree tag again.
  tree_hash.reset();
  tree_hash_loaded = false;
  tree_hash_create_after_read = false;
  sync_root_normal_form.reset();
  sync_root_identity.reset();
  // The index belongs to the folder just left; the next run reads the saved state of its own.
  reset_trinity();
  requests_accepted = false;
  if (!sink) {
    if (released) released();
    return;
  }
  const auto events = boost::make_shared<core_event_list>(1, core_event(1));
  boost::asio::post(event_io, [sink, events, released] {
    if (*sink) (*sink)(*events);
    if (released) released();
  });
}

void core_impl::post_event(const core_event& event) { post_event_with_completion(event, boost::function<void()>()); }

void core_impl::post_event_with_completion(const core_event& event, const boost::function<void()>& completion) {
  if (!event_sink) return;
  const boost::shared_ptr<event_sink_function> sink = event_sink;
  const auto events = boost::make_shared<core_event_list>(1, event);
  boost::asio::post(event_io, [sink, events, completion] {
    if (*sink) (*sink)(*events);
    if (completion) completion();
  });
}

}  // namespace sarvel::core::detail
