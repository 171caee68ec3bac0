#pragma once
// Puts one local file into the cloud through the disk's REST API (link
// request, HEAD probe of a kept link, body PUT, name conflicts), or creates a
// cloud folder with its missing parents.
#include "core/http/generic_request_info.hpp"
#include "core/managers/progress_transfer_filter.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class http_client;
class progress_filter;
class progress_tracker;
class task2;

class uploader {
public:
  typedef boost::function<void(const boost::system::error_code&)> completion;

  virtual ~uploader() = default;
  // Returns at once; the completion is posted once, with the first failure's code.
  virtual void upload(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_filter>& filter,
                      const boost::shared_ptr<progress_tracker>& tracker, const completion& done,
                      const std::string& md5, const std::string& sha256, std::int64_t size) = 0;
  virtual void upload_directory(const boost::shared_ptr<task2>& task, const completion& done) = 0;
  virtual void cancel(std::uint32_t task_id) = 0;
};

// A server that refuses every copy name ends the chain after this number.
constexpr std::int32_t last_upload_copy_number = 10000;

// Empty when the client is. `origin` is the REST API origin (empty: the build's).
boost::shared_ptr<uploader> make_uploader(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                                          const std::string& token, const std::string& origin = {},
                                          std::int32_t last_copy_number = last_upload_copy_number);


}  // namespace sarvel::core::detail
