#pragma once
// Stands for the preview store of the windows until the content services
// build it: its own one-thread I/O service and one image list per icon size;
// no previews are fetched yet.
#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <map>
#include <memory>
#include <vector>

#include <windows.h>
#include <commctrl.h>

template <typename T>
class CTreeNode;

namespace sarvel::core::detail {
class preview_manager;
}

namespace Uploader {
class CDiskNodeData;
}

class PreviewList {
public:
  PreviewList(int icon_size, bool small);
  ~PreviewList();
  PreviewList(const PreviewList&) = delete;
  PreviewList& operator=(const PreviewList&) = delete;

  // −1 while the node has no image.
  int GetImageIndex(const Uploader::CDiskNodeData& node) const;
  void Request(const std::vector<boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>>& nodes, bool queue);
  HIMAGELIST GetImageList() const { return images_; }
  bool IsSmall() const { return small_; }

private:
  int icon_size_;
  bool small_;
  HIMAGELIST images_ = nullptr;
};

class PreviewStorage {
public:
  PreviewStorage();
  ~PreviewStorage();
  PreviewStorage(const PreviewStorage&) = delete;
  PreviewStorage& operator=(const PreviewStorage&) = delete;

  // Starts the store's thread with the core's previews.
  void Start(const boost::shared_ptr<sarvel::core::detail::preview_manager>& previews);
  // Ends the core provider's subscription (none is taken yet).
  void StopCoreProvider();
  bool IsStopped() const { return io_service_.stopped(); }
  // Stops the I/O service and joins its thread, handling sent messages meanwhile.
  void Stop();

  boost::shared_ptr<PreviewList> GetList(int icon_size);

private:
  boost::asio::io_service io_service_{1};
  std::unique_ptr<boost::asio::io_service::work> work_;
  // One worker, joined on its own so that the join can handle sent messages.
  std::unique_ptr<boost::thread> thread_;
  boost::shared_ptr<sarvel::core::detail::preview_manager> previews_;
  std::map<int, boost::shared_ptr<PreviewList>> lists_;
};
