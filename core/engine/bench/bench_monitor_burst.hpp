#pragma once

namespace sarvel { namespace bench {

// 10,000 files created in 100 folders of a watched sync root: time until the
// core has asked the refresh of every change, next to a bare directory
// watcher loop seeing the same burst (bench_monitor_burst.cpp). 0 on success.
int bench_monitor_burst();

}}  // namespace sarvel::bench
