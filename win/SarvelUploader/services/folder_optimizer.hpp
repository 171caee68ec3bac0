#pragma once
// Shows the two picture folders of the disk fast: once the root's children
// are known it picks the photo-stream and the screenshots folder, and the
// first time each one's content arrives it queues the 48-pixel previews of
// its first 150 items. Each folder once per core start (StartCore makes a
// new optimizer). GUI thread only.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"

namespace Uploader {
class IUploader;
}

class CUploaderHolderOptimizer : public Uploader::IDiskFolderTreeListener {
public:
  // Bounds the preview work queued at once for a large photo folder.
  static constexpr std::size_t MaxPreviewedItems = 150;
  static constexpr int PreviewSize = 48;

  class FolderOptimizer : public Uploader::IFolderContentListener {
  public:
    explicit FolderOptimizer(Uploader::IUploader* uploader) : uploader_(uploader) {}

    // Empty until the root's listing chose the folder: until then no content is ours.
    Uploader::DiskNodePtr GetFolder() override { return folder_; }
    void OnFolderContentChanged(bool changed) override;
    void OnFolderRemoved() override {}

    bool IsDone() const { return done_; }
    const Uploader::DiskNodePtr& Folder() const { return folder_; }
    // How many previews the treatment asked for.
    std::size_t RequestedCount() const { return requested_; }
    void SetFolder(const Uploader::DiskNodePtr& folder) { folder_ = folder; }
    void ReleaseFolder() { folder_.reset(); }

  private:
    bool done_ = false;
    std::size_t requested_ = 0;
    Uploader::IUploader* uploader_;
    Uploader::DiskNodePtr folder_;
  };

  // Registers both folder optimizers and itself with the holder's cloud tree.
  explicit CUploaderHolderOptimizer(Uploader::IUploader* uploader);
  ~CUploaderHolderOptimizer() override;
  CUploaderHolderOptimizer(const CUploaderHolderOptimizer&) = delete;
  CUploaderHolderOptimizer& operator=(const CUploaderHolderOptimizer&) = delete;

  void OnFolderTreeChanged(const Uploader::DiskNodePtr& parent, const Uploader::DiskNodeList& added,
                           const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed) override;

  const FolderOptimizer& Screenshots() const { return screenshots_; }
  const FolderOptimizer& PhotoStream() const { return photo_stream_; }

private:
  Uploader::IUploader* uploader_;
  FolderOptimizer screenshots_;
  FolderOptimizer photo_stream_;
};
