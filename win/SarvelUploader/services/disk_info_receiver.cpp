#include "win/SarvelUploader/services/disk_info_receiver.hpp"

#include "core/protocol/rest_api_stub.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/errors.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

namespace {

namespace core = sarvel::core::detail;

// Passes every call on and keeps whether the last one failed without any answer
// from the service, so that a start without a network is told from a refused token.
class NetworkWatchingStub : public core::rest_api_stub {
public:
  NetworkWatchingStub(boost::shared_ptr<core::rest_api_stub> inner, std::shared_ptr<std::atomic<bool>> unreached)
      : inner_(std::move(inner)), unreached_(std::move(unreached)) {}

  std::string base_url() const override { return inner_->base_url(); }

  boost::shared_ptr<core::request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                        const core::generic_request_info::parameters& query,
                                                        completion done, const std::string& log_tag,
                                                        std::int64_t timeout_ms, const std::string& body,
                                                        const core::rest_retry_policy& policy) override {
    const std::shared_ptr<std::atomic<bool>> unreached = unreached_;
    return inner_->async_call(
        resource_path, method, query,
        [unreached, done](const core::rest_api_result& result, const boost::property_tree::ptree& tree) {
          unreached->store(result.status == core::action_status::network_error);
          if (done) done(result, tree);
        },
        log_tag, timeout_ms, body, policy);
  }

private:
  boost::shared_ptr<core::rest_api_stub> inner_;
  std::shared_ptr<std::atomic<bool>> unreached_;
};

}  // namespace

DiskInfoReceiver::DiskInfoReceiver(const boost::shared_ptr<sarvel::core::detail::http_client>& client,
                                   const std::string& token, const std::string& origin)
    : pool_([] { Util::SetThreadName("Disk.GUI.DiskInfoReceiver Thread"); }),
      unreached_(std::make_shared<std::atomic<bool>>(false)) {
  if (!client) return;
  const auto stub = sarvel::core::detail::make_rest_api_stub(client, token, origin);
  if (stub)
    disk_info_ = sarvel::core::detail::make_disk_info(boost::make_shared<NetworkWatchingStub>(stub, unreached_),
                                                      pool_.GetIoService());
}

DiskInfoReceiver::~DiskInfoReceiver() {
  if (disk_info_) disk_info_->stop();
  disk_info_.reset();
  // Joined while sent messages are handled: a completion on this thread may
  // be invoking the GUI thread that destroys the receiver.
  pool_.Stop();
}

bool DiskInfoReceiver::ServiceUnreached() const { return unreached_->load(); }
