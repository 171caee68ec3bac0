#pragma once
// The recent items list's view of the index.
#include "core/state/recent_items_source.hpp"

namespace sarvel::core::detail {

class trinity;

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

}  // namespace sarvel::core::detail
