/*
 * Turns the byte reports of one direction into a rate. New samples go to the front of a deque with
 * the gap since their predecessor, so ages come from summing gaps backwards from the newest.
 * Adding and reading both cut the aged tail, which keeps the deque short without a timer.
 */
#include "core/engine/speed_meter.hpp"

namespace sarvel::core::detail {

namespace {

const boost::posix_time::time_duration near_edge = boost::posix_time::milliseconds(500);
const boost::posix_time::time_duration far_edge = boost::posix_time::milliseconds(3500);
const std::uint64_t window_ms = 3000;

}  // namespace

void speed_meter::add(std::uint64_t bytes, const duration& span, const time_point& now) {
  // For a first sample this makes the stored gap zero; last_ may be unset, or stale after clear().
  if (samples_.empty()) last_ = now;
  duration age = now - last_;
  for (auto it = samples_.begin(); it != samples_.end(); ++it) {
    if (age >= far_edge) {
      samples_.erase(it, samples_.end());
      break;
    }
    age += it->gap;
  }
  samples_.push_front(sample{bytes, span, now - last_});
  last_ = now;
}

std::uint64_t speed_meter::rate(const time_point& now) {
  if (samples_.empty()) return 0;
  std::uint64_t sum = 0;
  duration end = now - last_;
  for (auto it = samples_.begin(); it != samples_.end(); ++it) {
    if (end >= far_edge) {
      samples_.erase(it, samples_.end());
      break;
    }
    const duration start = end + it->span;
    if (start > near_edge) {
      // The part of the sample's span inside the window counts in proportion.
      duration part = it->span;
      // A 2000 ms span that ended 200 ms ago loses its newest 300 ms, so 1700/2000 of its bytes
      // count.
      if (end < near_edge) part -= near_edge - end;
      if (start > far_edge) part -= start - far_edge;
      if (part == it->span)
        sum += it->bytes;
      else if (it->span.total_microseconds() > 0)
        sum += it->bytes * static_cast<std::uint64_t>(part.total_microseconds()) /
               static_cast<std::uint64_t>(it->span.total_microseconds());
    }
    end += it->gap;
  }
  return sum * 1000 / window_ms;
}

void speed_meter::clear() { samples_.clear(); }

std::uint64_t speed_meter::held() const {
  std::uint64_t sum = 0;
  for (const auto& s : samples_) sum += s.bytes;
  return sum;
}

}  // namespace sarvel::core::detail
