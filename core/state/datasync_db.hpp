#pragma once
// The client's copy of one DataSync database: the service's JSON kept as a
// property tree, deltas applied through a working copy, and the flags of its
// update client.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

// The tree's "revision"; absent when missing or not a number.
boost::optional<std::int64_t> datasync_tree_revision(const boost::property_tree::ptree& tree);

class datasync_db {
public:
  struct datasync_db_updater {
    explicit datasync_db_updater(boost::property_tree::ptree copy) : tree(std::move(copy)) {}
    boost::property_tree::ptree tree;
  };
  typedef boost::shared_ptr<boost::unique_lock<boost::recursive_mutex>> lock_holder;

  explicit datasync_db(std::string id);

  // Every call below expects the caller to hold this lock.
  lock_holder lock();

  bool updated() const { return updated_; }
  void set_updated(bool value);
  bool in_progress() const { return in_progress_; }
  void set_in_progress(bool value);
  bool pending() const { return pending_; }
  void set_pending(bool value);
  std::int32_t last_deltas_status() const { return last_deltas_status_; }
  void set_last_deltas_status(std::int32_t status) { last_deltas_status_ = status; }

  // Empties the snapshot and clears the three flags; a half-built working
  // copy goes too, so a later answer cannot build on it.
  void reset();
  boost::optional<std::int64_t> revision() const;
  boost::optional<std::int64_t> pending_revision() const;

  const std::string& id() const { return id_; }
  const std::string& short_id() const { return short_id_; }
  std::string snapshot_url() const;
  std::string deltas_url() const;

  // Compact JSON of the snapshot without line ends ("{}" when empty).
  std::string to_json() const;
  // Ignored when the tree names another database.
  void set_snapshot(const boost::property_tree::ptree& tree);
  // One deltas answer. False when it does not apply (the snapshot unchanged);
  // throws the tree's bad-path error when an array it needs is missing, and
  // then the working copy is dropped as well.
  bool apply_deltas(const boost::property_tree::ptree& answer);
  // Records of "records.items" of that collection, in array order.
  std::vector<const boost::property_tree::ptree*> find_records(const std::string& collection_id) const;

  const boost::property_tree::ptree& snapshot() const { return snapshot_; }

private:
  boost::recursive_mutex mutex_;
  boost::shared_ptr<datasync_db_updater> working_copy_;
  boost::property_tree::ptree snapshot_;
  bool updated_ = false;
  bool in_progress_ = false;
  bool pending_ = false;
  std::int32_t last_deltas_status_ = 0;
  std::string id_;
  std::string short_id_;
};

}  // namespace sarvel::core::detail
