/*
 * Drives the saving and reading of the rule list through real files in a temporary folder. The
 * helpers spell the file out field by field, so expected images do not depend on the writer being
 * checked. Each fixture owns one folder and one log, shared by all objects it makes: one object
 * can read what another wrote, and log line counts add up over all of them. Saves and reads finish
 * through callbacks, so a test waits for the callback first and then looks at the file, the rules
 * and the log.
 */
#include "core/state/sync_settings.hpp"

#include "core/digest/md5.hpp"
#include "core/http/tests/test_log.hpp"
#include "core/state/tests/state_test_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sarvel::core::detail {
namespace {

using boost::filesystem::path;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string marker = "{E35ECA1F-D926-403E-9048-130736135341}";

// The file's fields, spelt out byte by byte (texts of fewer than 128 bytes).
std::string text_field(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }
// One record is path, url and id, each a length byte followed by its text. A missing id leaves a
// lone zero byte, so the root record of "/" and "/" takes 5 bytes.
std::string rules_record(const std::string& p, const std::string& url, const std::string& id = "") {
  return text_field(p) + text_field(url) + text_field(id);
}
// The digest covers every byte before it, terminator included, and follows as 16 raw bytes without
// a length byte.
std::string with_digest(const std::string& body) {
  const md5_hash sum = md5_of_data(body.data(), body.size());
  return body + std::string(reinterpret_cast<const char*>(sum.data()), 16);
}
std::string separator() { return text_field(marker) + text_field(marker); }
// The length is given because a plain literal would end at its first zero byte. The two zeros
// stand where the next record would begin and read as an empty path and an empty url.
const std::string terminator("\0\0", 2);

// dir and log must stay declared before rules: members are built in that order, and make, which
// builds rules, uses both.
struct settings_fixture {
  settings_fixture() : rules(make()) {}

  boost::shared_ptr<sync_settings> make() {
    auto r = boost::make_shared<sync_settings>();
    r->set_log(log.stream());
    r->set_data_folder(dir.path());
    r->set_temp_folder(dir.path());
    return r;
  }
  path file() const { return dir / L"~sync_settings"; }
  std::string file_bytes() const { return test::temp_folder::read_file(file()); }

  // True means that the completion ran within 30 seconds, not that the write succeeded. The same
  // holds for read, whose callback also runs after a failed or refused read.
  bool save(bool immediate) {
    test::call_record done;
    rules->save(immediate, done.make_save(1));
    return done.wait_for(1);
  }
  bool read(const boost::shared_ptr<sync_settings>& target) {
    test::call_record done;
    target->read_list(done.make(1));
    return done.wait_for(1);
  }
  std::size_t count_lines(const std::string& start) const { return log.lines_starting(start).size(); }

  test::temp_folder dir;
  test::test_log log;
  boost::shared_ptr<sync_settings> rules;
};

TEST(sync_settings_file, golden_images_round_trip) {
  settings_fixture f;
  f.rules->turn_on_url("", path(), md5_hash());
  ASSERT_TRUE(f.save(true));
  const std::string root_only = with_digest(std::string("\x01/\x01/\x00", 5) + separator() + terminator);
  // 5 bytes of root record, two marker fields of 39, 2 of terminator and 16 of digest: 5 + 78 + 2
  // + 16 = 101. Later tests expect this size for a synced root without rules.
  ASSERT_EQ(root_only.size(), 101u);
  EXPECT_EQ(f.file_bytes(), root_only);
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list written"), 1u);

  auto reread = f.make();
  ASSERT_TRUE(f.read(reread));
  EXPECT_FALSE(reread->root_is_excluded());
  EXPECT_TRUE(reread->rules_in_path_order().empty());
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS root is syncing"), 1u);

  // An excluded folder known by path and url follows the separator; a synced
  // one with an id precedes it.
  const md5_hash id = test::md5_with_byte(0x5A);
  f.rules->turn_off_url("A", path(L"A"), md5_hash());
  f.rules->turn_on_url("A/S", path(L"A\\S"), id);
  ASSERT_TRUE(f.save(true));
  // The path given as A\S is written with a forward slash. The literals of the A record are split
  // because \x01A would be read as one hex escape, the byte 1A.
  const std::string expected = with_digest(std::string("\x01/\x01/\x00", 5) +
                                           rules_record("A/S", "A/S", std::string(reinterpret_cast<const char*>(id.data()), 16)) +
                                           separator() + std::string("\x01" "A" "\x01" "A" "\x00", 5) + terminator);
  EXPECT_EQ(f.file_bytes(), expected);

  auto again = f.make();
  ASSERT_TRUE(f.read(again));
  const auto read_rules = again->rules_in_path_order();
  ASSERT_EQ(read_rules.size(), 2u);
  EXPECT_EQ(read_rules[0].local_path, path(L"A"));
  EXPECT_TRUE(read_rules[0].excluded);
  EXPECT_EQ(read_rules[1].url, "A/S");
  EXPECT_EQ(read_rules[1].id, id);
  EXPECT_FALSE(read_rules[1].excluded);
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS \"A\" / \"A\" / 00000000 (excluded)"), 1u);

  // A rule known by its id alone has nothing to be written under: a save and
  // a read drop it. A unit without an encoding is written as '?'.
  const md5_hash lone = test::md5_with_byte(0x77);
  auto pinned = f.make();
  pinned->turn_on_url("", path(), md5_hash());
  // The inversion is what leaves a rule that holds an id but neither a path nor a url.
  ASSERT_TRUE(pinned->invert({"F", path(L"F"), md5_hash()}, {{"", path(), lone}}, false));
  pinned->turn_off_path(path(std::wstring(L"odd\xD800name")), "", md5_hash());
  ASSERT_EQ(pinned->rules_in_path_order().size(), 3u);
  test::call_record saved;
  pinned->save(true, saved.make_save(1));
  ASSERT_TRUE(saved.wait_for(1));
  // The length byte 8 counts the text after the replacement, odd?name, with one question mark for
  // the lone surrogate.
  EXPECT_NE(f.file_bytes().find("\x08odd?name"), std::string::npos);
  auto reloaded = f.make();
  ASSERT_TRUE(f.read(reloaded));
  const auto kept = reloaded->rules_in_path_order();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].id.is_zero());
  EXPECT_TRUE(kept[1].id.is_zero());
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS \"odd?name\" / \"\" / 00000000 (excluded)"), 1u);

  // A second read of the same object is refused.
  ASSERT_TRUE(f.read(again));
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list read: settings already have been read"), 1u);
}

TEST(sync_settings_file, nothing_to_keep_deletes_the_file) {
  settings_fixture f;
  f.dir.write_file(L"~sync_settings", "old");
  // A fresh object excludes the root and has no rules, so its save removes the file. No completion
  // is passed or waited for: the file must be gone by the time this immediate save returns.
  EXPECT_TRUE(f.rules->save(true, {}));
  EXPECT_FALSE(boost::filesystem::exists(f.file()));
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS empty list written"), 1u);
}

TEST(sync_settings_file, completions_hear_whether_the_write_reached_the_disk) {
  struct row {
    const char* name;
    bool locked;
  } rows[] = {{"deleted", false}, {"held open without sharing", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    settings_fixture f;
    f.dir.write_file(L"~sync_settings", "old");
    // Share mode 0 keeps others from opening or deleting the file until the handle is closed, so
    // saving an empty list, which means deleting the file, fails. That failure goes to the
    // completion, whereas a failing write in the tests below keeps its completion waiting until a
    // retry succeeds.
    HANDLE held = r.locked ? ::CreateFileW(f.file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                           : INVALID_HANDLE_VALUE;
    if (r.locked) ASSERT_NE(held, INVALID_HANDLE_VALUE);
    test::call_record done;
    f.rules->save(true, done.make_save(1));
    ASSERT_TRUE(done.wait_for(1));
    if (r.locked) ::CloseHandle(held);
    ASSERT_EQ(done.errors().size(), 1u);
    // A completion that hears success may act on the rules; one that hears the
    // failure must not, since the old file still holds other rules.
    EXPECT_EQ(bool(done.errors()[0]), r.locked);
    EXPECT_EQ(boost::filesystem::exists(f.file()), r.locked);
  }
}

TEST(sync_settings_file, odd_id_fields_and_the_first_format) {
  settings_fixture f;
  const std::string raw16 = "0123456789abcdef";
  // The 16-byte id is taken as it stands, while the 5 bytes of abcde are hashed with md5 to make
  // an id. The root record sets the state of the root and is not counted among the two rules.
  f.dir.write_file(L"~sync_settings", with_digest(rules_record("/", "/") + rules_record("A", "A", "abcde") +
                                                  rules_record("B", "B", raw16) + separator() + terminator) +
                                          "bytes after the digest are ignored");
  ASSERT_TRUE(f.read(f.rules));
  const auto rules = f.rules->rules_in_path_order();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, md5_of_string("abcde"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rules[1].id.data()), 16), raw16);

  // "~exclude": every record excluded, the root synced, the read flag left clear.
  settings_fixture g;
  const path old_file = g.dir.write_file(L"~exclude", with_digest(rules_record("Old", "Old") + terminator));
  test::call_record done;
  g.rules->read_list_v1(old_file, done.make(1));
  ASSERT_TRUE(done.wait_for(1));
  EXPECT_FALSE(g.rules->root_is_excluded());
  const auto migrated = g.rules->rules_in_path_order();
  ASSERT_EQ(migrated.size(), 1u);
  EXPECT_TRUE(migrated[0].excluded);
  EXPECT_EQ(g.count_lines("SYNC_SETTINGS v1 root is syncing"), 1u);
  EXPECT_EQ(g.count_lines("SYNC_SETTINGS v1 \"Old\" / \"Old\" / 00000000 (excluded)"), 1u);
  g.dir.write_file(L"~sync_settings", with_digest(rules_record("/", "/") + separator() + terminator));
  // Possible because the v1 read did not mark the settings as read. The list from this file then
  // replaces the migrated rule Old.
  ASSERT_TRUE(g.read(g.rules));
  EXPECT_EQ(g.count_lines("SYNC_SETTINGS root is syncing"), 1u);
  EXPECT_TRUE(g.rules->rules_in_path_order().empty());
}

TEST(sync_settings_file, malformed_files_leave_the_rules_unchanged) {
  // 5 bytes for the root, 27 for Docs with its id, 78 of separator, 19 for Docs/Old, 2 of
  // terminator and 16 of digest make 147. The loops below turn this into 21 cut files and 147
  // files with one flipped bit.
  const std::string good = with_digest(rules_record("/", "/") + rules_record("Docs", "Docs", "0123456789abcdef") +
                                       separator() + rules_record("Docs/Old", "Docs/Old") + terminator);
  // Among the bad lengths, the first has five continuation bytes and needs a sixth, FF FF FF FF 7F
  // carries 35 set bits in its five bytes, and 05 announces five bytes where only two follow.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"garbage", "garbage that is not a rules file"},
      {"no terminator", rules_record("/", "/") + separator() + rules_record("A", "A")},
      {"varint over 5 bytes", std::string("\x80\x80\x80\x80\x80\x01", 6) + good},
      {"varint over 32 bits", std::string("\xFF\xFF\xFF\xFF\x7F", 5) + good},
      {"length past the end", std::string("\x05" "ab", 3)},
      {"bytes after a bad digest", good.substr(0, good.size() - 1) + "X" + "tail"},
  };
  for (std::size_t cut = 1; cut < good.size(); cut += 7) cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    // The flipped bit moves with the position, so byte 9 changes in bit 1. Flips inside the digest
    // itself are covered as well.
    flipped[i] = static_cast<char>(flipped[i] ^ (1 << (i % 8)));
    cases.push_back({"bit flipped in byte " + std::to_string(i), flipped});
  }

  settings_fixture f;
  // A synced root and the rule Keep both differ from the defaults, so a read that cleared or half
  // replaced the rules would show.
  f.rules->turn_on_url("", path(), md5_hash());
  f.rules->turn_off_url("Keep", path(L"Keep"), md5_hash());
  std::size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    f.dir.write_file(L"~sync_settings", c.second);
    ASSERT_TRUE(f.read(f.rules));
    const auto lines = f.log.lines_starting("SYNC_SETTINGS list read error \a (\"10022, ");
    // Exactly one new error line per file. The log is not emptied between files, so its total must
    // equal the number tried so far, ending at 7 + 21 + 147 = 175.
    EXPECT_EQ(lines.size(), ++failures);
    const auto rules = f.rules->rules_in_path_order();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].url, "Keep");
    EXPECT_FALSE(f.rules->root_is_excluded());
  }
  // Wine words 10022 as "Invalid argument"; Windows says "An invalid argument was supplied".
  const auto lines = f.log.lines_starting("SYNC_SETTINGS list read error");
  ASSERT_FALSE(lines.empty());
  std::printf("10022 as logged here: %s\n", lines.front().c_str());
  // The read can be repeated and then succeeds.
  f.dir.write_file(L"~sync_settings", good);
  ASSERT_TRUE(f.read(f.rules));
  // These are Docs and Docs/Old; Keep is gone, since a successful read replaces the rules.
  EXPECT_EQ(f.rules->rules_in_path_order().size(), 2u);
}

TEST(sync_settings_file, deferred_saves_coalesce_and_immediate_ones_rewrite) {
  settings_fixture f;
  f.rules->set_delays(boost::posix_time::milliseconds(400), boost::posix_time::milliseconds(100));
  f.rules->turn_on_url("", path(), md5_hash());
  test::call_record calls;
  // Three requests inside the delay share one write, and their callbacks run after it in the order
  // of the requests.
  for (int i = 1; i <= 3; ++i) f.rules->save(false, calls.make_save(i));
  EXPECT_TRUE(f.rules->has_pending_save());
  ASSERT_TRUE(calls.wait_for(3));
  EXPECT_EQ(calls.order(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list written"), 1u);
  EXPECT_FALSE(f.rules->has_pending_save());

  // The second immediate request comes while the first write runs: a second
  // write follows its commit, and both callbacks run after that one.
  std::atomic<std::size_t> written_at_callback{0};
  test::call_record immediate;
  f.rules->save(true, immediate.make_save(1));
  f.rules->turn_off_url("Later", path(L"Later"), md5_hash());
  // The count is stored before the tag is recorded, so it is ready once wait_for returns. The
  // expected 3 is the deferred write plus the two immediate ones.
  f.rules->save(true, [&](const boost::system::error_code&) {
    written_at_callback = f.count_lines("SYNC_SETTINGS list written");
    immediate.make(2)();
  });
  ASSERT_TRUE(immediate.wait_for(2));
  EXPECT_EQ(immediate.order(), (std::vector<int>{1, 2}));
  EXPECT_EQ(written_at_callback.load(), 3u);
  EXPECT_NE(f.file_bytes().find("Later"), std::string::npos);
}

TEST(sync_settings_file, the_deferred_save_waits_fifteen_seconds) {
  settings_fixture f;
  f.rules->turn_on_url("", path(), md5_hash());
  const auto start = std::chrono::steady_clock::now();
  test::call_record done;
  // set_delays is not called here, so the built-in delay applies. The limit of 25 seconds lies
  // well above it, and the lower bound leaves 100 ms for timer slack.
  f.rules->save(false, done.make_save(1));
  ASSERT_TRUE(done.wait_for(1, seconds(25)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(14900));
  EXPECT_EQ(f.file_bytes().size(), 101u);
}

TEST(sync_settings_file, failing_writes_retry_after_growing_pauses) {
  settings_fixture f;
  const path missing = f.dir / L"not yet";
  // The data folder exists and only this one is missing, which is enough to make every write fail
  // until it is created.
  f.rules->set_temp_folder(missing);
  f.rules->turn_on_url("", path(), md5_hash());
  test::call_record done;
  f.rules->save(true, done.make_save(1));
  // Attempts at 0, 1 and 3 seconds; an unpaced retry would have logged thousands.
  std::this_thread::sleep_for(milliseconds(3500));
  const std::size_t failed = f.count_lines("SYNC_SETTINGS list write error");
  EXPECT_GE(failed, 2u);
  EXPECT_LE(failed, 3u);
  EXPECT_TRUE(done.order().empty());
  EXPECT_TRUE(f.rules->has_pending_save());
  // No new save is requested: a later retry finds the folder and completes the first request.
  boost::filesystem::create_directory(missing);
  ASSERT_TRUE(done.wait_for(1, seconds(10)));
  EXPECT_EQ(f.file_bytes().size(), 101u);
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list written"), 1u);
}

TEST(sync_settings_file, a_file_that_failed_to_read_is_set_aside_not_lost) {
  const std::string users_choices =
      with_digest(rules_record("/", "/") + separator() + rules_record("Private", "Private") + terminator);
  std::string flipped = users_choices;
  // Index 20 lies in the first marker: 5 root bytes, 1 length byte, then 38 characters at 6 to 43.
  // The cut after 50 bytes below ends inside the second marker.
  flipped[20] ^= 0x10;
  struct bad_case {
    const char* name;
    std::string bytes;
    bool immediate_empty;
  } cases[] = {
      {"flipped byte, deferred start-up save", flipped, false},
      {"cut file, save with nothing to keep", users_choices.substr(0, 50), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_fixture f;
    f.rules->set_delays(boost::posix_time::milliseconds(200), boost::posix_time::milliseconds(100));
    // With this name taken, the file that failed to read must go to the name ending in .2, and the
    // earlier copy must keep its bytes.
    f.dir.write_file(L"~sync_settings.unread", "an earlier copy");
    f.dir.write_file(L"~sync_settings", c.bytes);
    ASSERT_TRUE(f.read(f.rules));
    ASSERT_EQ(f.count_lines("SYNC_SETTINGS list read error"), 1u);
    // The defaults after the failed read (root excluded, no rules) mean "delete the file".
    if (c.immediate_empty)
      f.rules->save(true, {});
    else
      ASSERT_TRUE(f.save(false));
    // After the immediate save nothing was waited for, so that call must have moved the file away
    // before returning.
    EXPECT_FALSE(boost::filesystem::exists(f.file()));
    EXPECT_EQ(test::temp_folder::read_file(f.dir / L"~sync_settings.unread.2"), c.bytes);
    EXPECT_EQ(test::temp_folder::read_file(f.dir / L"~sync_settings.unread"), "an earlier copy");
    EXPECT_EQ(f.count_lines("SYNC_SETTINGS unread list set aside as \"~sync_settings.unread.2\""), 1u) << f.log.text();
  }
}

TEST(sync_settings_file, a_locked_file_is_neither_read_nor_replaced) {
  settings_fixture f;
  f.rules->turn_on_url("", path(), md5_hash());
  const std::string users_choices = with_digest(rules_record("/", "/") + separator() + terminator);
  f.dir.write_file(L"~sync_settings", users_choices);
  HANDLE locked = ::CreateFileW(f.file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(f.read(f.rules));
  // The sharing violation ends the read; closing the stream then reports the
  // missing terminator, which replaces it.
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list read error \a (\"10022, "), 1u) << f.log.text();
  test::call_record done;
  f.rules->save(true, done.make_save(1));
  // Shorter than the one-second pause before the first retry, so exactly one failed attempt is in
  // the log.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS unread list set aside error \a (\"32, "), 1u) << f.log.text();
  // Setting the unread file aside comes before writing, and as long as it fails no new list may be
  // written.
  EXPECT_EQ(f.count_lines("SYNC_SETTINGS list written"), 0u);
  ::CloseHandle(locked);
  // Readable only now that the handle is closed, and compared before the retry sets the file
  // aside.
  EXPECT_EQ(f.file_bytes(), users_choices);
  ASSERT_TRUE(done.wait_for(1, seconds(10)));
  EXPECT_EQ(test::temp_folder::read_file(f.dir / L"~sync_settings.unread"), users_choices);
  EXPECT_EQ(f.file_bytes().size(), 101u);
}

}  // namespace
}  // namespace sarvel::core::detail
