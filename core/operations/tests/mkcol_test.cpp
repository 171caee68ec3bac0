// The MKCOL task against the emulator: the answers and their endings, a lost
// answer settled once, and the recovery of a missing cloud parent.
#include "core/operations/tests/operations_fixture.hpp"

#include "core/logging/log_stream.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class mkcol_test : public operations_fixture {
protected:
  mkcol_test() {
    core->trinity_index->index_version = "3";
    core->action_callback = [this](trinity::const_iterator e, trinity::event code) {
      actions.emplace_back(core->item_path(e), code);
    };
  }
  // A new local folder the index knows only on disk.
  void add_local_folder(const std::wstring& name) {
    boost::filesystem::create_directories(core->sync_folder / name);
    trinity_item item;
    trinity_item::local_item local;
    local.record = disk_record(name);
    item.local.assign(local);
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  std::string mkcol(const std::wstring& name) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    return core->queue_mkcol(name);
  }
  bool pending_filed(const std::wstring& name, std::uint32_t* verified = nullptr) {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    auto t = core->find_task(core->make_task_key(core_impl::pending_task::kind_tag(), boost::filesystem::path(name)));
    if (t && verified) *verified = static_cast<core_impl::pending_task&>(*t).word2;
    return static_cast<bool>(t);
  }
  std::vector<std::pair<boost::filesystem::path, trinity::event>> actions;
};

TEST_F(mkcol_test, each_answer_ends_the_task_as_it_says) {
  emulator.tree().make_folder("there");
  emulator.tree().make_folder("shared");
  emulator.tree().share("shared", false, true);
  emulator.tree().make_folder("held");
  emulator.tree().lock("held");
  struct row {
    const wchar_t* name;
    std::optional<sarvel::test::fault> fault;
    std::string line;
    bool gone;           // the task left the container
    std::int32_t error;  // sync error on the path
    bool in_cloud;       // a folder stands at the path afterwards
    int probe;           // the path's probe: 0 none, 1 filed, 2 filed and verified
  };
  sarvel::test::fault odd_conflict;
  odd_conflict.kind = sarvel::test::fault::status;
  odd_conflict.status_code = 409;
  odd_conflict.body = "conflict of another kind";
  sarvel::test::fault top_parent = odd_conflict;
  top_parent.body = "parent: not-found";
  const row rows[] = {
      // Every sent MKCOL leaves a probe of its path.
      {L"new", std::nullopt, "\"new\" MKCOL OK", true, 0, true, 1},
      // The folder exists already: as good as made, and its probe says so.
      {L"there", std::nullopt, "\"there\" MKCOL 405", true, 0, true, 2},
      // A sync error ends the path's probes.
      {L"shared\\sub", std::nullopt, "\"shared/sub\" MKCOL 403", true, 5, false, 0},
      {L"odd", odd_conflict, "\"odd\" MKCOL 409 - Conflict response body: \"conflict of another kind\"", true, 6,
       false, 0},
      // The words in order, whatever the punctuation; at the top there is no parent to recover.
      {L"top", top_parent, "\"top\" MKCOL 409 - Conflict response body: \"parent: not-found\"", true, 6, false, 0},
      // Locked: the task waits behind the operations listing, no error yet.
      {L"held\\in", std::nullopt, "\"held/in\" MKCOL 423", false, 0, false, 1},
  };
  for (const auto& r : rows) {
    const std::string name = path_to_utf8(r.name);
    add_local_folder(r.name);
    emulator.clear_faults();
    if (r.fault) emulator.script_fault("/disk/" + name, *r.fault);
    emulator.clear_requests();
    const std::string key = mkcol(r.name);
    // Filed asleep: settled once its MKCOL went out and the task ended or sleeps again.
    ASSERT_TRUE(run_until([&] {
      auto t = core->find_task(key);
      return !t || (!t->is_running() && t->is_delayed() && t->attempts() > 0);
    })) << name;
    std::uint32_t verified = 0;
    const bool probe = pending_filed(r.name, &verified);
    EXPECT_EQ(r.probe, probe ? (verified ? 2 : 1) : 0) << name;
    const std::string log_text = take_log();
    EXPECT_NE(std::string::npos, log_text.find(r.line)) << name << "\n" << log_text;
    ASSERT_FALSE(requests("MKCOL").empty()) << name;
    if (r.gone) EXPECT_EQ(1u, requests("MKCOL").size()) << name;
    EXPECT_TRUE(requests("MKCOL")[0].body.empty());
    if (!r.gone) {
      // It waits for the listing of the cloud's running operations.
      EXPECT_TRUE(run_until([&] {
        for (const auto& p : requests("PROPFIND"))
          if (p.path == "/operations") return true;
        return false;
      }));
    }
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    EXPECT_EQ(r.gone, !core->find_task(key)) << name;
    EXPECT_EQ(r.error, item_error(r.name)) << name;
    const auto cloud = emulator.tree().find(name);
    EXPECT_EQ(r.in_cloud, cloud && cloud->directory) << name;
    if (!r.gone) core->end_task(key, 2);
  }
}

TEST_F(mkcol_test, a_new_local_tree_reaches_the_cloud_parent_first) {
  const std::wstring names[] = {L"a", L"a\\b", L"a\\b\\c", L"a\\d"};
  for (const auto& name : names) add_local_folder(name);
  std::vector<std::string> keys;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    // As the reduce step reports them: each child waits for its parent's MKCOL.
    for (const auto& name : names) core->on_mkcol_action(entry(name));
    for (const auto& name : names)
      keys.push_back(core->find_task_key(boost::filesystem::path(name), core_impl::mkcol_task::kind_tag()));
  }
  ASSERT_TRUE(run_until([&] {
    for (const auto& key : keys)
      if (core->find_task(key)) return false;
    return true;
  }));
  std::vector<std::string> order;
  for (const auto& r : requests("MKCOL")) order.push_back(r.path);
  const std::string log_text = take_log();
  ASSERT_EQ(4u, order.size()) << log_text;
  auto at = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_LT(at("/disk/a"), at("/disk/a/b"));
  EXPECT_LT(at("/disk/a/b"), at("/disk/a/b/c"));
  EXPECT_LT(at("/disk/a"), at("/disk/a/d"));
  for (const char* p : {"a", "a/b", "a/b/c", "a/d"}) {
    const auto cloud = emulator.tree().find(p);
    EXPECT_TRUE(cloud && cloud->directory) << p;
  }
  EXPECT_EQ(0, item_error(L"a\\b\\c"));
}

TEST_F(mkcol_test, ten_locked_answers_in_a_row_mark_the_folder_locked) {
  emulator.tree().make_folder("kept");
  emulator.tree().lock("kept");
  add_local_folder(L"kept\\in");
  // Each retry waits 30 seconds (60 ms here) behind a listing of the running operations.
  core->test_clock_scale = 0.002;
  const std::string key = mkcol(L"kept\\in");
  ASSERT_TRUE(run_until([&] { return item_error(L"kept\\in") == 16; }));
  EXPECT_EQ(10u, requests("MKCOL").size());
  EXPECT_FALSE(emulator.tree().find("kept/in"));
  std::size_t listings = 0;
  for (const auto& r : requests("PROPFIND"))
    if (r.path == "/operations") ++listings;
  EXPECT_GE(listings, 1u);
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The closing actions took the task and its probe away.
  EXPECT_FALSE(core->find_task(key));
  EXPECT_FALSE(pending_filed(L"kept\\in"));
}

TEST_F(mkcol_test, a_lost_answer_ends_with_one_folder_and_no_error) {
  add_local_folder(L"lost");
  sarvel::test::fault cut;
  cut.kind = sarvel::test::fault::close_after;
  cut.bytes = 0;
  cut.method = "MKCOL";
  emulator.script_fault("/disk/lost", cut);
  const std::string key = mkcol(L"lost");
  ASSERT_TRUE(run_until([&] { return task_gone(key); }));
  // The folder was made before the answer was cut; the retry's 405 settles it.
  const auto cloud = emulator.tree().find("lost");
  ASSERT_TRUE(cloud);
  EXPECT_TRUE(cloud->directory);
  EXPECT_EQ(2u, requests("MKCOL").size());
  EXPECT_EQ(0, item_error(L"lost"));
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find("\"lost\" MKCOL 405")) << log_text;
}

TEST_F(mkcol_test, a_missing_parent_is_asked_for_with_a_propfind) {
  // The index believes "gone" is in the cloud; the cloud lost it.
  add_local_folder(L"gone");
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    entry(L"gone")->second.remote.assign(trinity_item::remote_item(md5_hash(), "", item_kind_word::kind_directory,
                                                                   0, "1"));
    core->trinity_index->reindex_entry(entry(L"gone"));
  }
  add_local_folder(L"gone\\child");
  const std::string key = mkcol(L"gone\\child");
  ASSERT_TRUE(run_until([&] {
    return task_gone(key) && !core->find_task(core->make_task_key(core_impl::propfind_task::kind_tag(),
                                                                   boost::filesystem::path(L"gone")));
  }));
  const auto propfinds = requests("PROPFIND");
  ASSERT_EQ(1u, propfinds.size());
  EXPECT_EQ("/disk/gone", propfinds[0].path);
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // The answer (404) took the stale cloud side away; the reduce step decides what to create.
  EXPECT_TRUE(entry(L"gone")->second.remote.is_null());
  EXPECT_EQ(0, item_error(L"gone\\child"));
  const std::string log_text = take_log();
  EXPECT_NE(std::string::npos, log_text.find("\"gone/child\" MKCOL 409 - Conflict response body: \"parent not found\""))
      << log_text;
}

// A special folder that only the server's list names yet is made through
// its kind's root, whatever its cloud name.
TEST_F(mkcol_test, a_special_folder_is_made_through_its_kind_root) {
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    if (!core->special_folders) core->special_folders = boost::make_shared<core_impl::special_folder_table>();
    core->system_folders = boost::make_shared<core_impl::system_folder_list>();
    core_impl::system_folder downloads;
    downloads.kind = 1;
    downloads.url = "Downloads";
    core->system_folders->insert(downloads);
  }
  add_local_folder(L"Downloads");
  const std::string key = mkcol(L"Downloads");
  ASSERT_TRUE(run_until([&] { return task_gone(key); }));
  const auto sent = requests("MKCOL");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("/downloads?default", sent[0].target);
  EXPECT_TRUE(emulator.tree().find("Downloads"));
}

TEST_F(mkcol_test, a_name_without_a_cloud_form_is_never_sent) {
  const std::wstring bad = std::wstring(L"bad") + wchar_t(0xDC00);
  const std::string key = mkcol(bad);
  // The interruption of the path's cloud-side tasks takes the MKCOL itself away.
  ASSERT_TRUE(run_until([&] { return task_gone(key); }));
  EXPECT_TRUE(requests("MKCOL").empty());
  EXPECT_NE(std::string::npos, take_log().find(" MKCOL invalid UNICODE code point"));
  run();  // the UI hears of errors through a posted handler
  EXPECT_TRUE(error_posted(path_to_utf8(bad), 4));
}

}  // namespace
}  // namespace sarvel::core::detail
