/*
 * Checks how arbitrary text becomes file names and paths that Windows accepts. The first tests are
 * tables of input and exact output: bad characters and device names are replaced, long names are
 * cut, and a copy gets a number. The last test feeds hostile cloud text through
 * cloud_text_to_local_path and checks properties of the result instead of exact text. It also
 * touches sanitize_path_components, which must agree with the replacements in the first table.
 */
#include "core/fs/file_names.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace {
using namespace sarvel::core::detail;

// For a device name the dash goes before the first dot, not the last: "nul.tar.gz" gives
// "nul-.tar.gz". A trailing dot or blank is replaced, not dropped, and one replacement can be
// enough: "CON " gives "CON-", with no second dash.
TEST(file_names, makes_names_windows_accepts) {
  struct row {
    std::wstring input;
    std::wstring expected;
  } rows[] = {
      {L"con", L"con-"},           {L"CON.txt", L"CON-.txt"},       {L"lpt1", L"lpt1-"},
      {L"com1.log", L"com1-.log"}, {L"con .txt", L"con -txt"},     {L"console", L"console"},
      {L"com", L"com"},            {L"a:b?", L"a-b-"},             {L"name.", L"name-"},
      {L"nul.tar.gz", L"nul-.tar.gz"}, {L"NUL", L"NUL-"},          {L"auxiliary", L"auxiliary"},
      {L"com0", L"com0-"},         {L"com\u00b9", L"com\u00b9"},   {L"a..", L"a.-"},
      {L"", L""},                  {L"<>|", L"---"},               {L"..", L".-"},
      {L".", L"-"},                {L"a ", L"a-"},                 {L"CON ", L"CON-"},
      {std::wstring(L"a\x01\x1f" L"b"), L"a--b"},
      // Win32 would cut the name at the NUL and see "..".
      {std::wstring(L"..\0", 3), L"..-"},
      {L"a\\..\\b", L"a-..-b"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.expected, make_valid_file_name(r.input)) << r.input;
}

TEST(file_names, cuts_names_to_the_limit) {
  struct row {
    std::wstring input;
    bool is_directory;
    // Counted in wchar_t units, extension included. "abcdef.txt" at 7 keeps the 4 units of ".txt"
    // and 3 of the stem; as a directory it has no extension, so the cut leaves "abcdef." and the
    // final dot turns into a dash.
    std::size_t limit;
    std::wstring expected;
  } rows[] = {
      {L"abc?", false, 3, L"abc"},
      {L"abcdef", false, 3, L"abc"},
      {L"abcdef.txt", false, 7, L"abc.txt"},
      {L"abcdef.txt", true, 7, L"abcdef-"},
      // A shorter name must not turn into a device name or end in a dot or blank.
      {L"con1234", true, 3, L"co"},
      {L"ab .txt", false, 6, L"ab.txt"},
      {L"ab.cd", true, 3, L"ab-"},
      {L"e\u0301\u0301x", false, 3, L"e\u0301\u0301"},
      {L"e\u0301x", false, 2, L"e\u0301"},
  };
  for (const auto& r : rows) {
    const std::wstring got = valid_file_name(r.input, r.is_directory, r.limit);
    EXPECT_EQ(r.expected, got) << r.input;
  }
  const std::wstring long_name(300, L'x');
  EXPECT_EQ(255u, valid_file_name(long_name + L".txt", false, 255).size());
  EXPECT_EQ(L".txt", valid_file_name(long_name + L".txt", false, 255).substr(251));
  // A limit of 0 means no limit: the 300 characters come back whole.
  EXPECT_EQ(long_name, valid_file_name(long_name, false, 0));
}

// A number already in brackets is counted up, so "(9)" grows to "(10)", while "(y)" is plain text
// and gets " (2)" after it. A leading dot starts no extension, and a directory name has none.
TEST(file_names, numbers_names) {
  struct row {
    std::wstring input;
    bool is_directory;
    std::wstring expected;
  } rows[] = {
      {L"photo.jpg", false, L"photo (2).jpg"}, {L"photo (2).jpg", false, L"photo (3).jpg"},
      {L"2019.12", true, L"2019.12 (2)"},       {L".hidden", false, L".hidden (2)"},
      {L"report (9).txt", false, L"report (10).txt"}, {L"x (y).txt", false, L"x (y) (2).txt"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.expected, numbered_name(r.input, r.is_directory, 0)) << r.input;
  EXPECT_EQ(L"C:\\d\\a (2).txt", make_numbered_path(L"C:\\d\\a.txt", false, 0).wstring());
}

// Whatever the cloud sends, the local path stays inside the folder it is joined to.
TEST(file_names, cloud_names_never_leave_their_folder) {
  sarvel::test::temp_folder temp;
  const std::wstring long_piece(300, L'n');
  const std::wstring nasty[] = {
      L"..",          L".",           L"../..",        L"..\\..\\x",     L"a/../../b",   L"CON",
      L"a:b",         L"C:\\Windows", L"dots...",      L"blank ",        L"\x01\x02",    long_piece,
      L"/abs/x",      L"a//b",        L"\\\\srv\\sh",  L"x/. /..",       L"nul.txt/..",
      std::wstring(L"..\0/x", 5),
  };
  for (const auto& text : nasty) {
    const boost::filesystem::path local = cloud_text_to_local_path(text, L'/');
    EXPECT_FALSE(local.has_root_name()) << text << L" -> " << local.wstring();
    EXPECT_FALSE(local.has_root_directory()) << text << L" -> " << local.wstring();
    for (const auto& part : local) {
      const std::wstring name = part.native();
      EXPECT_NE(L"..", name) << text;
      EXPECT_NE(L".", name) << text;
      EXPECT_FALSE(name.empty()) << text;
      EXPECT_EQ(name.find_first_of(L"\\/:"), std::wstring::npos) << text;
      EXPECT_NE(L'.', name.back()) << text;
      EXPECT_NE(L' ', name.back()) << text;
      EXPECT_EQ(name.find(L'\0'), std::wstring::npos) << text;
    }
    // The sanitized form of the joined path names the same place below the folder.
    const boost::filesystem::path joined = temp.path() / local;
    // lexically_normal folds ".." by text alone, without touching the disk. A surviving ".." would
    // eat into the temp folder's own part, and the folder would no longer be found at position 0.
    EXPECT_EQ(0u, joined.lexically_normal().wstring().find(temp.path().lexically_normal().wstring())) << text;
  }
  // Empty pieces between, or after, slashes vanish instead of becoming empty names.
  EXPECT_EQ(L"a\\b", cloud_text_to_local_path(L"a//b/", L'/').wstring());
  EXPECT_EQ(L"CON-\\x", cloud_text_to_local_path(L"CON/x", L'/').wstring());

  EXPECT_EQ((temp.path() / L"-" / L".-" / L"CON-").wstring(),
            sanitize_path_components(temp.path() / L"." / L".." / L"CON").wstring());
}

}  // namespace
