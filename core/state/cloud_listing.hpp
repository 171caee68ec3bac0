#pragma once
// Lists a cloud folder and every folder below it through the REST API and
// hands each folder's contents to a callback; listeners hear `true` when
// everything asked for has been listed.
#include "core/util/directory_contents_item.hpp"
#include "core/util/event_source.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace sarvel::core::detail {

class rest_api_stub;

enum cloud_listing_status {
  cloud_listing_success = 0,
  cloud_listing_not_found = 2,
  cloud_listing_unauthorized = 4,
  cloud_listing_network_error = 5,
  cloud_listing_not_directory = 6,
  cloud_listing_failed = 7,
};

// (url as asked for, status, the folder's entries)
using cloud_listing_callback =
    boost::function<void(const std::string&, int, const boost::shared_ptr<directory_contents>&)>;

class cloud_listing : public event_source_base<boost::function<void(bool)>, bool> {
public:
  explicit cloud_listing(boost::asio::io_service& io) : event_source_base(io) {}
  virtual ~cloud_listing() = default;

  virtual void request_listing(const std::string& url, cloud_listing_callback callback) = 0;
  // Final: later requests and pages are not sent; answers on their way still complete.
  virtual void stop() = 0;
};

// Empty when the stub is.
boost::shared_ptr<cloud_listing> create_cloud_listing(const boost::shared_ptr<rest_api_stub>& stub,
                                                      boost::asio::io_service& io);

}  // namespace sarvel::core::detail
