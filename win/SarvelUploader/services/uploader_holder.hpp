#pragma once
// Owns the GUI side's services and the one core facade: creates the facade,
// starts the sync core after login with its start values, carries the core's
// notifications (through the core listener and the GUI invoker) to the
// handlers below, opens and closes the main windows, and stops the core at
// exit. Base of the hidden main frame, which lives in a layer above: what
// the holder shows (balloons, dialogs, windows) goes through the frame's
// virtuals below.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/content/preview_storage.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/quick_access_item_lists.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/update_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <utility>

#include <windows.h>

namespace sarvel::core::detail {
class connection_detector;
class core_application;
class news;
class overlay_cache;
class rest_api_result;
class task2;
}  // namespace sarvel::core::detail

class CUploaderCoreListener;
class CUploaderHolderOptimizer;
class NewsService;
class SyncManager;
struct NewsItem;

namespace Uploader {
struct CSharedEventInfo;
}

class UploaderHolder : public DiskTreeHolder,
                       public TaskManager,
                       public Uploader::IUploader,
                       public Settings::Listener,
                       public TelemetryManager,
                       public UpdateManager {
public:
  using Core = sarvel::core::detail::core_application;
  using MainWindowPtr = boost::shared_ptr<Uploader::IUploaderMainWindow>;
  using MainWindowStartParams = Uploader::MainWindowStartParams;
  // Makes the facade: (settings folder, test mode). Tests point it at the emulator.
  using CoreFactory = std::function<boost::shared_ptr<Core>(const boost::filesystem::path&, bool)>;
  static void SetCoreFactory(CoreFactory factory);
  // Whether a user's first start syncs the whole cloud (true unless a test
  // keeps a fresh account's cloud online only, as the window tests expect).
  static void SetFirstStartSyncsAll(bool syncs_all);

  UploaderHolder();
  ~UploaderHolder() override;
  UploaderHolder(const UploaderHolder&) = delete;
  UploaderHolder& operator=(const UploaderHolder&) = delete;

  // The cloud tree's change of a folder's children, before its listeners hear of it.
  void OnTreeChanged(const Uploader::DiskNodePtr& parent, const Uploader::DiskNodeList& added,
                     const Uploader::DiskNodeList& removed, const Uploader::DiskNodeList& changed) override;
  virtual void UpdateFromDiskInfo();

  // Makes the core facade (once) and starts the services on it.
  void Initialize();
  // The facade alone, once per holder: Initialize's first step.
  void MakeCore();
  void StartCore(const std::string& token, const std::string& user_id, const std::string& login);
  void StopCore();
  void Shutdown();
  void ShowMainWindow();
  void ShowTransfers();
  // The shell's part (the folder's look, the shortcut, the notifications)
  // by a timer of the frame when `later`: the first listing, queued on this
  // thread meanwhile, goes before it.
  void ApplySyncRootToShell(const std::wstring& folder, bool later = false);
  static constexpr UINT_PTR FolderLookTimer = 3017;
  // The frame's FolderLookTimer; also before the core stops.
  void ApplyPendingFolderLook();
  bool OnNews(const boost::shared_ptr<sarvel::core::detail::news>& item);

  // Uploader::IUploader. A part the holder does not carry answers null.
  Uploader::IDiskContent* GetDiskContent() override { return this; }
  Uploader::ITaskManager* GetTaskManager() override { return this; }
  Uploader::ILocalApps* GetLocalApps() override { return &local_apps_; }
  Uploader::ISyncManager* GetSyncManager() override;
  Uploader::IQuickAccessItemsManager* GetQuickAccessItemsManager() override { return &quick_access_; }
  using Uploader::IUploader::GetDiskContent;
  using Uploader::IUploader::GetTaskManager;
  using Uploader::IUploader::GetLocalApps;
  using Uploader::IUploader::GetSyncManager;
  using Uploader::IUploader::GetQuickAccessItemsManager;
  // Empty after StopCore: the holder never makes a second facade.
  boost::shared_ptr<Core> GetCore() const override;
  void SetSyncRoot(const std::wstring& folder) override;
  void SetDisplayInfo(const Uploader::CUploaderDisplayInfo& info) override;
  Uploader::CUploaderDisplayInfo GetDisplayInfo() const override;
  void SetActiveMainWindow(const boost::weak_ptr<Uploader::IUploaderMainWindow>& window) override;
  MainWindowPtr GetActiveMainWindow() const override;
  boost::shared_ptr<sarvel::core::detail::disk_info> GetDiskInfo() const override;
  std::map<std::string, std::string> GetRemoteConfigValues() const override;
  void OpenMainWindow(const MainWindowStartParams& params) override;
  void ShowCloudPath(const boost::optional<std::string>& cloud_path, std::int32_t select) override;
  void EmptyTrash() override;
  void GetPublicLink(const std::string& cloud_path, bool is_directory) override;
  // Only an existing regular file named "*.zip" goes to the log store: the
  // path may come from the control pipe, which any local program can reach.
  void UploadLogs(const std::wstring& path) override;
  bool IsConnected() const override;
  bool IsCoreStarted() const override;
  boost::optional<std::int64_t> GetFreeSpace() const override;
  std::wstring GetFreeSpaceText(bool whole_above_ten) const override;
  void SetUnlimitedAutoupload(bool activate, const AutouploadCompletion& completion) override;
  void SetGallerixDownload(bool enabled, const std::wstring& folder, bool download_all) override;
  boost::shared_ptr<PreviewCache> GetPreviewList(int icon_size) override;
  HBITMAP GetPreviewBitmap(const Uploader::CDiskNodeData& node, int icon_size) override;
  void UpdateWindowOverlayFolder(Uploader::IUploaderMainWindow* window, const boost::optional<std::string>& new_path,
                                 const boost::optional<std::string>& old_path) override;
  void SetWindowOverlayClient(Uploader::IUploaderMainWindow* window, bool on) override;
  void AddOverlayPath(const std::string& path) override;
  void RemoveOverlayPath(const std::string& path) override;
  bool GetSyncedCloudPath(const std::wstring& local_path, std::string* cloud_path, bool* is_directory) override;

  // Settings::Listener: proxy and free-space monitoring.
  void OnSettingsChanged(Settings::Change change) override;
  void ApplyProxySettings();

  bool OpenLocalFile(const boost::shared_ptr<sarvel::core::detail::task2>& task, bool edit,
                     const boost::shared_ptr<Uploader::ILocalFileHandler>& handler);
  // The control pipe's requests, posted to the GUI thread.
  void OnPipePublicLinkRequest(const std::wstring& local_path);
  void OnPipeUploadLogsRequest(const std::wstring& path);
  void OnPublicLinkResult(bool file, const sarvel::core::detail::rest_api_result& result, const std::string& link);
  static bool IsLogArchive(const std::wstring& path);

  // Main windows.
  MainWindowPtr CreateMainWindow(bool cascade, const MainWindowStartParams& params);
  void ActivateMainWindow(const MainWindowPtr& window);
  void CreateAndShowMainWindow(const MainWindowStartParams& params);
  void createAndShowWindowLater(const MainWindowStartParams& params);
  void openInWindowLater(const std::string& cloud_path);
  void updatePostponedWindows(bool request_again, const std::string& changed_folder);
  bool IsWindowTargetAvailable(const MainWindowStartParams& params) const;
  bool NavigateExistingWindow(const std::string& cloud_path, bool select_in_parent);
  bool ActivateQuickAccessWindow();
  void RefreshMainWindowTitles();
  void PruneClosedWindows();
  void closeAllWindows();
  const std::list<MainWindowPtr>& GetMainWindows() const { return main_windows_; }
  std::size_t PostponedWindowCount() const { return postponed_windows_.size(); }
  std::size_t PostponedOpenCount() const { return postponed_opens_.size(); }

  const boost::shared_ptr<CUploaderCoreListener>& GetCoreListener() const { return core_listener_; }
  const std::wstring& GetUserFolder() const { return user_folder_; }
  bool IsSyncStarted() const { return sync_started_; }
  const boost::shared_ptr<SyncManager>& GetSyncManagerService() const { return sync_manager_; }
  LocalAppsService& GetLocalAppsService() { return local_apps_; }
  PreviewStorage& GetPreviewStorage() { return preview_storage_; }
  NewsService* GetNewsService() const;
  QuickAccessItemLists& GetQuickAccessLists() { return quick_access_; }
  const boost::shared_ptr<CUploaderHolderOptimizer>& GetFolderOptimizer() const { return folder_optimizer_; }

  // Volume broadcasts of the frame: one "X:" per drive of the unit mask.
  void OnDeviceArrived(const std::set<std::wstring>& roots);
  void OnDeviceRemoved(const std::set<std::wstring>& roots);

  // "AllowedCrashSendingNumberPerDay" from the remote "DumpsPerDayNumber": 3 without a usable one.
  static DWORD AllowedCrashSendings(const boost::optional<std::string>& dumps_per_day);

  // The GUI-thread handlers of the core listener's posts (the task events go to the task manager).
  void OnDiffEvent();
  void OnConfigUpdated();
  void OnConnectionStateChanged(bool connected);
  void OnDiskInfoChanged();
  void OnAuthDenied();
  void OnTrashCleaned();
  void OnLogsRequested();

  // The frame's part of the road (the frame lives in a layer above this one).
  virtual void OnRivuleNotification(const std::string& text) = 0;
  virtual void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& info) = 0;

protected:
  // The main frame's window, for timers and posted commands.
  virtual HWND GetFrameWindow() const = 0;
  // The application status registry's kinds: 2 not signed in, 3 sync folder unavailable, 4 no connection, 9 news.
  virtual void SetAppStatus(int kind) = 0;
  virtual void RemoveAppStatus(int kind) = 0;
  virtual int GetTopAppStatus() const = 0;
  // The frame's balloon displayer.
  virtual void ShowLinkPublished(const std::wstring& link, bool file) = 0;
  virtual void ShowLinkFailed(const std::wstring& link, bool file, const sarvel::core::detail::rest_api_result& result) = 0;
  virtual void RunMigrationWizard(HWND owner) = 0;
  // The frame's task-balloon listener; stopping kills timer 3004 when balloons are pending.
  virtual void StartTaskBalloons() = 0;
  virtual void StopTaskBalloons() = 0;
  // The frame's balloon displayer shows "Trash emptied."; nothing without one.
  virtual void ShowTrashEmptiedBalloon() {}
  // A new main window, created (its Windows window made) for the params; empty when that failed.
  virtual MainWindowPtr MakeMainWindow(const MainWindowStartParams& params) = 0;
  virtual bool ShowNewsInWindow(Uploader::IUploaderMainWindow& window, const boost::shared_ptr<NewsItem>& item) = 0;
  // The window's tree view announces its folder and state to the overlay cache again.
  virtual void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow& window) = 0;
  virtual void NotifyNotesProxyChanged() = 0;
  virtual std::wstring FormatSize(std::int64_t bytes, bool whole_above_ten) const = 0;
  // The frame announces itself once its window exists, and withdraws when it goes.
  static void SetMainHolder(UploaderHolder* holder);
  // The store the frame's own windows place themselves in; written with the rest at StopCore.
  Uploader::CUploaderDisplayInfoHolder& GetDisplayInfoHolder() { return display_info_; }

  // The tree's hooks.
  boost::shared_ptr<Core> GetTreeCore() const override { return GetCore(); }
  boost::shared_ptr<sarvel::core::detail::disk_info> GetTreeDiskInfo() const override { return GetDiskInfo(); }
  void OnTreeFolderFilled(const std::string& parent_path) override;
  // The update manager's hooks that the holder answers.
  bool HasOpenMainWindows() const override { return !main_windows_.empty(); }
  void CountUpdateEvent(int event_id) override { DoCountEvent(event_id); }

private:
  struct PostponedWindow {
    MainWindowStartParams params;
    boost::posix_time::ptime deadline;
    std::string parent_path;
  };
  struct PostponedOpen {
    std::string cloud_path;
    boost::posix_time::ptime deadline;
  };

  void RemoveCoreSubscriptions();
  std::int32_t GetRestDiffsGroup();
  // The sync folder's "X:" when the broadcast names its drive and a login can be resumed; else empty.
  std::wstring AffectedSyncRoot(const std::set<std::wstring>& roots) const;
  boost::shared_ptr<sarvel::core::detail::overlay_cache> OverlayCache() const;
  static std::int32_t WindowKey(const Uploader::IUploaderMainWindow* window);
  bool IsHolderWindow(const Uploader::IUploaderMainWindow* window) const;
  void SaveDisplayInfo() const;

  std::list<MainWindowPtr> main_windows_;
  boost::weak_ptr<Uploader::IUploaderMainWindow> active_window_;
  std::list<PostponedWindow> postponed_windows_;
  std::list<PostponedOpen> postponed_opens_;
  Uploader::CUploaderDisplayInfoHolder display_info_;
  std::string login_token_;
  mutable boost::recursive_mutex token_lock_;
  boost::shared_ptr<Core> core_;
  // The facade is made by the first Initialize only: one per process, and none again after StopCore.
  bool core_made_ = false;
  boost::shared_ptr<CUploaderCoreListener> core_listener_;
  std::uint64_t disk_info_listener_ = 0;
  mutable boost::recursive_mutex detector_lock_;
  boost::shared_ptr<sarvel::core::detail::connection_detector> connection_detector_;
  std::uint64_t connection_listener_ = 0;
  std::wstring user_folder_;
  // The quick-access lists take the holder's interface, so they come after the bases.
  QuickAccessItemLists quick_access_;
  boost::shared_ptr<CUploaderHolderOptimizer> folder_optimizer_;
  LocalAppsService local_apps_;
  boost::shared_ptr<SyncManager> sync_manager_;
  PreviewStorage preview_storage_;
  bool shell_info_written_ = false;
  // The sync folder and the one before it while their look waits for FolderLookTimer.
  boost::optional<std::pair<std::wstring, std::wstring>> pending_look_;
  bool sync_started_ = false;
  bool window_update_ = false;

  // The core's cloud-operations subscription, removed at stop.
  std::uint64_t operations_listener_ = 0;
};

// The holder of the one main frame; null before its window exists and after it is gone.
UploaderHolder* GetUploaderHolder();
