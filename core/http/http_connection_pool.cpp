/*
 * Keeps finished connections for reuse and closes them once they have idled too long. A caller
 * takes one out, runs an exchange on it and gives it back with the generation it noted; close_all
 * raises that number, so connections out at that moment are closed on return. One mutex guards the
 * list, generation, stop flag and timer, and sockets are closed after it is released. Expiry and
 * eviction work at the front of the list, where the oldest entries are.
 */
#include "core/http/http_connection_pool.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

boost::posix_time::ptime idle_clock_now() { return boost::posix_time::microsec_clock::universal_time(); }

}  // namespace

http_connection_pool::http_connection_pool(boost::asio::io_context& io, limits bounds) : io_(io), limits_(bounds) {}

void http_connection_pool::close_quietly(const request_ptr& request) {
  try {
    request->close();
  } catch (const boost::system::system_error&) {
  }
}

http_connection_pool::request_ptr http_connection_pool::take(const std::string& key) {
  for (;;) {
    entry_list dropped;
    request_ptr candidate;
    {
      boost::mutex::scoped_lock lock(mutex_);
      dropped = take_expired(idle_clock_now());
      // Searched from the newest end; the match leaves the list under the same lock, so two
      // callers cannot get one connection.
      for (auto it = idle_.end(); it != idle_.begin();) {
        --it;
        if (it->key != key) continue;
        candidate = it->request;
        idle_.erase(it);
        break;
      }
    }
    for (const auto& e : dropped) close_quietly(e.request);
    if (!candidate) return candidate;
    // Asked outside the lock, so that others take and give back meanwhile. A
    // server that closed the connection while it was idle would fail the request on it.
    if (candidate->idle_and_open()) return candidate;
    close_quietly(candidate);
  }
}

void http_connection_pool::give_back(const std::string& key, const request_ptr& request, std::uint64_t generation) {
  bool kept = false;
  request_ptr evicted;
  {
    boost::mutex::scoped_lock lock(mutex_);
    // A connection taken in generation 4 and returned after close_all made it 5 is closed, however
    // well its exchange ended.
    if (!stopped_ && generation == generation_) {
      std::size_t same = 0;
      for (const auto& e : idle_) same += e.key == key ? 1 : 0;
      if (same < limits_.per_key) {
        // The total counts all keys together, so the entry evicted may belong to another key.
        if (idle_.size() >= limits_.total) {
          evicted = idle_.front().request;
          idle_.pop_front();
        }
        idle_.push_back({key, request, idle_clock_now()});
        kept = true;
        arm_timer();
      }
    }
  }
  if (evicted) close_quietly(evicted);
  if (!kept) close_quietly(request);
}

std::uint64_t http_connection_pool::generation() const {
  boost::mutex::scoped_lock lock(mutex_);
  return generation_;
}

void http_connection_pool::close_all() {
  entry_list dropped;
  boost::shared_ptr<boost::asio::deadline_timer> timer;
  {
    boost::mutex::scoped_lock lock(mutex_);
    ++generation_;
    dropped.swap(idle_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
  for (const auto& e : dropped) close_quietly(e.request);
}

void http_connection_pool::stop() {
  {
    boost::mutex::scoped_lock lock(mutex_);
    // Set before close_all, so that a give_back between the two locks cannot leave a connection
    // behind.
    stopped_ = true;
  }
  close_all();
}

std::size_t http_connection_pool::idle_count() const {
  boost::mutex::scoped_lock lock(mutex_);
  return idle_.size();
}

// Called with the mutex held.
void http_connection_pool::arm_timer() {
  // One timer serves the whole list. If its entry is taken meanwhile, it still fires and is set
  // again for the new front.
  if (timer_ || idle_.empty()) return;
  timer_ = boost::make_shared<boost::asio::deadline_timer>(io_);
  timer_->expires_at(idle_.front().since + limits_.idle);
  const boost::weak_ptr<http_connection_pool> weak = shared_from_this();
  timer_->async_wait([weak](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->on_timer(error);
  });
}

void http_connection_pool::on_timer(const boost::system::error_code& error) {
  // The cancelled timer was already let go by close_all; timer_ may hold a newer one by now, which
  // must stay.
  if (error == boost::asio::error::operation_aborted) return;
  entry_list dropped;
  {
    boost::mutex::scoped_lock lock(mutex_);
    timer_.reset();
    // A little slack, so that the entry the timer was set for is taken now.
    dropped = take_expired(idle_clock_now() + boost::posix_time::milliseconds(10));
    arm_timer();
  }
  for (const auto& e : dropped) close_quietly(e.request);
}

http_connection_pool::entry_list http_connection_pool::take_expired(boost::posix_time::ptime now) {
  entry_list expired;
  // With a limit of 30 s, entries since 0, 10 and 25 s looked at when now is 40 s lose the first
  // two.
  auto end = idle_.begin();
  while (end != idle_.end() && end->since + limits_.idle <= now) ++end;
  expired.splice(expired.end(), idle_, idle_.begin(), end);
  return expired;
}

}  // namespace sarvel::core::detail
