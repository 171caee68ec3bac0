#pragma once
// The transfer speed of one direction: the bytes the transfers report, as a
// rate over the window from 3.5 seconds ago to 0.5 seconds ago. The newest
// half second is left out because its reports are still arriving.
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <deque>

namespace sarvel::core::detail {

class speed_meter {
public:
  typedef boost::posix_time::ptime time_point;
  typedef boost::posix_time::time_duration duration;

  // `bytes` that took `span`, reported at `now`.
  void add(std::uint64_t bytes, const duration& span, const time_point& now);
  // Bytes per second; samples that left the window are dropped.
  std::uint64_t rate(const time_point& now);
  void clear();
  // The bytes of the samples still kept.
  std::uint64_t held() const;

private:
  struct sample {
    std::uint64_t bytes;
    duration span;
    duration gap;  // from the previous sample to this one
  };
  std::deque<sample> samples_;  // newest first
  time_point last_;
};

}  // namespace sarvel::core::detail
