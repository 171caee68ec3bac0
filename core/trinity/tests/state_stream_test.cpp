/*
 * Checks the byte form of the index, from single varints up to an image followed by journal
 * frames. The helpers build a small index, append frames with a valid digest, and feed bytes
 * through a trinity_sink into an empty index. The tests then compare the loaded entries, the
 * version, the frame count and the valid length. A bad image fails the whole read, while a bad
 * later frame only ends it, and what verified before stays.
 */
#include "core/trinity/state_stream.hpp"
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace sarvel::core::detail;

namespace {

// Every byte of the key is b, so a test can write the expected key as 16 equal bytes and tell
// entries apart by one number.
md5_hash stream_test_key(unsigned char b) {
  md5_hash h;
  std::memset(h.data(), b, md5_hash::size());
  return h;
}

// Only kind 1, a file, gets digests; other kinds keep a null pointer. The SHA-256 is filled with
// key + 1 so that it cannot pass for the MD5 if the two are mixed up.
trinity_item::remote_item stream_test_remote(unsigned char key, std::uint32_t kind, std::uint64_t size = 0) {
  digests_ptr d;
  if (kind == 1) {
    content_digests values;
    std::memset(values.md5.data(), key, md5_hash::size());
    std::memset(values.sha256.data(), key + 1, sha256_hash::size());
    d.assign(values);
  }
  return trinity_item::remote_item(stream_test_key(key), "", kind, 0, "", size, d);
}

// The key also goes into the file id and the write time, so a loaded entry can be traced to its
// source: key 4 gives the write time 1004 that the round trip expects for "g".
trinity_item::synced_item stream_test_synced(unsigned char key, std::uint32_t kind) {
  trinity_item::local_item local;
  local.record = file_record(kind, file_id{1, key, 0}, kind == 1 ? 5 : 0, 1000 + key);
  remote_identity id;
  id.file_key = stream_test_key(key);
  return trinity_item::synced_item(local, id);
}

// A loaded index with a folder "d" (synced, remote same as synced), a file
// "d\f" (cloud only) and a file "g" (synced, cloud changed).
std::shared_ptr<trinity> stream_test_index() {
  // Passing store.end() as the parent puts an entry at the top level. "d" has to go in before
  // "d\f", whose insertion needs the iterator of its parent.
  auto t = std::make_shared<trinity>();
  trinity_item folder;
  folder.synced.reset(new trinity_item::synced_item(stream_test_synced(1, 2)));
  folder.remote.set_marker();
  auto d = t->insert_child(t->store.end(), L"d", folder).first;
  t->insert_child(d, L"f", trinity_item(stream_test_remote(2, 1, 5)));
  trinity_item g(stream_test_remote(3, 1, 7));
  g.synced.reset(new trinity_item::synced_item(stream_test_synced(4, 1)));
  t->insert_child(t->store.end(), L"g", g);
  t->index_version = "41";
  t->loaded = true;
  return t;
}

// The index and the data are shared with the sink, so both can still be examined after the sink is
// gone.
struct stream_test_read {
  std::shared_ptr<trinity> index = std::make_shared<trinity>();
  std::shared_ptr<trinity_sink_data> data = std::make_shared<trinity_sink_data>();
  boost::system::error_code error;
};

// Feeds the bytes in pieces of the given size, the last one shorter if need be, and stops at the
// first error. A chunk of 0 means everything in one write.
stream_test_read stream_test_load(const std::vector<char>& bytes, std::size_t chunk = 0) {
  stream_test_read r;
  trinity_sink sink(r.index, r.data);
  if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
  for (std::size_t pos = 0; pos < bytes.size() && !r.error; pos += chunk)
    sink.write(bytes.data() + pos, std::min(chunk, bytes.size() - pos), r.error);
  return r;
}

// Lists the paths in the order of the store, so comparing the list checks the order as well as the
// names.
std::vector<std::wstring> stream_test_paths(const trinity& t) {
  std::vector<std::wstring> out;
  for (auto it = t.store.begin(); it != t.store.end(); ++it) out.push_back(t.store.path_of(it).native());
  return out;
}

// The digest covers the records and the trailer of this frame alone, so each frame verifies by
// itself. The tag becomes the index version once the frame is accepted. Because the digest is
// right even for bad records, a test can show that the content itself was refused.
void stream_test_append_frame(std::vector<char>& out, const std::vector<char>& records, const std::string& tag) {
  std::vector<char> frame = records;
  write_frame_trailer_text(frame, tag);
  md5_hash digest = md5_of_data(frame.data(), frame.size());
  frame.insert(frame.end(), digest.data(), digest.data() + 16);
  out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace

TEST(StateStream, PrimitivesByExactBytes) {
  // Each byte holds 7 bits, low ones first, with the top bit set while more follow: 300 is 2 * 128
  // + 44, so 0x2C with the top bit gives 0xAC, then 0x02. Negative numbers take ten bytes: nine
  // carry 63 bits, and the last holds the sign bit padded with ones, hence 0x7F and not 0x01.
  struct case_row {
    std::int64_t value;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {0, {0x00}},
      {300, {0xAC, 0x02}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const case_row& row : rows) {
    std::vector<char> out;
    stream_writer(out).svarint64(row.value);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), row.bytes) << row.value;
    stream_reader in(out.data(), out.size());
    std::int64_t back = 0;
    ASSERT_EQ(in.svarint64(back), stream_status::ok);
    EXPECT_EQ(back, row.value);
  }
  EXPECT_EQ(modified_to_stream(boost::posix_time::ptime(boost::posix_time::not_a_date_time)), -2);
  EXPECT_TRUE(modified_from_stream(-2).is_not_a_date_time());
  EXPECT_TRUE(modified_from_stream(-1).is_neg_infinity());

  // One file record, synced with the cloud, by its exact bytes.
  trinity_item item;
  item.synced.reset(new trinity_item::synced_item(stream_test_synced(9, 2)));
  item.remote.set_marker();
  item.synced->identity.cloud_name = "N";
  item.synced->record.kind_word = item_kind_word(2);
  std::vector<char> out;
  ASSERT_TRUE(write_state_record(out, "a", item, state_format_version));
  // The name comes first, as length and text. 0xF1 0x07 is the write time 1009 (7 * 128 + 113).
  // After the 16 key bytes come tag 1, length 1 and "N" for the cloud name, then 0 to end the
  // optional fields. The last ten bytes are -2, the modified time that is not set.
  std::vector<unsigned char> expected = {0x01, 'a', 0x01, 0x02, 0x01, 0x09, 0x00, 0xF1, 0x07, 0x00};
  expected.insert(expected.end(), 16, 0x09);
  for (int c : {0x01, 0x01, int('N'), 0x00, 0xFE}) expected.push_back(static_cast<unsigned char>(c));
  expected.insert(expected.end(), 8, 0xFF);
  expected.push_back(0x7F);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), expected);
}

TEST(StateStream, ReaderLimits) {
  // Varints longer than their type and strings over the limit are damage.
  std::vector<char> endless(11, static_cast<char>(0x80));
  std::uint32_t v32 = 0;
  std::uint64_t v64 = 0;
  // A 32-bit value needs at most five bytes, so a fifth byte that still asks for more is damage.
  // After four such bytes the next could end the number, so the reader reports incomplete and more
  // input may help. For 64 bits the limit is ten bytes.
  EXPECT_EQ(stream_reader(endless.data(), 5).varint32(v32), stream_status::damaged);
  EXPECT_EQ(stream_reader(endless.data(), 4).varint32(v32), stream_status::incomplete);
  EXPECT_EQ(stream_reader(endless.data(), 10).varint64(v64), stream_status::damaged);
  std::vector<char> long_text;
  stream_writer(long_text).varint32(state_string_limit + 1);
  // The whole text is present, so the refusal comes from the length and not from missing bytes. A
  // text of exactly the limit is still read.
  long_text.resize(long_text.size() + state_string_limit + 1, 'x');
  std::string s;
  EXPECT_EQ(stream_reader(long_text.data(), long_text.size()).text(s), stream_status::damaged);
  std::vector<char> at_limit;
  stream_writer(at_limit).text(std::string(state_string_limit, 'y'));
  EXPECT_EQ(stream_reader(at_limit.data(), at_limit.size()).text(s), stream_status::ok);
  EXPECT_EQ(s.size(), state_string_limit);
}

TEST(StateStream, RevisionsCompareAsNumbers) {
  // Text order would put "99" after "100", and comparing lengths alone would put "0099" after
  // "100". Digits inside a text count as a number too, so "a9" comes before "a10", and an empty
  // revision comes before "1".
  struct case_row {
    const char* a;
    const char* b;
    int expected;
  } rows[] = {
      {"99", "100", -1}, {"100", "99", 1}, {"12", "12", 0}, {"11", "12", -1},
      {"", "1", -1},     {"a9", "a10", 1}, {"9", "a", -1},  {"0099", "100", 1},
  };
  for (const case_row& row : rows) EXPECT_EQ(compare_revisions(row.a, row.b), row.expected) << row.a << " " << row.b;
}

TEST(StateStream, ImageRoundTripAndByteWiseFeed) {
  auto source = stream_test_index();
  std::vector<char> image;
  source->write_image(image);
  // Single bytes and pieces of 7 split varints, texts and the digest across writes, so the sink
  // has to carry unfinished input over. The result must not depend on where the pieces end.
  for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
    stream_test_read r = stream_test_load(image, chunk);
    ASSERT_FALSE(r.error) << chunk;
    EXPECT_EQ(r.data->frame_count, 1u);
    EXPECT_EQ(r.data->valid_length, image.size());
    EXPECT_EQ(r.index->index_version, "41");
    std::vector<std::wstring> expected = {L"d", L"d\\f", L"g"};
    EXPECT_EQ(stream_test_paths(*r.index), expected);
    auto g = r.index->store.find(L"g");
    EXPECT_EQ(g->second.remote_size(), 7u);
    EXPECT_EQ(g->second.remote_version_tag(), "41");
    EXPECT_EQ(g->second.synced->record.write_time, 1004u);
    EXPECT_TRUE(r.index->store.find(L"d")->second.remote.is_marker());
    EXPECT_EQ(r.index->twins_size(), 3u);
    // The image written again is the same bytes.
    r.index->index_version = "41";
    std::vector<char> again;
    r.index->write_image(again);
    EXPECT_EQ(again, image);
  }

  // An entry with only a local view writes an empty image.
  trinity local_only;
  trinity_item::local_item l;
  local_only.insert_child(local_only.store.end(), L"x", trinity_item(l));
  std::vector<char> empty_image;
  local_only.write_image(empty_image);
  // No record is left, only a two-byte trailer for the empty version and the 16-byte digest.
  EXPECT_EQ(empty_image.size(), 2u + 16u);
}

TEST(StateStream, DamagedStreams) {
  auto source = stream_test_index();
  std::vector<char> image;
  source->write_image(image);
  std::vector<char> removal;
  write_removal_record(removal, "g");

  // A removal record in the image fails the read with code 10022.
  {
    std::vector<char> bad;
    // The frame's digest is right, so the read fails because a removal has no place in the first
    // frame.
    stream_test_append_frame(bad, removal, "1");
    stream_test_read r = stream_test_load(bad);
    EXPECT_EQ(r.error.value(), 10022);
    EXPECT_EQ(r.data->frame_count, 0u);
  }
  // Flipped byte in the image: the read fails.
  {
    std::vector<char> bad = image;
    bad[5] ^= 0x01;
    EXPECT_EQ(stream_test_load(bad).error.value(), 10022);
  }
  // A second frame with a wrong digest: the image only.
  {
    std::vector<char> bytes = image;
    stream_test_append_frame(bytes, removal, "42");
    // The last byte belongs to the digest, so the removal record itself is intact. "g" must still
    // be there afterwards: a frame's changes may not reach the index before its digest has been
    // checked.
    bytes.back() ^= 0x40;
    stream_test_read r = stream_test_load(bytes);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.data->frame_count, 1u);
    EXPECT_EQ(r.data->valid_length, image.size());
    EXPECT_TRUE(r.index->store.find(L"g") != r.index->store.end());
    EXPECT_EQ(r.index->index_version, "41");
  }
  // Cut in the third frame: image and second frame.
  {
    std::vector<char> bytes = image;
    stream_test_append_frame(bytes, removal, "42");
    const std::size_t two = bytes.size();
    std::vector<char> more;
    write_removal_record(more, "d");
    stream_test_append_frame(bytes, more, "43");
    // Three bytes less leaves the third frame with an incomplete digest, as after an interrupted
    // append. The removal of "g" in the second frame holds, that of "d" does not, and valid_length
    // marks the end of the second frame.
    bytes.resize(bytes.size() - 3);
    stream_test_read r = stream_test_load(bytes, 5);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.data->frame_count, 2u);
    EXPECT_EQ(r.data->valid_length, two);
    EXPECT_TRUE(r.index->store.find(L"g") == r.index->store.end());
    EXPECT_TRUE(r.index->store.find(L"d") != r.index->store.end());
    EXPECT_EQ(r.index->index_version, "42");
  }
  // An endless varint or an oversized string in a later frame stops the read
  // there, keeping what verified.
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<char> bytes = image;
    std::vector<char> junk;
    if (variant == 0) {
      // The name "z" is well formed, and the endless varint stands where the kind of record is
      // expected. The other variant already fails at the length of the name.
      junk.push_back(1);
      junk.push_back('z');
      junk.insert(junk.end(), 12, static_cast<char>(0x80));
    } else {
      stream_writer(junk).varint32(state_string_limit + 1);
      junk.resize(junk.size() + state_string_limit + 1, 'q');
    }
    stream_test_append_frame(bytes, junk, "44");
    stream_test_read r = stream_test_load(bytes);
    EXPECT_FALSE(r.error) << variant;
    EXPECT_EQ(r.data->frame_count, 1u) << variant;
    EXPECT_EQ(r.index->index_version, "41");
  }
}

TEST(StateStream, OptionalFieldsAndMergeRules) {
  // Tag 7 with three bytes is skipped; tag 1 is the cloud name.
  std::vector<char> rec;
  stream_writer w(rec);
  w.text("h");
  w.varint32(record_remote_only);
  w.varint32(2);  // directory
  w.bytes(stream_test_key(5).data(), 16);
  w.varint32(7);
  // A text carries its length, which lets the reader step over a tag it does not know and still
  // find the next one.
  w.text("abc");
  w.varint32(1);
  w.text("H:x");
  w.varint32(0);
  w.svarint64(-2);
  std::vector<char> orphan;
  // No entry "missing" exists to be its parent. Such a record is dropped without failing the
  // frame, so "h" still loads.
  trinity_item o(stream_test_remote(6, 1, 1));
  write_state_record(orphan, "missing\\child", o, state_format_version);
  std::vector<char> records = rec;
  records.insert(records.end(), orphan.begin(), orphan.end());
  std::vector<char> bytes;
  stream_test_append_frame(bytes, records, "5");
  stream_test_read r = stream_test_load(bytes);
  ASSERT_FALSE(r.error);
  auto h = r.index->store.find(L"h");
  ASSERT_TRUE(h != r.index->store.end());
  EXPECT_EQ(h->second.remote_cloud_name(), "H:x");
  EXPECT_TRUE(h->second.remote_is_directory());
  EXPECT_TRUE(h->second.modified.is_not_a_date_time());
  EXPECT_EQ(r.index->store.size(), 1);  // the orphan was dropped

  // A folder record without a remote view in a later frame strips the cloud
  // views below it and drops what was never synced.
  auto source = stream_test_index();
  std::vector<char> image;
  source->write_image(image);
  trinity_item folder;
  // Only the synced view is set. "d" therefore stays without a remote view, while "d\f", known
  // only from the cloud, has nothing left and goes.
  folder.synced.reset(new trinity_item::synced_item(stream_test_synced(1, 2)));
  std::vector<char> change;
  write_state_record(change, "d", folder, state_format_version);
  stream_test_append_frame(image, change, "42");
  stream_test_read after = stream_test_load(image);
  ASSERT_FALSE(after.error);
  EXPECT_EQ(after.data->frame_count, 2u);
  auto d = after.index->store.find(L"d");
  EXPECT_TRUE(d->second.remote.is_null());
  EXPECT_TRUE(after.index->store.find(L"d\\f") == after.index->store.end());
}

TEST(StateStream, JournalFrames) {
  auto t = stream_test_index();
  std::vector<char> frame;
  EXPECT_FALSE(t->write_journal_frame(frame));

  auto g = t->store.find(L"g");
  // Gone on both sides, then back before the save: removal then full record.
  trinity_item saved = g->second;
  g->second.remote.reset();
  g->second.synced.reset();
  t->journal_item(g);
  EXPECT_TRUE(t->dirty);
  g->second = saved;
  t->journal_item(g);
  auto node = t->journal.find(L"g");
  ASSERT_TRUE(node != t->journal.end());
  const std::uint32_t prefix = node->second.prefix_length;
  // The prefix is the removal record: the length 1, the letter "g" and the kind byte, which is why
  // bytes[2] is checked below. Another change to the entry alters the full record behind it and
  // leaves the removal in place.
  EXPECT_EQ(prefix, 3u);
  std::vector<char> first_full(node->second.bytes.begin() + prefix, node->second.bytes.end());
  g->second.remote.real()->size = 99;
  t->journal_item(g);
  EXPECT_EQ(node->second.prefix_length, prefix);
  EXPECT_EQ(node->second.bytes[2], static_cast<char>(record_removal));
  EXPECT_NE(std::vector<char>(node->second.bytes.begin() + prefix, node->second.bytes.end()), first_full);

  // A folder's removal drops every record below it.
  t->journal_item(t->store.find(L"d\\f"));
  EXPECT_TRUE(t->journal.find(L"d\\f") != t->journal.end());
  auto d = t->store.find(L"d");
  d->second.remote.reset();
  d->second.synced.reset();
  t->journal_item(d);
  EXPECT_TRUE(t->journal.find(L"d\\f") == t->journal.end());

  // The frame holds only changes, so it is appended to an image of the index as it was before
  // them. Loading both must give the changed state: "d" is gone and "g" has size 99 instead of 7.
  // Writing the frame also empties the journal.
  std::vector<char> image;
  stream_test_index()->write_image(image);
  ASSERT_TRUE(t->write_journal_frame(image));
  EXPECT_TRUE(t->journal.empty());
  stream_test_read r = stream_test_load(image);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.data->frame_count, 2u);
  EXPECT_TRUE(r.index->store.find(L"d") == r.index->store.end());
  EXPECT_EQ(r.index->store.find(L"g")->second.remote_size(), 99u);
}
