// The scenario checks themselves: each must fail on the tree that shows its fault.
#include "core/engine/tests/scenario_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sarvel::test::scenario {
namespace {

// Each row hands nothing_lost a final tree and the contents expected in it. A row with a null
// fault must pass. The others must fail with a message that contains the row's text, so failing
// for a different reason does not count.
TEST(scenario_check, nothing_lost_tells_each_kind_of_fault) {
  expected_contents single;
  single.wrote("docs/a.txt", "mine");
  expected_contents both;
  both.wrote("a.txt", "disk words");
  // Two contents for one path are what permits a numbered copy: "a (2).txt" beside "a.txt" passes
  // for this expectation, while "docs/a (2).txt" is a fault for the single write above.
  both.wrote_as_well("a.txt", "cloud words");
  // A folder that may end below a numbered folder above it.
  expected_contents moved_folder;
  moved_folder.made_folder("B/sub");
  moved_folder.or_at("B/sub", "B (2)/sub");
  const struct {
    const char* name;
    // A reference, so the rows share the expectations above, which must outlive the table.
    const expected_contents& expected;
    tree final_tree;
    const char* fault;  // nullptr: the tree passes
  } cases[] = {
      {"in place", single, {{"docs", folder_mark}, {"docs/a.txt", "mine"}}, nullptr},
      {"lost", single, {{"docs", folder_mark}}, "lost: docs/a.txt"},
      {"a second numbered copy", single,
       {{"docs", folder_mark}, {"docs/a.txt", "mine"}, {"docs/a (2).txt", "mine"}}, "a second copy: docs/a (2).txt"},
      {"numbered without a conflict", single, {{"docs", folder_mark}, {"docs/a (2).txt", "mine"}},
       "numbered copy without a conflict: docs/a (2).txt"},
      {"numbered folder above", single, {{"docs (2)", folder_mark}, {"docs (2)/a.txt", "mine"}}, "lost: docs/a.txt"},
      {"a conflict keeps both", both, {{"a.txt", "cloud words"}, {"a (2).txt", "disk words"}}, nullptr},
      {"a conflict copied twice", both,
       {{"a.txt", "cloud words"}, {"a (2).txt", "disk words"}, {"a (3).txt", "disk words"}},
       "a second copy: a (3).txt"},
      {"a conflict that lost one side", both, {{"a.txt", "cloud words"}}, "lost: a.txt with 10 bytes \"disk words\""},
      {"a folder at its alternative", moved_folder, {{"B (2)", folder_mark}, {"B (2)/sub", folder_mark}}, nullptr},
      {"a folder at neither place", moved_folder, {{"B (2)", folder_mark}, {"B (2)/other", folder_mark}},
       "lost folder: B/sub"},
      {"something else appeared", single, {{"docs", folder_mark}, {"docs/a.txt", "mine"}, {"b.txt", "?"}},
       "appeared: b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = nothing_lost(c.final_tree, c.expected);
    if (!c.fault) {
      EXPECT_TRUE(result);
    } else {
      EXPECT_FALSE(result);
      // Only a part of the message is compared. For the conflict that lost one side, that part
      // includes the length and the bytes: "disk words" has 10 characters.
      EXPECT_NE(std::string(result.message()).find(c.fault), std::string::npos) << result.message();
    }
  }
}

// The table fixes the renaming rules. A character such as ':' or '?' becomes '-', and so does a
// final dot, but only the last one ("a.." gives "a.-"). A reserved device name gets a '-' before
// its first dot ("nul.tar.gz" gives "nul-.tar.gz"), while near misses such as "console" and "com"
// stay as they are.
TEST(scenario_check, local_names_follow_the_rules_and_collapsing_names_are_told) {
  const struct {
    const char* cloud;
    const char* local;
  } names[] = {
      {"plain.txt", "plain.txt"}, {"a:b?", "a-b-"},        {"name.", "name-"},     {"a..", "a.-"},
      {"con", "con-"},            {"CON.txt", "CON-.txt"}, {"lpt1", "lpt1-"},      {"com1.log", "com1-.log"},
      {"con .txt", "con -txt"},   {"console", "console"},  {"com", "com"},         {"nul.tar.gz", "nul-.tar.gz"},
      {"com0", "com0-"},          {"auxiliary", "auxiliary"}, {"tab\there", "tab-here"}, {"x|y*z", "x-y-z"},
  };
  for (const auto& n : names) EXPECT_EQ(local_name_of(n.cloud), n.local) << n.cloud;
  // The rules apply to each part of the path on its own, and the slashes stay.
  EXPECT_EQ(local_path_of("d:1/con/e?.txt"), "d-1/con-/e-.txt");

  cloud_tree_model cloud;
  cloud.put_file("a:b.txt", "one");
  cloud.put_file("a?b.txt", "two");
  cloud.put_file("Case.txt", "three");
  cloud.put_file("case.txt", "four");
  cloud.put_file("empty.txt", "");
  // The number stands after the extension here, so this is a separate name and does not occupy
  // "case (2).txt", which "case.txt" needs below.
  cloud.put_file("Case.txt (2)", "five");
  cloud.put_file("Dir/in.txt", "six");
  cloud.put_file("dir/in.txt", "seven");
  const tree local = cloud_tree_as_local(cloud);
  ASSERT_TRUE(local.count("a-b.txt"));
  // Both "a:b.txt" and "a?b.txt" become "a-b.txt"; the entry then holds a text telling of the
  // collapse, not just one of the two bodies.
  EXPECT_NE(local.at("a-b.txt").find("collapse onto one local name"), std::string::npos);
  EXPECT_FALSE(same_trees({{"a-b.txt", "one"}, {"Case.txt", "three"}, {"empty.txt", ""}}, local));
  // Names apart only in case: the first in order keeps its name, the other takes the first free
  // numbered one, a folder's with the items below it.
  EXPECT_EQ(local.count("case.txt"), 0u);
  // Asserted first, since at() throws for a missing key.
  ASSERT_TRUE(local.count("Case.txt") && local.count("case (2).txt"));
  EXPECT_EQ(local.at("Case.txt"), "three");
  EXPECT_EQ(local.at("case (2).txt"), "four");
  EXPECT_EQ(local.at("Case.txt (2)"), "five");
  ASSERT_TRUE(local.count("Dir/in.txt") && local.count("dir (2)/in.txt"));
  EXPECT_EQ(local.at("Dir/in.txt"), "six");
  EXPECT_EQ(local.at("dir (2)/in.txt"), "seven");
  EXPECT_FALSE(same_trees({{"a-b.txt", "one"}, {"Case.txt", "three"}, {"case.txt", "four"}, {"empty.txt", ""}}, local));
  EXPECT_EQ(local.at("empty.txt"), "");
  EXPECT_FALSE(same_trees({{"f.txt", ""}}, {{"f.txt", no_body_mark}})) << "a missing body is no empty file";
}

}  // namespace
}  // namespace sarvel::test::scenario
