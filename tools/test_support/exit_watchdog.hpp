#pragma once

namespace sarvel::test {

// When the program is still running `seconds` from now, writes where its
// threads stand and ends it with `result`, the tests' own.
void start_exit_watchdog(unsigned seconds, int result);

}  // namespace sarvel::test
