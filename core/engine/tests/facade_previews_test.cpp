// Previews through the facade as the windows ask for them: the pictures of a
// file and of a folder land in the settings folder's "preview_cache", and the
// cleaner walks that cache with the core's own listing while the network is up.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/managers/preview_manager.hpp"
#include "core/util/hash.hpp"

#include <boost/filesystem/fstream.hpp>

#include <mutex>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class facade_previews_test : public facade_fixture {
protected:
  std::vector<preview_info> heard() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  bool heard_of(const std::string& path) const {
    for (const auto& e : heard())
      if (e.path == path) return true;
    return false;
  }
  static void stale_file(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    fs::ofstream(file).close();
    fs::resize_file(file, size);
  }

  mutable std::mutex mutex;
  std::vector<preview_info> events;
};

TEST_F(facade_previews_test, previews_land_in_the_settings_folder_and_the_cache_is_kept_small) {
  const std::string picture = "a picture of the sea";
  const std::string sha = sha256_hash::of_data(picture).to_hex();
  emulator.tree().put_file("/Photos/sea.jpg", picture);
  emulator.tree().put_file("/Photos/Trip/one.png", "first of the trip");
  emulator.tree().put_file("/Photos/Trip/two.jpg", "second of the trip");

  auto facade = make_facade();
  facade->previews_timing.walk_period = std::chrono::milliseconds(20);
  facade->configure(start_values());
  ASSERT_EQ(core_application::application_state_started, facade->start(false, false));
  const auto previews = facade->preview_manager();
  ASSERT_TRUE(previews);
  previews->add_listener([this](const preview_manager::info_ptr& info) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(*info);
  });
  // Before a cache folder is named nothing is asked.
  EXPECT_FALSE(previews->get_preview("/Photos/sea.jpg", "120x90", sha, 120, 90, false));
  ASSERT_TRUE(previews->set_cache_folder(settings));

  EXPECT_FALSE(previews->get_preview("/Photos/sea.jpg", "120x90", sha, 120, 90, false));
  previews->request_folder_previews("/Photos/Trip", "120x90", 120, 90);
  ASSERT_TRUE(wait_until([&] {
    return heard_of("/Photos/sea.jpg") && heard_of("/Photos/Trip/one.png") && heard_of("/Photos/Trip/two.jpg");
  }));
  for (const auto& e : heard()) {
    EXPECT_EQ(0, e.status) << e.path;
    EXPECT_EQ(settings / L"preview_cache" / e.sha256.substr(0, 2) / (e.sha256 + "120x90"), e.local_path);
    EXPECT_EQ(std::string("\x89PNG", 4), sarvel::test::temp_folder::read_file(e.local_path).substr(0, 4));
  }
  const auto cached = previews->get_preview("/Photos/sea.jpg", "120x90", sha, 120, 90, false);
  ASSERT_TRUE(cached) << "answered from the cache";
  for (const auto& r : emulator.requests_seen()) {
    if (r.path.rfind(sarvel::test::cloud_emulator::preview_link_prefix(), 0) == 0) {
      EXPECT_EQ(std::string("OAuth ") + token, r.header("Authorization"));
    }
  }

  // A cache over its limit: the file nobody asked for goes, the picture just asked for stays.
  const fs::path stale = settings / L"preview_cache" / L"zz" / L"left from an earlier run";
  stale_file(stale, 100000001);
  ASSERT_TRUE(wait_until([&] { return !fs::exists(stale); })) << "the cleaner runs while the network is up";
  EXPECT_TRUE(fs::exists(cached->local_path));

  EXPECT_EQ(1, facade->stop());
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
