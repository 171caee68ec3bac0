/*
 * Checks the activity store against the exact text it writes and against files edited by hand.
 * Most tests save a known state through one storage object, read the file back with read_text, and
 * then open another storage on the same path, so what it returns must come from disk. Tests of
 * damaged or unusual input splice new tokens into a good file and write it back before that second
 * object is made. The fixture gives the store, its ".bak" and its ".tmp" one shared path scheme.
 * The last two tests need no file: they check the start-up data's rules against a fixed clock, and
 * the scrambling by itself.
 */
#include "core/util/app_tallyra/storage.hpp"

#include "core/util/app_tallyra/tests/clock_guard.hpp"
#include "core/util/build_values.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace app_tallyra {
namespace {

namespace fs = boost::filesystem;

// Keeps each message with its level in front, so level 0 with "text" becomes "0 text". The
// save-failure test matches on that prefix.
struct recording_logger : logger {
  std::mutex mutex;
  std::vector<std::string> lines;
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(level) + " " + text);
  }
};

// The store file as the test reads it: text mode, as it was written.
std::string read_text(const fs::path& file) {
  std::ifstream in(file.c_str(), std::ios::in);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string read_bytes(const fs::path& file) {
  // Binary mode keeps each carriage return, which text mode on Windows folds into the line feed.
  // Comparing the two reads shows how line ends really stand on disk.
  std::ifstream in(file.c_str(), std::ios::in | std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text with each line end as the file holds it: CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void write_text(const fs::path& file, const std::string& text) {
  // Text mode turns each line feed back into CR LF on Windows, so a string from read_text can be
  // edited and written in the form the store uses. The stream closes on return, before a test
  // opens a storage on the file.
  std::ofstream out(file.c_str(), std::ios::out | std::ios::trunc);
  out << text;
}

// The bytes as the archive writes them: each scrambled byte as a signed number.
std::string scrambled_tokens(const std::string& plain) {
  const std::string& key = sarvel::util::build_values::analytics_store_key();
  // The byte count and a 0 come before the bytes, so empty input gives just "0 0". The key index
  // starts at 0 for each string and wraps after 32 bytes. The cast to signed char matters: a
  // scrambled byte 0xFF must appear as -1, not 255.
  std::string out = std::to_string(plain.size()) + " 0";
  for (std::size_t i = 0; i < plain.size(); ++i)
    out += " " + std::to_string(static_cast<int>(static_cast<signed char>(plain[i] ^ key[i % 32])));
  return out;
}

std::shared_ptr<report_storage::message> message_of(const std::string& version, const std::string& build,
                                                    const std::string& bytes) {
  auto m = std::make_shared<report_storage::message>();
  m->app_version_name = version;
  m->app_build_number = build;
  m->data.assign(bytes.begin(), bytes.end());
  return m;
}

class app_tallyra_storage : public ::testing::Test {
protected:
  std::wstring store() const { return (folder / L"settings" / L"activity_at.dat").wstring(); }
  // The suffix goes after the whole file name, giving "activity_at.dat.bak" and not a changed
  // extension.
  fs::path file(const wchar_t* suffix = L"") const { return fs::path(store() + suffix); }

  // Saves twice, so afterwards the store file holds both records while the backup holds the first
  // save, with the start-up data and no messages. Several tests depend on that difference. A
  // failed ASSERT here leaves just this helper; the calling test still goes on.
  void save_known_state(storage& s) {
    startup_storage::data startup;
    startup.uuid = "0123456789abcdef0123456789abcdef";
    startup.update_time = 1700000000;
    startup.report_urls = {"https://a/report"};
    ASSERT_TRUE(s.set_data(startup));
    report_storage::data reports;
    // The explicit length 2 keeps the zero byte, which would otherwise end the string. The second
    // message has an empty version and no bytes, to cover the empty forms.
    reports.messages = {message_of("3.0.8", "2489", std::string("\x1a\x00", 2)), message_of("", "12", "")};
    ASSERT_TRUE(s.set_data(reports));
  }

  sarvel::test::temp_folder folder;
};

TEST_F(app_tallyra_storage, known_state_writes_the_documented_tokens) {
  storage s(store());
  save_known_state(s);
  const std::string text = read_text(file());
  const std::string header = "22 serialization::archive ";
  ASSERT_EQ(0u, text.find(header)) << text;
  // The archive version depends on the library, so it is skipped and not compared. The header is
  // 26 characters long; with version 14 the next space is at 28 and the body starts at 29.
  const auto after_version = text.find(' ', header.size());
  const std::string body = text.substr(after_version + 1);
  // A string is written as its length and then its text, as in "5 3.0.8". An empty one leaves
  // nothing between two separators, hence the double space in "1 0  2 12". The first message
  // carries its class information, "7 1 1", and the second just the class id 7; the number after
  // each line feed is the object id.
  const std::string expected = "0 1 0 1 1700000000 32 0123456789abcdef0123456789abcdef 0 0 1 0 " +
                               scrambled_tokens("https://a/report") + " 0 1 0 0 2 1 0 1 7 1 1\n0 5 3.0.8 4 2489 " +
                               scrambled_tokens(std::string("\x1a\x00", 2)) + " 7\n1 0  2 12 0 0\n";
  EXPECT_EQ(expected, body);
  EXPECT_EQ(std::string::npos, text.find("https://")) << "report URLs never stand readable";
}

TEST_F(app_tallyra_storage, line_ends_on_disk_are_crlf) {
  storage s(store());
  save_known_state(s);
  const std::string bytes = read_bytes(file());
  const std::string text = read_text(file());
  // One line end stands before each of the two object ids and one closes the archive.
  ASSERT_EQ(3, std::count(text.begin(), text.end(), '\n')) << text;
  EXPECT_EQ(with_crlf(text), bytes);
}

// A store far larger than one write: the bytes on disk are the text-mode
// form of what is read back, line ends included, and every message returns.
TEST_F(app_tallyra_storage, large_store_crosses_many_writes) {
  report_storage::data reports;
  std::vector<std::string> payloads;
  for (int m = 0; m < 12; ++m) {
    std::string bytes;
    // The step 31 is odd, so the pattern runs through all 256 values before it repeats, and m * 7
    // makes each message start elsewhere. Lengths run from 70000 to 80967 bytes, so message
    // borders fall at uneven places in the file.
    for (int i = 0; i < 70000 + 997 * m; ++i) bytes.push_back(static_cast<char>((i * 31 + m * 7) & 0xff));
    // Line feeds and carriage returns inside the scrambled bytes are tokens, never line ends.
    bytes[100] = '\n';
    bytes[101] = '\r';
    payloads.push_back(bytes);
    reports.messages.push_back(message_of("3.0." + std::to_string(m), "2489", bytes));
  }
  {
    storage s(store());
    ASSERT_TRUE(s.set_data(reports));
  }
  const std::string bytes = read_bytes(file());
  const std::string text = read_text(file());
  // The payloads come to 905802 bytes. Each becomes a number of one to four characters and a
  // space, which takes the file past 3 MiB.
  ASSERT_GT(bytes.size(), 3u << 20);
  EXPECT_EQ(with_crlf(text), bytes);
  // Twelve messages give 13 line ends: one before each object id and the last one. A line feed
  // inside a payload is written as a number and adds none.
  EXPECT_EQ(static_cast<std::ptrdiff_t>(payloads.size()) + 1, std::count(text.begin(), text.end(), '\n'));
  // The closing space makes the last token match whole; without it, 12 would also match the start
  // of 127.
  EXPECT_NE(std::string::npos, text.find(" 4 2489 " + scrambled_tokens(payloads[5]) + " ")) << "message 5's tokens";
  storage again(store());
  ASSERT_FALSE(again.load_failed());
  report_storage::data back;
  again.get_data(back);
  ASSERT_EQ(payloads.size(), back.messages.size());
  auto at = back.messages.begin();
  for (std::size_t m = 0; m < payloads.size(); ++m, ++at) {
    EXPECT_EQ("3.0." + std::to_string(m), (*at)->app_version_name);
    EXPECT_EQ(std::vector<char>(payloads[m].begin(), payloads[m].end()), (*at)->data) << "message " << m;
  }
}

// The first stored byte's token in each form a reader of numbers takes or
// refuses: the byte read back, or a store that fails to load.
TEST_F(app_tallyra_storage, byte_token_forms) {
  std::string good;
  {
    storage s(store());
    save_known_state(s);
    good = read_text(file());
  }
  // These are the build number with its length, the byte count 2 and the 0 after it, so the first
  // byte's token starts right behind this text.
  const std::string lead = " 4 2489 2 0 ";
  const auto at = good.find(lead);
  ASSERT_NE(std::string::npos, at) << good;
  const auto token_end = good.find(' ', at + lead.size());
  // The reader undoes the scrambling, so a token's value comes back combined with the first key
  // byte.
  const char key0 = sarvel::util::build_values::analytics_store_key()[0];
  struct test_case {
    const char* token;
    // Numbers from -32768 to 32767 are taken and then cut to their low byte: 255 gives the same
    // byte as -1, and -32768 gives 0. One step beyond either end the load fails.
    bool loads;
    int value;
  } cases[] = {
      {"5", true, 5},         {"+5", true, 5},     {"-128", true, -128}, {"007", true, 7},
      {"\t\r\n 9", true, 9}, {"-32768", true, -32768}, {"32767", true, 32767}, {"255", true, 255},
      {"32768", false, 0},    {"-32769", false, 0}, {"99999999999", false, 0}, {"x", false, 0},
      {"-", false, 0},        {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    // The helper left a good backup. With it in place a refused token would load the backup, and
    // load_failed would not show the refusal.
    fs::remove(file(L".bak"));
    write_text(file(), good.substr(0, at + lead.size()) + c.token + good.substr(token_end));
    storage loaded(store());
    EXPECT_EQ(!c.loads, loaded.load_failed()) << c.token;
    report_storage::data back;
    loaded.get_data(back);
    if (!c.loads) {
      // One bad token costs the whole record, not just the message it stands in.
      EXPECT_TRUE(back.messages.empty()) << c.token;
      continue;
    }
    ASSERT_EQ(2u, back.messages.size()) << c.token;
    ASSERT_EQ(2u, back.messages.front()->data.size()) << c.token;
    EXPECT_EQ(static_cast<char>(static_cast<char>(c.value) ^ key0), back.messages.front()->data[0]) << c.token;
    // The second byte must still come back as zero, which shows that reading went on exactly
    // behind the replaced token.
    EXPECT_EQ('\0', back.messages.front()->data[1]) << c.token;
  }
}

// Every byte value, in messages of 0, 1 and 2 bytes and one of several token
// blocks, written as the archive writes bytes and read back the same.
TEST_F(app_tallyra_storage, every_byte_value_writes_its_token_and_reads_back) {
  std::string all;
  // Each round holds all 256 values in a different order. Over the first 32 rounds every value
  // also meets each of the 32 key positions, because the round number changes the low five bits of
  // its index.
  for (int round = 0; round < 40; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v ^ round));
  const std::string sizes[] = {"", std::string(1, '\x80'), std::string("\x7f\xff", 2), all};
  startup_storage::data startup;
  startup.uuid = "0123456789abcdef0123456789abcdef";
  startup.report_urls = {"https://a/report"};
  report_storage::data reports;
  for (const auto& bytes : sizes) reports.messages.push_back(message_of("3.0.8", "2489", bytes));
  {
    storage s(store());
    ASSERT_TRUE(s.set_data(startup));
    ASSERT_TRUE(s.set_data(reports));
  }
  const std::string text = read_text(file());
  // Each message's tokens end where the next pointer's class id or the end of the archive begins.
  EXPECT_NE(std::string::npos, text.find(" 4 2489 " + scrambled_tokens(all) + "\n")) << "the large message's tokens";
  // The three small messages are each followed by the next one's class id, 7. The empty one, for
  // example, reads " 4 2489 0 0 7".
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(std::string::npos, text.find(" 4 2489 " + scrambled_tokens(sizes[i]) + " 7")) << i << ": " << text.substr(0, 400);
  storage again(store());
  ASSERT_FALSE(again.load_failed());
  report_storage::data back;
  again.get_data(back);
  ASSERT_EQ(4u, back.messages.size());
  auto at = back.messages.begin();
  for (const auto& bytes : sizes) {
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.end()), (*at)->data) << bytes.size() << " bytes";
    ++at;
  }
  startup_storage::data startup_back;
  again.get_data(startup_back);
  EXPECT_EQ(startup.report_urls, startup_back.report_urls);
}

TEST_F(app_tallyra_storage, empty_record_and_urlless_ids) {
  storage s(store());
  // No start-up data was set, so its defaults are written: time 0 and an empty id, seen as "0 0"
  // and a double space.
  ASSERT_TRUE(s.set_data(report_storage::data()));
  std::string text = read_text(file());
  EXPECT_NE(std::string::npos, text.find(" 0 1 0 1 0 0  0 0 0 0 0 1 0 0 0 1\n")) << text;
  report_storage::data one;
  one.messages = {message_of("a", "b", "x")};
  ASSERT_TRUE(s.set_data(one));
  text = read_text(file());
  // Class ids are given in the order classes first appear in the file. With no URL written before
  // it the message class gets 6, where the known state has 7, so a reader cannot expect one fixed
  // number.
  EXPECT_NE(std::string::npos, text.find(" 1 1 0 1 6 1 1\n0 1 a 1 b ")) << "without URLs the message class is 6: " << text;
  storage again(store());
  ASSERT_FALSE(again.load_failed());
  report_storage::data back;
  again.get_data(back);
  ASSERT_EQ(1u, back.messages.size());
  EXPECT_EQ(std::vector<char>{'x'}, back.messages.front()->data);
}

TEST_F(app_tallyra_storage, round_trip_and_companions) {
  {
    storage s(store());
    // A failed load still leaves an object that can save, as the next step shows.
    EXPECT_TRUE(s.load_failed()) << "neither file exists";
    save_known_state(s);
    EXPECT_TRUE(fs::exists(file(L".bak"))) << "the second save kept the first as the backup";
  }
  storage again(store());
  EXPECT_FALSE(again.load_failed());
  startup_storage::data startup;
  again.get_data(startup);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", startup.uuid);
  EXPECT_EQ(1700000000, startup.update_time);
  EXPECT_EQ(std::list<std::string>{"https://a/report"}, startup.report_urls);
  report_storage::data reports;
  again.get_data(reports);
  ASSERT_EQ(2u, reports.messages.size());
  EXPECT_EQ("3.0.8", reports.messages.front()->app_version_name);
  EXPECT_EQ(std::vector<char>({'\x1a', '\x00'}), reports.messages.front()->data);
  EXPECT_EQ("", reports.messages.back()->app_version_name);
  EXPECT_FALSE(fs::exists(file(L".tmp")));

  write_text(file(L".tmp"), "left over");
  ASSERT_TRUE(again.set_data(reports));
  EXPECT_FALSE(fs::exists(file(L".tmp"))) << "a leftover temporary file is removed";
}

// Each broken store file, with a good backup: the backup is read; with no
// backup the store is new and empty.
TEST_F(app_tallyra_storage, broken_files_fall_back_to_the_backup) {
  std::string good;
  {
    storage s(store());
    save_known_state(s);
    good = read_text(file());
  }
  // 26 is the length of "22 serialization::archive ", so this finds the space behind the version
  // number. The text from there on starts with that space.
  const auto version_at = good.find(' ', 26);
  const std::string after_header = good.substr(version_at);
  // Where the first message's class id stands ("... 0 1 7 1 1\n0 ..."), where
  // the second's does (" 7\n1 ") and where the record class information begins.
  const auto class_at = good.find(" 7 1 1\n");
  ASSERT_NE(std::string::npos, class_at);
  const auto second_at = good.find(" 7\n1 ");
  ASSERT_NE(std::string::npos, second_at);
  // The tracked-record case drops the first four characters, " 0 1", and puts " 1 1 0" in their
  // place, so the layout is checked before it is cut.
  ASSERT_EQ(" 0 1 0 1 ", after_header.substr(0, 9));
  const std::string header = good.substr(0, version_at);
  // The huge cases announce 4000000000 items with a few tokens behind them. The load has to end in
  // failure, whatever the count promises.
  struct test_case {
    const char* name;
    std::string text;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"garbled", "22 serialization::archive 14 0 1 x y z"},
      {"other signature", "22 serialization::archivf 14" + after_header},
      {"higher version", "22 serialization::archive 99" + after_header},
      // Ids the archive would take for a class it does not know, or for one
      // never read through a pointer.
      {"unexpected class id", good.substr(0, class_at) + " 9 1 1\n" + good.substr(class_at + 7)},
      {"class id of the byte vector", good.substr(0, class_at) + " 3 1 1\n" + good.substr(class_at + 7)},
      {"unexpected class id later", good.substr(0, second_at) + " 8\n1 " + good.substr(second_at + 5)},
      {"no URL, the id the message takes with one", header + " 0 1 0 1 0 0  0 0 0 0 0 1 0 0 1 1 0 1 7 1 1\n0 1 a 1 b 0 0\n"},
      // The top record tracked as object 0, which the first message then names.
      {"tracked record named by a message", header + " 1 1 0" + after_header.substr(4)},
      {"huge url count", "22 serialization::archive 14 0 1 0 1 5 0  0 0 4000000000 0 1 2 3"},
      {"huge byte count", "22 serialization::archive 14 0 1 0 1 5 0  0 0 1 0 4000000000 0 1 2 3"},
      {"huge text length", "22 serialization::archive 14 0 1 0 1 5 4000000000 x"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // The previous round wrote a backup, which would hide this round's failure.
    fs::remove(file(L".bak"));
    write_text(file(), c.text);
    {
      storage broken(store());
      EXPECT_TRUE(broken.load_failed()) << c.name;
      report_storage::data reports;
      broken.get_data(reports);
      EXPECT_TRUE(reports.messages.empty()) << c.name;
    }
    write_text(file(L".bak"), good);
    // The test has not replaced the broken store file, so a load that succeeds with the known id
    // must have used the backup.
    storage with_backup(store());
    EXPECT_FALSE(with_backup.load_failed()) << c.name;
    startup_storage::data startup;
    with_backup.get_data(startup);
    EXPECT_EQ("0123456789abcdef0123456789abcdef", startup.uuid) << c.name;
  }
}

TEST_F(app_tallyra_storage, empty_pointer_and_shared_object_ids) {
  std::string good;
  {
    storage s(store());
    save_known_state(s);
    good = read_text(file());
  }
  // The second element names the first message's object id: both share it.
  const auto second = good.find(" 7\n1 ");
  ASSERT_NE(std::string::npos, second);
  // Class id 7 with object id 0 and no body behind it refers back to the message already read.
  write_text(file(), good.substr(0, second) + " 7 0\n");
  {
    storage shared(store());
    ASSERT_FALSE(shared.load_failed());
    report_storage::data reports;
    shared.get_data(reports);
    ASSERT_EQ(2u, reports.messages.size());
    // This compares the pointers, not the contents: both elements must be one object.
    EXPECT_EQ(reports.messages.front(), reports.messages.back());
  }
  // Class id -1 stands for a null pointer. It still counts as an element, so code that walks the
  // messages has to expect null.
  write_text(file(), good.substr(0, second) + " -1\n");
  storage empty(store());
  ASSERT_FALSE(empty.load_failed());
  report_storage::data reports;
  empty.get_data(reports);
  ASSERT_EQ(2u, reports.messages.size());
  EXPECT_FALSE(reports.messages.back());
}

TEST_F(app_tallyra_storage, version_14_files_and_any_class_versions_read) {
  std::string good;
  {
    storage s(store());
    save_known_state(s);
    good = read_text(file());
  }
  const auto version_at = good.find(' ', 26);
  std::string old = "22 serialization::archive 14" + good.substr(version_at);
  // Class version 3 for the report record: read with the same layout.
  const auto record = old.find(" 0 1 0 0 2 1");
  ASSERT_NE(std::string::npos, record);
  old.replace(record, 12, " 0 3 0 0 2 1");
  write_text(file(), old);
  storage s(store());
  EXPECT_FALSE(s.load_failed());
  report_storage::data reports;
  s.get_data(reports);
  // The backup was saved before the messages were set, so two messages can only come from the
  // edited file.
  EXPECT_EQ(2u, reports.messages.size());
}

TEST_F(app_tallyra_storage, non_ascii_settings_folder) {
  // Nothing here creates this folder, so the save has to make it, under a name outside ASCII.
  const std::wstring path = (folder / L"\x0418\x0432\x0430\x043d" / L"activity_at.dat").wstring();
  {
    storage s(path);
    save_known_state(s);
  }
  EXPECT_TRUE(fs::exists(fs::path(path)));
  storage again(path);
  EXPECT_FALSE(again.load_failed());
  report_storage::data reports;
  again.get_data(reports);
  EXPECT_EQ(2u, reports.messages.size());
}

TEST_F(app_tallyra_storage, empty_path_and_logged_save_failure) {
  storage none(L"");
  EXPECT_TRUE(none.load_failed());
  EXPECT_FALSE(none.set_data(report_storage::data()));
  // A non-empty folder in the temporary file's place cannot be removed.
  storage s(store());
  auto sink = std::make_shared<recording_logger>();
  s.set_logger(sink);
  // This first save puts a store file in place, whose survival is checked at the end.
  ASSERT_TRUE(s.set_data(report_storage::data())) << ::testing::PrintToString(sink->lines);
  fs::create_directories(file(L".tmp") / L"x");
  EXPECT_FALSE(s.set_data(report_storage::data()));
  bool logged = false;
  // rfind with position 0 can match only at the start of the line, so this tests for a prefix. The
  // leading 0 is the log level.
  for (const auto& line : sink->lines) logged |= line.rfind("0 Saving events. The temp file cannot be deleted: ", 0) == 0;
  EXPECT_TRUE(logged) << ::testing::PrintToString(sink->lines);
  EXPECT_TRUE(fs::exists(file())) << "the store file is untouched";
}

TEST(app_tallyra_startup_data, validity_and_age) {
  // Ages are measured from this fixed time. Exactly 86400 seconds is still current and one second
  // more is outdated, in the future as well as in the past. Validity is separate: a missing URL or
  // an id with hyphens is invalid but not outdated.
  test::fixed_clock clock(1000000);
  struct test_case {
    const char* uuid;
    bool with_url;
    std::int64_t time;
    bool valid;
    bool outdated;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true, 1000000 - 86400, true, false},
      {"0123456789abcdef0123456789abcdef", true, 1000000 - 86401, true, true},
      {"0123456789abcdef0123456789abcdef", true, 1000000 + 86401, true, true},
      {"0123456789abcdef0123456789abcdef", false, 1000000, false, false},
      {"01234567-89ab-cdef-0123-456789abcdef", true, 1000000, false, false},
  };
  for (const auto& c : cases) {
    startup_storage::data d;
    d.uuid = c.uuid;
    d.update_time = c.time;
    if (c.with_url) d.report_urls.push_back("https://a/report");
    EXPECT_EQ(c.valid, d.is_valid()) << c.uuid << " " << c.time;
    EXPECT_EQ(c.outdated, d.is_outdated()) << c.uuid << " " << c.time;
  }
}

TEST(app_tallyra_scramble, repeats_the_key_and_undoes_itself) {
  const std::string& key = sarvel::util::build_values::analytics_store_key();
  ASSERT_EQ(32u, key.size());
  // Zero bytes combined with the key give the key itself, so the output shows directly which key
  // byte was used where.
  std::vector<char> plain(40, '\0');
  std::vector<char> scrambled, back;
  scramble(plain, scrambled);
  EXPECT_EQ(key[0], scrambled[32]) << "the key restarts at byte 32";
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NE(plain[i], scrambled[i]);
  scramble(scrambled, back);
  EXPECT_EQ(plain, back);
}

}  // namespace
}  // namespace app_tallyra
