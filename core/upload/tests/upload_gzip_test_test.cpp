// The gzip probe over real files on a thread pool, and its counting sink.
#include "core/upload/tests/upload_test_content.hpp"
#include "core/digest/digest_match.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/upload/upload_gzip_test.hpp"
#include "core/upload/upload_values.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/future.hpp>

#include <chrono>
#include <limits>
#include <random>
#include <string>

namespace d = sarvel::core::detail;

namespace {

typedef d::pool_io_object<d::core_impl::upload_gzip_test, 1> gzip_probe_object;

struct gzip_probe_result {
  bool gzip_ok = false;
  bool marker_found = false;
  double ratio = 0;
};

// Gives each probe test real files and a pool of two threads, and turns the probe's callback into
// a plain return value. Tests call run() and compare the three answers.
class gzip_probe_fixture : public ::testing::Test {
protected:
  gzip_probe_fixture() {
    pool.add_thread();
    pool.add_thread();
  }

  // Runs one probe to its answer; `cancel_at_once` stops it right after the start.
  gzip_probe_result run(const boost::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
                        const std::string& marker, const boost::shared_ptr<const d::digest_diff>& patch = {},
                        bool cancel_at_once = false) {
    auto probe = boost::make_shared<gzip_probe_object>(pool);
    // The callback holds its own references to the promise and the counter, so a call that comes
    // after run() has left still finds them alive.
    auto answer = boost::make_shared<boost::promise<gzip_probe_result>>();
    auto calls = boost::make_shared<int>(0);
    (*probe)->start(file, offset, length, marker, patch, [answer, calls](bool ok, bool found, double ratio) {
      // Only the first call fills the promise; a second set_value would throw inside the callback.
      if (++*calls == 1) answer->set_value(gzip_probe_result{ok, found, ratio});
    });
    if (cancel_at_once) (*probe)->cancel();
    // The answer may already be there; a future taken after set_value still receives it.
    boost::unique_future<gzip_probe_result> future = answer->get_future();
    EXPECT_EQ(future.wait_for(boost::chrono::seconds(30)), boost::future_status::ready);
    return future.get();
  }

  // Members are destroyed in reverse order, so the pool goes before the folder that holds the
  // files its probes read.
  sarvel::test::temp_folder folder;
  d::thread_pool pool;
};

}  // namespace

TEST_F(gzip_probe_fixture, answers_by_the_copied_sample) {
  const struct {
    const char* what;
    std::string content;
    bool gzip_ok;
  } cases[] = {
      // under 1024 bytes copied never pays, however well it packs
      {"1000 zeros", std::string(1000, '\0'), false},
      {"1024 zeros", std::string(1024, '\0'), true},
      {"10 MB text sample", std::string(10000000, 'a'), true},
      {"noise", d::upload_test_noise(50000, 7), false},
  };
  for (const auto& c : cases) {
    const auto file = folder.write_file(L"sample.bin", c.content);
    // The sample is chosen from the file's size, so the probe gets that range and not necessarily
    // the whole file.
    const d::upload_probe_sample sample = d::upload_probe_sample_of(c.content.size());
    const gzip_probe_result got = run(file, sample.offset, sample.length, "");
    EXPECT_EQ(got.gzip_ok, c.gzip_ok) << c.what;
    EXPECT_FALSE(got.marker_found) << c.what;
    if (c.gzip_ok) {
      EXPECT_GT(got.ratio, 0.0) << c.what;
      EXPECT_LE(got.ratio, 0.95) << c.what;
    } else {
      // A refusal reports exactly 1.0 and no measured ratio, hence the exact comparison.
      EXPECT_EQ(got.ratio, 1.0) << c.what;
    }
  }
}

TEST_F(gzip_probe_fixture, screenshot_marker_across_copy_steps) {
  const std::string& marker = d::upload_screenshot_marker();
  std::string shot = d::upload_test_noise(5000000, 3);
  // straddles the first 16384-byte copy step
  shot.replace(16380, marker.size(), marker);
  const auto with_marker = folder.write_file(L"Shot.PNG", shot);
  const gzip_probe_result found = run(with_marker, 0, shot.size(), marker);
  EXPECT_TRUE(found.marker_found);
  // Finding the marker does not make noise worth packing: the two answers are independent.
  EXPECT_FALSE(found.gzip_ok);

  std::string plain = shot;
  // The filler has the marker's length, so size and all other bytes stay the same and only the
  // marker can change the answer.
  plain.replace(16380, marker.size(), std::string(marker.size(), 'x'));
  const auto without_marker = folder.write_file(L"other.png", plain);
  EXPECT_FALSE(run(without_marker, 0, plain.size(), marker).marker_found);
  // the same bytes without a marker to look for
  EXPECT_FALSE(run(with_marker, 0, shot.size(), "").marker_found);
}

TEST_F(gzip_probe_fixture, delta_stream_sample_and_cancel) {
  // a delta stream of one 30000-byte literal run of zeros and one copied run
  const auto file = folder.write_file(L"delta.bin", std::string(40000, '\0'));
  auto patch = boost::make_shared<d::digest_diff>();
  // The lengths add up to the file's 40000 bytes. The 20000 bytes sampled are fewer than the
  // literal run holds, so the sample is dominated by zeros and packs far below 0.1.
  patch->runs = {{30000, d::digest_diff::literal}, {10000, 0}};
  const gzip_probe_result delta = run(file, 0, 20000, "", patch);
  EXPECT_TRUE(delta.gzip_ok);
  EXPECT_LT(delta.ratio, 0.1);

  const auto big = folder.write_file(L"big.bin", std::string(8 << 20, '\0'));
  // The empty braces pass a null patch, which means a plain file. Zeros would otherwise pack well,
  // as in the copied sample test, so the refusal comes from the cancel. A cancelled probe must
  // still call back, since run() waits for the answer.
  const gzip_probe_result cancelled = run(big, 0, 8 << 20, "", {}, true);
  EXPECT_FALSE(cancelled.gzip_ok);
  EXPECT_EQ(cancelled.ratio, 1.0);

  // a file that is gone answers without gzip
  EXPECT_FALSE(run(folder / L"missing.bin", 0, 4096, "").gzip_ok);
}

TEST(upload_counter_sink, counts_and_wraps_only_past_the_top) {
  // Starting 8 below the top, the writes of 3 and 5 bytes land exactly on the maximum. The empty
  // write leaves it there, and one more byte wraps the unsigned count to 0.
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max() - 8;
  // The sink adds to the caller's variable through the pointer, so the total can be read here
  // without asking the sink.
  d::core_impl::upload_gzip_test::counter_sink sink(&count);
  EXPECT_EQ(sink.write("abc", 3), 3);
  EXPECT_EQ(sink.write("abcde", 5), 5);
  EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sink.write("", 0), 0);
  EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sink.write("a", 1), 1);
  EXPECT_EQ(count, 0u);
}
