/*
 * Checks the full listing and the change listing that /disk?index serves, down to the bytes of the
 * records. The tests change the tree model directly, then fetch the index over HTTP and compare
 * headers and body with the expected version, count and records. An If-Match version asks for the
 * changes after it, and one outside the kept history is refused. Scripted damage is measured
 * against a sound answer fetched first.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/index_endpoint.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

using index_headers = std::vector<std::pair<std::string, std::string>>;

struct index_endpoint_fixture : ::testing::Test {
  index_endpoint_fixture() {
    emu.tree().require_token("idx");
    // A fixed starting point makes the first change 99, so the tests can state versions as
    // literals; another tree change in a test shifts the numbers after it.
    emu.tree().set_revision(98);
  }
  response get(index_headers headers) {
    headers.emplace_back("Authorization", "OAuth idx");
    return client.exchange(http::verb::get, "/disk?index&v=1", "", headers);
  }
  cloud_emulator emu;
  test_client client{emu.http_port()};
};

TEST_F(index_endpoint_fixture, WholeTreeThenChangesSinceAVersion) {
  auto& tree = emu.tree();
  tree.put_file("d/f", "abc");  // 99: the folder, 100: the file
  // Copies, not references: the ids and digests are still needed after the move below, when d/f is
  // gone from the tree.
  const auto d = *tree.find("d");
  const auto f = *tree.find("d/f");
  ASSERT_EQ("100", std::to_string(tree.revision()));
  auto whole = get({});
  EXPECT_EQ(200u, whole.result_int());
  EXPECT_EQ("100", std::string(whole["ETag"]));
  EXPECT_EQ("2", std::string(whole["Item-Count"]));
  // Folder: header 2, id, path; file: header 1, id, MD5, SHA-256, size, path.
  const std::string folder = std::string("\x02") + char(d.qfs_file_id.size()) + d.qfs_file_id + "\x01" "d";
  const std::string file_head = std::string("\x01") + char(f.qfs_file_id.size()) + f.qfs_file_id;
  const std::string md5_raw("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16);
  const std::string& body = whole.body();
  // The last terms are 16 bytes of MD5, 32 of SHA-256, one for the size 3, and four for the path:
  // its length byte and "d/f".
  ASSERT_EQ(folder.size() + file_head.size() + 16 + 32 + 1 + 4, body.size());
  EXPECT_EQ(folder, body.substr(0, folder.size()));
  EXPECT_EQ(file_head, body.substr(folder.size(), file_head.size()));
  EXPECT_EQ(md5_raw, body.substr(folder.size() + file_head.size(), 16));
  // The literal is split because \x03d would be read as one hex escape. Its two leading bytes are
  // the file size and the path length.
  EXPECT_EQ(std::string("\x03\x03" "d/f"), body.substr(body.size() - 5));
  EXPECT_EQ(body, index_folder_record(d.qfs_file_id, "d", 0) + index_file_record(f.qfs_file_id, f.md5, f.sha256, 3, "d/f", 0));

  EXPECT_EQ(tree.move("d/f", "e"), change_result::ok);  // 101: d/f gone, 102: e new
  ASSERT_TRUE(tree.set_index_flags("d", 0x104));         // 103
  // The changes after 100 are 101, 102 and 103, hence three items. The records don't follow that
  // order: d comes first though its change is the latest.
  auto changes = get({{"If-Match", "100"}});
  EXPECT_EQ("103", std::string(changes["ETag"]));
  EXPECT_EQ("3", std::string(changes["Item-Count"]));
  EXPECT_EQ(index_folder_record(d.qfs_file_id, "d", 0x104) + index_removal_record("d/f") +
                index_file_record(f.qfs_file_id, f.md5, f.sha256, 3, "e", 0),
            changes.body())
      << "the moved file keeps its id";

  EXPECT_EQ("0", std::string(get({{"If-Match", "103"}})["Item-Count"]));
  EXPECT_EQ(404u, get({{"If-Match", "97"}}).result_int()) << "before the first version";
  EXPECT_EQ(404u, get({{"If-Match", "104"}}).result_int()) << "after the last";
  EXPECT_EQ(404u, get({{"If-Match", "x"}}).result_int());
  // After this, 101 is the oldest version that still works as a starting point.
  tree.trim_changes(101);
  EXPECT_EQ(404u, get({{"If-Match", "100"}}).result_int()) << "trimmed";
  EXPECT_EQ(200u, get({{"If-Match", "101"}}).result_int());

  // Without If-Match the whole tree comes back, so the removed d/f leaves no record and the
  // trimmed history doesn't matter.
  auto packed = get({{"Accept-Encoding", "gzip"}});
  EXPECT_EQ("gzip", std::string(packed["Content-Encoding"]));
  std::string unpacked;
  ASSERT_TRUE(gzip_decompress(packed.body(), unpacked));
  EXPECT_EQ(index_folder_record(d.qfs_file_id, "d", 0x104) + index_file_record(f.qfs_file_id, f.md5, f.sha256, 3, "e", 0),
            unpacked);

  auto refused = client.exchange(http::verb::get, "/disk?index&v=1");
  EXPECT_EQ(401u, refused.result_int());
}

TEST_F(index_endpoint_fixture, QuirksDamageTheAnswer) {
  emu.tree().put_file("a", "1");
  emu.tree().put_file("b", "2");
  // Taken before any quirk is scripted, as the baseline for the body checks, which hold it by
  // reference.
  const std::string sound = get({}).body();
  struct {
    index_quirk quirk;
    const char* count;  // "" when absent
    bool etag;
    std::function<bool(const std::string&)> body_check;
  } const cases[] = {
      {index_quirk::no_etag, "2", false, [&](const std::string& b) { return b == sound; }},
      {index_quirk::no_item_count, "", true, [&](const std::string& b) { return b == sound; }},
      {index_quirk::text_item_count, "2a", true, [&](const std::string& b) { return b == sound; }},
      {index_quirk::count_above, "3", true, [&](const std::string& b) { return b == sound; }},
      {index_quirk::count_below, "1", true, [&](const std::string& b) { return b == sound; }},
      {index_quirk::cut_mid_record, "2", true, [&](const std::string& b) { return b == sound.substr(0, sound.size() - 1); }},
      {index_quirk::stop_mid_body, "2", true, [&](const std::string& b) { return b.size() == sound.size() + 1; }},
      {index_quirk::long_string, "2", true, [&](const std::string& b) { return b.size() > sound.size() + 102401; }},
      {index_quirk::endless_varint, "2", true, [&](const std::string& b) { return b.substr(0, 12) == std::string(12, '\xff'); }},
  };
  for (const auto& c : cases) {
    emu.tree().script_index(c.quirk);
    auto r = get({});
    EXPECT_EQ(c.count, std::string(r["Item-Count"])) << int(c.quirk);
    // Looked up with find, as operator[] gives an empty string for a missing header and an empty
    // one alike.
    EXPECT_EQ(c.etag, r.find("ETag") != r.end()) << int(c.quirk);
    EXPECT_TRUE(c.body_check(r.body())) << int(c.quirk);
  }
  // Kept out of the table because it needs a request that accepts gzip; the sign of damage is that
  // unpacking fails.
  emu.tree().script_index(index_quirk::broken_gzip);
  std::string out;
  EXPECT_FALSE(gzip_decompress(get({{"Accept-Encoding", "gzip"}}).body(), out));
}

}  // namespace
}  // namespace sarvel::test
