// A local deletion inside a turned-off folder never reaches the cloud: the
// DELETE task records the folder as turned off instead of sending anything.
#include "core/operations/tests/operations_fixture.hpp"
#include "core/state/sync_settings.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class excluded_delete_test : public operations_fixture {
protected:
  excluded_delete_test() : operations_fixture(0.05) {
    fs::create_directories(core->data_path);
    core->settings = boost::make_shared<sync_settings>();
    core->settings->set_log(&log);
    core->settings->set_data_folder(core->data_path);
    core->settings->set_temp_folder(core->data_path);
    core->settings->set_delays(boost::posix_time::milliseconds(200), boost::posix_time::milliseconds(100));
    core->share_exclusions_with_index();
    core->setup_selective_sync();
    core->setup_remote_changes();
    const auto list = events;
    const auto guard = events_mutex;
    core->set_synchronization_event_callback([list, guard](const synchronization_event& e) {
      std::lock_guard<std::mutex> lock(*guard);
      list->push_back(e);
    });
  }
  std::size_t event_count() {
    std::lock_guard<std::mutex> lock(*events_mutex);
    return events->size();
  }
  void synced(const std::wstring& name, const char* bytes) {
    if (bytes)
      write(name, bytes);
    else
      fs::create_directories(core->sync_folder / name);
    add_synced(name, disk_record(name));
  }

  const std::shared_ptr<std::vector<synchronization_event>> events =
      std::make_shared<std::vector<synchronization_event>>();
  const std::shared_ptr<std::mutex> events_mutex = std::make_shared<std::mutex>();
};

TEST_F(excluded_delete_test, deletions_below_a_turned_off_folder_are_not_sent) {
  core->settings->turn_on_url("", fs::path(), md5_hash());
  emulator.tree().put_file("off/a.txt", "aaa");
  emulator.tree().put_file("off/inner/b.txt", "bbb");
  // The rule is there (read from the rules file) while the index still holds
  // the synced copies, which the user has deleted meanwhile.
  ASSERT_TRUE(core->settings->turn_off_url("off", core->local_path(L"off"), md5_hash()).changed);
  const struct {
    const wchar_t* path;
    bool directory;
  } cases[] = {
      {L"off\\a.txt", false},
      {L"off\\inner", true},
      {L"off", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string());
    reset_index();
    synced(L"off", nullptr);
    synced(L"off\\a.txt", "aaa");
    synced(L"off\\inner", nullptr);
    synced(L"off\\inner\\b.txt", "bbb");
    fs::remove_all(core->sync_folder / L"off");
    emulator.clear_requests();
    take_log();
    std::string key;
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      key = core->request_remote_delete(fs::path(c.path), c.directory);
    }
    ASSERT_TRUE(run_until([&] { return task_gone(key); }));
    const std::string text = take_log();
    const std::string quoted = core->quote(fs::path(c.path));
    EXPECT_NE(std::string::npos, text.find(quoted + " delete remote skipped due to exclusion")) << text;
    // The task handed the path to the switch, which found it turned off already: no event.
    EXPECT_NE(std::string::npos, text.find("turn off path")) << text;
    EXPECT_EQ(0u, event_count());
    EXPECT_TRUE(requests("DELETE").empty());
    // The listings the turn-off asked for end before the next case builds its index.
    ASSERT_TRUE(run_until([&] { return core->tasks->empty(); }));
  }
  EXPECT_TRUE(emulator.tree().find("off/a.txt"));
  EXPECT_TRUE(emulator.tree().find("off/inner/b.txt"));
  EXPECT_TRUE(core->is_sync_excluded(fs::path(L"off\\inner")));
}

}  // namespace
}  // namespace sarvel::core::detail
