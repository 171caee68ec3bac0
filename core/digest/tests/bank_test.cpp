/*
 * Drives the digest bank against real bucket files in a temporary folder. The bank works on a
 * thread of its own and answers through an I/O context, which the fixture runs on the test's
 * thread until the answer arrives or ten seconds pass. Several tests fill a bank, close it and
 * open another on the same folder, because that shows what reached the disk. File sizes and log
 * lines are compared as well, so a change to the bucket layout or to the messages has to be
 * matched here.
 */
#include "core/digest/digest_bank.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "tools/test_support/temp_folder.hpp"
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using namespace sarvel::core::detail;

namespace {



// The status of a file that does not exist on disk. The index goes into both the identity and the
// time, so different indexes give different files.
file_record fake_status(std::uint32_t index, std::uint64_t size) {
  file_id id;
  id.volume_serial = 0x5150;
  id.index_low = index;
  id.index_high = 7;
  return file_record(kind_file, id, size, 132000000000000000ull + index);
}

// The context comes first and so is destroyed last; banks made in a test are declared after the
// fixture and end before it.
struct bank_fixture {
  boost::asio::io_context core;
  sarvel::test::temp_folder folder;
  std::ostringstream log;

  template <class Done>
  void run_until(Done done) {
    // A limit in real time turns a lost answer into a failed test and not a hang. The assertion
    // leaves only this function, so the calling test goes on after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // An io_context that ran out of work stays stopped, and run_for would return at once without
      // this.
      core.restart();
      core.run_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done());
  }
  // Turns an asynchronous call into a blocking one: start receives the callback to pass on, and
  // the error given to that callback is returned.
  template <class Start>
  boost::system::error_code complete(Start start) {
    bool done = false;
    boost::system::error_code error;
    start([&](const boost::system::error_code& e) {
      done = true;
      error = e;
    });
    run_until([&] { return done; });
    return error;
  }
  boost::system::error_code open(digest_bank& bank, const fs::path& p) {
    return complete([&](auto h) { bank.async_open(p, h); });
  }
  boost::system::error_code add(digest_bank& bank, const file_record& s, const digest_ptr& d) {
    return complete([&](auto h) { bank.async_add(s, d, h); });
  }
  boost::system::error_code add_content(digest_bank& bank, const digest_ptr& d) {
    return complete([&](auto h) { bank.async_add_content(d, h); });
  }
  boost::system::error_code add_by_hash(digest_bank& bank, const file_record& s, const sha256_hash& h) {
    return complete([&](auto handler) { bank.async_add_by_hash(s, h, handler); });
  }
  // Like complete, but it also brings back the digest that comes with the answer.
  std::pair<boost::system::error_code, digest_ptr> read(digest_bank& bank, const sha256_hash& h) {
    bool done = false;
    std::pair<boost::system::error_code, digest_ptr> result;
    bank.async_read(h, [&](const boost::system::error_code& e, const digest_ptr& d) {
      done = true;
      result = {e, d};
    });
    run_until([&] { return done; });
    return result;
  }
  // A real file and the status the bank keys it by.
  file_record real_file(const std::wstring& name, const std::string& content) {
    const fs::path p = folder.write_file(name, content);
    boost::system::error_code error;
    file_record s(error, p, false);
    EXPECT_FALSE(error) << error.message();
    return s;
  }
};

// The bank answers a lookup with both hashes, so both have to agree with the digest.
bool same_pair(const digest_bucket::hash_pair& pair, const digest_ptr& d) {
  return pair.sha256 == d->sha256 && pair.md5 == d->md5;
}

// Wine 8 cannot open files by identity (OpenFileById), so a bank there
// cannot confirm at open that a stored file state is still current.
bool opens_by_identity(const file_record& s) {
  boost::system::error_code error;
  file_record by_id;
  by_id.read_by_id(error, s.id);
  return !error && same_file_status(by_id, s);
}

std::string read_bytes(const fs::path& p) { return sarvel::test::temp_folder::read_file(p); }

// Truncates first, so an empty string leaves a file of zero bytes.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
}

}  // namespace

// A name counts as a bucket if the prefix, in either case, is followed by digits and nothing else.
// No digit, a letter, an extension or a trailing space rules it out.
TEST(digest_bank, bucket_names) {
  const struct {
    const wchar_t* name;
    bool is_bucket;
  } names[] = {
      {L"~digest-000", true}, {L"~DIGEST-005", true}, {L"~Digest-1000", true}, {L"~digest-", false},
      {L"~digest-12a", false}, {L"~digest-7.bak", false}, {L"digest-001", false}, {L"~digest-00 ", false},
  };
  for (const auto& n : names) EXPECT_EQ(digest_bank::is_bucket_name(n.name), n.is_bucket) << n.name;
  // Numbers are padded to three digits, and 1000 simply takes four.
  EXPECT_EQ(digest_bank::bucket_name(0), L"~digest-000");
  EXPECT_EQ(digest_bank::bucket_name(42), L"~digest-042");
  EXPECT_EQ(digest_bank::bucket_name(999), L"~digest-999");
  EXPECT_EQ(digest_bank::bucket_name(1000), L"~digest-1000");
}

// A bank that is not open answers 995 to adds and reads and finds nothing. The same holds after a
// close and after a failed open.
TEST(digest_bank, refuses_work_until_open) {
  bank_fixture f;
  digest_bank bank(f.core, &f.log);
  const digest_ptr d = build(pattern(3000, 1));
  EXPECT_EQ(f.add(bank, fake_status(1, 3000), d).value(), 995);
  EXPECT_EQ(f.add_content(bank, d).value(), 995);
  EXPECT_EQ(f.add_by_hash(bank, fake_status(1, 3000), d->sha256).value(), 995);
  EXPECT_EQ(f.read(bank, d->sha256).first.value(), 995);
  EXPECT_TRUE(bank.find(fake_status(1, 3000)).empty());
  EXPECT_FALSE(bank.contains(d->sha256));

  // Closed while opening: the open still hears back once.
  int calls = 0;
  boost::system::error_code open_error;
  bank.async_open(f.folder.path(), [&](const boost::system::error_code& e) {
    ++calls;
    open_error = e;
  });
  // The close races with the open, so success and 995 are both accepted below; what counts is a
  // single answer.
  bank.close();
  f.run_until([&] { return calls > 0; });
  // Runs whatever is still queued, so that a second answer would be counted.
  f.core.restart();
  f.core.poll();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(!open_error || open_error.value() == 995) << open_error.message();
  EXPECT_EQ(f.add_content(bank, d).value(), 995);

  // A plain file and a missing folder are refused alike, and the bank stays closed after both, as
  // the last add shows.
  const fs::path not_a_folder = f.folder.write_file(L"plain.txt", "x");
  EXPECT_EQ(f.open(bank, not_a_folder).value(), 10022);
  EXPECT_EQ(f.open(bank, f.folder / L"missing").value(), 10022);
  EXPECT_EQ(f.add_content(bank, d).value(), 995);
}

// Follows one digest from the first add to the log: the bucket appears with the first add,
// repeated content costs no data, and unknown hashes are answered with 3.
TEST(digest_bank, first_add_creates_a_bucket_and_stores_once) {
  bank_fixture f;
  digest_bank bank(f.core, &f.log);
  ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
  // Opening an empty folder creates nothing.
  EXPECT_FALSE(fs::exists(f.folder / L"~digest-000"));
  EXPECT_EQ(f.open(bank, f.folder.path()), no_error);  // already open there

  const digest_ptr d = build(pattern(30000, 2));
  const file_record first = fake_status(1, 30000), second = fake_status(2, 30000);
  bool added = false;
  // Not sent through the fixture's add, which would wait: the lookups below must run while the
  // answer is outstanding.
  bank.async_add(first, d, [&](const boost::system::error_code& e) {
    EXPECT_FALSE(e);
    added = true;
  });
  // Known before it reaches the disk.
  EXPECT_TRUE(same_pair(bank.find(first), d));
  EXPECT_TRUE(bank.contains(d->sha256));
  f.run_until([&] { return added; });

  const fs::path bucket = f.folder / L"~digest-000";
  const std::string bytes = read_bytes(bucket);
  // Stops here if the file is no longer than its index area of 102400 + 36 bytes.
  ASSERT_GT(bytes.size(), 102436u);
  EXPECT_EQ(bytes.size(), 102436 + digest_serialized_size(30000));  // capacity 102,400 behind a 36-byte trailer

  // Same status and content again: at once, nothing written.
  EXPECT_EQ(f.add(bank, first, d), no_error);
  // Same content for another file: a record, no data.
  EXPECT_EQ(f.add_by_hash(bank, second, d->sha256), no_error);
  // The lookup returns the MD5 too, although only the SHA-256 was passed in.
  EXPECT_TRUE(same_pair(bank.find(second), d));
  // Records go into space reserved in the index, so the file keeps its length.
  EXPECT_EQ(read_bytes(bucket).size(), bytes.size());
  // A hash alone cannot bring in new content: the bank has to hold the digest already.
  EXPECT_EQ(f.add_by_hash(bank, fake_status(3, 10), build("other")->sha256).value(), 3);

  const auto r = f.read(bank, d->sha256);
  // Fatal, because the lines below use the digest.
  ASSERT_EQ(r.first, no_error);
  ASSERT_TRUE(r.second);
  EXPECT_EQ(r.second->sha256, d->sha256);
  EXPECT_EQ(r.second->frame_count(), d->frame_count());
  EXPECT_EQ(f.read(bank, build("unknown")->sha256).first.value(), 3);
  // Closed before the log is read, since the bank writes to it while it works.
  bank.close();
  EXPECT_NE(f.log.str().find("~digest-000\" created OK\n"), std::string::npos) << f.log.str();
  EXPECT_NE(f.log.str().find("DIGEST " + d->sha256.to_hex().substr(0, 8) + " add OK\n"), std::string::npos);
}

// The core's stop writes the records still waiting for their batch timer,
// so that a close soon after it loses none of them.
TEST(digest_bank, stop_writes_the_waiting_records_without_the_batch_timer) {
  bank_fixture f;
  digest_bank bank(f.core, &f.log);
  ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
  // The first add creates the bucket; the second is handed to it at once.
  ASSERT_EQ(f.add(bank, fake_status(1, 3000), build(pattern(3000, 1))), no_error);
  bool added = false;
  boost::system::error_code error;
  const auto asked = std::chrono::steady_clock::now();
  bank.async_add(fake_status(2, 3000), build(pattern(3000, 2)), [&](const boost::system::error_code& e) {
    added = true;
    error = e;
  });
  bank.stop();
  // Without the stop the record waits 200 ms for its batch.
  while (!added && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(150)) {
    // Polling returns at once when nothing is ready, so the loop keeps to its 150 ms, which end
    // before the batch would be due.
    f.core.restart();
    f.core.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(added) << "still waiting for the batch timer";
  // Waits on even after a failed check, because the callback writes to variables of this test.
  f.run_until([&] { return added; });
  EXPECT_EQ(error, no_error);
  bank.close();
}

// Six file records and six records of content alone have to come back from disk. File records
// depend on the file still being in its stored state; content records do not.
TEST(digest_bank, records_survive_a_restart) {
  bank_fixture f;
  // The bank gets a subfolder, so the real files do not lie among its buckets.
  const fs::path data = f.folder / L"data";
  fs::create_directory(data);
  std::vector<std::pair<file_record, digest_ptr>> files;
  std::vector<digest_ptr> contents;
  {
    digest_bank bank(f.core, &f.log);
    ASSERT_EQ(f.open(bank, data), no_error);
    for (int i = 0; i < 6; ++i) {
      // Size and seed change with i, so the twelve digests differ from one another.
      const std::string content = pattern(5000 + 1000 * i, 10 + i);
      files.emplace_back(f.real_file(L"file" + std::to_wstring(i), content), build(content));
      ASSERT_EQ(f.add(bank, files.back().first, files.back().second), no_error) << i;
      contents.push_back(build(pattern(700 * (i + 1), 20 + i)));
      ASSERT_EQ(f.add_content(bank, contents.back()), no_error) << i;
    }
  }  // destroyed without an explicit close
  digest_bank reopened(f.core, &f.log);
  ASSERT_EQ(f.open(reopened, data), no_error);
  // The expected result for the file records: where files cannot be opened by identity, they must
  // be missing and not merely unchecked.
  const bool confirmed = opens_by_identity(files.front().first);
  for (const auto& file : files) {
    EXPECT_EQ(same_pair(reopened.find(file.first), file.second), confirmed);
    const auto r = f.read(reopened, file.second->sha256);
    // With its file record unconfirmed, the content is not served either.
    ASSERT_EQ(r.first.value(), confirmed ? 0 : 3);
    if (confirmed) {
      EXPECT_EQ(r.second->md5, file.second->md5);
    }
  }
  for (const auto& d : contents) {
    EXPECT_TRUE(reopened.contains(d->sha256));
    // Content added without a file is found by a status that holds nothing but its size.
    EXPECT_TRUE(same_pair(reopened.find(file_record(d->size)), d));
    EXPECT_EQ(f.read(reopened, d->sha256).first, no_error);
  }
  reopened.close();
  // The count covers the twelve records in the index, including file records that could not be
  // confirmed.
  EXPECT_NE(f.log.str().find("~digest-000\" open OK (12 / "), std::string::npos) << f.log.str();
}

// One good bucket lies beside six damaged ones. Opening must succeed, serve the good one and log
// an error for each of the others.
TEST(digest_bank, damaged_buckets_are_skipped_and_the_good_ones_served) {
  bank_fixture f;
  const fs::path first = f.folder / L"first", data = f.folder / L"data";
  fs::create_directory(first);
  fs::create_directory(data);
  std::vector<digest_ptr> contents;
  {
    digest_bank bank(f.core, nullptr);
    ASSERT_EQ(f.open(bank, first), no_error);
    for (int i = 0; i < 4; ++i) {
      contents.push_back(build(pattern(4000 + i, 30 + i)));
      ASSERT_EQ(f.add_content(bank, contents.back()), no_error);
    }
  }
  // Read after the bank is gone, so the bytes are complete.
  const std::string good = read_bytes(first / L"~digest-000");
  // That is 228 bytes of records and then the trailer, 264 in total.
  const std::size_t index_bytes = 4 * 57 + 36;  // four 57-byte records and the trailer
  ASSERT_GT(good.size(), index_bytes);
  std::string bad_trailer = good;
  // Byte 259 lies in the trailer, which covers 228 to 263.
  bad_trailer[index_bytes - 5] ^= 0x20;
  std::string bad_record = good;
  // Byte 100 lies in the second record, which covers 57 to 113, so the trailer itself is intact.
  bad_record[100] ^= 0x01;
  // Stored in capitals to show that the bucket is found whatever the case of its name.
  write_bytes(data / L"~DIGEST-000", good);
  write_bytes(data / L"~digest-001", good.substr(0, index_bytes - 10));  // cut inside the trailer
  write_bytes(data / L"~digest-002", bad_trailer);
  write_bytes(data / L"~digest-003", bad_record);
  write_bytes(data / L"~digest-004", pattern(5000, 99));  // garbage
  write_bytes(data / L"~digest-005", "");
  write_bytes(data / L"~digest-006", std::string(300, '\xff'));  // an endless varint

  digest_bank bank(f.core, &f.log);
  ASSERT_EQ(f.open(bank, data), no_error);
  for (const auto& d : contents) {
    EXPECT_TRUE(bank.contains(d->sha256));
    EXPECT_TRUE(same_pair(bank.find(file_record(d->size)), d));
    const auto r = f.read(bank, d->sha256);
    EXPECT_EQ(r.first, no_error);
  }
  // New content goes to the good bucket; the damaged files are left as they were.
  const digest_ptr fresh = build(pattern(100000, 5));
  EXPECT_EQ(f.add_content(bank, fresh), no_error);
  EXPECT_TRUE(bank.contains(fresh->sha256));
  bank.close();
  // Growth of the good file shows where the fresh digest went.
  EXPECT_GT(read_bytes(data / L"~DIGEST-000").size(), good.size());
  EXPECT_EQ(read_bytes(data / L"~digest-002"), bad_trailer);
  EXPECT_EQ(read_bytes(data / L"~digest-003"), bad_record);
  EXPECT_EQ(read_bytes(data / L"~digest-004"), pattern(5000, 99));
  const std::string log = f.log.str();
  for (const wchar_t* name : {L"001", L"002", L"003", L"004", L"005", L"006"}) {
    const std::string line = "~digest-" + fs::path(name).string() + "\" open error \a (\"";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Four records, their 4 x 57 = 228 bytes and the capacity; the name is logged as it is spelled
  // on disk.
  EXPECT_NE(log.find("~DIGEST-000\" open OK (4 / 228 / 102400)"), std::string::npos) << log;
}

// Empty files cannot be opened as buckets but still occupy their numbers, so with 000 and 002
// present the new bucket is 001 and both files stay empty.
TEST(digest_bank, new_bucket_takes_the_lowest_free_number) {
  bank_fixture f;
  write_bytes(f.folder / L"~digest-000", "");
  write_bytes(f.folder / L"~digest-002", "");
  digest_bank bank(f.core, nullptr);
  ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
  EXPECT_EQ(f.add_content(bank, build(pattern(100, 1))), no_error);
  bank.close();
  EXPECT_GT(fs::file_size(f.folder / L"~digest-001"), 102436u);
  EXPECT_EQ(fs::file_size(f.folder / L"~digest-000"), 0u);
  EXPECT_EQ(fs::file_size(f.folder / L"~digest-002"), 0u);
}

// Two files are recorded and one is altered while no bank is open. The untouched one is the
// control: it shows that records do load where they can be confirmed.
TEST(digest_bank, a_changed_file_is_not_loaded_again) {
  bank_fixture f;
  const fs::path data = f.folder / L"data";
  fs::create_directory(data);
  const file_record kept = f.real_file(L"kept.bin", pattern(3000, 1));
  const file_record changed = f.real_file(L"changed.bin", pattern(3000, 2));
  {
    digest_bank bank(f.core, nullptr);
    ASSERT_EQ(f.open(bank, data), no_error);
    ASSERT_EQ(f.add(bank, kept, build(pattern(3000, 1))), no_error);
    ASSERT_EQ(f.add(bank, changed, build(pattern(3000, 2))), no_error);
  }
  {
    // Appending makes the file 3004 bytes long, so its stored state no longer holds.
    std::ofstream out((f.folder / L"changed.bin").string(), std::ios::binary | std::ios::app);
    out << "more";
  }
  digest_bank bank(f.core, nullptr);
  ASSERT_EQ(f.open(bank, data), no_error);
  // Where opening by identity does not work, even the unchanged file is expected to be missing.
  EXPECT_EQ(bank.find(kept).empty(), !opens_by_identity(kept));
  EXPECT_TRUE(bank.find(changed).empty());
  boost::system::error_code error;
  // The new state was not added, so the old digest must not be returned for it.
  EXPECT_TRUE(bank.find(file_record(error, f.folder / L"changed.bin", false)).empty());
}

// The damage is not noticed at open, where the content still counts as present. The first read
// fails with 10022 and makes the bank forget it, so the second is answered with 3.
TEST(digest_bank, a_content_that_cannot_be_read_back_is_forgotten) {
  bank_fixture f;
  const digest_ptr d = build(pattern(20000, 4));
  {
    digest_bank bank(f.core, nullptr);
    ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
    ASSERT_EQ(f.add_content(bank, d), no_error);
  }
  // Damage the stored digest's SHA-256, not the index.
  const fs::path bucket = f.folder / L"~digest-000";
  std::string bytes = read_bytes(bucket);
  // Makes sure the file ends with the stored digest, since the next line changes its last byte.
  ASSERT_EQ(bytes.size(), 102436 + digest_serialized_size(20000));
  bytes[bytes.size() - 1] ^= 0x40;
  write_bytes(bucket, bytes);

  digest_bank bank(f.core, &f.log);
  ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
  EXPECT_TRUE(bank.contains(d->sha256));
  EXPECT_EQ(f.read(bank, d->sha256).first.value(), 10022);
  EXPECT_FALSE(bank.contains(d->sha256));
  EXPECT_EQ(f.read(bank, d->sha256).first.value(), 3);
  bank.close();
  EXPECT_NE(f.log.str().find("DIGEST " + d->sha256.to_hex().substr(0, 8) + " read error \a"), std::string::npos)
      << f.log.str();
}

// With six buckets the smallest is retired: it still serves its content but takes no more writes.
TEST(digest_bank, more_than_five_buckets_retire_the_smallest) {
  bank_fixture f;
  // Six buckets; the smallest has the least free space and would take the
  // next add unless it was retired. It holds one content.
  const digest_ptr held = build(pattern(3000, 7));
  {
    boost::asio::io_context io;
    // The first bucket is the smallest and the other five are equal, so there is no doubt which
    // one is retired.
    const std::uint64_t capacities[] = {102400, 200000, 200000, 200000, 200000, 200000};
    for (std::uint32_t i = 0; i < 6; ++i) {
      digest_bucket b(io, nullptr);
      bool done = false;
      const auto note = [&](const boost::system::error_code& e) {
        EXPECT_FALSE(e);
        done = true;
      };
      // The buckets are made directly, without a bank, to control their capacities; they are gone
      // again before the bank opens the folder.
      b.create(f.folder / digest_bank::bucket_name(i), capacities[i], note);
      while (!done) io.run_one();
      if (i == 0) {
        done = false;
        // The digest is stored in bucket 0 only, which matters for the lookup by hash further
        // down.
        ASSERT_TRUE(b.add(file_record(held->size), held, note));
        while (!done) io.run_one();
      }
    }
  }
  const auto size_of = [&](std::uint32_t i) { return fs::file_size(f.folder / digest_bank::bucket_name(i)); };
  const auto smallest_before = size_of(0);
  digest_bank bank(f.core, nullptr);
  ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
  ASSERT_EQ(f.add_content(bank, build(pattern(5000, 6))), no_error);
  EXPECT_EQ(size_of(0), smallest_before);
  const auto first_active = size_of(1);
  // An unused bucket of this capacity takes 200000 + 36 bytes, so anything longer holds a digest.
  EXPECT_GT(first_active, 200036u);

  // A file with content that only the retired bucket holds: the digest is
  // read back from there and stored again where new digests go.
  const file_record other = fake_status(9, held->size);
  ASSERT_EQ(f.add_by_hash(bank, other, held->sha256), no_error);
  EXPECT_TRUE(same_pair(bank.find(other), held));
  bank.close();
  EXPECT_EQ(size_of(0), smallest_before);
  // Exactly one more digest: the copy of the one read from the retired bucket.
  EXPECT_EQ(size_of(1), first_active + digest_serialized_size(held->size));
}

// The folder disappears after the open, so the bucket for the first adds cannot be made. Both adds
// must hear of it, and neither may be left without an answer.
TEST(digest_bank, a_bucket_that_cannot_be_created_fails_the_waiting_adds) {
  bank_fixture f;
  const fs::path data = f.folder / L"data";
  fs::create_directory(data);
  digest_bank bank(f.core, &f.log);
  ASSERT_EQ(f.open(bank, data), no_error);
  // Works because the open left the folder empty.
  fs::remove(data);
  bool first_done = false;
  boost::system::error_code first_error;
  // Not waited for here, so the second add is asked while this one is still unanswered.
  bank.async_add_content(build(pattern(100, 1)), [&](const boost::system::error_code& e) {
    first_done = true;
    first_error = e;
  });
  const auto second_error = f.add_content(bank, build(pattern(200, 2)));
  f.run_until([&] { return first_done; });
  EXPECT_EQ(first_error.value(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(second_error.value(), ERROR_PATH_NOT_FOUND);
  bank.close();
  EXPECT_NE(f.log.str().find("~digest-000\" create error \a"), std::string::npos) << f.log.str();
}

TEST(digest_bank, a_bucket_mostly_of_dead_records_is_retired) {
  // Records of fake files here are 66 bytes (offset 2, hashes 48, identity
  // 3 + 1 + 1, time 9, size 2), so a bucket of 400 bytes of records holds
  // E = 6. Each new state of a file kills the record of its previous state;
  // the bucket is retired once 2 x D > E, that is at the fourth dead record.
  struct test_case {
    // Three dead records give 2 x 3 = 6, which is not above 6; four give 8, which is. The two
    // cases stand on either side of the limit.
    int new_states;
    bool retired;
  } cases[] = {{3, false}, {4, true}};
  for (const auto& c : cases) {
    bank_fixture f;
    {
      boost::asio::io_context io;
      digest_bucket small(io, nullptr);
      bool done = false;
      // Created directly, to get a capacity far below what the bank gives a new bucket.
      small.create(f.folder / digest_bank::bucket_name(0), 400, [&](const boost::system::error_code& e) {
        EXPECT_FALSE(e);
        done = true;
      });
      while (!done) io.run_one();
    }
    const fs::path small_file = f.folder / digest_bank::bucket_name(0);
    // The same identity and size with a later time: to the bank, a new state of the same file.
    const auto state = [](std::uint32_t index, std::uint32_t version) {
      file_record s = fake_status(index, 3000);
      return file_record(kind_file, s.id, 3000, 132000000000000000ull + 1000 * version + index);
    };
    // Raised with each add, so the contents differ and a digest is stored each time.
    unsigned seed = 40;
    digest_bank bank(f.core, nullptr);
    ASSERT_EQ(f.open(bank, f.folder.path()), no_error);
    ASSERT_EQ(f.add(bank, state(1, 0), build(pattern(3000, seed++))), no_error);
    ASSERT_EQ(f.add(bank, state(2, 0), build(pattern(3000, seed++))), no_error);
    for (int n = 1; n <= c.new_states; ++n) {
      // Alternates between the two files: n = 1 to 4 gives file 1 version 1, file 2 version 1,
      // file 1 version 2, file 2 version 2. Each of these replaces the state before it.
      const file_record next = state(n % 2 ? 1 : 2, (n + 1) / 2);
      ASSERT_EQ(f.add(bank, next, build(pattern(3000, seed++))), no_error) << n;
    }
    // The add that kills the fourth record still lands where it was headed;
    // the next content finds the bucket retired.
    const std::uintmax_t before_fresh = fs::file_size(small_file);
    const digest_ptr fresh = build(pattern(3000, seed++));
    ASSERT_EQ(f.add(bank, fake_status(3, 3000), fresh), no_error);
    EXPECT_TRUE(same_pair(bank.find(fake_status(3, 3000)), fresh));
    bank.close();
    // A second bucket appears exactly when the first was retired.
    EXPECT_EQ(c.retired, fs::exists(f.folder / digest_bank::bucket_name(1))) << c.new_states;
    // If retired, the small file keeps its length; otherwise it grows by the fresh digest.
    EXPECT_EQ(c.retired ? before_fresh : before_fresh + digest_serialized_size(3000), fs::file_size(small_file))
        << c.new_states;
  }
}

namespace {

// A log that stops the bank's thread at its first "add OK" line, after the
// answer is on its way, until the test lets it go.
class held_log_buffer : public std::stringbuf {
public:
  // Atomic because the bank's thread and the test's thread signal each other through these two
  // flags.
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};

protected:
  // Called when the stream is flushed, on the thread that wrote the line, so waiting here holds up
  // that thread.
  int sync() override {
    if (!passed_ && str().find(" add OK") != std::string::npos) {
      // Set before the wait, so later flushes pass straight through.
      passed_ = true;
      holding = true;
      // The limit lets the bank's thread go on even if the test fails before it releases the log.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

private:
  bool passed_ = false;
};

// Owns a bank and reports when and on which thread it was destroyed.
struct bank_owner {
  std::unique_ptr<digest_bank> bank;
  std::atomic<bool>* gone = nullptr;
  std::thread::id* ended_on = nullptr;
  ~bank_owner() {
    // The bank ends first, so the flag also says that its close returned. The flag is set last
    // because the test reads the plain thread id once it sees the flag.
    bank.reset();
    *ended_on = std::this_thread::get_id();
    *gone = true;
  }
};

}  // namespace

// The last owner of a bank can let go inside a handler on the bank's own
// thread: closing there must not wait for that thread.
TEST(digest_bank, its_last_owner_may_let_go_on_the_bank_thread) {
  bank_fixture f;
  // The log, the flag and the thread id are declared before the owner, because its destructor and
  // the bank use them.
  held_log_buffer buffer;
  std::ostream log(&buffer);
  std::atomic<bool> gone{false};
  std::thread::id ended_on;
  auto owner = std::make_shared<bank_owner>();
  owner->gone = &gone;
  owner->ended_on = &ended_on;
  owner->bank.reset(new digest_bank(f.core, &log));
  ASSERT_EQ(f.open(*owner->bank, f.folder.path()), no_error);

  const digest_ptr d = build(pattern(3000, 4));
  bool answered = false;
  // The answer captures the owner, so the bank is kept alive by its own pending callback.
  owner->bank->async_add_content(d, [owner, &answered](const boost::system::error_code& e) {
    EXPECT_FALSE(e);
    answered = true;
  });
  // From here on only copies of the callback hold the owner.
  owner.reset();
  f.run_until([&] { return answered; });
  // Only the bank thread's copy of the answer still holds the owner now.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!buffer.holding && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Fatal, because without the held thread the order of the steps below proves nothing.
  ASSERT_TRUE(buffer.holding);
  // The held thread still has its copy of the callback, so the bank must still exist.
  EXPECT_FALSE(gone);
  buffer.released = true;
  while (!gone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(gone);
  // The core runs on the test's own thread, so a different thread here means that the bank was not
  // destroyed by an answer run on the core.
  EXPECT_NE(std::this_thread::get_id(), ended_on);

  // What was added before stays readable.
  digest_bank reopened(f.core, &f.log);
  // Opening the same folder again also shows that the closed bank left its bucket in a usable
  // state.
  ASSERT_EQ(f.open(reopened, f.folder.path()), no_error);
  EXPECT_TRUE(reopened.contains(d->sha256));
  reopened.close();
}
