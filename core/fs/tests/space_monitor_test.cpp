// The free-space monitor read from a real small volume: the two limits with
// the band between them, the room a write leaves, the count of written bytes,
// the 10-second rule and what reset and clear leave.
#include "core/fs/space_monitor.hpp"

#include "tools/test_support/small_volume.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>

namespace sarvel::core::detail {
namespace {

const std::uint64_t mib = 1 << 20;
const std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// Readers get the value as it stood under the lock, never a reference into the monitor.
static_assert(!std::is_reference<decltype(std::declval<space_monitor&>().status())>::value,
              "status() answers a copy");

class space_monitor_test : public ::testing::Test {
protected:
  void SetUp() override {
    volume = std::make_unique<test::small_volume>(dir.path() / L"small", dir.path(), 16 * mib);
    if (!volume->mounted()) GTEST_SKIP() << volume->reason();
  }
  boost::filesystem::path small() const { return dir.path() / L"small"; }
  // Leaves the volume holding one file of `bytes`.
  void fill(std::uint64_t bytes) {
    boost::filesystem::remove(small() / L"fill.bin");
    if (bytes == 0) return;
    std::ofstream out((small() / L"fill.bin").c_str(), std::ios::binary);
    const std::string block(1 << 16, 'f');
    for (std::uint64_t left = bytes; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    ASSERT_TRUE(out.good());
  }

  test::temp_folder dir;
  std::unique_ptr<test::small_volume> volume;
};

// Below the lower limit the status is set, between the limits it stays as it
// was, above the upper limit it clears.
TEST_F(space_monitor_test, the_status_between_the_two_limits_keeps_its_last_value) {
  space_monitor monitor(small(), 6 * mib, 8 * mib);
  EXPECT_FALSE(monitor.status()) << "16 MiB free";
  EXPECT_EQ(16 * mib, monitor.free_bytes()) << "what GetDiskFreeSpaceExW answers for the volume";
  struct row {
    std::uint64_t filled;
    int status;
  };
  const row rows[] = {
      {11 * mib, 7},            // 5 MiB free: below
      {9 * mib, 7},             // 7 MiB: between, still short
      {7 * mib, 0},             // 9 MiB: above, clear
      {9 * mib, 0},             // 7 MiB: between, still clear
      {10 * mib + mib / 2, 7},  // 5.5 MiB: below again
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.filled);
    fill(r.filled);
    monitor.refresh();
    EXPECT_EQ(16 * mib - r.filled, monitor.free_bytes());
    EXPECT_EQ(r.status, monitor.status().value());
  }
  // Exactly at either limit is between them.
  fill(10 * mib);
  monitor.refresh();
  EXPECT_EQ(7, monitor.status().value()) << "6 MiB free is not below the lower limit but keeps the status";
  fill(8 * mib);
  monitor.refresh();
  EXPECT_EQ(7, monitor.status().value()) << "8 MiB free is not above the upper limit";
  fill(0);
  monitor.refresh();
  EXPECT_EQ(0, monitor.status().value());
  fill(10 * mib);
  monitor.refresh();
  EXPECT_EQ(0, monitor.status().value()) << "6 MiB free is not below the lower limit";
}

// A write fits when it leaves the lower limit free; the answer asks the volume
// and leaves the status alone.
TEST_F(space_monitor_test, room_for_a_write) {
  fill(4 * mib);
  space_monitor monitor(small(), 100, 200);
  const std::uint64_t free = monitor.free_bytes();
  ASSERT_EQ(12 * mib, free);
  struct row {
    std::uint64_t size;
    bool fits;
  };
  const row rows[] = {{0, true}, {free - 100, true}, {free - 99, false}, {free, false}, {free + 1, false}, {unknown, false}};
  for (const row& r : rows) EXPECT_EQ(r.fits, monitor.has_space_for(r.size)) << r.size;
  EXPECT_FALSE(monitor.status()) << "no answer sets the status";
  fill(12 * mib);
  EXPECT_FALSE(monitor.has_space_for(free - 100)) << "asked afresh: 4 MiB free now";
  EXPECT_TRUE(monitor.has_space_for(4 * mib - 100));
}

// Written bytes lower the figure without a question to the volume; more than
// it holds leaves nothing.
TEST_F(space_monitor_test, consumed_bytes_count_until_the_volume_is_asked_again) {
  const auto t0 = boost::posix_time::microsec_clock::universal_time();
  auto at = t0;
  space_monitor monitor;
  monitor.set_clock([&at] { return at; });
  monitor.set_path(small());
  monitor.set_limits(6 * mib, 8 * mib);
  monitor.consume(9 * mib);
  EXPECT_EQ(7 * mib, monitor.free_bytes());
  EXPECT_FALSE(monitor.status()) << "between the limits: still clear";
  monitor.consume(2 * mib);
  EXPECT_EQ(7, monitor.status().value());
  monitor.consume(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(0u, monitor.free_bytes());
  EXPECT_EQ(7, monitor.status().value());
  monitor.refresh();
  EXPECT_EQ(16 * mib, monitor.free_bytes()) << "the volume's own figure again";
  EXPECT_FALSE(monitor.status());
}

// status() asks the volume only when its last question is more than 10
// seconds away, either way.
TEST_F(space_monitor_test, status_asks_the_volume_at_most_every_ten_seconds) {
  const auto t0 = boost::posix_time::microsec_clock::universal_time();
  auto at = t0;
  space_monitor monitor;
  monitor.set_clock([&at] { return at; });
  monitor.set_path(small());
  monitor.set_limits(6 * mib, 8 * mib);
  ASSERT_FALSE(monitor.status());
  fill(11 * mib);
  struct row {
    long seconds;  // from t0
    int status;
  };
  const row rows[] = {{0, 0}, {10, 0}, {11, 7}};
  for (const row& r : rows) {
    at = t0 + boost::posix_time::seconds(r.seconds);
    EXPECT_EQ(r.status, monitor.status().value()) << r.seconds;
  }
  // Last asked at t0 + 11 s; the clock is set back.
  fill(0);
  at = t0 + boost::posix_time::seconds(1);
  EXPECT_EQ(7, monitor.status().value()) << "10 seconds back: not asked";
  at = t0;
  EXPECT_EQ(0, monitor.status().value()) << "11 seconds back: asked";
}

// reset drops the limits but keeps the path; clear stops the watching.
TEST_F(space_monitor_test, reset_and_clear) {
  space_monitor monitor(small(), 20 * mib, 20 * mib);
  EXPECT_EQ(7, monitor.status().value());
  monitor.reset();
  EXPECT_FALSE(monitor.status());
  EXPECT_EQ(small(), monitor.path());
  EXPECT_TRUE(monitor.has_space_for(16 * mib));
  EXPECT_FALSE(monitor.has_space_for(16 * mib + 1)) << "no limits, but no more than the volume holds";
  monitor.set_limits(20 * mib, 20 * mib);
  EXPECT_EQ(7, monitor.status().value());
  monitor.clear();
  EXPECT_TRUE(monitor.path().empty());
  EXPECT_FALSE(monitor.status());
  EXPECT_EQ(unknown, monitor.free_bytes());
  EXPECT_TRUE(monitor.has_space_for(unknown)) << "watching nothing allows everything";
  monitor.consume(1);
  monitor.refresh();
  EXPECT_FALSE(monitor.status()) << "and never sets the status";
}

// A volume that cannot be asked leaves the figure unknown: everything passes.
TEST(space_monitor, a_volume_that_cannot_be_asked_allows_everything) {
  test::temp_folder dir;
  space_monitor monitor(dir.path() / L"missing" / L"folder", 20 * mib, 20 * mib);
  EXPECT_FALSE(monitor.status());
  EXPECT_EQ(unknown, monitor.free_bytes());
  EXPECT_TRUE(monitor.has_space_for(1 << 30));
  boost::system::error_code error;
  EXPECT_EQ(unknown, query_available_space(dir.path() / L"missing", error));
  EXPECT_TRUE(error);
  EXPECT_NE(unknown, query_available_space(dir.path(), error));
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace sarvel::core::detail
