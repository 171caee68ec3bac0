// Cloud changes applied to real files: removals that keep what was never
// synced, moves and conflict renames that never replace an item at the
// target, and names from the cloud that must not reach a file call.
#include "core/fs/attributes.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <windows.h>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class local_effects_test : public indexed_engine_fixture {
public:
  local_effects_test() { core->setup_local_effects(); }
  // The cases' arrange steps reach these through the fixture.
  using engine_fixture::core;
  using indexed_engine_fixture::add_synced;
  using indexed_engine_fixture::disk_record;
  using indexed_engine_fixture::write;

  // A file or folder on disk whose index entry is synced and whose cloud side is gone.
  void synced_gone_in_cloud(const std::wstring& name, const char* bytes = nullptr) {
    if (bytes)
      write(name, bytes);
    else
      fs::create_directories(core->sync_folder / name);
    auto e = add_synced(name, disk_record(name));
    e->second.remote.reset();
    core->trinity_index->reindex_entry(e);
  }
  std::string queue_real(const boost::shared_ptr<core_impl::task>& t) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->queue_task(t);
  }
  std::string queue_local_delete(const std::wstring& name) {
    const fs::path p(name);
    return queue_real(boost::make_shared<core_impl::local_delete_task>(
        boost::make_shared<core_impl::start_function>(core->start_local_delete),
        core_impl::make_task_key(core_impl::local_delete_task::kind_tag(), p), p, 0));
  }
  // A deletion as the index files it for an item the cloud removed.
  std::string queue_cloud_removal(const std::wstring& name) {
    const std::string key = queue_local_delete(name);
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    if (auto t = core->find_task(key)) static_cast<core_impl::local_delete_task&>(*t).mirrors_cloud_removal = true;
    return key;
  }
  std::string queue_local_move(const std::wstring& from, const std::wstring& to) {
    return queue_real(boost::make_shared<core_impl::local_move_task>(
        boost::make_shared<core_impl::start_function>(core->start_local_move),
        core_impl::make_task_key(core_impl::local_move_task::kind_tag(), fs::path(to)), fs::path(to), fs::path(from),
        0));
  }
  std::string queue_resolve(const std::wstring& name) {
    const fs::path p(name);
    return queue_real(boost::make_shared<core_impl::resolve_task>(
        boost::make_shared<core_impl::start_function>(core->start_resolve),
        core_impl::make_task_key(core_impl::resolve_task::kind_tag(), p), p));
  }
  // Runs the core until the task is gone (true) or sleeps before a retry (false).
  bool run_until_gone(const std::string& key) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      auto t = core->find_task(key);
      if (!t) return true;
      if (!t->is_running() && t->is_delayed()) return false;
    }
    ADD_FAILURE() << "the task did not end";
    return false;
  }
  bool on_disk(const std::wstring& name) { return fs::exists(core->sync_folder / name); }
};

TEST_F(local_effects_test, removal_keeps_what_was_not_synced) {
  const struct {
    const char* name;
    std::function<void(local_effects_test&)> arrange;
    std::wstring task_path;
    std::vector<std::wstring> gone;
    std::vector<std::wstring> kept;
    const char* line;
  } cases[] = {
      {"synced file",
       [](local_effects_test& f) { f.synced_gone_in_cloud(L"a.txt", "abc"); },
       L"a.txt", {L"a.txt"}, {}, "\"a.txt\" deleted\n"},
      {"synced folder with synced files",
       [](local_effects_test& f) {
         f.synced_gone_in_cloud(L"d");
         f.synced_gone_in_cloud(L"d\\one.txt", "1");
         f.synced_gone_in_cloud(L"d\\sub");
         f.synced_gone_in_cloud(L"d\\sub\\two.txt", "22");
       },
       L"d", {L"d"}, {}, "\"d\" deleted\n"},
      {"folder with a file the index never saw",
       [](local_effects_test& f) {
         f.synced_gone_in_cloud(L"n");
         f.synced_gone_in_cloud(L"n\\old.txt", "1");
         f.write(L"n\\new.txt", "written after the last sync");
       },
       L"n", {L"n\\old.txt"}, {L"n", L"n\\new.txt"}, "\"n\" delete kept \"n/new.txt\": not in its synced state\n"},
      {"folder with a file changed on disk since the sync",
       [](local_effects_test& f) {
         f.synced_gone_in_cloud(L"c");
         f.synced_gone_in_cloud(L"c\\edited.txt", "1");
         f.synced_gone_in_cloud(L"c\\same.txt", "2");
         fs::ofstream((f.core->sync_folder / L"c\\edited.txt"), std::ios::app) << " and more";
       },
       L"c", {L"c\\same.txt"}, {L"c", L"c\\edited.txt"}, "\"c\" delete kept \"c/edited.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    take_log();
    EXPECT_TRUE(run_until_gone(queue_local_delete(c.task_path)));
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    for (const auto& g : c.gone) EXPECT_FALSE(on_disk(g)) << fs::path(g).string();
    for (const auto& k : c.kept) EXPECT_TRUE(on_disk(k)) << fs::path(k).string();
    // A kept copy goes back to the index, whose reduce decides again.
    EXPECT_EQ(local_refreshes_of(*core, fs::path(c.task_path)), c.kept.empty() ? 0u : 1u);
    core->local_status_backlog.clear();
  }
}

// A deletion for a cloud removal asks the index again when it starts: by then the cloud may
// hold the name anew (a rename chain handing a freed name on, its file come down meanwhile).
// Deletions that free a path or settle a conflict go on whatever the cloud holds.
TEST_F(local_effects_test, removal_for_the_cloud_leaves_a_name_the_cloud_holds_again) {
  const struct {
    const char* name;
    std::function<void(local_effects_test&)> arrange;
    std::wstring task_path;
    bool for_cloud_removal;
    std::vector<std::wstring> gone;
    std::vector<std::wstring> kept;
    const char* line;
  } cases[] = {
      {"a file still gone from the cloud",
       [](local_effects_test& f) { f.synced_gone_in_cloud(L"gone.txt", "abc"); },
       L"gone.txt", true, {L"gone.txt"}, {}, "\"gone.txt\" deleted\n"},
      {"a file the cloud holds again",
       [](local_effects_test& f) {
         f.write(L"back.txt", "back");
         f.add_synced(L"back.txt", f.disk_record(L"back.txt"));
       },
       L"back.txt", true, {}, {L"back.txt"}, "\"back.txt\" delete dropped: the cloud holds it again\n"},
      {"a folder the cloud holds again, its file come down",
       [](local_effects_test& f) {
         fs::create_directories(f.core->sync_folder / L"y");
         f.add_synced(L"y", f.disk_record(L"y"));
         f.write(L"y\\in.txt", "in x");
         f.add_synced(L"y\\in.txt", f.disk_record(L"y\\in.txt"));
       },
       L"y", true, {}, {L"y", L"y\\in.txt"}, "\"y\" delete dropped: the cloud holds it again\n"},
      {"a synced file deleted to free its path",
       [](local_effects_test& f) {
         f.write(L"free.txt", "in the way");
         f.add_synced(L"free.txt", f.disk_record(L"free.txt"));
       },
       L"free.txt", false, {L"free.txt"}, {}, "\"free.txt\" deleted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    take_log();
    EXPECT_TRUE(run_until_gone(c.for_cloud_removal ? queue_cloud_removal(c.task_path) : queue_local_delete(c.task_path)));
    const std::string text = take_log();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    for (const auto& g : c.gone) EXPECT_FALSE(on_disk(g)) << fs::path(g).string();
    for (const auto& k : c.kept) EXPECT_TRUE(on_disk(k)) << fs::path(k).string();
    // A dropped deletion has the index look at what stands there.
    EXPECT_EQ(local_refreshes_of(*core, fs::path(c.task_path)), c.kept.empty() ? 0u : 1u);
    core->local_status_backlog.clear();
  }
}

TEST_F(local_effects_test, read_only_file_goes_on_the_second_attempt) {
  synced_gone_in_cloud(L"ro.txt", "locked");
  const fs::path full = core->sync_folder / L"ro.txt";
  ASSERT_EQ(0, set_file_attributes(full, attribute_read_only, 0));
  // Windows refuses DeleteFileW on a read-only file, and Wine 8 does the same,
  // so the first attempt leaves it and the second clears the attribute.
  EXPECT_FALSE(core_impl::remove_local_file(full, false));
  EXPECT_TRUE(fs::exists(full));
  take_log();
  EXPECT_TRUE(run_until_gone(queue_local_delete(L"ro.txt")));
  EXPECT_FALSE(fs::exists(full));
  EXPECT_NE(take_log().find("\"ro.txt\" deleted\n"), std::string::npos);
}

TEST_F(local_effects_test, move_never_replaces_an_item_at_the_target) {
  synced_gone_in_cloud(L"old.txt", "moved content");
  write(L"new.txt", "the user's unsynced file");
  take_log();
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING answers ERROR_ALREADY_EXISTS
  // (183) onto an existing file on Windows; Wine 8 answers the same.
  EXPECT_FALSE(run_until_gone(queue_local_move(L"old.txt", L"new.txt")));
  const std::string text = take_log();
  EXPECT_NE(text.find("\"old.txt\" move to \"new.txt\" error \a (\"183, "), std::string::npos) << text;
  EXPECT_EQ(sarvel::test::temp_folder::read_file(core->sync_folder / L"new.txt"), "the user's unsynced file");
  EXPECT_EQ(sarvel::test::temp_folder::read_file(core->sync_folder / L"old.txt"), "moved content");

  // Onto a free name the move goes through and the synced state follows it.
  fs::remove(core->sync_folder / L"new.txt");
  const std::string again = queue_local_move(L"old.txt", L"free.txt");
  EXPECT_TRUE(run_until_gone(again));
  EXPECT_NE(take_log().find("\"old.txt\" moved to \"free.txt\"\n"), std::string::npos);
  EXPECT_EQ(sarvel::test::temp_folder::read_file(core->sync_folder / L"free.txt"), "moved content");
  ASSERT_NE(entry(L"free.txt"), core->trinity_index->store.end());
  EXPECT_TRUE(entry(L"free.txt")->second.synced);
}

TEST_F(local_effects_test, conflict_rename_takes_the_next_free_number) {
  const struct {
    std::wstring name;
    bool folder;
    std::vector<std::wstring> taken;
    const char* line;
    std::wstring renamed;
  } cases[] = {
      {L"a.txt", false, {L"a (2).txt"}, "\"a.txt\" conflict resolved to \"a (3).txt\"\n", L"a (3).txt"},
      {L"Photos.2019", true, {}, "\"Photos.2019\" conflict resolved to \"Photos.2019 (2)\"\n", L"Photos.2019 (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.name).string());
    for (const auto& t : c.taken) write(t, "someone else's");
    if (c.folder)
      fs::create_directories(core->sync_folder / c.name);
    else
      write(c.name, "local version");
    trinity_item::local_item local;
    local.record = disk_record(c.name);
    core->trinity_index->insert_path(fs::path(c.name), trinity_item(local));
    take_log();
    EXPECT_TRUE(run_until_gone(queue_resolve(c.name)));
    EXPECT_NE(take_log().find(c.line), std::string::npos);
    EXPECT_FALSE(on_disk(c.name));
    EXPECT_TRUE(on_disk(c.renamed));
    for (const auto& t : c.taken)
      EXPECT_EQ(sarvel::test::temp_folder::read_file(core->sync_folder / t), "someone else's");
  }
  EXPECT_EQ(telemetry->count_of(5129), 2u);
}

TEST_F(local_effects_test, a_folder_moved_aside_as_new_goes_up_without_another_cloud_listing) {
  // The index was read already: the root and the synced folder are ready on both sides.
  const std::uint32_t both_ready = trinity_item::local_ready | trinity_item::cloud_ready;
  core->trinity_index->set_start_flags(true, true, true);
  core->trinity_index->store.end()->second.flags |= both_ready;
  std::vector<std::pair<std::string, trinity::event>> actions;
  core->action_callback = [&actions, this](trinity::const_iterator e, trinity::event what) {
    if (e != core->trinity_index->store.end())
      actions.emplace_back(core->trinity_index->store.path_of(e).generic_string(), what);
  };
  core->trinity_index->set_action_callback(core->action_callback);
  fs::create_directories(core->sync_folder / L"B" / L"sub");
  add_synced(L"B", disk_record(L"B"));
  write(L"B\\old.txt", "there before");
  add_synced(L"B\\old.txt", disk_record(L"B\\old.txt"));
  add_synced(L"B\\sub", disk_record(L"B\\sub"));
  write(L"B\\sub\\deep.txt", "deep before");
  add_synced(L"B\\sub\\deep.txt", disk_record(L"B\\sub\\deep.txt"));
  write(L"B\\new.txt", "made on the disk");
  trinity_item fresh;
  trinity_item::local_item local;
  local.record = disk_record(L"B\\new.txt");
  fresh.local.assign(local);
  fresh.flags = both_ready;
  core->trinity_index->insert_path(fs::path(L"B\\new.txt"), fresh);

  // The folder goes aside as a download of the cloud's file at its name does it.
  const std::string key = queue_real(boost::make_shared<core_impl::local_move_task>(
      boost::make_shared<core_impl::start_function>(core->start_local_move),
      core_impl::make_task_key(core_impl::local_move_task::kind_tag(), fs::path(L"B (2)")), fs::path(L"B (2)"),
      fs::path(L"B"), 1));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    static_cast<core_impl::local_move_task&>(*core->find_task(key)).moves_aside_as_new = true;
  }
  take_log();
  EXPECT_TRUE(run_until_gone(key));
  ASSERT_TRUE(on_disk(L"B (2)\\new.txt"));
  // The disk's news of the copy are read as the move asks for them; no cloud listing comes.
  const auto asked = [&](const std::string& path, trinity::event what) {
    return std::find(actions.begin(), actions.end(), std::make_pair(path, what)) != actions.end();
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until &&
         !(asked("B (2)", trinity::create_remote_directory) && asked("B (2)/sub", trinity::create_remote_directory))) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  const std::string text = take_log();
  // The copy is new to the cloud, as any new disk folder: its cloud side is known to be empty.
  for (const wchar_t* name : {L"B (2)", L"B (2)\\old.txt", L"B (2)\\sub", L"B (2)\\sub\\deep.txt"}) {
    const auto e = entry(name);
    ASSERT_NE(e, core->trinity_index->store.end()) << fs::path(name).string();
    EXPECT_FALSE(e->second.synced) << fs::path(name).string();
    EXPECT_TRUE(e->second.remote.is_null()) << fs::path(name).string();
    EXPECT_TRUE(e->second.flags & trinity_item::cloud_ready) << fs::path(name).string() << "\n" << text;
  }
  // Both folders are made in the cloud; the files follow once their digests are in.
  EXPECT_TRUE(asked("B (2)", trinity::create_remote_directory)) << text;
  EXPECT_TRUE(asked("B (2)/sub", trinity::create_remote_directory)) << text;
}

TEST_F(local_effects_test, cloud_names_that_leave_their_folder_are_refused) {
  write(L"dir\\item.txt", "stays");
  synced_gone_in_cloud(L"dir");
  synced_gone_in_cloud(L"dir\\item.txt", "stays");
  // Busy already: the step from idle to busy clears the core's error record.
  core->internal_state = 3;
  const struct {
    std::wstring target;
  } cases[] = {{L"dir\\..\\..\\escaped.txt"}, {L"C:"}, {L"dir\\CON"}, {L"dir\\nul.txt"}, {L".sync\\item.txt"},
               {L"dir\\trailing."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.target).string());
    take_log();
    EXPECT_TRUE(run_until_gone(queue_local_move(L"dir\\item.txt", c.target)));
    EXPECT_NE(take_log().find(" invalid local name\n"), std::string::npos);
    EXPECT_EQ(sarvel::test::temp_folder::read_file(core->sync_folder / L"dir\\item.txt"), "stays");
    EXPECT_EQ(core->error_code, 4);
    core->error_code = 0;
  }
  EXPECT_FALSE(fs::exists(folder.path() / L"escaped.txt"));
  EXPECT_FALSE(fs::exists(core->sync_folder / L".sync"));
}

}  // namespace
}  // namespace sarvel::core::detail
