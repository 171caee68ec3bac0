// The facade's state files on a real settings folder: what a reset leaves,
// what a new facade on the same folders restores, the backup of a broken
// replacement, damaged task archives and common databases, and the marker.
#include "core/engine/tests/facade_fixture.hpp"

#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/project_archive.hpp"
#include "core/state/task_archive.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
typedef core_application::task_map task_map;

const char* const state_file_names[] = {"~core_application", "~core_snapshot3", "~core_info", "~db_common"};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The archive as this build writes it; no archive is kept in the sources,
// since the bytes of one build need not match another's.
std::string task_archive_bytes(std::uint32_t counter, const task_map& tasks) {
  std::ostringstream out(std::ios::binary);
  {
    project_oarchive archive(out);
    archive << counter << tasks;
  }
  return out.str();
}

// The text the archive reader gives for these bytes, empty when they read.
std::string archive_error_of(const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  try {
    project_iarchive archive(in);
    std::uint32_t counter = 0;
    task_map tasks;
    archive >> counter >> tasks;
  } catch (const boost::archive::archive_exception& error) {
    return error.what();
  }
  return std::string();
}

boost::shared_ptr<task2> make_task(std::int32_t type, std::uint32_t id, const std::wstring& local,
                                   const std::string& cloud, std::uint32_t parent = 0) {
  auto task = boost::make_shared<task2>(type, id);
  task->path = local;
  task->cloud_path = cloud;
  task->parent_id = parent;
  task->state = 0;
  return task;
}

class facade_state_files_test : public facade_fixture {
protected:
  facade_state_files_test() { emulator.tree().put_file("docs/a.txt", "12345"); }

  boost::shared_ptr<core_application> configured() {
    auto facade = make_facade();
    facade->configure(start_values());
    return facade;
  }

  // What the services hold after they heard from the service: the common
  // database's record, the disk information and the cloud snapshot.
  void fill_services(const boost::shared_ptr<core_application>& facade) {
    const auto cycles = boost::make_shared<std::atomic<int>>(0);
    facade->database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
    const std::string db = sarvel::test::datasync_model::public_id();
    emulator.datasync().delete_record(db, "config_v3", "windows");
    emulator.datasync().insert_record(
        db, {"config_v3", "windows", {{"StateFilesMark", sarvel::test::datasync_value::string("kept")}}});
    facade->database->refresh();
    ASSERT_TRUE(wait_until([&] { return *cycles > 0; }, std::chrono::seconds(60))) << "no database cycle";

    std::promise<void> answered;
    facade->disk_information->refresh([&answered](boost::shared_ptr<disk_info>) { answered.set_value(); }, true);
    ASSERT_EQ(std::future_status::ready, answered.get_future().wait_for(std::chrono::seconds(60)));

    const auto getter = boost::dynamic_pointer_cast<directory_contents_getter_impl>(facade->contents_getter);
    ASSERT_TRUE(getter);
    getter->request_update();
    ASSERT_TRUE(wait_until([&] {
      return getter->with_tree([](cloud_tree& tree) { return tree.valid() && !tree.updating() && tree.needs_save(); });
    }, std::chrono::seconds(60))) << "no snapshot";
  }

  static std::string config_mark(const boost::shared_ptr<core_application>& facade) {
    return facade->config_for_key("").get("StateFilesMark", std::string());
  }

  // Each of the services holds what the files gave it.
  void expect_services_loaded(const boost::shared_ptr<core_application>& facade) {
    EXPECT_EQ("kept", config_mark(facade));
    EXPECT_EQ("user", facade->disk_information->login().value_or(""));
    EXPECT_EQ(std::to_string(emulator.tree().revision()), facade->contents_getter->revision_text());
  }

  void write_archive(const std::string& bytes) const {
    std::ofstream out((settings / L"~core_application").c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
};

TEST_F(facade_state_files_test, reset_leaves_the_files_and_a_new_facade_restores_them) {
  // A settings folder whose name is outside any ANSI code page is written and read as well.
  for (const std::wstring& name : {std::wstring(L"settings"), std::wstring(L"settings \x4e2d\x6587")}) {
    SCOPED_TRACE(wide_to_utf8(name));
    settings = folder.path() / name;
    auto facade = configured();
    fill_services(facade);
    const std::uint32_t download_id = facade->next_task_id();
    const std::uint32_t upload_id = facade->next_task_id();
    const std::uint32_t open_id = facade->next_task_id();
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->tasks[download_id] = make_task(2, download_id, (tmp / L"get \x0436.txt").wstring(), "disk:/docs/a.txt");
      facade->tasks[upload_id] = make_task(4, upload_id, (tmp / L"put.txt").wstring(), "disk:/put.txt");
      auto opened = make_task(2, open_id, (tmp / L"open.txt").wstring(), "disk:/docs/a.txt");
      opened->open_after_download = true;
      facade->tasks[open_id] = opened;
    }
    facade->reset();

    const std::set<std::string> names = names_in(settings);
    const std::regex temporary("(~core_application|~core_snapshot3|~core_info|~db_common)[0-9a-f]{32}");
    for (const char* name : state_file_names) EXPECT_EQ(1u, names.count(name)) << name;
    for (const auto& name : names) {
      EXPECT_FALSE(std::regex_match(name, temporary)) << "a temporary file stayed: " << name;
      EXPECT_EQ(std::string::npos, name.find(".bak")) << "a backup stayed: " << name;
    }

    auto restored = configured();
    ASSERT_EQ(2, restored->start(false, false));
    {
      boost::recursive_mutex::scoped_lock lock(restored->mutex);
      ASSERT_EQ(2u, restored->tasks.size());
      const auto download = restored->tasks[download_id];
      const auto upload = restored->tasks[upload_id];
      ASSERT_TRUE(download && upload);
      EXPECT_EQ(2, download->type);
      EXPECT_EQ((tmp / L"get \x0436.txt").wstring(), download->path.wstring());
      EXPECT_EQ("disk:/docs/a.txt", download->cloud_path);
      EXPECT_EQ(4, upload->type);
      EXPECT_EQ("disk:/put.txt", upload->cloud_path);
      EXPECT_EQ(0u, restored->tasks.count(open_id)) << "a download to open is not kept";
    }
    EXPECT_GE(core_application::task_id_counter(), upload_id);
    expect_services_loaded(restored);
    restored->reset();
  }
}

class facade_state_files_started_test : public started_facade_fixture {};

// Transfers asked for through the facade: a running one comes back queued in
// a new facade on the same folders, one paused while it ran comes back held,
// a download to open does not come back.
TEST_F(facade_state_files_started_test, a_new_facade_restores_the_transfer_tasks) {
  // The files are not in the cloud: held link answers keep the downloads
  // running until the reset, else a quick 404 could end one before its stop.
  sarvel::test::fault held;
  held.kind = sarvel::test::fault::stall;
  held.duration = std::chrono::seconds(5);
  held.method = "GET";
  held.times = 3;
  emulator.script_fault("/v1/disk/resources/download", held);
  const std::uint32_t running = facade->add_download_task("disk:/Outside/a.txt", tmp / L"a.txt", false, false, false, 0);
  const std::uint32_t queued =
      facade->add_upload_task("disk:/Outside/b.txt", local_file(L"b.txt"), true, false, false, 0);
  const std::uint32_t opened = facade->add_download_task("disk:/Outside/c.txt", tmp / L"c.txt", false, true, false, 0);
  ASSERT_NE(0u, running);
  ASSERT_NE(0u, queued);
  ASSERT_NE(0u, opened);
  const std::uint32_t paused = facade->add_download_task("disk:/Outside/d.txt", tmp / L"d.txt", false, false, false, 0);
  ASSERT_EQ(2, state_of(running));
  ASSERT_EQ(7, state_of(queued));
  // Paused by the user while it runs: its stop is still under way when the reset saves
  // (the held manager keeps the cancelled download, else it could end before the read below).
  ASSERT_EQ(2, state_of(paused));
  held_downloads->cancels_stay_under_way = true;
  facade->stop_task(paused);
  ASSERT_EQ(8, state_of(paused));
  facade->reset();

  auto restored = make_facade();
  restored->configure(start_values());
  ASSERT_EQ(2, restored->start(false, false));
  {
    boost::recursive_mutex::scoped_lock lock(restored->mutex);
    ASSERT_EQ(3u, restored->tasks.size());
    ASSERT_TRUE(restored->tasks[running] && restored->tasks[queued] && restored->tasks[paused]);
    EXPECT_EQ(1, restored->tasks[paused]->state) << "a transfer paused while it ran comes back held";
    // Back queued, and with the network up the start hands them to their managers again.
    for (const std::uint32_t id : {running, queued}) {
      const std::int32_t state = restored->tasks[id]->state;
      EXPECT_TRUE(state == 7 || state == 2) << id << " is in state " << state;
      EXPECT_EQ(1u, restored->queued_downloads.count(id) + restored->running_downloads.count(id) +
                        restored->queued_uploads.count(id) + restored->running_uploads.count(id));
    }
    EXPECT_EQ(tmp / L"a.txt", restored->tasks[running]->path);
    EXPECT_EQ("disk:/Outside/b.txt", restored->tasks[queued]->cloud_path);
    EXPECT_EQ(0u, restored->tasks.count(opened));
  }
  restored->reset();
}

// A replacement broken after the main file went to the backup leaves the
// backup and the new file under its temporary name; the backup is read.
TEST_F(facade_state_files_test, a_missing_main_file_is_read_from_its_backup) {
  fs::path saved = folder.path() / L"saved";
  {
    auto facade = configured();
    fill_services(facade);
    const std::uint32_t id = facade->next_task_id();
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      facade->tasks[id] = make_task(4, id, (tmp / L"kept.txt").wstring(), "disk:/kept.txt");
    }
    facade->reset();
    fs::create_directories(saved);
    for (const char* name : state_file_names) fs::copy_file(settings / name, saved / name);
  }

  for (const char* broken : state_file_names) {
    SCOPED_TRACE(broken);
    for (const char* name : state_file_names) {
      fs::remove(settings / (std::string(name) + ".bak"));
      fs::copy_file(saved / name, settings / name, fs::copy_options::overwrite_existing);
    }
    fs::rename(settings / broken, settings / (std::string(broken) + ".bak"));
    std::ofstream((settings / (std::string(broken) + core_application::new_uuid32())).c_str()) << "cut short";

    auto facade = configured();
    ASSERT_EQ(2, facade->start(false, false));
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      ASSERT_EQ(1u, facade->tasks.size());
      EXPECT_EQ("disk:/kept.txt", facade->tasks.begin()->second->cloud_path);
    }
    // With the task archive from its backup the other files are read too.
    expect_services_loaded(facade);
    facade->reset();
  }
}

TEST_F(facade_state_files_test, damaged_task_archives) {
  const std::uint32_t base = core_application::task_id_counter() + 1000;
  const auto task = [&](std::uint32_t offset, std::uint32_t parent = 0) {
    return make_task(4, base + offset, (tmp / L"f.txt").wstring(), "disk:/f.txt", parent ? base + parent : 0);
  };
  const std::string three = task_archive_bytes(base + 3, {{base + 1, task(1)}, {base + 2, task(2)}, {base + 3, task(3)}});
  std::string counter_only;
  {
    std::ostringstream out(std::ios::binary);
    {
      project_oarchive archive(out);
      archive << base;
    }
    counter_only = out.str();
  }

  const struct {
    const char* name;
    std::string bytes;
    bool logged;                        // the load ends with the archive's error
    bool dropped;                       // a task is dropped, and the log says so
    std::set<std::uint32_t> ids;        // offsets that may be loaded
    std::map<std::uint32_t, std::uint32_t> parents;  // offset to parent offset after the load
  } cases[] = {
      {"not an archive", "this is not an archive at all", true, false, {}, {}},
      // The cut task starts anew and is dropped; the tasks before it stay.
      {"cut inside the last task", three.substr(0, three.size() - 40), false, true, {1, 2}, {}},
      {"a counter only", counter_only, true, false, {}, {}},
      {"a null task", task_archive_bytes(base + 2, {{base + 1, task(1)}, {base + 2, nullptr}}), false, false, {1}, {}},
      {"a task filed under another id", task_archive_bytes(base + 5, {{base + 1, task(1)}, {base + 5, task(4)}}),
       false, true, {1}, {}},
      {"a task that is its own parent", task_archive_bytes(base + 2, {{base + 1, task(1, 1)}, {base + 2, task(2, 1)}}),
       false, false, {1, 2}, {{1, 0}, {2, 1}}},
      {"a parent cycle",
       task_archive_bytes(base + 3, {{base + 1, task(1, 3)}, {base + 2, task(2, 1)}, {base + 3, task(3, 2)}}), false,
       false, {1, 2, 3}, {}},
      {"a counter below the highest id", task_archive_bytes(1, {{base + 7, task(7)}, {base + 8, task(8)}}), false,
       false, {7, 8}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facade = configured();
    write_archive(c.bytes);
    const std::size_t log_before = core_log().size();
    ASSERT_EQ(2, facade->start(false, false)) << "the facade starts over any archive";
    const std::string error = archive_error_of(c.bytes);
    EXPECT_EQ(c.logged, !error.empty());
    if (c.logged)
      EXPECT_NE(std::string::npos, core_log().find("ERROR in core_application::load - " + error + "\n")) << core_log();
    EXPECT_EQ(c.dropped, core_log().find(" could not be read and is dropped\n", log_before) != std::string::npos)
        << core_log();
    std::set<std::uint32_t> loaded;
    {
      boost::recursive_mutex::scoped_lock lock(facade->mutex);
      for (const auto& entry : facade->tasks) {
        ASSERT_TRUE(entry.second);
        EXPECT_EQ(entry.first, entry.second->id);
        loaded.insert(entry.first - base);
        // Every parent walk ends.
        std::uint32_t up = entry.second->parent_id;
        std::size_t steps = 0;
        for (; up != 0 && steps <= facade->tasks.size(); ++steps) {
          const auto parent = facade->tasks.find(up);
          up = parent == facade->tasks.end() ? 0 : parent->second->parent_id;
        }
        EXPECT_LE(steps, facade->tasks.size()) << "a parent cycle stayed at " << entry.first;
      }
      for (const auto& parent : c.parents) {
        const auto found = facade->tasks.find(base + parent.first);
        ASSERT_NE(facade->tasks.end(), found);
        EXPECT_EQ(parent.second ? base + parent.second : 0, found->second->parent_id);
      }
    }
    for (const auto id : loaded) EXPECT_EQ(1u, c.ids.count(id)) << id;
    if (!c.logged) EXPECT_EQ(c.ids, loaded);
    // A new task never takes the id of a loaded one.
    const std::uint32_t fresh = facade->next_task_id();
    for (const auto id : loaded) EXPECT_GT(fresh, base + id);
    facade->reset();
    fs::remove(settings / L"~core_application");
    fs::remove(settings / L"core2.log");
  }
}

// The services filled before the start lose what did not come from their
// files; the facade still starts.
TEST_F(facade_state_files_test, a_file_that_is_not_an_archive_clears_the_services) {
  auto facade = configured();
  fill_services(facade);
  ASSERT_EQ("kept", config_mark(facade));
  write_archive("PK\x03\x04 no archive here");
  ASSERT_EQ(2, facade->start(false, false));
  EXPECT_NE(std::string::npos, core_log().find("ERROR in core_application::load - ")) << core_log();
  EXPECT_EQ("", config_mark(facade)) << "the common database is cleared";
  EXPECT_FALSE(facade->disk_information->login()) << "the disk information is cleared";
  EXPECT_EQ("", facade->contents_getter->revision_text()) << "the cloud snapshot is cleared";
  EXPECT_TRUE(facade->is_application_state(core_application::application_state_started));
  facade->reset();
}

TEST_F(facade_state_files_test, a_damaged_common_database_file_is_removed) {
  const fs::path file = settings / L"~db_common";
  fs::create_directories(settings);
  std::ofstream(file.c_str(), std::ios::binary) << "damaged database";
  // At creation the facade, still awaiting its login, reads the database.
  auto facade = make_facade();
  EXPECT_FALSE(fs::exists(file)) << "read at initialisation";
  facade->configure(start_values());
  fill_services(facade);
  facade->reset();
  ASSERT_TRUE(fs::exists(file));

  // Cut short after the initialisation: read with the task archive at the start.
  const std::string bytes = sarvel::test::temp_folder::read_file(file);
  auto second = configured();
  std::ofstream(file.c_str(), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  ASSERT_EQ(2, second->start(false, false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ("", config_mark(second)) << "the database starts empty";
  EXPECT_EQ("user", second->disk_information->login().value_or("")) << "the other files are read";
  second->reset();
}

TEST_F(facade_state_files_test, tree_compare_marker) {
  auto facade = configured();
  const fs::path marker = settings / L"~tree_compare";
  const struct {
    const char* name;
    bool flag;
    bool before;
    bool after;
  } saves[] = {
      {"set flag creates the marker", true, false, true},
      {"set flag keeps the marker", true, true, true},
      {"clear flag removes the marker", false, true, false},
      {"clear flag, no marker", false, false, false},
  };
  for (const auto& c : saves) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    if (c.before) std::ofstream(marker.c_str());
    facade->index_match = c.flag;
    facade->save_tree_compare_marker();
    EXPECT_EQ(c.after, fs::exists(marker));
    if (c.after) EXPECT_EQ(0u, fs::file_size(marker));
  }

  // The marker is read with the task archive; without the archive it is not read.
  facade->index_match = true;
  fs::remove(marker);
  facade->load();
  EXPECT_TRUE(facade->index_match) << "no task archive: nothing read";
  facade->save();
  ASSERT_TRUE(fs::exists(settings / L"~core_application"));
  fs::remove(marker);
  facade->load();
  EXPECT_FALSE(facade->index_match) << "the marker is missing";
  facade->index_match = true;
  facade->save();
  EXPECT_TRUE(fs::exists(marker)) << "a set flag creates it again";
  facade->index_match = false;
  facade->load();
  EXPECT_TRUE(facade->index_match);
  facade->reset();
}

// What the swap through the backup does when another program holds a file
// open for reading and writing but not for deletion, as a viewer or a
// scanner may.
TEST_F(facade_state_files_test, held_files_and_the_backup_steps) {
  auto facade = configured();
  fill_services(facade);
  const fs::path main = settings / L"~core_info";
  const fs::path backup = settings / L"~core_info.bak";
  facade->save_disk_info();
  ASSERT_TRUE(fs::exists(main));
  const std::string first = sarvel::test::temp_folder::read_file(main);
  const auto hold = [](const fs::path& file) {
    return ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const std::regex temporary("~core_info[0-9a-f]{32}");
  const auto temporaries = [&] {
    std::size_t count = 0;
    for (const auto& name : names_in(settings)) count += std::regex_match(name, temporary);
    return count;
  };

  // A stale backup that cannot go stops the swap before the main file is touched.
  fs::copy_file(main, backup);
  HANDLE held = hold(backup);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  facade->save_disk_info();
  ::CloseHandle(held);
  EXPECT_EQ(first, sarvel::test::temp_folder::read_file(main));
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_EQ(1u, temporaries()) << "the new file waits under its temporary name";
  for (const auto& name : names_in(settings))
    if (std::regex_match(name, temporary)) fs::remove(settings / name);

  // A held main file: renaming it to the backup fails on Windows and under
  // Wine alike (no delete sharing), so the old file stays the main file.
  fs::remove(backup);
  held = hold(main);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  facade->save_disk_info();
  ::CloseHandle(held);
  EXPECT_TRUE(fs::exists(main));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(1u, temporaries());

  // Released, the next save completes and leaves only the main file.
  facade->save_disk_info();
  EXPECT_TRUE(fs::exists(main));
  EXPECT_FALSE(fs::exists(backup));

  // The steps never rename onto a name that is there (the backup goes first,
  // the main file is moved away before the new one takes its name). Should a
  // main file come back in between, the rename replaces it: Wine's
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING does so for a free file as
  // Windows does, and refuses a held one (access denied) as Windows does.
  const fs::path newer = settings / L"newer";
  std::ofstream(newer.c_str()) << "newer";
  fs::rename(newer, main);
  EXPECT_EQ("newer", sarvel::test::temp_folder::read_file(main));
  std::ofstream(newer.c_str()) << "newest";
  held = hold(main);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  boost::system::error_code refused;
  fs::rename(newer, main, refused);
  ::CloseHandle(held);
  EXPECT_TRUE(refused);
  EXPECT_EQ("newer", sarvel::test::temp_folder::read_file(main));
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail
