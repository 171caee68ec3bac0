// What the services report, routed by the facade: monitor events of watched
// upload sources, results of server operations, refusals of the token, the
// common database, the cloud view's news and reported operation statuses.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/protocol/cloud_operations.hpp"
#include "core/sharing/synchronization_state.hpp"
#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace sarvel::core::detail {
namespace {

class facade_event_routing_test : public facade_fixture {
protected:
  boost::shared_ptr<task2> add_transfer(const boost::shared_ptr<core_application>& facade, std::int32_t type,
                                        std::uint32_t id, const boost::filesystem::path& path) {
    auto task = boost::make_shared<task2>(type, id);
    task->path = path;
    task->cloud_path = "/disk/" + std::to_string(id);
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[id] = task;
    return task;
  }

  static bool has_error(const task2& task, int code) {
    return task.error && task.error->code == make_core2_error_code(code);
  }
};

// Every kind of monitor event of a watched source is logged with its name (or its
// number); an upload whose source changed in any way stops with error 13.
TEST_F(facade_event_routing_test, monitor_events_of_watched_sources) {
  auto facade = make_facade();
  facade->configure(start_values());
  const boost::filesystem::path upload_path = tmp / L"up \x0436.txt";
  const boost::filesystem::path download_path = tmp / L"down.txt";
  const std::string quoted_upload = "\"" + wide_to_utf8(upload_path.generic_wstring()) + "\"";
  const std::string quoted_download = "\"" + wide_to_utf8(download_path.generic_wstring()) + "\"";
  ASSERT_NE(std::string::npos, quoted_upload.find("/up \xd0\xb6.txt\"")) << "generic form, UTF-8";

  const struct {
    std::int32_t type;
    const char* text;
  } cases[] = {{1, " file created"},     {2, " file deleted"},     {3, " file changed"},
               {4, " event_rename_new"}, {5, " event_rename_old"}, {9, " 9"}};
  std::uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto upload = add_transfer(facade, 4, ++id, upload_path);
    const auto download = add_transfer(facade, 2, ++id, download_path);
    const std::uint64_t watch = 7000 + c.type;
    facade->monitored_sources[watch] = {upload->id, download->id, 99999};  // 99999: a task gone since
    const std::size_t before = core_log().size();
    facade->on_fs_monitor(upload_path, watch, c.type);
    const std::string added = core_log().substr(before);
    EXPECT_NE(std::string::npos, added.find("MONITOR " + quoted_upload + c.text + "\n")) << added;
    EXPECT_NE(std::string::npos, added.find("MONITOR " + quoted_download + c.text + "\n")) << added;
    EXPECT_EQ(2u, count_of(added, "MONITOR ")) << "the missing task is skipped";
    ASSERT_TRUE(upload->error);
    EXPECT_TRUE(has_error(*upload, 13));
    EXPECT_EQ("core_application::on_fs_monitor", upload->error->method);
    EXPECT_FALSE(download->error) << "a download is left alone";
  }

  const std::size_t before = core_log().size();
  facade->on_fs_monitor(upload_path, 123456, 3);
  EXPECT_EQ(before, core_log().size()) << "a watch without an entry writes nothing";
  facade->reset();
}

// Results of server operations reach the upload that waits for them; only uploads
// count, only the first waiting task in id order, and in-progress results wait.
TEST_F(facade_event_routing_test, cloud_operation_results) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  facade->start(false, false);

  const struct {
    const char* name;
    std::int32_t kind;
    std::int32_t status;
    const char* line;  // null: the task is left alone
    bool failed;
  } cases[] = {
      {"success", 3, 1, "post upload complete, ", false},
      {"request failed", 3, -1, "post upload complete, ", false},
      {"not found", 3, 3, "post upload complete, ", false},
      {"failed", 3, 2, "post upload failed, ", true},
      {"in progress", 3, 0, nullptr, false},
      {"not recognised", 3, -2, nullptr, false},
      {"unknown status", 3, 7, nullptr, false},
      {"a move", 1, 1, nullptr, false},
      {"a copy that failed", 2, 2, nullptr, false},
  };
  std::uint32_t id = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = emulator.https_origin() + "/v1/disk/operations/op-" + std::to_string(id);
    const auto first = add_transfer(facade, 4, ++id, tmp / L"a.txt");
    const auto second = add_transfer(facade, 4, ++id, tmp / L"b.txt");
    first->operation_id = link;
    second->operation_id = link;
    const std::size_t before = core_log().size();
    facade->on_cloud_operations(operation_info(link, "GET", c.kind, "/a", "/b", c.status));
    const std::string added = core_log().substr(before);
    EXPECT_EQ(link, second->operation_id) << "only the first task of the operation";
    if (!c.line) {
      EXPECT_EQ(link, first->operation_id);
      EXPECT_EQ(std::string::npos, added.find("core_application::on_cloud_operations")) << added;
      EXPECT_FALSE(first->error);
      continue;
    }
    EXPECT_TRUE(first->operation_id.empty());
    const std::string expected =
        std::string("core_application::on_cloud_operations: ") + c.line + "upload(" + std::to_string(first->id) + ")";
    EXPECT_NE(std::string::npos, added.find(expected)) << added;
    // A failure goes on as the task's failed event: retried, or shown to the user.
    EXPECT_EQ(c.failed, added.find("TASK (5) ", added.find(c.line)) != std::string::npos) << added;
  }

  // A task waiting for no operation never matches one without a link.
  const auto idle = add_transfer(facade, 4, ++id, tmp / L"c.txt");
  const std::size_t before = core_log().size();
  facade->on_cloud_operations(operation_info("", "GET", 3, "/a", "/b", 2));
  EXPECT_EQ(before, core_log().size());
  EXPECT_FALSE(idle->error);

  // The status the file actions report goes to the operations service, whose result comes back here.
  const std::string link = emulator.https_origin() + "/v1/disk/operations/reported";
  const auto waiting = add_transfer(facade, 4, ++id, tmp / L"d.txt");
  waiting->operation_id = link;
  facade->cloud_operations()->add(operation_info(link, "GET", 3, "/d", "/e", 0));
  // The service follows the operation once it has looked at its source.
  ASSERT_TRUE(wait_until([&] { return core_log().find("OPERATIONS add: ") != std::string::npos; })) << core_log();
  facade->on_operation_status(make_core2_error_code(3), link);
  ASSERT_TRUE(wait_until([&] {
    return core_log().find("post upload failed, upload(" + std::to_string(waiting->id) + ")") !=
           std::string::npos;
  })) << core_log();
  const std::string failed = core_log();
  EXPECT_NE(std::string::npos, failed.find("TASK (5) ", failed.find("post upload failed, upload("))) << failed;
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_TRUE(waiting->operation_id.empty());
  }
  facade->reset();
}

TEST_F(facade_event_routing_test, refused_token_and_unauthorized_state) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  synchronization_state_info unauthorized;
  unauthorized.state = 5;
  synchronization_state_info failed;
  failed.state = 4;

  const struct {
    const char* name;
    std::function<void()> report;
    const char* line;  // null: nothing
    int denied;
  } cases[] = {
      {"current token", [&] { facade->on_token_refused(token); }, "UNAUTHORIZED \a\n", 1},
      {"replaced token", [&] { facade->on_token_refused("old-token"); }, "UNAUTHORIZED \a different token\n", 0},
      {"unauthorized state", [&] { facade->on_sync_state(unauthorized); },
       "UNAUTHORIZED \a core_status_error_unauthorized\n", 1},
      {"other error state", [&] { facade->on_sync_state(failed); }, nullptr, 0},
  };
  for (const bool registered : {false, true}) {
    if (registered) facade->set_event_handler(handler);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (registered ? ", handler" : ", no handler"));
      const int denied = handler->auth_denied;
      const std::size_t before = core_log().size();
      c.report();
      const std::string added = core_log().substr(before);
      if (c.line) {
        EXPECT_NE(std::string::npos, added.find(c.line)) << added;
        EXPECT_EQ(1u, count_of(added, "UNAUTHORIZED")) << added;
      } else {
        EXPECT_TRUE(added.empty()) << added;
      }
      EXPECT_EQ(denied + (registered ? c.denied : 0), handler->auth_denied);
    }
  }
  EXPECT_EQ(std::string::npos, core_log().find(token));
  facade->reset();
}

// A new state of the common database: the switches are read again, the engine
// restores from it and the interface hears of it.
TEST_F(facade_event_routing_test, common_database_changes) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  facade->on_common_db_changed(boost::shared_ptr<common_db>());
  EXPECT_EQ(0, handler->config_updates) << "an empty pointer is dropped";

  sarvel::test::datasync_fields record;
  record.push_back({"UseRestDiffsForce", sarvel::test::datasync_value::string("1")});
  record.push_back({"AppTallyraDispatchPeriodSec", sarvel::test::datasync_value::string("77")});
  emulator.datasync().insert_record(sarvel::test::datasync_model::public_id(), {"config_v3", "windows", record});
  facade->common_db()->refresh();
  ASSERT_TRUE(wait_until([&] { return handler->config_updates == 1; }));
  EXPECT_TRUE(facade->diffs_force);
  EXPECT_TRUE(facade->engine->use_rest_diffs);
  EXPECT_EQ(77, recorded_telemetry(facade)->dispatch_period().value_or(-1));
  facade->reset();
}

// The cloud view's new revisions and changed marks reach the interface; a new
// revision also ends the engine's wait for a revision to compare.
TEST_F(facade_event_routing_test, cloud_view_news) {
  auto facade = make_facade();
  facade->configure(start_values());
  const auto handler = boost::make_shared<recording_handler>();
  facade->set_event_handler(handler);
  facade->start(false, false);
  facade->refresh_cloud_contents();
  ASSERT_TRUE(wait_until([&] { return handler->diff_events >= 1; })) << core_log();

  const int diffs = handler->diff_events;
  facade->directory_contents_getter()->mark_queued("/disk/gone.txt");
  ASSERT_TRUE(wait_until([&] { return handler->diff_events == diffs + 1; }));

  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->tree_comparison_pending = true;
    facade->engine->noted_rest_revision = 41;
  }
  facade->on_contents_revision(41);
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_TRUE(facade->engine->tree_comparison_pending) << "the revision it waits behind";
  }
  facade->on_contents_revision(42);
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    EXPECT_FALSE(facade->engine->tree_comparison_pending);
  }
  EXPECT_EQ(diffs + 3, handler->diff_events);
  facade->reset();
}

class facade_event_routing_started_test : public started_facade_fixture {};

// A running upload whose source changes on disk: the monitor's event stops it.
TEST_F(facade_event_routing_started_test, a_changed_source_stops_its_running_upload) {
  const auto file = local_file(L"changing \x0436.txt", "12345");
  const std::uint32_t id = facade->add_upload_task("Outside", file, false, false, false, 0);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(wait_for(id, 2, 1));
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    ASSERT_EQ(1u, facade->task_watches.count(id));
  }
  local_file(L"changing \x0436.txt", "1234567890, longer now");
  const std::string line = "MONITOR " + core_application::quote_path(file) + " file changed\n";
  ASSERT_TRUE(wait_until([&] { return core_log().find(line) != std::string::npos; }, std::chrono::seconds(60)))
      << core_log();
  // The stop is the system's, not the user's: the upload ends as stopped and waits queued
  // until the minute timer finds nothing running and starts it again, with the new content.
  EXPECT_TRUE(wait_until([&] { return handler->has(9, id) && handler->has(2, id); }, std::chrono::seconds(60)));
  const auto kinds = handler->kinds_of(id);
  const auto stopping = std::find(kinds.begin(), kinds.end(), 9);
  EXPECT_NE(kinds.end(), std::find(stopping, kinds.end(), 2)) << "stopping, then stopped";
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 7; })) << state_of(id);
  EXPECT_EQ(0u, held_uploads->requests.size()) << "the transfer was cancelled";
  facade->check_timer_tick();
  EXPECT_TRUE(wait_for(id, 2, 1));
  EXPECT_EQ(1u, held_uploads->requests.size());
  EXPECT_EQ(22, task_of(id)->progress.total) << "the file as it is now";
}

}  // namespace
}  // namespace sarvel::core::detail
