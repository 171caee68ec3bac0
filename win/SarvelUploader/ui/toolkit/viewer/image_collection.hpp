#pragma once
// The pictures of the folder that holds the opened cloud item, in the order
// the main window lists them, with the one on show as the current item; the
// model behind one image viewer window. It follows the folder in the cloud
// tree and loads the current picture: the synchronised local file, the
// service's preview, or a download of the full file. GUI thread only; all
// work finishing elsewhere holds a weak reference and is dropped when the
// collection has gone.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/folder_view_controller.hpp"
#include "win/SarvelUploader/startup/local_file_handlers.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_bitmap_loader.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class preview_manager;
struct preview_info;
}  // namespace sarvel::core::detail

namespace Uploader {
class IUploader;
}

class ImageCollection : public Uploader::IFolderContentListener, public boost::enable_shared_from_this<ImageCollection> {
public:
  using PreviewManagerPtr = boost::shared_ptr<sarvel::core::detail::preview_manager>;
  using PreviewInfoPtr = boost::shared_ptr<sarvel::core::detail::preview_info>;
  using BitmapPtr = ImageBitmapLoader::BitmapPtr;

  // How the collection drives its viewer; every call on the GUI thread. The
  // viewer takes a picture by detaching it; what it leaves is deleted.
  class EventHandler {
  public:
    virtual ~EventHandler() = default;
    // Empty when the item has no preview: the viewer then asks for the file.
    virtual void OnPreviewReady(WTL::CBitmap& bitmap) = 0;
    // Empty when decoding failed.
    virtual void OnImageReady(WTL::CBitmap& bitmap) = 0;
    virtual void OnItemsChanged(bool close) = 0;
    virtual void OnCurrentChanged() = 0;
  };

  // Empty when refused or when the item is not among its folder's pictures.
  static boost::shared_ptr<ImageCollection> Create(Uploader::IUploader* uploader, const Uploader::DiskNodePtr& node,
                                                   const PreviewManagerPtr& previewManager,
                                                   const std::set<std::wstring>& extensions);
  ~ImageCollection() override;
  ImageCollection(const ImageCollection&) = delete;
  ImageCollection& operator=(const ImageCollection&) = delete;

  void SetEventHandler(EventHandler* handler) { eventHandler_ = handler; }

  bool Previous();
  bool Next();
  void Trash();
  void Publish();

  std::wstring GetCurrentName() const;
  int GetCurrentIndex() const;
  int GetCount() const;
  Uploader::DiskNodePtr GetCurrentItem() const;
  Uploader::IUploader* GetUploader() const { return uploader_; }

  // Loading of the current picture.
  void SetPreviewSize(SIZE size);
  void QueryPreview();
  void Download();
  void CleanUp();

  // The folder followed in the cloud tree.
  Uploader::DiskNodePtr GetFolder() override;
  void OnFolderContentChanged(bool itemsChanged) override;
  void OnFolderRemoved() override;

  bool Filter(const Uploader::CDiskNodeData& data) const;
  static std::wstring GetExtensionKey(const Uploader::CDiskNodeData& data);

  // For the state checks of the viewer and the tests.
  const std::string& GetPreviewSize() const { return previewSize_; }
  std::string CurrentKey() const;
  std::uint32_t GetDownloadTaskId() const { return downloadTaskId_; }
  bool IsLocalLoad() const { return localLoad_; }

private:
  friend class LocalFileHandlerWrapper;

  ImageCollection(Uploader::IUploader* uploader, const PreviewManagerPtr& previewManager,
                  const std::set<std::wstring>& extensions);
  bool Init(const Uploader::DiskNodePtr& node);
  void ApplyMainWindowSortOrder();
  bool IsDecodable(const Uploader::DiskNodePtr& item) const;
  bool IsSynced(const std::string& path) const;
  void PrefetchPreview(const Uploader::DiskNodePtr& item);
  void HandlePreviewInfo(const PreviewInfoPtr& info);
  void OnDownloaded(std::uint32_t taskId, const std::wstring& localPath);

  static void OnPreviewEvent(const boost::weak_ptr<ImageCollection>& collection, const PreviewInfoPtr& info);
  static void DeliverPreviewInfo(const boost::weak_ptr<ImageCollection>& collection, const PreviewInfoPtr& info);
  static void OnPreviewBitmap(const boost::weak_ptr<ImageCollection>& collection, const BitmapPtr& bitmap,
                              const std::string& key);
  static void OnImageBitmap(const boost::weak_ptr<ImageCollection>& collection, const BitmapPtr& bitmap,
                            const Uploader::DiskNodePtr& item);

  EventHandler* eventHandler_ = nullptr;
  boost::shared_ptr<Uploader::FolderViewController> folderView_;
  std::set<std::wstring> extensions_;
  Uploader::IUploader* uploader_ = nullptr;
  std::string previewSize_;
  std::uint64_t previewListenerId_ = 0;
  PreviewManagerPtr previewManager_;
  ImageBitmapLoader loader_;
  std::uint32_t downloadTaskId_ = 0;
  bool localLoad_ = false;
  bool listening_ = false;
};

// Hands a downloaded file back to its collection, if it still lives.
class LocalFileHandlerWrapper : public Uploader::ILocalFileHandler {
public:
  explicit LocalFileHandlerWrapper(const boost::weak_ptr<ImageCollection>& collection) : collection_(collection) {}
  // Always false: no edit tracking for a file that is only viewed.
  bool Invoke(const std::wstring& localPath) override;
  void SetTaskId(std::uint32_t taskId) { taskId_ = taskId; }

private:
  boost::weak_ptr<ImageCollection> collection_;
  std::uint32_t taskId_ = 0;
};
