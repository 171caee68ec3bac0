/*
 * Checks how quick-access items are compared, keyed, copied, validated, searched, normalized and
 * sorted. An item of kind 1 is identified by its path, while a special kind such as 3 is
 * identified by the kind alone, and many expectations here follow from that split. Lists may hold
 * null entries, so nulls are mixed into the inputs. The tests share no state and build their items
 * through the two helpers below.
 */
#include "core/util/quick_access_items.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace d = sarvel::core::detail;
namespace pt = boost::posix_time;
using d::quick_access_item;

namespace {

d::quick_access_item_ptr item(std::int32_t kind, const std::string& path, const std::string& title = "t",
                              boost::shared_ptr<d::directory_contents_item> info = {}) {
  return boost::make_shared<quick_access_item>(path, std::uint8_t(0), title, kind, info);
}

// Infos from different minutes differ just in their time, which is what NewerFirst needs to
// isolate the ordering.
boost::shared_ptr<d::directory_contents_item> info_at(int minute) {
  return boost::make_shared<d::directory_contents_item>("n", "", 5u, pt::ptime({2020, 1, 1}, pt::minutes(minute)), 0,
                                                        "id");
}

}  // namespace

TEST(QuickAccessItems, Equality) {
  const auto info = info_at(1);
  const auto a = item(1, "/a", "t", info);
  EXPECT_TRUE(d::items_equal(nullptr, nullptr, true));
  EXPECT_FALSE(d::items_equal(a, nullptr, false));
  EXPECT_TRUE(d::items_equal(item(3, "/x"), item(3, "/y"), false));  // one item per special kind
  EXPECT_FALSE(d::items_equal(item(1, "/x"), item(1, "/y"), false));
  // The last argument switches on the full comparison: the same kind and path match without it,
  // but a different title breaks the match with it.
  EXPECT_TRUE(d::items_equal(item(1, "/x", "a"), item(1, "/x", "b"), false));
  EXPECT_FALSE(d::items_equal(item(1, "/x", "a"), item(1, "/x", "b"), true));

  // Full comparison looks into the resource information, except its id and number.
  auto other_info = boost::make_shared<d::directory_contents_item>(*info);
  // The copy is a separate object, so the match below comes from comparing contents, not pointers.
  other_info->sha256 = "other";
  other_info->number = 7;
  EXPECT_TRUE(d::items_equal(a, item(1, "/a", "t", other_info), true));
  other_info->published = 1;
  EXPECT_FALSE(d::items_equal(a, item(1, "/a", "t", other_info), true));
  EXPECT_FALSE(d::items_equal(a, item(1, "/a", "t"), true));

  // Two nulls at the same position count as equal, but a trailing null still counts towards the
  // length, so x and z differ.
  d::quick_access_item_list x{a, nullptr}, y{item(1, "/a", "t", info), nullptr}, z{a};
  EXPECT_TRUE(d::items_equal_deep(x, y, true));
  EXPECT_FALSE(d::items_equal_deep(x, z, true));
}

TEST(QuickAccessItems, CopyKeysAndValidity) {
  const auto info = info_at(0);
  const d::quick_access_item_list list{item(1, "/a", "t", info), nullptr};
  const auto copy = d::copy_item_list(list);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_NE(copy.front(), list.front());
  EXPECT_EQ(copy.front()->info, info);  // the info is shared, not copied
  EXPECT_EQ(copy.back(), nullptr);

  EXPECT_EQ(d::item_key(*item(3, "/x")), "3");
  EXPECT_EQ(d::item_key(*item(1, "/x")), "1:/x");
  // With true, kind 5 passes without a path and kind 1 fails even with one; with false, kind 1
  // passes as long as its path is not empty.
  EXPECT_TRUE(d::is_valid_item(quick_access_item(5, "", 0), true));
  EXPECT_FALSE(d::is_valid_item(quick_access_item(1, "/a", 0), true));
  EXPECT_TRUE(d::is_valid_item(quick_access_item(1, "/a", 0), false));
  EXPECT_FALSE(d::is_valid_item(quick_access_item(1, "", 0), false));
  EXPECT_TRUE(d::item_absent_or_invalid{}(nullptr));
  EXPECT_FALSE(d::item_present_and_valid{}(nullptr));

  quick_access_item cleared("/a", 1, "t", 1, info);
  cleared.clear();
  EXPECT_TRUE(cleared.path.empty() && cleared.title.empty() && !cleared.info);

  const d::quick_access_item_list search{nullptr, item(1, "/b"), item(2, "/a"), item(1, "/a")};
  // The search goes by path alone: the kind-2 entry wins because it comes first, although a later
  // entry also has the kind asked for.
  EXPECT_EQ(d::find_item_by_path(search, item(1, "/a")), *std::next(search.begin(), 2));
  EXPECT_EQ(d::find_item_by_path(search, item(1, "/none")), nullptr);
  EXPECT_EQ(d::kind_of_path({{3, "/a"}, {4, "/a"}}, "/a"), 3);
  // A path that is not listed falls back to kind 1, the plain kind.
  EXPECT_EQ(d::kind_of_path({{3, "/a"}}, "/b"), 1);
}

TEST(QuickAccessItems, Normalize) {
  // Seven entries become six: the second kind-3 item is dropped as a duplicate, kind 3 takes the
  // path /new, kind 4 loses its path because its mapping is none, and /downloads turns into kind
  // 6.
  d::quick_access_item_list list{nullptr, item(5, ""), item(3, "/old"), item(3, "/dup"), item(4, "/gone"),
                                 item(1, "/downloads"), item(1, "/plain")};
  const d::item_kind_paths kind_paths{{3, std::string("/new")}, {4, boost::none}};
  const d::item_path_kinds path_kinds{{"/new", 3}, {"/downloads", 6}};
  EXPECT_TRUE(d::normalize_items(list, kind_paths, path_kinds));
  std::vector<std::string> keys;
  // The key of a special kind leaves the path out, so the path is appended to make its change
  // visible.
  for (const auto& i : list) keys.push_back(i ? d::item_key(*i) + "=" + i->path : "null");
  EXPECT_EQ(keys, (std::vector<std::string>{"null", "5=", "3=/new", "4=", "6=/downloads", "1:/plain=/plain"}));
  // A second pass must report no change, so the result is already in its final form.
  EXPECT_FALSE(d::normalize_items(list, kind_paths, path_kinds));
}

TEST(QuickAccessItems, NewerFirst) {
  // The newer item has the smaller path, so the first checks prove that time outranks path.
  const auto older = item(1, "/b", "t", info_at(1));
  const auto newer = item(1, "/a", "t", info_at(2));
  const auto same_time = item(1, "/c", "t", info_at(1));
  EXPECT_TRUE(d::item_newer_first(newer, older));
  EXPECT_FALSE(d::item_newer_first(older, newer));
  EXPECT_TRUE(d::item_newer_first(same_time, older));  // equal times: greater path first
  EXPECT_FALSE(d::item_newer_first(older, same_time));
  // An item must not come before itself, as std::sort and similar algorithms require of a
  // comparator.
  EXPECT_FALSE(d::item_newer_first(older, older));
  EXPECT_FALSE(d::item_newer_first(older, item(1, "/x")));
  EXPECT_FALSE(d::item_newer_first(nullptr, older));
}
