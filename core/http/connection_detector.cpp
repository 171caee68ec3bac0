#include "core/http/connection_detector.hpp"

#include "core/http/rest_caller.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Retries after an immediate test wait 1, 2, 3 ... seconds; never more than this.
const std::int32_t longest_retry_seconds = 60;
const std::int64_t retry_timeout_ms = 5000;

}  // namespace

connection_detector_impl::connection_detector_impl(boost::asio::io_service& io, boost::shared_ptr<rest_caller> stub)
    : connection_detector(io), stub_(std::move(stub)) {}

connection_detector_impl::~connection_detector_impl() {
  boost::mutex::scoped_lock guard(mutex_);
  cancel_pending();
}

void connection_detector_impl::test_connection(std::int64_t timeout_ms, const void* requester, bool immediate) {
  boost::mutex::scoped_lock guard(mutex_);
  if (requester != self_id()) {
    stopped_ = false;
    retry_interval_ = immediate ? 0 : longest_retry_seconds;
  }
  cancel_pending();
  std::uint64_t test = ++test_number_;
  using boost::placeholders::_1;
  canceller_ = stub_->async_call(
      std::string(), "GET", generic_request_info::parameters(),
      boost::bind(&connection_detector_impl::on_test_result, weak_self(shared_from_this()), test, requester, _1),
      "TEST CONNECTION", timeout_ms, std::string(), rest_retry_policy(true));
}

void connection_detector_impl::stop() {
  boost::mutex::scoped_lock guard(mutex_);
  stopped_ = true;
  cancel_pending();
  publish(false, nullptr);
}

bool connection_detector_impl::is_connected() const {
  boost::mutex::scoped_lock guard(mutex_);
  return connected_;
}

bool connection_detector_impl::testing() const {
  boost::mutex::scoped_lock guard(mutex_);
  return canceller_ || retry_timer_;
}

std::int32_t connection_detector_impl::retry_interval() const {
  boost::mutex::scoped_lock guard(mutex_);
  return retry_interval_;
}

bool connection_detector_impl::retry_armed() const {
  boost::mutex::scoped_lock guard(mutex_);
  return static_cast<bool>(retry_timer_);
}

bool connection_detector_impl::fire_retry_now() {
  timer_ptr timer;
  {
    boost::mutex::scoped_lock guard(mutex_);
    timer = retry_timer_;
  }
  if (!timer) return false;
  handle_retry_timer(timer);
  return true;
}

void connection_detector_impl::cancel_pending() {
  if (retry_timer_) {
    boost::system::error_code ignored;
    retry_timer_->cancel(ignored);
    retry_timer_.reset();
  }
  if (canceller_) {
    // The cancel only closes the connection; the stub's completion comes later.
    auto canceller = canceller_;
    canceller_.reset();
    canceller->cancel();
  }
}

void connection_detector_impl::publish(bool connected, const void* requester) {
  connected_ = connected;
  // notify only posts, so the listeners never run under the detector mutex.
  notify(connection_state_param(connected, requester));
}

void connection_detector_impl::on_test_result(weak_self self, std::uint64_t test, const void* requester,
                                              const rest_api_result& result) {
  if (auto detector = self.lock()) detector->handle_test_result(test, requester, result);
}

void connection_detector_impl::handle_test_result(std::uint64_t test, const void* requester,
                                                  const rest_api_result& result) {
  bool connected = result.status != action_status::network_error;
  boost::mutex::scoped_lock guard(mutex_);
  bool stopped = stopped_;
  // A test that a newer one replaced still answers its requester, but the
  // newer test owns the canceller and decides about retries.
  bool current = test == test_number_;
  if (current) canceller_.reset();
  if (requester == self_id()) {
    if (connected && !stopped) publish(true, nullptr);
  } else {
    publish(connected && !stopped, requester);
  }
  if (current && !stopped && !connected) schedule_retry();
}

void connection_detector_impl::schedule_retry() {
  if (!retry_timer_) retry_timer_ = boost::make_shared<boost::asio::deadline_timer>(io_service());
  if (retry_interval_ < longest_retry_seconds) retry_interval_ += 1;
  retry_timer_->expires_from_now(boost::posix_time::seconds(retry_interval_));
  using boost::placeholders::_1;
  retry_timer_->async_wait(
      boost::bind(&connection_detector_impl::on_retry_timer, weak_self(shared_from_this()), retry_timer_, _1));
}

void connection_detector_impl::on_retry_timer(weak_self self, timer_ptr timer, const boost::system::error_code& error) {
  if (error) return;
  if (auto detector = self.lock()) detector->handle_retry_timer(timer);
}

void connection_detector_impl::handle_retry_timer(const timer_ptr& timer) {
  bool current;
  {
    boost::mutex::scoped_lock guard(mutex_);
    current = timer == retry_timer_;
  }
  if (current) test_connection(retry_timeout_ms, self_id(), true);
}

}  // namespace sarvel::core::detail
