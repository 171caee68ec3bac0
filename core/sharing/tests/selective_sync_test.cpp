// Turning folders off and on over real files: only synced copies go, what
// stays is reported with its reason, nothing is asked of the cloud, and no
// removal happens before the rules file holds the rule.
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include "core/fs/attributes.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/task_kinds.hpp"

#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

class selective_sync_test : public indexed_engine_fixture {
protected:
  selective_sync_test() {
    fs::create_directories(core->data_path);
    core->settings = boost::make_shared<sync_settings>();
    core->settings->set_log(&log);
    core->settings->set_data_folder(core->data_path);
    core->settings->set_temp_folder(core->data_path);
    core->settings->set_delays(boost::posix_time::milliseconds(200), boost::posix_time::milliseconds(100));
    core->share_exclusions_with_index();
    core->setup_selective_sync();
    core->set_synchronization_event_callback([this](const synchronization_event& e) {
      std::lock_guard<std::mutex> lock(events_mutex);
      events.push_back(e);
    });
  }

  // Polls the I/O service until the condition holds; false after 30 s.
  bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      run();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::size_t event_count() {
    std::lock_guard<std::mutex> lock(events_mutex);
    return events.size();
  }
  synchronization_event last_event() {
    std::lock_guard<std::mutex> lock(events_mutex);
    return events.back();
  }

  // Files and folders on disk and in the index as last synchronised.
  void synced_tree(const std::vector<std::pair<std::wstring, const char*>>& items) {
    for (const auto& [name, bytes] : items) {
      if (bytes)
        write(name, bytes);
      else
        fs::create_directories(core->sync_folder / name);
    }
    std::set<std::wstring> added;
    for (const auto& [name, bytes] : items) {
      fs::path prefix;
      for (const fs::path& element : fs::path(name)) {
        prefix /= element;
        if (added.insert(prefix.wstring()).second) add_synced(prefix.wstring(), disk_record(prefix.wstring()));
      }
    }
  }
  bool on_disk(const std::wstring& name) { return path_exists(core->sync_folder / name); }
  bool cloud_work_queued() {
    std::set<std::string> keys;
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->find_cloud_change_tasks(keys, fs::path(), true);
  }

  std::mutex events_mutex;
  std::vector<synchronization_event> events;
};

TEST_F(selective_sync_test, a_turn_off_removes_synced_copies_and_reports_the_rest) {
  core->settings->turn_on_url("", fs::path(), md5_hash());
  synced_tree({{L"docs\\a.txt", "a"},
               {L"docs\\b.txt", "b"},
               {L"docs\\sub\\c.txt", "c"},
               {L"docs\\sub\\d.txt", "d"},
               {L"docs\\empty\\desktop.ini", "[.ShellClassInfo]"},
               {L"other\\x.txt", "x"}});
  // The shell's file: hidden and system.
  ::SetFileAttributesW((core->sync_folder / L"docs\\empty\\desktop.ini").c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Removed from the index view of "docs\empty": the folder holds only the shell's file.
  core->trinity_index->erase_path(core->trinity_index->store.end(), L"docs\\empty\\desktop.ini");
  // Changed since the last synchronisation.
  fs::ofstream(core->sync_folder / L"docs\\sub\\c.txt", std::ios::app) << "changed";
  take_log();

  EXPECT_EQ(6, core->turn_sync_off("docs"));
  ASSERT_TRUE(wait_until([&] { return event_count() == 1; }));
  const synchronization_event e = last_event();
  EXPECT_EQ("docs", e.url);
  EXPECT_EQ(fs::path(L"docs"), e.local_path);
  EXPECT_EQ(2, e.kind);
  EXPECT_EQ(3, e.state);
  EXPECT_EQ(0, e.status);
  for (const wchar_t* gone : {L"docs\\a.txt", L"docs\\b.txt", L"docs\\sub\\d.txt", L"docs\\empty"})
    EXPECT_FALSE(on_disk(gone)) << path_to_utf8(gone);
  for (const wchar_t* kept : {L"docs\\sub\\c.txt", L"docs\\sub", L"docs", L"other\\x.txt"})
    EXPECT_TRUE(on_disk(kept)) << path_to_utf8(kept);
  ASSERT_TRUE(e.delete_errors);
  const struct {
    const wchar_t* path;
    std::int32_t reason;
    bool directory;
  } expected[] = {{L"docs", 3, true}, {L"docs\\sub", 3, true}, {L"docs\\sub\\c.txt", 1, false}};
  ASSERT_EQ(std::size(expected), e.delete_errors->size());
  for (const auto& x : expected) {
    const auto found = e.delete_errors->find(x.path);
    ASSERT_NE(found, e.delete_errors->end()) << path_to_utf8(x.path);
    EXPECT_EQ(x.reason, found->second.reason);
    EXPECT_EQ(x.directory, found->second.is_directory);
    EXPECT_EQ(core->sync_folder / x.path, found->second.local_path);
  }
  EXPECT_FALSE(e.ignore_key.empty());
  const std::string text = take_log();
  EXPECT_NE(text.find("SYNC_SETTINGS " + core_impl::quote(core->sync_folder / L"docs\\sub\\c.txt") +
                      " remove error on sync off: not synced\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SYNC_SETTINGS " + core_impl::quote(core->sync_folder / L"docs\\sub") +
                      " remove error on sync off: directory is not empty\n"),
            std::string::npos)
      << text;
  // The removed copies left the index as removals of the switch, not as the user's deletions.
  EXPECT_FALSE(cloud_work_queued()) << text;
  EXPECT_TRUE(entry(L"docs\\a.txt")->second.local.is_null());
  EXPECT_FALSE(entry(L"docs\\sub\\c.txt")->second.local.is_null());
  EXPECT_TRUE(fs::exists(core->data_path / L"~sync_settings"));
  EXPECT_TRUE(core->is_sync_excluded(L"docs\\sub\\c.txt"));

  // The user moves the leftover away; the release takes the emptied folders, no file.
  fs::rename(core->sync_folder / L"docs\\sub\\c.txt", folder / L"c.txt");
  write(L"docs\\new.txt", "never indexed");
  core->release_ignored_path(e.ignore_key);
  ASSERT_TRUE(wait_until([&] { return !on_disk(L"docs\\sub"); }));
  EXPECT_TRUE(on_disk(L"docs\\new.txt")) << "keep mode deletes no file";
  EXPECT_TRUE(entry(L"docs\\sub\\c.txt")->second.local.is_null());
  EXPECT_FALSE(cloud_work_queued());

  EXPECT_EQ(6, core->turn_sync_on("docs"));
  ASSERT_TRUE(wait_until([&] { return event_count() == 2; }));
  EXPECT_EQ(1, last_event().kind);
  EXPECT_EQ(1, last_event().state);
  EXPECT_FALSE(core->is_sync_excluded(L"docs\\a.txt"));
}

TEST_F(selective_sync_test, request_results) {
  synced_tree({{L"docs\\a.txt", "a"}, {L"pics\\p.png", "p"}});
  core->trinity_index->loaded = false;
  EXPECT_EQ(0, core->turn_sync_off("docs")) << "the index is not loaded";
  EXPECT_EQ(0, core->turn_sync_on("docs"));
  core->trinity_index->loaded = true;
  core->settings->turn_on_url("", fs::path(), md5_hash());
  const struct {
    const char* url;
    bool on;
    std::int32_t result;
  } rows[] = {
      {"docs", true, 1},   {"docs", false, 6}, {"docs", false, 3}, {"docs", true, 6}, {"a//b", false, 0},
      {"..", false, 0},    {"a/../docs", false, 0}, {"docs/.", false, 0}, {"a\\..\\b", false, 0}, {"/", false, 0},
      {"docs/", false, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.result, r.on ? core->turn_sync_on(r.url) : core->turn_sync_off(r.url)) << r.url << " " << r.on;
    if (r.result == 0) EXPECT_EQ(0, core->invert_sync(r.url, !r.on)) << r.url;
  }
  ASSERT_TRUE(wait_until([&] { return event_count() == 2; }));
  // A folder the index does not know is recorded all the same; nothing outside the index goes.
  write(L"nowhere\\own.txt", "mine");
  EXPECT_EQ(6, core->turn_sync_off("nowhere"));
  ASSERT_TRUE(wait_until([&] { return event_count() == 3; }));
  EXPECT_EQ(3, last_event().status);
  EXPECT_TRUE(on_disk(L"nowhere\\own.txt"));
  EXPECT_TRUE(core->is_sync_excluded(L"nowhere\\own.txt"));
  EXPECT_EQ(0, core->invert_sync("nowhere", true)) << "inverting needs an index entry";
  EXPECT_TRUE(on_disk(L"pics\\p.png"));
}

TEST_F(selective_sync_test, nothing_is_removed_before_the_rules_reach_the_disk) {
  // The root left out and one folder kept: turning that off leaves no rule,
  // so the save deletes the rules file, which is held open here.
  core->settings->turn_on_url("docs", core->local_path(L"docs"), md5_hash());
  synced_tree({{L"docs\\a.txt", "a"}});
  const fs::path rules_file = core->data_path / L"~sync_settings";
  folder.write_file(L"data\\~sync_settings", "old rules");
  HANDLE held = ::CreateFileW(rules_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  take_log();
  EXPECT_EQ(6, core->turn_sync_off("docs"));
  ASSERT_TRUE(wait_until([&] { return take_log().find("turn off waits for the list write") != std::string::npos; }));
  run();
  EXPECT_TRUE(on_disk(L"docs\\a.txt"));
  EXPECT_EQ(0u, event_count());
  EXPECT_TRUE(core->is_sync_excluded(L"docs\\a.txt")) << "the rule stays in memory";
  ::CloseHandle(held);
  // The next save succeeds and the removal follows.
  ASSERT_TRUE(wait_until([&] { return event_count() == 1; }));
  EXPECT_FALSE(on_disk(L"docs\\a.txt"));
  EXPECT_FALSE(fs::exists(rules_file));
}

TEST_F(selective_sync_test, an_inverted_turn_off_keeps_files_and_the_root_covers_every_folder) {
  core->settings->turn_on_url("", fs::path(), md5_hash());
  synced_tree({{L"docs\\a.txt", "a"}, {L"pics\\p.png", "p"}, {L"top.txt", "t"}});
  // Overlay marks the turn-offs forget, with or without the items below.
  const auto forgotten = std::make_shared<std::vector<std::string>>();
  const auto forgotten_mutex = std::make_shared<std::mutex>();
  core->overlay_remove_hook = [forgotten, forgotten_mutex](const std::string& url, std::int32_t below) {
    std::lock_guard<std::mutex> lock(*forgotten_mutex);
    forgotten->push_back("\"" + url + (below ? "\" and below" : "\" alone"));
  };
  const auto forgotten_marks = [forgotten, forgotten_mutex] {
    std::lock_guard<std::mutex> lock(*forgotten_mutex);
    return *forgotten;
  };
  EXPECT_EQ(6, core->invert_sync("docs", false));
  ASSERT_TRUE(wait_until([&] { return event_count() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"\"docs\" alone"}, forgotten_marks());
  EXPECT_EQ(2, last_event().kind);
  EXPECT_FALSE(last_event().delete_errors);
  EXPECT_TRUE(on_disk(L"docs\\a.txt")) << "inverting removes no local copy";
  // The folder flips; its children keep the state they had.
  EXPECT_TRUE(core->is_sync_excluded(L"docs"));
  EXPECT_FALSE(core->is_sync_excluded(L"docs\\a.txt"));

  EXPECT_EQ(6, core->turn_sync_off(""));
  ASSERT_TRUE(wait_until([&] { return event_count() == 2; }));
  ASSERT_LE(2u, forgotten_marks().size());
  EXPECT_EQ("\"\" and below", forgotten_marks()[1]) << "the whole root's marks go before its copies";
  for (const wchar_t* gone : {L"docs", L"pics", L"top.txt"}) EXPECT_FALSE(on_disk(gone)) << path_to_utf8(gone);
  EXPECT_TRUE(fs::exists(core->sync_folder)) << "the sync root itself stays";
  EXPECT_FALSE(last_event().delete_errors);
  EXPECT_TRUE(last_event().ignore_key.empty());
  EXPECT_FALSE(cloud_work_queued());
}

TEST_F(selective_sync_test, path_queries_follow_the_nearest_rule) {
  core->settings->turn_on_url("", fs::path(), md5_hash());
  core->settings->turn_off_url("off", core->local_path(L"off"), md5_hash());
  core->settings->turn_on_url("off/on", core->local_path(L"off\\on"), md5_hash());
  const struct {
    const wchar_t* path;
    bool excluded;
    bool fully;
  } rows[] = {
      {L"off", true, false},           {L"off\\x.txt", true, true}, {L"off\\on", false, false},
      {L"off\\on\\y.txt", false, false}, {L"z.txt", false, false},   {L"", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.excluded, core->is_sync_excluded(r.path)) << path_to_utf8(r.path);
    EXPECT_EQ(r.fully, core->is_sync_fully_excluded(r.path)) << path_to_utf8(r.path);
    EXPECT_EQ(r.fully, core->is_path_excluded_entirely(r.path)) << "the engine asks the same rules";
  }
  synced_tree({{L"kept\\k.txt", "k"}});
  EXPECT_FALSE(core->is_ignored_path("kept"));
  core->settings->add_to_ignore_list(core->local_path(L"kept"), sync_settings::ignore_value());
  EXPECT_TRUE(core->is_ignored_path("kept"));
  EXPECT_FALSE(core->is_ignored_path("unknown")) << "a URL the index does not know";
  EXPECT_FALSE(core->is_ignored_path(""));
}

}  // namespace
}  // namespace sarvel::core::detail
