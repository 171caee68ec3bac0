// The upload side of the emulator: head checks, partial uploads and resume,
// chunked gzip and delta bodies, completion checks and request-body faults.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/gzip_codec.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/cloud_emulator/upload_endpoint.hpp"
#include "tools/cloud_emulator/webdav_endpoint.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <thread>

namespace sarvel::test {
namespace {

using upload_header_set = std::vector<std::pair<std::string, std::string>>;

// ETag and Sha256 are computed from the whole content, even when the body sent is a tail, a patch
// or a gzip stream. Together they form the identity that a later probe or resume uses to find the
// bytes already held.
std::string upload_md5(const std::string& s) { return hex_digest(EVP_md5(), s); }
std::string upload_sha(const std::string& s) { return hex_digest(EVP_sha256(), s); }

// Deterministic bytes, so a failing run can be repeated. With seed 1, byte 0 is 7 and byte 1 is
// 38. The i / 251 term breaks the 256-byte period: byte 256 is 8, not 7 again, so content put
// together at a wrong offset differs. Another seed gives content with other digests, which keeps
// it from counting as already held.
std::string upload_sample(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last. 300
// becomes AC 02: the cast keeps the low byte of 300 | 0x80, then 300 >> 7 leaves 2.
void upload_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// A copy record is the type byte 0, the length, then the offset in the old content. Length comes
// before source: copying 3 bytes from offset 7 is 00 03 07.
std::string upload_copy_record(std::uint64_t length, std::uint64_t source) {
  std::string r(1, '\0');
  upload_varint(r, length);
  upload_varint(r, source);
  return r;
}
// A literal record is the type byte 1, the length, then the bytes themselves, so "ab" becomes 01
// 02 61 62.
std::string upload_literal_record(const std::string& data) {
  std::string r(1, '\1');
  upload_varint(r, data.size());
  return r + data;
}

// The raw head of a PUT with the content identity of `content`.
std::string upload_put_head(const std::string& target, const std::string& content, upload_header_set extra,
                            bool expect) {
  // The digests describe the content while the body is left to the caller, which lets a test send
  // a body that does not match. No length is written here: the caller must pass Content-Length or
  // Transfer-Encoding in the extra headers.
  std::string head = "PUT " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\n";
  if (expect) head += "Expect: 100-continue\r\n";
  head += "ETag: " + upload_md5(content) + "\r\nSha256: " + upload_sha(content) + "\r\n";
  for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

// Every test gets its own emulator and tree, so nothing stored or scripted carries over from one
// to another. The account's token must match the one in upload_put_head and probe, and its 1 MiB
// file limit is what the 413 case exceeds by one byte.
struct upload_fixture : ::testing::Test {
  upload_fixture() {
    cloud_account user;
    user.login = "test-user";
    user.uid = "1000001";
    user.token = "w3b";
    user.max_file_size = 1u << 20;
    emu.tree().add_account(user);
    emu.tree().put_file("Docs/old.txt", old_content);
    emu.tree().make_folder("Shared/in");
    // The flags are owned and read-only, in that order: this folder belongs to someone else and
    // refuses writes below it.
    emu.tree().share("Shared", false, true);
    emu.tree().make_folder("Locked");
    emu.tree().lock("Locked");
  }

  // A PUT without Expect: head and body at once; the final status.
  unsigned put(const std::string& target, const std::string& content, const std::string& body,
               upload_header_set extra = {}) {
    // Each call opens its own connection. Content-Length is taken from the body rather than the
    // content, so a body that falls short of its Content-Range is still a complete HTTP request
    // and gets a proper refusal.
    test_client c(emu.http_port());
    extra.emplace_back("Content-Length", std::to_string(body.size()));
    c.send_raw(upload_put_head(target, content, extra, false) + body);
    beast::error_code ec;
    return c.receive(ec).result_int();
  }

  // A PUT whose connection the emulator drops after `bytes` body bytes.
  void put_cut(const std::string& target, const std::string& content, const std::string& body, std::size_t bytes,
               upload_header_set extra = {}) {
    // The fault must be scripted before the request, since it applies to the next one that
    // arrives. Content-Length still announces the whole body, so the drop leaves the request
    // unfinished.
    fault f;
    f.kind = fault::drop_request_body;
    f.bytes = bytes;
    emu.script_next_fault(f);
    test_client c(emu.http_port());
    extra.emplace_back("Content-Length", std::to_string(body.size()));
    // The emulator may close the connection while the client is still writing, so a failed send is
    // an expected outcome here.
    try {
      c.send_raw(upload_put_head(target, content, extra, false) + body);
    } catch (const std::exception&) {
    }
    beast::error_code ec;
    // Reading to the end waits for the emulator to close, so the cut has happened before the
    // caller probes for what was kept.
    c.read_to_end(ec);
  }

  // With identity headers the answer tells three states apart: 404 when nothing is held, 200 with
  // the held byte count as Content-Length, and 201 when the content is known and has just been
  // linked at the target. Without them it is an ordinary HEAD of the file.
  response probe(const std::string& target, upload_header_set headers) {
    test_client c(emu.http_port());
    headers.emplace_back("Authorization", "OAuth w3b");
    return c.exchange(http::verb::head, target, "", headers);
  }

  const std::string old_content = upload_sample(30000, 2);
  cloud_emulator emu;
};

// No body is sent in any of these cases, so each answer has to come from the head alone. Refusals
// carry their final status, content the disk already holds is stored at once with 201, and unknown
// content is invited with 100.
TEST_F(upload_fixture, head_of_a_put_is_answered_before_any_body) {
  const std::string held = upload_sample(5000, 9);
  emu.tree().put_file("Docs/held.bin", held);
  const std::string fresh = upload_sample(5000, 10);
  const struct {
    const char* what;
    std::string target;
    std::string content;
    upload_header_set extra;
    std::string answer;
  } cases[] = {
      {"existing file and If-None-Match", "/disk/Docs/old.txt", fresh, {{"If-None-Match", "*"}, {"Content-Length", "5000"}}, "412"},
      {"If-Match of another version", "/disk/Docs/old.txt", fresh, {{"If-Match", upload_md5("x")}, {"Content-Length", "5000"}}, "412"},
      {"missing parent", "/disk/none/f", fresh, {{"Content-Length", "5000"}}, "409"},
      {"locked path", "/disk/Locked/f", fresh, {{"Content-Length", "5000"}}, "423"},
      {"read-only share", "/disk/Shared/in/f", fresh, {{"Content-Length", "5000"}}, "403"},
      {"past the size limit", "/disk/Docs/big", fresh, {{"Content-Length", std::to_string((1u << 20) + 1)}}, "413"},
      {"content held elsewhere", "/disk/Docs/copy.bin", held, {{"Content-Length", "5000"}}, "201"},
      {"new content", "/disk/Docs/new.bin", fresh, {{"Content-Length", "5000"}}, "100"},
  };
  for (const auto& c : cases) {
    test_client client(emu.http_port());
    client.send_raw(upload_put_head(c.target, c.content, c.extra, true));
    beast::error_code ec;
    // Twelve bytes are enough for "HTTP/1.1 412", and cutting off the first nine leaves the
    // status. Reading a whole response would not do for the 100 case, where no final answer comes
    // until a body is sent.
    EXPECT_EQ(client.read_exactly(12, ec).substr(9), c.answer) << c.what;
  }
  EXPECT_EQ(*emu.tree().content("Docs/copy.bin"), held);
  // The head was accepted with 100, but without a body no file may appear.
  EXPECT_FALSE(emu.tree().content("Docs/new.bin"));
  EXPECT_EQ(*emu.tree().content("Docs/old.txt"), old_content);

  // There is room for 100 more bytes, so the 5000 announced cannot fit. Both passes answer 507;
  // code 234 in the body is what marks the share owner's disk as the full one, and it must be
  // absent otherwise.
  emu.webdav().quota = emu.tree().used_space() + 100;
  for (const bool owner : {false, true}) {
    emu.webdav().owner_quota = owner;
    test_client client(emu.http_port());
    client.send_raw(upload_put_head("/disk/Docs/q", fresh, {{"Content-Length", "5000"}}, true));
    beast::error_code ec;
    const response r = client.receive(ec);
    EXPECT_EQ(r.result_int(), 507u);
    EXPECT_EQ(r.body().find("\"code\":234") != std::string::npos, owner) << r.body();
  }
}

// The steps build on one another: 70000 bytes are held after the first cut, two bad resumes leave
// that count alone, a cut resume brings it to 100000, and the last one sends the remaining 100000
// and creates the file.
TEST_F(upload_fixture, interrupted_upload_resumes_from_the_bytes_held) {
  const std::string content = upload_sample(200000, 4);
  const std::string target = "/disk/Docs/resumed.bin";
  const upload_header_set identity{{"ETag", upload_md5(content)}, {"Size", "200000"}, {"Sha256", upload_sha(content)}};
  EXPECT_EQ(probe(target, identity).result_int(), 404u);

  put_cut(target, content, content, 70000);
  EXPECT_FALSE(emu.tree().content("Docs/resumed.bin"));
  response held = probe(target, identity);
  EXPECT_EQ(held.result_int(), 200u);
  EXPECT_EQ(held[http::field::content_length], "70000");
  // the plain file HEAD of the same path knows nothing of it
  EXPECT_EQ(probe(target, {}).result_int(), 404u);

  // a resume from another offset is refused and leaves the partial alone
  EXPECT_EQ(put(target, content, content.substr(60000), {{"Content-Range", "bytes 60000-199999/200000"}}), 416u);
  EXPECT_EQ(probe(target, identity)[http::field::content_length], "70000");
  // a resume whose body falls short of its range is refused
  EXPECT_EQ(put(target, content, content.substr(70000, 1000), {{"Content-Range", "bytes 70000-199999/200000"}}), 400u);

  // a cut resume adds its prefix
  put_cut(target, content, content.substr(70000), 30000, {{"Content-Range", "bytes 70000-199999/200000"}});
  // The cut is counted in bytes of this request, so 70000 held plus 30000 received gives 100000.
  // It also shows that the 1000 bytes of the refused resume were not kept, as the range starting
  // at 70000 still fitted.
  EXPECT_EQ(probe(target, identity)[http::field::content_length], "100000");

  EXPECT_EQ(put(target, content, content.substr(100000), {{"Content-Range", "bytes 100000-199999/200000"}}), 201u);
  EXPECT_EQ(*emu.tree().content("Docs/resumed.bin"), content);
  // stored content is linked from then on
  EXPECT_EQ(probe("/disk/Docs/again.bin", identity).result_int(), 201u);
  EXPECT_EQ(*emu.tree().content("Docs/again.bin"), content);
}

// The rows share one path, and the one that succeeds has to stay last: the others expect no file
// there. The first body has the right length but other bytes, so only the digests can tell it
// apart; the second range promises 5000 bytes in total while ending at 3999.
TEST_F(upload_fixture, completion_checks_store_nothing_wrong) {
  const std::string content = upload_sample(4000, 5);
  const struct {
    const char* what;
    std::string body;
    upload_header_set extra;
    unsigned status;
  } cases[] = {
      {"body of other content", upload_sample(4000, 6), {}, 400},
      {"range total not the body", content, {{"Content-Range", "bytes 0-3999/5000"}}, 400},
      {"bad range", content, {{"Content-Range", "bytes 9-3/4000"}}, 400},
      {"whole body", content, {{"Content-Range", "bytes 0-3999/4000"}}, 201},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(put("/disk/Docs/checked.bin", content, c.body, c.extra), c.status) << c.what;
    const auto stored = emu.tree().content("Docs/checked.bin");
    EXPECT_EQ(stored != nullptr, c.status == 201) << c.what;
    if (stored) EXPECT_EQ(*stored, content);
  }
}

// The content is compressed first and the packed bytes are then cut into chunks. Content-Range
// counts unpacked bytes, 300000 here, because neither the packed size nor the chunk framing says
// how long the file will be.
TEST_F(upload_fixture, chunked_gzip_body_and_its_cut_prefix) {
  const std::string content = upload_sample(300000, 7);
  const std::string packed = gzip_compress(content);
  std::string chunked;
  for (std::size_t at = 0; at < packed.size(); at += 8192) {
    const std::string piece = packed.substr(at, 8192);
    char size[16];
    // Chunk sizes are written in hexadecimal, so a full piece of 8192 bytes is announced as 2000.
    // The last piece may be shorter and states its own size.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const upload_header_set gzip{{"Content-Encoding", "gzip"},
                               {"Transfer-Encoding", "chunked"},
                               {"Content-Range", "bytes 0-299999/300000"}};
  {
    fault f;
    f.kind = fault::drop_request_body;
    f.bytes = packed.size() / 2;
    emu.script_next_fault(f);
    test_client c(emu.http_port());
    try {
      c.send_raw(upload_put_head("/disk/Docs/z.bin", content, gzip, false) + chunked);
    } catch (const std::exception&) {
    }
    beast::error_code ec;
    c.read_to_end(ec);
  }
  // For the cut request the record counts the packed bytes taken before the drop, without chunk
  // framing.
  EXPECT_EQ(emu.requests_seen().back().body_size, packed.size() / 2);
  const response held = probe("/disk/Docs/z.bin", {{"ETag", upload_md5(content)}, {"Sha256", upload_sha(content)}});
  ASSERT_EQ(held.result_int(), 200u);
  // Only bounds are checked: something was kept from the half stream, but less than the whole
  // content.
  const std::uint64_t prefix = std::stoull(std::string(held[http::field::content_length]));
  EXPECT_GT(prefix, 0u);
  EXPECT_LT(prefix, content.size());

  // The same body is sent again from offset 0. A held partial does not oblige the client to
  // resume, and the range starting at 0 is accepted over it.
  test_client c(emu.http_port());
  c.send_raw(upload_put_head("/disk/Docs/z.bin", content, gzip, false) + chunked);
  beast::error_code ec;
  EXPECT_EQ(c.receive(ec).result_int(), 201u);
  EXPECT_EQ(*emu.tree().content("Docs/z.bin"), content);
  const request_record last = emu.requests_seen().back();
  EXPECT_TRUE(last.chunked);
  EXPECT_TRUE(last.gzip);
  // For the finished upload the record counts unpacked bytes, while wire_bytes includes at least
  // the packed data with its chunk framing.
  EXPECT_EQ(last.body_size, content.size());
  EXPECT_GE(last.wire_bytes, chunked.size());
}

// If-Match names the version the patch is made for and Quorin-Diff the MD5 of the result. The
// refused streams must leave the file as it was, since every later row is again a patch against
// the old content.
TEST_F(upload_fixture, delta_body_applies_to_the_current_file) {
  std::string edited = old_content;
  edited[15000] ^= 0x55;
  // The changed byte, 15000, lies in the literal block from 10240 to 20479. Around it 10240 bytes
  // are copied from the start and 9520 from offset 20480, which adds up to 30000 again.
  const std::string good = upload_copy_record(10240, 0) + upload_literal_record(edited.substr(10240, 10240)) +
                           upload_copy_record(30000 - 20480, 20480);
  // The first row copies 10 bytes from 29995 and so ends at 30005, past the 30000 there are. The
  // cut-off literal promises 5 bytes and has 2. The copy of the whole old file is a valid patch,
  // refused because its result does not have the announced digests.
  const struct {
    const char* what;
    std::string stream;
    unsigned status;
  } cases[] = {
      {"copy outside the old content", upload_copy_record(10, 29995) + good, 400},
      {"cut-off record", good + std::string(1, '\1') + "\x05" "ab", 400},
      {"trailing byte", good + std::string(1, '\0'), 400},
      {"patch of other content", upload_copy_record(30000, 0), 400},
      {"the edit", good, 201},
  };
  for (const auto& c : cases) {
    test_client client(emu.http_port());
    std::string head = "PUT /disk/Docs/old.txt HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\n";
    head += "If-Match: " + upload_md5(old_content) + "\r\nQuorin-Diff: " + upload_md5(edited) +
            "\r\nSha256: " + upload_sha(edited) + "\r\nContent-Length: " + std::to_string(c.stream.size()) + "\r\n\r\n";
    client.send_raw(head + c.stream);
    beast::error_code ec;
    EXPECT_EQ(client.receive(ec).result_int(), c.status) << c.what;
    EXPECT_EQ(*emu.tree().content("Docs/old.txt"), c.status == 201 ? edited : old_content) << c.what;
  }
}

// What is held and resumed here is the patch stream, not the patched file. The copy record takes 5
// bytes (00 B0 EA 01 00) and the literal 6, so the stream has 11 and the cut falls exactly between
// the two records.
TEST_F(upload_fixture, delta_resume_probes_by_the_base_and_the_new_md5) {
  std::string edited = old_content;
  edited.append("tail");
  const std::string stream = upload_copy_record(30000, 0) + upload_literal_record("tail");
  const upload_header_set delta{{"If-Match", upload_md5(old_content)},
                                {"Quorin-Diff", upload_md5(edited)},
                                {"Sha256", upload_sha(edited)}};
  fault f;
  f.kind = fault::drop_request_body;
  f.bytes = 5;
  emu.script_next_fault(f);
  {
    test_client c(emu.http_port());
    std::string head = "PUT /disk/Docs/old.txt HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\n";
    for (const auto& [n, v] : delta) head += n + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(stream.size()) + "\r\n\r\n";
    c.send_raw(head + stream);
    beast::error_code ec;
    c.read_to_end(ec);
  }
  // The probe names the base by ETag and Size, where the PUT names it by If-Match, and adds the
  // new MD5. Size is that of the base, 30000, not of the stream or the result.
  const response held = probe("/disk/Docs/old.txt", {{"ETag", upload_md5(old_content)},
                                                     {"Size", "30000"},
                                                     {"Quorin-Diff", upload_md5(edited)}});
  EXPECT_EQ(held.result_int(), 200u);
  EXPECT_EQ(held[http::field::content_length], "5");
  test_client c(emu.http_port());
  std::string head = "PUT /disk/Docs/old.txt HTTP/1.1\r\nHost: x\r\nAuthorization: OAuth w3b\r\n";
  for (const auto& [n, v] : delta) head += n + ": " + v + "\r\n";
  // Offsets and total count stream bytes: the range reads 5-10/11.
  head += "Content-Length: " + std::to_string(stream.size() - 5) + "\r\nContent-Range: bytes 5-" +
          std::to_string(stream.size() - 1) + "/" + std::to_string(stream.size()) + "\r\n\r\n";
  c.send_raw(head + stream.substr(5));
  beast::error_code ec;
  EXPECT_EQ(c.receive(ec).result_int(), 201u);
  EXPECT_EQ(*emu.tree().content("Docs/old.txt"), edited);
}

// Each block scripts one fault for the next request and uses a path of its own, so the checks at
// the end can tell what every fault left in the tree.
TEST_F(upload_fixture, request_body_faults) {
  const std::string content = upload_sample(3000, 8);
  const upload_header_set length{{"Content-Length", "3000"}};
  {
    fault f;
    f.kind = fault::status_at_head;
    f.status_code = 503;
    emu.script_next_fault(f);
    test_client c(emu.http_port());
    c.send_raw(upload_put_head("/disk/Docs/f1", content, length, true));
    beast::error_code ec;
    // The client sends no body, so the 503 must come from the head.
    EXPECT_EQ(c.receive(ec).result_int(), 503u);
  }
  {
    fault f;
    f.kind = fault::close_after_continue;
    emu.script_next_fault(f);
    test_client c(emu.http_port());
    c.send_raw(upload_put_head("/disk/Docs/f2", content, length, true));
    beast::error_code ec;
    // Reading to the close proves that nothing follows the 100, not even an error status.
    EXPECT_EQ(c.read_to_end(ec), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  {
    fault f;
    f.kind = fault::close_after_body;
    emu.script_next_fault(f);
    test_client c(emu.http_port());
    c.send_raw(upload_put_head("/disk/Docs/f3", content, length, false) + content);
    beast::error_code ec;
    EXPECT_EQ(c.read_to_end(ec), "");
    // The body arrived in full and the connection closed without an answer. The check on f3 below
    // shows that nothing was stored either.
    EXPECT_EQ(emu.requests_seen().back().body_size, 3000u);
  }
  {
    fault f;
    f.kind = fault::stall_request_body;
    f.bytes = 1000;
    f.duration = std::chrono::milliseconds(200);
    emu.script_next_fault(f);
    EXPECT_EQ(put("/disk/Docs/f4", content, content), 201u);
  }
  {
    // A stall far longer than any wait here: only its early end lets the body through.
    fault f;
    f.kind = fault::stall_request_body;
    f.bytes = 1000;
    f.duration = std::chrono::minutes(10);
    emu.script_next_fault(f);
    // This counter keeps growing while request_body_stalls() tells how many are stalled now. The
    // earlier block may already have added to it, so the check compares against this starting
    // value.
    const std::size_t begun = emu.request_body_stalls_begun();
    // The disk holds the plain content since f4, and held content can be linked without its body.
    // Flipping one bit makes this upload new, so its body has to be read and can stall.
    std::string other = content;
    other[0] = static_cast<char>(other[0] ^ 1);
    // The PUT blocks until it is answered, so it runs on its own thread while this one watches the
    // stall and ends it.
    auto answer = std::async(std::launch::async, [&] { return put("/disk/Docs/f5", other, other); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (emu.request_body_stalls() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, emu.request_body_stalls()) << "the body never stalled";
    EXPECT_EQ(begun + 1, emu.request_body_stalls_begun());
    // A zero wait only asks whether the answer is there yet, and it must not be while the body is
    // held up.
    EXPECT_EQ(std::future_status::timeout, answer.wait_for(std::chrono::milliseconds(0))) << "answered while stalled";
    emu.end_request_body_stalls();
    ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(60))) << "the stall did not end";
    EXPECT_EQ(answer.get(), 201u);
    EXPECT_EQ(0u, emu.request_body_stalls());
  }
  EXPECT_FALSE(emu.tree().content("Docs/f1"));
  EXPECT_FALSE(emu.tree().content("Docs/f2"));
  EXPECT_FALSE(emu.tree().content("Docs/f3"));
  EXPECT_EQ(*emu.tree().content("Docs/f4"), content);
  ASSERT_TRUE(emu.tree().content("Docs/f5"));
  // The size matches but the bytes do not, so f5 holds its own body and not the content stored for
  // f4.
  EXPECT_NE(*emu.tree().content("Docs/f5"), content);
  EXPECT_EQ(emu.tree().content("Docs/f5")->size(), content.size());
}

// The patch format is checked directly, without an emulator, against ten bytes of old content. An
// empty stream is valid and yields an empty result.
TEST(upload_patch, records_apply_or_refuse) {
  const std::string old_content = "0123456789";
  // In the third row the copies give "789" and "01" around the literal "ab". The copy from 2^64 -
  // 2 with length 2 has an end that wraps to 0, so a plain sum would pass a bounds check. The raw
  // rows are a literal short of its length, a varint that never ends and an unknown type; they
  // pass their size because a zero byte would end the string early.
  const struct {
    std::string stream;
    bool ok;
    std::string result;
  } cases[] = {
      {"", true, ""},
      {upload_copy_record(10, 0), true, old_content},
      {upload_copy_record(3, 7) + upload_literal_record("ab") + upload_copy_record(2, 0), true, "789ab01"},
      {upload_copy_record(1, 10), false, ""},
      {upload_copy_record(11, 0), false, ""},
      {upload_copy_record(2, ~0ull - 1), false, ""},
      {std::string("\x01\x05" "abc", 5), false, ""},
      {std::string("\x00\x80", 2), false, ""},
      {std::string("\x02\x01" "a", 3), false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The stream is binary, so a failure prints its size instead.
    EXPECT_EQ(apply_upload_patch(old_content, c.stream, out), c.ok) << c.stream.size();
    if (c.ok) EXPECT_EQ(out, c.result);
  }
}

}  // namespace
}  // namespace sarvel::test
