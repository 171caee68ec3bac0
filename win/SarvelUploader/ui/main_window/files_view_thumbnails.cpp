// The image lists of a files view, one per icon size, and the previews asked
// for the items around the visible part of the list.
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include "win/SarvelUploader/content/preview_list.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include <algorithm>

ThumbnailRequestPlan PlanThumbnailRequests(int first, int last, int count) {
  ThumbnailRequestPlan plan;
  if (count <= 0 || first < 0 || last < first) return plan;
  plan.first = first;
  plan.last = last;
  const int n = last - first;
  const int d = 2 * n + 2;
  plan.prefetchFirst = std::max(0, first - d);
  plan.prefetchLast = std::min(last + d, count - 1);
  plan.cacheCapacity = std::max(15, 5 * (n + 1));
  return plan;
}

boost::shared_ptr<PreviewCache> CUploaderFilesViewBase::GetViewImageList() {
  const int size = GetViewModeIconSize(viewMode);
  const auto found = imageLists.find(size);
  if (found != imageLists.end()) return found->second;
  if (!uploader) return nullptr;
  boost::shared_ptr<PreviewCache> images = uploader->GetPreviewList(size);
  if (!images) return nullptr;
  // The cache lives in imageLists, so the view outlives every call of it.
  images->SetChangeCallback([this]() {
    if (::IsWindow(m_hWnd)) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  });
  imageLists[size] = images;
  return images;
}

void CUploaderFilesViewBase::RequestVisibleThumbnails() {
  if (viewMode == ViewModeDetails) return;
  const boost::shared_ptr<PreviewCache> images = GetViewImageList();
  if (!images) return;
  int first = -1, last = -1;
  Util::GetVisibleListViewItems(m_hWnd, first, last);
  const ThumbnailRequestPlan plan = PlanThumbnailRequests(first, last, GetItemCount());
  if (plan.first < 0) return;
  std::vector<PreviewList::NodePtr> visible, around;
  for (int i = plan.first; i <= plan.last; ++i)
    if (const Uploader::DiskNodePtr node = GetNodeAt(i)) visible.push_back(node);
  for (int i = plan.prefetchFirst; i <= plan.prefetchLast; ++i)
    if (const Uploader::DiskNodePtr node = GetNodeAt(i)) around.push_back(node);
  images->GetList()->RequestPreviews(visible, false);
  images->GetList()->RequestPreviews(around, true);
  images->SetCapacity(plan.cacheCapacity);
  images->Trim();
}
