// Tasks waiting for one another, the stuck-task watchdog, the fallback that
// holds network work back, and the activity guard.
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_engine_detail.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>

#include <cstdlib>

namespace sarvel::core::detail {

using boost::placeholders::_1;

// True means the pair is on file, newly or from before; false means nothing was filed. Both tasks
// must exist, and a task cannot wait for itself.
bool core_impl::add_dependency(const std::string& dependent, const std::string& dependency) {
  if (dependent.empty() || dependency.empty() || dependent == dependency) return false;
  if (dependency_exists(dependent, dependency)) return true;
  // Refuses the direct reverse of a filed pair: with A waiting for B, B may not wait for A, or
  // neither could start.
  if (dependency_exists(dependency, dependent)) return false;
  if (!find_task(dependency)) return false;
  auto& by_dependency = dependencies->get<dependency_by_dependency>();
  // Logged only for the first task to wait on this dependency, so a blocker with many dependents
  // gives one line.
  if (by_dependency.find(dependency) == by_dependency.end())
    log << "Adding dependency " << task_description(dependent) << " on " << task_description(dependency) << std::endl;
  auto t = find_task(dependent);
  if (!t) return false;
  // Moves the dependent to the blocked key only when it now sorts before that key; a task sorting
  // at or after it keeps its place.
  if (task_order_key::less(t->order_key(), task_order_key::blocked_key()))
    task_engine_modify_order(*tasks, dependent, &task_order_key::blocked_key());
  dependencies->insert(dependency_record(dependent, dependency));
  return true;
}

bool core_impl::has_dependencies(const std::string& key) const {
  auto& by_dependent = dependencies->get<dependency_by_dependent>();
  return by_dependent.find(key) != by_dependent.end();
}

bool core_impl::dependency_exists(const std::string& dependent, const std::string& dependency) const {
  auto& by_combined = dependencies->get<dependency_by_combined>();
  return by_combined.find(dependent + dependency) != by_combined.end();
}

// Returns copies of the keys, so callers may add or erase dependency records while they go through
// the result.
std::vector<std::string> core_impl::dependents_of(const std::string& key) const {
  std::vector<std::string> keys;
  auto range = dependencies->get<dependency_by_dependency>().equal_range(key);
  for (auto it = range.first; it != range.second; ++it) keys.push_back(it->dependent);
  return keys;
}

// Makes new_key share the waits of old_key. If X waits for old and old waits for Y, then X also
// waits for new and, unless keep is set, new waits for Y. The records of old_key stay as they are,
// and add_dependency drops pairs that would make a task wait for itself.
void core_impl::add_path_dependencies(const std::string& old_key, const std::string& new_key, bool keep) {
  if (new_key.empty()) return;
  for (const auto& dependent : dependents_of(old_key)) add_dependency(dependent, new_key);
  if (keep) return;
  // Collected first, because add_dependency inserts into the container being read.
  std::vector<std::string> blockers;
  auto range = dependencies->get<dependency_by_dependent>().equal_range(old_key);
  for (auto it = range.first; it != range.second; ++it) blockers.push_back(it->dependency);
  for (const auto& blocker : blockers) add_dependency(new_key, blocker);
}

// Called when a task ends or is interrupted. If A waits for K and L, releasing K leaves A blocked
// through L; releasing L then gives A its construction key back.
void core_impl::release_dependents(const std::string& key) {
  const std::vector<std::string> released = dependents_of(key);
  auto& by_dependency = dependencies->get<dependency_by_dependency>();
  // Has to come before the has_dependencies checks below, or each dependent would still look
  // blocked by this key.
  by_dependency.erase(key);
  for (const auto& dependent : released) {
    if (has_dependencies(dependent)) continue;
    auto t = find_task(dependent);
    // A dependent that is delayed rather than blocked keeps its key here; its own wakeup requeues
    // it.
    if (!t || !t->order_key().is_blocked()) continue;
    if (t->is_running() || t->is_interrupted())
      task_engine_modify_order(*tasks, dependent, &task_order_key::running_key());
    else
      task_engine_modify_order(*tasks, dependent, nullptr);
  }
  // The key's own waits go as well, so a later task with the same key does not inherit them.
  dependencies->get<dependency_by_dependent>().erase(key);
}

// Example: an ending at 0 s sets the timer for 60 s, and one at 50 s only moves last_task_ending.
// The timer fires at 60 s, finds the deadline at 110 s and waits again until then.
void core_impl::stuck_task_check() {
  if (tasks->empty()) return;
  // Every ending moves the deadline; the timer itself is set only when none
  // runs, since touching the timer queue on each ending costs more than the
  // ending.
  last_task_ending = now();
  if (stuck_task_timer) return;
  stuck_task_timer = boost::make_shared<timer>(io, boost::posix_time::seconds(60));
  stuck_task_timer->async_wait(strand.wrap(boost::bind(&core_impl::on_stuck_task_timer, shared_from_this(), _1)));
}

// Acts only when 60 seconds have passed without an ending and no task is running. The error path
// is a cancelled wait, as when cancel_tasks drops the timer.
void core_impl::on_stuck_task_timer(const boost::system::error_code& error) {
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex);
  // Cleared before anything else, since stuck_task_check sets no new timer while this pointer is
  // set.
  stuck_task_timer.reset();
  const time_point deadline = last_task_ending + boost::posix_time::seconds(60);
  if (now() < deadline) {
    // An ending came meanwhile: wait for the rest of its 60 seconds.
    stuck_task_timer = boost::make_shared<timer>(io, deadline);
    stuck_task_timer->async_wait(strand.wrap(boost::bind(&core_impl::on_stuck_task_timer, shared_from_this(), _1)));
    return;
  }
  if (tasks->empty()) return;
  auto& by_order = tasks->get<task_by_order>();
  auto first = by_order.lower_bound(task_order_key::running_key());
  // A running task will end at some point, and that ending arms the watchdog again, so no timer is
  // set here.
  if (first != by_order.end() && (*first)->is_running()) return;

  // Keys named in a record but no longer filed as tasks: nothing would ever release their
  // dependents. They are gathered in a set first because release_dependents erases records, which
  // would upset the loop over them.
  std::set<std::string> vanished;
  for (const auto& record : *dependencies) {
    if (!find_task(record.dependent)) vanished.insert(record.dependent);
    if (!find_task(record.dependency)) vanished.insert(record.dependency);
  }
  for (const auto& key : vanished) {
    log << "Stuck task \"" << printable_task_key(key) << "\"" << std::endl;
    release_dependents(key);
  }
  int shown = 0;
  for (const auto& record : dependencies->get<dependency_by_dependent>()) {
    if (shown++ == 10) break;
    log << "Task " << task_description(record.dependent) << " blocked by " << task_description(record.dependency)
        << std::endl;
  }
  shown = 0;
  // Stays true only if each filed task waits for another, as with A on B, B on C and C on A. None
  // of them could start then, so the whole queue is cancelled.
  bool all_waiting = true;
  for (const auto& t : tasks->get<task_by_key>()) {
    if (!has_dependencies(t->key())) all_waiting = false;
    // Goes on rather than breaking after ten log lines, because all_waiting needs a look at each
    // task.
    if (shown == 10) continue;
    ++shown;
    const char* state = t->is_running()       ? " busy"
                        : t->is_interrupted() ? " interrupted"
                        : t->is_delayed()     ? " delayed"
                                              : " enqueued";
    log << "Task " << task_description(t.get()) << state << std::endl;
  }
  if (all_waiting)
    cancel_tasks(false);
  else
    schedule();
}

// Answers whether the work is held back: false only when the network is enabled and no fallback is
// filed. Otherwise the task, if it is filed, waits for the single fallback task, whose key is
// built from an empty path.
bool core_impl::queue_fallback_task(const std::string& key) {
  const std::string fallback_key = make_task_key(fallback_task::kind_tag(), boost::filesystem::path());
  if (!find_task(fallback_key)) {
    if (network_enabled) return false;
    auto fallback = boost::make_shared<fallback_task>(
        boost::make_shared<start_function>(boost::bind(&core_impl::start_fallback, this, _1)), fallback_key);
    // The order key is set before the insert; once the task is filed, it may change only through
    // task_engine_modify_order.
    fallback->set_order_key(task_order_key::delayed_key());
    tasks->insert(fallback);
    log << "Queueing " << task_description(fallback.get()) << " until network enabled" << std::endl;
  }
  if (auto t = find_task(key)) {
    // Code 1 closes the step that is out and puts the task back in the queue, so that it can be
    // blocked and later started afresh.
    if (t->is_running() || t->is_interrupted()) end_task(key, 1);
    add_dependency(key, fallback_key);
  }
  return true;
}

// Files a fallback that sleeps for a random 5 to 10 seconds, unless one is already there.
// on_task_wakeup puts it back in the queue, and start_fallback then ends it.
void core_impl::queue_backoff_fallback() {
  const std::string fallback_key = make_task_key(fallback_task::kind_tag(), boost::filesystem::path());
  if (find_task(fallback_key)) return;
  auto fallback = boost::make_shared<fallback_task>(
      boost::make_shared<start_function>(boost::bind(&core_impl::start_fallback, this, _1)), fallback_key);
  const duration delay = random_duration(boost::posix_time::seconds(5), boost::posix_time::seconds(10));
  // Logged and counted at its real length; a test clock shortens only the wait.
  fallback->sleep_for(scaled(delay), io,
                      strand.wrap(boost::bind(&core_impl::on_task_wakeup, shared_from_this(), _1, fallback_key)));
  fallback->set_order_key(task_order_key::delayed_key());
  tasks->insert(fallback);
  log << "Queueing " << task_description(fallback.get()) << " for " << duration_text(scaled(delay)) << std::endl;
  telemetry_event_id(5012, false);
  static const std::uint32_t bucket_minutes[] = {10, 15, 20, 25, 30};
  for (std::uint32_t i = 0; i < 5; ++i) {
    if (delay <= boost::posix_time::minutes(bucket_minutes[i])) {
      telemetry_event_id(5013 + i, false);
      break;
    }
  }
  schedule();
}

void core_impl::start_fallback(const std::string& key) {
  service_unavailable_times.clear();
  if (!network_enabled) {
    // The fallback stays filed while the network is off, and so do the waits on it. No wake timer
    // is set on this path.
    mark_task_delayed(key);
    return;
  }
  // Ending the fallback is what releases the tasks that wait for it.
  end_task(key, 2);
  log << "Fallback revoked" << std::endl;
}

core_impl::duration core_impl::random_duration(const duration& first, const duration& second) {
  const double r = static_cast<double>(std::rand()) / 32767.0;
  // A linear mix in microseconds: with r at 0.5, 5 s and 10 s give 2,500,000 + 5,000,000, or 7.5
  // s. The cast drops any fraction.
  const double micros = (1.0 - r) * static_cast<double>(first.total_microseconds()) +
                        r * static_cast<double>(second.total_microseconds());
  return boost::posix_time::microseconds(static_cast<std::int64_t>(micros));
}

core_impl::duration core_impl::random_duration_up_to(const duration& limit) {
  return random_duration(boost::posix_time::seconds(0), limit);
}

// One guard at most, as its key comes from an empty path. Its start function does nothing, so
// starting it does not end it; end_activity_guard does that and releases its dependents.
std::string core_impl::queue_activity_guard() {
  const std::string guard_key = make_task_key(activity_guard_task::kind_tag(), boost::filesystem::path());
  if (find_task(guard_key)) return guard_key;
  return queue_task(boost::make_shared<activity_guard_task>(
      boost::make_shared<start_function>([](const std::string&) {}), guard_key));
}

void core_impl::end_activity_guard() {
  end_task(make_task_key(activity_guard_task::kind_tag(), boost::filesystem::path()), 2);
}

// True means a guard is filed and the task, if it exists, was put behind it; the caller should not
// go on with its step.
bool core_impl::wait_for_activity_guard(const std::string& key) {
  const std::string guard_key = make_task_key(activity_guard_task::kind_tag(), boost::filesystem::path());
  if (!find_task(guard_key)) {
    tree_hash_activity(false);
    // Looked up again because tree_hash_activity may have filed a guard in the meantime.
    if (!find_task(guard_key)) return false;
  }
  if (auto t = find_task(key)) {
    if (t->is_running() || t->is_interrupted()) end_task(key, 1);
    add_dependency(key, guard_key);
  }
  return true;
}

}  // namespace sarvel::core::detail
