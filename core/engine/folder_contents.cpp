// Which children of a cloud folder exist locally, answered from the index
// alone: the local half of the folder reader's merged listing.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"
#include "core/state/cloud_index_hooks.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

bool record_is_folder(const file_record& record) {
  // A link counts by its target.
  return record.kind() == kind_directory || (record.kind() == kind_link && record.has_flag(flag_directory));
}

boost::posix_time::ptime record_time(const file_record& record) {
  if (record.write_time == 0) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  return file_time_to_ptime(static_cast<std::uint32_t>(record.write_time),
                            static_cast<std::uint32_t>(record.write_time >> 32));
}

// The local file data of an entry: its own record's digests, or the synced ones.
const digests_ptr* local_digests_of(const trinity_item& item) {
  if (item.local.is_real()) return &item.local.real()->digests;
  if (item.local.is_marker() && item.synced) return &item.synced->digests;
  return nullptr;
}

}  // namespace

local_folder_view core_impl::directory_contents(const std::string& cloud_folder) {
  local_folder_view answer;
  answer.status = 7;
  answer.contents = boost::make_shared<detail::directory_contents>();
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!trinity_index->loaded) {
    answer.status = 3;
    return answer;
  }
  const auto& store = trinity_index->store;
  trinity::const_iterator child;
  if (cloud_folder.empty()) {
    child = store.first_child(store.end());
  } else {
    const trinity::const_iterator folder = trinity_index->lookup_path(cloud_folder);
    if (folder == store.end() || folder->second.local.is_null()) {
      answer.status = local_tree_listed ? 3 : 2;
      return answer;
    }
    if (folder->second.local.is_marker() && folder->second.remote.is_null()) {
      // On disk as last synced, gone in the cloud.
      answer.status = 2;
      answer.names.insert(std::string());
      return answer;
    }
    child = store.first_child(folder);
  }
  bool listed = false;
  for (; child != store.end(); child = store.next_sibling(child)) {
    const trinity_item& item = child->second;
    if (item.local.is_null()) continue;
    const file_record* record = item.local_record();
    if (!record) continue;
    const bool folder = record_is_folder(*record);
    std::string name = item.remote_cloud_name();
    if (name.empty()) name = path_to_utf8_strict(child->first);
    if (item.local.is_marker() && item.remote.is_null()) answer.names.insert(name);
    const boost::filesystem::path local = store.path_of(child);
    const boost::posix_time::ptime modified = record_time(*record);
    boost::shared_ptr<directory_contents_item> entry;
    if (folder) {
      entry = boost::make_shared<directory_contents_item>(name, path_to_utf8(local), modified);
    } else {
      const digests_ptr* digests = local_digests_of(item);
      const std::string sha256 = digests && *digests ? digests->sha256().to_hex() : std::string();
      entry = boost::make_shared<directory_contents_item>(name, path_to_utf8(local), record->size, modified, sha256);
    }
    entry->number = 1;  // made from the index
    answer.contents->emplace(name, entry);
    listed = true;
  }
  answer.status = local_tree_listed || listed ? 0 : 3;
  return answer;
}

}  // namespace sarvel::core::detail
