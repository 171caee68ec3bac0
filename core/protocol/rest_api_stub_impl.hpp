#pragma once
// The REST stub over the core's HTTP client.
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub.hpp"

namespace sarvel::core::detail {

class rest_api_stub_impl : public rest_api_stub {
public:
  typedef boost::function<std::string()> token_function;

  // `base_url` is the REST API origin; `token`, when set and not empty, gives
  // the OAuth token that each call carries.
  rest_api_stub_impl(boost::shared_ptr<http_client> client, std::string base_url, token_function token = {});

  boost::shared_ptr<request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                  const generic_request_info::parameters& query, completion done,
                                                  const std::string& log_tag, std::int64_t timeout_ms,
                                                  const std::string& body, const rest_retry_policy& policy) override;
  boost::shared_ptr<request_canceller> async_json_call(const std::string& resource_path, const std::string& method,
                                                       const generic_request_info::parameters& query,
                                                       json_completion done, const std::string& log_tag,
                                                       std::int64_t timeout_ms, const std::string& body,
                                                       const rest_retry_policy& policy) override;

  // A transport failure (cancel and time-out included) is a network error;
  // any HTTP answer keeps its status.
  static rest_api_result to_result(const std::string& method, const boost::system::error_code& error,
                                   const boost::shared_ptr<generic_response_info>& response);

private:
  boost::shared_ptr<request_canceller> send(const std::string& resource_path, const std::string& method,
                                            const generic_request_info::parameters& query,
                                            const std::string& log_tag, std::int64_t timeout_ms,
                                            const std::string& body, http_client::completion done);

  boost::shared_ptr<http_client> client_;
  std::string base_url_;
  token_function token_;
};

}  // namespace sarvel::core::detail
