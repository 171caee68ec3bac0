// Filing, stepping, delaying, timing out and ending tasks.
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_engine_detail.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>

namespace sarvel::core::detail {

using boost::placeholders::_1;

// modify() sorts the task anew in the indices once the lambda has run. The lambda leaves the
// unique task key alone, so the change cannot collide with another task, which would make modify()
// drop the element. An unknown key is ignored.
void task_engine_modify_order(core_impl::task_container& tasks, const std::string& key,
                              const core_impl::task_order_key* order) {
  auto& by_key = tasks.get<task_by_key>();
  auto found = by_key.find(key);
  if (found == by_key.end()) return;
  by_key.modify(found, [order](const boost::shared_ptr<core_impl::task>& t) {
    if (order)
      t->set_order_key(*order);
    else
      t->reset_order_key();
  });
}

// The returned pointer shares ownership, so a caller can go on using the task after erasing it
// from the container. An empty or unknown key gives a null pointer.
boost::shared_ptr<core_impl::task> core_impl::find_task(const std::string& key) const {
  if (key.empty()) return boost::shared_ptr<task>();
  auto& by_key = tasks->get<task_by_key>();
  auto found = by_key.find(key);
  return found == by_key.end() ? boost::shared_ptr<task>() : *found;
}

// The first task filed under a key wins: a later one is not inserted, and the caller gets the same
// key back either way.
std::string core_impl::queue_task(const boost::shared_ptr<task>& t) {
  auto& by_key = tasks->get<task_by_key>();
  auto found = by_key.find(t->key());
  if (found != by_key.end()) return (*found)->key();
  by_key.insert(t);
  schedule();
  log << "Queueing " << task_description(t.get()) << std::endl;
  return t->key();
}

std::string core_impl::queue_task_with_completion(const boost::shared_ptr<task>& t, canceller_function completion) {
  // queue_task would discard t if its key is taken, and the completion with it, so the completion
  // goes to the filed task instead.
  if (auto filed = find_task(t->key())) {
    filed->set_completion(completion);
    return filed->key();
  }
  // Set before filing, because queue_task calls schedule() before it returns.
  t->set_completion(completion);
  return queue_task(t);
}

void core_impl::clear_task_timeout(const std::string& key) {
  if (auto t = find_task(key)) t->clear_timeout();
}

void core_impl::add_async(const std::string& key) { async_set.insert(key); }

// Marks a step as out. async_set holds the key once for the whole run: a task that is already
// running and begins its next step only gets a new canceller and the running key.
void core_impl::begin_async(const std::string& key, canceller_function canceller) {
  auto t = find_task(key);
  if (!t) return;
  if (!t->is_running()) async_set.insert(key);
  t->attach_canceller(canceller);
  task_engine_modify_order(*tasks, key, &task_order_key::running_key());
  if (!state_relevant_running && is_state_relevant_kind(t->kind())) state_relevant_running = true;
}

void core_impl::begin_async_with_timeout(const std::string& key, canceller_function canceller,
                                         const duration& timeout) {
  begin_async(key, canceller);
  arm_task_timeout(key, timeout);
}

void core_impl::arm_task_timeout(const std::string& key, const duration& timeout) {
  auto t = find_task(key);
  if (!t) return;
  // With a scale of 0.01, a timeout of 60 s becomes 60,000,000 × 0.01 = 600,000 microseconds, or
  // 0.6 s.
  const duration length = test_timeout_scale == 1.0
                              ? timeout
                              : boost::posix_time::microseconds(static_cast<std::int64_t>(
                                    static_cast<double>(timeout.total_microseconds()) * test_timeout_scale));
  t->arm_timeout(length, io, strand.wrap(boost::bind(&core_impl::on_task_timeout, shared_from_this(), _1, key)));
}

void core_impl::rearm_task_timeout(const std::string& key, const duration& timeout) {
  auto t = find_task(key);
  if (!t) return;
  t->clear_timeout();
  arm_task_timeout(key, timeout);
}

// Takes a key out of the set of steps that are out. When the last one leaves, a stop that was
// waiting for them can finish; an unknown key is only logged.
void core_impl::end_async(const std::string& key) {
  auto found = async_set.find(key);
  if (found == async_set.end()) {
    log << "Unexpected end_async() for \"" << printable_task_key(key) << "\"" << std::endl;
    return;
  }
  async_set.erase(found);
  if (async_set.empty()) finish_waiting_stop();
}

// Asked by a step's completion whether to go on. False means the task is gone, was interrupted or
// is a newer one of the same key, and the async entry is already closed. For an interrupted task,
// this is where the removal that end_task put off with code 2 takes place.
bool core_impl::continue_async(const std::string& key) {
  auto t = find_task(key);
  if (t && t->is_running()) return true;
  end_async(key);
  if (t && t->is_waiting()) {
    // A task that never started has no step out: this completion is of an earlier task of the
    // key, ended by a sync stop while its step ran. The new task stays filed.
    log << "Late completion for " << task_description(t.get()) << " of an ended task" << std::endl;
    return false;
  }
  if (t) {
    // Erased before the completion runs, so a completion that queues the same key files a new task
    // instead of finding this one.
    tasks->get<task_by_key>().erase(key);
    t->run_completion();
  }
  release_dependents(key);
  stuck_task_check();
  schedule();
  return false;
}

bool core_impl::retry_later(const std::string& key, const duration& delay, bool counted, std::uint32_t maximum) {
  return retry_at(key, now() + scaled(delay), counted, maximum);
}

// Puts the task to sleep until the given time. Unlike delay_task, it neither calls end_async nor
// detaches the canceller. False tells the caller that the counted attempts have reached the
// maximum; the task is delayed all the same, so giving up is left to the caller.
bool core_impl::retry_at(const std::string& key, const time_point& wake, bool counted, std::uint32_t maximum) {
  bool answer = true;
  if (auto t = find_task(key)) {
    t->sleep_until(wake, io, strand.wrap(boost::bind(&core_impl::on_task_wakeup, shared_from_this(), _1, key)));
    if (counted && t->count_attempt() >= maximum) answer = false;
    task_engine_modify_order(*tasks, key, &task_order_key::delayed_key());
  }
  schedule();
  return answer;
}

// Closes the step that is out before the sleep, so a waiting stop is not held up by a task that is
// merely delayed.
bool core_impl::delay_task(const std::string& key, const duration& delay, bool counted, std::uint32_t maximum) {
  end_async(key);
  bool answer = true;
  if (auto t = find_task(key)) {
    t->detach_canceller();
    t->sleep_for(scaled(delay), io, strand.wrap(boost::bind(&core_impl::on_task_wakeup, shared_from_this(), _1, key)));
    if (counted && t->count_attempt() >= maximum) answer = false;
    task_engine_modify_order(*tasks, key, &task_order_key::delayed_key());
  }
  schedule();
  return answer;
}

// Sets no wake timer: the task stays delayed until other code changes its order key.
void core_impl::mark_task_delayed(const std::string& key) {
  if (find_task(key)) task_engine_modify_order(*tasks, key, &task_order_key::delayed_key());
  schedule();
}

void core_impl::on_task_wakeup(const boost::system::error_code& error, const std::string& key) {
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  requeue_delayed_task(key);
}

void core_impl::requeue_delayed_task(const std::string& key) {
  if (auto t = find_task(key)) {
    t->clear_wake_time();
    // Waits come first: a task that gained a dependency while asleep goes to blocked, not back to
    // the queue, and release_dependents frees it later.
    if (has_dependencies(key))
      task_engine_modify_order(*tasks, key, &task_order_key::blocked_key());
    else if (t->is_running() || t->is_interrupted())
      task_engine_modify_order(*tasks, key, &task_order_key::running_key());
    else
      task_engine_modify_order(*tasks, key, nullptr);
  }
  schedule();
}

// The handler carries the key rather than the task, so it looks the task up afresh and does
// nothing if that task has ended or is no longer running.
void core_impl::on_task_timeout(const boost::system::error_code& error, const std::string& key) {
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  auto t = find_task(key);
  if (!t || !t->is_running()) return;
  // Given the same handler so that the wait can go on; a true answer means that the timeout is not
  // due yet.
  if (t->wait_on_to_deadline(strand.wrap(boost::bind(&core_impl::on_task_timeout, shared_from_this(), _1, key))))
    return;
  log << "Timeout hit in task " << task_description(t.get()) << std::endl;
  // Cancels the step while the task keeps counting as running; the step's
  // completion then takes its own error path.
  t->set_canceller([] {});
  if (t->kind() == trinity_index_task::kind_tag()) report_index_fault(key, 10);
}

// Codes 0 and 3 remove the task, 1 puts it back in the queue, and 2 interrupts a running task or
// removes one that has not started. Other codes are only logged. True is returned only when code 2
// removes a task that was neither running nor interrupted.
bool core_impl::end_task(const std::string& key, std::int32_t code) {
  log << "Ending " << task_description(key) << " : " << ending_code_text(code) << std::endl;
  if (code == 0 || code == 1 || code == 3) {
    end_async(key);
    if (auto t = find_task(key)) {
      t->detach_canceller();
      if (code == 1) {
        // A delayed task keeps its delayed key; resetting it would let it start before its wakeup.
        if (t->order_key() == task_order_key::delayed_key())
          task_engine_modify_order(*tasks, key, &task_order_key::delayed_key());
        else
          task_engine_modify_order(*tasks, key, nullptr);
      } else {
        tasks->get<task_by_key>().erase(key);
        notify_dropped_share_task(*t);
        t->run_completion();
      }
      stuck_task_check();
    }
    // With code 1 the task will run again, so its dependents go on waiting for it.
    if (code != 1) release_dependents(key);
    schedule();
    return false;
  }
  if (code == 2) {
    auto t = find_task(key);
    if (t && t->is_running()) {
      log << "Interrupting " << task_description(t.get()) << std::endl;
      // The task stays filed as interrupted until its step reports back through continue_async,
      // but its dependents are released at once.
      t->interrupt();
      stuck_task_check();
      release_dependents(key);
      schedule();
      return false;
    }
    if (t && t->is_interrupted()) return false;
    if (t) {
      log << "Dequeueing " << task_description(t.get()) << std::endl;
      notify_dropped_share_task(*t);
      tasks->get<task_by_key>().erase(key);
      t->run_completion();
      stuck_task_check();
      release_dependents(key);
      schedule();
      return true;
    }
    log << "Dequeueing unknown \"" << printable_task_key(key) << "\"" << std::endl;
    // Records can still name a key whose task is gone, so the release is done for unknown keys
    // too.
    release_dependents(key);
    schedule();
    return false;
  }
  log << "Unknown ask ending code " << code << " \a" << std::endl;
  schedule();
  return false;
}

// Empties the queue and runs the completions. Fast clears the container in one go and then the
// dependencies; otherwise tasks are taken one by one, each releasing its dependents first.
// async_set is not touched, so steps that are out still have to report back.
void core_impl::cancel_tasks(bool fast) {
  std::vector<boost::shared_ptr<task>> shares;
  auto& by_kind = tasks->get<task_by_kind>();
  for (kind_type kind : {share_task::kind_tag(), share_query_task::kind_tag()}) {
    auto range = by_kind.equal_range(kind);
    for (auto it = range.first; it != range.second; ++it) shares.push_back(*it);
  }
  for (const auto& t : shares) notify_dropped_share_task(*t);
  if (fast) {
    // Copied before the clear, so the tasks live on until their completions have run.
    std::vector<boost::shared_ptr<task>> all(tasks->begin(), tasks->end());
    tasks->clear();
    for (const auto& t : all) t->run_completion();
    dependencies->clear();
  } else {
    while (!tasks->empty()) {
      // The first task is fetched anew each round, so tasks filed by a completion are taken as
      // well. The copied pointer also keeps the key alive while it is being erased.
      boost::shared_ptr<task> t = *tasks->get<task_by_key>().begin();
      release_dependents(t->key());
      tasks->get<task_by_key>().erase(t->key());
      t->run_completion();
    }
  }
  // Dropping the timer cancels its wait, and the handler returns on the error.
  stuck_task_timer.reset();
}

void core_impl::refresh_path_properties(const boost::filesystem::path& path) {
  if (queue_propfind) queue_propfind(path, [] {});
}

}  // namespace sarvel::core::detail
