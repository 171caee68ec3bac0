// The pure pieces of the download: file names, ranges, folders, mismatch counts.
#include "core/digest/digest_match.hpp"
#include "core/tasks/tests/engine_fixture.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// Runs the download's small helpers on fixed inputs and compares names, ranges, parsed headers and
// counts with values written out by hand. The range and header tests walk a table of rows, so a
// new case is one more row. The folder test is the one that changes the sync root, and it deletes
// that root halfway to set up its second part. The fixture adds nothing to engine_fixture.
class download_pieces_test : public engine_fixture {};

TEST_F(download_pieces_test, temporary_names_follow_path_and_content) {
  const sha256_hash sha = sha256_hash::of_data("hello");
  const std::string key = queue_download(L"Docs\\a.txt", 5, sha);
  const auto t = boost::static_pointer_cast<core_impl::download_task>(core->find_task(key));
  const auto tmp = core->sync_folder / L".sync" / L"tmp";
  EXPECT_EQ(tmp, core->tmp_path());
  // Independently computed: base32 (low bits first) of the MD5s and the SHA-256.
  EXPECT_EQ(tmp / L"~gtro8v57u56bmn6197l0l46204chsr4tubgt8t0j0trhaassasus6c1fgbvo954fde4oc4m9eho490",
            core->download_partial_path(*t));
  // This name comes from the content hash alone, so tasks for the same bytes at different paths
  // share one verified file. Its 26 digits hold 128 bits at five bits each; the partial name's 78
  // are 26 + 52, an MD5 followed by a SHA-256.
  EXPECT_EQ(tmp / L"~750ahp6chiugdcstr1dj91fk56", core->download_verified_path(sha));
}

TEST_F(download_pieces_test, resume_range_of_files) {
  const auto file = folder.write_file(L"part", std::string(1234, 'x'));
  const auto empty = folder.write_file(L"empty", "");
  boost::filesystem::create_directories(folder / L"dir");
  // A file of 1234 bytes holds offsets 0 to 1233, so resuming begins at 1234. An empty file still
  // gives a range, from 0, while a folder, a missing file and an empty path give no header.
  struct row {
    boost::filesystem::path path;
    std::string expected;
  } rows[] = {
      {file, "bytes=1234-"},
      {empty, "bytes=0-"},
      {folder / L"dir", ""},
      {folder / L"missing", ""},
      {boost::filesystem::path(), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.expected, core_impl::resume_range(r.path)) << r.path;
}

TEST_F(download_pieces_test, delta_range_header_and_total) {
  // A piece's place in the new file is the sum of the lengths before it. In the first row 100 +
  // 400 puts the last fetched piece at 500-999, and the total counts fetched pieces only: 100 +
  // 500 = 600. The last row needs sums wider than 32 bits.
  typedef digest_patch::piece piece;
  struct row {
    std::vector<piece> pieces;
    std::string header;
    std::uint64_t total;
  } rows[] = {
      {{{100, 0, true}, {400, 0, false}, {500, 0, true}}, "bytes=0-99,500-999", 600},
      {{{400, 0, false}, {10, 0, true}}, "bytes=400-409", 10},
      {{{400, 0, false}, {600, 400, false}}, "", 0},
      {{}, "", 0},
      {{{5000000000ull, 0, false}, {1, 0, true}}, "bytes=5000000000-5000000000", 1},
  };
  for (const auto& r : rows) {
    digest_patch plan;
    plan.pieces = r.pieces;
    EXPECT_EQ(r.header, core_impl::delta_range_header(plan));
    EXPECT_EQ(r.total, core_impl::delta_range_total(plan));
  }
}

TEST_F(download_pieces_test, content_range_values) {
  // The unit's case and extra blanks do not matter, and a value without a range is passed over for
  // a later usable one. An unknown total, another unit, trailing letters or a number too large for
  // 64 bits count as no range.
  struct row {
    std::vector<std::string> values;
    bool found;
    std::uint64_t first, last, total;
  } rows[] = {
      {{"bytes 100-199/1000"}, true, 100, 199, 1000},
      {{"BYTES   7 - 9 / 10"}, true, 7, 9, 10},
      {{"bytes */1000", "bytes 0-0/1"}, true, 0, 0, 1},
      {{"bytes 1-2/*"}, false, 0, 0, 0},
      {{"items 1-2/3"}, false, 0, 0, 0},
      {{"bytes 99999999999999999999-1/2"}, false, 0, 0, 0},
      {{"bytes 1x-2/3"}, false, 0, 0, 0},
      {{}, false, 0, 0, 0},
  };
  for (const auto& r : rows) {
    sarvel::core::http::http_headers headers;
    for (const auto& v : r.values) headers.emplace("content-range", v);
    const auto range = core_impl::first_content_range(headers);
    // This second reader returns just the first byte of the range, and must accept and refuse
    // exactly the same headers.
    const auto start = core_impl::parse_content_range(headers);
    ASSERT_EQ(r.found, bool(range)) << (r.values.empty() ? "" : r.values[0]);
    ASSERT_EQ(r.found, bool(start));
    if (!r.found) continue;
    EXPECT_EQ(r.first, range->first);
    EXPECT_EQ(r.last, range->last);
    EXPECT_EQ(r.total, range->total);
    EXPECT_EQ(r.first, *start);
  }
}

TEST_F(download_pieces_test, ensure_local_directory_replaces_files_below_the_root) {
  boost::filesystem::create_directories(core->sync_folder);
  // A plain file stands where ".sync" must be a folder.
  folder.write_file(L"root\\.sync", "user bytes");
  EXPECT_TRUE(core->ensure_local_directory(core->tmp_path()));
  EXPECT_TRUE(boost::filesystem::is_directory(core->tmp_path()));
  // A second call finds the folder in place and must succeed too.
  EXPECT_TRUE(core->ensure_local_directory(core->tmp_path()));
  // It never climbs above the sync root.
  boost::filesystem::remove_all(core->sync_folder);
  folder.write_file(L"root", "a file where the root should be");
  EXPECT_FALSE(core->ensure_local_directory(core->sync_folder / L"x"));
  EXPECT_TRUE(boost::filesystem::is_regular_file(core->sync_folder));
}

TEST_F(download_pieces_test, mismatch_count_per_path) {
  // The counter is reached through static calls that take only a path, not an engine, so the paths
  // carry a folder name of this test's own.
  const boost::filesystem::path a(L"pieces_test\\a"), b(L"pieces_test\\b");
  EXPECT_EQ(0u, core_impl::download_mismatch_count(a));
  core_impl::count_download_mismatch(a);
  core_impl::count_download_mismatch(a);
  EXPECT_EQ(2u, core_impl::download_mismatch_count(a));
  EXPECT_EQ(0u, core_impl::download_mismatch_count(b));
}

}  // namespace
}  // namespace sarvel::core::detail
