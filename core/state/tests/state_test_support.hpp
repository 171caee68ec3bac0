#pragma once
// Small waits for the completions of the state objects in tests.
#include "core/util/hash.hpp"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sarvel::test {

// A callback that records the order in which it ran and can be waited for.
class call_record {
public:
  std::function<void()> make(int tag) {
    auto s = state_;
    return [s, tag] {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->order.push_back(tag);
      s->cv.notify_all();
    };
  }
  // A save completion: records the tag and the write's result.
  std::function<void(const boost::system::error_code&)> make_save(int tag) {
    auto s = state_;
    return [s, tag](const boost::system::error_code& error) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->order.push_back(tag);
      s->errors.push_back(error);
      s->cv.notify_all();
    };
  }
  std::vector<boost::system::error_code> errors() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->errors;
  }
  // False when fewer than n calls came within the time.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->order.size() >= n; });
  }
  std::vector<int> order() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->order;
  }

private:
  struct state {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> order;
    std::vector<boost::system::error_code> errors;
  };
  std::shared_ptr<state> state_ = std::make_shared<state>();
};

inline core::detail::md5_hash md5_with_byte(unsigned char first) {
  core::detail::md5_hash h;
  h.data()[0] = first;
  return h;
}

}  // namespace sarvel::test
