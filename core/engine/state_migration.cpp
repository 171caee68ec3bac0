// The state files of the old layout, kept directly in ".sync", move by rename
// into the data path; the selective-sync list of the previous installation
// goes to the selective-sync settings.
#include "core/engine/core_impl.hpp"

#include "core/logging/log_stream.hpp"
#include "core/state/sync_settings.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

namespace sarvel::core::detail {

namespace {

const std::vector<std::wstring>& migrated_file_names() {
  static const std::vector<std::wstring> names = {L"~state2", L"~tree-tag"};
  return names;
}

const std::vector<boost::wregex>& migrated_file_patterns() {
  static const std::vector<boost::wregex> patterns = {boost::wregex(L"~digest-[0-9]{3}"),
                                                       boost::wregex(L"~history-[0-9]{3}")};
  return patterns;
}

// A failing query counts as no folder, so an unreadable source skips the file moves instead of
// throwing.
bool folder_present(const boost::filesystem::path& p) {
  boost::system::error_code error;
  return boost::filesystem::is_directory(p, error) && !error;
}

}  // namespace

void core_impl::migrate_state_files(const boost::filesystem::path& source, const boost::filesystem::path& target,
                                    const selective_sync_list& list, const boost::function<void(bool)>& completion,
                                    bool migrate_list) {
  const boost::filesystem::path old_folder = source / data_folder_name();
  // An absolute data_path is taken as it is; a relative one lands below the target.
  const boost::filesystem::path new_folder = data_path.is_absolute() ? data_path : target / data_path;
  const bool logging = log.is_open();
  // The completion is posted to io, so the caller never hears the result from inside this call.
  const auto post_result = [this, completion](bool ok) {
    if (completion) boost::asio::post(io, [completion, ok] { completion(ok); });
  };
  if (logging)
    log << "Started migration files from " << quote(old_folder) << " to " << quote(new_folder) << std::endl;

  boost::system::error_code probe;
  // Files move only while the new folder does not exist, so a repeated call leaves state already
  // in use alone.
  if (folder_present(old_folder) && !boost::filesystem::exists(new_folder, probe)) {
    if (!ensure_local_directory(new_folder)) {
      if (logging) log << "Migration failed: can't create directory " << quote(new_folder) << std::endl;
      post_result(false);
      return;
    }
    for (const std::wstring& name : migrated_file_names()) {
      boost::system::error_code error;
      boost::filesystem::rename(old_folder / name, new_folder / name, error);
      // One of these files that cannot be renamed is deleted from the old folder. The pattern
      // files further down stay where they are when their rename fails.
      if (error) boost::filesystem::remove(old_folder / name, error);
    }
    boost::system::error_code walk_error;
    // Names are gathered first, since renaming entries out of a folder during its own walk leaves
    // open what the iterator still returns.
    std::vector<std::wstring> matched;
    for (boost::filesystem::directory_iterator it(old_folder, walk_error), end; !walk_error && it != end;
         it.increment(walk_error)) {
      boost::system::error_code status_error;
      // symlink_status does not follow links, so a link to a matching file is passed over.
      if (!boost::filesystem::is_regular_file(it->symlink_status(status_error)) || status_error) continue;
      const std::wstring name = it->path().filename().wstring();
      for (const boost::wregex& pattern : migrated_file_patterns())
        if (boost::regex_match(name, pattern)) {
          // The whole name has to match: ~digest-001 moves, ~digest-0012 stays.
          matched.push_back(name);
          break;
        }
    }
    for (const std::wstring& name : matched) {
      boost::system::error_code ignored;
      boost::filesystem::rename(old_folder / name, new_folder / name, ignored);
    }
    // Without a list from the caller the old ~exclude file supplies one. read_list_v1 then takes
    // over the completion, so this branch must return before migrate_root and post_result.
    if (list.empty()) {
      const boost::filesystem::path exclude = old_folder / L"~exclude";
      boost::system::error_code exclude_error;
      if (settings && boost::filesystem::exists(exclude, exclude_error)) {
        if (logging) log << "Migration finished: reading ~exclude file" << std::endl;
        boost::function<void()> done;
        if (completion) done = [completion] { completion(true); };
        settings->read_list_v1(exclude, done);
        return;
      }
    }
  }
  // An empty list still reaches migrate_root when migrate_list is set.
  if ((migrate_list || !list.empty()) && settings) settings->migrate_root(list);
  if (logging) log << "Migration finished" << std::endl;
  post_result(true);
}

}  // namespace sarvel::core::detail
