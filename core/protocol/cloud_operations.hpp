#pragma once
// Asynchronous operations of the service (a delete, move, copy or upload
// answered 202): tracked until they end, followed through the REST list and
// each operation's own link.
#include "core/util/event_source.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class http_client;
class rest_api_stub;

struct operation_info {
  operation_info() = default;
  operation_info(std::string link_value, std::string method_value, std::int32_t kind_value, std::string source_value,
                 std::string destination_value, std::int32_t status_value)
      : kind(kind_value), source(std::move(source_value)), destination(std::move(destination_value)),
        link(std::move(link_value)), method(std::move(method_value)), status(status_value) {}

  // 0 in progress, 1 success, 2 failed, 3 not found: -1 request failed, -2 not recognised.
  bool active() const { return status != 1 && status != 2 && status != 3; }
  std::string to_string() const;

  std::int32_t kind = 0;  // 0 delete, 1 move, 2 copy, 3 upload, 4 clean trash
  std::string source;
  std::string destination;
  std::string link;
  std::string type;
  std::string method;
  std::int32_t status = 0;
  bool updating = false;
  bool type_known = false;
};

class cloud_operations : public event_source_base<boost::function<void(operation_info)>, operation_info> {
public:
  typedef boost::function<void(bool)> update_callback;

  explicit cloud_operations(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~cloud_operations() = default;

  virtual void add(operation_info operation) = 0;
  virtual std::list<operation_info> operations_for_path(const std::string& path) = 0;
  virtual bool has_operation_for_path(const std::string& path) = 0;
  virtual bool has_active_operations() = 0;
  virtual std::string poll(update_callback callback) = 0;
  virtual void cancel_update(const std::string& id) = 0;
  virtual void on_operation_status(const boost::system::error_code& error, const std::string& link) = 0;
  virtual void republish() = 0;
  virtual void stop() = 0;
};

// The throttle of list requests (5 s) and the poll period (300 s), for tests.
struct cloud_operations_timing {
  std::chrono::milliseconds list_spacing{5000};
  std::chrono::milliseconds poll_period{300000};
};

// The stub carries the token; status requests go to the HTTP client with it,
// but only to https links on the stub's REST origin.
boost::shared_ptr<cloud_operations> make_cloud_operations(boost::asio::io_service& io,
                                                          const boost::shared_ptr<http_client>& client,
                                                          const boost::shared_ptr<rest_api_stub>& stub,
                                                          const std::string& token, std::ostream& log,
                                                          cloud_operations_timing timing = {});

}  // namespace sarvel::core::detail
