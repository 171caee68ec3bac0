/*
 * Feeds hand-written cloud answers through the stream parser into an index and checks the
 * decisions that come out. A small builder encodes records into bytes, the sink decodes them into
 * a queue of entries, and the apply helper hands these to the index in queue order. The tests then
 * look at the reported codes, the stored index version and the names chosen on the local side. An
 * answer that is cut short must leave the index untouched.
 */
#include "core/trinity/index_stream.hpp"
#include "core/trinity/trinity.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace sarvel::core::detail;

namespace {

// Encodes records in the order the sink reads them, so the fields must not be rearranged. Each
// starts with a number for its type: 0 removed, 1 file, 2 folder. The methods return the object so
// that calls can be chained.
struct remote_test_body {
  std::vector<char> bytes;
  // The content character fills both hashes, so changing 'x' to 'y' means new content, while the
  // size stays 3.
  remote_test_body& file(const std::string& path, char content = 'x') {
    stream_writer w(bytes);
    w.varint32(1);
    w.text("id:" + path);
    std::vector<char> md5(16, content), sha(32, content);
    w.bytes(md5.data(), 16);
    w.bytes(sha.data(), 32);
    w.varint64(3);
    w.text(path);
    return *this;
  }
  remote_test_body& folder(const std::string& path) {
    stream_writer w(bytes);
    w.varint32(2);
    w.text("id:" + path);
    w.text(path);
    return *this;
  }
  remote_test_body& gone(const std::string& path) {
    stream_writer w(bytes);
    w.varint32(0);
    w.text(path);
    return *this;
  }
};

using remote_test_codes = std::vector<std::pair<std::wstring, int>>;

// What the core does with an applied answer: every removal, then every item
// and listing, each handed to the index's cloud entry points.
remote_test_codes remote_test_apply(trinity& t, const remote_test_body& body, const std::string& etag, bool whole,
                                    std::uint32_t count) {
  auto queue = std::make_shared<index_entry_queue>();
  trinity_remote_sink sink(queue, etag, whole, count);
  sink.write(body.bytes.data(), body.bytes.size());
  sink.finish();
  remote_test_codes codes;
  // An answer with fewer records than announced never becomes complete, and it is dropped before
  // any entry reaches the index.
  if (!queue->complete) return codes;
  auto record = [&](trinity::const_iterator it, trinity::event e) {
    if (e < trinity::remote_added || e == trinity::conflict)
      codes.emplace_back(t.store.path_of(it).native(), static_cast<int>(e));
  };
  // A whole index without items would leave the loop nothing to apply, so a listing is asked for
  // explicitly.
  if (whole && queue->empty()) queue->ensure_listing("", etag);
  while (!queue->empty()) {
    // This refers to the front element itself, so the pop has to come after its last use.
    index_entry& e = queue->front();
    if (e.kind == index_entry::removal)
      t.remove_remote_url_item(e.path, e.text, record);
    else if (e.kind == index_entry::item)
      t.set_remote_url_item(e.path, *e.remote, record);
    else
      t.apply_remote_listing(e.path, *e.children, e.text, record);
    queue->pop();
  }
  // The version only moves forward. Revisions are compared as numbers: "100" follows "99",
  // although plain text order would put it first.
  if (revision_less(t.index_version, etag)) t.set_index_version(etag);
  return codes;
}

}  // namespace

TEST(TrinityRemote, WholeIndexThenChanges) {
  std::ostringstream log;
  trinity t(&log);
  t.loaded = true;
  t.initial_state_marked = true;
  // Only the local side is ready beforehand; the cloud side has to come from applying the whole
  // index.
  t.store.end()->second.flags = trinity_item::local_ready;
  remote_test_body whole;
  whole.folder("Docs").file("Docs/a.txt").file("top.bin").folder("Empty");
  remote_test_codes codes = remote_test_apply(t, whole, "99", true, 4);
  // The order is not that of the body: the top level comes first, folders before files, and the
  // content of Docs follows once Docs itself is known.
  remote_test_codes expected = {{L"Docs", trinity::create_local_directory},
                                {L"Empty", trinity::create_local_directory},
                                {L"top.bin", trinity::download},
                                {L"Docs\\a.txt", trinity::download}};
  EXPECT_EQ(codes, expected) << log.str();
  EXPECT_EQ(t.index_version, "99");

  // A truncated whole index changes nothing.
  remote_test_body more = whole;
  more.file("Docs/b.txt");
  // Five records are sent but nine announced, so the answer counts as truncated.
  EXPECT_TRUE(remote_test_apply(t, more, "99", true, 9).empty());
  EXPECT_TRUE(t.store.find(L"Docs\\b.txt") == t.store.end());

  // Pretend the downloads finished: both sides agree.
  for (auto it = t.store.begin(); it != t.store.end(); ++it) {
    trinity_item& item = it->second;
    trinity_item::local_item l;
    const bool dir = item.remote_is_directory();
    l.record = dir ? file_record(true) : file_record(std::uint64_t(3));
    l.record.kind_word.assign(dir ? 2 : 1, dir ? 4 : 2);
    if (!dir) l.digests = item.remote.real()->digests;
    // The digests and the identity are taken from the real cloud record, so this must happen
    // before set_marker replaces it.
    item.synced.reset(new trinity_item::synced_item(l, item.remote.real()->identity));
    item.local.set_marker();
    item.remote.set_marker();
  }

  // Version 100 after 99: the change is newer, not older.
  remote_test_body changes;
  changes.file("Docs/a.txt", 'y').gone("top.bin");
  codes = remote_test_apply(t, changes, "100", false, 2);
  // The removal comes first although it was written second, because removals are applied before
  // items.
  expected = {{L"top.bin", trinity::delete_local}, {L"Docs\\a.txt", trinity::download}};
  EXPECT_EQ(codes, expected) << log.str();
  EXPECT_EQ(t.index_version, "100");
  EXPECT_EQ(log.str().find("will be ignored"), std::string::npos);

  // An older change is ignored.
  remote_test_body stale;
  stale.file("Docs/a.txt", 'z');
  EXPECT_TRUE(remote_test_apply(t, stale, "98", false, 1).empty());
  EXPECT_NE(log.str().find("will be ignored"), std::string::npos);
}

TEST(TrinityRemote, CaseVariantsInTheCloudGetNumberedNames) {
  std::ostringstream log;
  trinity t(&log);
  t.loaded = true;
  t.initial_state_marked = true;
  t.store.end()->second.flags = 0x3;
  remote_test_body whole;
  whole.file("a.txt", 'p').file("A.txt", 'q');
  remote_test_apply(t, whole, "5", true, 2);
  ASSERT_EQ(t.store.size(), 2);
  EXPECT_TRUE(t.store.find(L"A.txt") != t.store.end());
  // A.txt sorts before a.txt and keeps its name although it arrived second. The other is stored as
  // "a (2).txt" but keeps a.txt as its cloud name, which is what cloud_url and lookup_path work
  // with.
  auto numbered = t.store.find(L"a (2).txt");
  ASSERT_TRUE(numbered != t.store.end()) << log.str();
  EXPECT_EQ(numbered->second.remote_cloud_name(), "a.txt");
  EXPECT_EQ(t.cloud_url(numbered), "a.txt");
  EXPECT_TRUE(t.lookup_path("a.txt") == numbered);
}
