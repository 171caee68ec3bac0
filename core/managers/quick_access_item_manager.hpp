#pragma once
// The favourites: the pinned items the user chose and the recent items of the
// core's recent list, kept in "favorites_settings.xml" and following the cloud
// (system folders, moved, changed and deleted items).
#include "core/util/quick_access_item.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace sarvel::core::detail {

class directory_contents_getter;
class disk_info;
class quick_access_item_storage;
class recent_list;
struct directory_contents_info;
struct recent_list_event_info;

// What the manager reads of the facade. Once the facade is gone both answer empty pointers.
class quick_access_sources {
public:
  virtual ~quick_access_sources() = default;
  virtual boost::shared_ptr<detail::directory_contents_getter> directory_contents_getter() const = 0;
  virtual boost::shared_ptr<recent_list> path_item_cache() const = 0;
};

// The side the user interface uses.
class quick_access_item_manager {
public:
  typedef boost::function<void(quick_access_item_list)> list_listener;

  virtual ~quick_access_item_manager() = default;
  static boost::shared_ptr<quick_access_item_manager> create(boost::asio::io_service& io,
                                                             const boost::shared_ptr<quick_access_sources>& sources,
                                                             const boost::filesystem::path& settings_folder);
  // The facade hands over the account's disk information when it starts.
  static void attach_disk_info(const boost::shared_ptr<quick_access_item_manager>& manager,
                               const boost::shared_ptr<disk_info>& info);

  virtual void set_listeners(list_listener pinned, list_listener recent) = 0;
  virtual quick_access_item_list get_pinned_items() const = 0;
  virtual quick_access_item_list get_recent_items(bool without_pinned) const = 0;
  virtual void set_pinned_items(const quick_access_item_list& items) = 0;
  virtual void add_pinned_items(const quick_access_item_list& items) = 0;
  virtual void remove_pinned_items(const quick_access_item_list& items) = 0;
  virtual bool recent_items_have_been_changed() const = 0;
  virtual bool is_quick_access_path(const std::string& path, bool recent_only) const = 0;
};

// The side the facade uses.
class quick_access_item_manager_ex : public virtual quick_access_item_manager {
public:
  virtual void on_item_moved(const std::string& old_path, const std::string& new_path) = 0;
  virtual void on_items_deleted(const std::set<std::string>& paths) = 0;
  // Paths an applied change touched: those the cloud no longer holds leave the lists.
  virtual void on_items_changed(const std::list<std::string>& paths) = 0;
  // Runs on the manager's I/O service while the manager exists.
  virtual void set_disk_info(const boost::shared_ptr<disk_info>& info) = 0;
};

class quick_access_item_manager_impl : public quick_access_item_manager_ex,
                                       public boost::enable_shared_from_this<quick_access_item_manager_impl> {
public:
  quick_access_item_manager_impl(boost::asio::io_service& io, boost::shared_ptr<quick_access_sources> sources,
                                 const boost::filesystem::path& file);
  ~quick_access_item_manager_impl() override;

  void set_listeners(list_listener pinned, list_listener recent) override;
  quick_access_item_list get_pinned_items() const override;
  quick_access_item_list get_recent_items(bool without_pinned) const override;
  void set_pinned_items(const quick_access_item_list& items) override;
  void add_pinned_items(const quick_access_item_list& items) override;
  void remove_pinned_items(const quick_access_item_list& items) override;
  bool recent_items_have_been_changed() const override;
  bool is_quick_access_path(const std::string& path, bool recent_only) const override;

  void on_item_moved(const std::string& old_path, const std::string& new_path) override;
  void on_items_deleted(const std::set<std::string>& paths) override;
  void on_items_changed(const std::list<std::string>& paths) override;
  void set_disk_info(const boost::shared_ptr<disk_info>& info) override;

private:
  struct system_folder {
    std::string path;
    bool available = false;
    bool operator==(const system_folder& other) const {
      return path == other.path && available == other.available;
    }
  };
  // Kinds 2, 3 and 4.
  typedef std::map<std::int32_t, system_folder> system_folder_table;
  // Parent folder -> item paths awaiting its listing.
  typedef std::map<std::string, std::set<std::string>> waiting_map;

  boost::weak_ptr<quick_access_item_manager_impl> weak_self() { return shared_from_this(); }
  void apply_disk_info(const boost::shared_ptr<disk_info>& info);
  void on_disk_info_changed();
  void post_first_load_if_ready();
  void first_load();
  bool install_recent(const quick_access_item_list& list, bool first_load);
  void rebuild_recent();
  void apply_system_folders();
  void refresh_details();
  void on_listing(const boost::shared_ptr<directory_contents_info>& info);
  // Registers the listing listener on first need; empty without a getter.
  boost::shared_ptr<detail::directory_contents_getter> contents_getter();
  std::int32_t kind_of(const std::string& path) const;  // list mutex held

  void publish_pinned(bool save);
  void publish_recent();
  void request_save();
  void save_now();

  boost::asio::io_service& io_;
  const boost::shared_ptr<quick_access_sources> sources_;
  mutable std::mutex mutex_;
  std::atomic<bool> listeners_set_{false};
  std::atomic<bool> disk_info_set_{false};
  const boost::shared_ptr<quick_access_item_storage> storage_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> saved_{true};
  std::uint64_t disk_info_listener_ = 0;
  boost::weak_ptr<disk_info> disk_info_;
  system_folder_table folders_;
  boost::shared_ptr<detail::directory_contents_getter> getter_;
  std::uint64_t getter_listener_ = 0;
  waiting_map waiting_pinned_;
  waiting_map waiting_recent_;
  // Paths reported changed: an empty listing of their folder counts, unlike the details refresh.
  waiting_map waiting_changed_;
  quick_access_item_list pinned_;
  quick_access_item_list recent_;
  bool recent_set_ = false;
  std::set<std::string> pinned_urls_;
  std::set<std::string> recent_urls_;
  std::mutex rebuild_mutex_;
  boost::weak_ptr<recent_list> recent_source_;
  std::uint64_t recent_listener_ = 0;
  list_listener pinned_listener_;
  list_listener recent_listener_fn_;
};

}  // namespace sarvel::core::detail
