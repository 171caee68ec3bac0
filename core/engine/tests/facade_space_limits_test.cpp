// The user's free-space limits through the facade, with the sync folder on a
// small volume: a download that would leave less than the lower limit stops
// with the not-enough-space error and goes on once the volume has room and the
// monitor is refreshed.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/space_monitor.hpp"
#include "tools/test_support/pattern_bytes.hpp"
#include "tools/test_support/small_volume.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace sarvel::core::detail {
namespace {

const std::uint64_t mib = 1 << 20;

class facade_space_limits_test : public facade_fixture {
protected:
  std::int32_t engine_error(core_application& facade) {
    std::int32_t state = 0, code = 0;
    facade.engine->get_status(&state, &code, nullptr);
    return code;
  }
};

TEST_F(facade_space_limits_test, a_download_stops_at_the_lower_limit_and_completes_after_a_refresh) {
  test::small_volume volume(root, folder.path(), 16 * mib);
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  const std::string big = sarvel::test::pattern_bytes(12 * mib, 9);
  emulator.tree().put_file("big.bin", big);

  auto facade = make_facade();
  facade->configure(start_values());
  facade->set_space_limits(6 * mib, 8 * mib);
  ASSERT_TRUE(migrate_emulated_state_files(facade, root));
  ASSERT_EQ(core_application::application_state_started, facade->start(true, true));

  EXPECT_TRUE(wait_until([&] { return engine_error(*facade) == 7; }, std::chrono::seconds(120)))
      << "the engine reports not enough space\n" << engine_log();
  boost::system::error_code error;
  const std::uint64_t free = query_available_space(root, error);
  ASSERT_FALSE(error) << error.message();
  // The writer stops before the buffer that would pass the limit; the state
  // files in the sync folder's data folder take a few pages of their own.
  EXPECT_GE(free, 6 * mib - 65536) << "no bytes beyond the lower limit";
  EXPECT_FALSE(boost::filesystem::exists(root / L"big.bin"));

  ASSERT_TRUE(volume.resize(40 * mib));
  facade->refresh_space_monitor();
  EXPECT_TRUE(wait_until([&] { return sarvel::test::temp_folder::read_file(root / L"big.bin") == big; },
                         std::chrono::seconds(120)))
      << "the download completes once there is room\n" << engine_log();
  EXPECT_TRUE(wait_until([&] { return engine_error(*facade) == 0; }));
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
