/*
 * Drives a core against a cloud emulator over HTTPS to check how the cloud index is loaded,
 * fetched, saved and picked up again after a restart. The usual path is start(), which reads the
 * saved state, then fetch(), which queues one index task and waits until it is gone. restart()
 * swaps the core while the data folder, the emulator's tree and its request log live on, so the
 * second run can be held against the first. Work moves only while the I/O service runs, hence the
 * waits through run_until(). Some tests call completion handlers directly in place of a timer or a
 * REST answer.
 */
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/http/tls_types.hpp"
#include "core/trinity/index_stream.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/filesystem/operations.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <windows.h>

#include <chrono>
#include <functional>

namespace sarvel::core::detail {
namespace {

class index_restart_test : public engine_fixture {
protected:
  index_restart_test() {
    boost::filesystem::create_directories(folder.path() / L"data");
    boost::filesystem::create_directories(folder.path() / L"root");
    emulator.tree().require_token("token");
    prepare();
  }
  // Wires up a fresh core, so both the constructor and restart() need it. The paths, origin and
  // TLS setup are put in place before setup_trinity().
  void prepare() {
    core->data_path = folder.path() / L"data";
    core->webdav_base = emulator.https_origin();
    core->prepare_tls = sarvel::test::emulator_trust();
    core->setup_trinity();
    core->queue_root_listing_hook = [this] { ++root_listings; };
  }
  // A new core over the same data folder, as after a restart of the program.
  void restart() {
    // The old core's tasks are cancelled and their handlers get a turn on the I/O service before
    // the pointer is replaced.
    core->cancel_tasks(true);
    run();
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = folder.path() / L"root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    prepare();
  }
  // Runs the I/O service in 5 ms slices until done() holds or 20 seconds have passed. A timeout is
  // a non-fatal failure: the test goes on, so later checks may fail as well.
  void run_until(const std::function<bool()>& done, const char* what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // A service that ran out of work stays stopped, and run_for() would return at once without
      // this.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return;
    }
    ADD_FAILURE() << what;
  }
  bool quiet() const { return core->async_set.empty() && !core->image_writer && !core->frame_writer; }
  void start() {
    core->read_state(1);
    run_until([&] { return core->trinity_index->loaded && quiet(); }, "the state was not installed");
  }
  // Returns once the task is gone, whatever its outcome, so callers check the result themselves.
  // Mode 0 reads the whole index, mode 1 asks for changes.
  void fetch(std::uint8_t mode) {
    const std::string key = core->create_index_task("", mode, core_impl::duration(0, 0, 0), "", false);
    run_until([&] { return !core->find_task(key); }, "the index was not applied");
  }
  // An entry in the store is not enough: one known only from the local side has no real remote
  // item and gives false.
  bool has_cloud_view(const wchar_t* p) const {
    const auto it = core->trinity_index->store.find(boost::filesystem::path(p));
    return it != core->trinity_index->store.end() && it->second.remote.real() != nullptr;
  }

  sarvel::test::cloud_emulator emulator;
  int root_listings = 0;
};

TEST_F(index_restart_test, a_restart_asks_for_the_changes_since_the_saved_version) {
  auto& tree = emulator.tree();
  tree.put_file("docs/a.txt", "aaa");
  tree.put_file("b.txt", "bb");
  start();
  EXPECT_EQ(1, root_listings) << "the root is listed once the state is installed";
  fetch(0);
  const std::string saved = std::to_string(tree.revision());
  ASSERT_TRUE(core->save_timer) << "the applied index arms the save timer";
  // The handler is called directly with no error and the armed timer, so the test need not wait
  // for the delay.
  core->on_save_timer({}, core->save_timer);
  run_until([&] { return quiet(); }, "the save did not end");
  EXPECT_NE(std::string::npos, take_log().find("STATE version " + saved + " written incrementally\n"));

  tree.put_file("c.txt", "c");
  tree.remove("b.txt");
  restart();
  start();
  EXPECT_NE(std::string::npos, take_log().find("STATE version " + saved + " read with 1 incremental frames\n"));
  EXPECT_EQ(saved, core->current_revision);
  // These views come from the saved state alone. b.txt is still there although the cloud has
  // already removed it; the next fetch takes it away.
  EXPECT_TRUE(has_cloud_view(L"docs\\a.txt"));
  EXPECT_TRUE(has_cloud_view(L"b.txt"));
  fetch(1);
  const auto seen = emulator.requests_seen();
  // The emulator outlived the restart: request 0 is the first core's full fetch, request 1 the new
  // core's, which names the saved version.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(saved, seen[1].header("If-Match"));
  EXPECT_FALSE(has_cloud_view(L"b.txt"));
  EXPECT_TRUE(has_cloud_view(L"c.txt"));
  EXPECT_EQ(std::to_string(tree.revision()), core->trinity_index->index_version);
}

TEST_F(index_restart_test, a_failed_append_makes_the_next_save_a_full_image) {
  emulator.tree().put_file("a", "1");
  start();
  fetch(0);
  // Held without sharing, the file takes no append (Wine refuses the open as Windows does).
  const boost::filesystem::path file = folder.path() / L"data" / L"~state2";
  HANDLE held = CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  take_log();
  core->save_state(true);
  run_until([&] { return quiet(); }, "the append did not end");
  // Let go before the next save, which has to write the same file.
  CloseHandle(held);
  std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("STATE write")) << text;
  EXPECT_EQ(std::string::npos, text.find("written incrementally")) << text;
  ASSERT_TRUE(core->save_timer) << "the lost frame is saved again";
  core->on_save_timer({}, core->save_timer);
  run_until([&] { return quiet(); }, "the image did not end");
  text = take_log();
  // The line break right after "written" tells a full image from an append, whose line goes on
  // with "incrementally".
  EXPECT_NE(std::string::npos, text.find("STATE version " + std::to_string(emulator.tree().revision()) + " written\n"))
      << text;
  restart();
  start();
  EXPECT_TRUE(has_cloud_view(L"a"));
}

TEST_F(index_restart_test, a_dropped_timer_does_not_save) {
  start();
  take_log();
  emulator.tree().put_file("a", "1");
  fetch(0);
  // A weak reference stands for a completion already under way when the core drops its timer; the
  // handler must then start neither writer.
  const boost::weak_ptr<core_impl::timer> armed = core->save_timer;
  ASSERT_TRUE(armed.lock());
  core->save_timer.reset();
  core->on_save_timer({}, armed);
  EXPECT_FALSE(core->frame_writer);
  EXPECT_FALSE(core->image_writer);
}

TEST_F(index_restart_test, rest_deltas_that_are_gone_fall_back_to_the_whole_index) {
  emulator.tree().put_file("a", "1");
  start();
  core->use_rest_deltas = true;
  core->current_revision = "5";
  std::vector<std::int64_t> asked;
  // The requester only records the number, so the task stays open until the test delivers the
  // answer itself.
  core->rest_index_requester = [&](std::int64_t number) { asked.push_back(number); };
  const std::string key = core->create_index_task("", 1, core_impl::duration(0, 0, 0), "", false);
  run_until([&] { return !asked.empty(); }, "the REST requester was not asked");
  EXPECT_EQ(std::vector<std::int64_t>{5}, asked);
  auto t = boost::dynamic_pointer_cast<core_impl::trinity_index_task>(core->find_task(key));
  ASSERT_TRUE(t);
  EXPECT_EQ(1, t->flag);
  // Status 410 says the changes since version 5 are gone. The task survives this and sends one
  // plain GET, without If-Match because it wants the whole index.
  core->on_index_diffs_ready(false, key, "5", 410);
  run_until([&] { return !core->find_task(key); }, "the whole index was not fetched");
  EXPECT_TRUE(has_cloud_view(L"a"));
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("Index GET for version 5 receive error, http status = 410\n")) << text;
  ASSERT_EQ(1u, emulator.requests_seen().size());
  EXPECT_FALSE(emulator.requests_seen()[0].has_header("If-Match"));
}

TEST_F(index_restart_test, apply_only_tasks_apply_the_queued_diffs) {
  start();
  core->current_revision = "3";
  core_impl::index_diff d;
  // The diff starts at 3, the revision the core holds, and is queued under 4, the revision it
  // leads to. Applying it moves current_revision from "3" to "4" without a request.
  d.base = 3;
  d.queue = std::make_shared<index_entry_queue>();
  trinity_item::remote_item item;
  item.kind.assign(1, 1u << 1);
  d.queue->add_item("x", item);
  core->pending_index_diffs[4].push_back(d);
  const std::string key = core->create_index_task("", 1, core_impl::duration(0, 0, 0), "", true);
  run_until([&] { return !core->find_task(key); }, "the apply-only task did not end");
  EXPECT_TRUE(has_cloud_view(L"x"));
  EXPECT_EQ("4", core->current_revision);
  EXPECT_TRUE(emulator.requests_seen().empty());
}

TEST_F(index_restart_test, cloud_moves_ask_for_a_local_refresh_unless_only_the_case_changed) {
  emulator.tree().put_file("d/a.txt", "1");
  start();
  fetch(0);
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<boost::filesystem::path> refreshed;
  core->cloud_move_callback = [&](const std::string& from, const std::string& to) { moves.emplace_back(from, to); };
  core->request_local_status_hook = [&](const boost::filesystem::path& p) { refreshed.push_back(p); };
  // The first move changes the folder, x to d, and asks for a refresh of d\a.txt. The second turns
  // A.txt into a.txt in the same folder: it is reported to the callback too, but refreshes
  // nothing, hence two moves and one refresh.
  core->follow_cloud_move("x/a.txt", "d/a.txt", md5_hash());
  core->follow_cloud_move("d/A.txt", "d/a.txt", md5_hash());
  ASSERT_EQ(2u, moves.size());
  ASSERT_EQ(1u, refreshed.size());
  EXPECT_EQ(boost::filesystem::path(L"d\\a.txt"), refreshed[0]);
  EXPECT_EQ(boost::filesystem::path(L"d\\a.txt"), core->sync_path_of_cloud_path("d/a.txt"));
  EXPECT_EQ(boost::filesystem::path(L"d\\new\\b"), core->sync_path_of_cloud_path("d/new/b"));
}


TEST_F(index_restart_test, the_rest_path_is_taken_only_with_a_usable_version) {
  emulator.tree().put_file("a", "1");
  start();
  // Each row gives the settings, the revision, and the REST calls, plain GETs and log line
  // expected. "12" goes to the requester, "12x" is no number and falls back to a GET, and without
  // a requester neither happens.
  struct {
    const char* what;
    bool diffs, deltas, requester;
    const char* revision;
    std::size_t rest_calls, gets;
    const char* line;
  } const cases[] = {
      {"deltas with a number", false, true, true, "12", 1, 0, "Index GET for version 12\n"},
      {"deltas, version no number", false, true, true, "12x", 0, 1, "Index GET invalid version 12x\n"},
      {"diffs without a version", true, true, true, "", 1, 0, "Index GET\n"},
      {"no requester", true, false, false, "", 0, 0, "Index GET empty requester\n"},
  };
  for (const auto& c : cases) {
    emulator.clear_requests();
    core->use_rest_diffs = c.diffs;
    core->use_rest_deltas = c.deltas;
    core->current_revision = c.revision;
    core->trinity_index->index_version.clear();
    // Puts both request times before any real time, so a row is not affected by when the previous
    // one asked.
    core->full_index_requested_at = core->delta_index_requested_at = core_impl::time_point(boost::posix_time::neg_infin);
    std::size_t calls = 0;
    // Cleared for each row, since the former lambda refers to a counter that no longer exists.
    core->rest_index_requester.clear();
    if (c.requester) core->rest_index_requester = [&](std::int64_t) { ++calls; };
    take_log();
    // An empty revision asks in mode 0, any other in mode 1.
    const std::string key = core->create_index_task("", c.revision[0] ? 1 : 0, core_impl::duration(0, 0, 0), "", false);
    // A row settles in one of two ways: the task ends by itself, or it is running and has called
    // the requester, where it would wait for an answer.
    run_until([&] {
      auto t = core->find_task(key);
      return !t || (t->is_running() && calls > 0);
    }, c.what);
    EXPECT_EQ(c.rest_calls, calls) << c.what;
    EXPECT_EQ(c.gets, emulator.requests_seen().size()) << c.what;
    EXPECT_NE(std::string::npos, take_log().find(c.line)) << c.what;
    // Answers the REST rows with success, so their task ends before the next row starts.
    if (auto t = core->find_task(key); t && t->is_running()) core->on_index_diffs_ready(true, key, c.revision, 0);
    run_until([&] { return !core->find_task(key); }, c.what);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
