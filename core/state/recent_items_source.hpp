#pragma once
// What the recent items list reads of the index of local and cloud items.
// The index implements it; this library never sees the index itself.
#include "core/util/hash.hpp"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class recent_items_source {
public:
  // Names one item of the index; null names none (the index's end).
  using item_ref = const void*;
  // The index's entry and its cloud modification time; false stops the walk.
  using visitor = boost::function<bool(item_ref, const boost::posix_time::ptime&)>;

  // The three records an item may have of its own.
  enum class record { local, cloud, synced };
  // The two sides; a side may only refer to the synced record.
  enum class side { local, cloud };

  virtual ~recent_items_source() = default;

  // The index by cloud modification time, newest first, not-a-date-time last.
  virtual void walk_cloud_time_index(const visitor& visit) const = 0;
  // Each component's cloud name joined with '/'; empty when it cannot be formed.
  virtual std::string cloud_path_of(item_ref item) const = 0;
  // The names of the entry and its parents joined, as the index keeps them.
  virtual std::string item_path(item_ref item) const = 0;
  // The selective-sync rules sync the item's cloud path.
  virtual bool is_cloud_path_synced(item_ref item) const = 0;
  // The item's cloud item has a public link.
  virtual bool published(item_ref item) const = 0;

  virtual bool has_side(item_ref item, side which) const = 0;
  // A side that refers to the synced record answers from that record.
  virtual bool side_is_directory(item_ref item, side which) const = 0;
  // The SHA-256 of the side's file data; none when it has no file data.
  virtual boost::optional<sha256_hash> side_file_digest(item_ref item, side which) const = 0;

  virtual bool has_own_record(item_ref item, record which) const = 0;
  // Flag 2 of the record's packed kind word.
  virtual bool record_is_directory(item_ref item, record which) const = 0;
  // The local file size for the local record.
  virtual std::int64_t record_size(item_ref item, record which) const = 0;
};

}  // namespace sarvel::core::detail
