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

  const boost::system::error_code& status() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    const ULONGLONG now = ::GetTickCount64();
    if (!checked_ || now - last_check_ > refresh_ms) {
      ULARGE_INTEGER available;
      if (::GetDiskFreeSpaceExW(volume_.c_str(), &available, nullptr, nullptr)) {
        free_ = available.QuadPart;
        evaluate();
      }
      last_check_ = now;
      checked_ = true;
    }
    return status_;
  }

  // Fresh free space: true when writing `bytes` more keeps it at or above the limit.
  bool has_space_for(std::uint64_t bytes) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExW(volume_.c_str(), &available, nullptr, nullptr)) {
      free_ = available.QuadPart;
      evaluate();
      last_check_ = ::GetTickCount64();
      checked_ = true;
    }
    return free_ >= bytes && free_ - bytes >= limit_;
  }

  void consume(std::uint32_t n) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    free_ = free_ > n ? free_ - n : 0;
    evaluate();
  }

private:
  static constexpr ULONGLONG refresh_ms = 10000;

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
