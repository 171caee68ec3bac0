// Benchmarks of the persistent state: the selective-sync rule queries and
// the cloud model at a million items. Each part prints its own figures.
#include "core/state/bench/bench_parts.hpp"

#include <cstdio>

int main()
{
    int rc = 0;
    rc |= sarvel::bench::bench_rules();
    rc |= sarvel::bench::bench_cloud_tree();
    std::printf("bench_state: %s\n", rc == 0 ? "done" : "failed");
    return rc;
}
