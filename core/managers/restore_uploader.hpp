#pragma once
// Sends the service again content it lost and lists for restoration: local
// files with exactly that content, one at a time, through links of the
// restore upload. A file whose transfer failed on the network waits and is
// tried again, up to 21 attempts.
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class http_client;
class request_canceller;
class rest_api_result;
class rest_api_stub;
struct generic_response_info;

class restore_uploader {
public:
  virtual ~restore_uploader() = default;
  // Forgets queued and waiting files that have no link yet.
  virtual void prune() = 0;
  // Queues one file unless its SHA-256 is queued or waiting already.
  virtual void upload(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
                      std::uint64_t size) = 0;
  virtual void resume() = 0;
  // Nothing new starts; requests in flight still complete.
  virtual void stop() = 0;
  // The ids recorded since the last call, and 5064 while files wait.
  virtual std::vector<std::int32_t> telemetry_events() = 0;
};

class restore_uploader_impl : public restore_uploader, public boost::enable_shared_from_this<restore_uploader_impl> {
public:
  struct restore_upload_context {
    boost::filesystem::path path;
    std::string md5;
    std::string sha256;
    std::uint64_t size = 0;
    std::string method;
    std::string href;  // empty: no link
    std::int32_t attempts = 0;
    std::uint32_t id = 0;
  };
  typedef boost::shared_ptr<restore_upload_context> context_ptr;
  typedef std::map<std::string, context_ptr> context_map;

  // How long a file that failed on the network waits.
  static boost::posix_time::time_duration default_retry_delay() { return boost::posix_time::seconds(300); }

  // Held by a shared pointer. `origin` is the REST API origin (empty: the build's).
  restore_uploader_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                        const std::string& token, sarvel::core::logging::log_stream& log,
                        const std::string& origin = {},
                        boost::posix_time::time_duration retry_delay = default_retry_delay());
  ~restore_uploader_impl() override;

  void prune() override;
  void upload(const boost::filesystem::path& path, const std::string& md5, const std::string& sha256,
              std::uint64_t size) override;
  void resume() override;
  void stop() override;
  std::vector<std::int32_t> telemetry_events() override;

private:
  typedef boost::weak_ptr<restore_uploader_impl> weak_self;

  // Every step below runs with the mutex held.
  void start_next();
  void process(const context_ptr& context);
  void request_upload_link(const context_ptr& context);
  static void on_url_received(const weak_self& self, const rest_api_result& result,
                              const boost::property_tree::ptree& reply, const context_ptr& context);
  void request_unfinished_chunk_info(const context_ptr& context);
  static void on_unfinished_chunk_info(const weak_self& self, const boost::system::error_code& error,
                                       const boost::shared_ptr<generic_response_info>& response,
                                       const context_ptr& context);
  void upload_body(const context_ptr& context, std::uint64_t offset);
  static void on_file_uploaded(const weak_self& self, const boost::system::error_code& error,
                               const boost::shared_ptr<generic_response_info>& response, const context_ptr& context);
  void on_done(const context_ptr& context);
  void on_failed(const context_ptr& context, bool retry);
  void arm_retry_timer(boost::posix_time::time_duration delay);
  static void on_retry_timer(const weak_self& self, const boost::weak_ptr<boost::asio::deadline_timer>& timer,
                             const boost::system::error_code& error);
  // False when the request could not be started (the file is dropped then).
  bool start_link_request(const context_ptr& context, const std::string& method, bool with_body,
                          std::uint64_t offset,
                          void (*handler)(const weak_self&, const boost::system::error_code&,
                                          const boost::shared_ptr<generic_response_info>&, const context_ptr&));

  boost::recursive_mutex mutex_;
  bool stopped_ = false;
  boost::asio::io_service& io_;
  boost::shared_ptr<boost::asio::deadline_timer> retry_timer_;
  context_map queue_;
  context_map postponed_;
  std::string current_key_;
  boost::shared_ptr<http_client> client_;
  std::string token_;
  boost::shared_ptr<rest_api_stub> stub_;
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> requests_;
  std::uint32_t last_id_ = 0;
  const std::string tag_ = "REST_UPLOAD";
  sarvel::core::logging::log_stream& log_;  // not written
  std::vector<std::int32_t> events_;
  boost::posix_time::time_duration retry_delay_;
};

}  // namespace sarvel::core::detail
