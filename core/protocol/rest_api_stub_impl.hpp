#pragma once
// The REST stub over the core's HTTP client.
#include "core/http/http_client.hpp"
#include "core/protocol/rest_api_stub.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>
#include <mutex>
#include <set>

namespace sarvel::core::detail {

class rest_api_stub_impl : public rest_api_stub, public boost::enable_shared_from_this<rest_api_stub_impl> {
public:
  typedef boost::function<std::string()> token_function;

  // `base_url` is the REST API origin; `token`, when set and not empty, gives
  // the OAuth token that each call carries. Held by a shared pointer.
  rest_api_stub_impl(boost::shared_ptr<http_client> client, std::string base_url, token_function token = {});
  ~rest_api_stub_impl() override;

  boost::shared_ptr<request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                  const generic_request_info::parameters& query, completion done,
                                                  const std::string& log_tag, std::int64_t timeout_ms,
                                                  const std::string& body, const rest_retry_policy& policy) override;
  std::string base_url() const override;

  struct rest_api_context;

private:
  typedef boost::weak_ptr<rest_api_stub_impl> weak_self;

  void send_attempt(const boost::shared_ptr<rest_api_context>& context);
  void start_pause(const boost::shared_ptr<rest_api_context>& context);
  static void on_answer(weak_self self, boost::shared_ptr<rest_api_context> context,
                        const boost::system::error_code& error,
                        const boost::shared_ptr<generic_response_info>& response);
  static void on_pause_end(weak_self self, boost::shared_ptr<rest_api_context> context,
                           boost::shared_ptr<boost::asio::deadline_timer> timer, const boost::system::error_code& error);

  boost::shared_ptr<http_client> client_;
  std::string base_url_;
  token_function token_;
  std::mutex mutex_;
  std::set<boost::shared_ptr<boost::asio::deadline_timer>> timers_;  // pending 429 pauses
};

}  // namespace sarvel::core::detail
