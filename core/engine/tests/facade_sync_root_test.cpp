// The facade hands the engine its sync folder and what goes with it, changes
// the folder, forwards the small requests, and hears the engine's callbacks
// without ever making an engine thread wait for its mutex.
#include "core/engine/tests/facade_sync_fixture.hpp"

#include "core/engine/synchronization.hpp"
#include "core/fs/space_monitor.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/sharing/synchronization_state.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/sync_settings.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

class facade_sync_root_test : public facade_sync_fixture {
protected:
  // The file actions make a new synced folder in `folder`: they know it as
  // the sync folder. The probe is removed again.
  static bool file_actions_work_in(core_application& facade, const boost::filesystem::path& folder) {
    const auto made = boost::make_shared<std::promise<bool>>();
    auto answer = made->get_future();
    // Only a synced folder is made on disk.
    facade.engine->settings->turn_on_url("sync root probe", folder / L"sync root probe", md5_hash());
    facade.files_actions_manager()->create_directory(
        "sync root probe", [made](const boost::shared_ptr<action_base_result>& result,
                                  const boost::shared_ptr<files_actions_manager::file_action>&) {
          made->set_value(result && result->succeeded());
        });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return false;
    boost::system::error_code error;
    const bool there = answer.get() && boost::filesystem::is_directory(folder / L"sync root probe", error);
    boost::filesystem::remove_all(folder / L"sync root probe", error);
    facade.engine->settings->remove_url("sync root probe", true);
    return there;
  }
  static boost::optional<core_impl::time_point> poked(core_impl& engine) {
    boost::recursive_mutex::scoped_lock lock(engine.mutex);
    return engine.last_events_poke;
  }
  // A step posted to the executor runs: no thread of it is held up.
  template <class Executor>
  static void expect_runs_work(Executor& executor, const char* name) {
    const auto ran = boost::make_shared<std::atomic<bool>>(false);
    boost::asio::post(executor, [ran] { *ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran->load(); })) << name << " is held up";
  }

  // A drive letter that names no drive here.
  static std::wstring free_drive() {
    const DWORD used = ::GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'D'; --letter)
      if (!(used & (1u << (letter - L'A')))) return std::wstring{letter, L':', L'\\'};
    return std::wstring();
  }

  // The states the engine publishes, in order.
  struct published_states {
    std::mutex mutex;
    std::vector<std::int32_t> states;
    std::vector<std::int32_t> copy() {
      std::lock_guard<std::mutex> lock(mutex);
      return states;
    }
  };
  static boost::shared_ptr<published_states> listen_to_states(core_application& facade) {
    const auto seen = boost::make_shared<published_states>();
    facade.synchronization()->state()->add_listener([seen](const synchronization_state_info& info) {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->states.push_back(info.state);
    });
    return seen;
  }
};

// What the engine holds once the facade has started it on its sync folder.
TEST_F(facade_sync_root_test, hands_the_engine_its_sync_folder) {
  const struct {
    const char* name;
    const wchar_t* folder;  // "root": the case's sync folder
    bool drive;
  } cases[] = {
      {"named folder", L"root", false},
      {"no sync folder: Sync under the temporary folder", L"", false},
      // The folder cannot be made: the engine starts all the same.
      {"a whole drive that is not there", L"drive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_case_folders(std::wstring(L"case ") + std::to_wstring(&c - cases));
    ClientInfo values = start_values();
    boost::filesystem::path expected = root;
    if (std::wstring(c.folder).empty()) {
      values.sync_folder.clear();
      expected = tmp / L"Sync";
    } else if (c.drive) {
      const std::wstring drive = free_drive();
      ASSERT_FALSE(drive.empty()) << "every drive letter is taken";
      values.sync_folder = drive;
      expected = drive;
    }
    auto facade = make_facade();
    facade->configure(values);
    guarded("start", [&] { EXPECT_EQ(2, facade->start(false, true)); });
    boost::system::error_code error;
    EXPECT_EQ(!c.drive, boost::filesystem::is_directory(expected, error)) << "the folder is made when it can be";
    EXPECT_EQ(!c.drive, file_actions_work_in(*facade, expected));
    {
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      EXPECT_EQ(core_impl::normalized_fs_path(expected.wstring()), facade->engine->sync_folder);
      EXPECT_EQ(emulator.https_origin(), facade->engine->webdav_base) << "only the scheme and host";
      EXPECT_EQ(token, facade->engine->credentials);
      EXPECT_EQ("4711", facade->engine->uid);
      EXPECT_EQ(facade->disk_information, facade->engine->disk_information);
      EXPECT_EQ(facade->operations, facade->engine->operations_service);
      EXPECT_TRUE(facade->engine->rest_index_requester) << "the REST tree reader answers the index";
      EXPECT_EQ(c.drive, facade->engine->is_excluded(L"System Volume Information/x.dat", false));
      EXPECT_FALSE(facade->engine->is_excluded(L"sub/System Volume Information/x.dat", false));
      EXPECT_TRUE(facade->engine->is_excluded(L"sub/desktop.ini", false));
    }
    EXPECT_FALSE(facade->synchronization()->is_enabled()) << "started without syncing";
    guarded("reset", [&] { facade->reset(); });
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_FALSE(facade->engine->rest_index_requester) << "a stopped engine drops what the facade gave it";
    EXPECT_FALSE(facade->engine->operations_service);
  }
}

// A new sync folder: the engine stops and starts on it, syncing as it did before.
TEST_F(facade_sync_root_test, changing_the_sync_folder_keeps_the_switch) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    use_case_folders(enabled ? L"enabled" : L"disabled");
    const boost::filesystem::path other = root.parent_path() / L"other \x0436";
    boost::filesystem::create_directories(other);
    auto facade = make_facade();
    facade->configure(start_values());
    guarded("start", [&] { facade->start(enabled, true); });
    // The engine's log is written on its own thread: what the first start wrote is there before the mark.
    ASSERT_TRUE(wait_until([&] {
      return engine_log().find(enabled ? "Syncing enabled" : "Use REST diffs: ") != std::string::npos;
    }));
    const std::size_t before = engine_log().size();
    guarded("set_sync_root", [&] { EXPECT_TRUE(facade->set_sync_root(other)); });
    EXPECT_EQ(other.wstring(), facade->client_info.sync_folder);
    EXPECT_TRUE(file_actions_work_in(*facade, other));
    {
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      EXPECT_EQ(core_impl::normalized_fs_path(other.wstring()), facade->engine->sync_folder);
      EXPECT_EQ(token, facade->engine->credentials) << "the new run has the account";
    }
    EXPECT_EQ(enabled, facade->synchronization()->is_enabled());
    EXPECT_TRUE(boost::filesystem::is_directory(other / L".sync" / L"abcd")) << "the engine runs on the new folder";
    const char* last = enabled ? "Syncing enabled" : "Use REST diffs: ";
    ASSERT_TRUE(wait_until([&] { return count_of(engine_log().substr(before), last) == 1; })) << engine_log();
    const std::string after = engine_log().substr(before);
    expect_in_order(after, {"Stopped", "Starting", "Use REST diffs: "});
    EXPECT_EQ(enabled ? 1u : 0u, count_of(after, "Syncing enabled")) << after;
    guarded("reset", [&] { facade->reset(); });
  }
}

// The drive of the sync folder goes (the engine stops) and comes back (the service layer sets the
// folder up again with its sync-enabled setting).
TEST_F(facade_sync_root_test, the_sync_folders_drive_goes_and_returns) {
  auto facade = make_facade();
  facade->configure(start_values());
  guarded("start", [&] { facade->start(true, true); });
  guarded("stop_engine", [&] { facade->stop_engine(); });
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_TRUE(facade->engine->sync_folder.empty()) << "stopped";
    EXPECT_TRUE(facade->engine->credentials.empty());
  }
  EXPECT_TRUE(facade->is_application_state(core_application::application_state_started)) << "the facade runs on";
  guarded("apply_sync_root", [&] { facade->apply_sync_root(true); });
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_EQ(core_impl::normalized_fs_path(root.wstring()), facade->engine->sync_folder);
    EXPECT_EQ(token, facade->engine->credentials);
  }
  EXPECT_TRUE(facade->synchronization()->is_enabled());
  ASSERT_TRUE(wait_until([&] { return count_of(engine_log(), "Syncing enabled") == 2; })) << engine_log();
  expect_in_order(engine_log(), {"Syncing enabled", "Stopped", "Starting", "Syncing enabled"});
  guarded("reset", [&] { facade->reset(); });
}

// Syncing follows the start's flag: an earlier synced run does not leave it on.
TEST_F(facade_sync_root_test, a_start_without_syncing_after_a_synced_run) {
  for (const bool sync_root : {true, false}) {
    SCOPED_TRACE(sync_root);
    use_case_folders(sync_root ? L"with root" : L"without root");
    auto facade = make_facade();
    facade->configure(start_values());
    const auto published = listen_to_states(*facade);
    guarded("first start", [&] { facade->start(true, true); });
    EXPECT_TRUE(facade->synchronization()->is_enabled());
    ASSERT_TRUE(wait_until([&] { return !published->copy().empty() && published->copy().back() != 0; }))
        << "a synced run publishes its state";
    guarded("stop", [&] { facade->stop(); });
    ASSERT_TRUE(wait_until([&] { return engine_log().find("Stopped") != std::string::npos; }));
    const std::size_t before = engine_log().size();
    const std::size_t published_before = published->copy().size();
    guarded("second start", [&] { EXPECT_EQ(2, facade->start(false, sync_root)); });
    EXPECT_FALSE(facade->synchronization()->is_enabled());
    if (sync_root) {
      // The new run goes on (its state leaves PAUSED); what it publishes says PAUSED.
      ASSERT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
        return facade->engine->internal_state != 0;
      })) << engine_log();
    }
    ASSERT_TRUE(wait_until([&] { return published->copy().size() > published_before; }));
    const std::vector<std::int32_t> states = published->copy();
    for (std::size_t i = published_before; i < states.size(); ++i) EXPECT_EQ(0, states[i]) << i;
    ASSERT_TRUE(wait_until([&] { return engine_log().find("Syncing disabled", before) != std::string::npos; }))
        << engine_log();
    const std::string after = engine_log().substr(before);
    for (const char* line : {"Syncing enabled", "Core INDEX", "Core BUSY", "Core IDLE"})
      EXPECT_EQ(std::string::npos, after.find(line)) << line << "\n" << after;
    guarded("reset", [&] { facade->reset(); });
  }
}

// The space limits reach the feature managers' monitors and the engine; a refresh clears them.
TEST_F(facade_sync_root_test, space_limits_and_their_refresh) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto watched = facade->space_monitors->get_monitor(settings);
  facade->engine->disk_space->set_path(settings);
  // More than any volume holds: every monitor that has the limits is short of space.
  const std::int64_t beyond = std::numeric_limits<std::int64_t>::max();
  facade->set_space_limits(beyond, beyond);
  EXPECT_EQ(7, watched->status().value());
  EXPECT_FALSE(watched->has_space_for(1));
  EXPECT_EQ(7, facade->engine->disk_space->status().value());
  EXPECT_FALSE(facade->engine->disk_space->has_space_for(1));
  facade->refresh_space_monitor();
  EXPECT_FALSE(watched->status());
  EXPECT_TRUE(watched->has_space_for(1));
  EXPECT_FALSE(facade->engine->disk_space->status());
  EXPECT_TRUE(facade->engine->disk_space->has_space_for(1));
  EXPECT_TRUE(facade->space_monitors->get_monitor(folder.path())->has_space_for(1)) << "a later monitor gets no limits";
  facade->space_monitors.reset();
  facade->set_space_limits(beyond, beyond);
  EXPECT_EQ(7, facade->engine->disk_space->status().value()) << "without the managers' monitors the engine still gets them";
  facade->set_space_limits(-1, -1);
  EXPECT_FALSE(facade->engine->disk_space->status()) << "a negative limit is none";
  facade->reset();
}

// The engine's notices of moved and changed cloud items reach the favourites on the engine's
// event thread: a moved pinned file follows, a changed one stays while its folder's listing
// holds it, one the cloud lost goes; nothing once the facade is gone.
TEST_F(facade_sync_root_test, cloud_item_notices_reach_quick_access) {
  emulator.tree().put_file("docs/a.txt", "a");
  emulator.tree().put_file("docs/c.txt", "c");
  auto facade = make_facade();
  facade->configure(start_values());
  const auto manager = boost::dynamic_pointer_cast<quick_access_item_manager_ex>(facade->quick_access);
  ASSERT_TRUE(manager);
  const auto pin = [](const std::string& path) {
    return boost::make_shared<quick_access_item>(path, std::uint8_t(1), std::string(), 1, nullptr);
  };
  const auto pinned = [&] {
    std::vector<std::string> paths;
    for (const auto& item : manager->get_pinned_items()) paths.push_back(item->path);
    return paths;
  };
  manager->add_pinned_items({pin("docs/a.txt"), pin("docs/c.txt"), pin("docs/gone.txt")});
  ASSERT_EQ((std::vector<std::string>{"docs/a.txt", "docs/c.txt", "docs/gone.txt"}), pinned());
  const boost::shared_ptr<core_impl> engine = facade->engine;
  boost::function<void(const std::string&, const std::string&)> moved;
  boost::function<void(const std::string&)> changed;
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    moved = engine->cloud_move_callback;
    changed = engine->cloud_change_callback;
  }
  ASSERT_TRUE(moved && changed) << "bound at configure";
  // The index calls them under the engine lock.
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    moved("docs/a.txt", "docs/b.txt");
    changed("docs/c.txt");
    changed("docs/gone.txt");
  }
  const std::vector<std::string> expected{"docs/b.txt", "docs/c.txt"};
  ASSERT_TRUE(wait_until([&] { return pinned() == expected; })) << ::testing::PrintToString(pinned());

  const boost::weak_ptr<core_application> gone = facade;
  facade->reset();
  facade.reset();
  ASSERT_TRUE(gone.expired());
  moved("docs/b.txt", "docs/d.txt");
  changed("docs/c.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(expected, pinned()) << "a notice after the facade is gone is dropped";
}

// While the facade holds its mutex (as it does while it waits for the engine), the engine runs
// a whole synced pass, stops and starts again: its callbacks wait on the facade's pool and are
// heard once the mutex is free.
TEST_F(facade_sync_root_test, engine_callbacks_never_wait_under_the_facade_mutex) {
  emulator.tree().put_file("held.txt", "held while the facade waits");
  auto facade = make_facade();
  // Each start's index waits for a list of the cloud's operations, which the
  // facade spaces 5 s apart: a quarter second here, set before configure.
  facade->operations_timing.list_spacing = std::chrono::milliseconds(250);
  facade->configure(start_values());
  sync_the_whole_cloud(*facade);
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  // The REST reader holds the cloud's tree, as after the facade's check timer: the WebDAV index
  // receipts match its revision and are counted.
  const auto getter = facade->contents_getter;
  getter->on_cloud_revision(0, getter);
  const std::string revision = std::to_string(emulator.tree().revision());
  ASSERT_TRUE(wait_until([&] { return getter->revision_text() == revision; }));
  // Round 0 starts the facade, the next rounds start the running engine again in place, as when
  // the sync folder's drive returns; each round holds the mutex through the start and the pass.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int heard = handler->events_available;
    const std::int32_t receipts = facade->index_match_count;
    const std::size_t idle_before = count_of(engine_log(), "Core IDLE");
    const boost::optional<core_impl::time_point> poked_before = poked(*facade->engine);
    {
      boost::recursive_mutex::scoped_lock held(facade->mutex);
      if (round == 0)
        guarded("start", [&] { EXPECT_EQ(2, facade->start(true, true)); });
      else
        guarded("engine restart", [&] { facade->apply_sync_root(true); });
      ASSERT_TRUE(wait_until([&] { return count_of(engine_log(), "Core IDLE") > idle_before; },
                             std::chrono::seconds(60)))
          << engine_log();
      EXPECT_EQ("held while the facade waits", read(root / L"held.txt"));
      // The engine has told of its news (the notification fired) ...
      ASSERT_TRUE(wait_until([&] {
        boost::recursive_mutex::scoped_lock engine_lock(facade->engine->mutex);
        return facade->engine->last_events_poke != poked_before && !facade->engine->events_poke_timer;
      }));
      // ... and neither its event thread nor its strand waits for the facade mutex.
      expect_runs_work(facade->engine->event_io, "the event thread");
      expect_runs_work(facade->engine->strand, "the strand");
      EXPECT_EQ(heard, handler->events_available) << "the interface is told only once the mutex is free";
      EXPECT_EQ(receipts, facade->index_match_count);
      boost::recursive_mutex::scoped_lock engine_lock(facade->engine->mutex);
      EXPECT_EQ(token, facade->engine->credentials) << "every run has the account";
      EXPECT_TRUE(facade->engine->rest_index_requester);
    }
    EXPECT_TRUE(wait_until([&] { return handler->events_available > heard; })) << "heard after the release";
    EXPECT_TRUE(wait_until([&] { return facade->index_match_count > receipts; })) << "receipts counted after the release";
  }
  guarded("stop", [&] { EXPECT_EQ(1, facade->stop()); });
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
