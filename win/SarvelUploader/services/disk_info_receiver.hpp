#pragma once
// Before an automatic login starts the core, the login flow asks the service
// for the account's disk information with the stored token: this gives that
// request a worker thread of its own and a disk-information object bound to
// the facade's HTTP client and the token.
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace sarvel::core::detail {
class disk_info;
class http_client;
}  // namespace sarvel::core::detail

class DiskInfoReceiver {
public:
  // `origin`: the REST API origin, empty for the build's one.
  DiskInfoReceiver(const boost::shared_ptr<sarvel::core::detail::http_client>& client, const std::string& token,
                   const std::string& origin = std::string());
  // Releases the request object, then stops and joins the thread.
  ~DiskInfoReceiver();
  DiskInfoReceiver(const DiskInfoReceiver&) = delete;
  DiskInfoReceiver& operator=(const DiskInfoReceiver&) = delete;

  // Empty without an HTTP client: the login flow then asks nothing.
  const boost::shared_ptr<sarvel::core::detail::disk_info>& GetDiskInfo() const { return disk_info_; }
  // The last request got no answer at all from the service (no network).
  bool ServiceUnreached() const;

private:
  CAsioThreadPool pool_;
  std::shared_ptr<std::atomic<bool>> unreached_;
  boost::shared_ptr<sarvel::core::detail::disk_info> disk_info_;
};
