// How the facade finishes a transfer that a manager reports back: completion,
// retry, failure, the wait for the service, a stop, the move of an opened file
// into the sync folder, a parent following its children, and the restore of
// the task links.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/path_rules.hpp"

#include "core/managers/transfer_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace sarvel::core::detail {
namespace {

class facade_task_events_test : public started_facade_fixture {
protected:
  // A line of the core log that holds the text and names the task.
  bool has_line(const std::string& text, std::uint32_t id) const {
    std::istringstream lines(core_log());
    const std::string name = "(" + std::to_string(id) + ")";
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos && line.find(name) != std::string::npos) return true;
    return false;
  }
};

TEST_F(facade_task_events_test, completion_outcomes) {
  const auto none = core2_error();
  const auto code = [](int n) { return core2_error("test", make_core2_error_code(n)); };
  core2_error not_found("test", boost::system::error_code(), 404, "Not Found", std::string());
  const struct {
    const char* name;
    bool upload;
    core2_error error;  // stored in the task before the manager reports
    bool failed;        // the manager's report carries an error
    const char* operation;
    std::int32_t state;
    std::int32_t kind;
    const char* line;  // after "TASK (": the log line of the outcome
    std::uint64_t telemetry;  // the relay's failure event; 0: none
  } cases[] = {
      {"download completes", false, none, false, "", 5, 4, "4), download(", 0},
      {"download fails, retried", false, code(1), true, "", 7, 7, "5) error, will retry,  ", 0},
      {"download not found", false, not_found, true, "", 6, 5, "5), download(", 5391},
      {"upload completes", true, none, false, "", 5, 4, "4), upload(", 0},
      {"upload waits for the service", true, code(20), true, "https://x.invalid/op/1", 9, 5,
       "5) post upload started, upload(", 0},
      {"code 20 without an operation", true, code(20), true, "", 7, 7, "5) error, will retry,  ", 0},
      {"upload of a changed file", true, code(13), true, "", 6, 5, "5), upload(", 5393},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t id =
        c.upload ? facade->add_upload_task("Outside", local_file(L"f.txt"), false, false, false, 0)
                 : facade->download("Docs/f.txt", folder.path() / L"down", L"f.txt", false, false, false);
    ASSERT_EQ(2, state_of(id));
    // The relay counts a failure for each event it hands on while the task is failed: the
    // announcements of the start are through before the transfer ends.
    settle();
    settle();
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->tasks[id]->set_error(c.error);
      facade->tasks[id]->operation_id = c.operation;
    }
    const std::size_t reports = recorded_telemetry(facade)->reports().size();
    const auto error = c.failed ? make_core2_error_code(1) : boost::system::error_code();
    if (c.upload)
      finish_upload(id, error);
    else
      finish_download(id, error);
    ASSERT_TRUE(wait_for(id, c.state, c.kind)) << state_of(id);
    settle();
    EXPECT_TRUE(has_line(std::string("TASK (") + c.line, id)) << core_log();
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_EQ(0u, facade->running_downloads.size() + facade->running_uploads.size());
    const bool queued = facade->queued_downloads.count(id) + facade->queued_uploads.count(id) != 0;
    EXPECT_EQ(c.state == 7, queued) << "a retry waits in the queue for the next free place";
    if (c.state == 7) EXPECT_EQ(1u, facade->tasks[id]->retry_count);
    if (c.state == 9) {
      EXPECT_FALSE(facade->tasks[id]->get_error().failed());
      EXPECT_NE(std::string::npos, core_log().find("OPERATIONS add: op_upload"));
    }
    const auto now = recorded_telemetry(facade)->reports();
    ASSERT_EQ(reports + (c.telemetry ? 1 : 0), now.size());
    if (c.telemetry) EXPECT_EQ(c.telemetry, now.back().first);
    EXPECT_TRUE(facade->progress_tasks.empty()) << "nothing runs any more";
    lock.unlock();
    facade->delete_task_impl(id);
    settle();
  }
}

TEST_F(facade_task_events_test, progress_stop_and_a_folder_download) {
  const std::uint32_t id = facade->download("Docs/f.txt", folder.path() / L"down", L"f.txt", false, false, false);
  ASSERT_EQ(2, state_of(id));
  // The tracker handed to the manager reports through the facade's thread.
  boost::shared_ptr<progress_tracker> made;
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    made = facade->make_task_progress(facade->tasks[id]);
  }
  made->total = 100;
  made->done = 40;
  made->callback(*made);
  ASSERT_TRUE(wait_until([&] { return handler->has(6, id); }));
  EXPECT_EQ(40, task_of(id)->progress.done);
  EXPECT_EQ(100, task_of(id)->progress.total);

  // A stop while it runs ends queued again, heard as stopped.
  {
    // Held so the manager's answer cannot end the stop before it is seen.
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->stop_task_impl(false, id);
    EXPECT_EQ(8, state_of(id));
  }
  ASSERT_TRUE(wait_for(id, 7, 2));

  // A download of what is a folder in the cloud lists it instead: listing (3),
  // then expanded (4) while its child downloads.
  emulator.tree().put_file("Docs/f.txt/inner.txt", "inner");
  ASSERT_TRUE(facade->start_task_impl(false, id));
  fail_with(id, core2_error("test", make_core2_error_code(17)));
  finish_download(id, make_core2_error_code(17));
  ASSERT_TRUE(wait_until(
      [&] {
        const std::int32_t state = state_of(id);
        return handler->has(7, id) && (state == 3 || state == 4);
      },
      std::chrono::seconds(60)))
      << "state " << state_of(id);
  EXPECT_FALSE(handler->has(5, id));
}

// An opened download moves into the sync folder; when the move fails, the
// downloaded file stays where it is.
TEST_F(facade_task_events_test, an_opened_download_moves_into_the_sync_folder) {
  facade->stop();
  ASSERT_EQ(2, facade->start(false, true));
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->network_up = true;
  }
  const struct {
    const char* name;
    const char* cloud_path;
    bool moved;
  } cases[] = {
      {"into the sync folder", "Docs/report.txt", true},
      {"a target outside it", "../report.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t id = facade->download(c.cloud_path, folder.path() / L"down", L"report.txt", false, true, false);
    ASSERT_EQ(2, state_of(id));
    const boost::filesystem::path downloaded = task_of(id)->path;
    boost::filesystem::create_directories(downloaded.parent_path());
    {
      boost::filesystem::ofstream out(downloaded, std::ios::binary);
      out << "downloaded";
    }
    finish_download(id);
    if (c.moved) {
      ASSERT_TRUE(wait_for(id, 5, 4));
      EXPECT_EQ(root / L"Docs" / L"report.txt", task_of(id)->path);
      EXPECT_EQ("downloaded", read(root / L"Docs" / L"report.txt"));
      EXPECT_FALSE(boost::filesystem::exists(downloaded.parent_path())) << "its temporary folder goes";
    } else {
      // The failure is logged and the download waits for its retry.
      ASSERT_TRUE(wait_for(id, 7, 7));
      EXPECT_EQ(downloaded, task_of(id)->path);
      EXPECT_EQ("downloaded", read(downloaded)) << "the downloaded content is kept";
      EXPECT_TRUE(has_line("TASK (5) error, will retry,  ", id)) << core_log();
      EXPECT_TRUE(has_line("on_task_completed_impl.move_and_start_syncing", id)) << core_log();
    }
  }
}

TEST_F(facade_task_events_test, a_parent_completes_with_its_last_child) {
  // The files are written before the first upload watches their folder.
  const auto parent_file = local_file(L"p.txt");
  const std::vector<boost::filesystem::path> files = {local_file(L"c0.txt"), local_file(L"c1.txt")};
  const std::uint32_t parent = facade->add_upload_task("Outside", parent_file, true, true, false, 0);
  std::vector<std::uint32_t> children;
  for (const auto& file : files)
    children.push_back(facade->add_upload_task("Outside/P", file, false, false, false, parent));
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[children[1]]->editor = true;
  }
  finish_upload(children[0]);
  ASSERT_TRUE(wait_for(children[0], 5, 4));
  EXPECT_NE(5, state_of(parent)) << "one child still runs";
  EXPECT_TRUE(handler->has(9, parent)) << "the parent hears of its child";
  finish_upload(children[1]);
  // Asked to be published, the parent is announced by the publish's completion.
  ASSERT_TRUE(wait_until([&] { return state_of(parent) == 5 && handler->has(3, children[1]); }));
  EXPECT_FALSE(task_of(children[0]));
  EXPECT_FALSE(task_of(children[1])) << "a finished parent lets its children go";
  EXPECT_TRUE(handler->has(3, children[0]) && handler->has(3, children[1]));
  EXPECT_FALSE(task_of(parent)->is_group());
  EXPECT_EQ(1u, recorded_telemetry(facade)->count_of(5330));
  EXPECT_NE(std::string::npos, core_log().find("EDITOR: uploaded \"" + path_to_utf8(folder.path() / L"local" /
                                                                                     L"c1.txt") + "\"\n"));
  // The parent asked to be published: the public-link service is asked for its cloud path.
  EXPECT_TRUE(wait_until([&] {
    for (const auto& request : emulator.requests_seen())
      if (request.target.find("publish") != std::string::npos) return true;
    return false;
  })) << "a publish request";

  facade->begin_edit_file(77);
  EXPECT_EQ(1u, recorded_telemetry(facade)->count_of(5331));
  EXPECT_NE(std::string::npos, core_log().find("core_application::begin_edit_file: task_id=77\n"));
}

// A damaged archive's links never make a task its own ancestor.
TEST_F(facade_task_events_test, restore_task_links_against_bad_links) {
  facade->stop();
  const struct {
    std::uint32_t id, parent;
    std::int32_t type, state;
    std::uint32_t linked_parent;  // 0: top-level after the restore
    std::int32_t restored_state;
  } cases[] = {
      {1, 0, 4, 2, 0, 7},    // running comes back queued
      {2, 1, 4, 5, 1, 5},    // a sound child
      {3, 2, 4, 7, 2, 7},    // a sound grandchild
      {4, 4, 4, 7, 0, 7},    // its own parent
      {5, 6, 4, 7, 0, 7},    // 5 and 6 name each other: cut at 5
      {6, 5, 4, 7, 5, 7},
      {7, 9, 4, 7, 0, 7},    // a three-step cycle 7 -> 9 -> 8 -> 7, cut at 7
      {8, 7, 4, 7, 7, 7},
      {9, 8, 4, 7, 8, 7},
      {10, 99, 2, 7, 0, 7},  // a missing parent
  };
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks.clear();
    for (const auto& c : cases) {
      auto task = boost::make_shared<task2>(c.type, c.id);
      task->parent_id = c.parent;
      task->state = c.state;
      facade->tasks[c.id] = task;
    }
    facade->tasks[11];  // no task under the id
  }
  facade->restore_task_links();
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  EXPECT_EQ(0u, facade->tasks.count(11));
  // Each linked parent is a top-level task or below one: no loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto task = facade->tasks[c.id];
    EXPECT_EQ(c.restored_state, task->state);
    std::set<std::uint32_t> chain{c.id};
    for (auto up = task->parent.lock(); up; up = up->parent.lock()) ASSERT_TRUE(chain.insert(up->id).second);
    const auto parent = task->parent.lock();
    EXPECT_EQ(c.linked_parent, parent ? parent->id : 0);
    EXPECT_EQ(c.linked_parent, task->parent_id);
  }
  EXPECT_TRUE(facade->tasks[1]->is_group());
  EXPECT_FALSE(facade->tasks[4]->is_group());
  // Unlimited-photo tasks: kept with the feature on, the first without a parent the master.
  facade->tasks.clear();
  facade->tasks[20] = boost::make_shared<task2>(10, 20);
  facade->tasks[21] = boost::make_shared<task2>(10, 21);
  facade->tasks[21]->parent_id = 20;
  facade->client_info.gallerix_enabled = 1;
  facade->gallerix_task.reset();
  facade->restore_task_links();
  EXPECT_EQ(facade->tasks[20], facade->gallerix_task);
  EXPECT_EQ(facade->tasks[20], facade->tasks[21]->parent.lock());
  facade->client_info.gallerix_enabled = 0;
  facade->gallerix_task.reset();
  facade->restore_task_links();
  EXPECT_TRUE(facade->tasks.empty()) << "off: the unlimited-photo tasks go";
}

}  // namespace
}  // namespace sarvel::core::detail
