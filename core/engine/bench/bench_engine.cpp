// bench_engine: figures of a running engine, each next to an anchor measured
// in the same run.
#include "core/engine/bench/bench_engine_parts.hpp"

#include <cstdio>

int main() {
  for (const auto& part : sarvel::core::detail::bench_engine_parts()) {
    std::printf("== %s\n", part.first.c_str());
    std::fflush(stdout);
    part.second();
  }
  return 0;
}
