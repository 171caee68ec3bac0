#include "core/datasync/disk_config_manager.hpp"

#include <boost/asio/post.hpp>

#include <mutex>

namespace sarvel::datasync {

namespace {

struct fixed_answer {
  std::mutex mutex;
  std::int32_t error = 1;
  boost::shared_ptr<sarvel_config> config;
  std::vector<disk_config_manager::request_record> requests;
};

fixed_answer& answer() {
  static fixed_answer value;
  return value;
}

}  // namespace

boost::shared_ptr<disk_config_manager> disk_config_manager::create(
    const boost::shared_ptr<datasync_http_client_impl>& client, const std::string& token) {
  return boost::shared_ptr<disk_config_manager>(new disk_config_manager(client, token));
}

void disk_config_manager::request_config(const std::string& platform, const std::string& client_id,
                                         const std::string& prefix, const completion& done) {
  fixed_answer& a = answer();
  std::int32_t error = 0;
  boost::shared_ptr<sarvel_config> config;
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.requests.push_back(request_record{platform, client_id, prefix});
    error = a.error;
    // Each answer is a copy: the receiver keeps it.
    if (a.config) config = boost::shared_ptr<sarvel_config>(new sarvel_config(*a.config));
  }
  boost::asio::post(client_->io(), [done, error, config] { done(error, config); });
}

std::vector<disk_config_manager::request_record> disk_config_manager::requests() {
  fixed_answer& a = answer();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.requests;
}

void disk_config_manager::set_answer(std::int32_t error, const boost::shared_ptr<sarvel_config>& config) {
  fixed_answer& a = answer();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.error = error;
  a.config = config;
}

}  // namespace sarvel::datasync
