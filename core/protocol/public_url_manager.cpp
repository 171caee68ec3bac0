#include "core/protocol/public_url_manager.hpp"

#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

namespace {

constexpr std::uint64_t publish_event = 5343;
constexpr std::uint64_t publish_failed_event = 5344;
constexpr std::uint64_t publish_retryable_event = 5377;
constexpr std::uint64_t publish_final_event = 5387;

}  // namespace

class public_url_manager_impl : public public_url_manager,
                                public boost::enable_shared_from_this<public_url_manager_impl> {
public:
  struct public_link_context {
    std::string path;  // "disk:/..."
    publish_callback on_publish;
    unpublish_callback on_unpublish;
  };
  typedef boost::shared_ptr<public_link_context> context_ptr;

  public_url_manager_impl(boost::shared_ptr<rest_api_stub> stub, boost::shared_ptr<telemetry_events> telemetry,
                          std::ostream& log)
      : stub_(std::move(stub)), telemetry_(std::move(telemetry)), log_(log) {}

  boost::shared_ptr<request_canceller> publish(const std::string& path, publish_callback callback) override {
    auto context = boost::make_shared<public_link_context>();
    context->path = to_disk_path(path);
    context->on_publish = std::move(callback);
    telemetry_->count_event_id(publish_event);
    log_ << "USER: PUBLISH \"" << path << "\"" << std::endl;
    boost::weak_ptr<public_url_manager_impl> self = shared_from_this();
    return stub_->async_call(
        "/v1/disk/resources/publish", "PUT", {{"path", context->path}},
        [self, context](const rest_api_result& result, const boost::property_tree::ptree& tree) {
          if (auto manager = self.lock()) manager->on_publish(context, result, tree);
        },
        "PUBLISH \"" + context->path + "\"", 0, std::string(), rest_retry_policy(true));
  }

  boost::shared_ptr<request_canceller> unpublish(const std::string& path, unpublish_callback callback) override {
    auto context = boost::make_shared<public_link_context>();
    context->path = to_disk_path(path);
    context->on_unpublish = std::move(callback);
    boost::weak_ptr<public_url_manager_impl> self = shared_from_this();
    return stub_->async_call(
        "/v1/disk/resources/unpublish", "PUT", {{"path", context->path}},
        [self, context](const rest_api_result& result, const boost::property_tree::ptree&) {
          if (!self.lock()) return;
          if (context->on_unpublish) context->on_unpublish(result);
        },
        "UNPUBLISH \"" + context->path + "\"", 0, std::string(), rest_retry_policy(true));
  }

private:
  void on_publish(const context_ptr& context, const rest_api_result& result,
                  const boost::property_tree::ptree& tree) {
    if (result.succeeded()) {
      if (!tree.get_child_optional("href") || !tree.get_child_optional("method")) {
        if (context->on_publish) context->on_publish(result, std::string());
        return;
      }
      boost::weak_ptr<public_url_manager_impl> self = shared_from_this();
      stub_->async_call(
          "/v1/disk/resources", "GET", {{"path", context->path}, {"limit", "0"}},
          [self, context](const rest_api_result& answer, const boost::property_tree::ptree& item) {
            if (auto manager = self.lock()) manager->on_read_back(context, answer, item);
          },
          "PUBLISH \"" + context->path + "\"", 0, std::string(), rest_retry_policy(true));
      return;
    }
    telemetry_->count_event_id(publish_failed_event);
    telemetry_->report_event_id_with_param(result.is_retryable() ? publish_retryable_event : publish_final_event,
                                           result.to_string());
    log_ << "PUBLISH \"" << context->path << "\", ERROR: " << core2_error(std::string(), result).to_string()
         << std::endl;
    if (context->on_publish) context->on_publish(result, context->path);
  }

  void on_read_back(const context_ptr& context, const rest_api_result& result,
                    const boost::property_tree::ptree& item) {
    std::string url;
    if (result.succeeded()) {
      if (auto found = item.get_optional<std::string>("public_url")) {
        url = *found;
        log_ << "PUBLISH \"" << context->path << "\" " << url << std::endl;
      }
    }
    if (context->on_publish) context->on_publish(result, url);
  }

  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<telemetry_events> telemetry_;
  std::ostream& log_;
};

boost::shared_ptr<public_url_manager> make_public_url_manager(const boost::shared_ptr<rest_api_stub>& stub,
                                                              const boost::shared_ptr<telemetry_events>& telemetry,
                                                              std::ostream& log) {
  if (!stub || !telemetry) return {};
  return boost::make_shared<public_url_manager_impl>(stub, telemetry, log);
}

}  // namespace sarvel::core::detail
