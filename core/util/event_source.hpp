#pragma once
// Listener registry of the core's observable services, and the call-once
// holder of a request's completion.
#include <boost/asio/io_service.hpp>
#include <boost/asio/io_service_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>

namespace sarvel::core::detail {

// Listeners are called on the io_service through one strand per source, never
// from inside notify and never under the registry's lock, so a listener may
// add or remove listeners of the same source.
template <class F, class Arg>
class event_source_base {
public:
  using listener_type = F;
  using value_type = std::decay_t<Arg>;

  explicit event_source_base(boost::asio::io_service& io) : io_service_(io), strand_(io) {}
  event_source_base(const event_source_base&) = delete;
  event_source_base& operator=(const event_source_base&) = delete;

  // 0 for an empty function, which uses up no id.
  std::uint64_t add_listener(F listener) {
    if (!listener) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
  }

  void remove_listener(std::uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    listeners_.erase(id);
  }

  void notify(const value_type& value) {
    std::map<std::uint64_t, F> copy;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      copy = listeners_;
    }
    for (auto& entry : copy) {
      // Posting through the strand keeps the calls in the order of the notifications.
      boost::asio::post(strand_, [f = std::move(entry.second), value]() { f(value); });
    }
  }

protected:
  ~event_source_base() = default;

  boost::asio::io_service& io_service() { return io_service_; }
  // Other work of the source, in order with its notifications and outside its caller.
  template <class Handler>
  void post_through_strand(Handler handler) {
    boost::asio::post(strand_, std::move(handler));
  }

private:
  std::recursive_mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, F> listeners_;
  boost::asio::io_service& io_service_;
  boost::asio::io_service::strand strand_;
};

// Shared by a request in flight and its owner: whichever side comes first
// runs the completion, exactly once.
class request_canceller {
public:
  using handler_type = std::function<void()>;

  void set_handler(handler_type handler);
  bool is_cancelled() const;
  void cancel();
  // The deadline's cancel: marks the request timed out together with the
  // cancel, so a caller's cancel that lands first is never taken for a
  // time-out, nor the other way round.
  void cancel_on_timeout();
  bool is_timed_out() const;
  // None while not cancelled; else timed_out (138) after a time-out and
  // operation_canceled (105) otherwise, both of the generic category.
  boost::system::error_code cancel_error() const;

  // The owner's completion path: takes the handler once and marks it fired by
  // the owner; empty when it was already taken.
  handler_type take_handler_for_owner();
  bool fired_by_owner() const;

private:
  // Caller holds the lock.
  handler_type take_handler();

  handler_type handler_;
  bool consumed_ = false;
  bool timed_out_ = false;
  bool fired_by_owner_ = false;
  mutable std::recursive_mutex mutex_;
};

}  // namespace sarvel::core::detail
