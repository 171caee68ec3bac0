#include "core/protocol/rest_api_stub_impl.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace sarvel::core::detail {

namespace {

// The JSON reader recurses once per nesting level, and so does the tree's
// destruction: an answer nested deeper than any the service sends would
// exhaust a worker's stack, so it fails to parse before it is read.
constexpr std::size_t json_answer_depth_limit = 256;

bool json_nesting_within_limit(const std::string& body) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_answer_depth_limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

rest_api_stub_impl::rest_api_stub_impl(boost::shared_ptr<http_client> client, std::string base_url,
                                       token_function token)
    : client_(std::move(client)), base_url_(std::move(base_url)), token_(std::move(token)) {}

rest_api_result rest_api_stub_impl::to_result(const std::string& method, const boost::system::error_code& error,
                                              const boost::shared_ptr<generic_response_info>& response) {
  rest_api_result result;
  result.method = method;
  if (error || !response || response->status == 0) {
    result.status = action_status::network_error;
    return result;
  }
  result.http_status = response->status;
  result.status = response->status >= 200 && response->status <= 299 ? action_status::success
                                                                       : action_status::bad_http_status;
  return result;
}

boost::shared_ptr<request_canceller> rest_api_stub_impl::send(const std::string& resource_path,
                                                              const std::string& method,
                                                              const generic_request_info::parameters& query,
                                                              const std::string& log_tag, std::int64_t timeout_ms,
                                                              const std::string& body, http_client::completion done) {
  sarvel::core::http::http_headers headers;
  std::string token = token_ ? token_() : std::string();
  if (!token.empty()) headers.emplace("Authorization", "OAuth " + token);
  auto request = boost::make_shared<generic_request_info>(method, base_url_, resource_path, query, headers, body,
                                                          false, false);
  request->log_tag = log_tag;
  http_client::request_options options(true, std::string(), 0, 1, timeout_ms, std::string());
  return client_->async_request(request, options, std::move(done), false);
}

boost::shared_ptr<request_canceller> rest_api_stub_impl::async_call(
    const std::string& resource_path, const std::string& method, const generic_request_info::parameters& query,
    completion done, const std::string& log_tag, std::int64_t timeout_ms, const std::string& body,
    const rest_retry_policy& /*policy: no call is sent again before the process-wide policy exists*/) {
  return send(resource_path, method, query, log_tag, timeout_ms, body,
              [method, done](const boost::system::error_code& error,
                             const boost::shared_ptr<generic_response_info>& response) {
                if (done) done(to_result(method, error, response));
              });
}

boost::shared_ptr<request_canceller> rest_api_stub_impl::async_json_call(
    const std::string& resource_path, const std::string& method, const generic_request_info::parameters& query,
    json_completion done, const std::string& log_tag, std::int64_t timeout_ms, const std::string& body,
    const rest_retry_policy& /*policy: as above*/) {
  return send(resource_path, method, query, log_tag, timeout_ms, body,
              [method, done](const boost::system::error_code& error,
                             const boost::shared_ptr<generic_response_info>& response) {
                rest_api_result result = to_result(method, error, response);
                boost::property_tree::ptree tree;
                if (response && result.status != action_status::network_error) {
                  try {
                    if (!json_nesting_within_limit(response->body))
                      throw std::runtime_error("JSON nested too deeply");
                    std::istringstream in(response->body);
                    boost::property_tree::read_json(in, tree);
                  } catch (const std::exception&) {
                    tree.clear();
                    // An error answer keeps its status whatever its body holds.
                    if (result.status == action_status::success) result.status = action_status::failed_to_parse;
                  }
                }
                if (done) done(result, tree);
              });
}

}  // namespace sarvel::core::detail
