#pragma once
// Polls a condition until it holds or the time limit passes: tests wait for
// work that runs on other threads.
#include <chrono>
#include <functional>
#include <thread>

namespace sarvel::test {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace sarvel::test
