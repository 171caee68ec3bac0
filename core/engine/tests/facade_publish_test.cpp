// Public links and screenshots through the facade with its real engine against
// the emulator: an item of the synced tree published by the engine's share
// task, a REST publish of a registered task, and screenshots moved into the
// account's screenshots folder of the sync folder.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/path_rules.hpp"
#include "core/protocol/public_url_manager.hpp"
#include "core/state/disk_info.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

namespace sarvel::core::detail {
namespace {

class facade_publish_test : public facade_fixture {
protected:
  ~facade_publish_test() override {
    if (facade) facade->reset();
  }

  // The engine runs on the sync folder with syncing enabled, its index loaded.
  void start_synced() {
    facade = make_facade();
    facade->configure(start_values());
    facade->set_event_handler(handler);
    ASSERT_EQ(2, facade->start(true, true));
    ASSERT_TRUE(wait_until([&] { return engine_log().find("Syncing enabled") != std::string::npos; })) << engine_log();
    ASSERT_TRUE(wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
      return facade->engine->trinity_index && facade->engine->trinity_index->loaded;
    }));
  }

  // A file in the sync folder and in the cloud.
  void placed_file(const std::wstring& name, const std::string& cloud, const std::string& bytes) {
    const boost::filesystem::path file = root / name;
    boost::filesystem::create_directories(file.parent_path());
    // The wide name: a narrow one would land elsewhere when the path has non-ASCII letters.
    std::ofstream(file.c_str(), std::ios::binary) << bytes;
    emulator.tree().put_file(cloud, bytes);
  }

  boost::filesystem::path screenshot(const std::wstring& name) {
    const boost::filesystem::path file = tmp / L"shots" / name;
    boost::filesystem::create_directories(file.parent_path());
    std::ofstream(file.c_str(), std::ios::binary) << "png bytes";
    return file;
  }

  // The disk information with the account's system folders read from the service.
  void read_disk_info() {
    ASSERT_TRUE(facade->disk_information);
    facade->disk_information->refresh(disk_info_callback(), true);
    ASSERT_TRUE(wait_until([&] { return facade->disk_information->screenshots_folder().has_value(); }));
  }

  const boost::shared_ptr<task_event_recorder> handler = boost::make_shared<task_event_recorder>();
  boost::shared_ptr<core_application> facade;
};

// An item of the sync folder that the REST listing does not hold is published by the
// engine, asked for by its cloud path or by its local path; the interface hears the link
// on the transient task, which never enters the registry.
TEST_F(facade_publish_test, an_item_of_the_sync_folder_is_published_by_the_engine) {
  start_synced();
  placed_file(L"docs\\a b.txt", "docs/a b.txt", "published content");
  placed_file(L"docs\\c.txt", "docs/c.txt", "second");
  const struct {
    const char* name;
    std::string cloud;
    std::function<void()> ask;
  } cases[] = {
      {"by its cloud path", "docs/a b.txt",
       [&] {
         facade->publish_item("docs/a b.txt", [](const rest_api_result&, const std::string&) {
           ADD_FAILURE() << "the REST road is not taken";
         });
       }},
      {"by its local path", "docs/c.txt",
       [&] {
         const auto task = boost::make_shared<task2>(9, 0);
         task->cloud_path = "elsewhere/c.txt";  // the local path decides
         facade->publish_synced_item(task, root / L"docs" / L"c.txt");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t heard = handler->events().size();
    c.ask();
    ASSERT_TRUE(wait_until([&] { return handler->events().size() > heard; })) << engine_log();
    const auto published = handler->events()[heard];
    EXPECT_EQ(4, published.kind);
    EXPECT_EQ(5, published.state);
    EXPECT_EQ(0u, published.id);
    const auto item = emulator.tree().find(c.cloud);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->public_url.empty()) << "the cloud item is public";
    EXPECT_EQ(item->public_url, published.task->public_url);
  }
  const task2 first = *handler->events().front().task;
  EXPECT_EQ(4, first.type);
  EXPECT_EQ("docs/a b.txt", first.cloud_path);
  EXPECT_TRUE(first.publish_after_upload);
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_TRUE(facade->tasks.empty()) << "no task enters the registry";
  }

  // Without an index entry: a top-level name lies in the sync folder, a nested one nowhere.
  EXPECT_EQ(root / L"unknown", facade->local_path_for_cloud_path("unknown"));
  EXPECT_TRUE(facade->local_path_for_cloud_path("nowhere/x.txt").empty());
}

// The REST publish of a registered task: its link and the log line, or the error's log line.
TEST_F(facade_publish_test, a_rest_publish_completes_its_task) {
  emulator.tree().put_file("Up/done.txt", "done");
  facade = make_facade();
  facade->configure(start_values());
  facade->set_event_handler(handler);
  ASSERT_EQ(2, facade->start(false, false));
  const std::uint32_t id = facade->next_task_id();
  const auto task = boost::make_shared<task2>(4, id);
  task->cloud_path = "Up/done.txt";
  task->path = tmp / L"done.txt";
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    facade->tasks[id] = task;
  }
  const boost::weak_ptr<core_application> weak = facade;
  const struct {
    const char* name;
    std::string path;
    std::string line;  // the start of the log line
    bool linked;
  } cases[] = {
      {"published", "Up/done.txt", "PUBLISH 200, ", true},
      {"missing item", "Up/missing.txt", "PUBLISH ERROR: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      task->public_url.clear();
    }
    const std::size_t heard = handler->kinds_of(id).size();
    facade->public_links->publish(c.path, [weak, id](const rest_api_result& result, const std::string& link) {
      if (auto self = weak.lock()) self->on_publish_result(result, link, id);
    });
    ASSERT_TRUE(wait_until([&] { return handler->kinds_of(id).size() > heard; }));
    EXPECT_EQ(4, handler->kinds_of(id).back());
    // The line ends with the task's own text.
    const std::string text = core_log();
    const std::size_t at = text.rfind(c.line);
    ASSERT_NE(std::string::npos, at) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find(", upload(" + std::to_string(id) + ") ")) << line;
    if (c.linked) {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      EXPECT_FALSE(task->public_url.empty());
      EXPECT_EQ(emulator.tree().find("Up/done.txt")->public_url, task->public_url);
    } else {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      EXPECT_TRUE(task->public_url.empty());
    }
  }
}

// A stop while a publish is on its way returns: the answer, cancelled by the stop, does not
// wait for the facade mutex on the pool that the stop waits for.
TEST_F(facade_publish_test, a_stop_during_a_publish_returns) {
  emulator.tree().put_file("Up/slow.txt", "slow");
  facade = make_facade();
  facade->configure(start_values());
  facade->set_event_handler(handler);
  ASSERT_EQ(2, facade->start(false, false));
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.duration = std::chrono::seconds(5);
  stall.method = "PUT";
  emulator.script_fault("/v1/disk/resources/publish", stall);
  const boost::weak_ptr<core_application> weak = facade;
  facade->public_links->publish("Up/slow.txt", [weak](const rest_api_result& result, const std::string& link) {
    if (auto self = weak.lock()) self->on_publish_result(result, link, 1);
  });
  ASSERT_TRUE(wait_until([&] {
    for (const auto& request : emulator.requests_seen())
      if (request.path == "/v1/disk/resources/publish") return true;
    return false;
  }));
  auto stopped = std::async(std::launch::async, [&] { return facade->stop(); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Nothing can end a deadlock: the program stops here rather than hang.
    ADD_FAILURE() << "the stop waits for the publish's answer\n" << core_log();
    std::fflush(nullptr);
    std::abort();
  }
  EXPECT_EQ(1, stopped.get());
}

// Screenshots go into the sync folder below the account's screenshots folder, optionally
// published; one asked elsewhere is logged and reaches the interface as a failed task.
TEST_F(facade_publish_test, screenshots_go_into_the_screenshots_folder) {
  start_synced();
  read_disk_info();
  ASSERT_EQ("disk:/Screenshots", facade->disk_information->screenshots_folder().value());
  const struct {
    const char* name;
    std::string target;
    bool publish, after_copy;
    std::wstring placed;  // below the sync folder; empty: nothing placed
    std::int32_t kind;    // the event heard; -1 none
  } cases[] = {
      {"into the folder", "Screenshots/one.png", false, false, L"Screenshots\\one.png", 4},
      {"into a subfolder", "Screenshots/2024/two.png", false, false, L"Screenshots\\2024\\two.png", 4},
      {"after copy", "Screenshots/three.png", false, true, L"Screenshots\\three.png", -1},
      {"published", "Screenshots/four.png", true, true, L"Screenshots\\four.png", 4},
      {"another folder", "Pictures/five.png", false, false, L"", 5},
      {"a folder that only starts alike", "Screenshots2/six.png", false, false, L"", 5},
  };
  const wchar_t* names[] = {L"one.png", L"two.png", L"three.png", L"four.png", L"five.png", L"six.png"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::filesystem::path file = screenshot(names[n++]);
    const std::size_t heard = handler->events().size();
    facade->upload_screenshot(c.target, file, c.publish, c.after_copy);
    const std::string line = "USER: UPLOAD screenshot \"" + path_to_utf8(file) + "\" to \"" + c.target +
                             "\", publish=" + (c.publish ? "1" : "0") + ", after_copy=" + (c.after_copy ? "1" : "0") +
                             "\n";
    EXPECT_NE(std::string::npos, core_log().find(line)) << core_log();
    if (c.placed.empty()) {
      EXPECT_TRUE(boost::filesystem::exists(file)) << "the file stays where it is";
      EXPECT_NE(std::string::npos, core_log().find("Screenshot refused: \"" + c.target +
                                                   "\" is outside the screenshots folder \"Screenshots\"\n"))
          << core_log();
    } else {
      EXPECT_FALSE(boost::filesystem::exists(file));
      EXPECT_TRUE(boost::filesystem::is_regular_file(root / c.placed));
    }
    if (c.kind < 0) {
      // Nothing is posted: a later event would be the only sign, so a marker event is awaited first.
      facade->post_task_event(boost::make_shared<task2>(4, 0), 1);
      ASSERT_TRUE(wait_until([&] { return handler->events().size() > heard; }));
      EXPECT_EQ(1, handler->events()[heard].kind) << "the screenshot posted nothing";
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return handler->events().size() > heard; })) << engine_log();
    const auto e = handler->events()[heard];
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(9, e.task->type);
    EXPECT_EQ(c.kind == 5 ? 6 : 5, e.state);
    EXPECT_EQ(c.target, e.task->cloud_path);
    EXPECT_EQ(file, e.task->path);
    EXPECT_EQ(c.publish, !e.task->public_url.empty());
    if (c.kind == 5) {
      ASSERT_TRUE(e.task->error);
      EXPECT_EQ("core_application::upload_screenshot", e.task->error->method);
    }
  }

  // A file that is not there reaches the interface as a failed task.
  const std::size_t heard = handler->events().size();
  facade->upload_screenshot("Screenshots/missing.png", tmp / L"shots" / L"missing.png", false, true);
  ASSERT_TRUE(wait_until([&] { return handler->events().size() > heard; }));
  const auto failed = handler->events()[heard];
  EXPECT_EQ(5, failed.kind);
  EXPECT_EQ(6, failed.state);
  ASSERT_TRUE(failed.task->error);
  EXPECT_EQ("core_application::upload_screenshot", failed.task->error->method);
  EXPECT_TRUE(failed.task->error->failed());
}

}  // namespace
}  // namespace sarvel::core::detail
