#pragma once
// Reads the client configuration from the configuration database. Until the
// database reader exists every manager gives the one answer set below, an
// error by default, so nothing is held.
#include "core/datasync/sarvel_config.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::datasync {

// The DataSync HTTP client over the engine; its answers arrive on the I/O service.
class datasync_http_client_impl {
public:
  explicit datasync_http_client_impl(boost::asio::io_service& io) : io_(io) {}
  boost::asio::io_service& io() { return io_; }

private:
  boost::asio::io_service& io_;
};

class disk_config_manager {
public:
  typedef boost::function<void(std::int32_t, const boost::shared_ptr<sarvel_config>&)> completion;

  static boost::shared_ptr<disk_config_manager> create(const boost::shared_ptr<datasync_http_client_impl>& client,
                                                       const std::string& token);
  // Calls the completion once, posted to the client's I/O service.
  void request_config(const std::string& platform, const std::string& client_id, const std::string& prefix,
                      const completion& done);

  // What was asked: platform, client id and prefix of each request.
  struct request_record {
    std::string platform;
    std::string client_id;
    std::string prefix;
  };
  static std::vector<request_record> requests();
  static void set_answer(std::int32_t error, const boost::shared_ptr<sarvel_config>& config);

private:
  disk_config_manager(const boost::shared_ptr<datasync_http_client_impl>& client, const std::string& token)
      : client_(client), token_(token) {}
  boost::shared_ptr<datasync_http_client_impl> client_;
  std::string token_;
};

}  // namespace sarvel::datasync
