// Placing verified content over the target: the checked-file step and the
// overwrite. Nothing of the user's is ever replaced: only the partial and the
// verified name are written over, and a local change stops the placing.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"
#include "core/fs/symlinks.hpp"
#include "core/fs/temp_file.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/errors.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::core::detail {

namespace {

bool placing_not_found(const boost::system::error_code& error) {
  return error == boost::system::errc::no_such_file_or_directory;
}

// The pending local state stops the placing unless it is the version being replaced.
bool placing_local_change_stands(const trinity_item& item, const core_impl::download_task& t) {
  const auto* pending = item.local.real();
  if (!pending) return false;
  if (pending->record.kind() == kind_directory || !pending->digests) return true;
  return !t.base_sha256 || pending->digests.sha256() != *t.base_sha256;
}

// Something below a folder the download would replace is the disk's own: new, or changed since
// the last sync.
bool placing_folder_holds_local_change(const trinity& index, trinity::const_iterator entry) {
  const auto range = index.store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.local.is_real()) return true;
  return false;
}

}  // namespace

bool core_impl::inside_sync_root(const boost::filesystem::path& local) const {
  const std::wstring root = sync_folder.lexically_normal().make_preferred().wstring();
  const std::wstring inner = local.lexically_normal().make_preferred().wstring();
  if (root.empty() || inner.size() <= root.size()) return false;
  const bool separated = root.back() == L'\\' || inner[root.size()] == L'\\';
  return separated && boost::algorithm::iequals(inner.substr(0, root.size()), root);
}

void core_impl::finish_checked_file(const boost::system::error_code&, const std::string& key,
                                    const boost::filesystem::path& path, const sha256_hash& sha256,
                                    const boost::filesystem::path& partial) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::filesystem::path verified = download_verified_path(sha256);
  boost::system::error_code error;
  // An empty partial path: the verified file alone is placed (nothing unchecked is renamed).
  const file_record partial_record =
      partial.empty() ? file_record() : file_record(error, partial, true);
  if (!partial.empty() && !error && partial_record.kind() == kind_file) {
    boost::system::error_code ignored;
    boost::filesystem::remove(verified, ignored);
    if (!rename_local(partial, verified, error, true)) {
      log << "GET " << quote(path) << " checked file rename" << error_log_text(error) << std::endl;
      if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
        end_task(key, 2);
        set_access_denied(path);
      }
      return;
    }
  } else {
    boost::system::error_code status_error;
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(verified, status_error))) {
      log << "GET " << quote(path) << " checked file does not exist" << std::endl;
      end_task(key, 1);
      return;
    }
  }
  const auto entry = trinity_index->store.find(path);
  const bool cloud_has_it = entry != trinity_index->store.end() && !entry->second.remote.is_null() &&
                            !entry->second.remote_is_directory() && entry->second.remote_sha256() == sha256;
  if (!cloud_has_it) {
    log << "GET " << quote(path) << " download overwrite cancelled or remote is missing" << std::endl;
    end_task(key, 0);
    return;
  }
  if (!continue_async(key)) {
    log << "GET " << quote(path) << " download overwrite cancelled" << std::endl;
    return;
  }
  if (wait_for_activity_guard(key)) return;
  symlink_resolution resolver;
  file_record new_record;
  if (!overwrite_target(resolver, new_record, key, path, sha256)) return;
  download_task* t = find_download_task(key);
  if (!t) return;
  trinity_item::local_item placed;
  placed.record = new_record;
  placed.digests.assign(content_digests{t->md5, t->sha256});
  trinity_index->update_local_item(path, placed, action_callback, trinity_item::adopt_local);
  save_state(false);
  write_downloaded_digest(t->remote_digest());
  log << "GET " << quote(path) << " OK" << std::endl;
  finish_task_progress(key);
  update_tree_hash(path);
  end_task(key, 0);
}

bool core_impl::overwrite_target(symlink_resolution& resolver, file_record& new_record, const std::string& key,
                                 const boost::filesystem::path& path, const sha256_hash& sha256) {
  download_task* t = find_download_task(key);
  if (!t) return false;
  const boost::filesystem::path partial = download_partial_path(*t);
  const boost::filesystem::path verified = download_verified_path(sha256);
  boost::filesystem::path target = local_path(path);

  boost::system::error_code link_error;
  const file_record link_record(link_error, target, false);
  if (!link_error && link_record.kind() == kind_link) {
    // Cloud content is never written outside the sync folder.
    if (!resolve_symlinks_of(resolver, target) || !inside_sync_root(resolver.resolved)) {
      end_task(key, 0);
      return false;
    }
    target = resolver.resolved;
  }

  boost::system::error_code error;
  new_record = file_record(error, target, true);
  try {
    if (!error) {
      const auto entry = trinity_index->store.find(path);
      if (entry == trinity_index->store.end() || entry->second.local.is_null() || !entry->second.local_record()) {
        end_task(key, 0);
        return false;
      }
      // A local change the index learnt during the fetch stands, as does one it has not learnt yet.
      const trinity_item& item = entry->second;
      if (placing_local_change_stands(item, *t) || !same_file_record(*item.local_record(), new_record)) {
        end_task(key, 0);
        request_local_status(path, false, false, false, false, false);
        return false;
      }
      // A folder with the disk's own work inside never goes the way of the old bytes: it keeps its
      // contents under a conflict name, and the cloud's file takes the path once it is free.
      if (new_record.kind() == kind_directory && placing_folder_holds_local_change(*trinity_index, entry)) {
        log << "GET " << quote(path) << " keeps the local folder with changes inside" << std::endl;
        end_task(key, 0);
        // The folder goes up whole as a new one: the cloud's item at the path is another.
        if (const boost::shared_ptr<task> aside = find_task(rename_local_copy(path, true)))
          static_cast<local_move_task&>(*aside).moves_aside_as_new = true;
        return false;
      }
      if (!rename_local(target, partial, error, true)) {
        log << "GET " << quote(path) << " rename to " << quote(partial) << error_log_text(error) << std::endl;
      } else {
        log << "GET " << quote(path) << " renamed to " << quote(partial) << std::endl;
        // Never onto the target: whatever stands there now was put there by someone else.
        if (rename_local(verified, target, error, false)) {
          log << "GET " << quote(verified) << " renamed to " << quote(path) << std::endl;
          boost::system::error_code remove_error;
          boost::filesystem::remove(partial, remove_error);
          if (remove_error) {
            // Old bytes must not keep the partial name, where a later run would take them for the new content.
            log << "GET " << quote(partial) << " remove" << error_log_text(remove_error) << std::endl;
            boost::system::error_code aside_error;
            const auto aside = tmp_file_name(tmp_path(), partial.filename().string());
            if (!rename_local(partial, aside, aside_error, false))
              log << "GET " << quote(partial) << " rename to " << quote(aside) << error_log_text(aside_error)
                  << std::endl;
          } else {
            log << "GET " << quote(partial) << " removed" << std::endl;
          }
        } else {
          log << "GET " << quote(verified) << " rename to " << quote(path) << error_log_text(error) << std::endl;
          // The old content goes back at once; it never stays under the partial name.
          boost::system::error_code back_error;
          if (rename_local(partial, target, back_error, false)) {
            log << "GET " << quote(partial) << " moved back to " << quote(path) << std::endl;
          } else {
            log << "GET " << quote(partial) << " move back" << error_log_text(back_error) << std::endl;
            const auto aside = tmp_file_name(tmp_path(), partial.filename().string());
            if (rename_local(partial, aside, back_error, false))
              log << "GET " << quote(partial) << " renamed to " << quote(aside) << std::endl;
          }
        }
      }
    } else if (placing_not_found(error)) {
      // Only "not found" is absence; a file created meanwhile is not replaced.
      if (rename_local(verified, target, error, false))
        log << "GET " << quote(verified) << " renamed to " << quote(path) << std::endl;
      else
        log << "GET " << quote(verified) << " rename to " << quote(path) << error_log_text(error) << std::endl;
    } else {
      log << "GET " << quote(path) << " status" << error_log_text(error) << std::endl;
    }
  } catch (const boost::filesystem::filesystem_error& e) {
    error = e.code();
    log << "GET " << quote(path) << " overwrite" << error_log_text(error) << std::endl;
  } catch (...) {
    if (!error) error = invalid_error();
  }
  boost::system::error_code second_error;
  new_record = file_record(second_error, target, true);
  if (!error && !second_error) return true;
  if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) {
    end_task(key, 2);
    set_access_denied(path);
  }
  return false;
}

}  // namespace sarvel::core::detail
