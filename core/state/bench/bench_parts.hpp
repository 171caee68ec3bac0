#pragma once

namespace sarvel { namespace bench {

// Rule queries against 1,000 rules next to a plain map walk (bench_rules.cpp).
int bench_rules();
// Heap per item, save, load and size of a 1M-item cloud tree (bench_cloud_tree.cpp).
int bench_cloud_tree();

}} // namespace sarvel::bench
