#pragma once
// Owns the GUI side's services and the one core facade: creates the facade,
// starts the sync core after login with its start values, carries the core's
// notifications (through the core listener and the GUI invoker) to the
// handlers below, and stops the core at exit. Base of the hidden main frame.
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class connection_detector;
class core_application;
class task2;
}  // namespace sarvel::core::detail

class CUploaderCoreListener;

namespace Uploader {
struct CSharedEventInfo;
}

class UploaderHolder {
public:
  using Core = sarvel::core::detail::core_application;
  // Makes the facade: (settings folder, test mode). Tests point it at the emulator.
  using CoreFactory = std::function<boost::shared_ptr<Core>(const boost::filesystem::path&, bool)>;
  static void SetCoreFactory(CoreFactory factory);

  UploaderHolder();
  virtual ~UploaderHolder();
  UploaderHolder(const UploaderHolder&) = delete;
  UploaderHolder& operator=(const UploaderHolder&) = delete;

  void Initialize();
  void StartCore(const std::string& token, const std::string& user_id, const std::string& login);
  void StopCore();
  void Shutdown();

  // Empty after StopCore: the holder never makes a second facade.
  const boost::shared_ptr<Core>& GetCore() const { return core_; }
  bool IsCoreStarted() const;
  // Only an existing regular file named "*.zip" goes to the log store: the
  // path may come from the control pipe, which any local program can reach.
  void UploadLogs(const std::wstring& path);
  void OnPipeUploadLogsRequest(const std::wstring& path) { UploadLogs(path); }
  static bool IsLogArchive(const std::wstring& path);
  bool IsConnected() const;
  const boost::shared_ptr<CUploaderCoreListener>& GetCoreListener() const { return core_listener_; }
  const std::wstring& GetUserFolder() const { return user_folder_; }
  bool IsSyncStarted() const { return sync_started_; }

  virtual void UpdateFromDiskInfo();

  // Volume broadcasts of the frame: one "X:" per drive of the unit mask.
  void OnDeviceArrived(const std::set<std::wstring>& roots);
  void OnDeviceRemoved(const std::set<std::wstring>& roots);

  // "AllowedCrashSendingNumberPerDay" from the remote "DumpsPerDayNumber": 3 without a usable one.
  static DWORD AllowedCrashSendings(const boost::optional<std::string>& dumps_per_day);

  // The GUI-thread handlers of the core listener's posts.
  void OnDiffEvent();
  void OnConfigUpdated();
  void OnConnectionStateChanged(bool connected);
  void OnDiskInfoChanged();
  void OnAuthDenied();
  void OnTrashCleaned();
  void OnLogsRequested();
  // The task manager's entries (it is not built yet: they collect and drop).
  void OnTaskEvent();
  void OnAlreadyExistsTasks();
  void OnEditedFileUploadFailed(const boost::shared_ptr<sarvel::core::detail::task2>& task);

  // The frame's part of the road (the frame lives in a layer above this one).
  virtual void OnRivuleNotification(const std::string& text) = 0;
  virtual void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& info) = 0;

protected:
  // The main frame's window, for timers and posted commands.
  virtual HWND GetFrameWindow() const = 0;
  // The application status registry's kinds: 2 not signed in, 3 sync folder unavailable, 4 no connection.
  virtual void SetAppStatus(int kind) = 0;
  virtual void RemoveAppStatus(int kind) = 0;
  // The frame announces itself once its window exists, and withdraws when it goes.
  static void SetMainHolder(UploaderHolder* holder);

private:
  void RemoveCoreSubscriptions();
  std::int32_t GetRestDiffsGroup();
  // The sync folder's "X:" when the broadcast names its drive and a login can be resumed; else empty.
  std::wstring AffectedSyncRoot(const std::set<std::wstring>& roots) const;

  std::string login_token_;
  mutable boost::recursive_mutex token_lock_;
  boost::shared_ptr<Core> core_;
  boost::shared_ptr<CUploaderCoreListener> core_listener_;
  std::uint64_t disk_info_listener_ = 0;
  mutable boost::recursive_mutex detector_lock_;
  boost::shared_ptr<sarvel::core::detail::connection_detector> connection_detector_;
  std::uint64_t connection_listener_ = 0;
  std::wstring user_folder_;
  bool shell_info_written_ = false;
  bool sync_started_ = false;
};

// The holder of the one main frame; null before its window exists and after it is gone.
UploaderHolder* GetUploaderHolder();
