// The synchronization switch over the real facade and engine: syncing on and
// off, the sync state of single folders with the results of changes still
// being applied, the aggregate state and the path lookups, and a cloud edit
// downloaded by a new sync run.
#include "core/engine/tests/facade_sync_fixture.hpp"

#include "core/engine/sync_status.hpp"
#include "core/engine/synchronization.hpp"
#include "core/sharing/synchronization_state.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

class synchronization_test : public facade_sync_fixture {
protected:
  // The engine's synchronization events, as the switch's listeners hear them.
  struct heard_events {
    std::mutex mutex;
    std::vector<synchronization_event> events;
    std::size_t count_for(const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex);
      std::size_t n = 0;
      for (const auto& e : events) n += e.url == url ? 1 : 0;
      return n;
    }
    synchronization_event last() {
      std::lock_guard<std::mutex> lock(mutex);
      return events.back();
    }
  };

  // A started, synced facade once the engine is idle with the cloud's tree on disk.
  boost::shared_ptr<core_application> start_synced() {
    auto facade = make_facade();
    facade->configure(start_values());
    sync_the_whole_cloud(*facade);
    guarded("start", [&] { facade->start(true, true); });
    EXPECT_TRUE(wait_for_idle_after("Syncing enabled")) << engine_log();
    return facade;
  }

  // "Core IDLE" after the last occurrence of the line.
  bool wait_for_idle_after(const std::string& line) {
    return wait_until(
        [&] {
          const std::string text = engine_log();
          const std::size_t at = text.rfind(line);
          return at != std::string::npos && text.find("Core IDLE", at) != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  // "Core IDLE" after the run that followed the last "Syncing disabled": the
  // log reaches its file in batches, and until then the last run in it is the one before.
  bool wait_for_idle_after_switching_back() {
    return wait_until(
        [&] {
          const std::string text = engine_log();
          const std::size_t off = text.rfind("Syncing disabled");
          if (off == std::string::npos) return false;
          const std::size_t on = text.find("Syncing enabled", off);
          return on != std::string::npos && text.find("Core IDLE", on) != std::string::npos;
        },
        std::chrono::seconds(60));
  }

  bool exists(const boost::filesystem::path& p) {
    boost::system::error_code error;
    return boost::filesystem::exists(p, error);
  }
};

// A folder switched twice while its first change is applied answers the cached result without
// asking the engine; the engine's event for it clears the entry, so the next call reaches the
// engine. A folder whose local copy could not be removed waits on the ignore list: it answers 6
// and nothing is cached.
TEST_F(synchronization_test, folder_switch_results_while_applied) {
  emulator.tree().put_file("photos/a.jpg", "picture");
  emulator.tree().put_file("docs/b.txt", "letter");
  auto facade = start_synced();
  ASSERT_TRUE(exists(root / L"photos" / L"a.jpg")) << engine_log();
  const auto sync = facade->synchronization();
  const auto impl = boost::dynamic_pointer_cast<synchronization_impl>(sync);
  ASSERT_TRUE(impl);
  const auto heard = boost::make_shared<heard_events>();
  sync->add_listener([heard](const synchronization_event& e) {
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->events.push_back(e);
  });
  EXPECT_EQ(1, sync->path_state("photos"));
  // The idle engine's sweep takes its "tmp" folder away; the list's writes go on without it.
  ASSERT_TRUE(wait_until([&] { return !exists(root / L".sync" / L"abcd" / L"tmp"); })) << engine_log();

  {
    // Holding the engine lock keeps the change from being applied meanwhile.
    boost::recursive_mutex::scoped_lock applying(facade->engine->mutex);
    EXPECT_EQ(6, sync->set_sync("photos", false));
    EXPECT_EQ(6, sync->set_sync("photos", false)) << "cached: the engine would answer that nothing changed";
    EXPECT_EQ(6, sync->set_sync("photos", true)) << "the cache answers whatever is asked";
    EXPECT_EQ(6, sync->path_state("photos"));
  }
  ASSERT_TRUE(wait_until([&] { return heard->count_for("photos") == 1; })) << engine_log();
  const synchronization_event applied = heard->last();
  EXPECT_EQ(2, applied.kind);
  EXPECT_EQ(3, applied.state);
  ASSERT_TRUE(wait_until([&] { return sync->path_state("photos") == 3; })) << "the event cleared the entry";
  EXPECT_EQ(3, sync->set_sync("photos", false)) << "the engine again: already off";
  EXPECT_FALSE(exists(root / L"photos")) << "a folder turned off leaves the disk";
  EXPECT_EQ(0u, impl->result_cache.count("photos"));

  // The local copy of docs is held open, so turning it off cannot remove it.
  const HANDLE held = ::CreateFileW((root / L"docs" / L"b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(6, sync->set_sync("docs", false));
  ASSERT_TRUE(wait_until([&] { return heard->count_for("docs") == 1; }));
  const synchronization_event kept = heard->last();
  ::CloseHandle(held);
  ASSERT_TRUE(kept.delete_errors) << "the held file stayed";
  EXPECT_FALSE(kept.ignore_key.empty());
  EXPECT_EQ(6, sync->set_sync("docs", true)) << "on the ignore list";
  EXPECT_EQ(6, sync->invert_sync("docs", true));
  EXPECT_EQ(0u, impl->result_cache.count("docs")) << "an ignored folder is not cached";
  guarded("reset", [&] { facade->reset(); });
}

// The aggregate state of a list of folders, and the local and cloud paths of synced ones.
TEST_F(synchronization_test, aggregate_state_and_path_lookups) {
  emulator.tree().put_file("photos/a.jpg", "picture");
  emulator.tree().put_file("docs/b.txt", "letter");
  auto facade = start_synced();
  const auto sync = facade->synchronization();
  ASSERT_EQ(6, sync->set_sync("docs", false));
  ASSERT_TRUE(wait_until([&] { return sync->path_state("docs") == 3; }));

  const struct {
    const char* name;
    std::vector<std::string> urls;
    bool check_local;
    aggregate_sync_state expected;
  } cases[] = {
      {"no folders", {}, true, {0, 0, 1, 0}},
      {"a synced folder", {"photos"}, false, {1, 0, 1, 0}},
      {"a synced folder, local copies asked", {"photos"}, true, {1, 0, 1, 0}},
      {"a synced file, local copies asked", {"photos/a.jpg"}, true, {1, 0, 1, 0}},
      {"a folder turned off, its copy gone", {"docs"}, true, {0, 1, 0, 0}},
      {"a synced folder and one turned off, local copies asked", {"photos", "docs"}, true, {1, 1, 0, 0}},
      {"both", {"photos", "docs"}, false, {1, 1, 1, 0}},
      {"the root with a folder off below", {"", "docs"}, false, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const aggregate_sync_state answer = sync->aggregate_state(c.urls, c.check_local);
    EXPECT_EQ(c.expected.has_partial, answer.has_partial);
    EXPECT_EQ(c.expected.has_unsynced, answer.has_unsynced);
    EXPECT_EQ(c.expected.all_local, answer.all_local);
    EXPECT_EQ(c.expected.root_state, answer.root_state);
  }

  const struct {
    const char* url;
    bool not_excluded;
    boost::filesystem::path expected;
  } lookups[] = {
      {"photos/a.jpg", false, L"photos/a.jpg"},
      {"photos/a.jpg", true, L"photos/a.jpg"},
      {"docs/b.txt", false, L""},
      {"docs/b.txt", true, L""},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(std::string(l.url) + (l.not_excluded ? " not excluded" : ""));
    EXPECT_EQ(l.expected.generic_wstring(), sync->local_path_of_url(l.url, l.not_excluded).generic_wstring());
  }
  EXPECT_EQ("photos/a.jpg", sync->url_of_local_path(L"photos/a.jpg"));

  const auto status = sync->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(0, status->downloads.count) << "nothing moves once idle";
  EXPECT_EQ(0, status->uploads.count);
  guarded("reset", [&] { facade->reset(); });
}

// A cloud edit reaches the disk when syncing is switched off and on: the new run reads the whole
// cloud index, through WebDAV or, with REST diffs forced by the service, through a REST snapshot.
TEST_F(synchronization_test, a_cloud_edit_downloaded) {
  const struct {
    const char* name;
    bool rest;
  } cases[] = {{"WebDAV index", false}, {"REST snapshot", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_case_folders(c.rest ? L"rest" : L"webdav");
    const std::string file = std::string(c.name) + " notes.txt";
    const boost::filesystem::path local = root / utf8_to_wide(file);
    emulator.tree().put_file(file, "first words");
    auto facade = make_facade();
    // The index after the switch waits for a list of the cloud's operations,
    // which the facade spaces 5 s apart: a quarter second here.
    facade->operations_timing.list_spacing = std::chrono::milliseconds(250);
    facade->configure(start_values());
    sync_the_whole_cloud(*facade);
    if (c.rest) ASSERT_TRUE(set_remote_config(*facade, {{"UseRestDiffsForce", sarvel::test::datasync_value::string("1")}}));
    const auto sync = facade->synchronization();
    guarded("start", [&] { facade->start(true, true); });
    ASSERT_TRUE(wait_for_idle_after("Syncing enabled")) << engine_log();
    EXPECT_NE(std::string::npos, engine_log().find(c.rest ? "Use REST diffs: 1" : "Use REST diffs: 0"));
    ASSERT_EQ("first words", read(local));

    emulator.tree().put_file(file, "second words, and more of them");
    const std::string revision = std::to_string(emulator.tree().revision());
    sync->disable();
    EXPECT_FALSE(sync->is_enabled());
    sync->enable();
    EXPECT_TRUE(sync->is_enabled());
    ASSERT_TRUE(wait_until([&] { return read(local) == *emulator.tree().content(file); }, std::chrono::seconds(60)))
        << engine_log();
    ASSERT_TRUE(wait_for_idle_after_switching_back()) << engine_log();
    EXPECT_EQ(*emulator.tree().content(file), read(local)) << "the disk holds the cloud's file once idle";
    const std::string text = engine_log();
    const std::string run = text.substr(text.rfind("Syncing disabled"));
    if (c.rest) {
      EXPECT_NE(std::string::npos, run.find("Index on snapshot revision " + revision)) << run;
    } else {
      EXPECT_EQ(std::string::npos, text.find("Index on snapshot revision")) << text;
      EXPECT_NE(std::string::npos, run.find(" Index GET\n")) << "the whole index, no version asked\n" << run;
      EXPECT_NE(std::string::npos, run.find("Index version ")) << run;
    }
    guarded("reset", [&] { facade->reset(); });
  }
}

// Once the switch is gone the engine holds neither its state object nor its callback, and an
// event the engine had already taken reaches no one.
TEST_F(synchronization_test, a_late_event_after_the_switch_is_gone) {
  auto facade = make_facade();
  boost::asio::io_service io;
  auto sync = make_synchronization(facade->engine, io, 0);
  auto heard = boost::make_shared<int>(0);
  sync->add_listener([heard](const synchronization_event&) { ++*heard; });
  boost::function<void(const synchronization_event&)> taken;
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    taken = facade->engine->synchronization_event_callback;
    EXPECT_EQ(sync->state(), facade->engine->synchronization_state_holder);
  }
  ASSERT_TRUE(taken);
  synchronization_event event;
  event.url = "photos";
  taken(event);
  io.poll();
  EXPECT_EQ(1, *heard);

  sync.reset();
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_FALSE(facade->engine->synchronization_event_callback);
    EXPECT_FALSE(facade->engine->synchronization_state_holder);
  }
  taken(event);
  io.restart();
  io.poll();
  EXPECT_EQ(1, *heard) << "dropped";
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
