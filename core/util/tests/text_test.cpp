/*
 * Pins the text helpers with tables of inputs and exact outputs: UTF-8 and wide conversion, case
 * mapping, cutting at character borders, numbered names and cloud paths. Malformed input is the
 * main concern, since each byte that cannot be decoded must give exactly one question mark. The
 * expected wide strings assume 16-bit units, so characters beyond that range have cases of their
 * own. In the cutting and naming tables a limit of 0 means no limit.
 */
#include "core/util/text.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;

TEST(TextConversion, Utf8ToWide) {
  // A rejected sequence consumes one byte and decoding restarts at the next, so a three-byte
  // surrogate gives three marks. A valid four-byte character is consumed whole and gives one.
  struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"abc", L"abc"},
      {"\xC3\x28", L"?("},                   // bad lead byte, next byte decoded on its own
      {"\xD0\xAF", L"\x042F"},
      {"\xF0\x9F\x98\x80", L"?"},            // outside 16 bits: one '?'
      {"\xE2\x82", L"??"},                   // cut off by the end
      {"\xC0\xAF", L"??"},                   // overlong
      {"\xED\xA0\x80", L"???"},              // surrogate
      {"\xEF\xB7\x90", L"???"},              // U+FDD0
      {"\xEF\xBF\xBE", L"???"},              // U+FFFE
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(d::utf8_to_wide(c.in), c.out) << c.in;
}

// Unlike the conversion to wide text, this repair has no 16-bit limit, so a four-byte character
// stays as it is.
TEST(TextConversion, InvalidBytesOfNamesBecomeQuestionMarks) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain words", "plain words"},
      {"\xD0\xAF\xD1\x8F", "\xD0\xAF\xD1\x8F"},              // valid text is kept byte for byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // also beyond 16 bits
      {"a\xFF" "b", "a?b"},                                     // a byte that starts nothing
      {"\xC3\x28", "?("},                                       // bad sequence, next byte on its own
      {"\xE2\x82", "??"},                                       // cut off by the end
      {"\xC0\xAF", "??"},                                       // overlong
      {"\xED\xA0\x80", "???"},                                 // surrogate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(d::replace_invalid_chars_utf8(c.in), c.out) << c.in;
}

// The lenient form writes something for every unit, even half of a surrogate pair; the strict form
// gives up the whole text at the first unit it refuses.
TEST(TextConversion, WideToUtf8) {
  struct {
    std::wstring in;
    std::string lenient;
    std::string strict;
  } cases[] = {
      {L"abc", "abc", "abc"},
      {L"\x042F", "\xD0\xAF", "\xD0\xAF"},
      {L"\xFFFF", "\xFF", ""},
      {L"\xFFFE", "\xFE", ""},
      {L"a\xD83D", "a\xED\xA0\xBD", ""},
      {L"\xFDD0", "\xEF\xB7\x90", ""},
      {L"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d::wide_to_utf8(c.in), c.lenient);
    EXPECT_EQ(d::wide_to_utf8_strict(c.in), c.strict);
  }
  // A pair does not survive the round trip: each half is its own sequence.
  EXPECT_EQ(d::utf8_to_wide(d::wide_to_utf8(L"\xD83D\xDE00")), L"??????");
}

TEST(TextConversion, CaseMappings) {
  // The list must be in ascending order because it is searched by bisection.
  const d::case_exception_list turkish{wchar_t(0x0130), wchar_t(0x0131)};
  // The literal is split after the escape because a following E would be read as another hex
  // digit.
  EXPECT_EQ(d::to_upper(L"stra\x00DF" L"e"), L"STRA\x00DF" L"E");
  EXPECT_EQ(d::to_lower(L"\x2102"), L"\x2102");
  EXPECT_EQ(d::to_lower(L"ABC\x042F"), L"abc\x044F");
  EXPECT_EQ(d::to_upper(L"\x0131"), L"I");
  // The exceptions protect just the listed letters: the dotless i stays, while the ordinary i is
  // still mapped to I.
  EXPECT_EQ(d::to_upper(L"\x0131i", turkish), L"\x0131I");
  EXPECT_EQ(d::to_lower(L"\x0130I", turkish), L"\x0130i");
  EXPECT_EQ(d::to_lower_utf8("A\xD0\xAF\xC3\x28Z"), "a\xD1\x8F?(z");
  EXPECT_EQ(d::to_lower_utf8("\xC4\xB0X", turkish), "\xC4\xB0x");
}

TEST(TextCutting, CharAt) {
  // The second value is the number of bytes consumed: 0 marks the end of the text, and 1 together
  // with a question mark can mean an undecodable byte.
  EXPECT_EQ(d::utf8_char_at("\xD0\xAFx", 0), std::make_pair(wchar_t(0x042F), std::size_t(2)));
  EXPECT_EQ(d::utf8_char_at("ab", 2), std::make_pair(L'?', std::size_t(0)));
  EXPECT_EQ(d::utf8_char_at("\xFF", 0), std::make_pair(L'?', std::size_t(1)));
  EXPECT_EQ(d::utf8_char_at("\xF0\x9F\x98\x80", 0), std::make_pair(L'?', std::size_t(4)));
  EXPECT_EQ(d::wide_char_at(L"\xFFFF", 0), std::make_pair(L'?', std::size_t(1)));
  EXPECT_EQ(d::wide_char_at(L"a", 1), std::make_pair(L'?', std::size_t(0)));
}

TEST(TextCutting, CutNeverSplitsCombiningMarks) {
  // Three characters in four bytes, with borders at bytes 0, 1, 3 and 4. Byte 1 is never a cut
  // because the mark after it belongs to the e, so a limit of 2 bytes falls back to 0 and a limit
  // of 3 gives two characters.
  const std::string e_acute_x = "e\xCC\x81x";  // e, U+0301, x
  struct {
    std::size_t max_chars, max_bytes;
    std::pair<std::size_t, std::size_t> cut;
  } cases[] = {
      {0, 2, {0, 0}},
      {0, 3, {2, 3}},
      {0, 0, {3, 4}},
      {1, 0, {0, 0}},
      {2, 0, {2, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::find_cut_position(e_acute_x, c.max_chars, c.max_bytes), c.cut) << c.max_chars << "/" << c.max_bytes;
  // The first value counts characters, not bytes: four bytes here make two characters.
  EXPECT_EQ(d::find_cut_position("\xD0\xAF\xD0\xAF").first, 2u);
  EXPECT_EQ(d::find_cut_position("").first, 0u);
}

TEST(TextCutting, NextNumberedName) {
  // The suffix and the counter are kept whole and the stem gives way. With 12 bytes, ".txt" and "
  // (2)" take 8 and leave 4 for "repo"; a limit of 8 leaves nothing, so the result is empty. An
  // existing counter is continued only when a space precedes the bracket and the number can be
  // parsed; otherwise a new one is added after it.
  struct {
    std::string name;
    std::size_t max_chars, max_bytes, suffix_len;
    std::string out;
  } cases[] = {
      {"report.txt", 0, 0, 4, "report (2).txt"},
      {"report (2).txt", 0, 0, 4, "report (3).txt"},
      {"a (9).txt", 0, 0, 4, "a (10).txt"},
      {"a ().txt", 0, 0, 4, "a () (2).txt"},
      {"a(3).txt", 0, 0, 4, "a(3) (2).txt"},
      {"a (99999999999999999999).txt", 0, 0, 4, "a (99999999999999999999) (2).txt"},
      {"a (9).txt", 0, 8, 4, ""},
      {"report.txt", 0, 12, 4, "repo (2).txt"},
      {"report.txt", 9, 0, 4, "r (2).txt"},
      {"report.txt", 12, 0, 4, "repo (2).txt"},
      {"report.txt", 8, 0, 4, ""},
      {"r\xC3\xA9port.txt", 0, 10, 4, "r (2).txt"},  // never half a character
      {"e\xCC\x81" "f.txt", 0, 11, 4, "e\xCC\x81 (2).txt"},
      {"e\xCC\x81" "f.txt", 0, 10, 4, ""},
      {" (5).txt", 0, 0, 4, ""},
      {".txt", 0, 0, 4, ""},
      {"name", 0, 0, 0, "name (2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d::next_numbered_name(c.name, c.max_chars, c.max_bytes, c.suffix_len), c.out) << c.name;
}

TEST(CloudPaths, Operations) {
  EXPECT_EQ(d::get_parent_path("/a"), "");
  EXPECT_EQ(d::get_parent_path("a"), "");
  // A trailing slash ends the parent, so the last name of such a path is empty.
  EXPECT_EQ(d::get_parent_path(" a/b/ "), "a/b");
  EXPECT_EQ(d::get_parent_path("/a/b"), "/a");
  EXPECT_EQ(d::get_path_name("a/b/"), "");
  EXPECT_EQ(d::get_path_name(" a/b\t"), "b");
  EXPECT_EQ(d::get_path_name("ab"), "ab");
  EXPECT_EQ(d::join_path("", "b"), "b");
  EXPECT_EQ(d::join_path("a", "b"), "a/b");
  // Outer spaces are trimmed, but a slash at the start of the second part is kept, hence the
  // double slash.
  EXPECT_EQ(d::join_path("a/ ", " /b"), "a//b");
  struct {
    std::string folder, path;
    bool inside;
  } cases[] = {
      {"/a", "/a/", false}, {"/a", "/ab", false}, {"/a", "/a/b", true}, {"/a/", "/a/b", true},
      {"", "x", true},      {"", "", false},      {"/a", "/a", false},  {" /a ", " /a/b ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(d::is_path_in_folder(c.folder, c.path), c.inside) << c.folder << "|" << c.path;

  // Text in front of the prefix goes with it, and no more than one trailing slash is removed.
  struct {
    std::string in, out;
  } strip[] = {{"disk:/", ""}, {"disk:/Photos/", "Photos"}, {"x disk:/a/b", "a/b"}, {"/a//", "/a/"}, {"", ""}};
  for (const auto& c : strip) {
    std::string p = c.in;
    d::strip_disk_prefix(p);
    EXPECT_EQ(p, c.out) << c.in;
  }
}
