// The compiled-in table as a whole, every entry of every language.
#include "win/SarvelUploader/localization/localization_table.hpp"

#include "given_texts.hpp"
#include "link_hosts.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the compiled-in StringTable, filled before main, against expectations written out here:
// its ids, conversion, placeholders, control characters, blanks, markup, links and the texts that
// languages share. Most tests walk the English ids from Ids() and read each language through
// Text(), so they rely on the first test, which shows that the four languages have the same ids.
// Several tests collect what they find and compare it whole with a listed set. A new occurrence
// then fails just as a lost one does, and a changed text may need its list changed too.
const char* const kLanguages[] = {"en", "ru", "tr", "uk"};

// Copies each literal into a std::string once and keeps it. Insertions into a std::map move no
// element, so a returned reference stays valid across later calls. An absent id gives "<missing>",
// which tells it from an entry that is present but empty; an unknown language makes at() throw.
const std::string& Text(const char* language, int id) {
  static std::map<std::pair<std::string, int>, std::string> texts;
  const auto key = std::make_pair(std::string(language), id);
  auto at = texts.find(key);
  if (at == texts.end()) {
    const auto& map = Localization::StringTable.at(language);
    const auto entry = map.find(id);
    at = texts.emplace(key, entry == map.end() ? std::string("<missing>") : std::string(entry->second)).first;
  }
  return at->second;
}

// Sorted because the unordered map has no order of its own; the first test reads the lowest and
// the highest id from the two ends.
std::vector<int> Ids() {
  std::vector<int> ids;
  for (const auto& entry : Localization::StringTable.at("en")) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The ids whose texts hold an address. The marker test skips them for the "&" in their queries,
// and the address scan skips them because an address is expected there.
const std::set<int> kLinkIds = {30003, 30004, 30005, 30006, 30007, 30008, 30082, 30260, 30266, 30270, 30835, 31886};

// The names in order of appearance with repeats kept, so comparing two results compares order and
// number as well: "%{b}@ %{a}@ %{b}@" gives b, a, b. A placeholder without its closing "@" is not
// matched.
std::vector<std::string> Placeholders(const std::string& text) {
  static const std::regex placeholder("%\\{([A-Za-z_0-9]+)\\}@");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(text_table, four_languages_of_the_same_481_ids_each_once) {
  std::set<std::string> languages;
  for (const auto& language : Localization::StringTable) languages.insert(language.first);
  EXPECT_EQ((std::set<std::string>{"en", "ru", "tr", "uk"}), languages);
  const std::vector<int> ids = Ids();
  ASSERT_EQ(481u, ids.size());
  EXPECT_EQ(30001, ids.front());
  EXPECT_EQ(39219, ids.back());
  for (const char* language : kLanguages) {
    std::vector<int> own;
    for (const auto& entry : Localization::StringTable.at(language)) {
      own.push_back(entry.first);
      EXPECT_NE(nullptr, entry.second);
    }
    std::sort(own.begin(), own.end());
    EXPECT_EQ(ids, own) << language;
  }
  // No (language, id) twice: the rows are exactly as many as the ids.
  const Localization::TextRows* rows[][2] = {
      {&Localization::kEnglishTexts, &Localization::kEnglishBuildTexts},
      {&Localization::kRussianTexts, &Localization::kRussianBuildTexts},
      {&Localization::kTurkishTexts, &Localization::kTurkishBuildTexts},
      {&Localization::kUkrainianTexts, &Localization::kUkrainianBuildTexts},
  };
  // The table alone cannot show a repeated row: filling assigns by id, so a second row would
  // replace the first and leave 481 entries. The row counts would then add up to 482.
  for (const auto& language : rows) EXPECT_EQ(481u, language[0]->count + language[1]->count);
  // The literals are kept, never copied.
  EXPECT_EQ(Localization::kRussianTexts.rows[0].text,
            Localization::StringTable.at("ru").at(Localization::kRussianTexts.rows[0].id));
}

TEST(text_table, every_entry_converts_as_the_system_converts_it) {
  for (const char* language : kLanguages) {
    Localization::TextCache cache;
    std::wstring cached;
    // The codes are two ASCII letters, so widening them char by char gives the right UTF-16 text.
    const std::wstring code(language, language + 2);
    for (const auto& entry : Localization::StringTable.at(language)) {
      const int length = static_cast<int>(std::strlen(entry.second));
      std::wstring expected(static_cast<std::size_t>(length), L'\0');
      // MultiByteToWideChar fails for a length of 0, so an empty text is kept away from it. For
      // the others MB_ERR_INVALID_CHARS turns malformed UTF-8 into a result of 0, which the
      // assertion below catches.
      const int units = length ? ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry.second, length,
                                                       &expected[0], length)
                               : 0;
      ASSERT_TRUE(length == 0 || units > 0) << language << " " << entry.first;
      expected.resize(static_cast<std::size_t>(units));
      EXPECT_EQ(expected, Localization::LookUp(Localization::StringTable, cache, cached, code, entry.first))
          << language << " " << entry.first;
    }
    // Only texts found in the table are cached, so a full cache shows that no id fell back to the
    // resource, the empty texts included.
    EXPECT_EQ(481u, cache.size());
  }
}

TEST(text_table, texts_that_are_fixed_read_exactly) {
  for (const auto& row : given_texts::kRows) {
    EXPECT_EQ(row.text, Text(row.language, row.id)) << row.language << " " << row.id;
  }
  // An entry that was lost would read "<missing>", so this shows that the id is there and its text
  // is empty.
  for (const char* language : kLanguages) EXPECT_EQ("", Text(language, 31833)) << language;
  EXPECT_EQ("", Text("tr", 38580));
}

TEST(text_table, placeholders_are_the_english_ones) {
  static const std::set<std::string> names = {
      "build",       "count",     "day",      "disk",       "error_desc",    "error_text",       "file",
      "fileName",    "file_name", "filename", "folder",     "folderName",    "folder_name",      "free_space",
      "key1",        "key2",      "limit_mb", "majVer",     "minVer",        "month",            "name",
      "object_name", "origin",    "parentPath", "path",     "percents",      "size",             "source_folder",
      "subVer",      "target_file_name", "target_folder", "task_count", "unit", "url", "user", "username",
      "value",       "year"};
  // Where the languages put them in another order.
  static const std::set<int> reordered = {30078, 30079, 34185, 34186, 34187, 34188, 35156};
  // A literal percent sign, or the shell's insertion mark.
  static const std::set<int> percent = {30051, 34613, 30113, 30114};
  // Closes the check from the other side: a name outside the list fails where it is met, and a
  // listed name that no text uses fails at the end.
  std::set<std::string> used;
  for (int id : Ids()) {
    const std::vector<std::string> english = Placeholders(Text("en", id));
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      std::vector<std::string> own = Placeholders(text);
      for (const auto& name : own) {
        EXPECT_EQ(1u, names.count(name)) << language << " " << id << " " << name;
        used.insert(name);
      }
      // For these ids only the names and how often each occurs must agree, so sorted copies are
      // compared; everywhere else the order counts too.
      if (reordered.count(id)) {
        std::vector<std::string> a = own, b = english;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(b, a) << language << " " << id;
      } else {
        EXPECT_EQ(english, own) << language << " " << id;
      }
      // With the whole placeholders removed, a "%" may remain only in the listed ids, and must
      // remain there in each language. A damaged placeholder such as "%{size}" keeps its "%" and
      // fails here.
      const std::string rest = std::regex_replace(text, std::regex("%\\{[A-Za-z_0-9]+\\}@"), "");
      EXPECT_EQ(percent.count(id) == 1, rest.find('%') != std::string::npos) << language << " " << id;
    }
  }
  EXPECT_EQ(names, used);
  // The quotes are checked with the mark: they keep a path with blanks in one piece once the shell
  // has put it in.
  for (int id : {30113, 30114}) {
    for (const char* language : kLanguages) EXPECT_NE(std::string::npos, Text(language, id).find("\"%1\""));
  }
  // 30078 and 30079 put the count first everywhere but in English.
  for (int id : {30078, 30079, 30080}) {
    // Fixes the order that the sorted comparison above leaves open for 30078 and 30079. 30080 is
    // not among the reordered ids, so its English text has to have this order as well.
    for (const char* language : {"ru", "tr", "uk"})
      EXPECT_EQ((std::vector<std::string>{"task_count", "percents"}), Placeholders(Text(language, id)));
  }
}

TEST(text_table, line_breaks_and_control_characters) {
  for (int id : Ids()) {
    // Each translation must break its lines as often as the English text does; where the breaks
    // fall is not compared.
    const auto english_breaks = std::count(Text("en", id).begin(), Text("en", id).end(), '\n');
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      EXPECT_EQ(english_breaks, std::count(text.begin(), text.end(), '\n')) << language << " " << id;
      EXPECT_EQ(id == 30097, text.find("\r\n") != std::string::npos) << language << " " << id;
      // Together with the search for "\r\n", a count of one shows that 30097 has a single carriage
      // return and that it belongs to a line break.
      const auto returns = std::count(text.begin(), text.end(), '\r');
      EXPECT_EQ(id == 30097 ? 1 : 0, returns) << language << " " << id;
      for (char c : text) {
        // Where char is signed, the bytes of a Cyrillic or Turkish letter are negative and would
        // pass for control characters; as unsigned, 0xD0 is 208 and stays above 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n' && c != '\r') ADD_FAILURE() << language << " " << id << " control " << int(u);
        if (u == 0x7f) ADD_FAILURE() << language << " " << id << " DEL";
      }
    }
  }
}

TEST(text_table, access_markers_only_in_the_russian_and_ukrainian_menus) {
  std::set<std::pair<std::string, int>> expected;
  for (int id : {31025, 31026, 31027, 31028, 31617, 31619, 31620, 31621, 31622, 31623, 31624, 31625, 31626, 31627}) {
    expected.insert({"ru", id});
    // 31627 carries a marker in Russian only, so 14 Russian and 13 Ukrainian entries are expected.
    if (id != 31627) expected.insert({"uk", id});
  }
  std::set<std::pair<std::string, int>> found;
  for (int id : Ids()) {
    if (kLinkIds.count(id)) continue;  // an address's query joins its parts with "&"
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      const auto markers = std::count(text.begin(), text.end(), '&');
      if (markers) found.insert({language, id});
      // The set records only that a marker is there, so the number is checked apart; a doubled
      // "&&", which Windows shows as a plain "&", fails too.
      EXPECT_LE(markers, 1) << language << " " << id;
    }
  }
  EXPECT_EQ(expected, found);
}

TEST(text_table, leading_and_trailing_blanks_are_the_listed_ones) {
  // {language, id, leading, trailing}
  std::map<std::pair<std::string, int>, std::pair<int, int>> expected;
  // Only texts with a blank at either end are listed. The blanks are part of the text, so an
  // editor that trims line ends or a tidied translation shows up as a difference.
  for (const char* language : kLanguages) expected[{language, 34877}] = {1, 0};
  expected[{"ru", 30770}] = {1, 0};
  expected[{"uk", 30770}] = {1, 0};
  for (int id : {34230, 38516}) expected[{"en", id}] = {0, 1};
  for (const char* language : {"ru", "uk"}) expected[{language, 31571}] = {0, 1};
  for (int id : {30085, 31370, 31879}) expected[{"uk", id}] = {0, 1};
  for (int id : {30053, 30261, 30265, 30802, 30803, 31043, 31083, 31371, 31373, 31834, 34111, 34112, 34113, 34114,
                 34611, 35139, 35234, 38453, 38457, 39113, 39115})
    expected[{"tr", id}] = {0, 1};
  expected[{"tr", 31106}] = {0, 2};
  expected[{"tr", 31812}] = {0, 2};
  std::map<std::pair<std::string, int>, std::pair<int, int>> found;
  for (int id : Ids()) {
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      const auto first = text.find_first_not_of(" \t");
      // An empty text, or one of blanks alone, has no first other character and counts as 0, so it
      // never enters the found map.
      const int leading = static_cast<int>(first == std::string::npos ? 0 : first);
      const auto last = text.find_last_not_of(" \t");
      // Counted in bytes, which is exact because no byte of a multi-byte UTF-8 character equals a
      // blank: "Çıkış " has 10 bytes, the last other one at index 8, so 10 - 1 - 8 = 1.
      const int trailing = static_cast<int>(last == std::string::npos ? 0 : text.size() - 1 - last);
      EXPECT_EQ(std::string::npos, text.find('\t')) << language << " " << id;
      if (leading || trailing) found[{language, id}] = {leading, trailing};
    }
  }
  EXPECT_EQ(expected, found);
  EXPECT_EQ(Text("tr", 30053), "Çıkış ");
}

TEST(text_table, markup_only_where_it_belongs) {
  for (int id : Ids()) {
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      const bool markup = text.find("<a") != std::string::npos || text.find("</a>") != std::string::npos;
      const bool expected = id == 30259 || id == 30276 || id == 39121;
      EXPECT_EQ(expected, markup) << language << " " << id;
      if (!expected) continue;
      // 39121 has a bare tag without an address, while the other two take theirs from the url
      // placeholder, quotes included.
      const std::string opening = id == 39121 ? "<a>" : "<a href=\"%{url}@\">";
      const auto open = text.find(opening);
      const auto close = text.find("</a>");
      // Asserted rather than expected, since the position arithmetic below would wrap around with
      // npos.
      ASSERT_NE(std::string::npos, open) << language << " " << id;
      ASSERT_NE(std::string::npos, close) << language << " " << id;
      EXPECT_LT(open + opening.size(), close) << language << " " << id;
      // The last tag found from the end is the one found from the start, so no second link follows
      // it.
      EXPECT_EQ(open, text.rfind("<a")) << language << " " << id;
      EXPECT_EQ(close, text.rfind("</a>")) << language << " " << id;
      if (id == 39121) {
        EXPECT_EQ(0u, text.find("(<a>")) << language;
        // "</a>)" is 5 characters long, so the text has to end with it, just as it has to begin
        // with "(<a>".
        EXPECT_EQ(text.size() - 5, text.find("</a>)")) << language;
      }
    }
  }
}

TEST(text_table, links_name_each_languages_own_sites) {
  std::set<std::string> seen_hosts;
  for (const auto& hosts : link_hosts::kHosts) {
    const std::string support = std::string("https://") + hosts.support;
    const std::string legal = std::string("https://") + hosts.legal;
    const std::string account = std::string("https://") + hosts.account;
    const std::string web = std::string("https://") + hosts.web;
    // English signs up on a path of its own; the other languages use the recovery path, where only
    // the action in the query differs. One side is made a std::string because == on two char
    // pointers would compare addresses.
    const std::string registration =
        hosts.language == std::string("en") ? std::string("/registration") : std::string(link_hosts::kRecoveryPath);
    // The whole texts, not just their addresses: some begin with a word and a blank, such as
    // "trash ", and the placeholders are still unfilled.
    const std::pair<int, std::string> links[] = {
        {30003, support + "/help/desktop/windows.html"},
        {30004, "trash " + web + "/client/trash/"},
        {30005, "agreement " + legal + "/legal/desktop-client-agreement/"},
        {30006, support + "/help/desktop/troubleshooting.html"},
        {30007, "folder " + web + "/client/disk/%{path}@"},
        {30008, "folder-share " + web + "/client/disk/%{parentPath}@?share=%{path}@"},
        {30082, "promo-auth " + web + "/auth/"},
        {30260, support + "/help/desktop/problems.html#interface-errors/"},
        {30266, account + link_hosts::kRecoveryPath + "?action=recover&source=desktop"},
        {30270, account + registration + "?action=signup&source=desktop&origin=%{origin}@&return_to=" + web +
                    "/client/disk"},
        {30835, web + "/storage-plans"},
        {31886, "photo " + web + "/client/photo"},
    };
    for (const auto& link : links) EXPECT_EQ(link.second, Text(hosts.language, link.first)) << hosts.language;
    EXPECT_EQ(link_hosts::kCompanyName, Text(hosts.language, 38578));
    for (const char* host : {hosts.support, hosts.legal, hosts.account, hosts.web}) {
      // insert reports false for a host already in the set, so a host shared by two languages, or
      // by two sites of one language, fails.
      EXPECT_TRUE(seen_hosts.insert(host).second) << host << " serves two languages or sites";
    }
  }
  // No address outside the link entries (and the company name, a build value).
  for (int id : Ids()) {
    if (kLinkIds.count(id) || id == 38578) continue;
    for (const char* language : kLanguages) {
      const std::string& text = Text(language, id);
      for (const char* mark : {"://", "www.", ".example", ".com", "http"})
        EXPECT_EQ(std::string::npos, text.find(mark)) << language << " " << id << " " << mark;
    }
  }
}

TEST(text_table, equal_texts_across_languages) {
  // Compared as a whole below, so a Ukrainian text left as a copy of the Russian one fails unless
  // its id is listed, and so does a listed id whose texts have come to differ.
  const std::set<int> ukrainian_as_russian = {
      30001, 30002, 30116, 30264, 30267, 30513, 30514, 30515, 30516, 30517, 30518, 30520, 30521,
      30522, 30769, 30806, 30807, 30808, 31025, 31026, 31028, 31082, 31083, 31084, 31282, 31555,
      31556, 31570, 31571, 31809, 31812, 31829, 31833, 31834, 34134, 34193, 34235, 34866, 35153,
      38231, 38232, 38233, 38291, 38441, 38453, 38454, 38455, 38457, 38458, 38578, 38580, 38966};
  const std::set<int> turkish_as_english = {30001, 30002, 30116, 30513, 30514, 30515, 30516, 30517,
                                            30518, 30519, 30520, 30521, 30769, 31282, 31833, 34134,
                                            34193, 34235, 38231, 38233, 38454, 38456, 38578};
  // A set drops an id written twice without notice; the sizes catch that, and an id lost from a
  // list, before the texts are compared.
  ASSERT_EQ(52u, ukrainian_as_russian.size());
  ASSERT_EQ(23u, turkish_as_english.size());
  std::set<int> uk_ru, tr_en;
  for (int id : Ids()) {
    if (Text("uk", id) == Text("ru", id)) uk_ru.insert(id);
    if (Text("tr", id) == Text("en", id)) tr_en.insert(id);
  }
  EXPECT_EQ(ukrainian_as_russian, uk_ru);
  EXPECT_EQ(turkish_as_english, tr_en);
  // 30519 is the one id from 30513 to 30522 that the Ukrainian list leaves out, although the
  // Turkish list has it.
  EXPECT_NE(Text("uk", 30519), Text("ru", 30519));
  // The two ids read alike in English only, so they cannot be merged into one without losing a
  // text in the other three languages.
  EXPECT_EQ(Text("en", 34867), Text("en", 34868));
  for (const char* language : {"ru", "tr", "uk"}) EXPECT_NE(Text(language, 34867), Text(language, 34868));
}

TEST(text_table, the_two_clipboard_notices_differ_before_the_line_feed_only) {
  for (const char* language : kLanguages) {
    std::string first = Text(language, 34099);
    const std::string inserted = language == std::string("en") ? " " : ". ";
    const auto feed = first.find('\n');
    ASSERT_NE(std::string::npos, feed) << language;
    // Rebuilds 34133 from 34099: "A\nB" becomes "A \nB" in English and "A. \nB" in the other
    // languages. Everything else has to match to the byte, so an edit to one notice has to be made
    // in both.
    first.insert(feed, inserted);
    EXPECT_EQ(first, Text(language, 34133)) << language;
  }
}

TEST(text_table, product_name_forms) {
  const std::string latin = "Sarvel", cyrillic = "Сарвел";
  for (int id : Ids()) {
    if (id == 38578) continue;  // the company name is a build value
    EXPECT_EQ(std::string::npos, Text("en", id).find(cyrillic)) << id;
    EXPECT_EQ(std::string::npos, Text("tr", id).find(cyrillic)) << id;
    EXPECT_EQ(std::string::npos, Text("ru", id).find(latin)) << id;
    EXPECT_EQ(std::string::npos, Text("uk", id).find(latin)) << id;
    // The check runs one way: where the English text names the product, each translation must name
    // it in its own script. A translation may also name it where English does not, and the four
    // checks above still hold its script.
    if (Text("en", id).find(latin) == std::string::npos) continue;
    EXPECT_NE(std::string::npos, Text("tr", id).find(latin)) << id;
    EXPECT_NE(std::string::npos, Text("ru", id).find(cyrillic)) << id;
    EXPECT_NE(std::string::npos, Text("uk", id).find(cyrillic)) << id;
  }
}

TEST(text_table, character_test_text) {
  const std::string& text = Text("en", 38580);
  EXPECT_EQ(text, Text("ru", 38580));
  EXPECT_EQ(text, Text("uk", 38580));
  // With no output buffer the call only returns the size needed, and with an explicit length no
  // terminator is counted. The 821 are UTF-16 units, not bytes or characters.
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0);
  EXPECT_EQ(821, units);
  for (const char* part : {"ÇçĞğİıÖöŞşÜü", "!", "?", ".", ",", ";", ":", "\"", "'", "(", ")", "€", "₺", "§"})
    EXPECT_NE(std::string::npos, text.find(part)) << part;
  // Neither "&", which menus and labels take as an access marker, nor "%", which opens a
  // placeholder, may occur, so the text is shown as it is written.
  EXPECT_EQ(std::string::npos, text.find('&'));
  EXPECT_EQ(std::string::npos, text.find('%'));
}

}  // namespace
