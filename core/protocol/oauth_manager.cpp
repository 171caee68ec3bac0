#include "core/protocol/oauth_manager.hpp"

#include "core/http/http_client.hpp"
#include "core/util/build_values.hpp"
#include "core/util/url_escape.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/weak_ptr.hpp>

#include <sstream>

namespace sarvel::core::detail {

namespace {

bool oauth_read_json(const std::string& body, boost::property_tree::ptree& tree) {
  // Token answers are flat; anything nested this deep is not one.
  std::size_t depth = 0;
  for (const char c : body)
    if ((c == '{' || c == '[') && ++depth > 256) return false;
  try {
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
    return true;
  } catch (const std::exception&) {
    tree.clear();
    return false;
  }
}

}  // namespace

std::string oauth_token_form(const oauth_token_request_parameters& p) {
  std::string form = "grant_type=password&username=" + url_escape_reserved(p.username) +
                     "&password=" + url_escape_reserved(p.password) + "&client_id=" + p.client_id +
                     "&client_secret=" + p.client_secret;
  // The answer is typed by the user and the key comes from the server: escaped like the rest, so that an "&"
  // in either cannot add a field of its own.
  if (!p.captcha_key.empty())
    form += "&x_captcha_key=" + url_escape_reserved(p.captcha_key) +
            "&x_captcha_answer=" + url_escape_reserved(p.captcha_answer);
  return form;
}

class oauth_manager_impl : public oauth_manager, public boost::enable_shared_from_this<oauth_manager_impl> {
public:
  oauth_manager_impl(boost::shared_ptr<http_client> client, std::string token_url)
      : client_(std::move(client)), token_url_(std::move(token_url)) {}

  boost::shared_ptr<request_canceller> request_token(const oauth_token_request_parameters& parameters,
                                                     token_handler handler) override {
    auto request = boost::make_shared<generic_request_info>("POST", token_url_, sarvel::core::http::http_headers(),
                                                            oauth_token_form(parameters), false, nullptr, false);
    request->log_tag = "AUTH";
    http_client::request_options options(true, std::string(), 0, 1, 0, std::string());
    boost::weak_ptr<oauth_manager_impl> self = shared_from_this();
    return client_->async_request(
        request, options,
        [self, handler](const boost::system::error_code& error,
                        const boost::shared_ptr<generic_response_info>& response) {
          if (auto manager = self.lock()) manager->on_token(error, response, handler);
        },
        true);
  }

private:
  void on_token(const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response,
                const token_handler& handler) {
    oauth_token_result result;
    if (response) result.http_status = response->status;
    if (error || !response || response->status == 0) {
      result.kind = oauth_token_result::failed;
      result.error_code = oauth_token_result::no_answer;
      if (handler) handler(result);
      return;
    }
    boost::property_tree::ptree tree;
    const std::int32_t status = response->status;
    if (status - status % 100 == 200) {
      if (oauth_read_json(response->body, tree)) {
        result.access_token = tree.get("access_token", std::string());
        result.kind = oauth_token_result::token_received;
        result.lifetime = tree.get("expires_in", std::string());
        result.uid = tree.get("uid", std::string());
      } else {
        result.kind = oauth_token_result::failed;
        result.error_code = oauth_token_result::unreadable_answer;
      }
      if (handler) handler(result);
      return;
    }
    result.kind = oauth_token_result::failed;
    result.error_code = oauth_token_result::error_status;
    if (oauth_read_json(response->body, tree)) {
      result.error_description = tree.get("error_description", std::string());
      if (tree.get("error", std::string()) == "invalid_grant") {
        result.kind = oauth_token_result::denied;
        result.error_code = oauth_token_result::no_error;
      }
      const std::string key = tree.get("x_captcha_key", std::string());
      const std::string url = tree.get("x_captcha_url", std::string());
      if (!key.empty() && !url.empty()) {
        auto captcha = boost::make_shared<oauth_token_result::oauth_captcha>();
        captcha->captcha_key = key;
        captcha->picture_url = url;
        request_captcha(captcha, handler);
        return;
      }
    }
    if (handler) handler(result);
  }

  // Asked without credentials of any kind.
  void request_captcha(const boost::shared_ptr<oauth_token_result::oauth_captcha>& captcha,
                       const token_handler& handler) {
    auto request = boost::make_shared<generic_request_info>("GET", captcha->picture_url,
                                                            sarvel::core::http::http_headers(), std::string(), false,
                                                            nullptr, false);
    request->log_tag = "AUTH captcha";
    http_client::request_options options(true, std::string(), 5, 0, 0, std::string());
    boost::weak_ptr<oauth_manager_impl> self = shared_from_this();
    client_->async_request(
        request, options,
        [self, captcha, handler](const boost::system::error_code& error,
                                 const boost::shared_ptr<generic_response_info>& response) {
          if (!self.lock()) return;
          oauth_token_result result;
          result.kind = oauth_token_result::captcha;
          if (response) result.http_status = response->status;
          if (error || !response || response->status == 0) {
            result.error_code = oauth_token_result::no_answer;
          } else if (response->status - response->status % 100 == 200) {
            if (response->body.empty()) {
              result.error_code = oauth_token_result::empty_captcha;
            } else {
              captcha->picture = boost::make_shared<std::vector<char>>(response->body.begin(), response->body.end());
              for (const auto& header : response->headers)
                if (boost::iequals(header.first, "Content-Type")) captcha->content_type = header.second;
              result.captcha_info = captcha;
            }
          } else {
            result.error_code = oauth_token_result::error_status;
            boost::property_tree::ptree tree;
            if (oauth_read_json(response->body, tree))
              result.error_description = tree.get("error_description", std::string());
          }
          if (handler) handler(result);
        },
        false);
  }

  boost::shared_ptr<http_client> client_;
  std::string token_url_;
};

boost::shared_ptr<oauth_manager> make_oauth_manager(const boost::shared_ptr<http_client>& client) {
  if (!client) return {};
  return boost::make_shared<oauth_manager_impl>(client,
                                                "https://" + sarvel::util::build_values::oauth_host() + ":443/token");
}

}  // namespace sarvel::core::detail
