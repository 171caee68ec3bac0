#pragma once
// The GUI side of the core's synchronization: the windows switch syncing on
// and off, keep folders on the computer or online only, and ask sync and
// overlay states through Uploader::ISyncManager. The core's reports arrive on
// core threads and become status items, overlay notices to the views and the
// clean-up question after a folder was turned off.
#include "core/sharing/synchronization_state.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {
class core_application;
class overlay_cache;
class synchronization;
struct overlay_info;
struct synchronization_event;
}  // namespace sarvel::core::detail

template <class T>
class CTreeNode;

namespace Uploader {

class CDiskNodeData;

// A view that shows sync marks on cloud items.
class ISyncOverlayListener {
public:
  virtual ~ISyncOverlayListener() = default;
  virtual void OnOverlayChanged(const boost::shared_ptr<CTreeNode<CDiskNodeData>>& node, int state) = 0;
};

// What a selection of cloud paths holds as a whole.
struct SelectionSyncState {
  bool anySynced = false;
  bool anyNotSynced = false;
  bool allUnsyncedWithLocalCopy = true;
  bool rootSynced = false;
};

// Held while a caller evaluates one selection: repeated queries then cost one core call.
class ILocker {
public:
  virtual ~ILocker() = default;
};

class CSimpleLocker : public ILocker {
public:
  explicit CSimpleLocker(std::function<void()> release) : release_(std::move(release)) {}
  ~CSimpleLocker() override;

private:
  std::function<void()> release_;
};

class ISyncManager {
public:
  virtual ~ISyncManager() = default;

  virtual void AddOverlayListener(ISyncOverlayListener* listener) = 0;
  virtual void RemoveOverlayListener(ISyncOverlayListener* listener) = 0;
  virtual bool SaveToComputer(const std::string& cloud_path) = 0;
  virtual bool KeepOnlineOnly(const std::string& cloud_path) = 0;
  virtual SelectionSyncState GetSelectionState(const std::vector<std::string>& paths, bool check_local) = 0;
  virtual std::shared_ptr<ILocker> LockSelectionState() = 0;
  virtual bool IsSelectionStateCached(bool check_local) = 0;
  virtual void InvertSync(const std::string& cloud_path, bool flag) = 0;
  virtual void EnableSync() = 0;
  virtual void DisableSync() = 0;
  virtual bool IsSyncEnabled() = 0;
  virtual std::wstring GetLocalPath(const std::string& cloud_path, bool flag) = 0;
  virtual int GetOverlayState(const std::string& cloud_path) = 0;
  virtual int GetNodeOverlayState(const CDiskNodeData& node) = 0;
  virtual bool HasUnsyncedLocalCopy(const std::string& cloud_path) = 0;
  // The item is kept on the computer by synchronisation; false without the core's.
  virtual bool IsSynchronized(const std::string& cloud_path) { return false; }
};

}  // namespace Uploader

class SyncManager : public Uploader::ISyncManager, public boost::enable_shared_from_this<SyncManager> {
public:
  using Core = sarvel::core::detail::core_application;

  SyncManager();
  ~SyncManager() override;
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  void Start(const boost::shared_ptr<Core>& core);
  void Stop();

  void AddOverlayListener(Uploader::ISyncOverlayListener* listener) override;
  void RemoveOverlayListener(Uploader::ISyncOverlayListener* listener) override;
  bool SaveToComputer(const std::string& cloud_path) override;
  bool KeepOnlineOnly(const std::string& cloud_path) override;
  Uploader::SelectionSyncState GetSelectionState(const std::vector<std::string>& paths, bool check_local) override;
  std::shared_ptr<Uploader::ILocker> LockSelectionState() override;
  bool IsSelectionStateCached(bool check_local) override;
  void InvertSync(const std::string& cloud_path, bool flag) override;
  void EnableSync() override;
  void DisableSync() override;
  bool IsSyncEnabled() override;
  std::wstring GetLocalPath(const std::string& cloud_path, bool flag) override;
  int GetOverlayState(const std::string& cloud_path) override;
  int GetNodeOverlayState(const Uploader::CDiskNodeData& node) override;
  bool HasUnsyncedLocalCopy(const std::string& cloud_path) override;
  bool IsSynchronized(const std::string& cloud_path) override;

  // The clean-up after a folder was turned off and some local copies stayed.
  void handleUnsyncFilesAfterSyncOff(const sarvel::core::detail::synchronization_event& event);

  // The core's handlers: called on core threads, they only post to the GUI thread.
  void onSynchronizationEvent(const sarvel::core::detail::synchronization_event& event);
  void onStateChanged(const sarvel::core::detail::synchronization_state_info& info);
  void onOverlayChanged(const sarvel::core::detail::overlay_info& info);

  const sarvel::core::detail::synchronization_state_info& GetLastState() const { return last_state_; }

private:
  void onSynchronizationEventGui(const sarvel::core::detail::synchronization_event& event);
  void onStateChangedGui(const sarvel::core::detail::synchronization_state_info& info);
  void onOverlayChangedGui(const sarvel::core::detail::overlay_info& info);
  void LogSyncRequest(const char* start, const std::string& cloud_path, bool on);

  boost::shared_ptr<Core> core_;
  boost::shared_ptr<sarvel::core::detail::synchronization> coreSync_;
  boost::shared_ptr<sarvel::core::detail::synchronization_state> state_source_;
  boost::shared_ptr<sarvel::core::detail::overlay_cache> overlay_cache_;
  std::uint64_t event_listener_ = 0;
  std::uint64_t state_listener_ = 0;
  std::uint64_t overlay_listener_ = 0;
  std::set<Uploader::ISyncOverlayListener*> overlay_listeners_;
  sarvel::core::detail::synchronization_state_info last_state_;
  std::weak_ptr<Uploader::ILocker> locker_;
  bool cache_valid_ = false;
  Uploader::SelectionSyncState cached_state_;
  bool cached_check_flag_ = false;
};
