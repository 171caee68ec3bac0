// The facade's own log "core2.log", its temporary folder "sv2_tmp" for the
// downloads that are opened at once, and the remote configuration record.
#include "core/engine/core_application.hpp"

#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/state/common_db.hpp"
#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace fs = boost::filesystem;

namespace {

// Windows names one folder in any case; the long forms may differ in it.
bool same_path(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return fold_upper_to_lower(x) == fold_upper_to_lower(y);
         });
}

}  // namespace

void core_application::open_log() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (log.is_open()) close_log();
  log.open(settings_file(L"core2.log"));
  log << std::endl;
  log << "Starting";
  if (!client_info.vsn.empty()) log << " (" << client_info.vsn << ")";
  // Only whether a token is held: the token itself is never logged.
  log << ", uid: " << client_info.uid << ", token: " << (client_info.token.empty() ? 0 : 1)
      << ", settings_folder: " << wide_to_utf8(client_info.settings_folder)
      << ", tmp_folder: " << wide_to_utf8(client_info.tmp_folder)
      << ", sync_folder: " << wide_to_utf8(client_info.sync_folder) << std::endl;
  if (http_client_value) http_client_value->set_log(&log);
}

void core_application::close_log() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (log.is_open()) {
    log << "core_application::close_log" << std::endl;
    log.close();
  }
  if (http_client_value) http_client_value->set_log(nullptr);
}

fs::path core_application::temp_folder() const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const std::wstring& base = client_info.tmp_folder.empty() ? client_info.settings_folder : client_info.tmp_folder;
  return fs::path(base) / L"sv2_tmp";
}

fs::path core_application::make_temp_path() {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return temp_folder() / utf8_to_wide(new_uuid32());
}

bool core_application::remove_temp_file(const fs::path& path) {
  const fs::path folder = temp_folder();
  if (!folder.has_root_directory()) return true;
  // Dot segments go before the parent is taken, so that "sv2_tmp\.\.." cannot
  // name the base folder; the parent's own long form also expands short names
  // when the file itself is gone.
  const fs::path target(long_path_of(path.native(), false));
  if (!same_path(long_path_of(target.parent_path().native(), false), long_path_of(folder.native(), false)))
    return true;
  boost::system::error_code error;
  fs::remove(target, error);
  return !error;
}

bool core_application::remove_task_temp(const boost::shared_ptr<task2>& task) {
  if (!task || !task->remove_temp_download()) return false;
  remove_temp_file(task->path.parent_path());
  return true;
}

boost::property_tree::ptree core_application::config_for_key(const std::string& key) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  boost::property_tree::ptree record;
  if (!database) return record;
  std::string lookup = key;
  if (key == "test" && disk_information)
    if (const boost::optional<std::string> prefix = disk_information->config_db_prefix()) lookup = *prefix;
  // Flat: a field name with a dot stays one key.
  for (const auto& value : database->configuration(lookup))
    record.push_back(std::make_pair(value.first, boost::property_tree::ptree(value.second)));
  return record;
}

}  // namespace sarvel::core::detail
