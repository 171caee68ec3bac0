#include "win/SarvelUploader/services/folder_optimizer.hpp"

#include "win/SarvelUploader/content/preview_storage.hpp"
#include "win/SarvelUploader/services/uploader.hpp"

#include <algorithm>
#include <vector>

namespace {

Uploader::IDiskContent* TreeOf(Uploader::IUploader* uploader) { return uploader ? uploader->GetDiskContent() : nullptr; }

}  // namespace

void CUploaderHolderOptimizer::FolderOptimizer::OnFolderContentChanged(bool /*changed*/) {
  // Until the root's listing chose our folder the tree names none of ours.
  if (done_ || !folder_) return;
  const auto cache = uploader_ ? uploader_->GetPreviewList(PreviewSize) : boost::shared_ptr<PreviewCache>();
  const std::size_t count = std::min(folder_->children.size(), MaxPreviewedItems);
  std::vector<Uploader::DiskNodePtr> nodes;
  for (std::size_t i = 0; i < count; ++i)
    if (folder_->children[i]) nodes.push_back(folder_->children[i]);
  if (cache) {
    cache->GetList()->RequestPreviews(nodes, true);
    requested_ = nodes.size();
  }
  done_ = true;
}

CUploaderHolderOptimizer::CUploaderHolderOptimizer(Uploader::IUploader* uploader)
    : uploader_(uploader), screenshots_(uploader), photo_stream_(uploader) {
  Uploader::IDiskContent* tree = TreeOf(uploader_);
  if (!tree) return;
  tree->AddFolderContentListener(&screenshots_);
  tree->AddFolderContentListener(&photo_stream_);
  tree->AddFolderTreeListener(this);
}

CUploaderHolderOptimizer::~CUploaderHolderOptimizer() {
  Uploader::IDiskContent* tree = TreeOf(uploader_);
  if (tree) tree->RemoveFolderTreeListener(this);
  for (FolderOptimizer* folder : {&photo_stream_, &screenshots_}) {
    if (tree) tree->RemoveFolderContentListener(folder);
    folder->ReleaseFolder();
  }
}

void CUploaderHolderOptimizer::OnFolderTreeChanged(const Uploader::DiskNodePtr& parent,
                                                   const Uploader::DiskNodeList& /*added*/,
                                                   const Uploader::DiskNodeList& /*removed*/,
                                                   const Uploader::DiskNodeList& changed) {
  if ((screenshots_.IsDone() && photo_stream_.IsDone()) || changed.empty()) return;
  // Only the disk root holds the two folders.
  if (!parent || parent->parent.lock()) return;
  for (const auto& child : changed) {
    if (!child) continue;
    if (child->data.specialKind == 1 && !photo_stream_.IsDone()) photo_stream_.SetFolder(child);
    if (child->data.specialKind == 2 && !screenshots_.IsDone()) screenshots_.SetFolder(child);
  }
}
