#pragma once
// A mutex (not recursive) on the system's slim lock. A thread that finds it
// taken waits without a kernel object: under Wine the slim lock waits and
// wakes without a call into the server, where a contended std::mutex (an
// event of the threads library) costs a wait and a set there, each a round
// trip. Usable with std::lock_guard and std::unique_lock.
#include <windows.h>

namespace sarvel::core::detail {

class slim_mutex {
public:
  slim_mutex() = default;
  slim_mutex(const slim_mutex&) = delete;
  slim_mutex& operator=(const slim_mutex&) = delete;

  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace sarvel::core::detail
