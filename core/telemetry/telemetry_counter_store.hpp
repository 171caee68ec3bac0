#pragma once
// The counters that the companion programs leave in their event files (Boost
// text archives of a list of counters, each file guarded by a lock file named
// after it with ".lock"), read, merged into the manager's and deleted.
#include "core/telemetry/activity_item.hpp"

#include <boost/filesystem/path.hpp>

#include <istream>
#include <memory>
#include <string>

namespace sarvel::core::core_utils {

// Holds the lock file open while it lives; deletes it when it goes.
class file_locker {
public:
  explicit file_locker(const boost::filesystem::path& lock_file);
  ~file_locker();
  file_locker(const file_locker&) = delete;
  file_locker& operator=(const file_locker&) = delete;
  bool locked() const;

private:
  boost::filesystem::path path_;
  void* handle_;
};

// Up to retries + 1 attempts, 2 s apart: a lock held by another program costs
// 10 s with the manager's 4. Empty when no lock was had.
std::shared_ptr<file_locker> acquire_file_lock(const boost::filesystem::path& event_file, int retries);

// The counters of one event file, read without the lock; empty unless the
// whole list could be read.
telemetry_chunk read_event_counters(const boost::filesystem::path& event_file);
// The same from text already read: the archive as the companions write it.
telemetry_chunk parse_event_counters(const std::string& text);

// Under the file's lock: its counters, and the file deleted when asked (also
// when it could not be read, so that a damaged file does not come back).
telemetry_chunk load_event_counters(const boost::filesystem::path& event_file, bool delete_after);

// Reported and valued records of `loaded` join only where `live` has none;
// counted ones add their count.
void merge_event_counters(telemetry_chunk& live, const telemetry_chunk& loaded);

}  // namespace sarvel::core::core_utils
