/*
 * Holds a compact name type against plain wide strings, which serve as the reference for content,
 * equality and order. One shared list of awkward texts feeds three of the tests, and the block
 * size test has its own table because it fixes exact byte counts. The last test uses names as map
 * keys while lookups come in as wide strings, so both forms have to sort alike.
 */
#include "core/trinity/tree_name.hpp"

#include "core/trinity/tree_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using sarvel::core::detail::path_less_nocase;
using sarvel::core::detail::tree_map;
using sarvel::core::detail::tree_name;
using sarvel::core::detail::tree_name_less;

namespace {

// The result has exactly n units with a dot at index n / 2, so 300 gives a dot at 150. n must be
// at least 1, because that unit is overwritten.
std::wstring tree_name_long(std::size_t n, wchar_t unit) {
  std::wstring text(n, unit);
  text[n / 2] = L'.';
  return text;
}

// Names of every form the blocks take: 8-bit and UTF-16 units, the Latin-1
// edge, surrogates, noncharacters, and names past the pools' largest block.
std::vector<std::wstring> tree_name_texts() {
  // Several texts differ in one respect only: letter case, the separator, or U+FFFF against '?'.
  // They must stay unequal even where the order ranks them alike. The longest ones lie just below,
  // at and just above 0x7fff units.
  return {L"",
          L"a",
          L"report_7919xxxx.dat",
          L"donn\u00e9es",
          L"DONN\u00c9ES",
          L"\u00ff\u00fe",
          L"\u0100",
          L"a\u0100",
          L"\u041e\u0442\u0447\u0451\u0442_1.dat",
          L"\u043e\u0442\u0447\u0401\u0442_1.DAT",
          L"\xd83d\xde00 smile",
          L"x\uffff",
          L"x?",
          L"a b",
          L"a\\b",
          L"a/b",
          L"ab",
          L"A",
          L"B",
          L" ",
          tree_name_long(300, L'z'),
          tree_name_long(300, L'\u0416'),
          tree_name_long(0x7ffe, L'q'),
          tree_name_long(0x7fff, L'q'),
          tree_name_long(0x8000, L'\u0416')};
}

}  // namespace

TEST(TreeName, KeepsEveryTextAndItsEquality) {
  const std::vector<std::wstring> texts = tree_name_texts();
  for (const std::wstring& text : texts) {
    const tree_name name(text);
    // Failure messages show at most 40 units, since some texts run to 32768.
    const std::wstring shown = text.size() > 40 ? text.substr(0, 40) : text;
    EXPECT_EQ(name.str(), text) << shown;
    EXPECT_EQ(name.size(), text.size()) << shown;
    EXPECT_EQ(name.empty(), text.empty()) << shown;
    EXPECT_TRUE(name == text) << shown;
    const tree_name copied(name);
    EXPECT_TRUE(copied == name) << shown;
    tree_name assigned(L"other");
    assigned = name;
    EXPECT_EQ(assigned.str(), text) << shown;
    tree_name moved(std::move(assigned));
    EXPECT_EQ(moved.str(), text) << shown;
    if (!text.empty()) {
      EXPECT_EQ(name[text.size() - 1], text.back()) << shown;
      wchar_t part[3] = {L'#', L'#', L'#'};
      // Two units are requested from the last position, where only one is left. The second '#'
      // must survive, which shows that copy adds no terminator.
      const std::size_t copied_units = name.copy(part, 2, text.size() - 1);
      ASSERT_EQ(copied_units, 1u) << shown;
      EXPECT_EQ(part[0], text.back()) << shown;
      EXPECT_EQ(part[1], L'#') << shown;
    }
    for (const std::wstring& other : texts)
      if (other != text) EXPECT_FALSE(name == other) << shown;
  }
}

TEST(TreeName, OrdersAsThePathOrder) {
  const std::vector<std::wstring> texts = tree_name_texts();
  std::vector<tree_name> names;
  for (const std::wstring& text : texts) names.emplace_back(text);
  const path_less_nocase path_less;
  const tree_name_less less;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      // The double loop takes each pair in both directions and each text against itself, so a
      // comparison that is not strict shows up as well.
      const bool expected = path_less(texts[i], texts[j]);
      const std::wstring a = texts[i].substr(0, 20), b = texts[j].substr(0, 20);
      EXPECT_EQ(less(names[i], names[j]), expected) << a << L" < " << b;
      // The mixed forms must give the same answer as name against name; otherwise a search by
      // plain string could miss a key that was placed by name.
      EXPECT_EQ(less(texts[i], names[j]), expected) << a << L" < " << b;
      EXPECT_EQ(less(names[i], texts[j]), expected) << a << L" < " << b;
    }
  }
}

TEST(TreeName, NarrowTextsTakeOneBytePerUnit) {
  struct {
    const wchar_t* text;
    // Bytes of the units before rounding: one per unit while all are at most 255, otherwise two
    // for every unit, so three units with one U+0100 among them need 6.
    std::size_t unit_bytes;
  } cases[] = {
      {L"", 0},
      {L"abcdefg", 7},
      {L"donn\u00e9es", 7},    // Latin-1 stays 8-bit
      {L"\u00ff", 1},
      {L"\u041e\u0442", 4},
      {L"a\u0100c", 6},        // one unit above 255 makes it UTF-16
      {L"\u041e\u0442\u0447\u0451\u0442_1.dat", 22},
  };
  // Blocks come in steps of a pointer's alignment, without a header.
  const std::size_t step = alignof(void*);
  for (const auto& c : cases)
    EXPECT_EQ(tree_name(c.text).block_bytes(), (c.unit_bytes + step - 1) / step * step) << c.text;
}

TEST(TreeName, KeysAMapInPathOrder) {
  tree_map<tree_name, int, tree_name_less> map;
  const std::vector<std::wstring> texts = tree_name_texts();
  std::vector<std::wstring> expected;
  for (const std::wstring& text : texts) {
    // A path element holds no separator; the map's keys are single elements.
    if (text.empty() || text.find_first_of(L"\\/") != std::wstring::npos) continue;
    // The order takes U+FFFF for '?': such a twin is the same key.
    const bool twin = std::any_of(expected.begin(), expected.end(), [&](const std::wstring& e) {
      return !path_less_nocase()(e, text) && !path_less_nocase()(text, e);
    });
    if (twin) {
      EXPECT_FALSE(map.insert_child(map.end(), text, -1).second);
      continue;
    }
    ASSERT_TRUE(map.insert_child(map.end(), text, static_cast<int>(expected.size())).second);
    expected.push_back(text);
  }
  // With the twins left out no two texts tie, so the sort has a single possible result to hold the
  // walk against.
  std::sort(expected.begin(), expected.end(), path_less_nocase());
  std::vector<std::wstring> walked;
  for (auto it = map.begin(); it != map.end(); ++it) walked.push_back(it->first.str());
  EXPECT_EQ(walked, expected);
  for (const std::wstring& text : expected) {
    auto it = map.find_child(map.end(), text);
    ASSERT_TRUE(it != map.end());
    // Searching by the stored name must reach the same entry as searching by the wide string.
    EXPECT_TRUE(map.find_child(map.end(), it->first) == it);
    EXPECT_EQ(it->first.str(), text);
  }
  // Below a wide folder name, the path reads back whole.
  auto folder = map.find_child(map.end(), std::wstring(L"\u041e\u0442\u0447\u0451\u0442_1.dat"));
  ASSERT_TRUE(folder != map.end());
  auto child = map.insert_child(folder, L"donn\u00e9es", 0).first;
  EXPECT_EQ(map.path_of(child).native(), L"\u041e\u0442\u0447\u0451\u0442_1.dat\\donn\u00e9es");
  // Only the case of the extension differs, and that already makes it another key.
  EXPECT_TRUE(map.find(L"\u041e\u0442\u0447\u0451\u0442_1.DAT\\donn\u00e9es") == map.end());
  EXPECT_TRUE(map.find(L"\u041e\u0442\u0447\u0451\u0442_1.dat\\donn\u00e9es") == child);
}
