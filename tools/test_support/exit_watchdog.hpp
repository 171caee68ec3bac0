#pragma once

namespace sarvel::test {

// Starts the watch, which waits for arm_exit_watchdog: when the program is
// still running `seconds` after that, it writes where its threads stand and
// ends the program with `result`, the tests' own.
void start_exit_watchdog(unsigned seconds);
void arm_exit_watchdog(int result);

}  // namespace sarvel::test
