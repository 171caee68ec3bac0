/*
 * Checks the hash value of a folder tree, the asynchronous walk that computes it, and the name
 * rules that can exclude entries from that walk. The value tests build hashes by hand from made-up
 * records, so that one input can change at a time. The walk test writes real files, builds the
 * expected hash from their records on disk and compares it with what the hasher delivers, once
 * without and once with the exclusion pattern.
 */
#include "core/digest/file_tree_hash.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "tools/test_support/temp_folder.hpp"
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

namespace io = boost::iostreams;
using namespace sarvel::core::detail;

namespace {

// Makes a record with no file on disk behind it. The access time is set afterwards because the
// constructor used here takes only size and write time.
file_record file_status(std::uint64_t size, std::uint64_t write_time, std::uint64_t access_time) {
  file_record r(kind_file, file_id(), size, write_time);
  r.access_time = access_time;
  return r;
}

// Turns the asynchronous walk into a plain call by running a private io_context until it has no
// work left. The handler may capture locals by reference because run() returns before they go out
// of scope.
file_tree_hash walk(const boost::filesystem::path& root, const boost::regex* filter = nullptr) {
  boost::asio::io_context io;
  file_tree_hasher hasher(io);
  bool done = false;
  file_tree_hash result;
  auto handler = [&](const boost::system::error_code& ec, const file_tree_hash& h) {
    EXPECT_FALSE(ec);
    done = true;
    result = h;
  };
  if (filter) hasher.async_hash_with_filter(root, *filter, handler);
  else hasher.async_hash(root, handler);
  io.run();
  // run() also returns when the handler was never called, so the flag tells an empty result from a
  // lost completion.
  EXPECT_TRUE(done);
  return result;
}

}  // namespace

TEST(file_tree_hash_value, entries_and_fields) {
  const file_record base = file_status(10, 1000, 2000);
  file_tree_hash a;
  a.add_file(L"dir/x.txt", base);
  file_tree_hash once = a;
  // Adding and then removing the same name and record has to cancel out and give back the copy
  // taken before.
  a.add_file(L"dir/y.txt", base);
  a.remove_file(L"dir/y.txt", base);
  EXPECT_FALSE(a.differs(once));
  file_tree_hash dirs;
  dirs.add_directory(L"d");
  // Directories cancel in pairs, as under XOR: the second add leads back to the empty value, so a
  // walk must add each directory exactly once.
  dirs.add_directory(L"d");
  EXPECT_FALSE(dirs.differs(file_tree_hash()));

  // Each row changes one input of the base entry and says which hash must react. Size and write
  // time reach only the content hash, the access time only the access hash, and the name both.
  const struct {
    const char* what;
    const wchar_t* name;
    file_record status;
    bool content, access;
  } changes[] = {
      {"write time", L"dir/x.txt", file_status(10, 1001, 2000), true, false},
      {"size", L"dir/x.txt", file_status(11, 1000, 2000), true, false},
      {"access time", L"dir/x.txt", file_status(10, 1000, 2001), false, true},
      {"rename", L"dir/z.txt", base, true, true},
  };
  for (const auto& c : changes) {
    file_tree_hash changed;
    changed.add_file(c.name, c.status);
    EXPECT_EQ(changed.content_differs(once), c.content) << c.what;
    EXPECT_EQ(changed.access_differs(once), c.access) << c.what;
  }

  // Stored form: content hash then access hash, 64 bytes; short input leaves zeros.
  std::string stored;
  {
    io::filtering_istream in;
    in.push(file_tree_hash::source(once));
    io::copy(in, io::back_inserter(stored));
  }
  ASSERT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.substr(0, 32), std::string(reinterpret_cast<const char*>(once.content_hash.data()), 32));
  file_tree_hash back, partial;
  file_tree_hash::sink(back).write(stored.data(), 64);
  EXPECT_FALSE(back.differs(once));
  file_tree_hash::sink short_sink(partial);
  // 40 bytes fill the 32 of the content hash and leave 8 over. Those 8 must not show: the access
  // hash still has to equal an empty one.
  short_sink.write(stored.data(), 40);
  EXPECT_FALSE(partial.content_differs(once));
  EXPECT_FALSE(partial.access_differs(file_tree_hash()));
}

TEST(file_tree_hash_walk, hashes_what_is_not_excluded) {
  sarvel::test::temp_folder root;
  // An empty folder and a missing one both complete without an error and give the empty hash, so
  // the value alone cannot tell them apart.
  EXPECT_FALSE(walk(root.path()).differs(file_tree_hash()));
  EXPECT_FALSE(walk(root / L"missing").differs(file_tree_hash()));

  root.write_file(L"a.txt", "aaa");
  root.write_file(L"sub/b.txt", "bb");
  root.write_file(L"sub/thumbs.db", "x");
  root.write_file(L".sync/state", "s");
  file_tree_hash expected;
  expected.add_file(L"a.txt", file_record(root / L"a.txt", true));
  expected.add_directory(L"sub");
  expected.add_file(L"sub/b.txt", file_record(root / L"sub/b.txt", true));
  file_tree_hash all = expected;
  all.add_file(L"sub/thumbs.db", file_record(root / L"sub/thumbs.db", true));
  all.add_directory(L".sync");
  all.add_file(L".sync/state", file_record(root / L".sync/state", true));

  EXPECT_FALSE(walk(root.path()).differs(all));
  // The rule drops .sync with the file below it, and thumbs.db by its name, which leaves just the
  // three entries of the expected hash.
  const default_exclusion_regex rule(false);
  EXPECT_FALSE(walk(root.path(), &rule.regex()).differs(expected));
}

TEST(default_exclusion, built_in_names) {
  const default_exclusion_regex plain(false), drive(true);
  // The two flags differ only in the last row, which is excluded by the drive rule alone. The near
  // misses mark the limits: .sync counts only at the top, desktop.ini and ~$ names only as files,
  // and Icon only with its carriage return.
  const struct {
    const wchar_t* path;
    bool directory, excluded, at_drive_root;
  } cases[] = {
      {L".sync", true, true, true},
      {L".sync/x/y.txt", false, true, true},
      {L"a/.sync/x", false, false, false},
      {L"Docs/Thumbs.db", false, true, true},
      {L"DESKTOP.INI", false, true, true},
      {L"desktop.ini", true, false, false},
      {L"x/~$report.docx", false, true, true},
      {L"x/~$dir", true, false, false},
      {L".~lock.report.odt#", false, true, true},
      {L".~lock.report.odt", false, false, false},
      {L"Icon\r", false, true, true},
      {L"Icon", false, false, false},
      {L"a.localized/x", false, false, false},
      {L".localized/x", false, true, true},
      {L"System Volume Information", true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain.matches(c.path, c.directory), c.excluded) << c.path;
    EXPECT_EQ(drive.matches(c.path, c.directory), c.at_drive_root) << c.path;
  }
}
