/*
 * Builds small trees of wide-string keys and ints and checks them as one ordered list in which a
 * parent comes before its descendants. A test typically inserts paths, then erases, relocates or
 * swaps, and compares the walked paths with a literal list. One helper collects those paths; the
 * other checks that the walk, the subtree ranges and the reported sizes agree. The end iterator
 * doubles as the root: passed as a parent it means top level, and as a result it means that there
 * is no such entry.
 */
#include "core/trinity/tree_map.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using sarvel::core::detail::tree_map;

namespace {

using tree_map_int = tree_map<std::wstring, int>;

std::vector<std::wstring> tree_map_paths(const tree_map_int& map) {
  std::vector<std::wstring> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(map.path_of(it).native());
  return out;
}

// Walks the list both ways and checks sizes and parent links against it.
void tree_map_check(const tree_map_int& map) {
  int forward = 0;
  for (auto it = map.begin(); it != map.end(); ++it) {
    ++forward;
    auto next = it;
    ++next;
    auto back = next;
    --back;
    // ASSERT_TRUE returns from this helper only, so the calling test runs on after a failure here.
    // For the last entry, next is the end, so stepping back from the end is covered too.
    ASSERT_TRUE(back == it);
    int below = 0;
    auto range = map.subtree_range(it);
    for (auto d = range.first; d != range.second; ++d) ++below;
    // The size counts the entry itself while the range holds only what lies below it: an entry
    // with two descendants has a range of 2 and a size of 3.
    EXPECT_EQ(it.subtree_size(), below + 1) << map.path_of(it).native();
    EXPECT_EQ(it.has_children(), below > 0);
  }
  EXPECT_EQ(forward, map.size());
}

}  // namespace

TEST(TreeMap, EmptyMapAndLookups) {
  tree_map_int map;
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.find(L"a\\b") == map.end());
  EXPECT_TRUE(map.find(L"") == map.end());
  auto a = map.insert_child(map.end(), L"a", 1).first;
  EXPECT_EQ(map.path_of(a).native(), L"a");
  // A second insertion under a taken name hands back the holder and leaves its value at 1.
  auto again = map.insert_child(map.end(), L"a", 2);
  EXPECT_FALSE(again.second);
  EXPECT_TRUE(again.first == a);
  EXPECT_EQ(a->second, 1);
}

TEST(TreeMap, OrderOfSiblingsAndCaseVariants) {
  tree_map_int map;
  for (const wchar_t* name : {L"b", L"a b", L"ab", L"a", L"A", L"B"}) map.insert_child(map.end(), name, 0);
  map.insert(map.end(), L"a\\c", 0);
  // Letter case only breaks ties, so "A" and "a" stand together ahead of "B". "ab" comes before "a
  // b", although a space has the lower code, and "a\c" follows its parent directly.
  std::vector<std::wstring> expected = {L"A", L"a", L"a\\c", L"ab", L"a b", L"B", L"b"};
  EXPECT_EQ(tree_map_paths(map), expected);
  tree_map_check(map);
  // Case variants are two keys; a lookup finds the exact one.
  EXPECT_EQ(map.find(L"A").raw()->value.first, L"A");
  // The child was put under "a", and its exact-case twin "A" has none.
  EXPECT_TRUE(map.find(L"A\\c") == map.end());
}

TEST(TreeMap, InsertPathAndMissingParent) {
  tree_map_int map;
  // insert needs the parent to exist and adds nothing without it; insert_path below creates "x" on
  // the way and gives it the same value, 5.
  auto missing = map.insert(map.end(), L"x\\y", 5);
  EXPECT_FALSE(missing.second);
  EXPECT_TRUE(missing.first == map.end());
  EXPECT_EQ(map.size(), 0);
  auto y = map.insert_path(map.end(), L"x\\y", 5);
  EXPECT_EQ(map.size(), 2);
  EXPECT_EQ(y->second, 5);
  EXPECT_EQ(map.parent(y)->second, 5);
  EXPECT_TRUE(map.parent(map.parent(y)) == map.end());
  EXPECT_TRUE(map.insert_path(map.end(), L"", 1) == map.end());
}

TEST(TreeMap, EraseSubtreesAndSiblings) {
  tree_map_int map;
  for (const wchar_t* p : {L"a", L"a\\c", L"a\\c\\d", L"a\\e", L"b", L"b\\f"}) map.insert(map.end(), p, 0);
  EXPECT_EQ(map.size(), 6);
  auto range = map.subtree_range(map.find(L"a"));
  EXPECT_EQ(map.path_of(range.first).native(), L"a\\c");
  EXPECT_EQ(map.path_of(range.second).native(), L"b");

  auto after = map.erase(map.find(L"a\\c"));
  EXPECT_EQ(map.path_of(after).native(), L"a\\e");
  EXPECT_EQ(map.size(), 4);
  // The result is the next sibling under the same parent, not the next entry of the list: "b"
  // still follows, yet "a\e" was the last child of "a".
  auto sibling = map.erase_to_sibling(map.find(L"a\\e"));
  EXPECT_TRUE(sibling == map.end());
  EXPECT_FALSE(map.find(L"a").has_children());
  EXPECT_TRUE(map.erase(map.find(L"b")) == map.end());
  EXPECT_TRUE(map.erase(map.end()) == map.end());
  EXPECT_EQ(tree_map_paths(map), std::vector<std::wstring>{L"a"});
  tree_map_check(map);
}

TEST(TreeMap, RelocateWithinAndAcrossMaps) {
  tree_map_int map;
  for (const wchar_t* p : {L"a", L"a\\c", L"a\\d", L"b", L"b\\z", L"c"}) map.insert(map.end(), p, 1);
  map.find(L"a\\c")->second = 7;
  auto keep = map.find(L"a\\c");
  auto moved = map.relocate(map.end(), L"b\\a2", map, map.find(L"a"));
  ASSERT_TRUE(moved.second);
  std::vector<std::wstring> expected = {L"b", L"b\\a2", L"b\\a2\\c", L"b\\a2\\d", L"b\\z", L"c"};
  EXPECT_EQ(tree_map_paths(map), expected);
  EXPECT_EQ(map.size(), 6);
  // Descendants keep their nodes.
  EXPECT_EQ(keep->second, 7);
  EXPECT_EQ(map.path_of(keep).native(), L"b\\a2\\c");
  tree_map_check(map);

  // Onto an existing name: nothing moves.
  auto clash = map.relocate(map.end(), L"b\\z", map, map.find(L"c"));
  EXPECT_FALSE(clash.second);
  EXPECT_EQ(map.path_of(clash.first).native(), L"b\\z");
  EXPECT_TRUE(map.find(L"c") != map.end());

  // Next to itself, as its own previous sibling.
  auto renamed = map.relocate(map.end(), L"b\\a3", map, map.find(L"b\\a2"));
  ASSERT_TRUE(renamed.second);
  expected = {L"b", L"b\\a3", L"b\\a3\\c", L"b\\a3\\d", L"b\\z", L"c"};
  EXPECT_EQ(tree_map_paths(map), expected);
  tree_map_check(map);

  tree_map_int other;
  // Sizes move with the subtree: "b", "a3" with its two children, and "z" make 5 here and leave
  // only "c" behind.
  auto across = other.relocate(other.end(), L"q", map, map.find(L"b"));
  ASSERT_TRUE(across.second);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(other.size(), 5);
  expected = {L"q", L"q\\a3", L"q\\a3\\c", L"q\\a3\\d", L"q\\z"};
  EXPECT_EQ(tree_map_paths(other), expected);
  tree_map_check(map);
  tree_map_check(other);
  other.erase(other.find(L"q\\a3"));
  EXPECT_EQ(other.size(), 2);
}

TEST(TreeMap, SwapAndClear) {
  tree_map_int map, empty;
  for (const wchar_t* p : {L"a", L"a\\c", L"b"}) map.insert(map.end(), p, 0);
  map.swap(empty);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
  EXPECT_EQ(empty.size(), 3);
  // After a swap the top-level entries have to name the root of the map that now holds them, or
  // parent would not compare equal to its end.
  EXPECT_TRUE(empty.parent(empty.find(L"a")) == empty.end());
  EXPECT_TRUE(empty.parent(empty.find(L"b")) == empty.end());
  --(--empty.end());  // the list is closed through the new root
  tree_map_check(empty);
  empty.insert(empty.end(), L"c", 0);
  EXPECT_EQ(empty.size(), 4);
  empty.clear();
  EXPECT_TRUE(empty.begin() == empty.end());
  // A cleared map must still accept entries.
  empty.insert(empty.end(), L"z", 0);
  EXPECT_EQ(empty.size(), 1);
}
