#pragma once
// The bridge between the core's overlay cache and Explorer's overlay icons:
// answers the shell extension's state queries (through the control pipe) and
// tells Explorer of changed items, only for the folders Explorer asked about
// in the last seconds.
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"

#include "core/tasks/default_exclusion.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class overlay_cache;
struct overlay_info;
}  // namespace sarvel::core::detail

// The numbers are the contract with the shell extension.
enum class ShellOverlayState : int { None = 0, Unavailable = 1, Synced = 2, Error = 3, Syncing = 4, PartiallySynced = 5 };

class ShellOverlayManager : public Settings::Listener, public ControlPipe::IOverlayStateSource {
public:
  using Clock = std::chrono::steady_clock;
  // Where change notifications go: SHChangeNotify (event, flags, path); tests record them.
  using NotifySink = std::function<void(LONG event, UINT flags, const std::wstring& path)>;
  static void SetNotifySink(NotifySink sink);

  // Flags of the two notifications.
  static constexpr UINT ItemFlags = 0x1005;     // SHCNF_PATHW | SHCNF_FLUSH
  static constexpr UINT FolderFlags = 0x13005;  // SHCNF_PATHW | SHCNF_FLUSHNOWAIT | SHCNF_NOTIFYRECURSIVE

  ShellOverlayManager();
  ~ShellOverlayManager();
  ShellOverlayManager(const ShellOverlayManager&) = delete;
  ShellOverlayManager& operator=(const ShellOverlayManager&) = delete;

  // GUI thread, once each. The frame hands the facade's overlay cache (may be empty).
  void Start(const boost::shared_ptr<sarvel::core::detail::overlay_cache>& cache);
  void Stop();

  // Any thread, at any time; 0 before Start and after Stop.
  int GetOverlayState(const std::wstring& path) override;
  void OnSettingsChanged(Settings::Change change) override;
  void SetSyncFolder(const std::wstring& folder);

  // The sweep's step, given the time it runs at (the timer passes now).
  void SweepWatchedFolders(Clock::time_point now);
  // What is watched: folder → items with their notified flag (tests).
  std::map<std::string, std::map<std::string, bool>> Watched() const;

private:
  struct WatchedItem {
    std::int32_t notified = 0;
    Clock::time_point notified_at;
  };
  using WatchedItems = std::map<std::string, WatchedItem>;

  void OnOverlayChanged(const sarvel::core::detail::overlay_info& info);
  void NotifyItemChanged(const std::string& path);
  void ArmSweep();
  void OnSweepTimer(const boost::system::error_code& error);
  std::int32_t Key() const;

  mutable std::mutex mutex_;
  boost::thread worker_;
  boost::asio::io_service io_;
  boost::shared_ptr<boost::asio::steady_timer> sweep_timer_;
  boost::shared_ptr<sarvel::core::detail::overlay_cache> cache_;
  std::uint64_t listener_id_ = 0;
  std::map<std::string, WatchedItems> watched_;
  std::wstring sync_folder_;
  sarvel::core::detail::default_exclusion_regex exclusions_{false};
  bool started_ = false;
};
