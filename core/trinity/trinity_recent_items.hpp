#pragma once
// The recent items list's view of the index.
#include "core/state/recent_items_source.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/shared_ptr.hpp>

namespace sarvel::core::detail {

class trinity_recent_items : public recent_items_source {
public:
  explicit trinity_recent_items(const trinity& index) : index_(index) {}

  void walk_cloud_time_index(const visitor& visit) const override;
  std::string cloud_path_of(item_ref item) const override;
  std::string item_path(item_ref item) const override;
  bool is_cloud_path_synced(item_ref item) const override;
  bool published(item_ref item) const override;
  bool has_side(item_ref item, side which) const override;
  bool side_is_directory(item_ref item, side which) const override;
  boost::optional<sha256_hash> side_file_digest(item_ref item, side which) const override;
  bool has_own_record(item_ref item, record which) const override;
  bool record_is_directory(item_ref item, record which) const override;
  std::int64_t record_size(item_ref item, record which) const override;

private:
  const trinity& index_;
};

class recent_list;

// The recent-files list as the index's item cache: what the index tells about
// its items by cloud path reaches the list, read through the view above.
class recent_list_cache : public path_item_cache {
public:
  recent_list_cache(const boost::shared_ptr<recent_list>& list, const trinity& index) : list_(list), index_(index) {}

  void add_item(const std::string& cloud_path, const boost::posix_time::ptime& modified,
                const boost::filesystem::path& path, const trinity_item& item, bool included) override;
  void replace_item(const std::string& cloud_path) override;
  void clear() override;
  void on_item_changed(const trinity& index) override;

private:
  boost::shared_ptr<recent_list> list_;
  const trinity& index_;
};

}  // namespace sarvel::core::detail
