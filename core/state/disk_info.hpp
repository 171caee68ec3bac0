#pragma once
// What the service says about the user's disk (GET /v1/disk) and about the
// desktop client's configuration (GET /v1/disk/clients/config), kept as the
// JSON documents it sent, refreshed on request, and saved to "~core_info".
#include "core/util/event_source.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace sarvel::core::detail {

class rest_api_stub;
class disk_info;

using disk_info_callback = boost::function<void(boost::shared_ptr<disk_info>)>;

class disk_info : public event_source_base<disk_info_callback, boost::shared_ptr<disk_info>> {
public:
  explicit disk_info(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~disk_info() = default;

  virtual boost::optional<std::string> login() const = 0;
  virtual boost::optional<std::string> uid() const = 0;
  virtual boost::optional<std::string> country() const = 0;
  virtual boost::optional<std::string> display_name() const = 0;
  virtual boost::optional<std::int64_t> trash_size() const = 0;
  virtual boost::optional<std::int64_t> total_space() const = 0;
  virtual boost::optional<std::int64_t> used_space() const = 0;
  virtual boost::optional<std::int64_t> max_file_size() const = 0;
  virtual boost::optional<bool> is_paid() const = 0;
  virtual boost::optional<bool> unlimited_autoupload_enabled() const = 0;
  virtual boost::optional<std::string> downloads_folder() const = 0;
  virtual boost::optional<std::string> photostream_folder() const = 0;
  virtual boost::optional<std::string> screenshots_folder() const = 0;
  virtual boost::optional<std::string> config_db_prefix() const = 0;

  virtual void refresh(disk_info_callback callback, bool force) = 0;
  virtual void refresh_config(disk_info_callback callback, bool force) = 0;
  virtual void stop() = 0;
  // The file's path in UTF-8.
  virtual bool save(const std::string& file_path) = 0;
  virtual void load(const std::string& file_path) = 0;
  virtual void clear() = 0;
};

// Seconds of a clock for the 5-second throttle; the wall clock by default.
using disk_info_clock = std::function<std::int64_t()>;

// Empty when the stub is.
boost::shared_ptr<disk_info> make_disk_info(const boost::shared_ptr<rest_api_stub>& stub,
                                            boost::asio::io_service& io, disk_info_clock clock = {});

}  // namespace sarvel::core::detail
