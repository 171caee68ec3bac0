#pragma once
// The REST call that the transport's own services make (the connection
// detector's probe). The REST stub of the protocol layer implements it, so
// this layer never reaches up into that one.
#include "core/http/generic_request_info.hpp"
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

// How often a call answered 429 is sent again, and how long it pauses first.
// Unset values leave the decision to the process-wide policy, and then to the
// defaults (8 attempts, pauses from 200 to 2000 ms).
struct rest_retry_policy {
  rest_retry_policy() = default;
  // false: the first 429 goes to the caller.
  explicit rest_retry_policy(bool use_default) {
    if (!use_default) retry_count = 0;
  }

  boost::optional<std::int32_t> retry_count;
  boost::optional<std::int64_t> min_pause_ms;
  boost::optional<std::int64_t> max_pause_ms;
};

// The process-wide policy (from remote configuration); replaced as a whole.
void set_rest_retry_policy(const rest_retry_policy& policy);
rest_retry_policy current_rest_retry_policy();

class rest_caller {
public:
  // The answer's JSON tree is empty when nothing was parsed.
  typedef boost::function<void(const rest_api_result&, const boost::property_tree::ptree&)> completion;

  virtual ~rest_caller() = default;
  // The completion runs once for every call the client takes, a cancelled
  // call included (as a network error), and never inside async_call: callers
  // may hold their own lock while they call.
  virtual boost::shared_ptr<request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                          const generic_request_info::parameters& query,
                                                          completion done, const std::string& log_tag,
                                                          std::int64_t timeout_ms, const std::string& body,
                                                          const rest_retry_policy& policy) = 0;
};

}  // namespace sarvel::core::detail
