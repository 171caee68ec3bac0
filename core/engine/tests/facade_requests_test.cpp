// The user's download and upload requests on a started facade: the tasks they
// make, their log lines and counts, the road of an upload into the synced
// cloud through the file actions, and the task ids.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/fs/path_rules.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace sarvel::core::detail {
namespace {

class facade_requests_test : public started_facade_fixture {};

TEST_F(facade_requests_test, downloads_choose_their_target_and_flags) {
  const boost::filesystem::path chosen = folder.path() / L"Chosen";
  const boost::filesystem::path kept = folder.path() / L"Kept";
  const struct {
    const char* name;
    bool with_options;
    boost::filesystem::path folder;
    std::wstring item;
    bool open, keep;
    bool in_temp;  // the task's file lies in its own folder of "sv2_tmp"
    bool keeps_file;
    const char* log_line;
    std::uint64_t event;
  } cases[] = {
      {"keep a download", false, chosen, L"a.txt", false, false, false, false,
       "USER: DOWNLOAD \"Docs/a.txt\", to \"", 5311},
      {"keep, asked to keep", false, chosen, L"a.txt", false, true, false, true, "USER: DOWNLOAD \"Docs/a.txt\"", 5311},
      {"open, no options", false, chosen, L"a.txt", true, false, true, false, "USER: DOWNLOAD OPEN \"Docs/a.txt\"\n",
       5312},
      {"open, asked to keep", false, chosen, L"a.txt", true, true, true, true, "USER: DOWNLOAD OPEN \"Docs/a.txt\"\n",
       5312},
      {"open into an option folder", true, kept, L"a.txt", true, false, false, true,
       "USER: DOWNLOAD OPEN \"Docs/a.txt\"\n", 5312},
      {"open into another folder", true, chosen, L"a.txt", true, false, true, false,
       "USER: DOWNLOAD OPEN \"Docs/a.txt\"\n", 5312},
      {"a name the disk cannot hold", false, chosen, L"a:b?.txt", false, false, false, false,
       "USER: DOWNLOAD \"Docs/a.txt\"", 5311},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->client_info.options.clear();
      // Option folders are named in lower case.
      if (c.with_options) facade->client_info.options[wide_to_utf8(to_lower(kept.wstring()))] = "1";
    }
    const std::uint64_t counted = recorded_telemetry(facade)->count_of(c.event);
    const std::uint32_t id = facade->download("Docs/a.txt", c.folder, c.item, true, c.open, c.keep);
    ASSERT_NE(0u, id);
    const auto task = task_of(id);
    ASSERT_TRUE(task);
    EXPECT_EQ(2, task->type);
    EXPECT_EQ("Docs/a.txt", task->cloud_path);
    EXPECT_EQ(c.open, task->is_open_after_download());
    EXPECT_EQ(c.keeps_file, task->keeps_file());
    EXPECT_EQ(7, task->state) << "deferred: queued";
    const std::wstring expected_name = c.item == L"a:b?.txt" ? L"a-b-.txt" : c.item;
    EXPECT_EQ(expected_name, task->path.filename().wstring());
    if (c.in_temp) {
      EXPECT_EQ(tmp / L"sv2_tmp", task->path.parent_path().parent_path());
      EXPECT_EQ(32u, task->path.parent_path().filename().size());
    } else {
      EXPECT_EQ(c.folder, task->path.parent_path());
    }
    EXPECT_EQ(counted + 1, recorded_telemetry(facade)->count_of(c.event));
    EXPECT_NE(std::string::npos, core_log().find(c.log_line)) << core_log();
  }
  // Two opened files of one name never share a path.
  const std::uint32_t first = facade->download("A/same.txt", chosen, L"same.txt", true, true, false);
  const std::uint32_t second = facade->download("B/same.txt", chosen, L"same.txt", true, true, false);
  EXPECT_NE(task_of(first)->path, task_of(second)->path);
  EXPECT_NE(std::string::npos,
            core_log().find("USER: DOWNLOAD \"Docs/a.txt\", to \"" + path_to_utf8(chosen / L"a.txt") + "\"\n"));
}

TEST_F(facade_requests_test, refused_requests_create_nothing_but_are_logged) {
  const std::size_t before = facade->tasks.size();
  EXPECT_EQ(0u, facade->download("Docs/a.txt", folder.path(), L"", false, false, false)) << "no name";
  EXPECT_EQ(0u, facade->download_to("", folder.path() / L"a.txt", false, false, false)) << "no cloud path";
  EXPECT_EQ(0u, facade->add_upload_task("Outside", boost::filesystem::path(), false, false, false, 0));
  EXPECT_FALSE(facade->add_empty_folder_upload("", false, false, false, 0));
  EXPECT_EQ(before, facade->tasks.size());
  EXPECT_EQ(2u, recorded_telemetry(facade)->count_of(5311));
  EXPECT_NE(std::string::npos, core_log().find("USER: DOWNLOAD \"\", to \"" + path_to_utf8(folder.path() / L"a.txt")));

  facade->stop();
  EXPECT_EQ(0u, facade->download("Docs/a.txt", folder.path(), L"a.txt", false, false, false)) << "stopped";
  facade->upload("Outside", local_file(L"u.txt"), false, false, false);
  EXPECT_EQ(0u, facade->add_upload_task("Outside", local_file(L"u.txt"), false, false, false, 0));
  EXPECT_FALSE(facade->add_empty_folder_upload("Outside/E", false, false, false, 0));
  EXPECT_EQ(before, facade->tasks.size());
  EXPECT_EQ(1u, recorded_telemetry(facade)->count_of(5313)) << "the refused upload is still counted";
}

TEST_F(facade_requests_test, uploads_log_count_and_carry_their_flags) {
  const struct {
    const char* name;
    bool publish, delete_local;
    const char* prefix;
    std::uint64_t event;
  } cases[] = {
      {"plain", false, false, "USER: UPLOAD \"", 5313},
      {"delete without publish", false, true, "USER: UPLOAD \"", 5313},
      {"publish", true, false, "USER: UPLOAD, PUBLISH \"", 5314},
      {"publish and delete", true, true, "USER: UPLOAD, PUBLISH, DELETE local \"", 5315},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = local_file(L"up" + std::to_wstring(++n) + L".txt");
    const std::uint64_t counted = recorded_telemetry(facade)->count_of(c.event);
    facade->upload("Outside", file, true, c.publish, c.delete_local);
    EXPECT_EQ(counted + 1, recorded_telemetry(facade)->count_of(c.event));
    const std::string line = std::string(c.prefix) + path_to_utf8(file) + "\" to \"Outside\"\n";
    EXPECT_NE(std::string::npos, core_log().find(line)) << core_log();
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    ASSERT_FALSE(facade->tasks.empty());
    const auto task = facade->tasks.rbegin()->second;
    EXPECT_EQ(4, task->type);
    EXPECT_EQ(file, task->path);
    EXPECT_EQ("Outside", task->cloud_path);
    EXPECT_EQ(c.publish, task->publish_after_upload);
    EXPECT_EQ(c.delete_local, task->delete_local_after_upload);
    EXPECT_EQ(7, task->state);
    EXPECT_EQ(1u, facade->queued_uploads.count(task->id));
  }
  EXPECT_EQ(std::string::npos, core_log().find(" locally")) << "a folder left out of the sync takes no file action";

  // An upload that is not deferred starts at once; its file is watched while it runs.
  const auto file = local_file(L"now.txt", "12345");
  const std::uint32_t id = facade->add_upload_task("Outside", file, false, false, false, 0);
  ASSERT_NE(0u, id);
  EXPECT_TRUE(wait_for(id, 2, 1));
  EXPECT_EQ(5, task_of(id)->progress.total) << "the file's size";
  EXPECT_EQ(1u, held_uploads->requests.size());
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    ASSERT_EQ(1u, facade->task_watches.count(id));
    EXPECT_EQ(1u, facade->monitored_sources[facade->task_watches[id]].count(id));
  }
  finish_upload(id);
  EXPECT_TRUE(wait_for(id, 5, 4));
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  EXPECT_EQ(0u, facade->task_watches.count(id)) << "the watch ends with the transfer";
  for (const auto& watched : facade->monitored_sources) EXPECT_EQ(0u, watched.second.count(id));
}

TEST_F(facade_requests_test, empty_folder_uploads) {
  const std::uint32_t parent = facade->add_upload_task("Outside", local_file(L"p.txt"), true, false, false, 0);
  ASSERT_TRUE(facade->add_empty_folder_upload("Outside/Empty", true, true, true, parent));
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  const auto task = facade->tasks.rbegin()->second;
  EXPECT_EQ(4, task->type);
  EXPECT_TRUE(task->is_folder_item());
  EXPECT_TRUE(task->is_directory());
  EXPECT_TRUE(task->path.empty());
  EXPECT_EQ(0, task->progress.total);
  EXPECT_EQ(0, task->progress.done);
  EXPECT_TRUE(task->publish_after_upload && task->delete_local_after_upload);
  EXPECT_EQ(parent, task->parent_id);
  EXPECT_EQ(facade->tasks[parent], task->parent.lock());
  EXPECT_TRUE(facade->tasks[parent]->is_group());
}

// Into the synced cloud an upload is a local copy (or move) into the sync folder.
TEST_F(facade_requests_test, upload_into_the_synced_cloud_is_a_file_action) {
  facade->engine->settings->turn_on_url("Docs", root / L"Docs", md5_hash());
  facade->engine->settings->turn_on_url("Blocked", root / L"Blocked", md5_hash());
  // The fixture starts without applying the sync folder: the manager gets it as that step gives it.
  facade->files_actions_manager()->set_sync_folder(root);
  boost::filesystem::create_directories(root / L"Docs");
  // By the wide name: the sync folder's name holds a letter outside the code page.
  const auto write = [](const boost::filesystem::path& file, const char* text) {
    std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
    out << text;
  };
  write(root / L"Docs" / L"synced.txt", "already there");
  // A file where the folder should be: the move's work cannot make its place.
  write(root / L"Blocked", "a file");
  const auto file = local_file(L"synced.txt", "uploaded");
  const std::size_t before = facade->tasks.size();

  // The copy meets the file already there: a conflict task waits for the answer.
  facade->upload("Docs/synced.txt", file, false, false, false);
  ASSERT_TRUE(wait_until([&] {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    return facade->conflicts.size() == 1;
  })) << core_log();
  boost::shared_ptr<task2> conflict;
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    conflict = facade->conflicts.begin()->second;
  }
  const std::uint32_t copy = conflict->id;
  ASSERT_TRUE(wait_until([&] { return handler->has(5, copy); }));
  EXPECT_EQ(9, conflict->type);
  EXPECT_EQ(6, conflict->state);
  EXPECT_TRUE(conflict->get_error().is(24));
  EXPECT_EQ("Docs/synced.txt", conflict->cloud_path);
  EXPECT_EQ(root / L"Docs" / L"synced.txt", conflict->path);
  EXPECT_EQ(before, facade->tasks.size()) << "no transfer task, and a file action is no registered task";

  // The answer goes to the manager; the copy under the next name ends the conflict.
  facade->resolve_conflict(copy, core_application::conflict_copy);
  EXPECT_NE(std::string::npos, core_log().find("USER: resolve_conflict copy_task, task(" + std::to_string(copy) + ")\n"));
  EXPECT_NE(std::string::npos, core_log().find("CONFLICT: 4 task type: 9(" + std::to_string(copy) + ") error"));
  ASSERT_TRUE(wait_until([&] { return handler->has(3, copy); }));
  EXPECT_EQ("uploaded", sarvel::test::temp_folder::read_file(root / L"Docs" / L"synced (2).txt"));
  EXPECT_EQ("already there", sarvel::test::temp_folder::read_file(root / L"Docs" / L"synced.txt"));
  EXPECT_TRUE(boost::filesystem::exists(file)) << "a copy keeps the local file";
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    EXPECT_TRUE(facade->conflicts.empty());
  }

  // A failed move is shown as a failed task and kept nowhere.
  handler->clear();
  EXPECT_EQ(0u, facade->add_upload_task("Blocked/synced.txt", file, false, true, true, 0));
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : handler->events())
      if (e.kind == 5 && e.task && e.task->type == 9) return true;
    return false;
  }));
  const auto events = handler->events();
  const auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.kind == 5; });
  ASSERT_NE(events.end(), failed);
  EXPECT_EQ(6, failed->state);
  EXPECT_TRUE(failed->task->get_error().failed());
  EXPECT_EQ("Blocked/synced.txt", failed->task->cloud_path);
  EXPECT_TRUE(boost::filesystem::exists(file)) << "a failed move keeps the local file";
  boost::recursive_mutex::scoped_lock lock(facade->mutex);
  EXPECT_TRUE(facade->conflicts.empty());
  EXPECT_EQ(before, facade->tasks.size());
}

TEST_F(facade_requests_test, task_ids_are_process_wide_and_skip_zero) {
  const std::uint32_t saved = core_application::task_id_counter();
  core_application::set_task_id_counter(4294967294u);
  EXPECT_EQ(4294967295u, facade->next_task_id());
  EXPECT_EQ(1u, facade->next_task_id()) << "0 is never an id";
  auto other = make_facade();
  EXPECT_EQ(2u, other->next_task_id()) << "one counter for every facade";
  EXPECT_EQ(2u, core_application::task_id_counter());
  core_application::set_task_id_counter(saved);
  other->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
