#include "core/fs/path_rules.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace {
using namespace sarvel::core::detail;

TEST(path_rules, measures_roots) {
  struct row {
    const wchar_t* text;
    unsigned root;
  } rows[] = {
      {L"C:", 2},
      {L"C:\\x", 3},
      {L"\\\\?\\C:\\x", 7},
      {L"\\\\server\\share\\x", 15},
      {L"\\\\server\\share", 14},
      {L"\\\\server", 0},
      {L"\\\\?\\UNC\\srv\\sh", 14},
      {L"\\\\?\\UNC\\srv\\sh\\x", 15},
      {L"//srv/sh", 8},
      {L"\\\\?\\C:", 6},
      {L"\\\\?\\name", 0},
      {L"\\\\?\\Volume{0123abcd-0000-4000-8000-00000000ABCD}\\x", 49},
      {L"\\\\?\\Volume{0123abcd-0000-4000-8000-0000000}\\x", 0},
      {L"x\\y", 0},
      {L"", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(r.root, root_length(r.text)) << r.text;
  EXPECT_EQ(8u, long_prefix_length(L"//?/unc/x"));
  EXPECT_EQ(4u, long_prefix_length(L"\\\\?\\C:"));
}

TEST(path_rules, rewrites_paths_lexically) {
  struct row {
    const wchar_t* input;
    const wchar_t* expected;
  };
  const row dots[] = {
      {L"C:\\a\\b\\..\\c", L"C:\\a\\c"}, {L"a\\..\\..\\b", L"..\\b"}, {L"C:\\..\\x", L"C:\\..\\x"},
      {L"a\\\\b", L"a\\b"},             {L"a\\.\\b\\", L"a\\b\\"},  {L"a\\b\\..", L"a\\"},
  };
  for (const auto& r : dots) EXPECT_EQ(std::wstring(r.expected), resolve_dot_segments_copy(r.input)) << r.input;

  const row stripped[] = {
      {L"\\\\?\\UNC\\srv\\sh", L"\\\\srv\\sh"}, {L"\\\\?\\C:\\x", L"C:\\x"}, {L"C:/x", L"C:\\x"}};
  for (const auto& r : stripped) EXPECT_EQ(std::wstring(r.expected), strip_long_path_prefix(r.input)) << r.input;

  // Paths that do not exist keep the normalised, prefixed form.
  const row long_forms[] = {
      {L"c:/no-such-sarvel/./b/../f", L"\\\\?\\C:\\no-such-sarvel\\f"},
      {L"x\\..\\y", L"y"},
      {L"\\\\srv\\share\\d", L"\\\\?\\UNC\\SRV\\SHARE\\d"},
      {L"C:no-such-sarvel", L"\\\\?\\C:\\no-such-sarvel"},
      {L"\\foo\\.\\bar", L"\\foo\\bar"},
  };
  for (const auto& r : long_forms) EXPECT_EQ(std::wstring(r.expected), long_path_of(r.input, false)) << r.input;

  const auto [root, rest] = split_root(L"c:/a//b");
  EXPECT_EQ(L"C:\\", root);
  EXPECT_EQ(L"a\\\\b", rest);
  EXPECT_EQ(std::make_pair(std::wstring(L"a"), std::wstring(L"b\\c")), split_first_component(L"a/b\\c"));
}

TEST(path_rules, relates_paths) {
  EXPECT_EQ(L"..\\c\\d", relative_path_between(L"C:\\nsx\\a\\b", L"C:\\nsx\\a\\c\\d"));
  EXPECT_EQ(L"\\\\?\\D:\\x\\y", relative_path_between(L"C:\\a", L"D:\\x\\y"));
  EXPECT_EQ(L"C:\\nsx\\s\\t", absolute_path_from(L"C:\\nsx\\s\\l", L"..\\t").wstring());
  // A root-relative link target lands on the base's root.
  EXPECT_EQ(L"C:\\foo", absolute_path_from(L"C:\\nsx\\s", L"\\foo").wstring());
  EXPECT_EQ(L"C:\\other", absolute_path_from(L"C:\\nsx\\s", L"C:\\other").wstring());

  struct row {
    const wchar_t* p;
    const wchar_t* base;
    bool ignore_case;
    bool under;
  } rows[] = {
      {L"C:\\a\\b", L"C:\\a", false, true},   {L"C:\\a\\b", L"C:\\a\\", false, true},
      {L"C:\\a", L"C:\\a", false, false},     {L"C:\\a\\", L"C:\\a", false, false},
      {L"C:\\ab", L"C:\\a", false, false},    {L"C:\\A\\x", L"c:\\a", true, true},
      {L"C:\\A\\x", L"c:\\a", false, false},  {L"\\\\?\\C:\\a\\b", L"C:/a", false, true},
      {L"C:\\a", L"C:\\a\\b", false, false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.under, is_subpath(r.p, r.base, r.ignore_case)) << r.p << L" " << r.base;
}

TEST(path_rules, orders_paths_without_case) {
  const path_less_nocase less;
  struct row {
    const wchar_t* a;
    const wchar_t* b;
    bool a_first;
    bool b_first;
  } rows[] = {
      {L"a-b", L"a b", true, false}, {L"ab", L"a b", true, false}, {L"A", L"a", true, false},
      {L"a", L"a", false, false},    {L"a\\b", L"a!b", true, false}, {L"a/b", L"a\\b", false, false},
      {L"abc", L"ABD", true, false}, {L"a", L"ab", true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.a_first, less(std::wstring(r.a), std::wstring(r.b))) << r.a << L" " << r.b;
    EXPECT_EQ(r.b_first, less(std::wstring(r.b), std::wstring(r.a))) << r.a << L" " << r.b;
  }
}

TEST(path_rules, converts_to_utf8) {
  const std::wstring with_surrogate = std::wstring(L"a\\") + wchar_t(0xD800) + L"b";
  EXPECT_EQ("a/\xED\xA0\x80" "b", path_to_utf8(with_surrogate));
  EXPECT_EQ("", path_to_utf8_strict(with_surrogate));
  EXPECT_EQ("a/\xC3\xA9", path_to_utf8_strict(std::wstring(L"a\\\u00e9")));
}

TEST(path_rules, reads_names_and_identity_from_disk) {
  sarvel::test::temp_folder temp;
  temp.write_file(L"Mixed\\Case.TXT", "x");
  EXPECT_EQ(L"Case.TXT", true_name_of(temp / L"mixed\\case.txt").wstring());
  EXPECT_TRUE(true_name_of(temp / L"missing").empty());

  // Both forms give the case stored on disk for existing components.
  const std::wstring lowered = (temp / L"mixed\\case.txt").wstring();
  const std::wstring long_form = long_path_of(lowered, true);
  EXPECT_EQ(L"\\Mixed\\Case.TXT", long_form.substr(long_form.size() - 15));
  EXPECT_EQ(0u, long_form.find(L"\\\\?\\"));

  EXPECT_TRUE(is_within_by_identity(temp / L"Mixed\\Case.TXT", temp / L"MIXED"));
  EXPECT_FALSE(is_within_by_identity(temp.path(), temp / L"Mixed"));
  EXPECT_FALSE(is_within_by_identity(temp / L"missing", temp / L"Mixed"));
}

TEST(path_rules, gives_the_disk_case_of_a_path_past_a_short_buffer) {
  sarvel::test::temp_folder temp;
  // Twelve folders of 100 units each: the answer is longer than a short buffer holds.
  std::wstring on_disk = L"\\\\?\\" + temp.path().wstring(), lowered = on_disk, tail;
  for (int i = 0; i < 12; ++i) {
    const std::wstring name = L"Part" + std::to_wstring(i % 10) + std::wstring(95, L'x');
    tail += L"\\" + name;
    lowered += L"\\part" + std::to_wstring(i % 10) + std::wstring(95, L'x');
  }
  on_disk += tail;
  boost::filesystem::create_directories(on_disk);
  if (sarvel::test::running_under_wine()) {
    // Wine's GetLongPathNameW answers nothing for a path past 1,024 units: the text comes back as given.
    EXPECT_EQ(lowered, long_path_of(lowered, false));
    return;
  }
  for (const bool short_first : {false, true}) {
    const std::wstring long_form = long_path_of(lowered, short_first);
    ASSERT_GT(long_form.size(), tail.size()) << short_first;
    EXPECT_EQ(tail, long_form.substr(long_form.size() - tail.size())) << short_first;
  }
}

}  // namespace
