#pragma once
// The running instance's end of the control pipe: each request message
// becomes a request object chosen by its code, runs on the server thread and
// is answered there. Work that touches windows is queued for the GUI thread
// and not awaited.
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/pipes.hpp"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sarvel::core::detail {
class core_application;
class synchronization;
}  // namespace sarvel::core::detail

namespace ControlPipe {

// Later starts wait for it before they connect.
extern const wchar_t ReadyEventName[];

// What the requests ask of the program beyond the pipe; the main frame's
// holder implements it. The jobs run on the GUI thread; CountEvent is called
// on the server thread and may wait for the GUI thread.
class IServerOwner {
public:
  virtual void OnPipePublicLink(const std::wstring& path) = 0;
  virtual void OnPipeUploadLogs(const std::wstring& path) = 0;
  virtual void StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) = 0;
  virtual void OnPromoDialogResult(int result) = 0;
  virtual void OnAreaPromoDialogResult(int result) = 0;
  virtual void ShowAboutDialog(int source) = 0;
  virtual void ShowCopiedBalloon() = 0;
  virtual void CountEvent(int id) = 0;

protected:
  ~IServerOwner() = default;
};

// The overlay state of a local path (0 to 5), asked on the server thread.
class IOverlayStateSource {
public:
  virtual int GetOverlayState(const std::wstring& path) = 0;

protected:
  ~IOverlayStateSource() = default;
};

class IServer {
public:
  virtual ~IServer() = default;
  virtual void SetOwnerReady() = 0;
};

class Server : public IServer, public Pipes::ServerPipe, public Settings::Listener {
public:
  using Synchronization = sarvel::core::detail::synchronization;
  using SyncSource = std::function<boost::shared_ptr<Synchronization>()>;

  Server(HWND main_window, IServerOwner* owner, IOverlayStateSource* overlays,
         const boost::shared_ptr<sarvel::core::detail::core_application>& core);
  // The synchronization object as the requests take it; empty without one.
  Server(HWND main_window, IServerOwner* owner, IOverlayStateSource* overlays, SyncSource sync_source);
  ~Server() override;

  void SetOwnerReady() override;
  void OnStarted() override;
  std::wstring GetPipeName() override;
  void OnSettingsChanged(Settings::Change change) override;
  std::wstring GetSyncFolder();

  bool HandleRequest(const unsigned char* bytes, std::size_t count, std::shared_ptr<RequestData>& request) override;
  bool ExecuteRequest(unsigned char* buffer, std::size_t& capacity, std::shared_ptr<RequestData> request) override;

  // The GUI-thread jobs reach the owner through this slot, which the
  // destructor empties: a job still queued then finds no owner.
  struct OwnerSlot {
    IServerOwner* owner = nullptr;
  };

  class RequestDataBase : public RequestData {
  public:
    virtual PipeMessageData* GetRequest() = 0;
    virtual PipeMessageData* GetResponse() = 0;
    virtual bool Run() = 0;
  };

  // Runs the generic codes; the answer is the echo, 0x901A's text replaced.
  static void RunControlRequest(const std::shared_ptr<OwnerSlot>& owner, MessageWithPath& response);

private:
  void Register();

  Event readyEvent;
  HWND mainWindow;
  std::mutex readyLock;
  bool ownerReady = false;
  bool pipeReady = false;
  std::shared_ptr<OwnerSlot> owner_;
  IOverlayStateSource* overlayManager;
  SyncSource syncSource;
  std::wstring syncFolder;
  std::mutex syncFolderLock;
};

// Checks of the paths in requests, before they reach anything.
namespace RequestPaths {
// "\\.\", "\\?\" and "\??\" forms, and texts over 32,767 units.
bool IsDeviceForm(const std::wstring& path);
// A drive ("C:\") or UNC share ("\\server\share") path.
bool IsAbsolute(const std::wstring& path);
bool HasDotComponent(const std::wstring& path, bool dot_dot_only);
// "." and ".." resolved without touching the file system; none when ".." climbs above the root.
bool ResolveDots(const std::wstring& path, std::wstring& resolved);
// The part below `folder` as a "/"-separated UTF-8 text, the folder's
// components compared without regard to case.
bool RelativeToSyncFolder(const std::wstring& folder, const std::wstring& path, std::string& relative);
}  // namespace RequestPaths

}  // namespace ControlPipe
