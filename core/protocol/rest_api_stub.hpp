#pragma once
// The REST calls of the core: a resource path under the REST API origin, one
// result out.
#include "core/protocol/generic_request_info.hpp"
#include "core/util/errors.hpp"
#include "core/util/event_source.hpp"

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

// How often a failed call is sent again. Unset values leave the decision to
// the process-wide policy.
struct rest_retry_policy {
  explicit rest_retry_policy(bool use_default) {
    if (!use_default) retry_count = 0;
  }

  boost::optional<std::int32_t> retry_count;
  boost::optional<std::vector<std::int64_t>> pauses_ms;
};

class rest_api_stub {
public:
  typedef boost::function<void(const rest_api_result&)> completion;
  typedef boost::function<void(const rest_api_result&, const boost::property_tree::ptree&)> json_completion;

  virtual ~rest_api_stub() = default;
  // The completion runs once for every call the client takes, a cancelled
  // call included (as a network error), and never inside async_call: callers
  // may hold their own lock while they call.
  virtual boost::shared_ptr<request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                          const generic_request_info::parameters& query,
                                                          completion done, const std::string& log_tag,
                                                          std::int64_t timeout_ms, const std::string& body,
                                                          const rest_retry_policy& policy) = 0;
  // The same call for a JSON answer: the completion also gets the body as a
  // tree (empty when nothing parsed). A 2xx answer whose body does not parse
  // ends as failed_to_parse; other answers keep their status.
  virtual boost::shared_ptr<request_canceller> async_json_call(const std::string& resource_path,
                                                               const std::string& method,
                                                               const generic_request_info::parameters& query,
                                                               json_completion done, const std::string& log_tag,
                                                               std::int64_t timeout_ms, const std::string& body,
                                                               const rest_retry_policy& policy) = 0;
};

}  // namespace sarvel::core::detail
