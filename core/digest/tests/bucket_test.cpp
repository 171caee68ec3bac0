#include "core/digest/digest_bucket.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "core/digest/varint.hpp"
#include "tools/test_support/temp_folder.hpp"
#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <thread>

using namespace sarvel::core::detail;

namespace {



file_record status_of(std::uint32_t index, std::uint64_t size, std::uint64_t time = 132000000000000000ull) {
  file_id id;
  id.volume_serial = 0x1234;
  id.index_low = index;
  id.index_high = 1;
  return file_record(kind_file, id, size, time);
}

struct result {
  bool done = false;
  boost::system::error_code error;
  digest_ptr d;
};

// Runs the bucket's I/O service until the handler has run.
struct bucket_fixture {
  boost::asio::io_context io;
  sarvel::test::temp_folder folder;
  boost::filesystem::path path = folder / L"~digest-000";

  void wait(result& r) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r.done && std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(r.done);
  }
  digest_bucket::handler_type into(result& r) {
    return [&r](const boost::system::error_code& ec) {
      r.done = true;
      r.error = ec;
    };
  }
  digest_bucket::read_handler read_into(result& r) {
    return [&r](const boost::system::error_code& ec, const digest_ptr& d) {
      r.done = true;
      r.error = ec;
      r.d = d;
    };
  }
  boost::system::error_code create(digest_bucket& b, std::uint64_t capacity = 102400) {
    result r;
    b.create(path, capacity, into(r));
    wait(r);
    return r.error;
  }
  boost::system::error_code open(digest_bucket& b) {
    result r;
    b.open(path, into(r));
    wait(r);
    return r.error;
  }
  boost::system::error_code add(digest_bucket& b, const file_record& s, const digest_ptr& d) {
    result r;
    EXPECT_TRUE(b.add(s, d, into(r)));
    wait(r);
    return r.error;
  }
};

std::string trailer_of(std::uint64_t capacity, const std::string& records = std::string()) {
  std::string fields;
  write_varint(fields, 0);
  write_varint(fields, capacity);
  const std::string hashed = std::string(bucket_version_text, 14) + records + fields;
  const sha256_hash check(hashed);
  return fields + std::string(reinterpret_cast<const char*>(check.data()), 32);
}

}  // namespace

TEST(digest_bucket_file, new_bucket_layout_and_first_record) {
  bucket_fixture f;
  digest_bucket bucket(f.io, nullptr);
  ASSERT_EQ(f.create(bucket), no_error);
  const std::string empty_file = sarvel::test::temp_folder::read_file(f.path);
  EXPECT_EQ(empty_file.substr(0, 4), std::string("\x00\x80\xa0\x06", 4));
  EXPECT_EQ(empty_file, trailer_of(102400));

  const std::string content = pattern(5000, 1);
  const digest_ptr d = build(content);
  const file_record s = status_of(7, content.size(), 300);
  ASSERT_EQ(f.add(bucket, s, d), no_error);

  std::string record = std::string("\xa4\xa0\x06", 3);  // data offset 102436 = 36 + 102400
  record += std::string(reinterpret_cast<const char*>(d->sha256.data()), 32);
  record += std::string(reinterpret_cast<const char*>(d->md5.data()), 16);
  record += std::string("\xb4\x24\x07\x01\xac\x02\x88\x27", 8);  // 0x1234, 7, 1, 300, 5000
  const std::string file = sarvel::test::temp_folder::read_file(f.path);
  ASSERT_EQ(file.size(), 102436 + digest_serialized_size(content.size()));
  EXPECT_EQ(file.substr(0, record.size()), record);
  EXPECT_EQ(file.substr(record.size(), 36), trailer_of(102400, record));
  const bucket_stats stats = bucket.stats();
  EXPECT_EQ(stats.count, 1u);
  EXPECT_EQ(stats.used, record.size());
  EXPECT_EQ(stats.capacity, 102400u);
}

TEST(digest_bucket_file, records_survive_reopen_and_share_content) {
  bucket_fixture f;
  const std::string content = pattern(30000, 2);
  const digest_ptr d = build(content);
  const file_record first = status_of(1, content.size()), second = status_of(2, content.size());
  {
    digest_bucket bucket(f.io, nullptr);
    ASSERT_EQ(f.create(bucket), no_error);
    ASSERT_EQ(f.add(bucket, first, d), no_error);
    const auto size_after_first = boost::filesystem::file_size(f.path);
    ASSERT_EQ(f.add(bucket, second, d), no_error);  // same content: a record, no data
    EXPECT_EQ(boost::filesystem::file_size(f.path), size_after_first);
    const auto count = bucket.stats().count;
    ASSERT_EQ(f.add(bucket, second, d), no_error);  // already stored: nothing new
    EXPECT_EQ(bucket.stats().count, count);
  }
  digest_bucket reopened(f.io, nullptr);
  ASSERT_EQ(f.open(reopened), no_error);
  EXPECT_EQ(reopened.stats().count, 2u);
  // A status read from the disk carries flag bits that a stored record does
  // not; it is still the same state of the file.
  file_record from_disk = first;
  from_disk.kind_word.set_flag(flag_file, true);
  ASSERT_EQ(f.add(reopened, from_disk, d), no_error);
  EXPECT_EQ(reopened.stats().count, 2u);
  int visited = 0;
  reopened.for_each([&](const file_record& s, const digest_bucket::hash_pair& pair) {
    ++visited;
    EXPECT_TRUE(s == first || s == second);
    EXPECT_EQ(pair.sha256, d->sha256);
    EXPECT_EQ(pair.md5, d->md5);
  });
  EXPECT_EQ(visited, 2);
  result r;
  reopened.read(d->sha256, f.read_into(r));
  f.wait(r);
  ASSERT_EQ(r.error, no_error);
  EXPECT_EQ(r.d->frame_count(), d->frame_count());
  EXPECT_EQ(r.d->md5, d->md5);
  result missing;
  reopened.read(sha256_hash(std::string("other")), f.read_into(missing));
  f.wait(missing);
  EXPECT_EQ(missing.error.value(), 10022);
}

TEST(digest_bucket_file, damaged_files_fail_to_open) {
  bucket_fixture f;
  std::string good;
  {
    digest_bucket bucket(f.io, nullptr);
    ASSERT_EQ(f.create(bucket), no_error);
    ASSERT_EQ(f.add(bucket, status_of(1, 100), build(pattern(100, 3))), no_error);
    good = sarvel::test::temp_folder::read_file(f.path);
  }
  // One record (3-byte offset, hashes, identity 2+1+1, time 9, size 1), then the trailer.
  const std::size_t index_length = 3 + 48 + 14 + 36;
  struct damage {
    const char* what;
    std::string bytes;
  };
  std::vector<damage> cases = {
      {"empty file", ""},
      {"cut inside the record", good.substr(0, 20)},
      {"cut before the trailer hash ends", good.substr(0, index_length - 1)},
  };
  for (std::size_t at : {std::size_t(5), std::size_t(40), index_length - 10}) {
    std::string flipped = good;
    flipped[at] ^= 0x01;
    cases.push_back({"flipped byte", flipped});
  }
  for (const auto& c : cases) {
    { std::ofstream(f.path.string(), std::ios::binary | std::ios::trunc) << c.bytes; }
    digest_bucket bucket(f.io, nullptr);
    EXPECT_EQ(f.open(bucket).value(), 10022) << c.what;
    EXPECT_EQ(bucket.stats().count, 0u) << c.what;
    EXPECT_FALSE(bucket.add(status_of(9, 10), build(pattern(10, 4)), {})) << c.what;
  }
}

TEST(digest_bucket_file, full_bucket_refuses_and_queued_digest_reads_back) {
  bucket_fixture f;
  digest_bucket bucket(f.io, nullptr);
  // Offset 97 (34-byte trailer + 63) in 1 byte, hashes, identity 2+1+1, time 9, size 1.
  const std::size_t record_length = 1 + 48 + 14;
  ASSERT_EQ(f.create(bucket, record_length), no_error);
  const digest_ptr d = build(pattern(100, 5));
  result first;
  ASSERT_TRUE(bucket.add(status_of(1, 100), d, f.into(first)));
  // Queued, not yet on disk: a read answers from the queue.
  result queued;
  bucket.read(d->sha256, f.read_into(queued));
  f.wait(queued);
  EXPECT_EQ(queued.error, no_error);
  EXPECT_EQ(queued.d, d);
  f.wait(first);
  EXPECT_EQ(first.error, no_error);
  bool called = false;
  EXPECT_FALSE(bucket.add(status_of(2, 100), d, [&](const boost::system::error_code&) { called = true; }));
  bucket.flush();
  f.io.restart();
  f.io.run_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
}

TEST(digest_bucket_file, records_of_200_ms_go_out_in_one_write_and_flush_does_not_wait) {
  bucket_fixture f;
  digest_bucket bucket(f.io, nullptr);
  ASSERT_EQ(f.create(bucket), no_error);
  const auto since = [](std::chrono::steady_clock::time_point start) { return std::chrono::steady_clock::now() - start; };
  // Runs what is ready, never waiting on the bucket's timer.
  const auto poll_for = [&](std::chrono::milliseconds span, const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done() && since(start) < span) {
      f.io.restart();
      f.io.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  const auto added = std::chrono::steady_clock::now();
  result r[3];
  for (std::uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(bucket.add(status_of(i + 1, 1000), build(pattern(1000, 20 + i)), f.into(r[i])));
  // The contents may be written, but no record before the batch timer ends:
  // the file still begins with its empty trailer.
  poll_for(std::chrono::milliseconds(120), [] { return false; });
  ASSERT_LT(since(added), std::chrono::milliseconds(190)) << "too slow to tell the batch apart";
  for (const auto& one : r) EXPECT_FALSE(one.done);
  EXPECT_EQ('\0', sarvel::test::temp_folder::read_file(f.path).at(0));

  // One write commits all three: when the first handler runs, the others are already posted.
  for (int i = 0; i < 1000 && !r[0].done && !r[1].done && !r[2].done; ++i) {
    f.io.restart();
    f.io.run_one_for(std::chrono::milliseconds(20));
  }
  f.io.restart();
  f.io.poll();
  for (const auto& one : r) {
    EXPECT_TRUE(one.done);
    EXPECT_EQ(no_error, one.error);
  }
  EXPECT_NE('\0', sarvel::test::temp_folder::read_file(f.path).at(0));

  // Flush commits at once instead of after the timer.
  const auto flushed = std::chrono::steady_clock::now();
  result late;
  ASSERT_TRUE(bucket.add(status_of(9, 1000), build(pattern(1000, 30)), f.into(late)));
  bucket.flush();
  poll_for(std::chrono::milliseconds(150), [&] { return late.done; });
  EXPECT_TRUE(late.done) << "still waiting after " << std::chrono::duration_cast<std::chrono::milliseconds>(since(flushed)).count() << " ms";
  f.wait(late);
  EXPECT_EQ(no_error, late.error);

  bucket.close();
  digest_bucket reopened(f.io, nullptr);
  ASSERT_EQ(f.open(reopened), no_error);
  EXPECT_EQ(4u, reopened.stats().count);
}
