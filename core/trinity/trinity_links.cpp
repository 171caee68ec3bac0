// Symbolic links in the core and the conflicts the reduce step cannot settle.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"

namespace sarvel::core::detail {

// The link data tasks are not built yet; a link code leaves the item as it
// is, and the next reduce reports it again.
void core_impl::on_link_download_action(trinity_entry entry) { (void)entry; }

void core_impl::on_link_upload_action(trinity_entry entry) { (void)entry; }

void core_impl::fix_symlink_conflict(trinity_entry entry) {
  const trinity_item& item = entry->second;
  const boost::filesystem::path path = item_path(entry);
  if (item.local.is_null() || item.remote.is_null()) {
    log << "CONFLICT " << quote(path) << " Delete / modify" << std::endl;
    // Modify beats delete: the side that still holds the item was changed,
    // so its change is carried over; nothing is deleted and the path is not
    // reduced again from inside its own callback.
    if (!item.remote.is_null() && item.local.is_null()) {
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
  const bool broken_link = local && local->kind_word.kind() == item_kind_word::kind_link && !local->kind_word.flag(1) &&
                           !local->kind_word.flag(2);
  if (item.synced || !broken_link)
    log << "CONFLICT The local item is not a symlink or has been synchronized before" << std::endl;
  resolve_conflict(path, true);
}

}  // namespace sarvel::core::detail
