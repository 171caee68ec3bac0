#pragma once
// Finds the news item the remote configuration ("News") announces for this
// client and language, and downloads the pictures of its icons into
// "news_resources_<id>_<language>" under the caller's folder. It shows
// nothing: the caller gets the prepared record through its callback.
#include "core/managers/news.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class common_db;
class disk_info;
class http_client;
class request_canceller;
struct generic_response_info;

enum class news_result : std::int32_t {
  success = 0,
  config_unavailable = 1,
  bad_news_value = 2,
  no_news_value = 3,
  not_applicable = 4,
  resource_error = 5,
};

class news_manager {
 public:
  struct news_params {
    // Filled by the caller.
    std::int32_t least_news_id = 0;
    std::int32_t news_id = 0;  // set by check; read by remove_resources
    std::string version;
    std::string language;  // "ru", "en", "uk", "tr"; empty: all for remove_resources
    boost::filesystem::path resources_root;
    boost::function<void(const boost::shared_ptr<news_params>&)> callback;
    std::string config_group;  // "test", or empty for the account's prefix
    // Filled by the manager.
    std::int32_t result = 0;
    core2_error error;
    boost::shared_ptr<detail::news> news;
    // URL texts inside `news`, still to fetch and fetched.
    std::vector<std::string*> pending_resources;
    std::vector<std::string*> downloaded_resources;
    std::string resources_folder;  // relative to resources_root
  };

  virtual ~news_manager() = default;
  // One check at a time: a check while pictures download does nothing.
  virtual void check(const news_params& params) = 0;
  virtual bool remove_resources(const news_params& params) = 0;
  // Forgets the download in flight without cancelling it.
  virtual void stop() = 0;
  virtual void set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) = 0;
};

class news_manager_impl : public news_manager, public boost::enable_shared_from_this<news_manager_impl> {
 public:
  typedef boost::shared_ptr<news_params> params_ptr;

  news_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<http_client>& client);

  void check(const news_params& params) override;
  bool remove_resources(const news_params& params) override;
  void stop() override;
  void set_sources(const boost::shared_ptr<disk_info>& info, const boost::shared_ptr<common_db>& db) override;

  // "news_resources_<id>_<language>"; the temporary folder adds "_tmp".
  static std::string resources_folder_name(std::int32_t id, const std::string& language);

 private:
  void download_resources(const params_ptr& p);
  void download_next_resource(const params_ptr& p);
  void on_download_next_resource(const boost::system::error_code& error,
                                 const boost::shared_ptr<generic_response_info>& response, const std::string& url,
                                 const boost::filesystem::path& file, const params_ptr& p);
  bool check_download_result(const boost::system::error_code& error,
                             const boost::shared_ptr<generic_response_info>& response, const std::string& url,
                             const params_ptr& p);
  // The file of a URL in the folder named by p's resources_folder; empty
  // when the URL names no usable file.
  boost::filesystem::path resource_file(const params_ptr& p, const std::string& url) const;
  void report(const params_ptr& p, news_result code, const char* method = nullptr,
              const boost::system::error_code& error = {});

  boost::asio::io_service& io_;
  boost::shared_ptr<http_client> client_;
  boost::recursive_mutex mutex_;
  boost::weak_ptr<disk_info> disk_info_;
  boost::weak_ptr<common_db> common_db_;
  boost::shared_ptr<request_canceller> download_;
  params_ptr download_record_;  // whose download `download_` is
  const std::string tag_ = "NEWS";
};

}  // namespace sarvel::core::detail
