#pragma once
// The core's own error categories, action statuses, REST results and the
// error value that a transfer task keeps, logs and shows to the user.
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class core2_error_category : public boost::system::error_category {
public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};

class core_error_category : public boost::system::error_category {
public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};

const boost::system::error_category& get_core2_error_category();
const boost::system::error_category& get_core_error_category();

boost::system::error_code make_core2_error_code(int code);
boost::system::error_code make_core_error_code(int code);

// Action status of a local action or a REST call.
namespace action_status {
constexpr std::int32_t success = 0;
constexpr std::int32_t network_error = 1;
constexpr std::int32_t bad_http_status = 2;
constexpr std::int32_t failed_to_parse = 3;
constexpr std::int32_t fs_error = 4;
constexpr std::int32_t unnamed = 5;
constexpr std::int32_t conflict = 6;
constexpr std::int32_t not_enough_space = 7;
constexpr std::int32_t default_value = 8;
}  // namespace action_status

std::string action_status_to_string(std::int32_t status);
// False for the outcomes that trying again cannot change.
bool is_retryable_status(std::int32_t status);

class core2_error;

class action_base_result {
public:
  virtual ~action_base_result() = default;
  virtual bool succeeded() const = 0;
  virtual bool is_conflict() const = 0;
  virtual bool is_accepted() const = 0;
  virtual const std::string& href() const = 0;
  virtual boost::shared_ptr<core2_error> to_error() const = 0;
  virtual bool is_retryable() const = 0;
  virtual std::string to_string() const = 0;
  virtual boost::shared_ptr<action_base_result> clone() const = 0;
};

class rest_api_result : public action_base_result {
public:
  rest_api_result() = default;
  rest_api_result(std::int32_t http_status_value, std::int32_t status_value)
      : http_status(http_status_value), status(status_value) {}

  bool succeeded() const override { return status == action_status::success; }
  bool is_conflict() const override { return http_status == 409; }
  bool is_accepted() const override { return http_status == 202; }
  const std::string& href() const override { return href_text; }
  boost::shared_ptr<core2_error> to_error() const override;
  bool is_retryable() const override;
  std::string to_string() const override;
  boost::shared_ptr<action_base_result> clone() const override;
  // The link of an accepted (202) operation.
  const std::string& operation_link() const { return href_text; }

  std::int32_t http_status = 0;
  std::int32_t status = 0;
  std::string href_text;  // "href" of the answer
  std::string method;  // "method" of a 202 answer's link
  std::string message;      // in the service's user language
  std::string description;  // English
  std::string error;        // the service's error name
};

class core2_error {
public:
  core2_error() = default;
  core2_error(std::string method, const boost::system::error_code& code);
  core2_error(std::string method, const boost::system::error_code& code, std::int32_t http_status,
              std::string text, std::string details);
  core2_error(std::string method, const rest_api_result& result);
  core2_error(std::string method, std::int32_t status);

  bool failed() const;
  bool is(int n) const;
  bool is_not_enough_space() const;
  bool is_quota_exhausted() const;
  // A file of this name exists in the cloud.
  bool is_cloud_file_exists() const;
  std::int32_t get_http_status() const;
  bool is_retryable() const;

  std::string result_to_string(const std::string& language) const;
  std::string user_message(const std::string& language) const;
  std::string to_string() const;
  std::string code_message() const;

  boost::system::error_code code;
  boost::shared_ptr<rest_api_result> result;
  std::int32_t http_status = 0;
  std::string text;
  std::string details;
  std::string method;
  std::int32_t status = 0;
};

// Error 10022 (WSAEINVAL) of the system category: a service that is not
// running, an argument out of range or input that does not parse.
inline boost::system::error_code invalid_error() {
  return boost::system::error_code(10022, boost::system::system_category());
}

// How a local operation ends when its file, task or owner is gone: error 995
// (ERROR_OPERATION_ABORTED) of the system category.
inline boost::system::error_code aborted_error() {
  return boost::system::error_code(995, boost::system::system_category());
}

}  // namespace sarvel::core::detail
