#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Args = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

TEST(localized_text, placeholders_filled) {
  const struct {
    const wchar_t* text;
    Args args;
    const wchar_t* expected;
  } cases[] = {
      {L"%{key1}@ or %{key2}@", {{L"key1", L"A"}, {L"key2", L"B"}}, L"A or B"},
      // A placeholder without a value stays verbatim.
      {L"%{key1}@ or %{key2}@", {{L"key1", L"A"}}, L"A or %{key2}@"},
      // Every occurrence is filled.
      {L"%{n}@-%{n}@-%{n}@", {{L"n", L"xy"}}, L"xy-xy-xy"},
      // The first value of a name stays.
      {L"File %{file}@", {{L"file", L"a.txt"}, {L"file", L"b.txt"}}, L"File a.txt"},
      // A name not in the text changes nothing.
      {L"Plain text", {{L"unknown", L"x"}}, L"Plain text"},
      // Names match exactly and case-sensitively; a malformed one is left alone.
      {L"%{Name}@ %{name}@ %{name} {name}@", {{L"name", L"v"}}, L"%{Name}@ v %{name} {name}@"},
      // A value equal to its own key: unchanged, and the fill ends.
      {L"a %{k}@ b %{k}@", {{L"k", L"%{k}@"}}, L"a %{k}@ b %{k}@"},
      // A value holding its key with more text around it is not searched again.
      {L"%{k}@", {{L"k", L"<%{k}@>"}}, L"<%{k}@>"},
      // The longer name sorts first (letters before '}'): a value for the
      // shorter name that holds the longer one's placeholder stays unfilled.
      {L"%{file}@", {{L"file", L"%{file_name}@"}, {L"file_name", L"x"}}, L"%{file_name}@"},
      // A later key's pass fills what an earlier value brought in.
      {L"%{a}@", {{L"a", L"%{b}@"}, {L"b", L"done"}}, L"done"},
      // An empty value removes the placeholder.
      {L"[%{x}@]", {{L"x", L""}}, L"[]"},
      // An empty template stays empty.
      {L"", {{L"x", L"value"}}, L""},
  };
  for (const auto& c : cases) {
    LocalizedText text{std::wstring(c.text)};
    for (const auto& arg : c.args) {
      text.Arg(arg.first, arg.second);
    }
    EXPECT_EQ(c.expected, text.Str()) << c.text;
    // Str leaves the object as it was.
    EXPECT_EQ(c.expected, text.Str()) << c.text;
  }
}

TEST(localized_text, from_string_id) {
  EXPECT_EQ(L"KB/s", LocalizedText(30522).Arg(L"unit", L"KB").Str());
  EXPECT_EQ(L"%{unit}@/s", LocalizedText(30522).Str());
  // An id known to nothing gives an empty text whatever is filled in.
  EXPECT_EQ(L"", LocalizedText(39999).Arg(L"unit", L"KB").Str());
}

}  // namespace
