/*
 * Settles the race between a request's completion, a caller's cancel and its deadline. All three
 * paths reach take_handler under the lock, where consumed_ gives the handler to the first and an
 * empty function to the rest. The cancelling paths run the handler themselves, while the owner's
 * path hands it back for the owner to run.
 */
#include "core/util/event_source.hpp"

namespace sarvel::core::detail {

void request_canceller::set_handler(handler_type handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// Also true once the owner has taken the handler, since consumed_ records either outcome;
// fired_by_owner tells them apart.
bool request_canceller::is_cancelled() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return consumed_;
}

request_canceller::handler_type request_canceller::take_handler() {
  if (consumed_) return {};
  consumed_ = true;
  handler_type taken = std::move(handler_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  handler_ = nullptr;
  return taken;
}

void request_canceller::cancel() {
  handler_type handler;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handler = take_handler();
  }
  // Never under the lock: the handler may reach back into its request.
  if (handler) handler();
}

void request_canceller::cancel_on_timeout() {
  handler_type handler;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A late deadline must not set timed_out_, or cancel_error would report an earlier cancel as a
    // time-out.
    if (consumed_) return;
    timed_out_ = true;
    handler = take_handler();
  }
  if (handler) handler();
}

bool request_canceller::is_timed_out() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return timed_out_;
}

boost::system::error_code request_canceller::cancel_error() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!consumed_) return {};
  return boost::system::errc::make_error_code(timed_out_ ? boost::system::errc::timed_out
                                                         : boost::system::errc::operation_canceled);
}

request_canceller::handler_type request_canceller::take_handler_for_owner() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (consumed_) return {};
  fired_by_owner_ = true;
  return take_handler();
}

bool request_canceller::fired_by_owner() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return fired_by_owner_;
}

}  // namespace sarvel::core::detail
