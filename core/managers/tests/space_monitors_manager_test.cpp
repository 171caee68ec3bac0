// The facade's space monitors: one per folder with the manager's limits, the
// clean-up of monitors nobody holds, and an HTTP download into a nearly full
// volume that its folder's monitor stops.
#include "core/managers/space_monitors_manager_impl.hpp"

#include "core/fs/space_monitor.hpp"
#include "core/fs/path_rules.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/util/errors.hpp"
#include "tools/test_support/small_volume.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;

const std::uint64_t mib = 1 << 20;
// More than any volume holds: a monitor with these limits is short of space.
const std::uint64_t beyond = std::uint64_t(1) << 62;

TEST(space_monitors_manager, one_monitor_per_folder_with_the_managers_limits) {
  thread_pool pool;
  test::temp_folder dir;
  boost::filesystem::create_directories(dir / L"a");
  boost::filesystem::create_directories(dir / L"b");
  auto manager = boost::make_shared<space_monitors_manager_impl>(pool);
  const auto a = manager->get_monitor(dir / L"a");
  EXPECT_EQ(a, manager->get_monitor(dir / L"a"));
  EXPECT_EQ(dir / L"a", a->path());
  EXPECT_TRUE(a->has_space_for(1)) << "no limits yet";
  manager->set_limits(beyond, beyond);
  EXPECT_EQ(7, a->status().value()) << "a held monitor gets the new limits";
  const auto b = manager->get_monitor(dir / L"b");
  EXPECT_NE(a, b);
  EXPECT_EQ(7, b->status().value()) << "a new monitor starts with them";
  EXPECT_FALSE(b->has_space_for(1));
  manager->reset();
  for (const auto& m : {a, b}) {
    EXPECT_FALSE(m->status());
    EXPECT_TRUE(m->has_space_for(1));
  }
  EXPECT_TRUE(manager->get_monitor(dir.path())->has_space_for(1)) << "after reset new monitors get none";
}

// A monitor held by nobody but the manager goes at the next clean-up; a held
// one stays; the next request of a dropped folder makes a new monitor.
TEST(space_monitors_manager, the_clean_up_drops_monitors_nobody_holds) {
  thread_pool pool;
  pool.add_thread();
  test::temp_folder dir;
  space_monitors_timing timing;
  timing.cleanup_period = boost::posix_time::milliseconds(50);
  auto manager = boost::make_shared<space_monitors_manager_impl>(pool, timing);
  auto held = manager->get_monitor(dir / L"held");
  boost::weak_ptr<space_monitor> dropped = manager->get_monitor(dir / L"dropped");
  ASSERT_FALSE(dropped.expired()) << "the manager keeps it";
  EXPECT_TRUE(test::wait_until([&] { return dropped.expired(); }, 30s));
  EXPECT_EQ(held, manager->get_monitor(dir / L"held"));

  boost::weak_ptr<space_monitor> released = held;
  held.reset();
  EXPECT_TRUE(test::wait_until([&] { return released.expired(); }, 30s)) << "the last one goes, the timer with it";
  const auto again = manager->get_monitor(dir / L"held");
  EXPECT_TRUE(released.expired());
  boost::weak_ptr<space_monitor> renewed = again;
  EXPECT_FALSE(renewed.expired());
}

class space_monitors_download_test : public transfer_fixture {
protected:
  void SetUp() override {
    volume = std::make_unique<test::small_volume>(local / L"small", local.path(), 16 * mib);
    if (!volume->mounted()) GTEST_SKIP() << volume->reason();
    monitors = boost::make_shared<space_monitors_manager_impl>(pool);
    watching = http_client::create(pool, monitors, {});
  }
  void TearDown() override {
    if (watching) watching->cancel_all();
  }

  std::pair<boost::system::error_code, int> download(const std::string& url, const boost::filesystem::path& file,
                                                     bool watch) {
    auto request = boost::make_shared<generic_request_info>("GET", url, sarvel::core::http::http_headers(),
                                                            std::string(), false, boost::shared_ptr<transfer_filter>(),
                                                            false);
    request->full_url = url;
    http_client::request_options options(true, path_to_utf8(file), 5, 0, 0, std::string());
    options.watch_free_space = watch;
    auto done = std::make_shared<std::promise<std::pair<boost::system::error_code, int>>>();
    watching->async_request(request, options,
                            [done](const boost::system::error_code& error,
                                   const boost::shared_ptr<generic_response_info>& response) {
                              done->set_value({error, response ? response->status : -1});
                            },
                            false);
    auto result = done->get_future();
    if (result.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    return result.get();
  }

  std::unique_ptr<test::small_volume> volume;
  boost::shared_ptr<space_monitors_manager_impl> monitors;
  boost::shared_ptr<http_client> watching;
};

// The download watches its folder's volume (its file is not there yet, so
// its own path could not be asked) and stops before the lower limit.
TEST_F(space_monitors_download_test, a_watched_download_stops_at_the_lower_limit) {
  const std::string url = emulator.put_client_file("big.bin", pattern_bytes(12 * mib, 5));
  monitors->set_limits(6 * mib, 8 * mib);
  const boost::filesystem::path file = local / L"small\\big.bin";
  const auto result = download(url, file, true);
  EXPECT_EQ(make_core_error_code(7), result.first) << result.first.message();
  const std::uint64_t written = boost::filesystem::file_size(file);
  EXPECT_LE(written, 10 * mib + 16384) << "no bytes past the lower limit but the last buffer";
  EXPECT_GT(written, 9 * mib);

  // With room again and the limits gone, the same download completes.
  // The writer lets go of the file just after the completion.
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] {
        boost::system::error_code error;
        boost::filesystem::remove(file, error);
        return !error;
      },
      std::chrono::seconds(30)));
  monitors->reset();
  const auto second = download(url, local / L"small\\small.bin", true);
  EXPECT_FALSE(second.first) << second.first.message();
  EXPECT_EQ(200, second.second);
  EXPECT_EQ(12 * mib, boost::filesystem::file_size(local / L"small\\small.bin"));
}

}  // namespace
}  // namespace sarvel::core::detail
