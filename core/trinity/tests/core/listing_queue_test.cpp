// The core's listing queue, listing completion, work cancellation and index
// request merging, on a core object over real folders in a temporary folder.
#include "core/fs/directory_walker.hpp"
#include "core/fs/file_identity.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/listing_delay.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity_listing.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using listing_kind = core_impl::trinity_listing_task;

// Folder whose walk the current test cuts short after its first entry, and the error it ends with.
fs::path listing_queue_cut_folder;
int listing_queue_cut_error = ERROR_CRC;
boost::system::error_code listing_queue_cut(const fs::path& folder) {
  if (!listing_queue_cut_folder.empty() && folder.filename() == listing_queue_cut_folder.filename())
    return boost::system::error_code(listing_queue_cut_error, boost::system::system_category());
  return boost::system::error_code();
}

class listing_queue_fixture : public engine_fixture {
protected:
  listing_queue_fixture() {
    fs::create_directories(core->sync_folder);
    core->setup_trinity();
    core->action_callback = [this](trinity::const_iterator entry, trinity::event code) {
      codes.emplace_back(core->trinity_index->store.path_of(entry), code);
    };
    core->trinity_index->set_action_callback(core->action_callback);
    util::detail::directory_walker_impl::set_increment_fault_for_tests(listing_queue_cut);
  }
  ~listing_queue_fixture() override {
    // Listings still on the pool write to this log and post to this I/O
    // service: stop them and let their completions arrive first.
    core->cancel_tasks(false);
    for (int i = 0; i < 50; ++i) {
      run();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    util::detail::directory_walker_impl::set_increment_fault_for_tests(nullptr);
    listing_queue_cut_folder.clear();
    listing_queue_cut_error = ERROR_CRC;
  }

  std::size_t listing_tasks() const { return core->tasks->get<task_by_kind>().count(listing_kind::kind_tag()); }
  // Runs the core until no listing task is left.
  bool settle() {
    for (int i = 0; i < 10000; ++i) {
      run();
      if (listing_tasks() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  listing_kind& listing(const std::string& key) { return static_cast<listing_kind&>(*core->find_task(key)); }
  bool has_local(const wchar_t* p) {
    auto entry = core->trinity_index->store.find(fs::path(p));
    return entry != core->trinity_index->store.end() && !entry->second.local.is_null();
  }
  std::size_t code_count(trinity::event code) const {
    return std::count_if(codes.begin(), codes.end(), [code](const auto& c) { return c.second == code; });
  }
  // An entry both sides agreed on, as a state file leaves it after a restart.
  void add_synced_file(const wchar_t* p) {
    trinity_item item;
    item.synced.reset(new trinity_item::synced_item());
    item.synced->record = file_record(kind_file, file_id(), 1, 1);
    item.remote.set_marker();
    core->trinity_index->insert_path(fs::path(p), item);
  }

  // The index tasks in the order they were queued.
  std::vector<core_impl::trinity_index_task*> index_tasks() const {
    std::vector<core_impl::trinity_index_task*> found;
    auto range = core->tasks->get<task_by_kind>().equal_range(core_impl::trinity_index_task::kind_tag());
    for (auto it = range.first; it != range.second; ++it)
      found.push_back(static_cast<core_impl::trinity_index_task*>(it->get()));
    std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->key().size() < b->key().size(); });
    return found;
  }
  // The cloud operation task that holds an index task back.
  boost::shared_ptr<core_impl::task> operation_of(const std::string& key) const {
    auto range = core->dependencies->get<dependency_by_dependent>().equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      auto t = core->find_task(it->dependency);
      if (t && t->kind() == core_impl::cloud_operation_task::kind_tag()) return t;
    }
    return boost::shared_ptr<core_impl::task>();
  }

  bool local_ready(const wchar_t* p) {
    auto entry = core->trinity_index->store.find(fs::path(p));
    return entry != core->trinity_index->store.end() && (entry->second.flags & trinity_item::local_ready);
  }

  std::vector<std::pair<fs::path, trinity::event>> codes;
};

TEST_F(listing_queue_fixture, FirstListingOfTheWholeTree) {
  folder.write_file(L"root\\a.txt", "a");
  folder.write_file(L"root\\d\\b.txt", "bb");
  folder.write_file(L"root\\d\\e\\c.txt", "ccc");
  core->trinity_index->loaded = true;
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  for (const wchar_t* p : {L"a.txt", L"d", L"d\\b.txt", L"d\\e", L"d\\e\\c.txt"}) EXPECT_TRUE(has_local(p)) << p;
  EXPECT_TRUE(core->local_tree_listed);
  EXPECT_TRUE(core->initial_state_marked);
  EXPECT_TRUE(core->trinity_index->local_tree_listed);
  EXPECT_TRUE(core->trinity_index->initial_state_marked);
  // The changed index is saved on the save timer.
  EXPECT_TRUE(core->save_timer);
  // One task walked the three folders.
  const std::string lines = take_log();
  EXPECT_NE(lines.find("Ending <local directory listing of \"\"> : finished and removed"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Queueing <local directory listing of \"d"), std::string::npos) << lines;

  // A later listing of the root repeats none of the first-listing work.
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
}

TEST_F(listing_queue_fixture, ExcludedItemsNeverReachTheIndex) {
  core->exclusion_pattern = boost::make_shared<default_exclusion_regex>(false);
  folder.write_file(L"root\\desktop.ini", "x");
  folder.write_file(L"root\\.sync\\~state2", "x");
  folder.write_file(L"root\\d\\Thumbs.db", "x");
  folder.write_file(L"root\\d\\kept.txt", "x");
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(has_local(L"d\\kept.txt"));
  const auto& store = core->trinity_index->store;
  for (const wchar_t* p : {L"desktop.ini", L".sync", L".sync\\~state2", L"d\\Thumbs.db"})
    EXPECT_EQ(store.find(fs::path(p)), store.end()) << p;
}

// The engine reaches the listing queue, the index requests and the
// exclusion answers through its hooks once the index is set up.
TEST_F(listing_queue_fixture, HooksReachTheListingQueue) {
  // A loaded index is listed from the root as syncing is enabled.
  core->trinity_index->loaded = true;
  core->enable_sync();
  const std::string root_key = core->make_task_key(listing_kind::kind_tag(), fs::path());
  ASSERT_TRUE(core->find_task(root_key));
  EXPECT_EQ(listing(root_key).option1, 1);
  // Enabling read the whole cloud index (mode 0); the hook's request (mode 1)
  // is queued beside it, for the root and with no version.
  core->queue_root_index_request_hook(1, boost::posix_time::seconds(0));
  const auto queued = index_tasks();
  const auto with_mode = [&](std::uint8_t mode) {
    return std::find_if(queued.begin(), queued.end(), [&](const auto* t) { return t->option1 == mode; });
  };
  ASSERT_NE(with_mode(0), queued.end());
  ASSERT_NE(with_mode(1), queued.end());
  EXPECT_EQ((*with_mode(1))->text, "");
  EXPECT_FALSE(core->is_path_excluded(fs::path(L"a\\desktop.ini")));
  core->exclusion_pattern = boost::make_shared<default_exclusion_regex>(false);
  EXPECT_TRUE(core->is_path_excluded(fs::path(L"a\\desktop.ini")));
  EXPECT_TRUE(core->is_path_excluded(fs::path(L".sync")));
  EXPECT_FALSE(core->is_path_excluded(fs::path(L"a\\b.txt")));
}

// A listing that fails is never applied: what it did not reach is not gone.
TEST_F(listing_queue_fixture, FailedListingsLeaveTheTreeAsItWas) {
  folder.write_file(L"root\\d\\b.txt", "bb");
  folder.write_file(L"root\\d\\c.txt", "cc");
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(has_local(L"d\\b.txt"));
  ASSERT_TRUE(has_local(L"d\\c.txt"));
  codes.clear();

  listing_queue_cut_folder = L"d";
  core->queue_trinity_listing(fs::path(L"d"), false, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(has_local(L"d\\b.txt"));
  EXPECT_TRUE(has_local(L"d\\c.txt"));
  EXPECT_EQ(code_count(trinity::delete_remote), 0u);
  EXPECT_EQ(code_count(trinity::cancel_work), 0u);
  EXPECT_EQ(core->error_code, 22);
  EXPECT_NE(take_log().find("\"d\" listing"), std::string::npos);

  // Not found while the sync folder is still the same folder: really gone.
  listing_queue_cut_folder.clear();
  fs::remove_all(core->local_path(fs::path(L"d")));
  core->queue_trinity_listing(fs::path(L"d"), false, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(has_local(L"d"));
  EXPECT_FALSE(has_local(L"d\\b.txt"));
  EXPECT_TRUE(core->sync_enabled());
}

// After a restart no local view is known; a root listing that fails must not
// count as the first complete listing, or the marking would delete the tree.
TEST_F(listing_queue_fixture, FailedRootListingMarksNothing) {
  folder.write_file(L"root\\kept.txt", "k");
  folder.write_file(L"root\\other.txt", "o");
  add_synced_file(L"gone-here.txt");
  listing_queue_cut_folder = L"root";
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(core->local_tree_listed);
  EXPECT_FALSE(core->initial_state_marked);
  EXPECT_NE(core->trinity_index->store.find(fs::path(L"gone-here.txt")), core->trinity_index->store.end());
  EXPECT_EQ(code_count(trinity::delete_remote), 0u);
  EXPECT_EQ(code_count(trinity::delete_local), 0u);
  EXPECT_EQ(core->error_code, 22);

  // The next root listing that succeeds is the first complete one.
  listing_queue_cut_folder.clear();
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(core->local_tree_listed);
  EXPECT_TRUE(core->initial_state_marked);
  EXPECT_TRUE(has_local(L"kept.txt"));
}

// The first marking follows the root's own listing: a subfolder that cannot
// be read keeps its error, the rest of the tree is ready for decisions.
TEST_F(listing_queue_fixture, UnreadableSubfolderDoesNotHoldTheTreeBack) {
  folder.write_file(L"root\\m.txt", "m");
  folder.write_file(L"root\\a\\f.txt", "f");
  folder.write_file(L"root\\z\\g.txt", "g");
  core->trinity_index->loaded = true;
  // "z" sorts last: its listing is the last step of the root's task.
  listing_queue_cut_folder = L"z";
  listing_queue_cut_error = ERROR_ACCESS_DENIED;
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(core->initial_state_marked);
  EXPECT_EQ(core->trinity_index->store.find(fs::path(L"z"))->second.error_code(), 22);
  for (const wchar_t* p : {L"m.txt", L"a", L"a\\f.txt", L"z"}) EXPECT_TRUE(local_ready(p)) << p;
}

// A change the monitor reported during the first listing reaches the index
// before the first marking of the whole tree.
TEST_F(listing_queue_fixture, HeldBackChangesComeBeforeTheFirstMarking) {
  folder.write_file(L"root\\a.txt", "a");
  core->trinity_index->loaded = true;
  core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  // Written and reported while the listing runs: the request waits in the backlog.
  folder.write_file(L"root\\late.txt", "l");
  core->request_local_status(fs::path(L"late.txt"), false, false, false, false, true);
  ASSERT_EQ(1u, core->local_status_backlog.size());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(core->local_tree_listed);
  EXPECT_FALSE(core->initial_state_marked) << "the replayed change is still pending";
  EXPECT_FALSE(core->trinity_index->initial_state_marked);
  ASSERT_FALSE(core->pending_local_status->empty());

  // Once the cloud tree is indexed the pass reports the change, then marks.
  core->cloud_tree_indexed = true;
  core->trinity_index->cloud_tree_indexed = true;
  core->post_local_status_pass();
  for (int i = 0; i < 200 && !core->trinity_index->initial_state_marked; ++i) {
    run();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(core->pending_local_status->empty());
  EXPECT_TRUE(has_local(L"late.txt"));
  EXPECT_TRUE(core->initial_state_marked);
  EXPECT_TRUE(core->trinity_index->initial_state_marked);
  run();
  EXPECT_TRUE(local_ready(L"late.txt"));
  EXPECT_TRUE(local_ready(L"a.txt"));
}

// A sync folder that vanished says nothing about the files in it.
TEST_F(listing_queue_fixture, VanishedSyncFolderStopsTheSync) {
  add_synced_file(L"x.txt");
  fs::remove_all(core->sync_folder);
  const std::string key = core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle());
  EXPECT_EQ(core->async_set.count(key), 0u) << "the listing's step key is ended, or every later stop waits on it";
  EXPECT_EQ(core->error_code, 13);
  EXPECT_EQ(core->internal_state, 5);
  EXPECT_FALSE(core->local_tree_listed);
  EXPECT_NE(core->trinity_index->store.find(fs::path(L"x.txt")), core->trinity_index->store.end());
  EXPECT_EQ(code_count(trinity::delete_remote), 0u);
  const std::string lines = take_log();
  EXPECT_NE(lines.find("Sync folder \""), std::string::npos) << lines;
  EXPECT_NE(lines.find("\" missing"), std::string::npos) << lines;
}

// Where syncing cannot run (the engine is not started or is stopping) the vanished folder stops
// nothing: the listing still ends, with its step key.
TEST_F(listing_queue_fixture, VanishedSyncFolderEndsTheListingWhenSyncingCannotRun) {
  fs::remove_all(core->sync_folder);
  core->internal_state = 0;
  const std::string key = core->queue_trinity_listing(fs::path(), true, boost::posix_time::seconds(0));
  ASSERT_TRUE(settle()) << take_log();
  EXPECT_EQ(core->async_set.count(key), 0u);
  EXPECT_EQ(core->internal_state, 0) << "no sync error is raised";
  EXPECT_FALSE(core->local_tree_listed);
}

TEST_F(listing_queue_fixture, RequestsMergeIntoTheTaskThatListsThePath) {
  const auto none = boost::posix_time::seconds(0);
  // A waiting recursive listing of the grandparent takes the request.
  const std::string a = core->queue_trinity_listing(fs::path(L"a"), true, none);
  EXPECT_EQ(core->queue_trinity_listing(fs::path(L"a\\b\\c"), false, none, 0, true), a);
  EXPECT_EQ(listing(a).flagged_paths.count(fs::path(L"a\\b\\c")), 1u);

  // A running recursive listing of the parent takes it only for folders it still has to list.
  const std::string p = core->queue_trinity_listing(fs::path(L"p"), true, none);
  core->begin_async(p, [] {});
  listing(p).subfolders.emplace(fs::path(L"p\\s"), 0);
  EXPECT_EQ(core->queue_trinity_listing(fs::path(L"p\\s\\deeper"), false, none), p);
  const std::string t = core->queue_trinity_listing(fs::path(L"p\\t"), false, none);
  EXPECT_NE(t, p);
  EXPECT_TRUE(core->find_task(t));

  // A running task of the path itself: a second task under a longer key.
  const std::string q = core->queue_trinity_listing(fs::path(L"q"), false, none);
  core->begin_async(q, [] {});
  const std::string q2 = core->queue_trinity_listing(fs::path(L"q"), false, none);
  EXPECT_NE(q2, q);
  EXPECT_TRUE(core->find_task(q2));
  EXPECT_EQ(core->queue_trinity_listing(fs::path(L"q"), false, none), q2);

  // A recursive request makes a waiting plain listing recursive.
  const std::string r = core->queue_trinity_listing(fs::path(L"r"), false, none);
  EXPECT_EQ(listing(r).option1, 0);
  EXPECT_EQ(core->queue_trinity_listing(fs::path(L"r"), true, none), r);
  EXPECT_EQ(listing(r).option1, 1);

  // A delay puts a waiting task to sleep; a running one is never put to sleep.
  const std::string z = core->queue_trinity_listing(fs::path(L"z"), false, boost::posix_time::seconds(30));
  EXPECT_TRUE(core->find_task(z)->is_delayed());
  EXPECT_EQ(core->queue_trinity_listing(fs::path(L"p\\s"), false, boost::posix_time::seconds(30)), p);
  EXPECT_TRUE(core->find_task(p)->is_running());
  EXPECT_EQ(listing_tasks(), 7u);

  // The second task's listing does not end the first (its key differs, and it is not recursive).
  fs::create_directories(core->local_path(fs::path(L"q")));
  ASSERT_TRUE(core->start_listing_step(q2, fs::path(L"q"), false));
  EXPECT_TRUE(core->find_task(q));
}

TEST_F(listing_queue_fixture, StartingAListingEndsTheTasksItCovers) {
  fs::create_directories(core->local_path(fs::path(L"w")));
  const auto none = boost::posix_time::seconds(0);
  const std::string first = core->queue_trinity_listing(fs::path(L"w"), true, none);
  core->begin_async(first, [] {});
  const std::string second = core->queue_trinity_listing(fs::path(L"w"), true, none);
  core->end_async(first);
  core->find_task(first)->detach_canceller();
  ASSERT_TRUE(core->start_listing_step(second, fs::path(L"w"), false));
  EXPECT_FALSE(core->find_task(first));
  EXPECT_TRUE(core->find_task(second));
}

// After a deletion the folder's listing waits for the delay to end, then runs.
TEST_F(listing_queue_fixture, DeferredListingRunsWhenTheDelayEnds) {
  folder.write_file(L"root\\dl\\late.txt", "x");
  core->trinity_index->insert_path(fs::path(L"dl"), trinity_item());
  core->folder_listing_delay().schedule(fs::path(L"dl"), boost::posix_time::milliseconds(300));
  const std::string key = core->queue_trinity_listing(fs::path(L"dl"), false, boost::posix_time::seconds(0));
  run();
  ASSERT_TRUE(core->find_task(key));
  EXPECT_TRUE(core->find_task(key)->is_delayed());
  EXPECT_FALSE(has_local(L"dl\\late.txt"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(has_local(L"dl\\late.txt"));

  // Released before the delay ends (the folder went away): nothing is listed.
  core->folder_listing_delay().schedule(fs::path(L"dl"), boost::posix_time::milliseconds(100));
  const std::string again = core->queue_trinity_listing(fs::path(L"dl"), false, boost::posix_time::seconds(0));
  run();
  ASSERT_TRUE(core->find_task(again) && core->find_task(again)->is_delayed());
  core->on_cancel_work_action(core->trinity_index->store.find(fs::path(L"dl")));
  EXPECT_EQ(core->folder_listing_delay().pending_count(), 0u);
}

// A listing of an ignored folder would hold the only listing slot for ever.
TEST_F(listing_queue_fixture, IgnoredFolderListingEnds) {
  core->settings = boost::make_shared<sync_settings>();
  core->settings->add_to_ignore_list(core->local_path(fs::path(L"ign")), sync_settings::ignore_value());
  fs::create_directories(core->local_path(fs::path(L"ign")));
  const std::string key = core->queue_trinity_listing(fs::path(L"ign"), false, boost::posix_time::seconds(0));
  run();
  EXPECT_FALSE(core->find_task(key));
  EXPECT_NE(take_log().find("Dequeueing <local directory listing of \"ign\">"), std::string::npos);
}

TEST_F(listing_queue_fixture, ReduceTaskWaitsForWorkOnItsPath) {
  EXPECT_EQ(core->queue_reduce_task(fs::path(L"p"), 3), "");
  core->local_tree_listed = true;
  core->cloud_tree_indexed = true;
  queue<core_impl::pending_task>(fs::path(L"p"));
  const std::string waiting = core->queue_reduce_task(fs::path(L"p"), 3);
  ASSERT_FALSE(waiting.empty());
  run();
  EXPECT_TRUE(core->find_task(waiting));
  EXPECT_TRUE(core->has_dependencies(waiting));

  const std::string free = core->queue_reduce_task(fs::path(L"n"), 1);
  run();
  EXPECT_FALSE(core->find_task(free));
  EXPECT_NE(take_log().find("Dequeueing <reduce of \"n\">"), std::string::npos);
}

TEST_F(listing_queue_fixture, CancelWorkWithdrawsWaitingWorkBelowThePath) {
  trinity_item folder_item;
  const auto entry = core->trinity_index->insert_path(fs::path(L"f"), folder_item);
  auto upload = [this](const wchar_t* p, bool running, bool withdrawable) {
    const std::string key = queue<core_impl::upload_task>(
        fs::path(p), core_impl::task_local_item(file_record(std::uint64_t(1))), md5_hash(), sha256_hash(),
        *core->upload_progress, upload_delta_base());
    static_cast<core_impl::upload_task&>(*core->find_task(key)).flag4 = withdrawable;
    if (running) core->begin_async(key, [] {});
    return key;
  };
  struct cancel_case {
    std::string key;
    bool ended;
  };
  std::vector<cancel_case> cases = {
      {upload(L"f\\waiting", false, false), true},
      {upload(L"f\\running", true, false), false},
      {upload(L"f\\withdrawable", true, true), true},
      {upload(L"g\\outside", false, false), false},
      // Another path in other letter case, sorted among the folder's own tasks.
      {upload(L"F\\case", false, false), false},
      {queue<core_impl::pending_task>(fs::path(L"f\\sub\\pending")), true},
  };
  const std::string digest = queue_digest(L"f\\digest", 5);
  core->begin_async(digest, [] {});
  cases.push_back({digest, true});

  const std::string remove = queue<core_impl::remote_delete_task>(fs::path(L"x"), 0);
  auto& remove_task = static_cast<core_impl::remote_delete_task&>(*core->find_task(remove));
  remove_task.second_path = L"f\\y";
  core->tasks->get<task_by_key>().modify(core->tasks->get<task_by_key>().find(remove), [](auto&) {});
  remove_task.created = core_impl::now() - boost::posix_time::hours(1);
  const auto before = remove_task.created;
  take_log();

  core->on_cancel_work_action(entry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.substr(4));
    const auto t = core->find_task(c.key);
    // An ended running task is interrupted, a waiting one is gone.
    EXPECT_EQ(!t || t->is_interrupted(), c.ended);
  }
  ASSERT_TRUE(core->find_task(remove));
  EXPECT_GT(remove_task.created, before);
  EXPECT_NE(take_log().find("\"x\" move to \"f/y\" expectation cancelled"), std::string::npos);
}

// Work withdrawn inside a turned-off folder was what kept its local copy;
// the empty copy goes with it, a synced folder stays.
TEST_F(listing_queue_fixture, CancelWorkRemovesTheEmptyTurnedOffCopy) {
  core->settings = boost::make_shared<sync_settings>();
  core->settings->set_log(&log);
  core->settings->turn_on_url("", core->sync_folder, md5_hash());
  core->settings->turn_off_url("off", core->sync_folder / L"off", md5_hash());
  const struct {
    const wchar_t* folder;
    bool kept;
  } cases[] = {{L"on", true}, {L"off", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(path_to_utf8(c.folder));
    fs::create_directories(core->local_path(c.folder));
    trinity_item folder_item;
    folder_item.synced.reset(new trinity_item::synced_item());
    folder_item.synced->record = file_record(kind_directory, file_id(), 0, 1);
    folder_item.remote.set_marker();
    core->trinity_index->insert_path(fs::path(c.folder), folder_item);
    const auto entry = core->trinity_index->insert_path(fs::path(c.folder) / L"a.txt", trinity_item());
    core->on_cancel_work_action(entry);
    EXPECT_EQ(fs::exists(core->local_path(c.folder)), c.kept);
  }
}

TEST_F(listing_queue_fixture, IndexRequestsMergeIntoAWaitingTask) {
  const auto none = boost::posix_time::seconds(0);
  const std::string first = core->queue_index_request("100", 1, boost::posix_time::seconds(60));
  ASSERT_EQ(index_tasks().size(), 1u);
  ASSERT_TRUE(operation_of(first));
  ASSERT_TRUE(operation_of(first)->is_delayed());
  // Same mode: the waiting task serves it, with the earlier version (99 before 100).
  EXPECT_EQ(core->queue_index_request("99", 1, boost::posix_time::seconds(4)), first);
  EXPECT_EQ(static_cast<core_impl::trinity_index_task&>(*core->find_task(first)).text, "99");
  // The later request's shorter delay moves the wake-up; one without a delay releases the task.
  ASSERT_TRUE(operation_of(first)->wake_time());
  EXPECT_LT(*operation_of(first)->wake_time(), core_impl::now() + boost::posix_time::seconds(5));
  EXPECT_EQ(core->queue_index_request("", 1, none), first);
  EXPECT_EQ(static_cast<core_impl::trinity_index_task&>(*core->find_task(first)).text, "99");
  EXPECT_FALSE(operation_of(first)->is_delayed());
  EXPECT_EQ(index_tasks().size(), 1u);

  // Another mode, or a busy task of the mode: a new task, waiting for the busy one.
  EXPECT_NE(core->queue_root_index_request(0, none), first);
  core->begin_async(first, [] {});
  const std::string next = core->queue_index_request("7", 1, none);
  EXPECT_NE(next, first);
  ASSERT_EQ(index_tasks().size(), 3u);
  ASSERT_TRUE(operation_of(next));
  EXPECT_TRUE(core->dependency_exists(operation_of(next)->key(), first));
  EXPECT_EQ(core->busy_index_key(), first);
}

}  // namespace
}  // namespace sarvel::core::detail
