#pragma once
// Stand-ins for the members of other rooms that the listing queue calls and
// that are not in this tree yet: the core's worker pool,
// the index task's creation and spacing, the state save and the local status
// pass. Each records its calls for the tests. Drop this file and its source
// when the real members land.
#include "core/engine/core_impl.hpp"

#include <string>
#include <vector>

namespace sarvel::core::detail {

struct listing_stand_in_calls {
  int status_passes = 0;
  int backlog_replays = 0;
  void clear() { *this = listing_stand_in_calls(); }
};

extern listing_stand_in_calls listing_stand_ins;

}  // namespace sarvel::core::detail
