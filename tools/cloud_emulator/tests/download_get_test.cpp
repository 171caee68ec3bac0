// The emulator's digest answer and the scripted shapes of file GETs.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/download_get.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

// Two lower-case digits per byte, high half first. The loop variable is unsigned because a plain
// char may be negative from 0x80 up and would then index before the table.
std::string download_get_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Gives each test a running emulator with one account and one file of 20 bytes, whose characters
// make offsets easy to read: "56" is offsets 5 and 6. Members are built in the order of
// declaration, so emu has to stay above client, which asks it for the port.
struct download_get_fixture : ::testing::Test {
  download_get_fixture() {
    cloud_account user;
    user.login = "dl-user";
    user.uid = "1000002";
    user.token = "dl";
    emu.tree().add_account(user);
    emu.tree().put_file("f.bin", "0123456789abcdefghij");
  }
  // extra is a copy, so adding the token does not change the caller's headers.
  response get(const std::string& target, std::vector<std::pair<std::string, std::string>> extra = {}) {
    extra.emplace_back("Authorization", "OAuth dl");
    return client.exchange(http::verb::get, target, "", extra);
  }
  cloud_emulator emu;
  test_client client{emu.http_port()};
};

// Fixes the binary layout of a digest: the block size as a varint, for each block its 16-byte MD5
// and 4 bytes of weak sum, then the MD5 of the whole content. The sums are stored low byte first:
// 405 is 0x0195 and gives 95 01, 808 is 0x0328 and gives 28 03. With a single block, its MD5 and
// the final one are equal.
TEST(download_get_digest, hand_computed_forms) {
  // "abc": one block of 3; s1 = 134 + 135 + 136 = 405, s2 = 134 + 269 + 405 = 808.
  EXPECT_EQ("03"
            "900150983cd24fb0d6963f7d28e17f72"
            "95012803"
            "900150983cd24fb0d6963f7d28e17f72",
            download_get_hex(service_digest("abc")));
  // The expected sizes are the content divided by a number of blocks and rounded up: 2001 bytes in
  // two blocks give 1001, 4001 in three give 1334, and 1000000000 in 31622 give 31624. The last
  // size is 2 to the 32nd, so it would turn into 0 if it were cut to 32 bits.
  struct row {
    std::uint64_t size;
    std::uint32_t block;
  } rows[] = {{0, 0}, {2000, 2000}, {2001, 1001}, {4001, 1334}, {1000000, 2000}, {4000001, 2001},
              {1000000000, 31624}, {4294967296ull, 65536}};
  for (const auto& r : rows) EXPECT_EQ(r.block, service_digest_block_size(r.size)) << r.size;
  // 1001 as a varint is e9 07; two frames and the trailer follow.
  const std::string two = service_digest(std::string(2001, 'x'));
  // Two frames of 20 bytes and the 16-byte MD5 follow the varint, 58 bytes in all. 1001 is 7 times
  // 128 plus 105, so its first byte is 105 with the continuation bit, e9, and its second is 07.
  EXPECT_EQ(2u + 2 * 20 + 16, two.size());
  EXPECT_EQ("e907", download_get_hex(two.substr(0, 2)));
  // Empty content: block size 0, one frame of the empty MD5 and weak sum 0.
  EXPECT_EQ("00d41d8cd98f00b204e9800998ecf8427e00000000d41d8cd98f00b204e9800998ecf8427e",
            download_get_hex(service_digest("")));
}

TEST_F(download_get_fixture, digest_answer_and_its_faults) {
  // One varint byte, one frame and the final MD5 make 37 bytes. Against that the faults give 37
  // bytes with a wrong MD5, 18 when cut short and 57 with a frame too many.
  const std::string good = service_digest("0123456789abcdefghij");
  EXPECT_EQ(good, get("/disk/f.bin?digest").body());
  EXPECT_EQ(404u, get("/disk/none.bin?digest").result_int());
  struct row {
    download_get_behaviour::digest_fault_type fault;
    std::size_t size;
  } rows[] = {{download_get_behaviour::wrong_md5, good.size()},
              {download_get_behaviour::cut_short, good.size() / 2},
              {download_get_behaviour::extra_frame, good.size() + 20}};
  for (const auto& r : rows) {
    download_get_behaviour b;
    b.digest_fault = r.fault;
    set_download_get(emu.webdav(), "f.bin", b);
    const std::string body = get("/disk/f.bin?digest").body();
    EXPECT_EQ(r.size, body.size());
    // A wrong MD5 keeps the right length, so this comparison is what shows that fault.
    EXPECT_NE(good, body);
  }
}

TEST_F(download_get_fixture, shapes_of_ranged_answers) {
  struct row {
    const char* name;
    download_get_behaviour b;
    std::string range;
    unsigned status;
    std::string content_range;
    std::string body;
  };
  download_get_behaviour reverse, blanks, single, shift, flip, ignore;
  reverse.reverse_parts = true;
  blanks.blank_content_range = true;
  single.single_part_for_list = true;
  shift.range_start_shift = 2;
  flip.flip_offset = 1;
  ignore.ignore_range = true;
  const std::string boundary = "--QUORIN_EMULATOR_BYTERANGES";
  // A list of ranges is answered in parts, each with its own Content-Range; reverse swaps the
  // parts but leaves them their right headers. Shift moves 3-4 to 5-6 in header and body alike, so
  // the answer agrees with itself but not with the request. Flip inverts the byte at offset 1
  // under a correct header, so the content has to be compared to notice it.
  const row rows[] = {
      {"plain list", {}, "bytes=0-1,5-6", 206, "",
       boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/20\r\n\r\n01\r\n" + boundary +
           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 5-6/20\r\n\r\n56\r\n" + boundary +
           "--\r\n"},
      {"reverse", reverse, "bytes=0-1,5-6", 206, "",
       boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 5-6/20\r\n\r\n56\r\n" + boundary +
           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/20\r\n\r\n01\r\n" + boundary +
           "--\r\n"},
      {"blanks", blanks, "bytes=3-4", 206, "bytes  3 - 4 / 20", "34"},
      {"single", single, "bytes=0-1,5-6", 206, "bytes 0-1/20", "01"},
      {"shift", shift, "bytes=3-4", 206, "bytes 5-6/20", "56"},
      {"flip", flip, "bytes=0-2", 206, "bytes 0-2/20", std::string("0") + char('1' ^ 0xff) + "2"},
      {"ignore", ignore, "bytes=3-4", 200, "", "0123456789abcdefghij"},
  };
  for (const auto& r : rows) {
    // The new behaviour takes the place of the last row's, so the rows do not add up.
    set_download_get(emu.webdav(), "f.bin", r.b);
    const auto answer = get("/disk/f.bin", {{"Range", r.range}});
    EXPECT_EQ(r.status, answer.result_int()) << r.name;
    EXPECT_EQ(r.content_range, std::string(answer["Content-Range"])) << r.name;
    EXPECT_EQ(r.body, answer.body()) << r.name;
  }
}

TEST_F(download_get_fixture, gzip_by_style_wraps_the_ranged_content) {
  download_get_behaviour b;
  b.gzip = true;
  set_download_get(emu.webdav(), "f.bin", b);
  // The range counts plain bytes: offset 10 to the end is cut out first and then compressed. That
  // is why the answer unpacks by itself and is not a piece of a longer gzip stream.
  const auto answer = get("/disk/f.bin", {{"Range", "bytes=10-"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(206u, answer.result_int());
  EXPECT_EQ("gzip", std::string(answer["Content-Encoding"]));
  std::string plain;
  ASSERT_TRUE(gzip_decompress(answer.body(), plain));
  EXPECT_EQ("abcdefghij", plain);
}

TEST_F(download_get_fixture, answer_bytes_count_what_went_on_the_wire) {
  fault cut;
  cut.kind = fault::close_after;
  // Forty bytes leave room for the status line, which is what the cut row looks for.
  cut.bytes = 40;
  struct row {
    const char* name;
    std::optional<fault> f;
  } rows[] = {{"whole answer", std::nullopt}, {"answer cut by a fault", cut}};
  for (const auto& r : rows) {
    if (r.f) emu.script_fault("/disk/f.bin", *r.f);
    // The byte count has to start anew for each row, or the second total would include the first
    // answer.
    emu.clear_requests();
    test_client raw{emu.http_port()};
    // Connection: close lets read_to_end finish after the uncut answer too. What it returns covers
    // head and body, and so does the emulator's count.
    raw.send_raw("GET /disk/f.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: OAuth dl\r\nConnection: close\r\n\r\n");
    beast::error_code ec;
    const std::string received = raw.read_to_end(ec);
    EXPECT_NE(std::string::npos, received.find(r.f ? "HTTP/1.1 200" : "0123456789abcdefghij")) << r.name;
    EXPECT_EQ(received.size(), emu.answer_wire_bytes()) << r.name;
  }
}

}  // namespace
}  // namespace sarvel::test
