#pragma once
// Free-space watcher of one local volume, shared by the writers that fill it:
// writing stops while the volume is below its limit.
#include "core/util/errors.hpp"
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <windows.h>
#include <cstdint>

namespace sarvel::core::detail {

class space_monitor {
public:
  // Below limit the status is code 7 until the free space rises above resume_level.
  space_monitor(const boost::filesystem::path& volume, std::uint64_t limit, std::uint64_t resume_level)
      : volume_(volume), limit_(limit), resume_level_(resume_level) {}

  // Watches another volume from now on and asks it at once.
  void set_path(const boost::filesystem::path& volume) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    volume_ = volume;
    checked_ = false;
    refresh();
  }
  // Watches nothing: no figure is held and no error stays.
  void clear_path() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    volume_.clear();
    last_check_ = ::GetTickCount64();
    checked_ = false;
    free_ = 0;
    status_ = boost::system::error_code();
  }
  boost::filesystem::path path() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return volume_;
  }

  const boost::system::error_code& status() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (volume_.empty()) return status_;
    const ULONGLONG now = ::GetTickCount64();
    if (!checked_ || now - last_check_ > refresh_ms) refresh();
    return status_;
  }

  // Asks the volume afresh: true when `count` more bytes still leave the limit free.
  // An unanswered question keeps the last known figure (none yet: room is assumed).
  bool has_space_for(std::uint64_t count) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (volume_.empty()) return true;
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExW(volume_.c_str(), &available, nullptr, nullptr)) {
      free_ = available.QuadPart;
      last_check_ = ::GetTickCount64();
      checked_ = true;
      evaluate();
    } else if (!checked_) {
      return true;
    }
    return free_ >= count && free_ - count >= limit_;
  }

  void consume(std::uint32_t n) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (volume_.empty()) return;
    free_ = free_ > n ? free_ - n : 0;
    evaluate();
  }

private:
  static constexpr ULONGLONG refresh_ms = 10000;

  void refresh() {
    if (volume_.empty()) return;
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExW(volume_.c_str(), &available, nullptr, nullptr)) {
      free_ = available.QuadPart;
      evaluate();
    }
    last_check_ = ::GetTickCount64();
    checked_ = true;
  }

  void evaluate() {
    if (free_ < limit_) {
      status_ = make_core_error_code(7);
    } else if (free_ > resume_level_) {
      status_ = boost::system::error_code();
    }
  }

  boost::mutex mutex_;
  boost::filesystem::path volume_;
  std::uint64_t limit_;
  std::uint64_t resume_level_;
  std::uint64_t free_ = 0;
  boost::system::error_code status_;
  ULONGLONG last_check_ = 0;
  bool checked_ = false;
};

}  // namespace sarvel::core::detail
