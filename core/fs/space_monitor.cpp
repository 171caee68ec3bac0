#include "core/fs/space_monitor.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

// The volume is asked at most this often by status(), which runs before every write.
const long refresh_seconds = 10;

}  // namespace

std::uint64_t query_available_space(const boost::filesystem::path& path, boost::system::error_code& error) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
    error = boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
    return ~std::uint64_t(0);
  }
  error.clear();
  return available.QuadPart;
}

space_monitor::space_monitor() { reset(); }

space_monitor::space_monitor(const boost::filesystem::path& folder, std::uint64_t lower, std::uint64_t upper) {
  reset();
  boost::recursive_mutex::scoped_lock lock(mutex_);
  path_ = folder;
  set_limits(lower, upper);
}

void space_monitor::set_path(const boost::filesystem::path& folder) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  path_ = folder;
  refresh();
}

void space_monitor::clear() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  path_.clear();
  free_bytes_ = ~std::uint64_t(0);
  last_check_ = boost::posix_time::ptime(boost::posix_time::neg_infin);
  status_.clear();
}

boost::filesystem::path space_monitor::path() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  return path_;
}

void space_monitor::set_limits(std::uint64_t lower, std::uint64_t upper) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  lower_limit_ = lower;
  upper_limit_ = upper;
  refresh();
}

void space_monitor::reset() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  lower_limit_ = 0;
  upper_limit_ = 0;
  free_bytes_ = ~std::uint64_t(0);
  status_.clear();
}

void space_monitor::refresh() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (path_.empty()) return;
  boost::system::error_code error;
  const std::uint64_t available = query_available_space(path_, error);
  if (error) return;
  free_bytes_ = available;
  last_check_ = now();
  evaluate_status();
}

boost::system::error_code space_monitor::status() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // Minus infinity (never asked) and a clock set back both count as old.
  if (last_check_.is_special() || (now() - last_check_).abs().total_seconds() > refresh_seconds) refresh();
  return status_;
}

bool space_monitor::has_space_for(std::uint64_t size) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (path_.empty()) return true;
  refresh();
  if (size > free_bytes_) return false;
  return free_bytes_ - size >= lower_limit_;
}

void space_monitor::consume(std::uint32_t count) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  // Without a path the monitor keeps out of the way.
  if (path_.empty()) return;
  free_bytes_ = count > free_bytes_ ? 0 : free_bytes_ - count;
  evaluate_status();
}

std::uint64_t space_monitor::free_bytes() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  return free_bytes_;
}

void space_monitor::set_clock(clock_function clock) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  clock_ = std::move(clock);
}

void space_monitor::evaluate_status() {
  if (free_bytes_ < lower_limit_)
    status_ = make_core_error_code(7);
  else if (free_bytes_ > upper_limit_)
    status_.clear();
}

boost::posix_time::ptime space_monitor::now() const {
  return clock_ ? clock_() : boost::posix_time::microsec_clock::universal_time();
}

}  // namespace sarvel::core::detail
