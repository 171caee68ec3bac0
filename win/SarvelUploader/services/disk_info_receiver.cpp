#include "win/SarvelUploader/services/disk_info_receiver.hpp"

#include "core/protocol/rest_api_stub.hpp"
#include "core/state/disk_info.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

DiskInfoReceiver::DiskInfoReceiver(const boost::shared_ptr<sarvel::core::detail::http_client>& client,
                                   const std::string& token, const std::string& origin)
    : pool_([] { Util::SetThreadName("Disk.GUI.DiskInfoReceiver Thread"); }) {
  if (!client) return;
  const auto stub = sarvel::core::detail::make_rest_api_stub(client, token, origin);
  if (stub) disk_info_ = sarvel::core::detail::make_disk_info(stub, pool_.GetIoService());
}

DiskInfoReceiver::~DiskInfoReceiver() {
  if (disk_info_) disk_info_->stop();
  disk_info_.reset();
  // Joined while sent messages are handled: a completion on this thread may
  // be invoking the GUI thread that destroys the receiver.
  pool_.Stop();
}
