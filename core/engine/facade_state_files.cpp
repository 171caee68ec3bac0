// The facade's files in the settings folder: the task archive, the cloud
// snapshot, the disk information, the common database and the index-match
// marker; each written under a temporary name and swapped in through a backup.
#include "core/engine/core_application.hpp"

#include "core/fs/attributes.hpp"
#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/state/disk_info.hpp"
#include "core/state/project_archive.hpp"
#include "core/state/task_archive.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

namespace sarvel::core::detail {

namespace fs = boost::filesystem;

namespace {

const wchar_t task_archive_name[] = L"~core_application";
const wchar_t snapshot_name[] = L"~core_snapshot3";
const wchar_t legacy_snapshot_name[] = L"~core_snapshot";
const wchar_t disk_info_name[] = L"~core_info";
const wchar_t marker_name[] = L"~tree_compare";

typedef core_application::task_map task_map;

fs::path with_ending(const fs::path& file, const std::wstring& ending) {
  fs::path result = file;
  result += ending;
  return result;
}

fs::path backup_of(const fs::path& file) { return with_ending(file, L".bak"); }

void remove_quietly(const fs::path& file) {
  boost::system::error_code ignored;
  if (!file.empty()) fs::remove(file, ignored);
}

// The file to read: a replacement broken after the main file went to the
// backup leaves only the backup, which then holds the last complete content.
fs::path readable_file(const fs::path& file) {
  if (!path_exists(file) && path_exists(backup_of(file))) return backup_of(file);
  return file;
}

// Writes through `write` to the file's name with a fresh suffix, then swaps it
// in: the old backup goes, the main file becomes the backup, the new file the
// main one, and the backup goes; each step only when the ones before went well.
// `renamed` runs right after the attempt to give the new file the main name.
bool replace_safely(const fs::path& file, const std::function<bool(const fs::path&)>& write,
                    const std::function<void()>& renamed = {}) {
  const fs::path temporary = with_ending(file, utf8_to_wide(core_application::new_uuid32()));
  bool written = false;
  try {
    written = write(temporary);
  } catch (...) {
    remove_quietly(temporary);
    throw;
  }
  // Some writers answer true for a file they could not open: without the
  // new file the steps below would drop the old one with the backup.
  if (!written || !path_exists(temporary)) {
    remove_quietly(temporary);
    return false;
  }
  const fs::path backup = backup_of(file);
  boost::system::error_code error;
  if (path_exists(backup)) fs::remove(backup, error);
  if (!error && path_exists(file)) fs::rename(file, backup, error);
  if (!error) {
    if (path_exists(temporary)) fs::rename(temporary, file, error);
    if (renamed) renamed();
  }
  if (!error) fs::remove(backup, error);
  return !error;
}

// A damaged archive may file a task under another task's id, and a record
// that could not be read is a new task with id 0; registry and parent links go
// by the key, so such a task is dropped. Empty tasks and parent loops are left
// to the linking of the loaded tasks. Answers the keys of the dropped tasks.
std::vector<std::uint32_t> drop_misfiled_tasks(task_map& tasks) {
  std::vector<std::uint32_t> dropped;
  for (auto it = tasks.begin(); it != tasks.end();) {
    if (it->second && it->second->id != it->first) {
      dropped.push_back(it->first);
      it = tasks.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

// The reset stops every transfer just before it saves, and the managers'
// answers come after: a task saved while being stopped would wait for an
// answer that never comes. It takes the state its stop would have given it.
void finish_saved_stops(task_map& tasks) {
  for (const auto& entry : tasks)
    if (entry.second && entry.second->state == 8) entry.second->state = entry.second->paused ? 1 : 7;
}

}  // namespace

std::string core_application::new_uuid32() { return random_uuid32(); }

fs::path core_application::settings_file(const wchar_t* name) const {
  return fs::path(client_info.settings_folder) / name;
}

fs::path core_application::tree_compare_marker_path() const { return settings_file(marker_name); }

void core_application::save() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (client_info.settings_folder.empty()) return;
  try {
    bool opened = true;
    replace_safely(settings_file(task_archive_name), [this, &opened](const fs::path& file) {
      std::ofstream out(file.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
      if (!out) {
        opened = false;
        return false;
      }
      // Downloads made only to be opened are not kept across a restart.
      task_map kept;
      for (const auto& entry : tasks)
        if (entry.second && !entry.second->open_after_download) kept.insert(entry);
      const std::uint32_t counter = task_id_counter();
      {
        project_oarchive archive(out);
        archive << counter << kept;
      }
      out.close();
      // A short write must not replace the good file.
      if (!out) throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
      return true;
    });
    if (!opened) return;
    save_tree_compare_marker();
    save_snapshot();
    save_disk_info();
    save_common_db();
  } catch (const boost::archive::archive_exception& error) {
    log << "ERROR in core_application::save - " << error.what() << std::endl;
  } catch (...) {
    log << "ERROR in core_application::save" << std::endl;
  }
}

void core_application::load() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!client_info.settings_folder.empty()) {
    try {
      std::ifstream in(readable_file(settings_file(task_archive_name)).c_str(), std::ios::in | std::ios::binary);
      if (in) {
        {
          project_iarchive archive(in);
          std::uint32_t counter = 0;
          archive >> counter;
          set_task_id_counter(std::max(counter, task_id_counter()));
          archive >> tasks;
        }
        in.close();
        load_tree_compare_marker();
        load_snapshot();
        load_disk_info();
        load_common_db();
      }
    } catch (const boost::archive::archive_exception& error) {
      log << "ERROR in core_application::load - " << error.what() << std::endl;
      reset_loaded_state();
    } catch (...) {
      log << "ERROR in core_application::load" << std::endl;
      reset_loaded_state();
    }
  }
  // A lost transfer is never silent.
  for (const std::uint32_t id : drop_misfiled_tasks(tasks))
    log << "ERROR in core_application::load - task " << id << " could not be read and is dropped" << std::endl;
  finish_saved_stops(tasks);
  // A counter below a loaded id would hand that id out again.
  if (!tasks.empty() && task_id_counter() < tasks.rbegin()->first) set_task_id_counter(tasks.rbegin()->first);
  restore_task_links();
}

void core_application::reset_loaded_state() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (contents_getter) contents_getter->reset_if_not_loaded();
  if (disk_information) disk_information->clear();
  if (database) database->discard_unloaded();
}

void core_application::save_snapshot() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!contents_getter || client_info.settings_folder.empty()) return;
  const boost::shared_ptr<detail::directory_contents_getter> getter = contents_getter;
  // The time counts every attempt, also one the reader declines because its
  // tree has not changed since the last save: the minute timer then waits its
  // full period again instead of asking every minute.
  replace_safely(settings_file(snapshot_name),
                 [&getter](const fs::path& file) { return getter->save_snapshot(wide_to_utf8(file.wstring())); });
  snapshot_saved_at = boost::posix_time::microsec_clock::universal_time();
}

void core_application::load_snapshot() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!contents_getter || client_info.settings_folder.empty()) return;
  remove_quietly(settings_file(legacy_snapshot_name));
  contents_getter->load_snapshot(wide_to_utf8(readable_file(settings_file(snapshot_name)).wstring()));
}

void core_application::save_disk_info() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!disk_information || client_info.settings_folder.empty()) return;
  const boost::shared_ptr<detail::disk_info> info = disk_information;
  replace_safely(settings_file(disk_info_name), [&info](const fs::path& file) { return info->save(wide_to_utf8(file.wstring())); });
}

void core_application::load_disk_info() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!disk_information || client_info.settings_folder.empty()) return;
  disk_information->load(wide_to_utf8(readable_file(settings_file(disk_info_name)).wstring()));
}

void core_application::save_common_db() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!database || client_info.settings_folder.empty()) return;
  try {
    const boost::shared_ptr<detail::common_db> db = database;
    replace_safely(fs::path(client_info.settings_folder) / db->file_name(),
                   [&db](const fs::path& file) { return db->save(file); });
  } catch (...) {
  }
}

void core_application::load_common_db() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!database || client_info.settings_folder.empty()) return;
  fs::path file;
  try {
    file = readable_file(fs::path(client_info.settings_folder) / database->file_name());
    database->load(file);
  } catch (...) {
    // A damaged file is dropped; the database fills again from the service.
    remove_quietly(file);
    database->discard_unloaded();
  }
}

void core_application::save_tree_compare_marker() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (client_info.settings_folder.empty()) return;
  const fs::path marker = tree_compare_marker_path();
  const bool present = path_exists(marker);
  if (index_match && !present) {
    std::ofstream created(marker.c_str(), std::ios::out | std::ios::binary);
  } else if (!index_match && present) {
    remove_quietly(marker);
  }
}

void core_application::load_tree_compare_marker() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  index_match = path_exists(tree_compare_marker_path());
}

}  // namespace sarvel::core::detail
