/*
 * Keeps track of the picture on show in a cloud folder and brings its bitmap to the viewer.
 * QueryPreview takes the synchronised local file if a decoder reads its type, otherwise the
 * service's preview; Download fetches the full file on request. Files are decoded by loader_, and
 * the static callbacks drop a result when the collection has gone or the current picture has
 * changed. downloadTaskId_ and localLoad_ record which route is in use, and stepping to another
 * picture resets both.
 */
#include "win/SarvelUploader/ui/toolkit/viewer/image_collection.hpp"

#include "core/managers/preview_manager.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/list_view_sorting_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cwctype>
#include <sstream>

namespace {

constexpr int EventNext = 20212;
constexpr int EventPrevious = 20213;
constexpr std::int32_t DownloadTask = 2;
constexpr std::int32_t TaskCompleted = 5;
constexpr LONG InitialPreviewSide = 1280;

// A holder's handle the viewer did not take is deleted with the holder.
void Deliver(ImageCollection::EventHandler* handler, void (ImageCollection::EventHandler::*slot)(WTL::CBitmap&),
             WTL::CBitmap& bitmap) {
  if (handler) (handler->*slot)(bitmap);
}

}  // namespace

boost::shared_ptr<ImageCollection> ImageCollection::Create(Uploader::IUploader* uploader,
                                                           const Uploader::DiskNodePtr& node,
                                                           const PreviewManagerPtr& previewManager,
                                                           const std::set<std::wstring>& extensions) {
  if (extensions.empty() || !uploader || !node || node->data.isDirectory || !previewManager) return nullptr;
  // Init calls shared_from_this, which needs a shared_ptr owning the object already, so its work
  // cannot move into the constructor.
  boost::shared_ptr<ImageCollection> collection(new ImageCollection(uploader, previewManager, extensions));
  if (!collection->Init(node)) return nullptr;
  return collection;
}

ImageCollection::ImageCollection(Uploader::IUploader* uploader, const PreviewManagerPtr& previewManager,
                                 const std::set<std::wstring>& extensions)
    : extensions_(extensions), uploader_(uploader), previewManager_(previewManager) {}

// Also ends a collection whose Init failed, so the two listeners are removed only if
// previewListenerId_ or listening_ says they were added. A download is not ended here: that takes
// a CleanUp call beforehand.
ImageCollection::~ImageCollection() {
  if (previewListenerId_ != 0) previewManager_->remove_listener(previewListenerId_);
  if (listening_)
    if (Uploader::IDiskContent* content = uploader_->GetDiskContent()) content->RemoveFolderContentListener(this);
  loader_.Stop();
}

bool ImageCollection::Init(const Uploader::DiskNodePtr& node) {
  SetPreviewSize(SIZE{InitialPreviewSide, InitialPreviewSide});
  loader_.Start();
  if (Uploader::IDiskContent* content = uploader_->GetDiskContent()) {
    content->AddFolderContentListener(this);
    listening_ = true;
  }
  // A strong reference in the listener would keep the collection alive, and the destructor, which
  // removes that listener, would never run.
  const boost::weak_ptr<ImageCollection> self = shared_from_this();
  previewListenerId_ = previewManager_->add_listener(boost::bind(&ImageCollection::OnPreviewEvent, self, boost::placeholders::_1));
  folderView_ = Uploader::FolderViewController::Create(node->parent.lock());
  if (!folderView_) {
    Logging::WriteGuiLogLine("ImageCollection: Init failed. Invalide folder node.");
    return false;
  }
  // Order and filter are set before Refresh and the item is selected last, so it is looked up
  // among the pictures that passed the filter.
  ApplyMainWindowSortOrder();
  // The folder view lives and dies with this collection.
  folderView_->filters.push_back([this](const Uploader::CDiskNodeData& data) { return Filter(data); });
  folderView_->Refresh();
  return folderView_->SelectNode(node);
}

void ImageCollection::ApplyMainWindowSortOrder() {
  // The pictures step in the order the main window lists the folder; without
  // a window or a sorted list no order is imposed.
  const boost::shared_ptr<Uploader::IUploaderMainWindow> window = uploader_->GetActiveMainWindow();
  const IListViewItemSortingManager* sorting = window ? window->GetSortMenuProvider() : nullptr;
  if (!sorting) return;
  for (const int column : sorting->GetSortOrder())
    if (column != -1) folderView_->sortCriteria.emplace_back(column, sorting->IsSortAscending(column));
}

bool ImageCollection::Filter(const Uploader::CDiskNodeData& data) const {
  return !data.isDirectory && extensions_.count(GetExtensionKey(data)) != 0;
}

// Both extension sets are searched with this form, so JPG has to become .jpg; an empty extension
// gives a lone dot.
std::wstring ImageCollection::GetExtensionKey(const Uploader::CDiskNodeData& data) {
  std::wstring key = L"." + data.GetDisplayExtension();
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  return key;
}

int ImageCollection::GetCurrentIndex() const {
  if (!folderView_ || folderView_->selection.empty()) return -1;
  return *folderView_->selection.begin();
}

int ImageCollection::GetCount() const { return folderView_ ? folderView_->GetCount() : 0; }

Uploader::DiskNodePtr ImageCollection::GetCurrentItem() const {
  return folderView_ ? folderView_->ItemAt(GetCurrentIndex()) : nullptr;
}

std::wstring ImageCollection::GetCurrentName() const {
  const Uploader::DiskNodePtr item = GetCurrentItem();
  return item ? item->data.displayName : std::wstring();
}

bool ImageCollection::Previous() {
  const int index = GetCurrentIndex();
  if (!GetCurrentItem() || !folderView_->SelectIndex(index - 1)) return false;
  TelemetryManager::CountEvent(EventPrevious);
  // CleanUp finds the task through downloadTaskId_, so it runs before the id is zeroed. Both
  // fields are reset before OnCurrentChanged, or a Download started from there would return at
  // once.
  CleanUp();
  downloadTaskId_ = 0;
  localLoad_ = false;
  if (eventHandler_) eventHandler_->OnCurrentChanged();
  return true;
}

bool ImageCollection::Next() {
  const int index = GetCurrentIndex();
  if (!GetCurrentItem() || !folderView_->SelectIndex(index + 1)) return false;
  TelemetryManager::CountEvent(EventNext);
  CleanUp();
  downloadTaskId_ = 0;
  localLoad_ = false;
  if (eventHandler_) eventHandler_->OnCurrentChanged();
  return true;
}

// Deletes the current item and steps off it: to the next picture, or to the previous one when Next
// is refused. A sole picture has no neighbour, so the viewer is told to close instead.
void ImageCollection::Trash() {
  const Uploader::DiskNodePtr item = GetCurrentItem();
  if (!item) {
    Logging::WriteGuiLogLine("ImageCollection: Trash failed. Invalid current item.");
    return;
  }
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  Uploader::ITaskManager* tasks = uploader_->GetTaskManager();
  int answer = 0;
  if (!tasks || !tasks->DeleteItem(*path, answer)) return;
  if (GetCount() <= 1) {
    if (eventHandler_) eventHandler_->OnItemsChanged(true);
    return;
  }
  if (!Next()) Previous();
}

void ImageCollection::Publish() {
  const Uploader::DiskNodePtr item = GetCurrentItem();
  if (!item) {
    Logging::WriteGuiLogLine("ImageCollection: Publish failed. Invalid current item.");
    return;
  }
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  uploader_->GetPublicLink(*path, false);
}

Uploader::DiskNodePtr ImageCollection::GetFolder() { return folderView_ ? folderView_->folder : nullptr; }

void ImageCollection::OnFolderContentChanged(bool itemsChanged) {
  if (!itemsChanged) {
    if (eventHandler_) eventHandler_->OnCurrentChanged();
    return;
  }
  const Uploader::DiskNodePtr before = GetCurrentItem();
  folderView_->Refresh();
  const Uploader::DiskNodePtr after = GetCurrentItem();
  // Nodes are compared, not indexes: a picture that merely shifts from 4 to 5 is still the same
  // one and keeps its download.
  const bool moved = before != after;
  // Clears the old task id before the viewer hears of the change; with it still set, Download
  // would do nothing for the new picture.
  if (moved) CleanUp();
  if (eventHandler_) eventHandler_->OnItemsChanged(GetCount() < 1);
  if (moved && eventHandler_) eventHandler_->OnCurrentChanged();
}

void ImageCollection::OnFolderRemoved() {
  if (eventHandler_) eventHandler_->OnItemsChanged(true);
}

// Loading of the current picture.

void ImageCollection::SetPreviewSize(SIZE size) {
  // {1280, 720} gives 1280x720. The text is part of CurrentKey, so previews still on their way in
  // an earlier size no longer match and are dropped.
  std::ostringstream text;
  text << size.cx << "x" << size.cy;
  previewSize_ = text.str();
}

// Compared with cache_key of a preview, so hash and size must stay in this order. Empty means no
// current item.
std::string ImageCollection::CurrentKey() const {
  const Uploader::DiskNodePtr item = GetCurrentItem();
  return item ? item->data.hash + previewSize_ : std::string();
}

bool ImageCollection::IsDecodable(const Uploader::DiskNodePtr& item) const {
  return item && ImageBitmapLoader::GetDecoderExtensions().count(GetExtensionKey(item->data)) != 0;
}

bool ImageCollection::IsSynced(const std::string& path) const {
  Uploader::ISyncManager* sync = uploader_->GetSyncManager();
  return sync && sync->IsSynchronized(path);
}

void ImageCollection::QueryPreview() {
  const int index = GetCurrentIndex();
  const Uploader::DiskNodePtr item = GetCurrentItem();
  if (!item) {
    Logging::WriteGuiLogLine("ImageCollection: Preview query failed. Invalid current item.");
    return;
  }
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  if (IsSynced(*path) && IsDecodable(item)) {
    // Lets OnImageBitmap fall back to the preview if decoding fails, and keeps Download from
    // fetching a file that is already on the disk.
    localLoad_ = true;
    const std::wstring local = uploader_->GetSyncManager()->GetLocalPath(*path, false);
    loader_.Load(local, boost::bind(&ImageCollection::OnImageBitmap, boost::weak_ptr<ImageCollection>(shared_from_this()),
                                    boost::placeholders::_1, item));
    return;
  }
  if (const PreviewInfoPtr info = previewManager_->get_preview(*path, previewSize_, item->data.hash, 0, 0, false))
    HandlePreviewInfo(info);
  // From index 5 this asks for 8, 2, 7 and 3, in that order; PrefetchPreview ignores a null item.
  for (const int offset : {3, -3, 2, -2}) PrefetchPreview(folderView_->ItemAt(index + offset));
}

void ImageCollection::PrefetchPreview(const Uploader::DiskNodePtr& item) {
  if (!item) return;
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  if (IsSynced(*path)) return;
  // The result is not used here. An event for it fails the key test in HandlePreviewInfo, unless
  // the user has stepped to that picture by then.
  previewManager_->get_preview(*path, previewSize_, item->data.hash, 0, 0, true);
}

// Touches no member and leaves the weak reference unlocked, since it may run off the GUI thread: a
// lock here could make this thread release the last reference and run the destructor.
void ImageCollection::OnPreviewEvent(const boost::weak_ptr<ImageCollection>& collection, const PreviewInfoPtr& info) {
  GUIThreadInvoker::Post(boost::bind(&ImageCollection::DeliverPreviewInfo, collection, info), std::string());
}

void ImageCollection::DeliverPreviewInfo(const boost::weak_ptr<ImageCollection>& collection,
                                         const PreviewInfoPtr& info) {
  if (const boost::shared_ptr<ImageCollection> self = collection.lock()) self->HandlePreviewInfo(info);
}

void ImageCollection::HandlePreviewInfo(const PreviewInfoPtr& info) {
  const std::string key = CurrentKey();
  // Events for prefetched neighbours and for pictures already left arrive here too; only the
  // current hash and size go on.
  if (!info || key.empty() || info->cache_key() != key) return;
  if (!info->local_path.empty()) {
    loader_.Load(info->local_path.wstring(),
                 boost::bind(&ImageCollection::OnPreviewBitmap, boost::weak_ptr<ImageCollection>(shared_from_this()),
                             boost::placeholders::_1, key));
    return;
  }
  WTL::CBitmap empty;
  Deliver(eventHandler_, &EventHandler::OnPreviewReady, empty);
}

void ImageCollection::OnPreviewBitmap(const boost::weak_ptr<ImageCollection>& collection, const BitmapPtr& bitmap,
                                      const std::string& key) {
  const boost::shared_ptr<ImageCollection> self = collection.lock();
  // The user may have stepped, or the size changed, during decoding, so the key is tested a second
  // time.
  if (!self || self->CurrentKey() != key) return;
  Deliver(self->eventHandler_, &EventHandler::OnPreviewReady, *bitmap);
}

// Receives the full picture from both the synchronised file and the download. A null handle after
// a download goes to the viewer as a failure; after a local load it leads to the service's
// preview. The item is compared, not the key, because a full picture does not depend on the
// preview size.
void ImageCollection::OnImageBitmap(const boost::weak_ptr<ImageCollection>& collection, const BitmapPtr& bitmap,
                                    const Uploader::DiskNodePtr& item) {
  const boost::shared_ptr<ImageCollection> self = collection.lock();
  if (!self || self->GetCurrentItem() != item) return;
  if (bitmap->m_hBitmap || !self->localLoad_) {
    Deliver(self->eventHandler_, &EventHandler::OnImageReady, *bitmap);
    return;
  }
  // The synchronised file did not decode: the service's preview instead.
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  if (const PreviewInfoPtr info = self->previewManager_->get_preview(*path, self->previewSize_, item->data.hash, 0, 0, false))
    self->HandlePreviewInfo(info);
}

void ImageCollection::Download() {
  // Allows one download at a time, and none while the local file is the source.
  if (downloadTaskId_ != 0 || localLoad_) return;
  const Uploader::DiskNodePtr item = GetCurrentItem();
  if (!item || !IsDecodable(item)) return;
  const auto wrapper = boost::make_shared<LocalFileHandlerWrapper>(boost::weak_ptr<ImageCollection>(shared_from_this()));
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return;
  }
  Uploader::ITaskManager* tasks = uploader_->GetTaskManager();
  downloadTaskId_ = tasks ? tasks->DownloadAndOpen(*path, wrapper, true) : 0;
  if (downloadTaskId_ != 0)
    wrapper->SetTaskId(downloadTaskId_);
  else
    Logging::WriteGuiLogLine("ImageCollection: Failed to start download.");
}

void ImageCollection::OnDownloaded(std::uint32_t taskId, const std::wstring& localPath) {
  const Uploader::DiskNodePtr item = GetCurrentItem();
  // Stepping zeroes the id and a new download replaces it, so a file that arrives for an earlier
  // picture is not decoded.
  if (taskId != downloadTaskId_ || !item) return;
  loader_.Load(localPath, boost::bind(&ImageCollection::OnImageBitmap, boost::weak_ptr<ImageCollection>(shared_from_this()),
                                      boost::placeholders::_1, item));
}

// Drops the task whatever its state, but removes the file only for a completed download. With the
// id at 0 it returns at once, so it may be called repeatedly.
void ImageCollection::CleanUp() {
  if (downloadTaskId_ == 0) return;
  Uploader::ITaskManager* tasks = uploader_->GetTaskManager();
  Uploader::ITaskManager::TaskMap* map = tasks ? &tasks->GetTasks() : nullptr;
  const auto found = map ? map->find(downloadTaskId_) : Uploader::ITaskManager::TaskMap::iterator();
  // Without a map, found is only a default iterator that must not be compared, so map is tested
  // first.
  if (!map || found == map->end() || !found->second) {
    Logging::WriteGuiLogLine("ImageCollection: Clean up failed. Invalid task id");
    downloadTaskId_ = 0;
    return;
  }
  const Uploader::ITaskManager::TaskPtr task = found->second;
  if (task->type == DownloadTask && task->state == TaskCompleted) {
    boost::system::error_code error;
    // This overload reports failure through error instead of throwing, and a file already gone is
    // no error; the task is deleted either way.
    boost::filesystem::remove(task->path, error);
    if (error)
      Logging::WriteGuiLogLine("ImageCollection: Clean up failed. Unable to delete file " + sarvel::core::detail::wide_to_utf8(task->path.wstring()) +
                               ". Error: " + error.message());
  }
  tasks->DeleteTask(task);
  downloadTaskId_ = 0;
}

// A download may finish after its viewer has closed; the weak reference then locks to null and
// only a log line is written.
bool LocalFileHandlerWrapper::Invoke(const std::wstring& localPath) {
  if (const boost::shared_ptr<ImageCollection> collection = collection_.lock())
    collection->OnDownloaded(taskId_, localPath);
  else
    Logging::WriteGuiLogLine("LocalFileHandlerWrapper: Image collection does not exist");
  return false;
}
