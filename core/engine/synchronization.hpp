#pragma once
// The switch through which the user interface turns syncing on and off as a
// whole and asks or changes the sync state of single cloud folders. A thin
// forward to the engine; it keeps the results of changes still being applied.
#include "core/engine/core_impl.hpp"
#include "core/sharing/synchronization_event.hpp"
#include "core/util/event_source.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class synchronization_state;

// What a list of folders holds as a whole: flags of one byte each.
struct aggregate_sync_state {
  std::uint8_t has_partial = 0;
  std::uint8_t has_unsynced = 0;
  std::uint8_t all_local = 1;
  std::uint8_t root_state = 0;
};

// Listeners hear every synchronization event of the engine.
class synchronization
    : public event_source_base<boost::function<void(const synchronization_event&)>, const synchronization_event&> {
public:
  explicit synchronization(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~synchronization() = default;

  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual bool is_enabled() = 0;
  // The engine's picture of the running transfers.
  virtual boost::shared_ptr<core_impl::sync_status> status() = 0;
  virtual boost::shared_ptr<synchronization_state> state() = 0;
  virtual aggregate_sync_state aggregate_state(const std::vector<std::string>& urls, bool check_local) = 0;
  // Change results: 0 the index is not ready, 1 no change, 6 being applied (also: on the ignore
  // list); 2, 3 and 5 further outcomes.
  virtual std::int32_t set_sync(const std::string& url, bool on) = 0;
  virtual std::int32_t path_state(const std::string& url) = 0;
  virtual std::int32_t invert_sync(const std::string& url, bool on) = 0;
  virtual boost::filesystem::path local_path_of_url(const std::string& url, bool not_excluded) = 0;
  virtual std::string url_of_local_path(const boost::filesystem::path& path) = 0;
  virtual void refresh_local_path(const boost::filesystem::path& path, bool flag) = 0;
  virtual void rescan_cloud_path(const std::string& cloud_path) = 0;
};

class synchronization_impl : public synchronization, public boost::enable_shared_from_this<synchronization_impl> {
public:
  synchronization_impl(const boost::shared_ptr<core_impl>& engine, boost::asio::io_service& io, std::int32_t tag);
  ~synchronization_impl() override;

  void enable() override;
  void disable() override;
  bool is_enabled() override;
  boost::shared_ptr<core_impl::sync_status> status() override;
  boost::shared_ptr<synchronization_state> state() override;
  aggregate_sync_state aggregate_state(const std::vector<std::string>& urls, bool check_local) override;
  std::int32_t set_sync(const std::string& url, bool on) override;
  std::int32_t path_state(const std::string& url) override;
  std::int32_t invert_sync(const std::string& url, bool on) override;
  boost::filesystem::path local_path_of_url(const std::string& url, bool not_excluded) override;
  std::string url_of_local_path(const boost::filesystem::path& path) override;
  void refresh_local_path(const boost::filesystem::path& path, bool flag) override;
  void rescan_cloud_path(const std::string& cloud_path) override;

  // The engine's events: a settled change leaves the cache, then listeners hear it.
  void relay(const synchronization_event& event);

  std::mutex sync_mutex;
  std::map<std::string, std::int32_t> result_cache;
  boost::shared_ptr<core_impl> engine;
  const std::int32_t tag;
  boost::shared_ptr<synchronization_state> state_object;
};

// Made and attached to the engine: the engine publishes into its state and tells it its events.
boost::shared_ptr<synchronization> make_synchronization(const boost::shared_ptr<core_impl>& engine,
                                                        boost::asio::io_service& io, std::int32_t tag);

}  // namespace sarvel::core::detail
