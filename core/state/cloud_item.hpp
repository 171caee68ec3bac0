#pragma once
// One node of the in-memory model of the cloud disk. Its name is its key in
// the parent's child map; the root has none.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace boost::serialization {
class access;
}

namespace sarvel::core::detail {

enum cloud_item_type : std::int32_t { cloud_file = 0, cloud_directory = 1, cloud_none = 2 };

struct cloud_share_info {
  bool shared = false;
  bool owned = false;
  bool read_only = false;
};

struct cloud_item;
using cloud_item_ptr = boost::shared_ptr<cloud_item>;
using cloud_item_map = std::map<std::string, cloud_item_ptr>;

struct cloud_item {
  cloud_item() = default;
  cloud_item(const cloud_item&) = default;
  cloud_item& operator=(const cloud_item&) = default;
  // Takes the subtree apart level by level: a deep tree must not recurse.
  ~cloud_item();

  // The revision guard of snapshot and delta pages; md5, symlink and share
  // reach the tree only with a newly inserted item.
  bool update_from(const cloud_item& other, bool from_snapshot);
  void assign(const cloud_item& other);

  std::int32_t type = cloud_none;
  std::string sha256;
  std::string md5;
  std::string resource_id;
  std::string public_url;
  std::string symlink;
  std::int64_t size = -1;
  std::uint64_t revision = 0;
  boost::posix_time::ptime modified;
  boost::optional<cloud_item_map> children;
  cloud_share_info share;

  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace sarvel::core::detail

BOOST_CLASS_VERSION(sarvel::core::detail::cloud_item, 2)
