#pragma once
// Puts the SDK's clock at a fixed time for one test and back afterwards.
#include "core/util/app_tallyra/config.hpp"

#include <cstdint>

namespace app_tallyra::test {

struct fixed_clock {
  explicit fixed_clock(std::int64_t at) { set(at); }
  ~fixed_clock() { reset_clock_for_tests(); }
  void set(std::int64_t at) { set_fixed_clock_for_tests(at); }
};

}  // namespace app_tallyra::test
