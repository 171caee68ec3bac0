#pragma once
// The figures of bench_engine: each source adds its part with one static
// registration, and the program runs them in name order.
#include <functional>
#include <map>
#include <string>

namespace sarvel::core::detail {

inline std::map<std::string, std::function<void()>>& bench_engine_parts() {
  static std::map<std::string, std::function<void()>> parts;
  return parts;
}

struct bench_engine_part {
  bench_engine_part(const std::string& name, std::function<void()> run) {
    bench_engine_parts()[name] = std::move(run);
  }
};

}  // namespace sarvel::core::detail
