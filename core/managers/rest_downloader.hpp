#pragma once
// Fetches one cloud file into the task's temporary download file: asks the
// REST API for a download link (unless the task kept one) and runs the GET.
#include "core/util/errors.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class http_client;
class progress_filter;
class streamed_digest;
class task2;

class downloader {
public:
  enum download_result {
    downloaded = 0,       // the GET answered 2xx or 416
    link_expired = 1,     // a kept link was refused (4xx other than 416)
    link_failed = 2,      // the link request failed or its answer was unusable
    download_failed = 3,  // the GET failed
  };
  typedef boost::function<void(download_result, const rest_api_result&, const boost::system::error_code&)>
      completion;

  virtual ~downloader() = default;
  // Returns at once; the completion runs once, on the thread of the last step,
  // never with the downloader's lock held. `streamed`, when given, hashes the
  // body as the file takes it.
  virtual void download(const boost::shared_ptr<task2>& task, const boost::shared_ptr<progress_filter>& progress,
                        const boost::shared_ptr<streamed_digest>& streamed, const completion& done) = 0;
  virtual void cancel(std::uint32_t task_id) = 0;
};

// `origin` is the REST origin (empty: the build's API host).
boost::shared_ptr<downloader> make_downloader(const boost::shared_ptr<http_client>& client, const std::string& token,
                                              const std::string& origin = {});

}  // namespace sarvel::core::detail
