/*
 * Declares a list that copies what it needs from a recent_items_source into two double-indexed
 * containers and announces changes through its event_source_base. The source is passed to each
 * call and not kept. One mutex guards the state: public methods lock it, private helpers run with
 * it held. rebuild merges the whole index, while add_item and remove_item follow single changes
 * between rebuilds.
 */
#pragma once
// The most recently changed files and folders of the synchronised tree, by the
// modification time the cloud reports, for the quick-access lists; listeners
// hear of changes at most once every 2 seconds.
#include "core/util/directory_contents_item.hpp"
#include "core/state/recent_items_source.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {

// Says only that the lists changed.
struct recent_list_event_info {};

// Must be owned by a boost::shared_ptr before its first change, because arming the timer calls
// shared_from_this.
class recent_list
    : public event_source_base<boost::function<void(const recent_list_event_info&)>, const recent_list_event_info&>,
      public boost::enable_shared_from_this<recent_list> {
public:
  using listener_type = boost::function<void(const recent_list_event_info&)>;
  using item_ptr = boost::shared_ptr<directory_contents_item>;
  using item_map = std::map<std::string, item_ptr>;
  using item_ref = recent_items_source::item_ref;

  // A later time first; not-a-date-time after every real time.
  struct newer_first {
    bool operator()(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) const;
  };

  // The limits are fixed for the list's life. io is kept by reference for the timer and must
  // outlive the list.
  recent_list(std::int32_t file_limit, std::int32_t folder_limit, boost::asio::io_service& io);
  ~recent_list();

  void rebuild(const recent_items_source& trinity);
  // key is the cloud path that identifies the entry; path is only stored in the item.
  void add_item(const std::string& key, const boost::posix_time::ptime& modified, const std::string& path,
                const recent_items_source& trinity, item_ref item, bool not_synced);
  void remove_item(const std::string& key, const recent_items_source& trinity);
  // Files and folders together by cloud path; the items are shared, not copied.
  boost::shared_ptr<item_map> export_items() const;
  void clear();
  void set_owner(void* owner);

private:
  // modified orders the time index, so it may change only through the container's modify, together
  // with item.
  struct entry {
    std::string key;
    boost::posix_time::ptime modified;
    item_ptr item;
  };
  using entry_set = boost::multi_index_container<
      entry, boost::multi_index::indexed_by<
                 boost::multi_index::ordered_unique<boost::multi_index::member<entry, std::string, &entry::key>>,
                 boost::multi_index::ordered_non_unique<
                     boost::multi_index::member<entry, boost::posix_time::ptime, &entry::modified>, newer_first>>>;

  // Mutex held.
  bool refill(const recent_items_source& trinity);
  // True when the lists changed and listeners should hear of it.
  bool upsert(const std::string& key, const boost::posix_time::ptime& modified, const std::string& path,
              const recent_items_source& trinity, item_ref item, bool folder, bool not_synced, bool published);
  item_ptr make_item(const std::string& key, const boost::posix_time::ptime& modified, const std::string& path,
                     const recent_items_source& trinity, item_ref item, bool folder, bool not_synced,
                     bool published) const;
  // True when an entry was dropped.
  bool trim();
  void schedule_notification();
  void notify_now();
  static void on_timer(const boost::weak_ptr<recent_list>& weak_self, const boost::system::error_code& error);

  static bool is_folder(const recent_items_source& trinity, item_ref item);
  static bool is_unusable(const recent_items_source& trinity, item_ref item);

  const std::int32_t file_limit_;
  const std::int32_t folder_limit_;
  entry_set files_;
  entry_set folders_;
  // Mutable so that the const export_items can lock it.
  mutable boost::mutex mutex_;
  boost::asio::io_service& io_;
  // Set only while a notification is waiting; a null pointer lets the next change schedule one.
  boost::shared_ptr<boost::asio::deadline_timer> timer_;
  // Not-a-date-time until the first notification, which therefore goes out without a wait.
  boost::posix_time::ptime last_notification_;
  void* owner_ = nullptr;
};

}  // namespace sarvel::core::detail
