#pragma once
// The saved copy of the favourites lists and their file "favorites_settings.xml".
#include "core/util/quick_access_item.hpp"

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <mutex>

namespace sarvel::core::detail {

class quick_access_item_storage {
public:
  explicit quick_access_item_storage(boost::filesystem::path file);

  // A file that cannot be read as the lists gives the default pinned list; it is left as it is
  // until the next save.
  void load();
  void get_lists(quick_access_item_list& pinned_out, quick_access_item_list& recent_out) const;
  // Writes only when a list differs from the stored copy.
  void save_if_changed(const quick_access_item_list& pinned_in, const quick_access_item_list& recent_in);
  void reset_to_defaults();
  void save();
  bool recent_items_have_been_changed() const { return recent_changed_; }

private:
  const boost::filesystem::path file_;
  std::mutex file_mutex_;
  mutable std::mutex list_mutex_;
  quick_access_item_list pinned_;
  quick_access_item_list recent_;
  std::atomic<bool> recent_changed_{false};
  std::atomic<bool> unsaved_{false};  // the last save did not reach the file
};

}  // namespace sarvel::core::detail
