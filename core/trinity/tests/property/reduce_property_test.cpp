// The reduce step on random trees: every tree ends with both sides equal
// within a bounded number of passes, and no version either side changed is
// gone. SARVEL_REDUCE_TREES and SARVEL_REDUCE_FIRST_SEED choose the seeds
// (the soak runs many ranges side by side); SARVEL_REDUCE_FAILURES names a
// file that gets one line per failing seed.
#include "core/trinity/tests/property/reduce_property.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

using namespace sarvel::core::detail::reduce_property;

namespace {

std::uint32_t env_number(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::uint32_t(std::strtoul(text, nullptr, 10)) : fallback;
}

// Cases that once failed, shrunk, with the seed that orders their actions.
struct kept_case {
  std::uint32_t seed;
  const char* synced;
  const char* local;
  const char* cloud;
  unsigned switches;  // as tree_case::switches
};

}  // namespace

TEST(ReduceProperty, TextFormRoundTrips) {
  const tree_case c = generate_case(7, 30, 12);
  for (const tree_view* v : {&c.synced, &c.local, &c.cloud}) EXPECT_EQ(parse_view(view_text(*v)), *v);
  const tree_view parsed = parse_view("d/=7;d/\xc3\xa9t\xc3\xa9=3;f=2");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_TRUE(parsed.at(L"d").dir);
  EXPECT_EQ(parsed.at(L"d\\\u00e9t\u00e9").id, 3u);
  // A seed always gives the same case, and the edits make the sides differ.
  EXPECT_EQ(view_text(generate_case(7, 30, 12).local), view_text(c.local));
  int differing = 0;
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    const tree_case g = generate_case(seed);
    if (g.local != g.synced || g.cloud != g.synced) ++differing;
  }
  EXPECT_GT(differing, 40);
}

// The end checks on hand-made end states: each broken invariant is seen.
TEST(ReduceProperty, EndChecks) {
  struct check_case {
    const char* name;
    const char* synced;
    const char* local;
    const char* cloud;
    const char* end;        // the disk at the end
    const char* end_cloud;  // nullptr: as the disk
    const char* broken;     // the start of the report, "" when none
  };
  const check_case cases[] = {
      {"in sync", "f=1", "f=1", "f=1", "f=1", nullptr, ""},
      {"sides differ", "f=1", "f=1", "f=1", "f=1", "f=2", "the sides differ"},
      {"disk edit lost", "f=1", "f=2", "f=1", "f=1", nullptr, "lost: the disk's version 2"},
      {"cloud edit lost", "f=1", "f=1", "f=3", "f=1", nullptr, "lost: the cloud's version 3"},
      {"cloud edit wins over the synced one", "f=1", "f=1", "f=3", "f=3", nullptr, ""},
      {"removal of the synced version", "f=1", "f=1", "", "", nullptr, ""},
      {"removal against an edit", "f=1", "f=2", "", "", nullptr, "lost: the disk's version 2"},
      {"edit kept under a numbered name", "f=1", "f=2", "f=3", "f=3;f (2)=2", nullptr, ""},
      {"new file in a removed folder", "d/=1", "d/=1;d/x=4", "", "", nullptr, "lost: the disk's version 4"},
      {"unchanged file nobody removed", "f=1;g=2", "f=1;g=2", "f=1;g=2", "f=1", nullptr, "lost: the disk's version 2"},
      {"case variants on the disk", "", "a=1;A=2", "a=1;A=2", "a=1;A=2", nullptr, "two names of one folder"},
  };
  for (const check_case& k : cases) {
    tree_case c;
    c.synced = parse_view(k.synced);
    c.local = parse_view(k.local);
    c.cloud = parse_view(k.cloud);
    const std::string broken =
        broken_invariant(c, parse_view(k.end), parse_view(k.end_cloud ? k.end_cloud : k.end));
    EXPECT_EQ(broken.substr(0, std::strlen(k.broken)), k.broken) << k.name << ": " << broken;
    if (!*k.broken) EXPECT_EQ(broken, "") << k.name;
  }
}

// Shrunk cases of the random trees and cases of the reduce's own rules, each
// with the seed that orders its actions.
TEST(ReduceProperty, KeptCases) {
  const kept_case cases[] = {
      // Edits on both sides: both versions stay, the disk's under a numbered name.
      {1u, "f=1", "f=2", "f=3", 0},
      // A folder the cloud removed while the disk edited a file in it.
      {1u, "d/=1;d/x=2", "d/=1;d/x=3", "", 0},
      // A folder the disk removed while the cloud added a file in it: the cloud's
      // removal is not sent, the folder comes back to the disk with the file.
      {4u, "c/=1", "", "c/=1;c/b=9", 0},
      // The mirror: the cloud removed the folder, the disk added a folder in it.
      {10u, "d/=9", "d/=9;d/c/=14", "", 0},
      // A file the disk swapped for a folder of its name while the cloud edited it.
      {3u, "f=1", "f/=5;f/x=6", "f=2", 1},
      // Renames that reuse freed names, c -> d, b -> c, a -> b, in the cloud.
      {5u, "a=1;b=2;c=3", "a=1;b=2;c=3", "b=1;c=2;d=3", 0},
      // The same with the disk's files not hashed yet and edits while the passes run.
      {5u, "a=1;b=2;c=3", "a=1;b=2;c=3", "b=1;c=2;d=3", 6},
      {7u, "d/=1;d/x=2", "", "d/=1;d/x=2;d/y=3", 7},
      // A folder the disk swapped for a file of its name while the cloud added a file in it.
      {1u, "t/=1;t/o=2", "t=3", "t/=1;t/o=2;t/n=4", 0},
      {2u, "t/=1;t/o=2", "t=3", "t/=1;t/o=2;t/n=4", 1},
      {3u, "t/=1", "t=3", "t/=1;t/n=4", 4},
  };
  for (const kept_case& k : cases) {
    tree_case c;
    c.synced = parse_view(k.synced);
    c.local = parse_view(k.local);
    c.cloud = parse_view(k.cloud);
    c.set_switches(k.switches);
    const run_result r = run_case(c, k.seed);
    EXPECT_TRUE(r.ok) << "seed " << k.seed << " " << k.local << " / " << k.cloud << ": " << r.failure;
  }
}

TEST(ReduceProperty, RandomTrees) {
  const std::uint32_t first = env_number("SARVEL_REDUCE_FIRST_SEED", 1);
  const std::uint32_t count = env_number("SARVEL_REDUCE_TREES", 100000);
  const char* failures_file = std::getenv("SARVEL_REDUCE_FAILURES");
  std::ofstream failures;
  if (failures_file && *failures_file) failures.open(failures_file, std::ios::app);
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (std::uint32_t seed = first; seed < first + count; ++seed) {
    const tree_case c = generate_case(seed);
    const run_result r = run_case(c, seed);
    if (r.ok) continue;
    ++failed;
    if (failed > 20) continue;  // the first ones say enough; the count says the rest
    const tree_case small = shrink_case(c, seed);
    const run_result again = run_case(small, seed);
    ADD_FAILURE() << "seed " << seed << ": " << r.failure << "\n  shrunk: " << again.failure << "\n  row: "
                  << case_row(small, seed);
    if (failures.is_open()) failures << seed << "\t" << again.failure << "\t" << case_row(small, seed) << "\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "trees " << count << " from seed " << first << ", failed " << failed << ", " << seconds << " s, "
            << (seconds > 0 ? count / seconds : 0) << " trees/s" << std::endl;
  EXPECT_EQ(failed, 0);
}
