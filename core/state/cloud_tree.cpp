#include "core/state/cloud_tree.hpp"

#include "core/protocol/cloud_path.hpp"
#include "core/state/cloud_time.hpp"
#include "core/state/project_archive.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <ostream>
#include <sstream>
#include <vector>

#include <windows.h>

namespace sarvel::core::detail {

namespace {

// Boost's archive recurses once per tree level. Trees are saved and loaded
// on a thread of their own whose stack holds this many levels; deeper paths
// are refused when a page is applied, and deeper files when they are read.
constexpr std::size_t cloud_tree_max_depth = 4096;
// About 2 KiB a level on the 64-bit build; a 1 MiB thread stack holds ~500.
constexpr std::size_t cloud_tree_stack_bytes = 32u << 20;  // reserved, committed as used

thread_local std::size_t cloud_item_load_depth = 0;

struct cloud_load_depth_guard {
  cloud_load_depth_guard() {
    if (++cloud_item_load_depth > cloud_tree_max_depth + 1) {
      --cloud_item_load_depth;
      boost::serialization::throw_exception(
          boost::archive::archive_exception(boost::archive::archive_exception::other_exception, "tree too deep"));
    }
  }
  ~cloud_load_depth_guard() { --cloud_item_load_depth; }
};

DWORD WINAPI cloud_tree_stack_entry(LPVOID work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}

void run_on_cloud_tree_stack(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::function<void()> body = [&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  HANDLE thread = CreateThread(nullptr, cloud_tree_stack_bytes, cloud_tree_stack_entry, &body,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) throw std::runtime_error("no thread for the cloud tree archive");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (failure) std::rethrow_exception(failure);
}

std::string cloud_tree_compact_json(const boost::property_tree::ptree& page) {
  std::ostringstream out;
  boost::property_tree::write_json(out, page, false);
  std::string text = out.str();
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

bool cloud_disk_path(const std::string& path, std::string& relative) {
  static const std::string prefix = "disk:/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  relative = path.substr(prefix.size());
  return true;
}

cloud_item_ptr new_cloud_directory() {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_directory;
  item->children.emplace();
  return item;
}

}  // namespace

cloud_item::~cloud_item() {
  if (!children || children->empty()) return;
  std::vector<cloud_item_ptr> pending;
  for (auto& child : *children) pending.push_back(std::move(child.second));
  children.reset();
  while (!pending.empty()) {
    cloud_item_ptr item = std::move(pending.back());
    pending.pop_back();
    // Only the last owner takes the children; they then go without recursion.
    if (item && item.use_count() == 1 && item->children) {
      for (auto& child : *item->children) pending.push_back(std::move(child.second));
      item->children.reset();
    }
  }
}

bool cloud_item::update_from(const cloud_item& other, bool from_snapshot) {
  if (revision != 0) {
    if (from_snapshot && revision < other.revision) return false;
    if (!from_snapshot && revision > other.revision) return false;
  }
  type = other.type;
  if (type != cloud_directory) children.reset();
  sha256 = other.sha256;
  resource_id = other.resource_id;
  public_url = other.public_url;
  size = other.size;
  modified = other.modified;
  revision = other.revision;
  return true;
}

void cloud_item::assign(const cloud_item& other) { *this = other; }

template <class Archive>
void cloud_item::save(Archive& ar, unsigned int) const {
  const std::int32_t stored_type = type;
  ar << stored_type << sha256 << resource_id << size << modified << children << revision << public_url;
}

template <class Archive>
void cloud_item::load(Archive& ar, unsigned int version) {
  refuse_newer_class_version<cloud_item>(version);
  cloud_load_depth_guard depth;
  std::int32_t stored_type = cloud_none;
  ar >> stored_type >> sha256 >> resource_id >> size >> modified >> children;
  type = stored_type;
  if (version >= 1) ar >> revision;
  if (version >= 2) ar >> public_url;
}

cloud_tree::cloud_tree()
    : root_(boost::make_shared<cloud_item>()), missing_(boost::make_shared<cloud_item>()),
      locale_(cloud_time_locale()) {}

void cloud_tree::set_log(std::ostream* log) { log_ = log; }

void cloud_tree::set_on_change(change_callback callback) { on_change_ = std::move(callback); }

void cloud_tree::write_log_line(const std::string& line) const {
  if (log_) *log_ << line << std::endl;
}

void cloud_tree::clear() {
  root_ = boost::make_shared<cloud_item>();
  revision_ = 0;
  valid_ = false;
  updating_ = false;
  pending_update_ = false;
  pending_revision_ = 0;
}

void cloud_tree::set_valid(bool value) {
  valid_ = value;
  if (value) {
    updating_ = false;
    pending_update_ = false;
    pending_revision_ = 0;
  }
}

void cloud_tree::set_updating(bool value) {
  updating_ = value;
  if (value) valid_ = false;
}

void cloud_tree::set_pending_update(bool value, std::uint64_t revision) {
  pending_update_ = value;
  if (!value) {
    pending_revision_ = 0;
    return;
  }
  valid_ = false;
  if (revision == 0) return;
  pending_revision_ = pending_revision_ == 0 ? revision : std::min(pending_revision_, revision);
}

void cloud_tree::apply(const std::string& path, const cloud_item_ptr& item, bool from_snapshot) {
  const char* kind = from_snapshot ? "snapshot" : "deltas";
  dirty_ = true;
  if (path.empty()) {
    if (!root_->update_from(*item, from_snapshot))
      write_log_line(std::string("DIFF ") + kind + " skip root item update \"" + path + "\"");
    return;
  }
  const std::vector<std::string> parts = split_cloud_path(path);
  if (parts.size() > cloud_tree_max_depth) {
    write_log_line(std::string("DIFF ") + kind + " skip too deep \"" + path + "\"");
    return;
  }
  if (!root_->children) root_->children.emplace();
  cloud_item_map* level = &*root_->children;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    cloud_item_ptr& node = (*level)[parts[i]];
    if (!node || node->type != cloud_directory) node = new_cloud_directory();
    if (!node->children) node->children.emplace();
    level = &*node->children;
  }
  const std::string& name = parts.back();
  auto found = level->find(name);
  if (found == level->end()) {
    level->emplace(name, item);
  } else if (!found->second->update_from(*item, from_snapshot)) {
    write_log_line(std::string("DIFF ") + kind + " skip item update \"" + name + "\"");
    return;
  }
  if (!from_snapshot && on_change_) on_change_(path, item->modified, !item->public_url.empty(), item->revision);
}

void cloud_tree::remove(const std::string& path) {
  if (path.empty() || !root_->children) return;
  const std::vector<std::string> parts = split_cloud_path(path);
  cloud_item_map* level = &*root_->children;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto found = level->find(parts[i]);
    if (found == level->end() || found->second->type != cloud_directory || !found->second->children) return;
    level = &*found->second->children;
  }
  if (level->erase(parts.back()) != 0) dirty_ = true;
}

cloud_item_ptr cloud_tree::find(const std::string& path) {
  if (path.empty()) return root_;
  if (!root_->children) root_->children.emplace();
  const std::vector<std::string> parts = split_cloud_path(path);
  const cloud_item_map* level = &*root_->children;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto found = level->find(parts[i]);
    if (found == level->end()) return missing_;
    if (i + 1 == parts.size()) return found->second;
    if (found->second->type != cloud_directory || !found->second->children) return missing_;
    level = &*found->second->children;
  }
  return missing_;
}

cloud_item_ptr cloud_tree::read_item(const boost::property_tree::ptree& entry, const std::string& prefix) const {
  auto item = boost::make_shared<cloud_item>();
  const std::string type = entry.get<std::string>("type");
  if (type == "file") {
    item->type = cloud_file;
    item->sha256 = entry.get<std::string>(prefix + "sha256");
    item->md5 = entry.get<std::string>(prefix + "md5");
    item->size = entry.get_optional<std::int64_t>(prefix + "size").value_or(-1);
  } else if (type == "dir") {
    item->type = cloud_directory;
  } else {
    return nullptr;
  }
  item->public_url = entry.get_optional<std::string>(prefix + "public_url").value_or(std::string());
  item->resource_id = entry.get<std::string>("resource_id");
  return item;
}

namespace {

void read_cloud_item_rest(const boost::property_tree::ptree& entry, const std::string& prefix,
                          const std::locale& locale, cloud_item& item) {
  if (auto modified = entry.get_optional<std::string>(prefix + "modified"))
    item.modified = parse_cloud_time(*modified, locale);
  item.symlink = entry.get_optional<std::string>("korvex_symlink").value_or(std::string());
  if (entry.get_child_optional("share")) {
    item.share.shared = true;
    item.share.owned = entry.get_optional<std::string>("share.is_owned").value_or("") == "true";
    item.share.read_only = entry.get_optional<std::string>("share.rights").value_or("") == "r";
  }
}

}  // namespace

void cloud_tree::on_snapshot(const boost::property_tree::ptree& page) {
  if (log_) write_log_line("DIFF on_snapshot: " + cloud_tree_compact_json(page));
  for (const auto& element : page.get_child("items")) {
    const auto& entry = element.second;
    std::string path;
    if (!cloud_disk_path(entry.get<std::string>("path"), path)) continue;
    cloud_item_ptr item = read_item(entry, "");
    if (!item) continue;
    item->revision = entry.get<std::uint64_t>("revision");
    read_cloud_item_rest(entry, "", locale_, *item);
    apply(path, item, true);
  }
}

void cloud_tree::on_deltas(const boost::property_tree::ptree& page, cloud_change_map& changes) {
  if (log_) write_log_line("DIFF on_deltas: " + cloud_tree_compact_json(page));
  // This page's changes only: entries of earlier pages in the caller's map
  // were applied already.
  cloud_change_map page_changes;
  for (const auto& element : page.get_child("items")) {
    const auto& entry = element.second;
    std::string path;
    const bool on_disk = cloud_disk_path(entry.get<std::string>("path"), path);
    const auto revision = entry.get<std::uint64_t>("revision");
    const std::string change_type = entry.get<std::string>("change_type");
    if (!on_disk) continue;
    if (change_type == "deleted") {
      page_changes.emplace(revision, std::make_pair(path, cloud_item_ptr()));
      continue;
    }
    cloud_item_ptr item = read_item(entry, "resource.");
    if (!item) continue;
    item->revision = revision;
    read_cloud_item_rest(entry, "resource.", locale_, *item);
    page_changes.emplace(revision, std::make_pair(path, item));
  }
  for (const auto& change : page_changes) {
    const std::string& path = change.second.first;
    if (change.second.second) {
      if (log_)
        write_log_line("DIFF delta: " + std::to_string(change.first) + ", \"" + path + "\" updated or new");
      apply(path, change.second.second, false);
    } else {
      if (log_) write_log_line("DIFF delta: " + std::to_string(change.first) + ", \"" + path + "\" deleted");
      remove(path);
    }
  }
  changes.insert(page_changes.begin(), page_changes.end());
}

void cloud_tree::reset_after_failed_load() {
  // A new tree, but the owner's log and change callback stay bound: the
  // owner binds them once, and later pages must still reach it.
  std::ostream* log = log_;
  change_callback on_change = std::move(on_change_);
  *this = cloud_tree();
  log_ = log;
  on_change_ = std::move(on_change);
}

template <class Archive>
void cloud_tree::save(Archive& ar, unsigned int) const {
  try {
    ar << revision_;
    run_on_cloud_tree_stack([&] { ar << root_; });
  } catch (const std::exception& e) {
    write_log_line(std::string("DIFF save error \a \"") + e.what() + "\"");
    throw;
  }
  dirty_ = false;
}

template <class Archive>
void cloud_tree::load(Archive& ar, unsigned int version) {
  try {
    refuse_newer_class_version<cloud_tree>(version);
    ar >> revision_;
    run_on_cloud_tree_stack([&] { ar >> root_; });
    if (!root_) root_ = boost::make_shared<cloud_item>();
  } catch (const std::exception& e) {
    write_log_line(std::string("DIFF load error \a \"") + e.what() + "\"");
    reset_after_failed_load();
    throw;
  }
  dirty_ = false;
}

template void cloud_tree::save<project_oarchive>(project_oarchive&, unsigned int) const;
template void cloud_tree::load<project_iarchive>(project_iarchive&, unsigned int);
template void cloud_tree::save<boost::archive::binary_oarchive>(boost::archive::binary_oarchive&, unsigned int) const;
template void cloud_tree::load<boost::archive::binary_iarchive>(boost::archive::binary_iarchive&, unsigned int);

}  // namespace sarvel::core::detail
