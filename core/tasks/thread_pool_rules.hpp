#pragma once
// The growth decisions of thread_pool, apart from the threads they start, so
// that they can be checked for any processor count.
#include <cstdint>

namespace sarvel::core::detail::pool_rules {

// After one more unit of work was declared: start a worker while there are
// fewer than the processor count, or past it when every worker is blocked.
inline bool grow_on_work(std::uint32_t threads, std::uint32_t pending, std::uint32_t blocked,
                         std::uint32_t processors) {
  if (threads >= pending + blocked) return false;
  if (threads < processors) return true;
  return threads < blocked + 1;
}

// After a worker entered a blocking scope (blocked already counts it): keep
// one worker free while any work is pending.
inline bool grow_on_block(std::uint32_t threads, std::uint32_t pending, std::uint32_t blocked) {
  const std::uint32_t wanted = (pending < 1 ? pending : 1) + blocked;
  return threads < wanted;
}

// Budget of processor-heavy work: hyper-threaded processors count half.
inline std::uint32_t budget_threads(std::uint32_t processors, bool hyper_threading) {
  const std::uint32_t n = hyper_threading ? processors / 2 : processors;
  return n == 0 ? 1 : n;
}

}  // namespace sarvel::core::detail::pool_rules
