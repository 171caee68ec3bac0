// The watches of a started engine: the sync root is watched once syncing
// runs, changes on disk reach the log, the data folder stays silent, and a
// stop or a restart ends the watch it made.
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/fs/path_rules.hpp"

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class engine_watches_test : public emulated_engine_fixture {
protected:
  engine_watches_test() {
  }
  boost::shared_ptr<core_impl> started_engine() {
    auto engine = make_emulated_engine();
    engine->post_start_at(root);
    engine->enable_sync();
    return engine;
  }
  // The watched form of the sync root, as its listening line gives it.
  std::string watched_root() const {
    const std::string text = read_log(root);
    const std::string head = "MONITOR listening for \"\" in \"";
    const auto at = text.find(head);
    if (at == std::string::npos) return std::string();
    const auto start = at + head.size();
    return text.substr(start, text.find('"', start) - start);
  }
  void write(const std::wstring& name, const std::string& content) { folder.write_file(L"root\\" + name, content); }

};

TEST_F(engine_watches_test, a_syncing_engine_watches_its_root_and_a_stop_ends_the_watch) {
  auto engine = started_engine();
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  ASSERT_TRUE(wait_for_log(root, "MONITOR listening for \"\" in \"")) << read_log(root);
  const std::string watched = watched_root();
  ASSERT_FALSE(watched.empty());
  EXPECT_NE(std::string::npos, read_log(root).find("MONITOR listening for \"\" in \"" + watched + "\" recursively\n"));

  write(L".sync\\noise.txt", "n");
  write(L"first.txt", "1");
  ASSERT_TRUE(wait_for_log(root, "MONITOR create \"" + watched + "\" / \"first.txt\"")) << read_log(root);
  fs::create_directories(root / L"d");
  ASSERT_TRUE(wait_for_log(root, "MONITOR create \"" + watched + "\" / \"d\"")) << read_log(root);
  write(L"d\\inner.txt", "i");
  ASSERT_TRUE(wait_for_log(root, "MONITOR create \"" + watched + "\" / \"d/inner.txt\"")) << read_log(root);
  EXPECT_EQ(std::string::npos, read_log(root).find("noise.txt")) << "the data folder is not watched for the user";

  engine->request_stop();
  // A state write still open ends the stop in the background.
  EXPECT_TRUE(wait_until([&] {
    const std::string text = read_log(root);
    return text.find(" Stopped\n") != std::string::npos || text.find(" Stopped (background)\n") != std::string::npos;
  })) << read_log(root);
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_TRUE(engine->watched_roots.empty());
    EXPECT_TRUE(engine->dir_monitors.empty());
  }
  // The watch held the root without delete sharing; a stopped engine lets it go.
  boost::system::error_code error;
  fs::rename(root / L"d", root / L"e", error);
  EXPECT_FALSE(error) << error.message();
  write(L"after.txt", "a");
  EXPECT_FALSE(wait_for_log(root, "after.txt", std::chrono::seconds(2))) << "no watch runs after the stop";
}

TEST_F(engine_watches_test, a_restart_ends_the_old_watch_and_watches_the_root_again) {
  auto engine = started_engine();
  ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
  const std::string listening = "MONITOR listening for \"\" in \"";
  ASSERT_EQ(1u, count_of(read_log(root), listening));

  engine->post_start_at(root);
  engine->enable_sync();
  ASSERT_TRUE(wait_until([&] { return count_of(read_log(root), listening) == 2; })) << read_log(root);
  const std::string watched = watched_root();
  write(L"again.txt", "a");
  ASSERT_TRUE(wait_for_log(root, "MONITOR create \"" + watched + "\" / \"again.txt\"")) << read_log(root);
  // One watcher per folder: the old run's watch reports nothing twice.
  EXPECT_EQ(1u, count_of(read_log(root), "MONITOR create \"" + watched + "\" / \"again.txt\"")) << read_log(root);
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_EQ(1u, engine->dir_monitors.size());
  }
  engine->request_stop();
}

}  // namespace
}  // namespace sarvel::core::detail
