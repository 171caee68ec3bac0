#include "win/SarvelUploader/content/preview_storage.hpp"

#include "core/managers/preview_manager.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

PreviewList::PreviewList(int icon_size, bool small) : icon_size_(icon_size), small_(small) {
  images_ = ::ImageList_Create(icon_size, icon_size, ILC_COLOR32, 0, 16);
}

PreviewList::~PreviewList() {
  if (images_) ::ImageList_Destroy(images_);
}

int PreviewList::GetImageIndex(const Uploader::CDiskNodeData&) const { return -1; }

void PreviewList::Request(const std::vector<boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>>&, bool) {}

PreviewStorage::PreviewStorage() : work_(new boost::asio::io_service::work(io_service_)) {}

PreviewStorage::~PreviewStorage() { Stop(); }

void PreviewStorage::Start(const boost::shared_ptr<sarvel::core::detail::preview_manager>& previews) {
  previews_ = previews;
  if (thread_ || io_service_.stopped()) return;
  thread_.reset(new boost::thread([this] {
    Util::SetThreadName("Disk.GUI.PreviewStorage Thread");
    io_service_.run();
  }));
}

void PreviewStorage::StopCoreProvider() { previews_.reset(); }

void PreviewStorage::Stop() {
  work_.reset();
  io_service_.stop();
  // The GUI thread joins: the worker may be sending to it meanwhile.
  if (thread_) JoinHandlingSentMessages(*thread_);
  thread_.reset();
}

boost::shared_ptr<PreviewList> PreviewStorage::GetList(int icon_size) {
  boost::shared_ptr<PreviewList>& list = lists_[icon_size];
  if (!list) list.reset(new PreviewList(icon_size, icon_size == 16));
  return list;
}
