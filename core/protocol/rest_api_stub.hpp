#pragma once
// The REST calls of the core: a resource path under the REST API origin, one
// result out.
#include "core/http/rest_caller.hpp"

#include <boost/property_tree/ptree_fwd.hpp>

namespace sarvel::core::detail {

class rest_api_stub : public rest_caller {
public:
  using rest_caller::completion;
  typedef boost::function<void(const rest_api_result&, const boost::property_tree::ptree&)> json_completion;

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
