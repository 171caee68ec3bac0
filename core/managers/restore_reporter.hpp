#pragma once
// Tells the service about content of the cloud the core could not fetch, or
// fetched with other hashes than the index promised, so that it can repair
// its storage. Fire and forget: nothing comes back to the caller.
#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class request_canceller;
class rest_api_result;
class rest_api_stub;

enum report_reason : std::int32_t {
  download_file_404 = 0,
  download_digest_404 = 1,
  hash_conflict = 2,
  hash_conflict_on_delta_update = 3,
};

class reporter {
public:
  // What a report tells; empty texts and absent sizes are left out.
  struct values {
    report_reason reason = download_file_404;
    std::string path;  // any cloud path form
    std::string resource_id;
    std::string file_revision;
    std::string disk_revision;
    std::string local_md5;
    std::string local_sha256;
    boost::optional<std::uint64_t> local_size;
    std::string remote_md5;
    std::string remote_sha256;
    boost::optional<std::uint64_t> remote_size;
  };
  virtual ~reporter() = default;
  virtual void report(const values& v) = 0;
};

class reporter_impl : public reporter, public boost::enable_shared_from_this<reporter_impl> {
public:
  // The report's values, its path in "disk:/..." form, and its number.
  struct report_context : values {
    std::uint32_t id = 0;
  };
  typedef boost::shared_ptr<report_context> context_ptr;

  // Held by a shared pointer; the stub carries the account's token.
  reporter_impl(const boost::shared_ptr<rest_api_stub>& stub, sarvel::core::logging::log_stream& log);
  void report(const values& v) override;

private:
  typedef boost::weak_ptr<reporter_impl> weak_self;

  // The caller holds the mutex.
  void request_file_info(const context_ptr& context);
  static void on_file_info(const weak_self& self, const rest_api_result& result,
                           const boost::property_tree::ptree& reply, const context_ptr& context);
  void resolve_resource_id(const boost::property_tree::ptree& reply, report_context& context);
  void send_report(const context_ptr& context);
  static void on_report(const weak_self& self, const rest_api_result& result, const context_ptr& context);
  void log_error(const char* step, const rest_api_result& result, const report_context& context);

  boost::mutex mutex_;
  boost::shared_ptr<rest_api_stub> stub_;
  std::map<std::uint32_t, boost::shared_ptr<request_canceller>> requests_;
  std::uint32_t last_id_ = 0;
  const std::string tag_ = "REPORTER";
  sarvel::core::logging::log_stream& log_;
};

}  // namespace sarvel::core::detail
