#pragma once
// The facade's log upload: one PUT of a zip file of the program's logs to
// the log store, after which the file is deleted and one line goes to the
// facade's core log. The zip file is made by the caller.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace sarvel::core::detail {

class http_client;
struct generic_response_info;

// What the upload needs of the facade that starts it. The completion holds
// it only weakly: once the facade is gone the file stays and nothing is logged.
class log_upload_owner {
public:
  virtual ~log_upload_owner() = default;
  // Runs `step` holding the facade mutex.
  virtual void run_locked(const std::function<void()>& step) = 0;
  // The facade's core log ("core2.log").
  virtual std::ostream& core_log() = 0;
};

// The log store's address: "https://" + the build's log-store host + "/store_log".
std::string log_store_url();

// Starts the PUT of `zip` on `client`. The logs go to the log store of the
// build only; `store_url` stands in for it in tests.
void upload_logs(const boost::weak_ptr<log_upload_owner>& owner, http_client& client,
                 const boost::filesystem::path& zip, const std::string& store_url = log_store_url());

// The completion: deletes the file under the facade mutex and logs the outcome.
void on_logs_uploaded(const boost::weak_ptr<log_upload_owner>& owner, const boost::system::error_code& error,
                      const boost::shared_ptr<generic_response_info>& response, const boost::filesystem::path& zip);

// The core log line of an outcome, with its line end; empty when there is
// no response object.
std::string logs_uploaded_line(const boost::system::error_code& error,
                               const boost::shared_ptr<generic_response_info>& response,
                               const boost::filesystem::path& zip);

}  // namespace sarvel::core::detail
