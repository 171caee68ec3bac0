#pragma once
// What the push consumers ask of the sync core, which lies above this
// library; the core implements it and the consumers hold it weakly.
#include "core/util/core_event.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class push_core {
public:
  virtual ~push_core() = default;

  // Readiness; the callers of the operations below hold the core mutex.
  virtual bool can_sync() const = 0;
  virtual void post_event(const core_event& event) = 0;
  virtual bool index_loaded() const = 0;
  virtual std::string queue_root_index_request(std::uint8_t mode, const boost::posix_time::time_duration& delay) = 0;
  virtual std::pair<boost::filesystem::path, std::string> find_synced_prefix(const std::string& cloud_path) const = 0;
  // Takes the core mutex itself.
  virtual void on_push_state_changed(bool connected, bool keep_stored) = 0;
  virtual void on_notifications_revision(std::int32_t revision) = 0;
  virtual void on_config_db_revision(const std::string& database_id, std::int32_t revision) = 0;

  virtual sarvel::core::logging::log_stream& core_log() = 0;
  virtual boost::recursive_mutex& core_mutex() = 0;
  // The core I/O thread's service, and the one the core's thread pool runs.
  virtual boost::asio::io_service& core_io_service() = 0;
  virtual boost::asio::io_service& pool_io_service() = 0;
};

}  // namespace sarvel::core::detail
