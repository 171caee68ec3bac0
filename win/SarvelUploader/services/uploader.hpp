#pragma once
// The service interface of the windows, dialogs and control-pipe handlers:
// the holder's parts, the core facade, the display information, the main
// windows and the holder's service operations. The slot order is fixed.
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

#include <windows.h>
// The 16-bit era's GetFreeSpace macro of winbase.h would rename the operation below.
#ifdef GetFreeSpace
#undef GetFreeSpace
#endif

namespace sarvel::core::detail {
class core_application;
class disk_info;
class rest_api_result;
}  // namespace sarvel::core::detail

class PreviewCache;

namespace Uploader {

class IDiskContent;
class ITaskManager;
class ILocalApps;
class ISyncManager;
class IQuickAccessItemsManager;
class IUploaderMainWindow;
class CDiskNodeData;
struct CUploaderDisplayInfo;

// A request to open or show a main window.
struct MainWindowStartParams {
  enum Kind : std::int32_t { Transfers = 1, QuickAccess = 2, DiskFolder = 3 };

  // The defaults: the quick-access view or the disk root, by the settings,
  // the quick-access store and the version installed before.
  MainWindowStartParams();
  MainWindowStartParams(std::int32_t kind_value, std::int32_t select_value, const std::string& path,
                        std::int32_t extra_value = 0)
      : kind(kind_value), select(select_value), cloud_path(path), extra(extra_value) {}

  std::int32_t kind = DiskFolder;
  std::int32_t select = 0;
  std::string cloud_path;
  // Interpreted by the window; 0 unless a caller sets it.
  std::int32_t extra = 0;
};

class IUploader {
public:
  using AutouploadCompletion = boost::function<void(const sarvel::core::detail::rest_api_result&)>;

  // Each part is reached through a pair: the const form calls the other.
  // A part that the holder does not carry yet answers null; callers check.
  virtual const IDiskContent* GetDiskContent() const { return const_cast<IUploader*>(this)->GetDiskContent(); }
  virtual IDiskContent* GetDiskContent() = 0;
  virtual const ITaskManager* GetTaskManager() const { return const_cast<IUploader*>(this)->GetTaskManager(); }
  virtual ITaskManager* GetTaskManager() = 0;
  virtual const ILocalApps* GetLocalApps() const { return const_cast<IUploader*>(this)->GetLocalApps(); }
  virtual ILocalApps* GetLocalApps() = 0;
  virtual const ISyncManager* GetSyncManager() const { return const_cast<IUploader*>(this)->GetSyncManager(); }
  virtual ISyncManager* GetSyncManager() = 0;
  virtual const IQuickAccessItemsManager* GetQuickAccessItemsManager() const {
    return const_cast<IUploader*>(this)->GetQuickAccessItemsManager();
  }
  virtual IQuickAccessItemsManager* GetQuickAccessItemsManager() = 0;

  // A copy of the facade pointer, so a caller on another thread keeps the
  // facade alive while it uses it; empty once the core was stopped.
  virtual boost::shared_ptr<sarvel::core::detail::core_application> GetCore() const = 0;
  virtual void SetSyncRoot(const std::wstring& folder) = 0;
  virtual void SetDisplayInfo(const CUploaderDisplayInfo& info) = 0;
  virtual CUploaderDisplayInfo GetDisplayInfo() const = 0;
  virtual void SetActiveMainWindow(const boost::weak_ptr<IUploaderMainWindow>& window) = 0;
  virtual boost::shared_ptr<IUploaderMainWindow> GetActiveMainWindow() const = 0;
  virtual boost::shared_ptr<sarvel::core::detail::disk_info> GetDiskInfo() const = 0;
  virtual std::map<std::string, std::string> GetRemoteConfigValues() const = 0;
  virtual void OpenMainWindow(const MainWindowStartParams& params) = 0;
  virtual void ShowCloudPath(const boost::optional<std::string>& cloud_path, std::int32_t select) = 0;
  virtual void EmptyTrash() = 0;
  // The answer arrives later as a balloon.
  virtual void GetPublicLink(const std::string& cloud_path, bool is_directory) = 0;

  virtual void UploadLogs(const std::wstring& path) = 0;
  // May be called from any thread.
  virtual bool IsConnected() const = 0;
  virtual bool IsCoreStarted() const = 0;
  virtual boost::optional<std::int64_t> GetFreeSpace() const = 0;
  virtual std::wstring GetFreeSpaceText(bool whole_above_ten) const = 0;
  virtual void SetUnlimitedAutoupload(bool activate, const AutouploadCompletion& completion) = 0;
  virtual void SetGallerixDownload(bool enabled, const std::wstring& folder, bool download_all) = 0;
  // A new cache of the view on the list of that logical size; null without image list.
  virtual boost::shared_ptr<PreviewCache> GetPreviewList(int icon_size) = 0;
  // The caller owns the bitmap; null when the node has no image.
  virtual HBITMAP GetPreviewBitmap(const CDiskNodeData& node, int icon_size) = 0;
  virtual void UpdateWindowOverlayFolder(IUploaderMainWindow* window, const boost::optional<std::string>& new_path,
                                         const boost::optional<std::string>& old_path) = 0;
  virtual void SetWindowOverlayClient(IUploaderMainWindow* window, bool on) = 0;
  virtual void AddOverlayPath(const std::string& path) = 0;
  virtual void RemoveOverlayPath(const std::string& path) = 0;
  virtual bool GetSyncedCloudPath(const std::wstring& local_path, std::string* cloud_path, bool* is_directory) = 0;

protected:
  virtual ~IUploader() = default;
};

}  // namespace Uploader

// The interface of the one main frame's holder; null when there is no main frame.
Uploader::IUploader* GetUploader();
