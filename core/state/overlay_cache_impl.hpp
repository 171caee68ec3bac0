#pragma once
// The one implementation of the overlay cache.
#include "core/state/overlay_cache.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <map>
#include <unordered_set>

namespace sarvel::core::detail {

class overlay_cache_impl : public overlay_cache, public boost::enable_shared_from_this<overlay_cache_impl> {
public:
  overlay_cache_impl(boost::asio::io_service& io, const boost::shared_ptr<sync_settings>& rules);

  std::int32_t get_state(const std::string& path) override;
  void set_state(const std::string& path, std::int32_t state) override;
  void remove(const std::string& path, bool recursive) override;
  void clear() override;
  void barrier() override;
  void enable() override;
  void reset_all_states() override;
  void set_mode(bool online) override;
  void set_watch_filter(const boost::weak_ptr<overlay_watch_filter>& filter) override;
  void add_path_key(const std::string& folder, std::int32_t key) override;
  void remove_path_key(const std::string& folder, std::int32_t key) override;
  void drop_key(std::int32_t key) override;
  void insert_key(std::int32_t key) override;
  void erase_key(std::int32_t key) override;

private:
  // Lock held.
  std::int32_t visible_state(const std::string& path, std::int32_t stored);
  void publish(const std::string& path, std::int32_t visible);

  // Recursive: visible_state removes entries and reset_all_states sets them
  // while the lock is held. Taken before the rules' own lock, never after.
  boost::recursive_mutex mutex_;
  std::map<std::string, std::int32_t> states_;
  std::multimap<std::string, std::int32_t> watches_;
  std::unordered_set<std::int32_t> keys_;
  bool enabled_ = false;
  bool online_ = true;
  boost::shared_ptr<sync_settings> rules_;
  boost::weak_ptr<overlay_watch_filter> watch_filter_;
  // The weak pointer itself is not atomic; set_watch_filter does not take the cache lock.
  boost::mutex filter_mutex_;
};

}  // namespace sarvel::core::detail
