// The upload of the zipped logs to the log store.
#include "core/engine/facade_log_upload.hpp"

#include "core/engine/core_application.hpp"

#include "core/fs/path_rules.hpp"
#include "core/http/http_client.hpp"
#include "core/util/build_values.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/io/quoted.hpp>
#include <boost/make_shared.hpp>

#include <sstream>

namespace sarvel::core::detail {

std::string log_store_url() { return "https://" + sarvel::util::build_values::log_store_host() + "/store_log"; }

void upload_logs(const boost::weak_ptr<log_upload_owner>& owner, http_client& client,
                 const boost::filesystem::path& zip, const std::string& store_url) {
  sarvel::core::http::http_headers headers;
  headers.emplace("X-Filename", path_to_utf8(zip.filename()));
  auto request = boost::make_shared<generic_request_info>("PUT", store_url, headers, std::string(), false, nullptr,
                                                          false);
  request->log_tag = "UPLOAD_LOGS";
  // No redirect is followed: it would send the logs on to wherever the
  // answer points.
  http_client::request_options options(true, std::string(), 0, 0, 0, std::string());
  options.upload_path = wide_to_utf8(zip.wstring());
  options.upload_offset = 0;
  client.async_request(
      request, options,
      [owner, zip](const boost::system::error_code& error, const boost::shared_ptr<generic_response_info>& response) {
        on_logs_uploaded(owner, error, response, zip);
      },
      false);
}

void on_logs_uploaded(const boost::weak_ptr<log_upload_owner>& owner, const boost::system::error_code& error,
                      const boost::shared_ptr<generic_response_info>& response, const boost::filesystem::path& zip) {
  const auto facade = owner.lock();
  if (!facade) return;
  facade->run_locked([&] {
    boost::system::error_code ignored;
    boost::filesystem::remove(zip, ignored);
    const std::string line = logs_uploaded_line(error, response, zip);
    if (!line.empty()) facade->core_log() << line << std::flush;
  });
}

std::string logs_uploaded_line(const boost::system::error_code& error,
                               const boost::shared_ptr<generic_response_info>& response,
                               const boost::filesystem::path& zip) {
  std::ostringstream line;
  if (error)
    line << "UPLOAD_LOGS\a  ERROR " << error.message();
  else if (!response)
    return std::string();
  else if (response->status < 200 || response->status > 299)
    line << "UPLOAD_LOGS\a  ERROR " << response->status;
  else
    line << "UPLOAD_LOGS" << "OK";
  // The path as its stream output writes it ('&' escapes), in UTF-8, quoted once more.
  line << ", \"" << boost::io::quoted(wide_to_utf8(zip.wstring()), '&') << "\"\n";
  return line.str();
}

// The facade's own road: its HTTP client, its mutex and its core log.
void core_application::run_locked(const std::function<void()>& step) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  step();
}

void core_application::upload_logs(const boost::filesystem::path& zip) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!http_client_value) return;
  detail::upload_logs(boost::weak_ptr<detail::log_upload_owner>(weak_from_this()), *http_client_value, zip,
                      log_store_address);
}

}  // namespace sarvel::core::detail
