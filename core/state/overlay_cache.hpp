#pragma once
// The overlay states of the sync folder's items, the marks Explorer draws over
// their icons, combined with the selective-sync rules and whether sync is on
// and the core online.
#include "core/util/event_source.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class sync_settings;

// A path (UTF-8, '/'-separated, relative to the sync root) and its visible state:
// 0 none, 1 in sync, 2 synchronising, 3 error, 4 neutral, 5 partly synced.
struct overlay_info {
  std::string path;
  std::int32_t state = 0;
};

// Answers whether a path is shown by someone who wants to hear of it.
class overlay_watch_filter {
public:
  virtual ~overlay_watch_filter() = default;
  virtual bool is_watched(const std::string& path, std::int32_t flags) = 0;
};

class overlay_cache
    : public event_source_base<boost::function<void(const overlay_info&)>, const overlay_info&> {
public:
  using listener_type = boost::function<void(const overlay_info&)>;

  explicit overlay_cache(boost::asio::io_service& io)
      : event_source_base<listener_type, const overlay_info&>(io) {}
  virtual ~overlay_cache() = default;

  virtual std::int32_t get_state(const std::string& path) = 0;
  // Stored states: 1 in sync, 2 work pending, 3 error, 4 sync switched off.
  virtual void set_state(const std::string& path, std::int32_t state) = 0;
  virtual void remove(const std::string& path, bool recursive) = 0;
  virtual void clear() = 0;
  // Returns once an update running on another thread has finished.
  virtual void barrier() = 0;
  virtual void enable() = 0;
  virtual void reset_all_states() = 0;
  virtual void set_mode(bool online) = 0;
  virtual void set_watch_filter(const boost::weak_ptr<overlay_watch_filter>& filter) = 0;
  virtual void add_path_key(const std::string& folder, std::int32_t key) = 0;
  virtual void remove_path_key(const std::string& folder, std::int32_t key) = 0;
  virtual void drop_key(std::int32_t key) = 0;
  virtual void insert_key(std::int32_t key) = 0;
  virtual void erase_key(std::int32_t key) = 0;
};

boost::shared_ptr<overlay_cache> make_overlay_cache(boost::asio::io_service& io,
                                                    const boost::shared_ptr<sync_settings>& rules);

}  // namespace sarvel::core::detail
