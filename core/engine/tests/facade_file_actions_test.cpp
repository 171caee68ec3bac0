// The user's file actions through the facade with its real engine syncing a
// real folder against the emulator: what goes to the REST API, what is done
// in the sync folder and mirrored by the engine, and how a conflict comes
// back as a task and is answered.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/managers/feature_managers.hpp"
#include "core/util/errors.hpp"
#include "tools/cloud_emulator/json_text.hpp"

#include <boost/filesystem/fstream.hpp>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using file_action = files_actions_manager::file_action;

constexpr std::chrono::seconds patience(90);

// What one callback heard.
struct heard_action {
  std::mutex mutex;
  std::vector<std::pair<boost::shared_ptr<action_base_result>, boost::shared_ptr<file_action>>> heard;
  files_actions_manager::action_callback callback() {
    return [this](const boost::shared_ptr<action_base_result>& r, const boost::shared_ptr<file_action>& a) {
      std::lock_guard<std::mutex> lock(mutex);
      heard.emplace_back(r, a);
    };
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size();
  }
};

class facade_file_actions_test : public facade_fixture {
protected:
  void SetUp() override {
    emulator.tree().put_file("Docs/r.txt", "rename me");
    emulator.tree().put_file("Outside/x.txt", "moving");
    emulator.tree().put_file("Outside/Sub/x.txt", "already there");
    facade = make_facade();
    facade->operations_timing.list_spacing = std::chrono::milliseconds(50);
    facade->operations_timing.poll_period = std::chrono::milliseconds(200);
    facade->configure(start_values());
    facade->set_event_handler(handler);
    ASSERT_TRUE(migrate_emulated_state_files(facade, root));
    ASSERT_EQ(core_application::application_state_started, facade->start(true, true));
    ASSERT_TRUE(wait_until([&] { return engine_idle() && fs::exists(root / L"Docs" / L"r.txt"); }, patience))
        << engine_log();
    facade->engine->settings->turn_off_url("Outside", root / L"Outside", md5_hash());
    manager = facade->files_actions_manager();
    ASSERT_TRUE(manager);
  }
  void TearDown() override {
    manager.reset();
    if (facade) facade->reset();
  }

  bool engine_idle() const {
    const std::string text = engine_log();
    const auto at = text.rfind(" Core ");
    return at != std::string::npos && text.compare(at, 11, " Core IDLE\n") == 0;
  }
  std::size_t requests_to(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }
  boost::shared_ptr<task2> only_conflict() const {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return facade->conflicts.size() == 1 ? facade->conflicts.begin()->second : boost::shared_ptr<task2>();
  }

  const boost::shared_ptr<task_event_recorder> handler = boost::make_shared<task_event_recorder>();
  boost::shared_ptr<core_application> facade;
  boost::shared_ptr<files_actions_manager> manager;
};

TEST_F(facade_file_actions_test, cloud_actions_and_a_conflict_answered_through_the_facade) {
  // A folder in the part left out of the sync goes to the REST API.
  heard_action outside;
  emulator.clear_requests();
  EXPECT_TRUE(manager->create_directory("Outside/New", outside.callback()));
  ASSERT_TRUE(wait_until([&] { return outside.size() == 1; }, patience));
  EXPECT_TRUE(outside.heard[0].first->succeeded());
  EXPECT_EQ(1u, requests_to("PUT", "/v1/disk/resources"));
  EXPECT_TRUE(emulator.tree().find("Outside/New"));
  EXPECT_FALSE(fs::exists(root / L"Outside" / L"New"));

  // One inside the synced tree appears on disk, and the engine takes it to the cloud.
  heard_action inside;
  EXPECT_FALSE(manager->create_directory("Docs/Made", inside.callback()));
  ASSERT_TRUE(wait_until([&] { return inside.size() == 1; }, patience));
  EXPECT_TRUE(inside.heard[0].first->succeeded());
  EXPECT_TRUE(fs::is_directory(root / L"Docs" / L"Made"));
  EXPECT_EQ(1u, requests_to("PUT", "/v1/disk/resources")) << "no REST request for the synced folder";
  EXPECT_TRUE(wait_until([&] {
    const auto made = emulator.tree().find("Docs/Made");
    return made && made->directory && engine_idle();
  }, patience)) << engine_log();

  // A move answered 409 becomes a conflict task; the user's copy answer ends as "x (2)".
  const boost::weak_ptr<core_application> weak = facade;
  manager->move_items({"Outside/x.txt"}, "Outside/Sub",
                      [weak](const boost::shared_ptr<action_base_result>& r, const boost::shared_ptr<file_action>& a) {
                        core_application::on_file_action_done(weak, false, r, a);
                      });
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(only_conflict()); }, patience)) << core_log();
  const auto conflict = only_conflict();
  EXPECT_EQ(9, conflict->type);
  EXPECT_TRUE(conflict->get_error().is(24));
  EXPECT_EQ("Outside/Sub/x.txt", conflict->cloud_path);
  ASSERT_TRUE(wait_until([&] { return handler->has(5, conflict->id); }, patience));
  facade->resolve_conflict(conflict->id, core_application::conflict_copy);
  ASSERT_TRUE(wait_until([&] { return handler->has(3, conflict->id); }, patience)) << core_log();
  EXPECT_EQ("moving", *emulator.tree().content("Outside/Sub/x (2).txt"));
  EXPECT_EQ("already there", *emulator.tree().content("Outside/Sub/x.txt"));
  EXPECT_FALSE(emulator.tree().find("Outside/x.txt"));
  const std::string text = core_log();
  expect_in_order(text, {"USER: MOVE \"Outside/x.txt\" to \"Outside/Sub/x.txt\"\n",
                         "MOVE \"Outside/x.txt\" to \"Outside/Sub/x.txt\" , ERROR: ",
                         "USER: resolve_conflict copy_task, task(" + std::to_string(conflict->id) + ")\n",
                         "CONFLICT: MOVE id=" + std::to_string(conflict->id) + " resolved (copy) ",
                         "MOVE \"Outside/x.txt\" to \"Outside/Sub/x (2).txt\" 201\n"});
}

TEST_F(facade_file_actions_test, local_twins_are_mirrored_by_the_engine) {
  // What is checked is which side does the work: the engine's own pauses
  // (the quiet time before it sends a local change) at a twentieth.
  {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    facade->engine->test_clock_scale = 0.05;
  }
  // A rename of a synced item is done on disk; the engine takes it to the cloud.
  emulator.clear_requests();
  heard_action renamed;
  manager->rename_item("Docs/r.txt", "renamed.txt", renamed.callback());
  ASSERT_TRUE(wait_until([&] { return renamed.size() == 1; }, patience));
  EXPECT_TRUE(renamed.heard[0].first->is_accepted());
  EXPECT_TRUE(wait_until([&] { return fs::exists(root / L"Docs" / L"renamed.txt"); }, patience));
  EXPECT_FALSE(fs::exists(root / L"Docs" / L"r.txt"));
  EXPECT_TRUE(wait_until([&] {
    return emulator.tree().find("Docs/renamed.txt") && !emulator.tree().find("Docs/r.txt") && engine_idle();
  }, patience)) << engine_log();
  EXPECT_EQ("rename me", *emulator.tree().content("Docs/renamed.txt"));
  EXPECT_EQ(0u, requests_to("POST", "/v1/disk/resources/move")) << "no REST call for a local twin";

  // An outside file uploaded into a synced folder is copied there, and the engine uploads it.
  const fs::path outside = folder.path() / L"outside.txt";
  { fs::ofstream(outside, std::ios::binary) << "from outside"; }
  facade->upload("Docs/outside.txt", outside, false, false, false);
  EXPECT_TRUE(wait_until([&] {
    const auto content = emulator.tree().content("Docs/outside.txt");
    return content && *content == "from outside" && engine_idle();
  }, patience)) << engine_log();
  EXPECT_EQ("from outside", sarvel::test::temp_folder::read_file(root / L"Docs" / L"outside.txt"));
  EXPECT_TRUE(fs::exists(outside));

  // The same upload again meets its own copy: a conflict task.
  facade->upload("Docs/outside.txt", outside, false, false, false);
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(only_conflict()); }, patience)) << core_log();
  const auto conflict = only_conflict();
  EXPECT_EQ(9, conflict->type);
  EXPECT_EQ("Docs/outside.txt", conflict->cloud_path);
  EXPECT_EQ(root / L"Docs" / L"outside.txt", conflict->path);
  const std::string text = core_log();
  expect_in_order(text, {"USER: MOVE \"Docs/r.txt\" to \"Docs/renamed.txt\" locally\n",
                         "RENAME \"Docs/r.txt\" to \"Docs/renamed.txt\" locally\n",
                         "USER: COPY \"\" to \"Docs/outside.txt\" locally\n"});
}

TEST_F(facade_file_actions_test, deletions_keep_ten_in_flight_and_an_accepted_move_is_followed_to_its_end) {
  // 25 deletions against a slow service: at most ten DELETEs at once.
  for (int i = 0; i < 25; ++i) emulator.tree().put_file("Outside/d" + std::to_string(i), "x");
  sarvel::test::fault slow;
  slow.kind = sarvel::test::fault::stall;
  slow.duration = std::chrono::milliseconds(800);
  slow.method = "DELETE";
  slow.times = 25;
  emulator.script_fault("/v1/disk/resources", slow);
  emulator.clear_requests();
  heard_action deleted;
  for (int i = 0; i < 25; ++i) manager->delete_items("Outside/d" + std::to_string(i), deleted.callback());
  ASSERT_TRUE(wait_until([&] { return deleted.size() == 25; }, patience)) << core_log();
  EXPECT_LE(emulator.max_in_flight("DELETE"), 10u);
  EXPECT_EQ(25u, requests_to("DELETE", "/v1/disk/resources"));
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(emulator.tree().find("Outside/d" + std::to_string(i))) << i;

  // A move answered 202 is followed by the facade's cloud operations to its success.
  emulator.tree().put_file("Outside/slow.txt", "slow");
  emulator.tree().script_slow_change("Outside/slow.txt");
  // Shared with the listener, which may still be called after this test's body.
  struct heard_operations {
    std::mutex mutex;
    std::vector<operation_info> seen;
  };
  const auto heard = std::make_shared<heard_operations>();
  facade->cloud_operations()->add_listener([heard](const operation_info& info) {
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->seen.push_back(info);
  });
  // A status of the move seen: `status`, or any with -100.
  const auto seen_status = [heard](std::int32_t status) {
    std::lock_guard<std::mutex> lock(heard->mutex);
    for (const auto& info : heard->seen)
      if ((status == -100 || info.status == status) && info.kind == 1 &&
          info.source.find("slow.txt") != std::string::npos)
        return true;
    return false;
  };
  heard_action moved;
  manager->move_items({"Outside/slow.txt"}, "Outside/Sub", moved.callback());
  ASSERT_TRUE(wait_until([&] { return moved.size() == 1; }, patience)) << core_log();
  EXPECT_TRUE(moved.heard[0].first->is_accepted());
  ASSERT_TRUE(wait_until([&] { return seen_status(-100); }, patience)) << core_log();
  EXPECT_FALSE(seen_status(1)) << "still running";
  EXPECT_FALSE(emulator.tree().find("Outside/Sub/slow.txt"));
  emulator.tree().end_change(emulator.tree().last_started_operation(), true);
  ASSERT_TRUE(wait_until([&] { return seen_status(1); }, patience)) << core_log();
  EXPECT_TRUE(emulator.tree().find("Outside/Sub/slow.txt"));
  EXPECT_FALSE(emulator.tree().find("Outside/slow.txt"));
}

}  // namespace
}  // namespace sarvel::core::detail
