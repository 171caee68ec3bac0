/*
 * Counts bytes as they pass and reports the count from a timer on the I/O service. The first bytes
 * start the timer, which then rearms itself until the filter's copies are gone. Those copies own
 * the timer, while the pending wait owns the implementation, so a last report is possible after
 * the filter is destroyed.
 */
#include "core/digest/progress_filter.hpp"
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

progress_filter::implementation::implementation(const handler_type& handler,
                                                boost::posix_time::time_duration interval,
                                                boost::asio::io_context& io,
                                                const boost::shared_ptr<boost::asio::deadline_timer>& timer)
    : handler_(handler), interval_(interval), io_(io), timer_(timer) {}

void progress_filter::implementation::add(std::streamsize n) {
  // The end of a stream arrives as -1 and must neither start the timer nor lower the count.
  if (n <= 0) return;
  if (total_.load(std::memory_order_relaxed) == 0) {
    report(0);
    if (auto timer = timer_.lock()) {
      timer->expires_from_now(interval_);
      timer->async_wait(boost::bind(&implementation::on_timer, shared_from_this()));
    }
  }
  total_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

// Runs for a cancelled wait too: destroying the last filter copy cancels the
// wait, and this last run reports the final count.
void progress_filter::implementation::on_timer() {
  const std::uint64_t total = total_.load(std::memory_order_relaxed);
  // An interval in which nothing passed is not reported.
  if (total != reported_) {
    report(total);
    reported_ = total;
  }
  // Fails once no filter copy is left, which ends the chain of waits and releases the
  // implementation.
  if (auto timer = timer_.lock()) {
    timer->expires_from_now(interval_);
    timer->async_wait(boost::bind(&implementation::on_timer, shared_from_this()));
  }
}

void progress_filter::implementation::report(std::uint64_t count) {
  if (handler_) boost::asio::post(io_, boost::bind(handler_, count));
}

progress_filter::progress_filter(const handler_type& handler, boost::posix_time::time_duration interval,
                                 boost::asio::io_context& io)
    : timer_(boost::make_shared<boost::asio::deadline_timer>(io)),
      impl_(boost::make_shared<implementation>(handler, interval, io, timer_)) {}

}  // namespace sarvel::core::detail
