#pragma once
// Free-space watcher of one local volume, shared by the writers that fill it:
// writing stops while the volume is below its lower limit and goes on once it
// is above the upper one, so it does not flip around a single threshold.
#include "core/util/errors.hpp"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>

namespace sarvel::core::detail {

// The bytes of the volume of `path` available to the caller (not all the free
// bytes); the maximum with `error` set when the volume cannot be asked.
std::uint64_t query_available_space(const boost::filesystem::path& path, boost::system::error_code& error);

class space_monitor : public boost::enable_shared_from_this<space_monitor> {
public:
  typedef boost::function<boost::posix_time::ptime()> clock_function;

  // Watches nothing, no limits.
  space_monitor();
  // Watches `folder` with the two limits.
  space_monitor(const boost::filesystem::path& folder, std::uint64_t lower, std::uint64_t upper);

  // Watches another volume from now on and asks it at once.
  void set_path(const boost::filesystem::path& folder);
  // Watches nothing: no figure is held and no error stays.
  void clear();
  void clear_path() { clear(); }
  boost::filesystem::path path();

  void set_limits(std::uint64_t lower, std::uint64_t upper);
  // No limits and no figure; the watched path stays.
  void reset();
  // Asks the volume; a failed question changes nothing.
  void refresh();

  // Clear, or core event error 7 while the volume is short of space. A copy
  // taken under the lock: a writer's consume may change it right after.
  boost::system::error_code status();
  // True when `size` more bytes still leave the lower limit free. Asks the
  // volume afresh; the status stays as it was.
  bool has_space_for(std::uint64_t size);
  // Counts bytes just written without asking the volume.
  void consume(std::uint32_t count);
  // The available bytes as last asked and lowered by consume; the maximum
  // while unknown.
  std::uint64_t free_bytes();

  // The UTC clock of the 10-second rule; tests turn it.
  void set_clock(clock_function clock);

private:
  void evaluate_status();
  boost::posix_time::ptime now() const;

  boost::recursive_mutex mutex_;
  boost::system::error_code status_;
  boost::filesystem::path path_;
  boost::posix_time::ptime last_check_{boost::posix_time::neg_infin};
  std::uint64_t free_bytes_ = ~std::uint64_t(0);
  std::uint64_t lower_limit_ = 0;
  std::uint64_t upper_limit_ = 0;
  clock_function clock_;
};

}  // namespace sarvel::core::detail
