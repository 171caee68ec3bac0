/*
 * A log guarded by one mutex: monitor handlers add to it from their own threads, while a test
 * sleeps on the condition variable until the contents satisfy it. Entries stay in order of arrival
 * until cleared, so a wait also succeeds at once on something recorded before it began. The
 * constants at the end are plain ints because that is how kinds are stored and compared here.
 */
#pragma once
// Collects what directory watches report, for tests that wait for events
// whose order the system does not fix.
#include "core/monitor/dir_monitor_event.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace sarvel::test {

struct recorded_event {
  int kind;
  std::wstring path;
  // Stays 0 for events that came in a batch; equality compares it too.
  std::uint64_t id = 0;
  bool operator==(const recorded_event& other) const {
    return kind == other.kind && path == other.path && id == other.id;
  }
};

// Readable failure messages.
inline void PrintTo(const recorded_event& e, std::ostream* out) {
  *out << e.kind << ":" << boost::filesystem::path(e.path).string();
  if (e.id) *out << "#" << e.id;
}

class event_recorder {
public:
  void add_batch(const boost::system::error_code& error, const std::deque<core::detail::dir_monitor_event>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empty and failed batches count as well, and a success stores its false error code, so
    // errors_ has one entry per batch.
    ++batches_;
    errors_.push_back(error);
    for (const auto& e : batch) events_.push_back({static_cast<int>(e.type), e.path.wstring()});
    changed_.notify_all();
  }
  // Leaves batches_ and errors_ alone, so wait_for_batches makes no progress from these events.
  void add_event(int kind, const std::wstring& path, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({kind, path, id});
    changed_.notify_all();
  }

  // Waits until the predicate holds over the events so far; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<recorded_event>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held and must look only at the vector it is given: calling
    // events() from it would lock the non-recursive mutex twice.
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  bool wait_for_event(int kind, const std::wstring& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_for([&](const std::vector<recorded_event>& events) { return contains(events, kind, path); }, limit);
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_for([&](const std::vector<recorded_event>& events) { return events.size() >= count; }, limit);
  }
  bool wait_for_batches(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return batches_ >= count; });
  }

  // Takes no lock, so it suits both wait predicates and copied lists. The id is ignored: an event
  // with id 7 matches on kind and path alone.
  static bool contains(const std::vector<recorded_event>& events, int kind, const std::wstring& path) {
    for (const auto& e : events)
      if (e.kind == kind && e.path == path) return true;
    return false;
  }

  std::vector<recorded_event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, so the caller can iterate while handlers go on adding.
    return events_;
  }
  std::vector<boost::system::error_code> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  int batches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    errors_.clear();
    // Counting restarts: after three batches and a clear, wait_for_batches(1) needs a new batch.
    batches_ = 0;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<recorded_event> events_;
  std::vector<boost::system::error_code> errors_;
  int batches_ = 0;
};

}  // namespace sarvel::test

namespace sarvel::core::detail {

// Event kinds as the tests of this folder write them.
constexpr int create = dir_monitor_event::event_create;
constexpr int remove = dir_monitor_event::event_delete;
constexpr int modify = dir_monitor_event::event_modify;
constexpr int renamed_new = dir_monitor_event::event_rename_new;
constexpr int renamed_old = dir_monitor_event::event_rename_old;

}  // namespace sarvel::core::detail
