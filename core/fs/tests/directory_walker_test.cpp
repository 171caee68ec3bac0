/*
 * Drives the walker and the remover over real folders, with an io_context that the test runs by
 * hand on its own thread. Starting an operation only queues it; io.run() then carries it through
 * its steps and returns when nothing is left, after which the context needs restart() before it
 * can run again. A walk ends with one call that has an empty path and the final error, a removal
 * with one call of its completion handler. Starting another operation on the same object ends the
 * earlier one, which still gets its final call.
 */
#include "core/fs/directory_remover.hpp"
#include "core/fs/directory_walker.hpp"
#include "core/fs/file_identity.hpp"

#include "core/fs/tests/link_maker.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <vector>

namespace {
namespace fs = boost::filesystem;
using sarvel::core::detail::directory_remover_impl;
using sarvel::test::temp_folder;
using sarvel::util::detail::directory_walker_impl;

// Handler for the tree walks. One item goes into both vectors per call, so an index names the same
// entry in each. The returned value decides whether a reported folder is entered. Tests pass the
// log through boost::ref; otherwise the walker would fill a copy.
struct tree_log {
  std::vector<std::wstring> paths;
  std::vector<boost::system::error_code> errors;
  bool enter = true;
  bool operator()(const fs::path& p, const boost::system::error_code& e) {
    paths.push_back(p.wstring());
    errors.push_back(e);
    return enter;
  }
};

TEST(directory_walker, walks_levels_and_trees) {
  temp_folder temp;
  temp.write_file(L"t\\a\\b\\c", "c");
  fs::create_directory(temp / L"empty");
  boost::asio::io_context io;

  directory_walker_impl tree_walker(io);
  tree_log tree;
  tree_walker.async_walk_tree(temp / L"t", boost::ref(tree));
  EXPECT_TRUE(tree.paths.empty());  // nothing before the first posted step
  io.run();
  // A folder comes before its contents, paths are relative to the root, and the empty path marks
  // the end.
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"a\\b", L"a\\b\\c", L""}), tree.paths);

  // With enter false, "a" is still reported but nothing below it. For a tree walk a missing root
  // ends like an empty one, without an error.
  struct row {
    const wchar_t* root;
    bool enter;
    std::vector<std::wstring> expected;
  } rows[] = {
      {L"t", false, {L"a", L""}},
      {L"empty", true, {L""}},
      {L"missing", true, {L""}},
  };
  for (const auto& r : rows) {
    directory_walker_impl walker(io);
    tree_log log;
    log.enter = r.enter;
    walker.async_walk_tree(temp / r.root, boost::ref(log));
    // The run before this one used up its work and left the context stopped. Without restart() the
    // next run() would return at once, and log.errors would be empty when back() is called on it.
    io.restart();
    io.run();
    EXPECT_EQ(r.expected, log.paths) << r.root;
    EXPECT_FALSE(log.errors.back()) << r.root;
  }

  // The flat walk reports the failed open of a missing root.
  directory_walker_impl flat(io);
  std::vector<std::wstring> names;
  boost::system::error_code last;
  flat.async_walk(temp / L"missing", [&](const fs::path& p, const boost::system::error_code& e) {
    names.push_back(p.wstring());
    // Overwritten by each call, so after the run it holds the error of the final one.
    last = e;
  });
  io.restart();
  io.run();
  EXPECT_EQ(std::vector<std::wstring>{L""}, names);
  EXPECT_TRUE(last);
}

TEST(directory_walker, gives_the_thread_away_and_can_be_restarted) {
  temp_folder temp;
  for (int i = 0; i < 3000; ++i) temp.write_file(L"many\\f" + std::to_wstring(i), "");
  boost::asio::io_context io;
  directory_walker_impl walker(io);

  std::set<std::wstring> seen;
  // The walk's handler and tick both run on the thread inside io.run(), so these need no lock.
  int calls_between = 0;
  bool other_ran_during_walk = false;
  bool ended = false;
  // Each entry is slow enough that one slice cannot hold the whole folder.
  walker.async_walk(temp / L"many", [&](const fs::path& p, const boost::system::error_code&) {
    if (p.empty()) {
      ended = true;
      return;
    }
    seen.insert(p.wstring());
    // Names are distinct, so the set grows by one per entry and every tenth entry sleeps: 300
    // short sleeps over the 3000 files.
    Sleep(seen.size() % 10 == 0 ? 1 : 0);
    // tick is queued behind the walk's first step. If that step handled the whole folder,
    // calls_between would still be 0 at each entry.
    if (calls_between > 0 && !ended) other_ran_during_walk = true;
  });
  // A std::function rather than auto, so that the lambda can name itself and post itself again.
  std::function<void()> tick = [&] {
    // Without this stop tick would repost itself forever and io.run() would never return.
    if (ended) return;
    ++calls_between;
    boost::asio::post(io, tick);
  };
  boost::asio::post(io, tick);
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(3000u, seen.size());
  EXPECT_TRUE(other_ran_during_walk);

  // A second walk ends the first with its final call.
  tree_log first, second;
  // Both walks start before the context runs, so the first is replaced before it has reported an
  // entry and is left with only its end call.
  walker.async_walk_tree(temp / L"many", boost::ref(first));
  walker.async_walk_tree(temp / L"many", boost::ref(second));
  io.restart();
  io.run();
  EXPECT_EQ(std::vector<std::wstring>{L""}, first.paths);
  // 3000 files and the end call. A vector, unlike the set above, would also show an entry reported
  // twice.
  EXPECT_EQ(3001u, second.paths.size());
}

TEST(directory_walker, never_loops_on_a_link_to_an_ancestor) {
  temp_folder temp;
  temp.write_file(L"t\\a\\x", "x");
  if (!sarvel::test::make_junction(temp / L"t\\a\\up", (temp / L"t").wstring()))
    GTEST_SKIP() << sarvel::test::no_links_here;
  boost::asio::io_context io;
  directory_walker_impl walker(io);
  tree_log log;
  walker.async_walk_tree(temp / L"t", boost::ref(log));
  io.run();
  std::multiset<std::wstring> got(log.paths.begin(), log.paths.end());
  EXPECT_EQ((std::multiset<std::wstring>{L"a", L"a\\x", L"a\\up", L""}), got);
}

// Filter for the remover, which calls it in two ways: without an error to ask whether an entry may
// be removed, and with one to tell that removing it failed. Returning false for the refused path
// keeps that entry.
struct removal {
  std::vector<std::wstring> asked;
  std::vector<std::wstring> failed;
  std::wstring refuse;
  bool operator()(const boost::system::error_code& e, const fs::path& p) {
    (e ? failed : asked).push_back(p.wstring());
    return p.wstring() != refuse;
  }
};

TEST(directory_remover, removes_trees_bottom_up) {
  temp_folder temp;
  boost::asio::io_context io;
  directory_remover_impl remover(io);

  // Refusing a\y keeps "a" from being empty, so "a" is asked for, then fails, and the root fails
  // in turn; the refused entry itself is no failure. With a read-only a\y the completion reports
  // its access error, although "a" then fails as not empty: the first error is kept. The root's
  // own failure reaches only the completion handler.
  struct row {
    std::wstring refuse;
    bool read_only_file;
    bool root_stays;
    int error;
    std::vector<std::wstring> failed;
  } rows[] = {
      {L"", false, false, 0, {}},
      {L"a\\y", false, true, ERROR_DIR_NOT_EMPTY, {L"a"}},
      {L"", true, true, ERROR_ACCESS_DENIED, {L"a\\y", L"a"}},
  };
  for (const auto& r : rows) {
    const fs::path root = temp / L"root";
    temp.write_file(L"root\\a\\x", "x");
    temp.write_file(L"root\\a\\y", "y");
    temp.write_file(L"root\\b", "b");
    if (r.read_only_file) SetFileAttributesW((root / L"a\\y").c_str(), FILE_ATTRIBUTE_READONLY);
    removal filter;
    filter.refuse = r.refuse;
    std::vector<boost::system::error_code> done;
    // Collected in a vector so that a second completion would show as a wrong count.
    remover.async_remove(root, [&](const boost::system::error_code& e) { done.push_back(e); }, boost::ref(filter));
    io.restart();
    io.run();
    ASSERT_EQ(1u, done.size()) << r.refuse;
    EXPECT_EQ(r.error, done[0].value()) << r.refuse << " " << done[0].message();
    EXPECT_EQ(r.root_stays, fs::exists(root));
    EXPECT_EQ(r.failed, filter.failed);
    // Siblings may come in any order, so only the set of names is compared here.
    std::set<std::wstring> asked(filter.asked.begin(), filter.asked.end());
    EXPECT_EQ((std::set<std::wstring>{L"a\\x", L"a\\y", L"a", L"b"}), asked);
    if (r.refuse.empty() && !r.read_only_file) {
      // Contents go before their folder.
      const auto pos = [&](const wchar_t* n) {
        return std::find(filter.asked.begin(), filter.asked.end(), n) - filter.asked.begin();
      };
      EXPECT_LT(pos(L"a\\x"), pos(L"a"));
      EXPECT_LT(pos(L"a\\y"), pos(L"a"));
    }
    // Takes the read-only flag off so that the folder can be cleared for the next row. Where the
    // file is already gone the call fails, which does no harm.
    SetFileAttributesW((root / L"a\\y").c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root);
  }

  // A missing root and a root that is a file.
  temp.write_file(L"file", "f");
  // A missing root counts as removed, and a root that is a file is simply deleted.
  for (const wchar_t* name : {L"missing", L"file"}) {
    std::vector<boost::system::error_code> done;
    remover.async_remove(temp / name, [&](const boost::system::error_code& e) { done.push_back(e); },
                         [](const boost::system::error_code&, const fs::path&) { return true; });
    io.restart();
    io.run();
    ASSERT_EQ(1u, done.size());
    EXPECT_FALSE(done[0]) << done[0].message();
    EXPECT_FALSE(fs::exists(temp / name));
  }
}

TEST(directory_remover, removes_links_without_touching_their_targets) {
  temp_folder temp;
  temp.write_file(L"outside\\keep.txt", "k");
  temp.write_file(L"root\\a.txt", "a");
  if (!sarvel::test::make_junction(temp / L"root\\j", (temp / L"outside").wstring()))
    GTEST_SKIP() << sarvel::test::no_links_here;
  // "up" leads back to the folder being removed, so following it would never reach a bottom.
  ASSERT_TRUE(sarvel::test::make_junction(temp / L"root\\up", (temp / L"root").wstring()));
  // Here the root of the removal is itself a link: the link has to go and "outside" has to stay.
  ASSERT_TRUE(sarvel::test::make_junction(temp / L"linked_root", (temp / L"outside").wstring()));
  boost::asio::io_context io;
  directory_remover_impl remover(io);
  const auto all = [](const boost::system::error_code&, const fs::path&) { return true; };

  for (const wchar_t* name : {L"root", L"linked_root"}) {
    std::vector<boost::system::error_code> done;
    remover.async_remove(temp / name, [&](const boost::system::error_code& e) { done.push_back(e); }, all);
    io.restart();
    io.run();
    ASSERT_EQ(1u, done.size()) << name;
    EXPECT_FALSE(done[0]) << name << " " << done[0].message();
    // symlink_status looks at the link itself. A plain exists() follows it, and a leftover link
    // with a lost target would look removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / name))) << name;
    EXPECT_EQ("k", temp_folder::read_file(temp / L"outside\\keep.txt")) << name;
  }
}

TEST(directory_remover, ends_a_replaced_or_cancelled_removal_with_aborted) {
  temp_folder temp;
  for (int i = 0; i < 50; ++i) temp.write_file(L"one\\f" + std::to_wstring(i), "");
  temp.write_file(L"two\\f", "");
  boost::asio::io_context io;
  directory_remover_impl remover(io);
  const auto all = [](const boost::system::error_code&, const fs::path&) { return true; };
  std::vector<boost::system::error_code> first, second, third;
  remover.async_remove(temp / L"one", [&](const boost::system::error_code& e) { first.push_back(e); }, all);
  // Replaces the first removal before any of its steps has run, which is why one\f0 must still
  // exist below.
  remover.async_remove(temp / L"two", [&](const boost::system::error_code& e) { second.push_back(e); }, all);
  io.run();
  ASSERT_EQ(1u, first.size());
  // A replaced removal still completes, exactly once, so its caller is never left waiting.
  EXPECT_EQ(ERROR_OPERATION_ABORTED, first[0].value());
  ASSERT_EQ(1u, second.size());
  EXPECT_FALSE(second[0]);
  EXPECT_TRUE(fs::exists(temp / L"one\\f0"));
  EXPECT_FALSE(fs::exists(temp / L"two"));

  remover.async_remove(temp / L"one", [&](const boost::system::error_code& e) { third.push_back(e); }, all);
  // Cancelled while still queued: the handler must nevertheless be called once.
  remover.cancel();
  io.restart();
  io.run();
  ASSERT_EQ(1u, third.size());
  EXPECT_EQ(ERROR_OPERATION_ABORTED, third[0].value());
  EXPECT_TRUE(fs::exists(temp / L"one\\f0"));
}

}  // namespace

namespace {
// The fault function is given only the folder, so its count is kept here. A test sets both values
// before each walk it wants to fail.
int walker_fault_calls = 0;
int walker_fault_at = 0;
// ERROR_NOT_READY on the n-th step in any folder named "sub" or "flat".
boost::system::error_code walker_fault(const fs::path& folder) {
  const std::wstring name = folder.filename().wstring();
  if (name != L"sub" && name != L"flat") return {};
  // Because it compares for equality, the fault strikes once: with walker_fault_at at 2 the first
  // step passes, the second fails and later ones pass again. Steps in folders with other names are
  // not counted.
  if (++walker_fault_calls != walker_fault_at) return {};
  return boost::system::error_code(21, boost::system::system_category());
}
}  // namespace

// A walk cut short by a read error ends with that error, so that a listing
// of part of a folder is never taken for the whole of it.
TEST(directory_walker, ends_with_the_error_that_cut_the_walk_short) {
  temp_folder temp;
  for (const wchar_t* f : {L"flat\\1", L"flat\\2", L"flat\\3", L"t\\sub\\x", L"t\\sub\\y", L"t\\z"})
    temp.write_file(f, "-");
  boost::asio::io_context io;
  // The hook is static and so applies to all walkers, including those made later, until it is set
  // back to nullptr.
  directory_walker_impl::set_increment_fault_for_tests(walker_fault);

  walker_fault_calls = 0;
  // The first entry comes with opening the folder and is no step. Step 1 brings the second entry
  // and step 2 fails, so two of the three files are reported.
  walker_fault_at = 2;
  directory_walker_impl flat(io);
  std::vector<std::wstring> names;
  boost::system::error_code last;
  flat.async_walk(temp / L"flat", [&](const fs::path& p, const boost::system::error_code& e) {
    names.push_back(p.wstring());
    last = e;
  });
  io.run();
  EXPECT_EQ(names.size(), 3u);  // two entries, then the end
  EXPECT_TRUE(names.back().empty());
  EXPECT_EQ(last.value(), 21);
  // The walker keeps the final error, so it can also be asked for after the walk.
  EXPECT_EQ(flat.error().value(), 21);

  walker_fault_calls = 0;
  // Steps in "t" do not count, so this is the first step inside "sub". Its failure ends the whole
  // tree walk, not just that folder.
  walker_fault_at = 1;
  directory_walker_impl tree_walker(io);
  tree_log tree;
  tree_walker.async_walk_tree(temp / L"t", boost::ref(tree));
  io.restart();
  io.run();
  ASSERT_FALSE(tree.paths.empty());
  EXPECT_TRUE(tree.paths.back().empty());
  EXPECT_EQ(tree.errors.back().value(), 21);
  // "z" after the failed folder was never reached.
  EXPECT_EQ(std::count(tree.paths.begin(), tree.paths.end(), std::wstring(L"z")), 0);

  // Without a fault the same walks end clean, and a restarted walker forgets the old error.
  directory_walker_impl::set_increment_fault_for_tests(nullptr);
  names.clear();
  flat.async_walk(temp / L"flat", [&](const fs::path& p, const boost::system::error_code& e) {
    names.push_back(p.wstring());
    last = e;
  });
  io.restart();
  io.run();
  // Three files and the end call.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_FALSE(last);
  EXPECT_FALSE(flat.error());
}

namespace {
// Handler for the record walk. Each call adds one item to all three vectors, so an index names the
// same entry throughout; a call without a record adds an empty one to keep them in step. The
// record is copied because only a pointer to it is passed.
struct record_walk_log {
  std::vector<std::wstring> names;
  std::vector<bool> described;
  std::vector<sarvel::core::detail::file_record> records;
  boost::system::error_code last;
  void operator()(const fs::path& p, const sarvel::core::detail::file_record* record,
                  const boost::system::error_code& e) {
    names.push_back(p.wstring());
    described.push_back(record != nullptr);
    records.push_back(record ? *record : sarvel::core::detail::file_record());
    last = e;
  }
};
}  // namespace

// The enumeration's own data gives each entry the record a read by path
// gives; a walk cut short still ends with the error that cut it.
TEST(directory_walker, record_walk_takes_records_from_the_enumeration) {
  temp_folder temp;
  temp.write_file(L"flat\\a.txt", "12345");
  // A name with letters outside ASCII has to come through unchanged, or the read by path below
  // would not find the file.
  temp.write_file(L"flat\\\u00e9t\u00e9.bin", "x");
  fs::create_directory(temp / L"flat\\d");
  boost::asio::io_context io;
  directory_walker_impl walker(io);
  record_walk_log log;
  walker.async_walk_records(temp / L"flat", boost::ref(log));
  io.run();
  ASSERT_EQ(log.names.size(), 4u);
  EXPECT_TRUE(log.names.back().empty());
  EXPECT_FALSE(log.last);
  // Leaves out the last call, which is the end and describes no entry.
  for (std::size_t i = 0; i + 1 < log.names.size(); ++i) {
    SCOPED_TRACE(fs::path(log.names[i]).string());
    ASSERT_TRUE(log.described[i]);
    // A fresh read by path is the yardstick. Kind word, id, size and write time must agree; change
    // and access times are not compared.
    const sarvel::core::detail::file_record single(temp / L"flat" / log.names[i], temp.path());
    EXPECT_EQ(log.records[i].kind_word.word(), single.kind_word.word());
    EXPECT_EQ(log.records[i].id, single.id);
    EXPECT_EQ(log.records[i].size, single.size);
    EXPECT_EQ(log.records[i].write_time, single.write_time);
  }

  record_walk_log missing;
  walker.async_walk_records(temp / L"nothing", boost::ref(missing));
  io.restart();
  io.run();
  ASSERT_EQ(missing.names.size(), 1u);
  // Unlike the tree walk, this walk reports a missing root as an error.
  EXPECT_TRUE(missing.last);

  directory_walker_impl::set_increment_fault_for_tests(walker_fault);
  walker_fault_calls = 0;
  // As in the flat walk, the second step fails after two of the three entries.
  walker_fault_at = 2;
  record_walk_log cut;
  walker.async_walk_records(temp / L"flat", boost::ref(cut));
  io.restart();
  io.run();
  // Taken away before the checks, so that later walks in this process run without faults.
  directory_walker_impl::set_increment_fault_for_tests(nullptr);
  EXPECT_EQ(cut.names.size(), 3u);  // two entries, then the end
  EXPECT_EQ(cut.last.value(), 21);
  EXPECT_EQ(walker.error().value(), 21);
}
