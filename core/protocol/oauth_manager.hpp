#pragma once
// The user's OAuth token by the password grant; a captcha the server asks for
// is fetched and handed to the caller with its key.
#include "core/util/event_source.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class http_client;

struct oauth_token_request_parameters {
  std::string username;
  std::string password;
  std::string client_id;
  std::string client_secret;
  std::string captcha_key;  // empty when no captcha was shown
  std::string captcha_answer;
};

struct oauth_token_result {
  enum kind_type { failed = 0, denied = 1, token_received = 2, captcha = 3, nothing_yet = 4 };
  enum error_type {
    empty_captcha = 2,
    no_answer = 3,
    unreadable_answer = 4,
    error_status = 5,
    no_error = 6,
  };

  struct oauth_captcha {
    boost::shared_ptr<std::vector<char>> picture;
    std::string content_type;
    std::string captcha_key;
    std::string picture_url;
  };

  std::int32_t kind = nothing_yet;
  std::int32_t error_code = no_error;
  std::string access_token;
  std::string lifetime;  // "expires_in" as the server wrote it
  std::string uid;
  std::string error_description;
  std::int32_t http_status = 0;
  boost::shared_ptr<oauth_captcha> captcha_info;
};

class oauth_manager {
public:
  typedef boost::function<void(const oauth_token_result&)> token_handler;

  virtual ~oauth_manager() = default;
  virtual boost::shared_ptr<request_canceller> request_token(const oauth_token_request_parameters& parameters,
                                                             token_handler handler) = 0;
};

// The form body of the token request.
std::string oauth_token_form(const oauth_token_request_parameters& parameters);

// Over the build's token endpoint, "https://<OAuth host>:443/token".
boost::shared_ptr<oauth_manager> make_oauth_manager(const boost::shared_ptr<http_client>& client);

}  // namespace sarvel::core::detail
