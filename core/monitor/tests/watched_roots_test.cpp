/*
 * Exercises a table that is indexed both by sync path and by watch path, using made-up paths as
 * keys; no watcher created here is told to watch anything. The fixture supplies a thread pool, a
 * fresh table for each test and a maker of watchers. The tests then check lookup with replacement,
 * pruning by sync path, and how long the entries keep a watcher alive.
 */
#include "core/monitor/watched_roots.hpp"

#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/thread_pool.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using boost::filesystem::path;

class watched_roots_test : public ::testing::Test {
protected:
  boost::shared_ptr<core_dir_monitor> watcher() { return boost::make_shared<core_dir_monitor>(pool, true); }
  std::vector<std::wstring> sync_paths() const {
    std::vector<std::wstring> out;
    for (auto it = table.begin(); it != table.end(); ++it) out.push_back(it->sync_path.wstring());
    return out;
  }

  // Declared before the table and so destroyed after it: watchers still held by entries go while
  // the pool they were built on exists.
  thread_pool pool;
  watched_root_table table;
};

TEST_F(watched_roots_test, keeps_one_entry_per_sync_path_and_finds_entries_by_watch_path) {
  const auto first = watcher();
  const auto second = watcher();
  table.add(L"", L"C:\\root", first, false);
  table.add(L"link", L"C:\\target", second, false);
  table.add(L"other link", L"C:\\target", second, false);
  table.add(L"file link", L"C:\\target\\f.txt", second, true);

  auto range = table.equal_range(L"C:\\target");
  std::vector<std::wstring> found;
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->sync_path.wstring());
  // Entries with equal watch paths keep the order they were added in, because a multimap puts a
  // new equal key last in its run.
  EXPECT_EQ((std::vector<std::wstring>{L"link", L"other link"}), found);

  // The same sync path again replaces its entry, in both indexes.
  table.add(L"link", L"C:\\elsewhere", first, false);
  // Four adds and one replacement leave four entries, and "other link" is now alone under
  // C:\target.
  EXPECT_EQ(4u, table.size());
  range = table.equal_range(L"C:\\target");
  ASSERT_NE(range.first, range.second);
  EXPECT_EQ(L"other link", range.first->sync_path.wstring());
  EXPECT_EQ(first, table.find(L"link")->monitor);
  EXPECT_EQ(L"C:\\elsewhere", table.find(L"link")->watch_path.wstring());

  // Watch paths come in component order: the folder, then what lies in it.
  auto it = table.lower_bound(L"C:\\target");
  ASSERT_NE(table.end(), it);
  EXPECT_EQ(L"other link", table.sync_path_of(it).wstring());
  ++it;
  ASSERT_NE(table.end(), it);
  EXPECT_TRUE(it->single_item);
  EXPECT_EQ(L"file link", table.sync_path_of(it).wstring());
  EXPECT_TRUE(table.sync_path_of(table.end()).empty());

  // Only the entry at the position goes, so "file link" below C:\target stays and comes next.
  it = table.erase(table.lower_bound(L"C:\\target"));
  EXPECT_EQ(L"file link", table.sync_path_of(it).wstring()) << "erase answers the next entry";
  EXPECT_EQ(table.end(), table.find(L"other link"));
  EXPECT_EQ(3u, table.size());
}

TEST_F(watched_roots_test, removes_a_subtree_by_sync_path) {
  const auto shared = watcher();
  struct row {
    const char* name;
    std::wstring removed;
    std::vector<std::wstring> left;
  } rows[] = {
      {"an entry and everything below it, not its prefix siblings", L"a",
       {L"", L"a b", L"ab", L"b", L"b\\inner\\l"}},
      {"a path without an entry of its own still ends the watches below it", L"b\\inner", {L"", L"a", L"a\\x",
                                                                                           L"a\\x\\y", L"a b", L"ab",
                                                                                           L"b"}},
      {"a path that holds nothing", L"c", {L"", L"a", L"a\\x", L"a\\x\\y", L"a b", L"ab", L"b", L"b\\inner\\l"}},
      {"the sync root takes every entry", L"", {}},
  };
  for (const auto& r : rows) {
    table.clear();
    // "ab" and "a b" are the traps. Compared as plain text, a space sorts before a backslash,
    // which would put "a b" between "a" and "a\x" and break up the subtree.
    for (const wchar_t* p : {L"", L"a", L"a\\x", L"a\\x\\y", L"ab", L"a b", L"b", L"b\\inner\\l"})
      table.add(p, path(L"C:\\w") / p, shared, false);
    table.remove_subtree(r.removed);
    std::vector<std::wstring> left;
    // Probes in the order in which the rows list their paths, so the vectors compare directly;
    // this says nothing about the order inside the table.
    for (const wchar_t* p : {L"", L"a", L"a\\x", L"a\\x\\y", L"a b", L"ab", L"b", L"b\\inner\\l"})
      if (table.find(p) != table.end()) left.push_back(p);
    EXPECT_EQ(r.left, left) << r.name;
    EXPECT_EQ(r.left.size(), table.size()) << r.name;
    // Both indexes stay in step.
    std::size_t walked = 0;
    // size() counts the sync index while this walk follows the watch index, so an entry left
    // behind in just one of them shows up.
    for (auto it = table.begin(); it != table.end(); ++it) ++walked;
    EXPECT_EQ(r.left.size(), walked) << r.name;
  }
}

TEST_F(watched_roots_test, the_last_entry_of_a_watcher_destroys_it) {
  boost::weak_ptr<core_dir_monitor> weak;
  {
    // The local reference has to end with this block; while it lived, the weak pointer could not
    // expire.
    const auto shared = watcher();
    weak = shared;
    table.add(L"one", L"C:\\w", shared, false);
    table.add(L"two", L"C:\\w", shared, false);
  }
  table.remove_subtree(L"one");
  EXPECT_FALSE(weak.expired());
  table.remove_subtree(L"two");
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace sarvel::core::detail
