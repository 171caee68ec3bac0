/*
 * Checks how an item on disk becomes a file_record, how records compare and are stored, and how
 * links are read and resolved. Records are read by path, from an open handle or by id, and the
 * tests hold these ways against each other or against what Windows itself reports. Failures come
 * back through an error_code, and a record whose read failed has kind_none. The tests that need
 * symbolic links share a fixture and are skipped where such links cannot be made.
 */
#include "core/fs/file_identity.hpp"
#include "core/fs/symlinks.hpp"

#include "core/fs/path_rules.hpp"
#include "core/fs/tests/link_maker.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {
using namespace sarvel::core::detail;
namespace fs = boost::filesystem;
using sarvel::test::temp_folder;

TEST(file_identity, reads_records_through_the_parent) {
  temp_folder temp;
  const fs::path file = temp.write_file(L"d\\f.bin", "12345");
  boost::system::error_code error;

  // The last argument says what to do with links: false describes a link itself, true follows it,
  // and a path gives the root that decides between the two.
  const file_record record(error, file, false);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(unsigned(kind_file), record.kind());
  EXPECT_TRUE(record.has_flag(flag_file));
  EXPECT_EQ(5u, record.size);
  EXPECT_NE(0u, record.write_time);

  // The same item read from a handle has the same identity.
  HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  const file_record by_handle(handle);
  // Closed before the comparison, since the record holds its own values and no longer needs the
  // handle.
  CloseHandle(handle);
  EXPECT_EQ(record.id, by_handle.id);
  EXPECT_EQ(record.size, by_handle.size);

  const file_record folder(error, temp / L"d", false);
  EXPECT_FALSE(error);
  EXPECT_EQ(unsigned(kind_directory), folder.kind());
  EXPECT_EQ(0u, folder.size);

  // A path that ends in a separator gets the same code as a name of 257 characters, which is over
  // the usual limit of 255.
  struct row {
    fs::path p;
    int code;
  } failures[] = {
      {temp / L"d\\missing", ERROR_FILE_NOT_FOUND},
      {temp / L"nodir\\f", ERROR_FILE_NOT_FOUND},
      {temp / L"d\\", ERROR_FILENAME_EXCED_RANGE},
      {temp / (L"d\\" + std::wstring(257, L'x')), ERROR_FILENAME_EXCED_RANGE},
      // A pattern would describe whatever entry it matches first.
      {temp / L"d\\*", ERROR_INVALID_NAME},
  };
  for (const auto& r : failures) {
    file_record failed(error, r.p, false);
    EXPECT_TRUE(error) << r.p;
    EXPECT_EQ(unsigned(kind_none), failed.kind()) << r.p;
    // Wine answers a missing parent with "path not found".
    if (r.code == ERROR_FILE_NOT_FOUND)
      EXPECT_TRUE(error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND) << r.p;
    else
      EXPECT_EQ(r.code, error.value()) << r.p;
  }

  // Takes the drive letter and the colon, so the temporary folder has to be on a drive with a
  // letter. A drive's root has no parent folder that could describe it, yet it must read as a
  // folder with and without the backslash.
  const std::wstring drive = temp.path().wstring().substr(0, 2);
  for (const std::wstring& root : {drive, drive + L"\\"}) {
    const file_record volume(error, root, false);
    // error still holds the last failure from the loop above, so this also shows that a good read
    // clears it.
    EXPECT_FALSE(error) << root;
    EXPECT_EQ(unsigned(kind_directory), volume.kind()) << root;
  }
}

// The volume serial of a parent folder is kept between reads: each read must
// still carry the serial of the folder's own volume (Wine gives each drive
// letter its own), also for a folder made again under the same name.
TEST(file_identity, records_keep_each_folders_volume_serial) {
  temp_folder temp;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path other_drive =
      fs::path(L"Z:\\tmp") / (L"sarvel-serials-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(other_drive);
  const auto write = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << file;
    CloseHandle(h);
  };
  // Asks Windows directly, without file_record, so the expected values do not depend on the code
  // under test. A failed open gives all zeros.
  const auto by_handle = [](const fs::path& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      GetFileInformationByHandle(h, &info);
      CloseHandle(h);
    }
    return info;
  };
  const fs::path on_c = temp / L"d\\f.bin", on_z = other_drive / L"d\\f.bin", again = temp / L"e\\g.bin";
  for (const fs::path& f : {on_c, on_z, again}) write(f);
  const DWORD c_serial = by_handle(on_c).dwVolumeSerialNumber, z_serial = by_handle(on_z).dwVolumeSerialNumber;
  // If both drives had the same serial, a record with the wrong one would go unnoticed.
  EXPECT_NE(c_serial, z_serial);

  // The order matters. The two drives take turns, so the third and fourth reads come after a
  // serial was kept for each folder, with the other drive read in between. The last row reads a
  // folder whose kept serial belongs to its removed predecessor.
  struct row {
    const char* what;
    fs::path file;
    bool make_folder_again;
  } rows[] = {
      {"first read on one drive", on_c, false},
      {"first read on the other", on_z, false},
      {"again on the first", on_c, false},
      {"again on the other", on_z, false},
      {"a folder", again, false},
      {"that folder made again", again, true},
  };
  for (const auto& r : rows) {
    if (r.make_folder_again) {
      // Removes the whole parent folder; write() then makes both the folder and the file anew.
      fs::remove_all(r.file.parent_path());
      write(r.file);
    }
    boost::system::error_code error;
    const file_record record(error, r.file, false);
    ASSERT_FALSE(error) << r.what << ": " << error.message();
    const BY_HANDLE_FILE_INFORMATION info = by_handle(r.file);
    EXPECT_EQ(info.dwVolumeSerialNumber, record.id.volume_serial) << r.what;
    EXPECT_EQ(info.nFileIndexLow, record.id.index_low) << r.what;
    EXPECT_EQ(info.nFileIndexHigh, record.id.index_high) << r.what;
  }
  boost::system::error_code ignored;
  fs::remove_all(other_drive, ignored);
}

TEST(file_identity, compares_orders_and_stores_records) {
  file_record a(kind_file, file_id{7, 1, 2}, 10, 1000);
  file_record b = a;
  // Change and access times take no part in equality, so the hash must ignore them too: equal
  // records need equal hashes.
  b.change_time = 5;
  b.access_time = 6;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  b.size = 11;
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a.same_local_state(b));

  // A file whose flag 1 is clear is the same as one that has it.
  file_record flagged = a;
  flagged.kind_word.set_flag(flag_file, true);
  EXPECT_TRUE(a == flagged);

  a.change_time = 2000;
  a.access_time = 3000;
  std::stringstream stream;
  a.save(stream);
  file_record loaded;
  ASSERT_TRUE(loaded.load(stream));
  EXPECT_TRUE(loaded == a);
  // Neither of these two times is stored. Both come back as the write time, 1000, not as the 2000
  // and 3000 set before saving.
  EXPECT_EQ(1000u, loaded.change_time);
  EXPECT_EQ(1000u, loaded.access_time);

  std::stringstream big;
  write_varint64(big, 0xFFFFFFFFFFFFFFFFull);
  // Each byte carries 7 bits: nine bytes hold 63, so the 64th bit needs a tenth.
  EXPECT_EQ(10u, big.str().size());
  std::uint64_t value = 0;
  EXPECT_TRUE(read_varint64(big, value));
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, value);

  // Three bytes end in the middle of the record, and load must say so instead of giving half of
  // one.
  std::stringstream cut(stream.str().substr(0, 3));
  file_record truncated;
  EXPECT_FALSE(truncated.load(cut));

  // The last field is the high half of the index and is compared before the low one:
  // 0x00000000FFFFFFFF is less than 0x0000000100000000. The volume serial comes before both, so
  // {1, 0, 9} is less than {2, 0, 0}.
  EXPECT_TRUE((file_id{1, 0xFFFFFFFF, 0}).less(file_id{1, 0, 1}));
  EXPECT_FALSE((file_id{1, 0, 1}).less(file_id{1, 0xFFFFFFFF, 0}));
  EXPECT_TRUE((file_id{1, 0, 9}).less(file_id{2, 0, 0}));
}

TEST(file_identity, reads_records_by_identity) {
  temp_folder temp;
  const fs::path file = temp.write_file(L"f.bin", "123");
  const file_record record(file, false);
  boost::system::error_code error;
  file_record by_id;
  by_id.read_by_id(error, record.id);
  // Wine 8 has no OpenFileById for its volumes; the test records what it answers.
  if (error) {
    EXPECT_NE(0, error.value());
  } else {
    EXPECT_EQ(record.id, by_id.id);
    EXPECT_EQ(3u, by_id.size);
  }
  file_record unknown;
  unknown.read_by_id(error, file_id{0xDEADBEEF, 1, 0});
  // A serial that matches no volume is reported as a missing drive, not as a missing file.
  EXPECT_EQ(ERROR_INVALID_DRIVE, error.value());
}

// What an item is, told without opening it: a file with its size, a folder, a
// missing name or a missing folder on the way, and a name the system refuses.
TEST(file_identity, plain_items_are_told_without_opening_them) {
  temp_folder temp;
  // 70000 bytes do not fit in 16 bits, so a size cut to its low word would show.
  temp.write_file(L"folder\\file.txt", std::string(70000, 'x'));
  temp.write_file(L"empty.txt", "");
  struct test_case {
    const wchar_t* path;
    // boost::none means that no answer could be given, which a caller must not take for "missing".
    boost::optional<plain_kind> kind;
    std::uint64_t size;
  } cases[] = {
      {L"folder\\file.txt", plain_kind::file, 70000},
      {L"empty.txt", plain_kind::file, 0},
      {L"folder", plain_kind::folder, 0},
      {L"folder\\missing.txt", plain_kind::missing, 0},
      {L"missing\\file.txt", plain_kind::missing, 0},
      {L"folder\\bad<name>.txt", boost::none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string());
    // A marker that matches no expected size, so the checks below can tell whether plain_item
    // wrote to it.
    std::uint64_t size = 12345;
    const auto kind = plain_item(temp / c.path, &size);
    // Turns the kinds into words, so that a failed comparison prints something readable.
    const auto name = [](const boost::optional<plain_kind>& k) {
      return !k ? "none" : *k == plain_kind::file ? "file" : *k == plain_kind::folder ? "folder" : "missing";
    };
    EXPECT_STREQ(name(c.kind), name(kind));
    if (kind == plain_kind::file) EXPECT_EQ(c.size, size);
    else EXPECT_EQ(12345u, size) << "only a file's size is told";
  }
}

// Paths without links resolve to themselves, normalized; a missing item or
// folder on the way fails with the system's error.
TEST(file_identity, resolves_paths_without_links_to_themselves) {
  temp_folder temp;
  temp.write_file(L"plain\\deeper\\file.txt", "x");
  // Results come back normalized, so the expected paths have to start from a normalized base as
  // well.
  const std::wstring base = normalize_win_path((temp / L"plain").wstring());
  struct test_case {
    const wchar_t* path;
    bool resolved;
    const wchar_t* expected;  // after the normalized base; null: failed with an error
  } cases[] = {
      {L"deeper\\file.txt", true, L"\\deeper\\file.txt"},
      {L"deeper\\.\\file.txt", true, L"\\deeper\\file.txt"},
      {L"deeper", true, L"\\deeper"},
      {L"deeper\\missing.txt", false, nullptr},
      {L"missing\\file.txt", false, nullptr},
  };
  for (const auto& c : cases) {
    symlink_resolution resolution;
    boost::system::error_code error;
    const bool done = resolve_symlinks(resolution, temp / L"plain" / c.path, error);
    EXPECT_EQ(c.resolved, done) << fs::path(c.path).string();
    if (c.expected) {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(base + c.expected, resolution.resolved.wstring());
    } else {
      EXPECT_TRUE(error) << fs::path(c.path).string();
    }
  }
}

// Gives each test its own folder with "root", "outside" and one link inside the root. Making that
// link is also the probe: where it fails, the skip in SetUp keeps the test body from running.
class links : public ::testing::Test {
protected:
  void SetUp() override {
    temp.write_file(L"root\\target.txt", "target");
    temp.write_file(L"outside\\o.txt", "o");
    // The target is relative and so counts from the folder the link is in.
    if (!sarvel::test::make_symlink(temp / L"root\\file_link", L"target.txt", false))
      GTEST_SKIP() << sarvel::test::no_links_here;
  }
  temp_folder temp;
};

TEST_F(links, records_links_inside_the_root_and_follows_others) {
  ASSERT_TRUE(sarvel::test::make_symlink(temp / L"root\\out_link", (temp / L"outside").wstring(), true));
  // Made on purpose without a target.
  ASSERT_TRUE(sarvel::test::make_symlink(temp / L"root\\broken", L"nothing-here", false));
  boost::system::error_code error;
  const fs::path root = temp / L"root";

  // The target lies below the given root, so the link is recorded as a link. out_link below leads
  // outside the same root and is followed instead.
  const file_record inside(error, temp / L"root\\file_link", root);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(unsigned(kind_link), inside.kind());
  EXPECT_TRUE(inside.has_flag(flag_file));

  const file_record followed(error, temp / L"root\\out_link", root);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(unsigned(kind_directory), followed.kind());
  EXPECT_TRUE(followed.has_flag(flag_through_link));
  EXPECT_TRUE(followed.has_flag(flag_directory));
  // The id is that of the target folder; only flag_through_link tells that it was reached through
  // a link.
  EXPECT_EQ(file_record(temp / L"outside", false).id, followed.id);

  const file_record broken(error, temp / L"root\\broken", false);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(unsigned(kind_link), broken.kind());
  // With no target to look at, it cannot be told whether the link stands for a file or a folder,
  // so neither flag is set.
  EXPECT_FALSE(broken.has_flag(flag_file) || broken.has_flag(flag_directory));
  // The same link read with following on has to fail, as there is nothing to describe.
  const file_record broken_followed(error, temp / L"root\\broken", true);
  EXPECT_TRUE(error);

  // Targets are returned as they were stored: the relative one stays relative. An item that is no
  // link gives an empty path.
  EXPECT_EQ(L"target.txt", read_link_target(temp / L"root\\file_link").wstring());
  EXPECT_EQ((temp / L"outside").wstring(), read_link_target(temp / L"root\\out_link").wstring());
  EXPECT_TRUE(read_link_target(temp / L"root\\target.txt").empty());
}

TEST_F(links, resolves_chains_and_stops_on_cycles) {
  const fs::path root = temp / L"root";
  // The links form a chain across both folders: dir_link leads to "outside", "up" in there leads
  // back to file_link, and that leads to target.txt. ping and pong only lead to each other.
  ASSERT_TRUE(sarvel::test::make_symlink(root / L"dir_link", (temp / L"outside").wstring(), true));
  ASSERT_TRUE(sarvel::test::make_symlink(temp / L"outside\\up", (root / L"file_link").wstring(), false));
  ASSERT_TRUE(sarvel::test::make_symlink(root / L"ping", L"pong", false));
  ASSERT_TRUE(sarvel::test::make_symlink(root / L"pong", L"ping", false));

  const std::wstring base = normalize_win_path(root.wstring());
  symlink_resolution resolution;
  boost::system::error_code error;
  EXPECT_TRUE(resolve_symlinks(resolution, root / L"target.txt", error));
  EXPECT_EQ(base + L"\\target.txt", resolution.resolved.wstring());

  // The link in the linked folder first, then the folder above it.
  EXPECT_TRUE(resolve_symlinks(resolution, root / L"dir_link\\up", error)) << error.message();
  EXPECT_EQ(base + L"\\target.txt", resolution.resolved.wstring());

  // Only the folder is a link here; the file name is carried over to the folder it leads to.
  EXPECT_TRUE(resolve_symlinks(resolution, root / L"dir_link\\o.txt", error)) << error.message();
  EXPECT_EQ(normalize_win_path((temp / L"outside\\o.txt").wstring()), resolution.resolved.wstring());

  EXPECT_FALSE(resolve_symlinks(resolution, root / L"ping", error));
  // A cycle returns false without an error, while the missing path below returns false with one. A
  // caller has to look at both to tell them apart.
  EXPECT_FALSE(error);

  EXPECT_FALSE(resolve_symlinks(resolution, root / L"missing\\x", error));
  EXPECT_TRUE(error);
}

}  // namespace
