// Least shape of the engine benchmark's program until its own main lands.
#include "core/engine/bench/bench_monitor_burst.hpp"

int main() { return sarvel::bench::bench_monitor_burst(); }
