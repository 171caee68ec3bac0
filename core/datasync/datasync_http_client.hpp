#pragma once
// Where the DataSync client sends its requests: an interface, so that the
// client stays below the engine whose connections carry them.
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::datasync {

struct generic_request_info {
  std::string method;
  std::string base_url;  // scheme and host
  std::string path;      // unescaped: the sender escapes it
  std::map<std::string, boost::optional<std::string>> queries;
  std::map<std::string, std::string> headers;
  std::string body;
};

struct generic_response_info {
  std::int32_t status = 0;
  std::map<std::string, std::string> headers;  // names as received
  std::string body;
};

class datasync_http_client {
public:
  typedef boost::function<void(const boost::system::error_code&, const boost::shared_ptr<generic_response_info>&)>
      completion;

  virtual ~datasync_http_client() = default;
  // Returns at once; the completion runs later, at most once.
  virtual void send_request(const boost::shared_ptr<generic_request_info>& request, std::uint8_t flag,
                            const completion& done) = 0;
};

}  // namespace sarvel::datasync
