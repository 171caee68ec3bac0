// Starting, stopping and deleting transfer tasks through the facade, with the
// transfers held by the managers' least shapes: the running limits, the start
// refusals, the reading of an upload's file, and the conflict answers.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/managers/transfer_managers.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace sarvel::core::detail {
namespace {

class facade_task_control_test : public started_facade_fixture {
protected:
  // An opened download is kept where it lands: it needs no sync folder to move into.
  std::uint32_t add_download(const std::wstring& name, bool open = false) {
    return facade->download("Docs/" + wide_to_utf8(name), folder.path() / L"down", name, false, open, open);
  }
  std::size_t running(bool uploads) const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return uploads ? facade->running_uploads.size() : facade->running_downloads.size();
  }
  std::size_t queued(bool uploads) const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return uploads ? facade->queued_uploads.size() : facade->queued_downloads.size();
  }
};

TEST_F(facade_task_control_test, five_transfers_run_per_direction) {
  std::vector<std::uint32_t> downloads;
  for (int i = 0; i < 7; ++i) downloads.push_back(add_download(L"d" + std::to_wstring(i) + L".txt"));
  EXPECT_EQ(5u, running(false));
  EXPECT_EQ(2u, queued(false));
  EXPECT_EQ(5u, held_downloads->requests.size());
  EXPECT_EQ(7, state_of(downloads[5]));
  EXPECT_EQ(7, state_of(downloads[6]));

  // A file the user waits to open starts beyond the limit.
  const std::uint32_t open = add_download(L"open.txt", true);
  EXPECT_EQ(2, state_of(open));
  EXPECT_EQ(6u, running(false));

  // Uploads have five places of their own.
  // The files are written before the first upload watches their folder: a
  // later write would reach that watch and stop the uploads it holds.
  std::vector<boost::filesystem::path> files;
  for (int i = 0; i < 6; ++i) files.push_back(local_file(L"u" + std::to_wstring(i) + L".txt"));
  std::vector<std::uint32_t> uploads;
  for (const auto& file : files) uploads.push_back(facade->add_upload_task("Outside", file, false, false, false, 0));
  EXPECT_EQ(5u, running(true));
  EXPECT_EQ(1u, queued(true));
  EXPECT_EQ(7, state_of(uploads[5]));

  // A place that frees is taken by the first queued task, in id order; the open download holds one too.
  finish_download(downloads[0]);
  ASSERT_TRUE(wait_for(downloads[0], 5, 4));
  EXPECT_EQ(7, state_of(downloads[5]));
  EXPECT_EQ(2u, queued(false));
  finish_download(open);
  ASSERT_TRUE(wait_until([&] { return state_of(downloads[5]) == 2; }));
  EXPECT_EQ(7, state_of(downloads[6]));
  finish_download(downloads[1]);
  ASSERT_TRUE(wait_until([&] { return state_of(downloads[6]) == 2; }));
  EXPECT_EQ(0u, queued(false));
  EXPECT_EQ(5u, running(false));

  finish_upload(uploads[0]);
  ASSERT_TRUE(wait_until([&] { return state_of(uploads[5]) == 2; }));
  EXPECT_EQ(0u, queued(true));

  // A download of a path that is being downloaded waits, even below the limit.
  for (std::size_t i = 2; i < 5; ++i) finish_download(downloads[i]);
  ASSERT_TRUE(wait_until([&] { return running(false) == 2; }));
  const std::uint32_t twin = add_download(L"d5.txt");
  EXPECT_EQ(7, state_of(twin));
  EXPECT_EQ(1u, queued(false));
  finish_download(downloads[5]);
  ASSERT_TRUE(wait_until([&] { return state_of(twin) == 2; })) << "started once the first is done";
}

TEST_F(facade_task_control_test, start_refusals_and_user_restarts) {
  const auto upload = [&](const std::wstring& name) {
    const std::uint32_t id = facade->add_upload_task("Outside", local_file(name), true, false, false, 0);
    EXPECT_NE(0u, id);
    return id;
  };
  const std::uint32_t failed = upload(L"failed.txt");
  const std::uint32_t paused = upload(L"paused.txt");
  const std::uint32_t changed = upload(L"changed.txt");
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    // A missing local file may not be retried; a user start tries again.
    facade->tasks[failed]->set_state(6);
    facade->tasks[failed]->set_error(core2_error("test", make_core2_error_code(14)));
    facade->tasks[failed]->retry_count = 3;
    facade->tasks[paused]->set_paused(true);
    facade->tasks[changed]->set_state(6);
    facade->tasks[changed]->set_error(core2_error("test", make_core2_error_code(13)));
    facade->tasks[changed]->set_progress(99);
    facade->tasks[changed]->operation_id = "op";
  }
  const struct {
    const char* name;
    bool user;
    std::uint32_t id;
    bool network;
    bool started;
  } cases[] = {
      {"unknown id", true, 12345, true, false},
      {"network down", true, failed, false, false},
      {"failed, automatic", false, failed, true, false},
      {"paused, automatic", false, paused, true, false},
      {"failed, by the user", true, failed, true, true},
      {"paused, by the user", true, paused, true, true},
      {"running", true, failed, true, false},
      {"changed file, by the user", true, changed, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->network_up = c.network;
    }
    EXPECT_EQ(c.started, facade->start_task_impl(c.user, c.id));
  }
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  EXPECT_EQ(0u, facade->tasks[failed]->retry_count) << "a user start begins the retries anew";
  EXPECT_FALSE(facade->tasks[paused]->is_paused());
  EXPECT_EQ(2, facade->tasks[paused]->state);
  // Started from scratch: the changed file's size is read again.
  EXPECT_EQ(7, facade->tasks[changed]->progress.total);
  EXPECT_TRUE(facade->tasks[changed]->operation_id.empty());
}

TEST_F(facade_task_control_test, an_upload_start_reads_its_local_item) {
  const auto file = local_file(L"sized.txt", "abc");
  const struct {
    const char* name;
    boost::filesystem::path path;
    bool directory_flag;
    boost::optional<std::int64_t> stored_size;
    bool started;
    int code;  // core2 code of the error; 0: none
    std::int32_t state;
  } cases[] = {
      {"missing file", folder.path() / L"gone.txt", false, boost::none, false, 14, 6},
      {"missing folder", folder.path() / L"gone", true, boost::none, false, 15, 6},
      {"file changed since", file, false, std::int64_t(10), false, 13, 6},
      {"file as stored", file, false, std::int64_t(3), true, 0, 2},
      {"a folder", folder.path() / L"local", false, boost::none, true, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t id = facade->add_upload_task("Outside", c.path, true, false, false, 0);
    ASSERT_NE(0u, id);
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->tasks[id]->set_directory(c.directory_flag);
      facade->tasks[id]->known_cloud_size = c.stored_size;
    }
    EXPECT_EQ(c.started, facade->start_task_impl(true, id));
    const auto task = task_of(id);
    EXPECT_EQ(c.state, task->state);
    if (c.code) {
      EXPECT_TRUE(task->get_error().is(c.code)) << task->get_error().to_string();
      EXPECT_EQ("core_application.start_task_impl", task->get_error().method);
      EXPECT_TRUE(wait_until([&] { return handler->has(5, id); }));
    } else {
      EXPECT_FALSE(task->get_error().failed());
    }
    if (c.state == 3) {
      EXPECT_TRUE(task->is_directory());
      EXPECT_TRUE(wait_until([&] { return handler->has(7, id); }));
    }
    if (c.state == 2) EXPECT_EQ(3, task->progress.total);
  }
}

TEST_F(facade_task_control_test, stops_and_deletes) {
  const std::uint32_t running = add_download(L"run.txt");
  const std::uint32_t other = add_download(L"other.txt");
  ASSERT_EQ(2, state_of(running));

  // A user stop holds a running transfer: it is cancelled and ends held.
  facade->stop_task(running);
  ASSERT_TRUE(wait_for(running, 1, 2));
  EXPECT_TRUE(handler->has(9, running)) << "the interface heard it being stopped";
  EXPECT_EQ(1u, held_downloads->requests.size()) << "its request was cancelled";
  // A stop without the user (the network went) leaves it to start again.
  facade->stop_task_impl(false, other);
  ASSERT_TRUE(wait_for(other, 7, 2));
  EXPECT_FALSE(task_of(other)->is_paused());
  EXPECT_EQ(0u, this->running(false));
  // A queued task stopped by the user leaves the queue.
  const std::uint32_t waiting = facade->download("Docs/w.txt", folder.path() / L"down", L"w.txt", true, false, false);
  ASSERT_EQ(7, state_of(waiting));
  facade->stop_task(waiting);
  EXPECT_EQ(1, state_of(waiting));
  EXPECT_EQ(0u, queued(false));
  EXPECT_TRUE(wait_until([&] { return handler->has(2, waiting); }));

  // Start them all again; the user's start releases the holds.
  facade->start_all_tasks();
  EXPECT_EQ(2, state_of(running));
  EXPECT_EQ(2, state_of(waiting));

  facade->delete_task(waiting);
  EXPECT_FALSE(task_of(waiting));
  EXPECT_TRUE(wait_until([&] { return handler->has(3, waiting); }));
  EXPECT_EQ(2u, this->running(false));
  EXPECT_EQ(2u, held_downloads->requests.size()) << "the deleted download was cancelled";

  // Finished and failed tasks; a group with its children; the unlimited-photo task.
  finish_download(running);
  ASSERT_TRUE(wait_for(running, 5, 4));
  const std::uint32_t group = facade->add_upload_task("Outside", local_file(L"g.txt"), true, false, false, 0);
  const std::uint32_t child = facade->add_upload_task("Outside", local_file(L"c.txt"), true, false, false, group);
  std::uint32_t photos = 0;
  {
    // The id is read under the lock the switch takes: the listing's answer,
    // taken over on the facade's thread, could otherwise replace the task
    // first, and the wait below would follow the new task.
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->set_gallerix(true, tmp / L"photos", false);
    ASSERT_TRUE(facade->gallerix_task);
    photos = facade->gallerix_task->id;
  }
  // The listing's answer takes the completed photo task over while other tasks
  // stand: it goes and a new one takes its place. Its id is the one to follow.
  ASSERT_TRUE(wait_until([&] { return handler->has(3, photos); })) << "the photo listing was not taken over";
  settle();
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    ASSERT_TRUE(facade->gallerix_task);
    ASSERT_NE(photos, facade->gallerix_task->id);
    photos = facade->gallerix_task->id;
  }
  ASSERT_EQ(5, state_of(photos));
  facade->delete_finished_tasks();
  EXPECT_FALSE(task_of(running)) << "finished";
  EXPECT_TRUE(task_of(other));
  EXPECT_TRUE(task_of(photos)) << "the unlimited-photo task stays, though completed";
  facade->delete_task(photos);
  EXPECT_TRUE(task_of(photos)) << "not even one by one";
  facade->delete_all_tasks();
  EXPECT_FALSE(task_of(other));
  EXPECT_FALSE(task_of(group));
  EXPECT_FALSE(task_of(child)) << "children go with their group";
  EXPECT_TRUE(task_of(photos));
  EXPECT_TRUE(facade->per_task_events);
  EXPECT_EQ(0u, queued(true) + this->running(true) + queued(false) + this->running(false));

  const struct {
    std::uint64_t event;
    std::uint64_t count;
  } counted[] = {{5316, 1}, {5317, 0}, {5318, 0}, {5319, 2}, {5320, 2}, {5321, 1}, {5322, 1}};
  for (const auto& c : counted) EXPECT_EQ(c.count, recorded_telemetry(facade)->count_of(c.event)) << c.event;
  expect_in_order(core_log(), {"USER: stop_task(" + std::to_string(running) + ")\n",
                               "USER: stop_task(" + std::to_string(waiting) + ")\n", "USER: start_all_tasks\n",
                               "USER: delete_task(" + std::to_string(waiting) + ")\n", "USER: delete_finished_tasks\n",
                               "USER: delete_task(" + std::to_string(photos) + ")\n", "USER: delete_all_tasks\n"});
}

TEST_F(facade_task_control_test, conflict_answers) {
  const auto exists = core2_error("test", make_core2_error_code(12));
  // Every file is written before the first upload watches its folder: a later
  // write would reach that watch and stop the uploads it holds.
  const auto group_file = local_file(L"group.txt");
  std::vector<boost::filesystem::path> child_files;
  for (int i = 0; i < 3; ++i) child_files.push_back(local_file(L"child" + std::to_wstring(i) + L".txt"));
  const auto alone_file = local_file(L"alone.txt");
  const auto kept_file = local_file(L"kept.txt");
  const std::uint32_t group = facade->add_upload_task("Outside", group_file, true, false, false, 0);
  std::vector<std::uint32_t> children;
  for (const auto& file : child_files)
    children.push_back(facade->add_upload_task("Outside/G", file, false, false, false, group));
  const std::uint32_t alone = facade->add_upload_task("Outside", alone_file, false, false, false, 0);
  const std::uint32_t kept = facade->add_upload_task("Outside", kept_file, false, false, false, 0);
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[kept]->keep_on_cancel = true;
  }
  for (const std::uint32_t id : {children[0], children[1], alone, kept}) {
    fail_with(id, exists);
    finish_upload(id, make_core2_error_code(12));
  }
  for (const std::uint32_t id : {children[0], children[1], alone, kept}) {
    ASSERT_TRUE(wait_for(id, 6, 5)) << id;
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_EQ(1u, facade->conflicts.count(id));
  }

  // An answer for a task that waits for none is counted and logged, and does nothing.
  facade->resolve_conflict(children[2], core_application::conflict_overwrite);
  EXPECT_EQ(2, state_of(children[2]));
  // Copy for all: every waiting child of the same parent, and the answer is kept for that parent.
  facade->resolve_conflict(children[0], core_application::conflict_copy | core_application::conflict_for_all);
  for (const std::uint32_t id : {children[0], children[1]}) {
    EXPECT_EQ(2, state_of(id));
    EXPECT_EQ(12, task_of(id)->conflict_flags);
  }
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_EQ(12u, facade->remembered_answers[group]);
    EXPECT_EQ(2u, facade->conflicts.size()) << "the top-level tasks still wait";
  }
  // A later child that runs into the same is answered without asking.
  fail_with(children[2], exists);
  finish_upload(children[2], make_core2_error_code(12));
  ASSERT_TRUE(wait_until([&] { return task_of(children[2])->conflict_flags == 12; }));
  EXPECT_EQ(2, state_of(children[2]));

  // For all, on a top-level task: only that task.
  facade->resolve_conflict(alone, core_application::conflict_cancel | core_application::conflict_for_all);
  EXPECT_FALSE(task_of(alone)) << "cancel deletes it";
  facade->resolve_conflict(kept, core_application::conflict_cancel);
  EXPECT_TRUE(task_of(kept)) << "a task kept on cancel stays";
  facade->resolve_conflict(kept, 16);
  EXPECT_TRUE(task_of(kept)) << "no known answer";

  const std::string text = core_log();
  const struct {
    std::string line;
    std::uint64_t event;
  } answers[] = {
      {"USER: resolve_conflict overwrite_taks, task(" + std::to_string(children[2]) + ")\n", 5325},
      {"USER: resolve_conflict copy_task_all, task(" + std::to_string(children[0]) + ")\n", 5328},
      {"USER: resolve_conflict cancel_task_all, task(" + std::to_string(alone) + ")\n", 5324},
      {"USER: resolve_conflict cancel_task, task(" + std::to_string(kept) + ")\n", 5323},
  };
  for (const auto& a : answers) {
    EXPECT_NE(std::string::npos, text.find(a.line)) << a.line;
    EXPECT_EQ(1u, recorded_telemetry(facade)->count_of(a.event)) << a.event;
  }
  EXPECT_EQ(1u, count_of(text, "task(" + std::to_string(kept) + ")\n")) << "the unknown answer is not logged";
  EXPECT_NE(std::string::npos, text.find("CONFLICT: 12 upload(" + std::to_string(children[1]) + ") error"));
  EXPECT_NE(std::string::npos, text.find("USER: delete_task(" + std::to_string(alone) + ")\n"));
  EXPECT_EQ(1u, recorded_telemetry(facade)->count_of(5320));
}

TEST_F(facade_task_control_test, announce_tasks_re_registers_waiting_uploads) {
  const std::uint32_t waiting = facade->add_upload_task("Outside", local_file(L"w.txt"), true, false, false, 0);
  const std::uint32_t done = facade->add_upload_task("Outside", local_file(L"d.txt"), true, false, false, 0);
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[waiting]->operation_id = "https://example.invalid/op/7";
    facade->tasks[waiting]->set_state(9);
    facade->tasks[done]->set_state(5);
  }
  handler->clear();
  facade->announce_tasks();
  ASSERT_TRUE(wait_until([&] { return handler->has(8, waiting) && handler->has(8, done); }));
  const std::string text = core_log();
  EXPECT_NE(std::string::npos, text.find("OPERATIONS add: op_upload")) << "the upload's operation is followed again";
  EXPECT_NE(std::string::npos, text.find("https://example.invalid/op/7"));
  EXPECT_EQ(1u, count_of(text, "OPERATIONS add: ")) << "only the upload that waits for the service";
  EXPECT_NE(std::string::npos, text.find("TASK (8), upload(" + std::to_string(waiting) + ")"));
  EXPECT_EQ(std::string::npos, text.find("TASK (8), upload(" + std::to_string(done) + ")"))
      << "a completed task is announced without a line";
}

}  // namespace
}  // namespace sarvel::core::detail
