/*
 * Runs index tasks of the core against a cloud emulator over HTTPS and checks what reaches the
 * store, the recorded versions, the log and the emulator's list of requests. A typical test edits
 * the emulator's tree, creates a task, turns io until the task is gone or delayed, and then
 * compares both sides. Mode 0 asks for the whole index; mode 1 asks for the changes since
 * index_version, which goes out as If-Match. Requests of a mode are spaced by the time of the last
 * one, so a test that repeats a mode first sets that time back to neg_infin. take_log() hands over
 * the lines gathered so far, so a call with its result dropped clears the log for the next check.
 */
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/http/tls_types.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/index_stream.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <functional>

namespace sarvel::core::detail {
namespace {

// A waiting file of a large tree that counts the looks at its kind.
class counted_waiting_task final : public core_impl::task {
public:
  // The start function is empty, so a task that does get started does no work. The counter belongs
  // to the test and is shared by the tasks made with it.
  counted_waiting_task(std::string key, std::size_t& looks)
      : task(boost::make_shared<core_impl::start_function>([](const std::string&) {}), std::move(key),
             core_impl::task_order_key(8u, 0, 0)),
        looks_(looks) {}
  // The address of the function's static is the kind: it is unique in the program and the same at
  // each call. The value of tag is never read.
  static core_impl::kind_type kind_tag() {
    static const char tag = 0;
    return &tag;
  }
  // A const method may still raise the counter, because looks_ is a reference and only the
  // reference itself is const here. A task examined twice counts twice.
  core_impl::kind_type kind() const override {
    ++looks_;
    return kind_tag();
  }

private:
  std::size_t& looks_;
};

// gtest builds the fixture anew for each test, so a test starts with its own core, an empty store
// and an emulator without requests, and nothing carries over from one test to the next.
class index_request_test : public engine_fixture {
protected:
  // The body runs after the base's core and the emulator member are built, so it can hand the
  // emulator's address to the core. The token demanded here is the one that requests are expected
  // to carry as "OAuth token".
  index_request_test() {
    core->webdav_base = emulator.https_origin();
    core->prepare_tls = sarvel::test::emulator_trust();
    emulator.tree().require_token("token");
    core->setup_trinity();
    // The scheduler's own root requests would mix with the tasks under test.
    core->queue_root_index_request_hook = {};
    // Marks the index as loaded without reading anything in, so the tests begin with no entries
    // and an empty version.
    core->trinity_index->loaded = true;
  }

  // Turns io in slices of 5 ms on the calling thread and asks done() after each slice, never
  // before the first. So a condition that holds from the start still gives the core one slice of
  // work.
  void run_until(const std::function<bool()>& done, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      // An io_context that ran out of work stays stopped, and run_for() on a stopped one returns
      // at once. Without the restart, handlers posted after that would not run.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return;
    }
    // This failure does not stop the test: control returns to the caller, whose own checks then
    // run on an unsettled task.
    ADD_FAILURE() << "the index task did not settle" << take_log();
  }
  // Runs the task until it is removed or waits delayed.
  void run_index(const std::string& key) {
    // A task held back by the spacing is delayed too, though it has sent nothing. Comparing with
    // the count from before the run makes a delayed task count as settled only once a new request
    // has reached the emulator.
    const std::size_t before = emulator.requests_seen().size();
    run_until([&] {
      auto t = core->find_task(key);
      return !t || (!t->is_running() && t->is_delayed() && emulator.requests_seen().size() > before);
    });
  }
  // The returned key tells the outcome: a task that find_task() no longer knows has finished, one
  // still found is waiting for a retry.
  std::string fetch(std::uint8_t mode) {
    const std::string key = core->create_index_task("", mode, core_impl::duration(0, 0, 0), "", false);
    run_index(key);
    return key;
  }
  // Being in the store is not enough, since an entry can exist without a remote part; the real
  // remote record must be there as well. Paths are given in local form, with backslashes.
  bool has_cloud_view(const wchar_t* p) const {
    const auto it = core->trinity_index->store.find(boost::filesystem::path(p));
    return it != core->trinity_index->store.end() && it->second.remote.real() != nullptr;
  }
  // The decimal text of the tree's current revision, the form in which the core keeps
  // index_version and sends If-Match. It changes with the tree, so a test that needs an older
  // value must save it before editing.
  std::string revision() { return std::to_string(emulator.tree().revision()); }

  // As a member of the derived class it is built after the base's core and destroyed before it.
  sarvel::test::cloud_emulator emulator;
};

TEST_F(index_request_test, whole_index_then_changes_since_the_version) {
  auto& tree = emulator.tree();
  tree.put_file("a/b.txt", "bee");
  tree.make_folder("d");
  tree.put_file("c.txt", "sea");
  // Saved before the edits below: the log line and the If-Match of the second request must name
  // this revision, not the newer one.
  const std::string first = revision();
  const std::string key = fetch(0);
  EXPECT_FALSE(core->find_task(key));
  for (const wchar_t* p : {L"a", L"a\\b.txt", L"c.txt", L"d"}) EXPECT_TRUE(has_cloud_view(p)) << p;
  EXPECT_EQ(first, core->current_revision);
  EXPECT_EQ(first, core->trinity_index->index_version);
  EXPECT_TRUE(core->cloud_tree_indexed);
  std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Index GET\n"));
  EXPECT_NE(std::string::npos, text.find("Index version " + first + " received\n"));

  // One new file, one removal and one move cover the kinds of change an answer can bring. The move
  // has to clear the view at a\b.txt as well as create the one at d\b.txt.
  tree.put_file("e.txt", "new");
  tree.remove("c.txt");
  EXPECT_EQ(tree.move("a/b.txt", "d/b.txt"), sarvel::test::change_result::ok);
  fetch(1);
  EXPECT_FALSE(has_cloud_view(L"c.txt"));
  EXPECT_FALSE(has_cloud_view(L"a\\b.txt"));
  EXPECT_TRUE(has_cloud_view(L"d\\b.txt"));
  EXPECT_TRUE(has_cloud_view(L"e.txt"));
  EXPECT_EQ(revision(), core->trinity_index->index_version);
  text = take_log();
  EXPECT_NE(std::string::npos, text.find("Index GET for version " + first + "\n"));

  const auto seen = emulator.requests_seen();
  // One request for each fetch. The size check is fatal because seen[0] and seen[1] are read
  // below.
  ASSERT_EQ(2u, seen.size());
  for (const auto& r : seen) {
    EXPECT_EQ("GET", r.method);
    EXPECT_EQ("/disk?index&v=1", r.target);
    EXPECT_EQ("https", r.listener);
    EXPECT_EQ("OAuth token", r.header("Authorization"));
    EXPECT_EQ("gzip", r.header("Accept-Encoding"));
  }
  // Both requests have the same target; If-Match alone turns the second into a request for
  // changes.
  EXPECT_FALSE(seen[0].has_header("If-Match"));
  EXPECT_EQ(first, seen[1].header("If-Match"));
}

// c.txt disappears and nothing appears for it, so it is reported as a removal. a/b.txt disappears
// while d/b.txt appears in the same batch, so the pair is reported as one move and must not show
// up among the removals.
TEST_F(index_request_test, removals_no_appearance_paired_reach_the_removal_callback) {
  auto& tree = emulator.tree();
  tree.put_file("a/b.txt", "bee");
  tree.make_folder("d");
  tree.put_file("c.txt", "sea");
  fetch(0);
  std::vector<std::string> removals, moves;
  // Set after the first fetch, so the lists hold just what the batch of changes reports. The
  // callbacks get cloud paths with slashes, unlike the store's local paths.
  core->cloud_removal_callback = [&](const std::string& p) { removals.push_back(p); };
  core->cloud_move_callback = [&](const std::string& from, const std::string& to) {
    moves.push_back(from + " -> " + to);
  };
  tree.remove("c.txt");
  EXPECT_EQ(tree.move("a/b.txt", "d/b.txt"), sarvel::test::change_result::ok);
  fetch(1);
  EXPECT_EQ(std::vector<std::string>{"c.txt"}, removals);
  EXPECT_EQ(std::vector<std::string>{"a/b.txt -> d/b.txt"}, moves);
  // The maps live only while a batch is fed.
  EXPECT_FALSE(core->appearance_map);
  EXPECT_FALSE(core->disappearance_map);
}

// A cloud folder named like the data folder, in any letter case, gets
// another local name at the top; below the top the name is an ordinary one.
TEST_F(index_request_test, a_cloud_top_level_data_folder_name_maps_elsewhere) {
  // ".sync" and ".SYNC" are two folders in the cloud, so besides avoiding the data folder's name
  // they must not fall onto one local name.
  auto& tree = emulator.tree();
  tree.put_file(".sync/x.txt", "x");
  tree.put_file(".SYNC/y.txt", "y");
  tree.put_file("a/.sync/z.txt", "z");
  fetch(0);
  const auto& store = core->trinity_index->store;
  std::vector<std::wstring> tops;
  // Passing end() as the parent walks the top level, so a\.sync is not visited here.
  for (auto top = store.first_child(store.end()); top != store.end(); top = store.next_sibling(top)) {
    tops.push_back(top->first);
    EXPECT_NE(L".sync", boost::algorithm::to_lower_copy(top->first.str())) << "onto the data folder";
  }
  // The folder a and the two renamed ones. If both had been given the same local name, two would
  // be left.
  EXPECT_EQ(3u, tops.size());
  EXPECT_TRUE(has_cloud_view(L"a\\.sync\\z.txt"));
}

// From 98, one file makes 99, two more make 101 and the last makes 102. Compared bytewise, "101"
// sorts before "99", and the changes would look older than the index they belong to.
TEST_F(index_request_test, revisions_roll_over_from_two_digits_to_three) {
  auto& tree = emulator.tree();
  tree.set_revision(98);
  tree.put_file("one", "1");
  fetch(0);
  EXPECT_EQ("99", core->trinity_index->index_version);
  tree.put_file("two", "2");
  tree.put_file("three", "3");
  fetch(1);
  EXPECT_EQ("101", core->trinity_index->index_version);
  EXPECT_EQ("101", core->current_revision);
  EXPECT_TRUE(has_cloud_view(L"three"));
  tree.put_file("four", "4");
  // The spacing between change requests has its own case; here it would only be waited out.
  core->delta_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
  fetch(1);
  // Request 0 was the whole index; 1 and 2 are the change requests, each naming the version that
  // the fetch before it recorded.
  EXPECT_EQ("99", emulator.requests_seen()[1].header("If-Match"));
  EXPECT_EQ("101", emulator.requests_seen()[2].header("If-Match"));
  EXPECT_EQ("102", core->trinity_index->index_version);
  EXPECT_TRUE(has_cloud_view(L"four"));
}

// The change request is refused, and the same task then asks for the whole index, so a single
// fetch(1) ends with the task gone and both log lines written.
TEST_F(index_request_test, an_unknown_version_fetches_the_whole_index) {
  auto& tree = emulator.tree();
  tree.put_file("keep", "k");
  tree.put_file("gone", "g");
  fetch(0);
  const std::string first = revision();
  tree.remove("gone");
  tree.put_file("later", "l");
  // Drops the change history up to the present revision, so the emulator can no longer answer for
  // the version held in first.
  tree.trim_changes(tree.revision());
  const std::string key = fetch(1);
  EXPECT_FALSE(core->find_task(key));
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Index version " + first + " not found\n"));
  EXPECT_NE(std::string::npos, text.find("Index version " + revision() + " received\n"));
  const auto seen = emulator.requests_seen();
  // The whole index, the refused change request, and the whole index again, this time without
  // If-Match.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(first, seen[1].header("If-Match"));
  EXPECT_FALSE(seen[2].has_header("If-Match"));
  EXPECT_FALSE(has_cloud_view(L"gone")) << "the whole index is complete: what it lacks is gone";
  EXPECT_TRUE(has_cloud_view(L"later"));
  EXPECT_TRUE(has_cloud_view(L"keep"));
}

TEST_F(index_request_test, an_empty_cloud_empties_the_cloud_side) {
  auto& tree = emulator.tree();
  tree.put_file("only", "o");
  fetch(0);
  EXPECT_TRUE(has_cloud_view(L"only"));
  tree.remove("only");
  tree.trim_changes(tree.revision());
  // The versions and the request time go back to their state before any request while the store
  // keeps its entry. The entry must then vanish because the whole index lacks it, not because a
  // change names it.
  core->current_revision.clear();
  core->trinity_index->index_version.clear();
  core->full_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
  fetch(0);
  EXPECT_FALSE(has_cloud_view(L"only"));
}

// Every damaged answer ends as a retry and leaves the index as it was.
TEST_F(index_request_test, damaged_answers_change_nothing_and_are_retried) {
  using sarvel::test::index_quirk;
  // A status of 0 scripts no HTTP fault, so the quirk alone damages the answer; the rows with a
  // status use no quirk.
  struct {
    const char* what;
    index_quirk quirk;
    unsigned status;
    const char* line;  // followed by the revision where it ends in a space
  } const cases[] = {
      {"no ETag", index_quirk::no_etag, 0, "Index GET response with invalid headers\n"},
      {"no Item-Count", index_quirk::no_item_count, 0, "Index GET incomplete version "},
      {"Item-Count not a number", index_quirk::text_item_count, 0, "Index GET incomplete version "},
      {"Item-Count above", index_quirk::count_above, 0, "Index GET incomplete version "},
      {"Item-Count below", index_quirk::count_below, 0, "Index GET incomplete version "},
      {"cut inside a record", index_quirk::cut_mid_record, 0, "Index GET incomplete version "},
      {"kind 3 inside the body", index_quirk::stop_mid_body, 0, "Index GET incomplete version "},
      {"string over 102400 bytes", index_quirk::long_string, 0, "Index GET incomplete version "},
      {"endless varint", index_quirk::endless_varint, 0, "Index GET incomplete version "},
      {"broken gzip", index_quirk::broken_gzip, 0, "Index GET incomplete version "},
      {"server error", index_quirk::none, 500, "Index GET 500\n"},
      {"server error 509", index_quirk::none, 509, "Index GET 509\n"},
      {"not found for the whole index", index_quirk::none, 404, "Index GET 404\n"},
  };
  auto& tree = emulator.tree();
  tree.put_file("f1", "1");
  tree.put_file("dir/f2", "2");
  tree.put_file("dir/f3", "3");
  for (const auto& c : cases) {
    tree.script_index(c.quirk);
    if (c.status) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::status;
      f.status_code = c.status;
      emulator.script_fault("/disk", f);
    }
    // Drops the lines of the case before, or its message could satisfy this case's search.
    take_log();
    const std::string key = fetch(0);
    auto t = core->find_task(key);
    // Fatal, since t is used right after. A missing task would mean that the damaged answer was
    // taken as done.
    ASSERT_TRUE(t) << c.what;
    EXPECT_TRUE(t->is_delayed()) << c.what;
    EXPECT_EQ(0, core->trinity_index->store.size()) << c.what;
    EXPECT_EQ("", core->trinity_index->index_version) << c.what;
    EXPECT_EQ("", core->current_revision) << c.what;
    const std::string text = take_log();
    EXPECT_NE(std::string::npos, text.find(c.line)) << c.what << "\n" << text;
    // For example, "Index GET incomplete version " becomes the full line once the revision and "
    // received" are added. The status and header rows already end in a line break and are skipped.
    if (std::string(c.line).back() == ' ') {
      EXPECT_NE(std::string::npos, text.find(std::string(c.line) + revision() + " received\n")) << c.what;
    }
    // Takes the waiting retry away so that it cannot wake during the next case, then clears the
    // request time, which would hold back the next whole-index request.
    core->end_task(key, 2);
    core->full_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
    emulator.clear_faults();
  }
  tree.script_index(index_quirk::none);
  fetch(0);
  EXPECT_EQ(revision(), core->trinity_index->index_version) << "a sound answer is applied";
  // f1, dir, dir/f2 and dir/f3: the folder counts as an entry of its own.
  EXPECT_EQ(4, core->trinity_index->store.size());
}

// Whole-index requests are 10 minutes apart and change requests 15 seconds: 4 minutes after the
// last one, 600 - 240 = 360 s remain, and 5 seconds after, 15 - 5 = 10 s. A forced delay of 60 s
// leaves 60 - 5 = 55 s. A last request in the future gives no delay, so a clock set back cannot
// block the index.
TEST_F(index_request_test, requests_are_spaced) {
  const auto now = core_impl::now();
  struct {
    const char* what;
    std::uint8_t mode;
    core_impl::time_point full, delta;
    int forced_seconds;
    int expected_seconds;
  } const cases[] = {
      {"never asked", 0, core_impl::time_point(boost::posix_time::neg_infin),
       core_impl::time_point(boost::posix_time::neg_infin), 0, 0},
      {"whole index 4 minutes ago", 0, now - boost::posix_time::minutes(4), now, 0, 360},
      {"whole index 11 minutes ago", 0, now - boost::posix_time::minutes(11), now, 0, 0},
      {"changes 5 seconds ago", 1, now, now - boost::posix_time::seconds(5), 0, 10},
      {"changes, forced delay 60 s", 1, now, now - boost::posix_time::seconds(5), 60, 55},
      {"a time ahead of the clock", 1, now, now + boost::posix_time::minutes(3), 0, 0},
  };
  for (const auto& c : cases) {
    core->full_index_requested_at = c.full;
    core->delta_index_requested_at = c.delta;
    core->forced_diff_delay = boost::posix_time::seconds(c.forced_seconds);
    // One second of tolerance, because the clock moves on between taking now and computing the
    // delay.
    EXPECT_NEAR(c.expected_seconds, core->index_request_delay(c.mode).total_seconds(), 1) << c.what;
  }
  core->forced_diff_delay = core_impl::duration(0, 0, 0);
  // The second half sends a task through the spacing itself. run_index() would not do here: it
  // waits for a request, and none may go out.
  core->delta_index_requested_at = core_impl::now();
  const std::string key = core->create_index_task("", 1, core_impl::duration(0, 0, 0), "", false);
  run_until([&] {
    auto t = core->find_task(key);
    return !t || t->is_delayed();
  });
  EXPECT_NE(std::string::npos, take_log().find("Index request delayed for "));
  EXPECT_TRUE(emulator.requests_seen().empty());
}

// Until the first run since start ends, the request that confirms the last changes goes
// out at once when only index work and the changes' confirmations are left; never twice
// for the same changes, and never past the first run or beside other work.
TEST_F(index_request_test, start_run_confirmation_skips_the_spacing_when_nothing_else_is_left) {
  // The release needs three things at once: the first run has not ended, a change is newer than
  // the last request, and no other work could still run. Each of the middle rows breaks one of
  // them; the last row shows that work blocked behind the request does not count as other work.
  struct {
    const char* what;
    bool work_ended;       // the first run since start ended already
    bool wanted_after;     // a change began its wait after the last request went out
    bool other_work;       // other work is filed beside the index work
    bool other_blocked;    // and waits for the index request
    bool released;
  } const cases[] = {
      {"first run, change after the last request, nothing else", false, true, false, false, true},
      {"the first run ended", true, true, false, false, false},
      {"the change was made before the last request", false, false, false, false, false},
      {"other work is left to batch with", false, true, true, false, false},
      {"the other work waits for the request", false, true, true, true, true},
  };
  core->cloud_tree_indexed = true;
  // The scheduler's own release stays out of the way: the cases call it themselves.
  core->internal_state = 0;
  for (const auto& c : cases) {
    take_log();
    core->start_work_ended = c.work_ended;
    core->unspaced_index_key.clear();
    const auto sent = core_impl::now() - boost::posix_time::seconds(2);
    // Two seconds ago lies within the 15-second spacing, so the new task is sure to be delayed
    // before the release is tried.
    core->delta_index_requested_at = sent;
    core->full_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
    // One second after or before the last request decides whether that request can already have
    // covered the change.
    core->index_wanted_at = c.wanted_after ? sent + boost::posix_time::seconds(1) : sent - boost::posix_time::seconds(1);
    const std::size_t before = emulator.requests_seen().size();
    const std::string key = core->create_index_task("", 1, core_impl::duration(0, 0, 0), "", false);
    run_until([&] {
      auto t = core->find_task(key);
      return !t || (t->is_delayed() && !t->is_running());
    });
    ASSERT_NE(std::string::npos, take_log().find("Index request delayed for ")) << c.what;
    // A task that nothing starts stands for other work; a dependency blocks it behind the request.
    const std::string other = c.other_work ? core->queue_activity_guard() : std::string();
    if (c.other_blocked) core->add_dependency(other, key);
    // Switched on just for the call under test and off again afterwards, so that turning io cannot
    // release the request before the check.
    core->internal_state = 1;
    EXPECT_EQ(c.released, core->release_start_index_request()) << c.what;
    core->internal_state = 0;
    // The wanted time is the askers': the release itself asks for nothing new.
    EXPECT_EQ(c.wanted_after ? sent + boost::posix_time::seconds(1) : sent - boost::posix_time::seconds(1),
              core->index_wanted_at)
        << c.what;
    if (c.released) {
      core->internal_state = 1;
      run_until([&] { return !core->find_task(key); });
      // Exactly one more: the release lets the waiting task go out and adds no request of its own.
      EXPECT_EQ(before + 1, emulator.requests_seen().size()) << c.what;
      const std::string text = take_log();
      EXPECT_EQ(std::string::npos, text.find("Index request delayed for ")) << c.what << text;
      // Its answer served the change: no second release for it.
      EXPECT_FALSE(core->release_start_index_request()) << c.what;
      core->internal_state = 0;
    } else {
      // Still waiting out its spacing, nothing sent.
      auto t = core->find_task(key);
      ASSERT_TRUE(t) << c.what;
      EXPECT_TRUE(t->is_delayed()) << c.what;
      EXPECT_EQ(before, emulator.requests_seen().size()) << c.what;
      // Removes the delayed task, or the next case would find it still waiting beside its own.
      core->end_task(key, 2);
    }
    if (!other.empty()) core->end_activity_guard();
  }
}

// An empty version means none, not the lowest, so the other one wins on either side. Digits
// compare as numbers, which makes 99 earlier than 100 although "100" sorts first bytewise; other
// texts compare bytewise.
TEST_F(index_request_test, earlier_versions_compare_as_numbers) {
  struct {
    const char* a;
    const char* b;
    const char* earlier;
  } const cases[] = {{"", "", ""}, {"", "7", "7"}, {"7", "", "7"}, {"99", "100", "99"},
                     {"100", "99", "99"}, {"12", "12", "12"}, {"abc", "abd", "abc"}};
  for (const auto& c : cases) EXPECT_EQ(c.earlier, core_impl::earlier_version(c.a, c.b)) << c.a << " " << c.b;
}

// The map's key is the revision a diff leads to, base the one it starts from. From 99 the steps 99
// to 100 and 100 to 101 connect. The diff from 103 to 105 starts beyond 101, so applying it would
// skip the changes between; it is dropped and logged, and leaves the pending map too.
TEST_F(index_request_test, rest_diffs_apply_in_revision_order) {
  core->current_revision = "99";
  core->trinity_index->index_version = "99";
  auto diff_with = [](std::int64_t base, const char* path, bool snapshot) {
    core_impl::index_diff d;
    d.base = base;
    d.snapshot = snapshot;
    d.queue = std::make_shared<index_entry_queue>();
    trinity_item::remote_item item;
    item.kind.assign(1, 1u << 1);
    d.queue->add_item(path, item);
    return d;
  };
  core->pending_index_diffs[100].push_back(diff_with(99, "a", false));
  core->pending_index_diffs[101].push_back(diff_with(100, "b", false));
  core->pending_index_diffs[105].push_back(diff_with(103, "c", false));  // starts after the index
  core->apply_index_diffs();
  EXPECT_TRUE(has_cloud_view(L"a"));
  EXPECT_TRUE(has_cloud_view(L"b"));
  EXPECT_FALSE(has_cloud_view(L"c"));
  EXPECT_EQ("101", core->current_revision);
  EXPECT_EQ("101", core->trinity_index->index_version);
  EXPECT_TRUE(core->pending_index_diffs.empty());
  EXPECT_NE(std::string::npos,
            take_log().find("Index apply diffs: ignore unappliable deltas from 103 to 105 (current revision \"101\")\n"));
}


TEST_F(index_request_test, server_errors_for_a_version_give_way_to_the_whole_index) {
  auto& tree = emulator.tree();
  tree.put_file("a", "1");
  fetch(0);
  const std::string first = revision();
  std::vector<std::string> replacements;
  // The fixture emptied this hook; here it creates the requested task and keeps its key, so the
  // test can tell which task took over.
  core->queue_root_index_request_hook = [&](std::int32_t mode, const core_impl::duration&) {
    replacements.push_back(core->create_index_task("", static_cast<std::uint8_t>(mode), core_impl::duration(0, 0, 0),
                                                   "", false));
  };
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::status;
  f.status_code = 503;
  f.times = 0;
  // The fault has to outlast the first answer: the request made after the attempts are raised must
  // fail as well.
  emulator.script_fault("/disk", f);
  const std::string key = core->create_index_task("", 1, core_impl::duration(0, 0, 0), "", false);
  const std::string waiter = core->queue_operations_listing();
  // Stands for work that needs the index. It must not be left waiting on a task that has ended.
  core->add_dependency(waiter, key);
  run_index(key);
  auto t = boost::dynamic_pointer_cast<core_impl::trinity_index_task>(core->find_task(key));
  ASSERT_TRUE(t);
  // The middle of the range, with a tolerance that covers both ends.
  EXPECT_NEAR(17.5, (*t->wake_time() - core_impl::now()).total_seconds(), 2.6) << "15 to 20 seconds";
  EXPECT_NE(std::string::npos, take_log().find("Index GET for version " + first + " 503\n"));
  EXPECT_FALSE(telemetry->has_event(5128)) << "not slow yet";

  // The hundredth failure.
  while (t->attempts() < 99) t->count_attempt();
  // Otherwise the woken task would be held back by the change spacing instead of sending its
  // request.
  core->delta_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
  core->requeue_delayed_task(key);
  // The task ends although its request failed, because the whole-index task replaces it.
  run_until([&] { return !core->find_task(key); });
  ASSERT_EQ(1u, replacements.size());
  EXPECT_TRUE(core->dependency_exists(waiter, replacements[0])) << "the waiting work follows the replacement";
}

// Progress moves the time-out to 5 minutes from now when it would come sooner: 1 minute becomes
// 300 s, while 20 minutes stays at 1200 s. It never shortens the wait.
TEST_F(index_request_test, a_body_that_keeps_coming_holds_off_the_time_out) {
  const std::string key = core->create_index_task("", 0, core_impl::duration(0, 0, 0), "", false);
  auto t = core->find_task(key);
  ASSERT_TRUE(t);
  core->begin_async_with_timeout(key, [] {}, boost::posix_time::minutes(1));
  core->on_index_progress(key);
  ASSERT_TRUE(t->wake_time());
  EXPECT_NEAR(300, (*t->wake_time() - core_impl::now()).total_seconds(), 2);
  core->rearm_task_timeout(key, boost::posix_time::minutes(20));
  core->on_index_progress(key);
  EXPECT_NEAR(1200, (*t->wake_time() - core_impl::now()).total_seconds(), 2) << "a later time-out stays";
  core->end_async(key);
}


TEST_F(index_request_test, a_stalled_body_runs_into_the_time_out_and_is_retried) {
  auto& tree = emulator.tree();
  // Enough entries that the answer does not end before the point where the stall sets in.
  for (int i = 0; i < 20; ++i) tree.put_file("f" + std::to_string(i), "content " + std::to_string(i));
  sarvel::test::fault f;
  f.kind = sarvel::test::fault::stall;
  f.bytes = 400;  // the head and the first records
  f.duration = std::chrono::milliseconds(3000);
  emulator.script_fault("/disk", f);
  const std::string key = core->create_index_task("", 0, core_impl::duration(0, 0, 0), "", false);
  // Waits until the task is running with a real time set, so that there is a time-out to fire.
  run_until([&] {
    auto t = boost::dynamic_pointer_cast<core_impl::trinity_index_task>(core->find_task(key));
    return t && t->is_running() && !t->time.is_special();
  });
  // Into the stall, then the 30-minute time-out, fired early.
  const auto into = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  // Keeps turning io for 700 ms, well inside the 3000 ms stall, so that the first part of the
  // answer arrives and the rest does not.
  run_until([&] { return std::chrono::steady_clock::now() > into; });
  // Called directly, as the timer would do it, with a default-constructed first argument.
  core->on_task_timeout({}, key);
  run_until([&] {
    auto t = core->find_task(key);
    return !t || t->is_delayed();
  });
  auto t = core->find_task(key);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is_delayed());
  EXPECT_EQ(0, core->trinity_index->store.size()) << "the part that came is not applied";
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Timeout hit in task")) << text;
  EXPECT_NE(std::string::npos, text.find("Index GET receive")) << text;
}


TEST_F(index_request_test, a_waiting_request_is_moved_forward_and_offline_waits) {
  emulator.tree().put_file("a", "1");
  const std::string key = core->create_index_task("", 0, boost::posix_time::minutes(5), "", false);
  // A single slice of io, enough for a task without a delay to start; nothing may have been sent
  // after it.
  run_until([] { return true; });
  EXPECT_TRUE(emulator.requests_seen().empty()) << "held back by its delay";
  // The same task is moved forward, not replaced: its key is the one awaited on the next line.
  core->reschedule_index_task(key, core_impl::duration(0, 0, 0));
  run_until([&] { return !core->find_task(key); });
  EXPECT_TRUE(has_cloud_view(L"a"));

  core->set_network_enabled(false);
  core->full_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
  const std::string offline = core->create_index_task("", 0, core_impl::duration(0, 0, 0), "", false);
  const std::string fallback = core_impl::make_task_key(core_impl::fallback_task::kind_tag(), boost::filesystem::path());
  // The index waits for its pass of the server's operations, which waits for the network.
  run_until([&] { return !core->dependents_of(fallback).empty(); });
  const std::vector<std::string> waiting = core->dependents_of(fallback);
  // The chain is index task, operations pass, fallback task. With exactly one dependent of the
  // fallback, the pass can be identified and then checked from both sides.
  ASSERT_EQ(1u, waiting.size());
  const auto pass = core->find_task(waiting[0]);
  ASSERT_TRUE(pass);
  EXPECT_EQ(core_impl::cloud_operation_task::kind_tag(), pass->kind());
  EXPECT_TRUE(core->dependency_exists(offline, waiting[0]));
  // Still the one request from before the network was switched off.
  EXPECT_EQ(1u, emulator.requests_seen().size());
}

TEST_F(index_request_test, one_request_at_a_time_and_an_interrupted_one_never_waits_for_itself) {
  emulator.tree().put_file("a", "1");
  const std::string first = core->create_index_task("", 0, core_impl::duration(0, 0, 0), "", false);
  const std::string second = core->create_index_task("", 0, core_impl::duration(0, 0, 0), "", false);
  // Makes the first task busy without any real request, so the second has something to wait for.
  core->begin_async(first, [] {});
  core->run_index_task(second, "", 0);
  EXPECT_TRUE(core->dependency_exists(second, first));
  EXPECT_TRUE(emulator.requests_seen().empty());
  // The first one was interrupted and is started again: it goes out itself.
  core->find_task(first)->interrupt();
  ASSERT_TRUE(core->find_task(first)->is_interrupted());
  // The task finds its own key among the index tasks here. If it took itself for the busy request,
  // it would depend on itself and never run again.
  core->run_index_task(first, "", 0);
  EXPECT_FALSE(core->dependency_exists(first, first));
  run_until([&] { return !core->find_task(first); });
  EXPECT_TRUE(has_cloud_view(L"a"));
  EXPECT_FALSE(emulator.requests_seen().empty());
}

// Each change that waits for the index asks for a request: finding the waiting one must not
// pass every other task filed, or a tree's first sync costs its size squared.
TEST_F(index_request_test, a_request_looks_only_at_the_index_tasks_however_many_files_wait) {
  // The first call files the request; the later calls must return its key instead of filing
  // another.
  const core_impl::duration now(0, 0, 0);
  const std::string key = core->queue_root_index_request(1, now);
  ASSERT_FALSE(key.empty());
  std::size_t looks = 0, filed = 0;
  for (const std::size_t waiting : {std::size_t(100), std::size_t(1000), std::size_t(20000)}) {
    // filed runs on across the rounds, so the totals are 100, 1000 and 20000 and not their sums.
    while (filed < waiting)
      core->queue_task(boost::make_shared<counted_waiting_task>("waiting " + std::to_string(filed++), looks));
    // Filing may read the kinds as well, so the count starts over just before the call being
    // measured.
    looks = 0;
    EXPECT_EQ(key, core->queue_root_index_request(1, now)) << waiting << " files waiting";
    // The kind index's own search looks at a few of them, its depth's worth.
    EXPECT_LT(looks, 64u) << waiting << " files waiting";
  }
}

// Two waiting requests of one mode under one order key: the one the task container holds first
// serves, whichever was made first.
TEST_F(index_request_test, of_two_waiting_requests_the_first_in_the_containers_order_serves) {
  const core_impl::duration now(0, 0, 0);
  const std::string older = core->create_index_task("", 1, now, "", false);
  const std::string newer = core->create_index_task("", 1, now, "", false);
  const std::string whole = core->create_index_task("", 0, now, "", false);
  // Marked in this order, newer comes before older in the container although it was created
  // second.
  for (const std::string& k : {newer, older, whole}) core->mark_task_delayed(k);
  ASSERT_TRUE(core->find_task(older)->is_delayed());
  ASSERT_TRUE(core->find_task(newer)->is_delayed());
  std::vector<std::string> in_order;
  for (const auto& t : core->tasks->get<task_by_order>())
    if (t->kind() == core_impl::trinity_index_task::kind_tag()) in_order.push_back(t->key());
  // Checked first and fatally, because the expectations below rest on this order.
  ASSERT_EQ((std::vector<std::string>{newer, older, whole}), in_order);
  EXPECT_EQ(newer, core->queue_root_index_request(1, boost::posix_time::minutes(5)));
  // The mode has to match: both mode 1 requests stand ahead of this one and are passed over.
  EXPECT_EQ(whole, core->queue_root_index_request(0, boost::posix_time::minutes(5)));
  // A busy one is passed over for the waiting one after it.
  core->begin_async(newer, [] {});
  EXPECT_EQ(older, core->queue_root_index_request(1, boost::posix_time::minutes(5)));
}

}  // namespace
}  // namespace sarvel::core::detail
