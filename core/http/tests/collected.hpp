#pragma once
// Values that callbacks on other threads hand to a test, in arrival order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sarvel::test {

template <class T>
class collected {
public:
  void add(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  // Waits until at least `count` values arrived (or the limit passed); returns them all.
  std::vector<T> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return values_.size() >= count; });
    return values_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace sarvel::test
