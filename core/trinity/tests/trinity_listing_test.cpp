// Local folder listings on real folders in a temporary folder, on a real pool.
#include "core/trinity/trinity_listing.hpp"

#include "core/fs/file_identity.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/tests/link_maker.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace sarvel::core::detail {

using sarvel::test::count_of;
namespace {

namespace fs = boost::filesystem;

// The completions one listing delivers, and a way to wait for the first.
struct listing_outcome_record {
  boost::mutex mutex;
  boost::condition_variable done;
  int calls = 0;
  boost::system::error_code error;
  trinity_listing::result_type result;

  void on_complete(const boost::system::error_code& e, trinity_listing::result_type r) {
    boost::mutex::scoped_lock lock(mutex);
    ++calls;
    error = e;
    result = r;
    done.notify_all();
  }
  bool wait() {
    boost::mutex::scoped_lock lock(mutex);
    return done.wait_for(lock, boost::chrono::seconds(20), [this] { return calls > 0; });
  }
};

// A log the pool threads write to.
class listing_test_log {
public:
  std::ostream& stream() { return out_; }
  std::string text() {
    boost::mutex::scoped_lock lock(mutex_);
    return buffer_.str();
  }

private:
  class locked_buf : public std::stringbuf {
  public:
    locked_buf(boost::mutex& m, std::stringstream& b) : mutex_(m), buffer_(b) {}
    int sync() override {
      boost::mutex::scoped_lock lock(mutex_);
      buffer_ << str();
      str(std::string());
      return 0;
    }

  private:
    boost::mutex& mutex_;
    std::stringstream& buffer_;
  };
  boost::mutex mutex_;
  std::stringstream buffer_;
  locked_buf buf_{mutex_, buffer_};
  std::ostream out_{&buf_};
};

// The fault the current test injects into record reads.
std::atomic<int> listing_fault_mode{0};
std::atomic<int> listing_fault_reads{0};
fs::path listing_fault_target;
fs::path listing_fault_root;

boost::system::error_code listing_test_fault(const fs::path& entry) {
  const boost::system::error_code denied(ERROR_ACCESS_DENIED, boost::system::system_category());
  const boost::system::error_code locked(ERROR_SHARING_VIOLATION, boost::system::system_category());
  if (entry.filename() != listing_fault_target.filename()) return boost::system::error_code();
  const int reads = ++listing_fault_reads;
  switch (listing_fault_mode.load()) {
    case 1:  // held open by another program for good
      return locked;
    case 2:  // released after the second retry
      return reads <= 2 ? locked : boost::system::error_code();
    case 3:  // removed between the walk and the read
      fs::remove(entry);
      return boost::system::error_code(ERROR_FILE_NOT_FOUND, boost::system::system_category());
    case 4: {  // the sync root is replaced by another folder of the same name
      boost::system::error_code ignored;
      fs::rename(listing_fault_root, listing_fault_root.string() + ".old", ignored);
      fs::create_directory(listing_fault_root, ignored);
      return boost::system::error_code(ERROR_FILE_NOT_FOUND, boost::system::system_category());
    }
    case 5:  // access denied, with the file still in place
      return denied;
    default:
      return boost::system::error_code();
  }
}

class TrinityListing : public ::testing::Test {
protected:
  TrinityListing() { trinity_listing::set_record_fault_for_tests(listing_test_fault); }
  ~TrinityListing() override {
    listing.reset();
    trinity_listing::set_record_fault_for_tests(nullptr);
    listing_fault_mode = 0;
  }

  void start(const fs::path& folder) {
    listing.reset(new pool_io_object<trinity_listing, 1>(pool, log.stream()));
    (*listing)->start(folder,
                      boost::bind(&listing_outcome_record::on_complete, &outcome, boost::placeholders::_1,
                                  boost::placeholders::_2),
                      root());
  }
  fs::path root() const { return temp.path() / L"root"; }

  sarvel::test::temp_folder temp;
  thread_pool pool;
  listing_test_log log;
  listing_outcome_record outcome;
  std::unique_ptr<pool_io_object<trinity_listing, 1>> listing;
};

TEST_F(TrinityListing, ListsEveryEntryWithItsRecord) {
  temp.write_file(L"root\\d\\a.txt", "12345");
  temp.write_file(L"root\\d\\\u00e9t\u00e9.bin", "xy");
  fs::create_directory(root() / L"d" / L"sub");
  start(root() / L"d");
  ASSERT_TRUE(outcome.wait());
  EXPECT_FALSE(outcome.error);
  ASSERT_TRUE(outcome.result);
  const trinity::local_listing& map = *outcome.result;

  // Names differing only in letter case cannot be made here: Wine's lookups
  // ignore case as Windows does, so creating "A.TXT" opens "a.txt".
  struct expected_entry {
    std::wstring name;
    unsigned kind;
    std::uint64_t size;
  };
  std::vector<expected_entry> expected = {{L"a.txt", kind_file, 5}, {L"\u00e9t\u00e9.bin", kind_file, 2},
                                          {L"sub", kind_directory, 0}};
  EXPECT_EQ(map.size(), expected.size());
  for (const auto& e : expected) {
    SCOPED_TRACE(path_to_utf8(fs::path(e.name)));
    const auto it = map.find(e.name);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second.record.kind(), e.kind);
    if (e.kind == kind_file) {
      EXPECT_EQ(it->second.record.size, e.size);
    }
    EXPECT_NE(it->second.record.id, file_id());
    EXPECT_FALSE(it->second.digests);
    // The same record a single read gives.
    EXPECT_TRUE(same_file_record(it->second.record, file_record(root() / L"d" / e.name, root())));
  }
  // Nothing went wrong, so the listing wrote nothing.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(outcome.calls, 1);
}

TEST_F(TrinityListing, EmptyAndMissingFolders) {
  fs::create_directories(root() / L"empty");
  start(root() / L"empty");
  ASSERT_TRUE(outcome.wait());
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.result->empty());

  listing_outcome_record missing;
  listing.reset(new pool_io_object<trinity_listing, 1>(pool, log.stream()));
  (*listing)->start(root() / L"nothing here",
                    boost::bind(&listing_outcome_record::on_complete, &missing, boost::placeholders::_1,
                                boost::placeholders::_2),
                    root());
  ASSERT_TRUE(missing.wait());
  EXPECT_TRUE(missing.error);
  EXPECT_TRUE(missing.result->empty());
  EXPECT_EQ(log.text(), "");
}

// Records that cannot be read: retried while the entry is there, left out
// only when it is really gone.
TEST_F(TrinityListing, UnreadableEntries) {
  struct listing_fault_case {
    const char* what;
    int mode;
    bool in_map;
    bool real_item;  // the entry's own record, not the empty one
    std::size_t status_lines;
    std::size_t retry_lines;
    std::size_t missing_lines;
  };
  const listing_fault_case cases[] = {
      {"held for good", 1, true, false, 4, 3, 0},
      {"released within the retries", 2, true, true, 2, 2, 0},
      {"removed before its read", 3, false, false, 0, 0, 1},
      // Not found, but the root is another folder now: the file may still be
      // there for all the listing knows.
      {"sync root replaced", 4, true, false, 4, 3, 0},
      {"access denied", 5, true, false, 4, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::system::error_code ignored;
    fs::remove_all(root(), ignored);
    fs::remove_all(root().string() + ".old", ignored);
    temp.write_file(L"root\\f\\keep.txt", "k");
    listing_fault_target = temp.write_file(L"root\\f\\target.txt", "t");
    listing_fault_root = root();
    listing_fault_mode = c.mode;
    listing_fault_reads = 0;
    outcome.calls = 0;
    const std::string before = log.text();
    start(root() / L"f");
    ASSERT_TRUE(outcome.wait());
    const std::string lines = log.text().substr(before.size());
    EXPECT_FALSE(outcome.error);
    const trinity::local_listing& map = *outcome.result;
    EXPECT_EQ(map.count(L"keep.txt"), 1u);
    const auto it = map.find(L"target.txt");
    EXPECT_EQ(it != map.end(), c.in_map);
    if (it != map.end()) {
      EXPECT_EQ(it->second.record.kind(), c.real_item ? unsigned(kind_file) : unsigned(kind_none));
      EXPECT_EQ(it->second.record.id == file_id(), !c.real_item);
    }
    EXPECT_EQ(count_of(lines, "target.txt\" status error \a (\""), c.status_lines) << lines;
    EXPECT_EQ(count_of(lines, "/f\" will retry failed"), c.retry_lines) << lines;
    EXPECT_EQ(count_of(lines, "target.txt\" missing"), c.missing_lines) << lines;
    listing.reset();
  }
}

TEST_F(TrinityListing, StopEndsTheListingOnce) {
  // Stopped while a retry waits: no line, 995, the failed name as an empty item.
  temp.write_file(L"root\\s\\target.txt", "t");
  listing_fault_target = root() / L"s" / L"target.txt";
  listing_fault_mode = 1;
  start(root() / L"s");
  for (int i = 0; i < 2000 && log.text().find("will retry failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (*listing)->stop();
  ASSERT_TRUE(outcome.wait());
  EXPECT_EQ(outcome.error, boost::asio::error::operation_aborted);
  ASSERT_EQ(outcome.result->count(L"target.txt"), 1u);
  EXPECT_EQ(outcome.result->at(L"target.txt").record.kind(), unsigned(kind_none));
  EXPECT_EQ(count_of(log.text(), " cancelled"), 0u);
  // A second stop, and a stop after the completion, do nothing.
  (*listing)->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(outcome.calls, 1);

  // Stopped during the walk: one " cancelled" line and 995.
  listing_fault_mode = 0;
  for (int i = 0; i < 300; ++i) temp.write_file(L"root\\big\\" + std::to_wstring(i) + L".txt", "x");
  listing_outcome_record walk;
  listing.reset(new pool_io_object<trinity_listing, 1>(pool, log.stream()));
  (*listing)->start(root() / L"big",
                    boost::bind(&listing_outcome_record::on_complete, &walk, boost::placeholders::_1,
                                boost::placeholders::_2),
                    root());
  (*listing)->stop();
  ASSERT_TRUE(walk.wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(walk.calls, 1);
  EXPECT_EQ(walk.error, boost::asio::error::operation_aborted);
  EXPECT_EQ(count_of(log.text(), "/big\" cancelled"), 1u);
}

TEST_F(TrinityListing, LinksAreHashedOverTheirTarget) {
  temp.write_file(L"root\\x\\file.txt", "t");
  fs::create_directories(root() / L"l");
  if (!sarvel::test::make_symlink(root() / L"l" / L"link", L"..\\x", true)) GTEST_SKIP() << sarvel::test::no_links_here;
  start(root() / L"l");
  ASSERT_TRUE(outcome.wait());
  const auto it = outcome.result->find(L"link");
  ASSERT_NE(it, outcome.result->end());
  EXPECT_EQ(it->second.record.kind(), unsigned(kind_link));
  const std::string target = path_to_utf8(fs::path(strip_long_path_prefix(long_path_of((root() / L"x").native(), true))));
  EXPECT_EQ(it->second.digests.sha256(), sha256_hash::of_data(target));
  EXPECT_EQ(it->second.digests.md5(), md5_hash());
  EXPECT_NE(log.text().find(" hashing (local) to " + sha256_hash::of_data(target).to_hex().substr(0, 8)),
            std::string::npos);
}

}  // namespace
}  // namespace sarvel::core::detail
