/*
 * Checks how state files lying directly in ".sync" are moved into the engine's data path, the
 * folder "abcd" below it. Most tests write old files, build an engine that logs to a separate
 * folder, call the migration directly and wait for its completion value, then compare the disk,
 * the log and the settings with what they expect. The last test instead starts an engine on the
 * old layout and lets the start find the need itself. Log lines are polled, and their exact
 * endings tell the different outcomes apart.
 */
#include "core/engine/tests/engine_lifecycle_fixture.hpp"

#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/mutex.hpp>

#include <optional>

namespace sarvel::core::detail {
namespace {

class state_migration_test : public engine_lifecycle_fixture {
protected:
  // Runs a migration from the folder onto itself with the engine's log in its own folder;
  // answers the completion's value once it has run.
  std::optional<bool> migrate(const boost::shared_ptr<core_impl>& engine, const boost::filesystem::path& sync_root,
                              const core_impl::selective_sync_list& list, bool flag) {
    // Result and lock live on the heap and are shared with the callback, so a completion that
    // comes after the wait has given up still writes to valid memory.
    auto result = boost::make_shared<std::optional<bool>>();
    auto guard = boost::make_shared<boost::mutex>();
    engine->migrate_state_files(sync_root, sync_root, list,
                                [result, guard](bool ok) {
                                  boost::mutex::scoped_lock lock(*guard);
                                  *result = ok;
                                },
                                flag);
    wait_until([&] {
      boost::mutex::scoped_lock lock(*guard);
      return result->has_value();
    });
    // The outcome of the wait is not looked at: a completion that never came leaves the optional
    // empty, which equals neither true nor false in the callers' comparisons.
    boost::mutex::scoped_lock lock(*guard);
    return *result;
  }
  boost::shared_ptr<core_impl> logged_engine(const std::wstring& logs) {
    auto engine = make_engine("abcd1234");
    // The log folder is set and created before the log is opened, and it lies outside the sync
    // folder, so the log adds nothing to the folder being migrated.
    engine->log_folder = folder.path() / logs;
    boost::filesystem::create_directories(engine->log_folder);
    engine->open_core_log();
    return engine;
  }
  std::string engine_log(const std::wstring& logs) {
    std::string text = sarvel::test::temp_folder::read_file(folder.path() / logs / L"sync_core.log");
    // Carriage returns are dropped so that searches ending in "\n" match whichever line ending the
    // log has.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }
};

// The first row shows which names count as state files: "~digest-001" with three digits moves,
// "~digest-1000" with four stays, as does an unrelated file. In the second row the data path
// already exists, so nothing moves, yet the migration still completes with true.
TEST_F(state_migration_test, old_state_files_move_into_the_data_path) {
  const struct {
    const char* name;
    std::vector<std::wstring> old_files;
    bool new_folder_exists;
    std::vector<std::wstring> moved;
    std::vector<std::wstring> stayed;
  } rows[] = {
      {"old layout",
       {L"~state2", L"~tree-tag", L"~digest-001", L"~digest-1000", L"~history-042", L"x.txt"},
       false,
       {L"~state2", L"~tree-tag", L"~digest-001", L"~history-042"},
       {L"~digest-1000", L"x.txt"}},
      {"new folder there", {L"~state2", L"~digest-002"}, true, {}, {L"~state2", L"~digest-002"}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own log and sync folder; with a shared log, the finish line of the first
    // row would satisfy the wait of the second.
    const std::wstring logs = L"logs" + std::to_wstring(++n);
    const boost::filesystem::path sync_root = folder.path() / (L"sync" + std::to_wstring(n));
    for (const auto& name : r.old_files)
      folder.write_file(L"sync" + std::to_wstring(n) + L"\\.sync\\" + name, "state");
    if (r.new_folder_exists) boost::filesystem::create_directories(sync_root / L".sync" / L"abcd");
    auto engine = logged_engine(logs);
    EXPECT_EQ(std::optional<bool>(true), migrate(engine, sync_root, {}, false));
    for (const auto& name : r.moved) {
      EXPECT_TRUE(boost::filesystem::exists(sync_root / L".sync" / L"abcd" / name)) << name;
      EXPECT_FALSE(boost::filesystem::exists(sync_root / L".sync" / name)) << name;
    }
    for (const auto& name : r.stayed) EXPECT_TRUE(boost::filesystem::exists(sync_root / L".sync" / name)) << name;
    EXPECT_TRUE(wait_until([&] { return engine_log(logs).find(" Migration finished\n") != std::string::npos; }))
        << engine_log(logs);
    EXPECT_NE(std::string::npos, engine_log(logs).find(" Started migration files from \"" +
                                                        path_to_utf8(sync_root / L".sync") + "\" to \""));
  }
}

TEST_F(state_migration_test, the_selective_sync_list_of_the_old_layout_is_read_or_handed_over) {
  // An old "~exclude" is read instead of the hand-over.
  const boost::filesystem::path with_exclude = folder.path() / L"with_exclude";
  // The file is empty: its presence alone selects the reading branch.
  folder.write_file(L"with_exclude\\.sync\\~exclude", "");
  auto engine = logged_engine(L"logs_exclude");
  EXPECT_EQ(std::optional<bool>(true), migrate(engine, with_exclude, {}, false));
  ASSERT_TRUE(wait_until([&] {
    return engine_log(L"logs_exclude").find("Migration finished: reading ~exclude file\n") != std::string::npos;
  }));
  // The newline matters: the line found above also begins with "Migration finished" but goes on
  // with a colon, so only the plain ending is ruled out here.
  EXPECT_EQ(std::string::npos, engine_log(L"logs_exclude").find(" Migration finished\n"));

  // With the flag and nothing to read, the whole sync folder stays in sync.
  const boost::filesystem::path flagged = folder.path() / L"flagged";
  folder.write_file(L"flagged\\.sync\\~state2", "");
  auto handed = logged_engine(L"logs_flag");
  EXPECT_EQ(std::optional<bool>(true), migrate(handed, flagged, {}, true));
  EXPECT_FALSE(handed->settings->root_is_excluded());
  EXPECT_TRUE(wait_until([&] {
    return engine_log(L"logs_flag").find("SYNC_SETTINGS root syncing on migration\n") != std::string::npos;
  }));
}

TEST_F(state_migration_test, a_data_path_that_cannot_be_made_moves_nothing) {
  const boost::filesystem::path sync_root = folder.path() / L"blocked";
  folder.write_file(L"blocked\\.sync\\~state2", "state");
  auto engine = logged_engine(L"logs_blocked");
  // A name no volume accepts.
  engine->data_path = L".sync\\bad|name";
  // An actual false is expected, so a completion that never ran fails here too.
  EXPECT_EQ(std::optional<bool>(false), migrate(engine, sync_root, {}, false));
  EXPECT_TRUE(boost::filesystem::exists(sync_root / L".sync" / L"~state2"));
  EXPECT_TRUE(wait_until([&] {
    return engine_log(L"logs_blocked").find("Migration failed: can't create directory ") != std::string::npos;
  }));
}

TEST_F(state_migration_test, a_start_on_the_old_layout_migrates_before_it_loads) {
  folder.write_file(L"root\\.sync\\~tree-tag", "tag");
  folder.write_file(L"root\\.sync\\~digest-001", "bucket");
  auto engine = make_engine("abcd1234");
  engine->post_start_at(root);
  // The files are looked for without waiting, so they must have moved by the time post_start_at
  // returns; only the log line is polled.
  EXPECT_TRUE(boost::filesystem::exists(root / L".sync" / L"abcd" / L"~tree-tag"));
  EXPECT_TRUE(boost::filesystem::exists(root / L".sync" / L"abcd" / L"~digest-001"));
  ASSERT_TRUE(wait_for_log(root, " Migration finished\n"));
  EXPECT_NE(std::string::npos,
            read_log(root).find(" Detected migration need from \"" + path_to_utf8(root / L".sync") + "\"\n"));
  engine->request_stop();
}

}  // namespace
}  // namespace sarvel::core::detail
