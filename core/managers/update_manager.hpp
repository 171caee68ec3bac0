#pragma once
// Finds out whether the service offers a newer build to this client, lets the
// staged rollout of the remote configuration decide whether this client takes
// it now, and downloads the installer to the caller's path and verifies its
// SHA-256. It installs nothing: the caller gets the completed record.
#include "core/util/errors.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class common_db;
class digest;
class disk_info;
class http_client;
class request_canceller;
class rest_api_stub;
struct generic_response_info;

class update_manager {
public:
  struct update_params {
    std::string prefix;  // "test", "staff", empty...: the channel and the
                         // configuration records
    std::string token;
    std::int32_t update_group = 0;
    std::int32_t current_build = 0;
    std::string installer_path;  // UTF-8
    boost::function<void(const boost::shared_ptr<update_params>&)> completion;
    // Filled in by the check.
    std::string file;  // the installer's URL
    std::int32_t server_build = 0;
    std::string sha256;  // lower-case hex
    core2_error error;
    std::int32_t download_attempts = 0;
    bool downloaded = false;
    bool download = false;
    std::int32_t cfg_update_group = -1;
    std::int32_t cfg_stable_build = 0;
  };

  virtual ~update_manager() = default;
  // One check at a time: a check while one is in flight does nothing.
  virtual void check(const update_params& params) = 0;
  // Forgets the check in flight without cancelling it: its completion still
  // comes.
  virtual void stop() = 0;
  virtual void set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) = 0;
};

class update_manager_impl : public update_manager, public boost::enable_shared_from_this<update_manager_impl> {
public:
  typedef boost::shared_ptr<update_params> params_ptr;

  // `rest_origin` empty: the build's REST API origin.
  update_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client,
                      const std::string& rest_origin = {});

  void check(const update_params& params) override;
  void stop() override;
  void set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) override;

  // "alpha" for "test", "beta" for "staff", else "stable".
  static std::string channel(const std::string& prefix);

private:
  // One check: its record, the REST stub of its version request and the
  // handle of its step in flight, which also keeps a hash calculation
  // running after stop().
  struct check_context {
    params_ptr params;
    boost::shared_ptr<rest_api_stub> stub;
    boost::shared_ptr<request_canceller> step;
  };
  typedef boost::shared_ptr<check_context> context_ptr;

  void request_update_info(const context_ptr& context);
  void on_update_version(const rest_api_result& result, const boost::property_tree::ptree& answer,
                         const context_ptr& context);
  void read_rollout(update_params& params);
  void download_installer(const context_ptr& context);
  void on_update_downloaded(const boost::system::error_code& error,
                            const boost::shared_ptr<generic_response_info>& response, const context_ptr& context);
  bool check_response(const char* method, const boost::system::error_code& error,
                      const boost::shared_ptr<generic_response_info>& response, const context_ptr& context);
  void on_hash_calculated(const boost::system::error_code& error, const boost::shared_ptr<digest>& value,
                          const context_ptr& context);
  void fail(const char* method, const context_ptr& context, const boost::system::error_code& code);
  void finish(const context_ptr& context);

  boost::recursive_mutex mutex_;
  boost::asio::io_service& io_;
  boost::shared_ptr<http_client> client_;
  std::string rest_origin_;
  boost::weak_ptr<disk_info> disk_info_;
  boost::weak_ptr<common_db> common_db_;
  context_ptr in_flight_;
  const std::string tag_ = "UPDATE";
};

// The number after the last "." (the whole text without one), read as
// std::stoi reads it; 0 when that fails.
std::int32_t parse_build_number(const std::string& text);

}  // namespace sarvel::core::detail
