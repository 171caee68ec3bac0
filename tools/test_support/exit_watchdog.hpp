#pragma once

namespace sarvel::test {

// Ends the program with exit code 3, after printing where its threads stand,
// when it is still running `seconds` from now.
void start_exit_watchdog(unsigned seconds);

}  // namespace sarvel::test
