#pragma once
// Whether the service can be reached: one GET of the REST root, repeated by
// itself after a failure with a pause that grows to a minute.
#include "core/util/event_source.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>

namespace sarvel::core::detail {

class rest_caller;
class rest_api_result;

struct connection_state_param {
  connection_state_param() = default;
  connection_state_param(bool connected_value, const void* requester_value)
      : connected(connected_value), requester(requester_value) {}

  bool connected = false;
  // Who asked for the test; null when nobody in particular did.
  const void* requester = nullptr;
};

class connection_detector
    : public event_source_base<boost::function<void(const connection_state_param&)>, connection_state_param> {
public:
  explicit connection_detector(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~connection_detector() = default;

  virtual void test_connection(std::int64_t timeout_ms, const void* requester, bool immediate) = 0;
  virtual void stop() = 0;
  virtual bool is_connected() const = 0;
  // A test is out, or a retry is armed: its result is still to come.
  virtual bool testing() const = 0;
};

class connection_detector_impl : public connection_detector,
                                 public boost::enable_shared_from_this<connection_detector_impl> {
public:
  connection_detector_impl(boost::asio::io_service& io, boost::shared_ptr<rest_caller> stub);
  ~connection_detector_impl() override;

  void test_connection(std::int64_t timeout_ms, const void* requester, bool immediate) override;
  void stop() override;
  bool is_connected() const override;
  bool testing() const override;

  // The pause of the latest retry in seconds, and whether one is armed.
  std::int32_t retry_interval() const;
  bool retry_armed() const;
  // Runs the armed retry now instead of at its time; false when none is armed.
  bool fire_retry_now();

private:
  typedef boost::weak_ptr<connection_detector_impl> weak_self;
  typedef boost::shared_ptr<boost::asio::deadline_timer> timer_ptr;

  const void* self_id() const { return static_cast<const void*>(this); }
  // Each with the detector mutex held.
  void cancel_pending();
  void publish(bool connected, const void* requester);
  void schedule_retry();

  static void on_test_result(weak_self self, std::uint64_t test, const void* requester,
                             const rest_api_result& result);
  static void on_retry_timer(weak_self self, timer_ptr timer, const boost::system::error_code& error);
  void handle_test_result(std::uint64_t test, const void* requester, const rest_api_result& result);
  void handle_retry_timer(const timer_ptr& timer);

  mutable boost::mutex mutex_;
  bool stopped_ = true;
  bool connected_ = false;
  boost::shared_ptr<rest_caller> stub_;
  boost::shared_ptr<request_canceller> canceller_;
  std::int32_t retry_interval_ = 0;
  timer_ptr retry_timer_;
  // Numbers the tests, so that the result of one that a newer test replaced
  // cannot undo the newer one's state.
  std::uint64_t test_number_ = 0;
};

}  // namespace sarvel::core::detail
