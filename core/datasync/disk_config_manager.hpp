#pragma once
// Reads the client configuration: the public configuration database of the
// application's channel, then the user's own, whose values win key by key.
#include "core/datasync/datasync_http_client.hpp"
#include "core/datasync/datasync_manager.hpp"
#include "core/datasync/sarvel_config.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::datasync {

class disk_config_manager {
public:
  enum result_code : std::int32_t {
    ok = 0,
    info_failed = 1,
    database_not_found = 2,
    snapshot_failed = 5,
    snapshot_http_error = 6,
    snapshot_invalid = 7,
    info_http_error = 11,
  };
  typedef boost::function<void(result_code, const boost::shared_ptr<sarvel_config>&)> completion;

  static boost::shared_ptr<disk_config_manager> create(const boost::shared_ptr<datasync_http_client>& client,
                                                       const std::string& token);

  virtual ~disk_config_manager() = default;
  virtual void set_log_sink(const boost::shared_ptr<datasync_log_sink>& sink) = 0;
  // Returns at once; the completion runs once, later, with the manager's lock held.
  virtual void request_config(const std::string& platform, const std::string& owner, const std::string& prefix,
                              completion done) = 0;
};

}  // namespace sarvel::datasync
