#pragma once
// The configuration manager's implementation: its steps are public for the
// benchmark, which times the reading of a snapshot into a configuration.
#include "core/datasync/disk_config_manager.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>

namespace sarvel::datasync {

class disk_config_manager_impl : public disk_config_manager,
                                 public boost::enable_shared_from_this<disk_config_manager_impl> {
public:
  // One request's state, copied into each of its DataSync requests.
  struct context {
    std::string platform;
    std::string owner;
    std::string prefix;
    std::int32_t stage = 0;
    boost::shared_ptr<sarvel_config> config;
    completion handler;
  };

  disk_config_manager_impl(const boost::shared_ptr<datasync_http_client>& client, const std::string& token);

  void set_log_sink(const boost::shared_ptr<datasync_log_sink>& sink) override;
  void request_config(const std::string& platform, const std::string& owner, const std::string& prefix,
                      completion done) override;

  static std::string database_id(const context& request);
  // The "common" and platform records' fields; a non-text value throws boost::bad_get.
  static boost::shared_ptr<sarvel_config> read_config(const database_snapshot& snapshot, const context& request);
  static void merge_config_values(const sarvel_config& from, sarvel_config& into);

private:
  boost::weak_ptr<disk_config_manager_impl> weak_self();
  void request_info(const context& request);
  void on_info(datasync_op_result result, long status, const context& request);
  void request_snapshot(const context& request);
  void on_snapshot(datasync_op_result result, const boost::shared_ptr<database_snapshot>& snapshot,
                   const context& request);

  boost::recursive_mutex lock_;
  boost::shared_ptr<datasync_manager> client_;
  database_context context_;
  boost::shared_ptr<datasync_log_sink> sink_;
};

}  // namespace sarvel::datasync
