// Symbolic links in the core: links sent to the cloud as content plus link
// data, links made again from the cloud, and the conflicts the reduce step
// cannot settle.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/fs/symlinks.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>
#include <windows.h>

namespace sarvel::core::detail {

namespace {

// Hashes the exact bytes, so a target with a trailing slash and one without give different
// results; fix_symlink_conflict tries such variants.
sha256_hash links_sha256_of(const std::string& text) { return sha256_hasher(text.data(), text.size()).result(); }

}  // namespace

// Acts on the kind the cloud reports, once the local parent is ready. A link is made from its data
// or has that data requested first, and an item of no known kind is requested as well. Null or
// marker cloud views need nothing here.
void core_impl::on_link_download_action(trinity_entry entry) {
  std::string parent_key;
  if (!local_parent_ready(entry, parent_key)) return;
  const trinity_item::remote_item* cloud = entry->second.remote.real();
  if (!cloud) return;
  const boost::filesystem::path path = item_path(entry);
  switch (cloud->kind.kind()) {
    case item_kind_word::kind_link: {
      std::string data;
      if (link_data_of_hook) data = link_data_of_hook(entry);
      if (data.empty()) {
        // A link made elsewhere reaches the index without its data: the link PROPFIND reads it.
        if (queue_link_tasks_hook) add_local_order(queue_link_tasks_hook(path), path, parent_key);
        return;
      }
      if (!on_link_propfind_result_hook) return;
      const std::string key = on_link_propfind_result_hook(data, path, entry);
      // The new task is ordered behind the parent's, so the folder exists before the link is made
      // in it. An empty key means there is no task to order.
      if (!key.empty()) add_local_order(key, path, parent_key);
      return;
    }
    case item_kind_word::kind_file:
    case item_kind_word::kind_directory: {
      // No new task is queued for these kinds: a link update that is already waiting for this path
      // is merely put back in the queue if it was delayed.
      const std::string key = unique_task_key(path, link_update_task::kind_tag(), path_to_utf8_strict(path));
      if (auto t = find_task(key))
        if (t->is_delayed()) requeue_delayed_task(key);
      return;
    }
    case item_kind_word::kind_none:
      if (queue_link_tasks_hook) add_local_order(queue_link_tasks_hook(path), path, parent_key);
      return;
    default:
      return;
  }
}

void core_impl::on_link_upload_action(trinity_entry entry) {
  const boost::filesystem::path path = item_path(entry);
  const boost::filesystem::path full = sync_folder / path;
  // The call reads the link itself and not its target, so a broken link passes here and is caught
  // by resolve_symlinks. A link that has vanished is no sync error; the parent folder is listed
  // again without delay to bring the index up to date.
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
    log << "upload error \a " << quote(path) << " symlink doesn't exist " << std::endl;
    if (queue_trinity_listing_hook)
      queue_trinity_listing_hook(path.parent_path(), false, boost::posix_time::seconds(0));
    return;
  }
  std::string parent_key;
  if (!cloud_parent_ready(entry, parent_key)) return;
  symlink_resolution link;
  boost::system::error_code error;
  if (!resolve_symlinks(link, full, error)) {
    log << quote(path) << " symlink target read " << error.message() << std::endl;
    set_access_denied(path);
    return;
  }
  // A target that contains the sync folder would lead back into it without end, as when a link in
  // C:\data\sync points to C:\data.
  if (is_within_by_identity(sync_folder, link.resolved)) {
    log << quote(path) << " \a symlink to parent folder " << quote(link.resolved) << std::endl;
    set_sync_error(path, 18, true);
    return;
  }
  const std::string data = alias_link_target_hook ? alias_link_target_hook(path) : std::string();
  if (data.empty()) {
    log << quote(path) << " symlink to " << quote(link.resolved) << " link meta is empty" << std::endl;
    set_access_denied(path);
    return;
  }
  const trinity_item::local_item* local = entry->second.local.real();
  // The digests are needed further down, where their SHA-256 goes into the property update. A
  // marker has no real local item and also stops here.
  if (!local || !local->digests) return;
  std::string content_key;
  // Flag 2 marks a link to a directory, which is sent as a collection; any other link is sent as a
  // file. Either way the link data itself follows in the property update.
  if (local->record.kind_word.flag(2)) {
    content_key = queue_task(boost::make_shared<mkcol_task>(
        boost::make_shared<start_function>(start_mkcol),
        unique_task_key(path, mkcol_task::kind_tag(), path_to_utf8(path)), path));
  } else {
    content_key = queue_task(boost::make_shared<upload_task>(
        boost::make_shared<start_function>(start_upload),
        unique_task_key(path, upload_task::kind_tag(), path_to_utf8(path)), path, task_local_item(local->record),
        md5_of_data("", 0), links_sha256_of(std::string()), *upload_progress, upload_delta_base()));
  }
  if (start_link_proppatch_hook) {
    const std::string update = start_link_proppatch_hook(path, data, local->digests.sha256());
    // Properties can only be set on an item that exists in the cloud, so the update is tied to the
    // task that creates it.
    add_dependency(update, content_key);
  }
  add_cloud_order(content_key, path, parent_key);
}

// Settles what it can without a conflict copy, in falling order of certainty: a side that is
// missing, a link with no usable target type, then a comparison of link texts by SHA-256. Whatever
// matches none of these goes to resolve_conflict.
void core_impl::fix_symlink_conflict(trinity_entry entry) {
  const trinity_item& item = entry->second;
  const boost::filesystem::path path = item_path(entry);
  if (item.local.is_null() || item.remote.is_null()) {
    log << "CONFLICT " << quote(path) << " Delete / modify" << std::endl;
    // Modify beats delete: the side that still holds the item was changed,
    // so its change is carried over; nothing is deleted and the path is not
    // reduced again from inside its own callback.
    if (!item.remote.is_null() && item.local.is_null()) {
      // Bit 2 of the mask stops changes coming down and bit 1, tested below, stops changes going
      // up; a mask of 3 stops both, and the entry then stays as it is.
      if (direction_mask & 2) return;
      if (cloud_view_is_directory(item))
        on_local_mkdir_action(entry);
      else
        on_download_action(entry);
    } else if (!item.local.is_null() && item.remote.is_null()) {
      if (direction_mask & 1) return;
      if (local_view_is_directory(item))
        on_mkcol_action(entry);
      else
        on_upload_action(entry);
    }
    return;
  }
  const file_record* local = item.local_record();
  // A local link with neither the file flag nor the directory flag has a target whose type could
  // not be told.
  const bool broken_link = local && local->kind_word.kind() == item_kind_word::kind_link && !local->kind_word.flag(1) &&
                           !local->kind_word.flag(2);
  if (item.synced || !broken_link) {
    log << "CONFLICT The local item is not a symlink or has been synchronized before" << std::endl;
    resolve_conflict(path, true);
    return;
  }
  const bool cloud_link = item.remote_kind() == item_kind_word::kind_link;
  const bool cloud_data = item.remote.is_marker() ? item.synced && item.synced->digests
                                                   : item.remote.is_real() && item.remote.real()->digests;
  // The cloud digests are what the local link text is compared with later, so without them no
  // repair can be tried.
  if (!cloud_link || !cloud_data) {
    const trinity_item::remote_item* cloud = item.remote.real();
    // With flag 10 set, the missing link data is requested and the conflict is left open until it
    // has arrived.
    if (cloud && cloud->kind.flag(10)) {
      log << "SYMLINK " << quote(path) << " forcing symlink meta PROPFIND" << std::endl;
      if (queue_link_tasks_hook) queue_link_tasks_hook(path);
      return;
    }
    resolve_conflict(path, true);
    return;
  }
  const boost::filesystem::path full = sync_folder / path;
  const boost::filesystem::path raw = read_link_target(full);
  if (raw.empty()) {
    log << quote(path) << " symlink resolve error" << std::endl;
    // This second attempt only adds detail to the log; both outcomes end in the same sync error.
    symlink_resolution link;
    boost::system::error_code error;
    if (resolve_symlinks(link, full, error))
      log << quote(link.resolved) << " test symlink resolved" << std::endl;
    else
      log << quote(path) << " test symlink resolve " << error.message() << std::endl;
    set_sync_error(path, 19, false);
    return;
  }
  const sha256_hash cloud_sha = item.remote_sha256();
  const boost::filesystem::path relative = relative_to_root_hook ? relative_to_root_hook(raw) : boost::filesystem::path();
  log << "CONFLICT " << quote(relative) << " both items are symlinks" << std::endl;
  if (!relative.empty()) {
    // Dot segments are removed so that differently written paths to one target give the same text.
    // That text is then hashed with and without a trailing slash, as "b/" and "b" for a target b,
    // because the cloud side may have used either form.
    std::wstring joined = (sync_folder / relative).native();
    resolve_dot_segments(joined);
    const std::string text = path_to_utf8(relative_path_between(sync_folder.native(), joined));
    if (links_sha256_of(text + "/") == cloud_sha || links_sha256_of(text) == cloud_sha) {
      log << "SYMLINK " << quote(path) << " fixing broken symlink" << std::endl;
      // Both links mean the same target, so the cloud's link data is rewritten from the local text
      // and no conflict is raised.
      if (start_link_proppatch_hook && make_link_alias_id_hook)
        start_link_proppatch_hook(path, make_link_alias_id_hook("disk", text), item.local_sha256());
      return;
    }
  }
  // Covers targets for which no relative path matched: the raw text is compared as it was read,
  // with a slash added.
  if (links_sha256_of(path_to_utf8(raw) + "/") == cloud_sha) {
    log << "SYMLINK " << quote(path) << " fixing symlink with slash" << std::endl;
    const std::string data = alias_link_target_hook ? alias_link_target_hook(path) : std::string();
    if (start_link_proppatch_hook) start_link_proppatch_hook(path, data, item.local_sha256());
    return;
  }
  // Two links with different targets are a true conflict.
  resolve_conflict(path, true);
}

}  // namespace sarvel::core::detail
