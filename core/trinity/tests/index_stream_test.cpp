/*
 * Feeds hand-built index answers to trinity_remote_sink and checks what lands in the
 * index_entry_queue behind it. index_body writes records field by field, index_feed pushes the
 * bytes through a sink in one piece or in small chunks, and the tests pop the queue in order. The
 * result must not depend on how the bytes are cut, and the complete flag must agree with the
 * announced record count.
 */
#include "core/trinity/index_stream.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

namespace {

struct index_body {
  std::vector<char> bytes;
  // The order of the writes is the record's layout, as no field carries a name: header, id, md5,
  // sha, size, path.
  index_body& file(const std::string& path, std::uint64_t size = 3, std::uint32_t header = 1) {
    stream_writer w(bytes);
    w.varint32(header);
    w.text("id:" + path);
    std::vector<char> md5(16, 'm'), sha(32, 's');
    w.bytes(md5.data(), md5.size());
    w.bytes(sha.data(), sha.size());
    w.varint64(size);
    w.text(path);
    return *this;
  }
  index_body& folder(const std::string& path, std::uint32_t header = 2) {
    stream_writer w(bytes);
    w.varint32(header);
    w.text("id:" + path);
    w.text(path);
    return *this;
  }
  // A removal is header 0 and the path alone, with no id.
  index_body& gone(const std::string& path) {
    stream_writer w(bytes);
    w.varint32(0);
    w.text(path);
    return *this;
  }
  index_body& raw(const std::vector<char>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

std::shared_ptr<index_entry_queue> index_feed(const index_body& body, bool whole, boost::optional<std::uint32_t> count,
                                              std::size_t chunk = 0) {
  auto queue = std::make_shared<index_entry_queue>();
  trinity_remote_sink sink(queue, "77", whole, count);
  // Chunk 0 asks for a single write. It has to become non-zero before the loop, where pos += 0
  // would never end.
  if (chunk == 0) chunk = body.bytes.size() ? body.bytes.size() : 1;
  for (std::size_t pos = 0; pos < body.bytes.size(); pos += chunk)
    sink.write(body.bytes.data() + pos, std::min(chunk, body.bytes.size() - pos));
  sink.finish();
  return queue;
}

}  // namespace

TEST(IndexStream, WholeIndexGroupsByFolder) {
  index_body body;
  // Five records for the announced 5. The untidy path "/a//b/" must arrive as child b of folder a.
  body.folder("a").file("/a//b/").file("c").folder("d").gone("x");
  for (std::size_t chunk : {std::size_t(0), std::size_t(1)}) {
    auto q = index_feed(body, true, 5u, chunk);
    EXPECT_TRUE(q->complete);
    ASSERT_EQ(q->size(), 3u);  // root, a, d; the removal is skipped but counted
    EXPECT_EQ(q->front().path, "");
    // The children of the root are a, c and d.
    EXPECT_EQ(q->front().children->size(), 3u);
    EXPECT_EQ(q->front().text, "77");
    q->pop();
    EXPECT_EQ(q->front().path, "a");
    ASSERT_EQ(q->front().children->count("b"), 1u);
    const trinity_item::remote_item& b = q->front().children->at("b");
    EXPECT_EQ(b.kind.kind(), 1u);
    EXPECT_EQ(b.size, 3u);
    EXPECT_EQ(b.identity.version_tag, "77");
    // The key hashes the id as sent, all 9 characters with their slashes, not the tidied path.
    EXPECT_EQ(b.identity.file_key, md5_of_data("id:/a//b/", 9));
    q->pop();
    EXPECT_EQ(q->front().path, "d");
    EXPECT_TRUE(q->front().children->empty());
  }
}

TEST(IndexStream, ChangesPutRemovalsFirstAndMapKinds) {
  index_body body;
  // Sent as a, b, z, f; the queue must give z, a, b, f.
  body.file("a", 0, 0x101).file("b", 5, 0x101).gone("z").folder("f", 0x102);
  auto q = index_feed(body, false, 4u);
  EXPECT_TRUE(q->complete);
  ASSERT_EQ(q->size(), 4u);
  EXPECT_EQ(q->front().kind, index_entry::removal);
  EXPECT_EQ(q->front().path, "z");
  q->pop();
  EXPECT_EQ(q->front().remote->kind.kind(), 0u);  // flag 0x100 with size 0
  q->pop();
  EXPECT_EQ(q->front().remote->kind.kind(), 1u);
  q->pop();
  EXPECT_EQ(q->front().remote->kind.kind(), 0u);
  EXPECT_TRUE(q->front().remote->kind.flag(2));
}

// Only an answer with exactly its announced records, cleanly ended, counts
// as complete: anything else would make unlisted items look deleted.
TEST(IndexStream, CompletenessOfTheAnswer) {
  // Each 0x80 has the continuation bit set, so the number never ends. Twelve bytes exceed the ten
  // that a 64-bit varint can take.
  std::vector<char> endless(12, static_cast<char>(0x80));
  std::vector<char> stop(1, 3);
  std::vector<char> huge;
  stream_writer(huge).varint32(1);
  stream_writer(huge).varint32(state_string_limit + 1);
  // The announced bytes really follow, so the string is refused for its length and not for missing
  // data.
  huge.resize(huge.size() + state_string_limit + 1, 'h');
  index_body two;
  two.folder("a").file("a/b");
  index_body cut = two;
  // The path comes last in a record, so this leaves "a/b" two letters short.
  cut.bytes.resize(cut.bytes.size() - 2);
  struct case_row {
    const char* name;
    index_body body;
    boost::optional<std::uint32_t> count;
    bool complete;
  } rows[] = {
      {"exact", two, 2u, true},
      {"empty cloud", index_body(), 0u, true},
      {"no item count", two, boost::none, false},
      {"count above", two, 3u, false},
      {"count below", two, 1u, false},
      {"zero but records", two, 0u, false},
      {"cut mid-record", cut, 2u, false},
      {"stop before count", index_body(two).raw(stop).file("c"), 3u, false},
      {"stop after count", index_body(two).raw(stop), 2u, true},
      {"endless varint", index_body(two).raw(endless), 3u, false},
      {"oversized string", index_body(two).raw(huge), 3u, false},
      {"garbage", index_body().raw(std::vector<char>(40, 1)), 1u, false},
  };
  // The second run writes 3 bytes at a time, which splits records in the middle of a field.
  for (const case_row& row : rows) {
    EXPECT_EQ(index_feed(row.body, true, row.count)->complete, row.complete) << row.name;
    EXPECT_EQ(index_feed(row.body, false, row.count, 3)->complete, row.complete) << row.name;
  }
  // An answer that announces no records is complete before its body arrives.
  for (const bool whole : {true, false}) {
    auto queue = std::make_shared<index_entry_queue>();
    // Nothing is written and finish is not called, so the flag read here comes from the
    // constructor.
    trinity_remote_sink empty(queue, "77", whole, 0u);
    EXPECT_TRUE(queue->complete) << whole;
    trinity_remote_sink unknown(queue = std::make_shared<index_entry_queue>(), "77", whole, boost::none);
    EXPECT_FALSE(queue->complete) << whole;
    trinity_remote_sink some(queue = std::make_shared<index_entry_queue>(), "77", whole, 1u);
    EXPECT_FALSE(queue->complete) << whole;
  }
  // 4294967295 is the largest 32-bit value. One more, or "-1", must give none instead of wrapping
  // round.
  struct count_row {
    const char* text;
    boost::optional<std::uint32_t> value;
  } counts[] = {{"12", 12u}, {"0", 0u}, {"", boost::none}, {"1x", boost::none}, {"-1", boost::none},
                {"4294967295", 4294967295u}, {"4294967296", boost::none}};
  for (const count_row& row : counts) EXPECT_EQ(parse_item_count(row.text), row.value) << row.text;
}
