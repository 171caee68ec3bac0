#include "core/managers/quick_access_item_storage.hpp"
#include "core/fs/temp_file.hpp"

#include "core/util/quick_access_items.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <windows.h>

namespace sarvel::core::detail {
namespace {

namespace pt = boost::property_tree;

constexpr std::int32_t default_screenshots_kind = 3;
constexpr std::int32_t default_downloads_kind = 4;
constexpr int favourites_list_version = 1;

quick_access_item_ptr make_default_item(std::int32_t kind) {
  return boost::make_shared<quick_access_item>(kind, std::string(), std::uint8_t(1));
}

// A value that is there but not of its type fails the whole read, as a damaged file does.
template <class T>
T read_value(const pt::ptree& tree, const char* name, T fallback) {
  return tree.get_child_optional(name) ? tree.get<T>(name) : fallback;
}

// Absent list element: an empty list and version 0.
quick_access_item_list read_item_list(const pt::ptree& root, const char* name, bool pinned, int& version) {
  quick_access_item_list list;
  version = 0;
  const auto element = root.get_child_optional(name);
  if (!element) return list;
  version = read_value<int>(*element, "Version", 0);
  for (const auto& child : *element) {
    if (child.first != "Item") continue;
    const pt::ptree& item = child.second;
    list.push_back(boost::make_shared<quick_access_item>(item.get<std::string>("Url", std::string()),
                                                         std::uint8_t(pinned ? 1 : 0),
                                                         item.get<std::string>("Id", std::string()),
                                                         read_value<std::int32_t>(item, "Type", 1), nullptr));
  }
  return list;
}

void add_item_list(pt::ptree& root, const char* name, const quick_access_item_list& list) {
  pt::ptree& element = root.add_child(name, pt::ptree());
  element.put("Version", favourites_list_version);
  for (const auto& item : list) {
    if (!item) continue;
    pt::ptree& entry = element.add_child("Item", pt::ptree());
    entry.put("Type", item->kind);
    entry.put("Id", item->title);
    entry.put("Url", item->path);
  }
}

bool list_has_kind(const quick_access_item_list& list, std::int32_t kind) {
  for (const auto& item : list)
    if (item && item->kind == kind) return true;
  return false;
}

}  // namespace

quick_access_item_storage::quick_access_item_storage(boost::filesystem::path file) : file_(std::move(file)) {}

void quick_access_item_storage::load() {
  if (file_.empty()) return;
  bool removed = false;
  try {
    pt::ptree tree;
    {
      std::lock_guard<std::mutex> lock(file_mutex_);
      boost::filesystem::ifstream input(file_, std::ios::binary);
      if (!input) throw std::runtime_error("cannot open file");
      pt::read_xml(input, tree, 0);
    }
    const auto root = tree.get_child_optional("QuickAccessSettings");
    if (!root) {
      reset_to_defaults();
      return;
    }
    // Read fully before anything is kept: a bad value further down leaves the defaults alone.
    const bool changed_flag = read_value<bool>(*root, "RecentItemsHaveBeenChanged", false);
    int pinned_version = 0;
    int recent_version = 0;
    quick_access_item_list pinned = read_item_list(*root, "Pinned", true, pinned_version);
    quick_access_item_list recent = read_item_list(*root, "Recent", false, recent_version);
    // Files older than the list version knew no system folders in the pinned list.
    if (pinned_version == 0) {
      if (!list_has_kind(pinned, default_screenshots_kind)) pinned.push_back(make_default_item(default_screenshots_kind));
      if (!list_has_kind(pinned, default_downloads_kind)) pinned.push_back(make_default_item(default_downloads_kind));
    }
    for (auto it = pinned.begin(); it != pinned.end();) {
      if (!*it || ((*it)->kind == quick_access_item::kind_by_path && (*it)->path.empty())) {
        it = pinned.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    recent_changed_ = changed_flag;
    std::lock_guard<std::mutex> lock(list_mutex_);
    pinned_ = std::move(pinned);
    recent_ = std::move(recent);
  } catch (const std::exception&) {
    // Not XML, cut short, or a value that is not of its type.
    reset_to_defaults();
    return;
  }
  if (removed) save();
}

void quick_access_item_storage::get_lists(quick_access_item_list& pinned_out,
                                          quick_access_item_list& recent_out) const {
  std::lock_guard<std::mutex> lock(list_mutex_);
  pinned_out = pinned_;
  recent_out = recent_;
}

void quick_access_item_storage::save_if_changed(const quick_access_item_list& pinned_in,
                                                const quick_access_item_list& recent_in) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    if (!items_equal_deep(pinned_in, pinned_, true)) {
      pinned_ = copy_item_list(pinned_in);
      changed = true;
    }
    if (!items_equal_deep(recent_in, recent_, true)) {
      // The first fill of an empty list is not a change the user made.
      if (!recent_changed_ && !recent_.empty() && !items_equal_deep(recent_in, recent_, false))
        recent_changed_ = true;
      recent_ = copy_item_list(recent_in);
      changed = true;
    }
  }
  if (changed || unsaved_) save();
}

void quick_access_item_storage::reset_to_defaults() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  pinned_ = quick_access_item_list{make_default_item(default_screenshots_kind), make_default_item(default_downloads_kind)};
}

void quick_access_item_storage::save() {
  if (file_.empty()) return;
  try {
    quick_access_item_list pinned;
    quick_access_item_list recent;
    get_lists(pinned, recent);
    pt::ptree tree;
    pt::ptree& root = tree.add_child("QuickAccessSettings", pt::ptree());
    root.put("RecentItemsHaveBeenChanged", recent_changed_.load() ? "true" : "false");
    add_item_list(root, "Pinned", pinned);
    add_item_list(root, "Recent", recent);
    std::lock_guard<std::mutex> lock(file_mutex_);
    // Written beside the file and moved over it in one step: a reader (another
    // start of the program) or a crash mid-write never meets half a file.
    const boost::filesystem::path temporary = tmp_file_name(file_.parent_path(), file_.filename().string());
    try {
      {
        boost::filesystem::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        if (!output) throw std::runtime_error("cannot open file");
        pt::write_xml(output, tree, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
        output.close();
        if (!output) throw std::runtime_error("cannot write file");
      }
      // A reader that has the file open (another start of the program) keeps
      // it from being replaced for a moment: tried again for up to half a second,
      // in short steps, since a read holds the file for a millisecond or two.
      bool replaced = false;
      for (int attempt = 0; attempt < 250 && !replaced; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        replaced = ::MoveFileExW(temporary.c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!replaced && ::GetLastError() != ERROR_SHARING_VIOLATION && ::GetLastError() != ERROR_ACCESS_DENIED) break;
      }
      if (!replaced) throw std::runtime_error("cannot replace file");
    } catch (...) {
      boost::system::error_code ignored;
      boost::filesystem::remove(temporary, ignored);
      throw;
    }
    unsaved_ = false;
  } catch (const std::exception&) {
    // The next save writes the lists again, changed or not.
    unsaved_ = true;
  }
}

}  // namespace sarvel::core::detail
