// The core's watches and its handling of what they report, on real folders
// with real directory watchers; refreshes wait in the pending queue because
// the cloud side is not indexed.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {

using sarvel::test::count_of;
namespace {

namespace fs = boost::filesystem;
using lock_type = boost::recursive_mutex::scoped_lock;

class monitor_test : public indexed_engine_fixture {
protected:
  monitor_test() {
    core->data_path = core_impl::data_folder_name();
    fs::create_directories(core->sync_folder / L".sync");
    core->trinity_index->local_tree_listed = true;
  }
  ~monitor_test() override { end_watches(); }

  // Runs the core's I/O service until the condition holds.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      io.restart();
      io.run_for(std::chrono::milliseconds(10));
      logged += take_log();
      if (done()) return true;
    }
    return false;
  }
  bool wait_for_line(const std::string& line) {
    return run_until([&] { return logged.find(line) != std::string::npos; });
  }
  // The watched form of the sync root, as the listening line of the root gives it.
  std::string root_text() {
    const std::string head = "MONITOR listening for \"\" in \"";
    const auto at = logged.find(head);
    if (at == std::string::npos) return std::string();
    const auto start = at + head.size();
    return logged.substr(start, logged.find('"', start) - start);
  }
  void watch_root() {
    {
      lock_type lock(core->mutex);
      core->monitor_add(core->sync_folder, fs::path());
    }
    logged += take_log();
    root = root_text();
    ASSERT_FALSE(root.empty()) << logged;
    // The watch is live once it reports a change.
    write(L"probe.txt", "p");
    ASSERT_TRUE(wait_for_line("MONITOR create \"" + root + "\" / \"probe.txt\"")) << logged;
  }
  // Ends every watch and lets the closed requests come back, so that none
  // reaches a core or an I/O service that is gone.
  void end_watches() {
    // Watchers with a request out: those made by monitor_add (tests take
    // their own watchers out of the table before the end).
    std::set<core_dir_monitor*> live;
    {
      lock_type lock(core->mutex);
      for (auto it = core->watched_roots.begin(); it != core->watched_roots.end(); ++it)
        live.insert(it->monitor.get());
      for (const auto& known : core->dir_monitors)
        if (const auto m = known.second.lock()) live.insert(m.get());
    }
    logged += take_log();
    const std::size_t before = count_of(logged, "MONITOR failure ");
    {
      lock_type lock(core->mutex);
      core->clear_watches();
    }
    run_until([&] { return count_of(logged, "MONITOR failure ") >= before + live.size(); },
              std::chrono::seconds(10));
  }
  std::vector<std::wstring> pending() {
    lock_type lock(core->mutex);
    std::vector<std::wstring> out;
    for (const auto& e : *core->pending_local_status)
      out.push_back(e.path.wstring() + (e.request.recursive ? L" (recursive)" : L""));
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear_pending() {
    lock_type lock(core->mutex);
    core->pending_local_status->clear();
    core->rescan_on_idle = false;
  }
  void know_directory(const std::wstring& name) {
    lock_type lock(core->mutex);
    add_synced(name, disk_record(name));
  }
  void know_file(const std::wstring& name) {
    lock_type lock(core->mutex);
    add_synced(name, file_record(std::uint64_t(1)));
  }

  std::string logged;
  std::string root;
};

TEST_F(monitor_test, watches_are_shared_per_folder_and_replaced_per_sync_path) {
  fs::create_directories(core->sync_folder / L"a");
  write(L"a\\b.txt", "b");
  write(L"a\\c.txt", "c");
  lock_type lock(core->mutex);
  core->monitor_add(core->sync_folder, fs::path());
  logged += take_log();
  root = root_text();
  ASSERT_FALSE(root.empty()) << logged;
  EXPECT_NE(std::string::npos, logged.find("MONITOR listening for \"\" in \"" + root + "\" recursively\n"));
  ASSERT_EQ(1u, core->dir_monitors.size());
  const auto root_watcher = core->dir_monitors.begin()->second.lock();
  ASSERT_TRUE(root_watcher);
  EXPECT_TRUE(root_watcher->get().recursive());

  // A file is watched through its folder, without the folder's subtree.
  core->monitor_add(core->sync_folder / L"a\\b.txt", L"a\\b.txt");
  logged += take_log();
  EXPECT_NE(std::string::npos, logged.find("MONITOR listening for \"a/b.txt\" in \"" + root + "/a\" \n")) << logged;
  const auto b = core->watched_roots.find(L"a\\b.txt");
  ASSERT_NE(core->watched_roots.end(), b);
  EXPECT_TRUE(b->single_item);
  EXPECT_EQ(L"b.txt", b->watch_path.filename().wstring());
  EXPECT_FALSE(b->monitor->get().recursive());

  // A second file of the folder shares the watcher; the folder's tree needs one of its own.
  core->monitor_add(core->sync_folder / L"a\\c.txt", L"a\\c.txt");
  EXPECT_EQ(b->monitor, core->watched_roots.find(L"a\\c.txt")->monitor);
  core->monitor_add(core->sync_folder / L"a", L"link");
  core->monitor_add(core->sync_folder / L"a", L"link");
  const auto link = core->watched_roots.find(L"link");
  ASSERT_NE(core->watched_roots.end(), link);
  EXPECT_TRUE(link->monitor->get().recursive());
  EXPECT_NE(b->monitor, link->monitor);
  EXPECT_EQ(link->monitor, core->dir_monitors[link->watch_path].lock());
  EXPECT_EQ(b->monitor, core->watched_roots.find(L"a\\b.txt")->monitor) << "earlier entries keep their watcher";
  EXPECT_EQ(4u, core->watched_roots.size()) << "the same sync path twice leaves one entry";
  EXPECT_EQ(2u, core->dir_monitors.size());

  // A path that cannot be read is watched as a tree all the same, and fails.
  core->monitor_add(core->sync_folder / L"missing", L"gone");
  logged += take_log();
  EXPECT_NE(std::string::npos, logged.find("MONITOR add for \"gone\" in \"" + root + "/missing\" warning \a (\""))
      << logged;
  EXPECT_NE(std::string::npos, logged.find("\") , type=0\n")) << logged;
  EXPECT_NE(std::string::npos, logged.find("MONITOR listening for \"gone\" in \"" + root + "/missing\" recursively"));
  lock.unlock();
  EXPECT_TRUE(wait_for_line("MONITOR failure \"" + root + "/missing\"")) << logged;
}

TEST_F(monitor_test, changes_on_disk_refresh_the_folders_they_happen_in) {
  watch_root();
  // Made under the watch: Wine watches a subfolder that existed before the
  // request only after a change in its parent.
  fs::create_directories(core->sync_folder / L"d");
  fs::create_directories(core->sync_folder / L"e");
  fs::create_directories(core->sync_folder / L"m");
  know_directory(L"d");
  know_directory(L"e");
  know_directory(L"m");
  const fs::path r = core->sync_folder;
  write(L"d\\stray.txt", "s");
  write(L"d\\r1.txt", "r");
  write(L"d\\mv.txt", "m");
  know_file(L"d\\mv.txt");

  struct row {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> lines;
    std::vector<std::wstring> refreshed;
  };
  const std::vector<row> rows = {
      {"a file created in a subfolder refreshes the subfolder",
       [&] { write(L"d\\new.txt", "n"); },
       {"MONITOR create \"" + root + "\" / \"d/new.txt\""},
       {L"d"}},
      {"a modified file refreshes its folder",
       [&] { write(L"d\\new.txt", "changed"); },
       {"MONITOR modify \"" + root + "\" / \"d/new.txt\""},
       {L"d"}},
      {"a deleted file the index knows refreshes its folder",
       [&] {
         know_file(L"d\\new.txt");
         fs::remove(r / L"d\\new.txt");
       },
       {"MONITOR delete \"" + root + "\" / \"d/new.txt\""},
       {L"d"}},
      {"a deleted file the index does not know refreshes nothing",
       [&] { fs::remove(r / L"d\\stray.txt"); },
       {"MONITOR delete \"" + root + "\" / \"d/stray.txt\""},
       {}},
      {"a rename in one folder refreshes the old and the new name's folder",
       [&] { fs::rename(r / L"d\\r1.txt", r / L"d\\r2.txt"); },
       {"MONITOR rename \"" + root + "\" / \"d/r1.txt\" / \"d/r2.txt\""},
       {L"d"}},
      // A recursive watch reports the move as two rename halves in different
      // folders (Wine as a removal and a creation): both folders are refreshed.
      {"a move between folders refreshes both folders",
       [&] { fs::rename(r / L"d\\mv.txt", r / L"e\\mv.txt"); },
       {"MONITOR delete \"" + root + "\" / \"d/mv.txt\"", "MONITOR create \"" + root + "\" / \"e/mv.txt\""},
       {L"d", L"e"}},
      {"changes inside the data folder are neither logged nor refreshed",
       [&] {
         write(L".sync\\x.txt", "x");
         write(L".sync\\x.txt", "xx");
         fs::remove(r / L".sync\\x.txt");
       },
       {},
       {}},
  };
  int n = 0;
  // A marker written last: every change made before it is handled before its line.
  const auto settle = [&] {
    const std::wstring marker = L"m\\mark" + std::to_wstring(n++) + L".txt";
    write(marker, "m");
    return wait_for_line("MONITOR create \"" + root + "\" / \"" + path_to_utf8(marker) + "\"");
  };
  ASSERT_TRUE(settle()) << logged;
  for (const row& rw : rows) {
    clear_pending();
    logged.clear();
    rw.action();
    ASSERT_TRUE(settle()) << rw.name << "\n" << logged;
    for (const std::string& line : rw.lines) EXPECT_NE(std::string::npos, logged.find(line)) << rw.name << "\n" << logged;
    EXPECT_EQ(std::string::npos, logged.find(".sync")) << rw.name << "\n" << logged;
    std::vector<std::wstring> refreshed = pending();
    refreshed.erase(std::remove(refreshed.begin(), refreshed.end(), L"m"), refreshed.end());
    EXPECT_EQ(rw.refreshed, refreshed) << rw.name << "\n" << logged;
    {
      lock_type lock(core->mutex);
      EXPECT_TRUE(core->rescan_on_idle) << rw.name << ": the marker's refresh sets it at least";
    }
  }
}

TEST_F(monitor_test, batches_pair_rename_halves_and_report_a_vanished_folder) {
  // The root's entry with a watcher that has no request out: only the batches below reach the handlers.
  const fs::path d(normalize_win_path(long_path_name_of(core->sync_folder).native()));
  root = path_to_utf8(d);
  {
    lock_type lock(core->mutex);
    core->watched_roots.add(fs::path(), d, boost::make_shared<core_dir_monitor>(core->worker_pool, true), false);
  }
  know_file(L"x\\a.txt");
  auto events = std::make_shared<std::vector<std::int32_t>>();
  core->event_sink = boost::make_shared<core_impl::event_sink_function>([events](const core_event_list& list) {
    for (const auto& e : list) events->push_back(e.event);
  });
  using ev = dir_monitor_event;
  using batch = std::deque<dir_monitor_event>;
  struct row {
    const char* name;
    std::vector<batch> batches;
    std::vector<std::string> lines;
    std::vector<std::wstring> refreshed;
    std::size_t event_24;
  } rows[] = {
      {"rename halves in two batches",
       {{ev(ev::event_rename_old, L"x\\a.txt")}, {ev(ev::event_rename_new, L"x\\b.txt")}},
       {"MONITOR rename \"" + root + "\" / \"x/a.txt\" / \"x/b.txt\"\n"},
       {L"x"},
       0},
      {"halves with different parents are a delete and a create",
       {{ev(ev::event_rename_old, L"x\\a.txt"), ev(ev::event_rename_new, L"y\\a.txt")}},
       {"MONITOR delete \"" + root + "\" / \"x/a.txt\"\n", "MONITOR create \"" + root + "\" / \"y/a.txt\"\n"},
       {L"x", L"y"},
       0},
      {"an old half that found no partner is a delete",
       {{ev(ev::event_rename_old, L"x\\a.txt")}, {ev(ev::event_rename_old, L"z\\c.txt"), ev(ev::event_rename_new, L"z\\d.txt")}},
       {"MONITOR delete \"" + root + "\" / \"x/a.txt\"\n", "MONITOR rename \"" + root + "\" / \"z/c.txt\" / \"z/d.txt\"\n"},
       {L"x", L"z"},
       0},
      {"the watched folder itself went away",
       {{ev(ev::event_delete, L"")}},
       {"MONITOR delete \"" + root + "\" / \"\"\n"},
       {},
       1},
  };
  // A watcher that is gone: the batches are handled, nothing is asked again.
  const boost::weak_ptr<core_dir_monitor> ended;
  for (const row& r : rows) {
    clear_pending();
    logged.clear();
    events->clear();
    for (const batch& b : r.batches) core->on_monitor_event(boost::system::error_code(), b, ended, d);
    run_until([&] {
      for (const std::string& line : r.lines)
        if (logged.find(line) == std::string::npos) return false;
      return events->size() >= r.event_24;
    });
    for (const std::string& line : r.lines) EXPECT_NE(std::string::npos, logged.find(line)) << r.name << "\n" << logged;
    EXPECT_EQ(r.refreshed, pending()) << r.name << "\n" << logged;
    EXPECT_EQ(r.event_24, static_cast<std::size_t>(std::count(events->begin(), events->end(), 24))) << r.name;
    lock_type lock(core->mutex);
    EXPECT_TRUE(core->pending_rename_old.empty() && core->pending_rename_new.empty()) << r.name;
  }
  lock_type lock(core->mutex);
  core->watched_roots.clear();
}

TEST_F(monitor_test, a_batchs_notices_are_handled_in_its_own_handler_in_their_order) {
  const fs::path d(normalize_win_path(long_path_name_of(core->sync_folder).native()));
  root = path_to_utf8(d);
  {
    lock_type lock(core->mutex);
    core->watched_roots.add(fs::path(), d, boost::make_shared<core_dir_monitor>(core->worker_pool, true), false);
  }
  know_file(L"x\\a.txt");
  using ev = dir_monitor_event;
  const std::deque<dir_monitor_event> notices{ev(ev::event_create, L"x\\n1.txt"), ev(ev::event_modify, L"x\\a.txt"),
                                              ev(ev::event_rename_old, L"x\\a.txt"),
                                              ev(ev::event_rename_new, L"x\\b.txt"), ev(ev::event_delete, L"x\\n2.txt")};
  const boost::weak_ptr<core_dir_monitor> ended;
  core->on_monitor_event(boost::system::error_code(), notices, ended, d);
  // Handled before the I/O service ran a single handler: one handler for the batch, none for each notice.
  logged += take_log();
  const std::vector<std::string> lines{"MONITOR create \"" + root + "\" / \"x/n1.txt\"\n",
                                       "MONITOR modify \"" + root + "\" / \"x/a.txt\"\n",
                                       "MONITOR rename \"" + root + "\" / \"x/a.txt\" / \"x/b.txt\"\n",
                                       "MONITOR delete \"" + root + "\" / \"x/n2.txt\"\n"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = logged.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << logged;
    at = found + line.size();
  }
  lock_type lock(core->mutex);
  EXPECT_TRUE(core->pending_rename_old.empty() && core->pending_rename_new.empty());
  core->watched_roots.clear();
}

TEST_F(monitor_test, an_overflow_refreshes_what_the_watcher_serves) {
  fs::create_directories(folder.path() / L"target\\inner");
  const fs::path target(normalize_win_path(long_path_name_of(folder.path() / L"target").native()));
  const auto watcher = boost::make_shared<core_dir_monitor>(core->worker_pool, true);
  {
    lock_type lock(core->mutex);
    core->watched_roots.add(L"link", target, watcher, false);
    core->watched_roots.add(L"other", target / L"inner", watcher, false);
  }
  core->on_monitor_event(boost::system::error_code(), std::deque<dir_monitor_event>(), watcher, target);
  ASSERT_TRUE(wait_for_line("MONITOR overflow ")) << logged;
  EXPECT_EQ(std::vector<std::wstring>{L"link (recursive)"}, pending()) << "only the entries of the folder itself";
  lock_type lock(core->mutex);
  EXPECT_TRUE(core->rescan_on_idle);
  core->watched_roots.clear();
}

TEST_F(monitor_test, a_failed_watch_comes_back_at_a_slowing_pace_once_its_folder_exists) {
  core->test_clock_scale = 0.05;  // 1 s doubling to 60 s becomes 50 ms doubling to 3 s
  know_file(L"link");
  const fs::path target = folder.path() / L"target";
  {
    lock_type lock(core->mutex);
    core->monitor_add(target, L"link");
  }
  logged += take_log();
  const std::string dir = logged.substr(logged.find(" in \"") + 5, logged.find("\" warning") - logged.find(" in \"") - 5);
  const std::string failure = "MONITOR failure \"" + dir + "\"";
  // Real time passes here: failures may only come at the slowing pace.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([&] { return count_of(logged, failure) >= 4; })) << logged;
  run_until([] { return false; }, std::chrono::seconds(2));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 50, 100, 200, 400, 800, 1600 ms ... apart: a handful, where retrying at once gives thousands.
  EXPECT_LE(count_of(logged, failure), static_cast<std::size_t>(8 + seconds / 3)) << logged;
  EXPECT_EQ(std::vector<std::wstring>{L"link (recursive)"}, pending()) << "each re-creation refreshes the link";

  fs::create_directories(target);
  // The watch works again: a change in the folder reaches the link's sync path.
  // Written until seen: the new request may start a moment after its line.
  int turns = 0;
  ASSERT_TRUE(run_until([&] {
    if (turns++ % 50 == 0) folder.write_file(L"target\\x.txt", std::to_string(turns));
    return logged.find("\" / \"x.txt\"") != std::string::npos &&
           logged.find(" \"" + dir + "\" / \"x.txt\"") != std::string::npos;
  })) << logged;
  EXPECT_NE(std::vector<std::wstring>{}, pending());
}

TEST_F(monitor_test, a_watch_ended_on_purpose_fails_once_and_stays_ended) {
  // Known fault, open: ending the watch while its request is pending sometimes
  // crashes the process under Wine (a read of freed memory in the watcher's
  // completion), which stalls the suite behind the debugger.
  watch_root();
  const std::size_t listening = count_of(logged, "MONITOR listening for ");
  {
    lock_type lock(core->mutex);
    core->watched_roots.remove_subtree(fs::path());
  }
  ASSERT_TRUE(wait_for_line("MONITOR failure \"" + root + "\"")) << logged;
  run_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(1u, count_of(logged, "MONITOR failure ")) << logged;
  EXPECT_EQ(listening, count_of(logged, "MONITOR listening for ")) << logged;
  lock_type lock(core->mutex);
  EXPECT_TRUE(core->dir_monitors.empty()) << "the stale entry goes with the final completion";
}

TEST_F(monitor_test, an_installed_state_watches_the_sync_root_before_its_listing) {
  auto fresh = std::make_shared<trinity>(&log);
  std::vector<std::string> order;
  core->queue_root_listing_hook = [&] { order.push_back(core->watched_roots.empty() ? "listing" : "watched, listing"); };
  core->install_state(fresh, false);
  ASSERT_TRUE(wait_for_line("MONITOR listening for \"\" in \"")) << logged;
  EXPECT_NE(std::string::npos, logged.find("\" recursively\n"));
  EXPECT_EQ(std::vector<std::string>{"watched, listing"}, order);
}

}  // namespace
}  // namespace sarvel::core::detail
