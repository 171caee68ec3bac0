#pragma once
// The in-memory model of the user's cloud disk, built from the pages of the
// REST snapshot and kept current by the pages of REST deltas. No lock: the
// owner holds its own mutex around every call.
#include "core/state/cloud_item.hpp"

#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <iosfwd>
#include <locale>
#include <map>
#include <string>
#include <utility>

namespace sarvel::core::detail {

// Revision to (path, item); the item is null for a deletion.
using cloud_change_map = std::multimap<std::uint64_t, std::pair<std::string, cloud_item_ptr>>;

class cloud_tree {
public:
  // path, modified, published, revision
  using change_callback =
      boost::function<void(const std::string&, const boost::posix_time::ptime&, bool, std::uint64_t)>;

  cloud_tree();

  void set_log(std::ostream* log);
  void set_on_change(change_callback callback);

  // Both throw the property tree's errors on a missing key or a number that
  // does not convert.
  void on_snapshot(const boost::property_tree::ptree& page);
  void on_deltas(const boost::property_tree::ptree& page, cloud_change_map& changes);

  void apply(const std::string& path, const cloud_item_ptr& item, bool from_snapshot);
  void remove(const std::string& path);
  // Never null: the one missing item for an absent path.
  cloud_item_ptr find(const std::string& path);
  // Whether `find` gives a node of the tree rather than the missing item.
  bool has(const std::string& path) { return find(path) != missing_; }

  std::uint64_t revision() const { return revision_; }
  void set_revision(std::uint64_t value) { revision_ = value; }
  void clear();

  bool loaded() const { return loaded_; }
  void set_loaded(bool value) { loaded_ = value; }
  bool valid() const { return valid_; }
  void set_valid(bool value);
  bool updating() const { return updating_; }
  void set_updating(bool value);
  std::pair<bool, std::uint64_t> pending_update() const { return {pending_update_, pending_revision_}; }
  void set_pending_update(bool value, std::uint64_t revision);
  std::int32_t last_error_status() const { return last_error_status_; }
  void set_last_error_status(std::int32_t value) { last_error_status_ = value; }

  bool needs_save() const { return dirty_ && revision_ != 0; }
  void clear_dirty() { dirty_ = false; }

  // Instantiated for the project archives and Boost's stock binary ones.
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()

private:
  void reset_after_failed_load();
  cloud_item_ptr read_item(const boost::property_tree::ptree& entry, const std::string& prefix) const;
  void write_log_line(const std::string& line) const;

  cloud_item_ptr root_;
  cloud_item_ptr missing_;
  std::uint64_t revision_ = 0;
  bool loaded_ = false;
  bool valid_ = false;
  bool updating_ = false;
  bool pending_update_ = false;
  std::uint64_t pending_revision_ = 0;
  std::int32_t last_error_status_ = 0;
  mutable bool dirty_ = false;
  std::locale locale_;
  std::ostream* log_ = nullptr;
  change_callback on_change_;
};

}  // namespace sarvel::core::detail

BOOST_CLASS_VERSION(sarvel::core::detail::cloud_tree, 0)
