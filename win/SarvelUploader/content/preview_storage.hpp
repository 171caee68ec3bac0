#pragma once
// The engine behind the thumbnails: one image list per icon size, requests
// queued in two priorities (visible first), two workers handing each to the
// shell or the core, and the finished bitmaps brought back to the GUI thread.
// One per process, owned by the service holder.
#include "win/SarvelUploader/content/preview_list.hpp"
#include "win/SarvelUploader/content/preview_providers.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <vector>

#include <windows.h>

namespace sarvel::core::detail {
class preview_manager;
}

class PreviewStorage {
public:
  using RequestInfo = PreviewProvider::RequestInfo;

  PreviewStorage();
  // Unserved requests and results are dropped; a provider call in progress ends first.
  ~PreviewStorage();
  PreviewStorage(const PreviewStorage&) = delete;
  PreviewStorage& operator=(const PreviewStorage&) = delete;

  // GUI thread: a new cache on the list of the scaled size; null when the
  // image list cannot be made.
  boost::shared_ptr<PreviewCache> GetPreviewCache(int logical_size);
  static SIZE ScaledIconSize(int logical_size);
  boost::shared_ptr<PreviewList> FindList(SIZE icon_size);

  void AddRequests(const std::vector<RequestInfo>& requests);
  void CancelRequests(bool background);

  // After the core started: the manager (may be null), the completions, the two workers.
  void Start(const boost::shared_ptr<sarvel::core::detail::preview_manager>& manager);
  // Before the core goes: its listener is removed and the manager released.
  void StopCoreProvider();
  bool IsStopped() const;
  // Joins the workers (handling sent messages meanwhile); queued work is dropped.
  void Stop();

private:
  class Engine;
  boost::shared_ptr<Engine> engine_;
  std::vector<boost::weak_ptr<PreviewList>> lists_;
};
