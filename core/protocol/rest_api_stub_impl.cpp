#include "core/protocol/rest_api_stub_impl.hpp"

#include "core/protocol/bounded_json.hpp"
#include "core/util/build_values.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace sarvel::core::detail {

namespace {

// The answer of one attempt reduced to a result and its tree.
rest_api_result reduce_rest_answer(const boost::system::error_code& error,
                                   const boost::shared_ptr<generic_response_info>& response,
                                   boost::property_tree::ptree& tree) {
  tree.clear();
  if (error || !response || response->status == 0)
    return rest_api_result(response ? response->status : 0, action_status::network_error);
  const std::int32_t status = response->status;
  if (status - status % 100 == 200) {
    rest_api_result result(status, action_status::success);
    if (status == 204 || (status == 200 && response->body.empty())) return result;
    try {
      read_bounded_json(response->body, tree);
      if (status == 202) {
        result.href_text = tree.get<std::string>("href");
        if (auto method = tree.get_optional<std::string>("method")) result.method = *method;
      }
    } catch (const std::exception&) {
      tree.clear();
      result.status = action_status::failed_to_parse;
    }
    return result;
  }
  rest_api_result result(status, action_status::bad_http_status);
  try {
    read_bounded_json(response->body, tree);
    result.message = tree.get("message", std::string());
    result.description = tree.get("description", std::string());
    result.error = tree.get("error", std::string());
  } catch (const std::exception&) {
    tree.clear();
  }
  return result;
}

constexpr std::int32_t default_retry_count = 8;
constexpr std::int64_t default_min_pause_ms = 200;
constexpr std::int64_t default_max_pause_ms = 2000;
constexpr std::uint64_t pause_floor_ms = 100;

}  // namespace

struct rest_api_stub_impl::rest_api_context {
  std::string path;
  std::string method;
  generic_request_info::parameters query;
  completion done;
  std::int64_t timeout_ms = 0;
  boost::shared_ptr<request_canceller> canceller;
  std::string body;
  rest_retry_policy policy;
  std::uint64_t retries = 0;
  std::uint64_t last_pause_ms = 0;
  boost::shared_ptr<boost::asio::deadline_timer> timer;
  std::string log_tag;
  // The process-wide policy as the call found it.
  rest_retry_policy process;

  // A negative count from the remote configuration means no retries, not a huge bound.
  std::int32_t retry_count() const {
    const std::int32_t count =
        policy.retry_count ? *policy.retry_count : process.retry_count.value_or(default_retry_count);
    return std::max(count, 0);
  }
  std::uint64_t min_pause() const {
    return static_cast<std::uint64_t>(policy.min_pause_ms ? *policy.min_pause_ms
                                                          : process.min_pause_ms.value_or(default_min_pause_ms));
  }
  std::uint64_t max_pause() const {
    return static_cast<std::uint64_t>(policy.max_pause_ms ? *policy.max_pause_ms
                                                          : process.max_pause_ms.value_or(default_max_pause_ms));
  }
};

boost::shared_ptr<rest_api_stub> make_rest_api_stub(const boost::shared_ptr<http_client>& client,
                                                    const std::string& token, const std::string& origin) {
  if (!client) return {};
  rest_api_stub_impl::token_function token_of;
  if (!token.empty()) token_of = [token] { return token; };
  return boost::make_shared<rest_api_stub_impl>(
      client, origin.empty() ? "https://" + sarvel::util::build_values::api_host() : origin, token_of);
}

rest_api_stub_impl::rest_api_stub_impl(boost::shared_ptr<http_client> client, std::string base_url,
                                       token_function token)
    : client_(std::move(client)), base_url_(std::move(base_url)), token_(std::move(token)) {}

rest_api_stub_impl::~rest_api_stub_impl() {
  std::set<boost::shared_ptr<boost::asio::deadline_timer>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers.swap(timers_);
  }
  boost::system::error_code ignored;
  for (const auto& timer : timers) timer->cancel(ignored);
}

std::string rest_api_stub_impl::base_url() const { return base_url_; }

boost::shared_ptr<request_canceller> rest_api_stub_impl::async_call(
    const std::string& resource_path, const std::string& method, const generic_request_info::parameters& query,
    completion done, const std::string& log_tag, std::int64_t timeout_ms, const std::string& body,
    const rest_retry_policy& policy) {
  auto context = boost::make_shared<rest_api_context>();
  context->path = resource_path;
  context->method = method;
  context->query = query;
  context->done = std::move(done);
  context->timeout_ms = timeout_ms;
  context->body = body;
  context->policy = policy;
  context->log_tag = log_tag;
  context->process = current_rest_retry_policy();
  send_attempt(context);
  return context->canceller;
}

void rest_api_stub_impl::send_attempt(const boost::shared_ptr<rest_api_context>& context) {
  sarvel::core::http::http_headers headers;
  headers.emplace("Accept-Encoding", "gzip");
  const std::string token = token_ ? token_() : std::string();
  if (!token.empty()) headers.emplace("Authorization", "OAuth " + token);
  auto request = boost::make_shared<generic_request_info>(context->method, base_url_, context->path, context->query,
                                                          headers, context->body, false, false);
  request->log_tag = context->log_tag;
  http_client::request_options options(true, std::string(), 0, 1, context->timeout_ms, std::string());
  weak_self self = shared_from_this();
  auto attempt = client_->async_request(
      request, options,
      [self, context](const boost::system::error_code& error,
                      const boost::shared_ptr<generic_response_info>& response) {
        on_answer(self, context, error, response);
      },
      false);
  if (!context->canceller) {
    context->canceller = attempt;
  } else if (attempt) {
    context->canceller->set_handler([attempt] { attempt->cancel(); });
    if (context->canceller->is_cancelled()) attempt->cancel();
  }
}

void rest_api_stub_impl::on_answer(weak_self self, boost::shared_ptr<rest_api_context> context,
                                   const boost::system::error_code& error,
                                   const boost::shared_ptr<generic_response_info>& response) {
  auto stub = self.lock();
  if (!stub) return;
  boost::property_tree::ptree tree;
  rest_api_result result;
  if (context->canceller && context->canceller->is_cancelled())
    result = rest_api_result(response ? response->status : 0, action_status::network_error);
  else
    result = reduce_rest_answer(error, response, tree);
  if (result.http_status == 429 && result.status == action_status::bad_http_status &&
      context->retry_count() != 0) {
    ++context->retries;
    if (context->retries < static_cast<std::uint64_t>(context->retry_count())) {
      stub->start_pause(context);
      return;
    }
  }
  if (context->done) context->done(result, tree);
}

void rest_api_stub_impl::start_pause(const boost::shared_ptr<rest_api_context>& context) {
  std::uint64_t pause = context->last_pause_ms != 0 ? context->last_pause_ms * 2 : context->min_pause();
  pause = std::max(pause, context->min_pause());
  pause = std::min(pause, context->max_pause());
  pause = std::max(pause, pause_floor_ms);
  context->last_pause_ms = pause;
  auto timer = boost::make_shared<boost::asio::deadline_timer>(client_->get_io_service());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.insert(timer);
  }
  context->timer = timer;
  weak_self self = shared_from_this();
  if (context->canceller) {
    boost::weak_ptr<boost::asio::deadline_timer> weak_timer = timer;
    context->canceller->set_handler([self, weak_timer] {
      auto stub = self.lock();
      auto pending = weak_timer.lock();
      if (!stub || !pending) return;
      boost::system::error_code ignored;
      pending->cancel(ignored);
      std::lock_guard<std::mutex> lock(stub->mutex_);
      stub->timers_.erase(pending);
    });
  }
  timer->expires_from_now(boost::posix_time::milliseconds(static_cast<std::int64_t>(pause)));
  timer->async_wait([self, context, timer](const boost::system::error_code& error) {
    on_pause_end(self, context, timer, error);
  });
  // A cancel that came before the handler was in place.
  if (context->canceller && context->canceller->is_cancelled()) {
    boost::system::error_code ignored;
    timer->cancel(ignored);
  }
}

void rest_api_stub_impl::on_pause_end(weak_self self, boost::shared_ptr<rest_api_context> context,
                                      boost::shared_ptr<boost::asio::deadline_timer> timer,
                                      const boost::system::error_code& error) {
  auto stub = self.lock();
  if (!stub) return;
  {
    std::lock_guard<std::mutex> lock(stub->mutex_);
    stub->timers_.erase(timer);
  }
  context->timer.reset();
  if (error || (context->canceller && context->canceller->is_cancelled())) {
    if (context->done) context->done(rest_api_result(0, action_status::network_error), boost::property_tree::ptree());
    return;
  }
  stub->send_attempt(context);
}

}  // namespace sarvel::core::detail
