// "~special" on real files: what is written reads back, the writes of a burst
// are gathered, and no damaged or hostile file loads anything it should not.
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include "core/sharing/special_folders.hpp"
#include "core/util/hash.hpp"

#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using entry_type = core_impl::local_special_url;

// The two trailing bools sit side by side, customized before safe, so a swapped pair still
// compiles and would test the wrong flag.
entry_type special(std::int32_t kind, const std::string& url, file_id inode, bool customized, bool safe) {
  entry_type e;
  e.kind = kind;
  e.url = url;
  e.inode = inode;
  e.customized = customized;
  e.safe = safe;
  return e;
}

// All three arguments are 32-bit words: the volume serial, then the low half of the file index,
// then the high half. by_handle below relies on this order.
file_id inode(std::uint32_t serial, std::uint32_t low, std::uint32_t high) {
  file_id id;
  id.volume_serial = serial;
  id.index_low = low;
  id.index_high = high;
  return id;
}

class special_list_file_test : public indexed_engine_fixture {
protected:
  // The folder table is put in place empty, and neither a server nor disk information takes part,
  // so what a test finds in it came from its own inserts or from the file.
  special_list_file_test() {
    fs::create_directories(core->data_path);
    core->special_folders = boost::make_shared<core_impl::special_folder_table>();
  }

  // Alternates between running the engine's queued work and testing the condition, with a 5 ms
  // pause for work on other threads. After 30 seconds it gives up and returns false, so a write or
  // read that never ends fails the test instead of hanging it.
  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Passing true skips the gathering delay. The file may be read once "write-special" has left
  // async_set. The function returns void because ASSERT_TRUE needs that; a failure there leaves
  // this helper, not the calling test.
  void write_now(const std::vector<entry_type>& entries) {
    core->special_folders->clear();
    for (const entry_type& e : entries) core->special_folders->insert(e);
    core->write_special(true);
    ASSERT_TRUE(wait_until([&] { return core->async_set.count("write-special") == 0; }));
  }
  fs::path file() const { return core->data_path / L"~special"; }
  std::string file_bytes() const { return sarvel::test::temp_folder::read_file(file()); }
  // Writes raw bytes past the engine's writer, which is how damaged content gets in. The relative
  // path must name the same file as file().
  void put_file(const std::string& bytes) { folder.write_file(L"data\\~special", bytes); }
  // The table as a fresh start reads it.
  std::vector<entry_type> read_back() {
    // Forgetting the root makes read_special open the file again; for a root it has already read
    // it would just call back.
    core->special_list_root.clear();
    // This entry is in no file. A read has to replace the table's content, so if it were merely
    // added to, or left alone after a failed read, "Stale" would show up in the result.
    core->special_folders->insert(special(1, "Stale", inode(9, 9, 9), false, false));
    bool done = false;
    core->read_special(core->sync_folder, [&] { done = true; });
    EXPECT_TRUE(wait_until([&] { return done; }));
    EXPECT_EQ(0u, core->async_set.count("read-special"));
    // Copied through the index by kind, so tests can address the entries by position whatever
    // order they were inserted in.
    const auto& by_kind = core->special_folders->get<special_type_tag>();
    return std::vector<entry_type>(by_kind.begin(), by_kind.end());
  }
  std::string good_file() {
    // Inserted as kinds 2, 1, 3 so that sorted output is distinguishable from insertion order. The
    // values cover a five-byte word (0xFFFFFFFF), a two-byte word (200) and an entry with an
    // identity but no name.
    write_now({special(2, "Pictures", inode(1, 2, 3), false, true),
               special(1, "Downloads", inode(0xFFFFFFFF, 200, 0), true, true),
               special(3, "", inode(7, 8, 9), true, false)});
    return file_bytes();
  }
};

bool same(const entry_type& a, const entry_type& b) {
  return a.kind == b.kind && a.url == b.url && a.inode == b.inode && a.customized == b.customized && a.safe == b.safe;
}

TEST_F(special_list_file_test, the_table_reads_back_after_a_restart) {
  write_now({special(2, "Pictures", inode(1, 2, 3), false, true)});
  // head, length, 8 bytes of name, three one-byte words, terminator, digest
  EXPECT_EQ(30u, file_bytes().size());
  {
    // The digest covers the 13 record bytes and the fixed text every build's reader shares.
    const std::string one = file_bytes();
    md5_hasher hasher;
    hasher.update(one.data(), 13);
    hasher.update("28.01.2014", 10);
    const md5_hash& sum = hasher.final();
    // The records end at offset 13 with a terminator byte that is not hashed, so the digest starts
    // at 14: 14 + 16 gives the 30 bytes expected above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sum.data()), md5_hash::size()), one.substr(14));
  }
  const std::string bytes = good_file();
  // Records in kind order; a word of 128 or more takes more bytes, the largest
  // 32-bit value five: 19 for Downloads, 13 for Pictures, 5 for the nameless.
  EXPECT_EQ(19u + 13u + 5u + 17u, bytes.size());
  // Written through a temporary file: nothing else is left in the folder.
  std::vector<std::wstring> names;
  for (const auto& item : fs::directory_iterator(core->data_path)) names.push_back(item.path().filename().wstring());
  EXPECT_EQ(std::vector<std::wstring>{L"~special"}, names);
  take_log();
  const std::vector<entry_type> loaded = read_back();
  // Stops here on a wrong count, since the lines below index three elements.
  ASSERT_EQ(3u, loaded.size());
  EXPECT_TRUE(same(special(1, "Downloads", inode(0xFFFFFFFF, 200, 0), true, true), loaded[0]));
  EXPECT_TRUE(same(special(2, "Pictures", inode(1, 2, 3), false, true), loaded[1]));
  EXPECT_TRUE(same(special(3, "", inode(7, 8, 9), true, false), loaded[2]));
  const std::string text = take_log();
  EXPECT_NE(text.find("SPEC Read 1 / Downloads / customized / safe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SPEC Read 3 /  / customized / unsafe\n"), std::string::npos) << text;
  // A second read for the same root only goes on.
  core->special_folders->clear();
  bool went_on = false;
  core->read_special(core->sync_folder, [&] { went_on = true; });
  ASSERT_TRUE(wait_until([&] { return went_on; }));
  EXPECT_TRUE(core->special_folders->empty());
}

TEST_F(special_list_file_test, damaged_and_hostile_files_load_nothing_unsafe) {
  const std::string good = good_file();
  struct row {
    std::string name;
    std::string bytes;
    std::size_t loaded;
  };
  // A number carries seven bits per byte, with the high bit set when more follow. So ff ff ff ff
  // 0f is 2^32-1, a length far beyond the three bytes present, and ff ff ff ff 1f needs 33 bits.
  // Bytes after the digest are ignored, hence 3 entries for the trailing row.
  std::vector<row> rows = {
      {"empty", "", 0},
      {"trailing bytes", good + "trailing", 3},
      {"head longer than 10 bytes", std::string(10, '\x81') + std::string("\x01\x00", 2), 0},
      {"field longer than 5 bytes", std::string("\x01\x81\x81\x81\x81\x81\x01", 7), 0},
      {"url length 2^32-1", std::string("\x01\xff\xff\xff\xff\x0f", 6) + "abc", 0},
      {"inode word above 32 bits", std::string("\x01\x01x\xff\xff\xff\xff\x1f\x00\x00\x00", 11) + std::string(16, 'd'), 0},
  };
  // The good file has 54 bytes, so the cuts run from 0 to 53. A cut at 19 keeps the whole
  // Downloads record, yet nothing may load: records count only once the digest has been checked.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    rows.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), 0});
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    // One changed bit can leave a well-formed record: at offset 2 the "D" (0x44) becomes "T"
    // (0x54), giving "Townloads", which the digest has to catch.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    rows.push_back({"flipped at " + std::to_string(at), flipped, 0});
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put_file(r.bytes);
    // Drops the log of the row before, so that the "Read empty" line found below belongs to this
    // read.
    take_log();
    EXPECT_EQ(r.loaded, read_back().size());
    if (r.loaded == 0) EXPECT_NE(take_log().find("SPEC Read empty\n"), std::string::npos);
  }
  fs::remove(file());
  EXPECT_TRUE(read_back().empty()) << "a missing file";
}

// Unlike damage, which empties the whole list, an unacceptable record costs only itself. Kinds
// outside 1 to 3 are out, and so are names that could not be a single folder directly under the
// root. An empty name is refused here because there is no identity either; good_file() has one
// that loads.
TEST_F(special_list_file_test, records_a_table_may_not_hold_are_skipped) {
  const struct {
    const char* name;
    entry_type entry;
  } rows[] = {
      {"kind 0", special(0, "Zero", inode(1, 1, 1), false, true)},
      {"kind 4", special(4, "Four", inode(1, 1, 2), false, true)},
      {"kind 31", special(31, "Last", inode(1, 1, 3), false, true)},
      {"no name, no folder", special(1, "", file_id(), false, false)},
      {"nested name", special(1, "a/b", inode(1, 1, 4), false, true)},
      {"parent", special(1, "..", inode(1, 1, 5), false, true)},
      {"data folder", special(1, ".Sync", inode(1, 1, 12), false, true)},
      {"escape upwards", special(2, "..\\..\\x", inode(1, 1, 6), false, true)},
      {"device", special(3, "CON", inode(1, 1, 7), false, true)},
      {"control character", special(3, std::string("x\0y", 3), inode(1, 1, 8), false, true)},
      {"drive", special(3, "C:", inode(1, 1, 9), false, true)},
      {"300 characters", special(3, std::string(300, 'n'), inode(1, 1, 10), false, true)},
      {"not UTF-8", special(3, "\xff\xfe", inode(1, 1, 11), false, true)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The valid neighbour shows that the file itself was accepted and reading went on past the bad
    // record.
    write_now({r.entry, special(2, "Camera Roll", inode(5, 6, 7), true, true)});
    const std::vector<entry_type> loaded = read_back();
    ASSERT_EQ(1u, loaded.size());
    EXPECT_EQ("Camera Roll", loaded[0].url);
  }
}

TEST_F(special_list_file_test, a_burst_of_changes_is_written_once_after_fifteen_seconds) {
  core->special_folders->insert(special(1, "Downloads", inode(1, 2, 3), false, true));
  for (int i = 0; i < 3; ++i) core->write_special(false);
  // Kept beyond the timer's turn, because the handler is called with it again later as a timer
  // that has had its day.
  const boost::shared_ptr<boost::asio::deadline_timer> armed = core->deferred_special_write;
  ASSERT_TRUE(armed);
  const auto wait = armed->expires_at() - boost::asio::deadline_timer::traits_type::now();
  // Time passes between arming and this line, so the remainder is at most 15 seconds; the lower
  // bound allows a slow machine one second.
  EXPECT_GT(wait, boost::posix_time::seconds(14));
  EXPECT_LE(wait, boost::posix_time::seconds(15));
  run();
  EXPECT_FALSE(fs::exists(file())) << "nothing before the timer";
  // The timer's turn, as its expiry would run it.
  core->on_special_write_timer(boost::system::error_code(), armed);
  ASSERT_TRUE(wait_until([&] { return fs::exists(file()) && core->async_set.count("write-special") == 0; }));
  // The member is released once the timer has had its turn, which is what makes the repeated call
  // below a stale one.
  EXPECT_FALSE(core->deferred_special_write);
  // A timer that is no longer the armed one writes nothing.
  fs::remove(file());
  core->on_special_write_timer(boost::system::error_code(), armed);
  run();
  EXPECT_FALSE(fs::exists(file()));
  // Through the engine's time scale the timer itself writes.
  core->test_clock_scale = 0.01;
  fs::remove(file());
  for (int i = 0; i < 3; ++i) core->write_special(false);
  ASSERT_TRUE(wait_until([&] { return fs::exists(file()) && core->async_set.count("write-special") == 0; }));
  core->test_clock_scale = 1.0;
  // An empty table deletes the file at once.
  write_now({special(1, "Downloads", inode(1, 2, 3), false, true)});
  // Without a file here, its absence after the next write would prove nothing.
  ASSERT_TRUE(fs::exists(file()));
  core->special_folders->clear();
  core->write_special(true);
  // Checked without running the engine in between: the deletion happens inside write_special
  // itself and leaves no pending operation.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(0u, core->async_set.count("write-special"));
}

// The table knows folders by identity: it must survive a rename and tell two
// folders apart (checked on Wine's Z: drive as well).
TEST_F(special_list_file_test, folder_identity_survives_a_rename) {
  fs::create_directories(folder / L"one");
  fs::create_directories(folder / L"two");
  boost::system::error_code error;
  const file_record one(error, folder / L"one", false);
  ASSERT_FALSE(error);
  const file_record two(error, folder / L"two", false);
  ASSERT_FALSE(error);
  // A default identity would mean that none was read, and two such folders would compare equal.
  EXPECT_FALSE(one.id == file_id());
  EXPECT_FALSE(one.id == two.id);
  fs::rename(folder / L"one", folder / L"renamed");
  const file_record renamed(error, folder / L"renamed", false);
  ASSERT_FALSE(error);
  EXPECT_EQ(one.id, renamed.id);
  // The system call itself, on a folder opened for backup semantics.
  const auto by_handle = [](const fs::path& p) {
    // Zeroed first, so a failed call yields a zero identity rather than stray bytes. The checks
    // are EXPECT because ASSERT cannot be used in a lambda that returns a value.
    BY_HANDLE_FILE_INFORMATION info{};
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Sharing read, write and
    // delete keeps this short-lived handle from blocking other users of the folder.
    HANDLE h = ::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_TRUE(::GetFileInformationByHandle(h, &info));
    ::CloseHandle(h);
    return inode(info.dwVolumeSerialNumber, info.nFileIndexLow, info.nFileIndexHigh);
  };
  const file_id before = by_handle(folder / L"renamed");
  // Ties file_record to the system call: both must give the same three words for the same folder,
  // and the second rename then tests the call alone.
  EXPECT_EQ(renamed.id, before);
  fs::rename(folder / L"renamed", folder / L"again");
  EXPECT_EQ(before, by_handle(folder / L"again"));
  EXPECT_NE(before, by_handle(folder / L"two"));
}

}  // namespace
}  // namespace sarvel::core::detail
