/*
 * Answers the control pipe's requests for the running instance. HandleRequest reads the frame's
 * code, makes the matching request object with what it needs from the server and lets it parse the
 * bytes; ExecuteRequest then calls its Run and serializes its response, if it has one. Jobs for
 * the owner are posted to the GUI thread and hold the shared OwnerSlot, whose pointer the
 * destructor clears. Paths from peers pass the RequestPaths checks before they are acted on. The
 * ready event is set once the pipe has started and the owner has reported ready.
 */
#include "win/SarvelUploader/startup/control_pipe_server.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/synchronization.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/crash_handler.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>

#include <shlobj.h>
#include <shobjidl.h>

#include <sstream>

namespace ControlPipe {

const wchar_t ReadyEventName[] = L"Local\\Sarvel-{9C19DD03-57CE-4A5C-A3F2-B9EBD227A62E}";

namespace RequestPaths {

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SameWithoutCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Components at either slash; empty ones (doubled separators) dropped.
std::vector<std::wstring> Components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others: C:\a//b gives
  // "C:", "a" and "b".
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !IsSlash(path[at])) continue;
    if (at > start) parts.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

}  // namespace

bool IsDeviceForm(const std::wstring& path) {
  if (path.size() > 32767) return true;
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) && (path[2] == L'.' || path[2] == L'?') &&
      IsSlash(path[3]))
    return true;
  return path.size() >= 4 && IsSlash(path[0]) && path[1] == L'?' && path[2] == L'?' && IsSlash(path[3]);
}

bool IsAbsolute(const std::wstring& path) {
  if (IsDeviceForm(path)) return false;
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && IsSlash(path[2]))
    return true;
  if (path.size() < 5 || !IsSlash(path[0]) || !IsSlash(path[1]) || IsSlash(path[2])) return false;
  // "\\server\share": two named components after the two slashes.
  const std::vector<std::wstring> parts = Components(path.substr(2));
  return parts.size() >= 2;
}

bool HasDotComponent(const std::wstring& path, bool dot_dot_only) {
  // Whole components are compared, so a name such as a..b passes.
  for (const std::wstring& part : Components(path))
    if (part == L".." || (!dot_dot_only && part == L".")) return true;
  return false;
}

// Works on the text alone and never asks the file system: C:\a\.\b\..\c becomes C:\a\c, while
// C:\.. fails because it would climb above the root. `resolved` is changed only on success.
bool ResolveDots(const std::wstring& path, std::wstring& resolved) {
  if (!IsAbsolute(path)) return false;
  const bool unc = IsSlash(path[0]);
  std::vector<std::wstring> parts = Components(unc ? path.substr(2) : path);
  // The drive, or the server and share, cannot be climbed out of.
  const std::size_t fixed = unc ? 2 : 1;
  // IsAbsolute has made certain that at least `fixed` components exist, which this range needs.
  std::vector<std::wstring> kept(parts.begin(), parts.begin() + fixed);
  for (std::size_t i = fixed; i < parts.size(); ++i) {
    if (parts[i] == L".") continue;
    if (parts[i] == L"..") {
      if (kept.size() == fixed) return false;
      kept.pop_back();
      continue;
    }
    kept.push_back(parts[i]);
  }
  resolved = unc ? L"\\\\" : L"";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) resolved += L'\\';
    resolved += kept[i];
  }
  // C: alone would mean the drive's current folder, so the root gets its slash back.
  if (kept.size() == 1 && !unc) resolved += L'\\';
  return true;
}

// Compares component by component, not by text prefix: with the folder C:\Sync, c:/sync/a/b gives
// a/b, the folder itself gives an empty text and C:\Sync2\a is refused. Dot components are not
// resolved here, so callers must deal with ".." before.
bool RelativeToSyncFolder(const std::wstring& folder, const std::wstring& path, std::string& relative) {
  if (folder.empty()) return false;
  const std::vector<std::wstring> root = Components(folder);
  const std::vector<std::wstring> parts = Components(path);
  if (root.empty() || parts.size() < root.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i)
    if (root[i] != parts[i] && !SameWithoutCase(root[i], parts[i])) return false;
  std::wstring rest;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    if (i > root.size()) rest += L'/';
    rest += parts[i];
  }
  relative = sarvel::core::detail::wide_to_utf8(rest);
  return true;
}

}  // namespace RequestPaths

namespace {

using Slot = std::shared_ptr<Server::OwnerSlot>;
using Synchronization = Server::Synchronization;

void Log(const std::string& line) { Logging::WriteGuiLogLine(line); }

bool Post(const std::function<void()>& job) { return GUIThreadInvoker::Post(job, std::string()); }

bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A path a peer names for an upload: absolute, plain, no climbing.
bool IsPlainAbsolutePath(const std::wstring& path) {
  return RequestPaths::IsAbsolute(path) && !RequestPaths::HasDotComponent(path, true);
}

// An empty relative path means the same folder. An empty `a` matches nothing, so a folder that is
// not known lets no path through.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  const auto relative = PathUtils::MakeRelative(a, b);
  return !a.empty() && relative && relative->empty();
}

// The problem report writes its archive into one of these two folders only.
bool IsReportArchivePath(const std::wstring& path) {
  if (!IsPlainAbsolutePath(path) || !IsRegularFile(path)) return false;
  // The direct parent must be the folder, so a file in a subfolder of it is refused too.
  const std::wstring parent = boost::filesystem::path(path).parent_path().native();
  return SameFolder(Util::GetTempFolder(), parent) || SameFolder(GetDumpsFolder(), parent);
}

class UploadLogsData : public Server::RequestDataBase {
public:
  explicit UploadLogsData(Slot owner) : owner_(std::move(owner)) {}
  PipeMessageData* GetRequest() override { return &request; }
  // Without a response ExecuteRequest returns false even after the job was posted, so the peer
  // gets the failure reply whether or not the path was accepted.
  PipeMessageData* GetResponse() override { return nullptr; }
  bool Run() override {
    if (!IsReportArchivePath(request.path)) {
      Log("ControlPipe: UploadLogs refused for a path outside the report folders.");
      return false;
    }
    // Copies, because this object may be gone when the job runs. The slot is shared with the
    // server, and its pointer is null once the server has been destroyed.
    Slot owner = owner_;
    const std::wstring path = request.path;
    return Post([owner, path] {
      if (owner->owner) owner->owner->OnPipeUploadLogs(path);
    });
  }
  UploadLogsRequest request;

private:
  Slot owner_;
};

// The request must parse, but nothing is done with it: the response goes out with its initial
// values, which are `succeeded` false and no message for ShareSync, 2 for UnshareSync and no link
// for GetPublicLink.
template <typename Request, typename Response>
class AnsweredAsIsData : public Server::RequestDataBase {
public:
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return &response; }
  bool Run() override { return true; }
  Request request;
  Response response;
};

class StoreScreenshotData : public Server::RequestDataBase {
public:
  explicit StoreScreenshotData(Slot owner) : owner_(std::move(owner)) {}
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return &response; }
  bool Run() override {
    if (!IsPlainAbsolutePath(request.path) || !IsRegularFile(request.path)) {
      Log("ControlPipe: StoreScreenshot refused for a path that is no regular file.");
      // True although refused: the peer then gets a proper answer with `accepted` still false.
      return true;
    }
    // Speaks of the path check only; the answer does not wait for the GUI thread to store the
    // file.
    response.accepted = true;
    Slot owner = owner_;
    const std::wstring path = request.path;
    const bool publish = request.publish;
    const bool after_copy = request.afterCopy;
    Post([owner, path, publish, after_copy] {
      if (owner->owner) owner->owner->StoreScreenshot(path, publish, after_copy);
    });
    return true;
  }
  StoreScreenshotRequest request;
  StoreScreenshotResponse response;

private:
  Slot owner_;
};

class PublicLinkData : public Server::RequestDataBase {
public:
  PublicLinkData(Slot owner, std::wstring sync_folder) : owner_(std::move(owner)), syncFolder(std::move(sync_folder)) {}
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return nullptr; }
  bool Run() override {
    std::string relative;
    // A file may lie anywhere, while a folder must be the sync folder or lie below it. `relative`
    // is needed only for the call.
    const bool ok = IsPlainAbsolutePath(request.path) &&
                    (IsRegularFile(request.path) ||
                     (IsFolder(request.path) && RequestPaths::RelativeToSyncFolder(syncFolder, request.path, relative)));
    if (!ok) {
      Log("ControlPipe: PublicLink refused for a path that is no file and no folder of the sync folder.");
      return false;
    }
    Slot owner = owner_;
    const std::wstring path = request.path;
    return Post([owner, path] {
      if (owner->owner) owner->owner->OnPipePublicLink(path);
    });
  }
  PublicLinkRequest request;

private:
  Slot owner_;
  std::wstring syncFolder;
};

class ShellOverlayData : public Server::RequestDataBase {
public:
  ShellOverlayData(IOverlayStateSource* overlays, std::wstring sync_folder)
      : overlayManager(overlays), syncFolder(std::move(sync_folder)) {}
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return &response; }
  bool Run() override {
    if (!overlayManager) return false;
    response.code = ShellOverlay;
    // Decimal text, with 0 for a path that is malformed or outside the sync folder.
    response.text = std::to_wstring(State());
    return true;
  }
  MessageWithPath request;
  MessageWithPath response;

private:
  // Only a path of the sync folder, ".." resolved first, reaches the file system.
  int State() {
    std::wstring resolved;
    // GetOverlayState gets the resolved path, the same one that is tested against the folder. With
    // the folder C:\Sync, C:\Sync\..\x resolves to C:\x and so gives 0.
    if (RequestPaths::IsDeviceForm(request.text) || !RequestPaths::ResolveDots(request.text, resolved)) return 0;
    std::string relative;
    if (!RequestPaths::RelativeToSyncFolder(syncFolder, resolved, relative)) return 0;
    return overlayManager->GetOverlayState(resolved);
  }

  IOverlayStateSource* overlayManager;
  std::wstring syncFolder;
};

class SyncRequestData : public Server::RequestDataBase {
public:
  // Request and response share the code, and the value starts at 0, so 0 is the answer unless Run
  // sets another.
  SyncRequestData(std::uint32_t code, boost::shared_ptr<Synchronization> sync, std::wstring sync_folder)
      : request(code), response(code), synchronization(std::move(sync)), syncFolder(std::move(sync_folder)) {}
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return &response; }
  FilesListRequest request;
  UnsignedIntResponse response;

protected:
  // The entries of the sync folder as cloud-relative texts; relative
  // entries, "." or ".." components and device forms are dropped.
  std::vector<std::string> KeptPaths() const {
    std::vector<std::string> kept;
    for (const std::wstring& path : request.paths) {
      if (!RequestPaths::IsAbsolute(path) || RequestPaths::HasDotComponent(path, false)) continue;
      std::string relative;
      // The sync folder itself is kept as an empty text; with no sync folder set, nothing is kept.
      if (RequestPaths::RelativeToSyncFolder(syncFolder, path, relative)) kept.push_back(relative);
    }
    return kept;
  }

  boost::shared_ptr<Synchronization> synchronization;
  std::wstring syncFolder;
};

class QuerySyncConfigStateData : public SyncRequestData {
public:
  QuerySyncConfigStateData(boost::shared_ptr<Synchronization> sync, std::wstring folder)
      : SyncRequestData(QuerySyncConfigState, std::move(sync), std::move(folder)) {}
  bool Run() override {
    const std::vector<std::string> kept = KeptPaths();
    if (!synchronization || kept.empty()) return true;
    const auto state = synchronization->aggregate_state(kept, false);
    // Two flags in one number: 1 for a partial state, 2 for unsynced, so both together answer 3.
    response.value = (state.has_partial ? 1u : 0u) | (state.has_unsynced ? 2u : 0u);
    return true;
  }
};

class SetSyncData : public SyncRequestData {
public:
  SetSyncData(std::uint32_t code, Slot owner, boost::shared_ptr<Synchronization> sync, std::wstring folder)
      : SyncRequestData(code, std::move(sync), std::move(folder)), owner_(std::move(owner)) {}
  bool Run() override {
    const bool on = request.code == StartSync;
    // Without the core's switch nothing can change: StopSync then answers
    // the failure reply as always, StartSync its value 0.
    if (synchronization)
      for (const std::string& path : KeptPaths()) synchronization->set_sync(path, on);
    // Called directly from Run, not posted, which is why the destructor must stop the pipe before
    // it clears the slot.
    if (owner_->owner) {
      owner_->owner->CountEvent(on ? 20363 : 20364);
      owner_->owner->CountEvent(20360);
    }
    return on;
  }

private:
  Slot owner_;
};

class ControlRequestData : public Server::RequestDataBase {
public:
  explicit ControlRequestData(Slot owner) : owner_(std::move(owner)) {}
  PipeMessageData* GetRequest() override { return &request; }
  PipeMessageData* GetResponse() override { return &response; }
  bool Run() override {
    // The answer starts as an echo of the request; RunControlRequest changes its text only for
    // GetScreenshotsFolder, so an unknown code is echoed unchanged.
    response.code = request.code;
    response.text = request.text;
    Server::RunControlRequest(owner_, response);
    return true;
  }
  MessageWithPath request;
  MessageWithPath response;

private:
  Slot owner_;
};

// As a stream extraction reads it: blank gives the initial 2, no number 0.
int ReadPromoResult(const std::wstring& text) {
  if (text.find_first_not_of(L" \t\n\r\v\f") == std::wstring::npos) return 2;
  // Leading digits are enough: 7abc gives 7, while abc fails and stores 0.
  std::wistringstream stream(text);
  int value = 0;
  stream >> value;
  return value;
}

std::wstring GetScreenshotsFolderPath() {
  // S_FALSE, for a thread already initialized, also counts as success and needs its
  // CoUninitialize; a thread of the other threading model fails here, keeps its own setup and must
  // not be uninitialized.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring result;
  IKnownFolderManager* manager = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_ALL, IID_IKnownFolderManager,
                                   reinterpret_cast<void**>(&manager)))) {
    IKnownFolder* folder = nullptr;
    if (SUCCEEDED(manager->GetFolder(FOLDERID_Screenshots, &folder))) {
      wchar_t* path = nullptr;
      if (SUCCEEDED(folder->GetPath(0, &path)) && path) result = path;
      ::CoTaskMemFree(path);
      folder->Release();
    }
    manager->Release();
  }
  // Both interfaces are released by now, as they must be before COM is closed on this thread.
  if (SUCCEEDED(init)) ::CoUninitialize();
  return result;
}

}  // namespace

// The source is asked again at each sync request, so a `synchronization` that appears later is
// picked up. The lambda holds its own reference to `core`; a null core gives a null result.
Server::Server(HWND main_window, IServerOwner* owner, IOverlayStateSource* overlays,
               const boost::shared_ptr<sarvel::core::detail::core_application>& core)
    : Server(main_window, owner, overlays, [core]() -> boost::shared_ptr<Synchronization> {
        return core ? core->synchronization() : boost::shared_ptr<Synchronization>();
      }) {}

Server::Server(HWND main_window, IServerOwner* owner, IOverlayStateSource* overlays, SyncSource sync_source)
    : readyEvent(true, false, ReadyEventName),
      mainWindow(main_window),
      owner_(std::make_shared<OwnerSlot>()),
      overlayManager(overlays),
      syncSource(std::move(sync_source)) {
  owner_->owner = owner;
  // A client that made the event first leaves it signalled from an instance before.
  readyEvent.Reset();
  Register();
}

void Server::Register() {
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  syncFolder = settings.User.SyncFolder.Get();
  settings.User.AddListener(this);
  settings.LastAuth.AddListener(this);
}

Server::~Server() {
  // Order matters: the ready signal goes first, then running requests end while this object's
  // members and overrides still exist, and only then are the listeners removed and the slot
  // cleared. Jobs still queued that use the slot find a null owner and do nothing.
  readyEvent.Reset();
  // Joins while letting the GUI thread's sent messages through: a StopSync
  // in flight waits in its telemetry count for this very thread.
  Stop();
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  settings.User.RemoveListener(this);
  settings.LastAuth.RemoveListener(this);
  owner_->owner = nullptr;
}

// The two conditions may come in either order; the later one sets the event. Testing and setting
// both flags under one lock keeps either call from missing the other.
void Server::SetOwnerReady() {
  std::lock_guard<std::mutex> lock(readyLock);
  ownerReady = true;
  if (pipeReady) readyEvent.Set();
}

void Server::OnStarted() {
  std::lock_guard<std::mutex> lock(readyLock);
  pipeReady = true;
  if (ownerReady) readyEvent.Set();
}

std::wstring Server::GetPipeName() { return ControlPipe::GetPipeName(); }

void Server::OnSettingsChanged(Settings::Change change) {
  if (change != Settings::Change::SyncFolderChanged && change != Settings::Change::LastUserIdChanged) return;
  // Read before the lock is taken, so no settings code runs while syncFolderLock is held.
  const std::wstring folder = Settings::SettingsManager::Instance().User.SyncFolder.Get();
  std::lock_guard<std::mutex> lock(syncFolderLock);
  syncFolder = folder;
}

std::wstring Server::GetSyncFolder() {
  std::lock_guard<std::mutex> lock(syncFolderLock);
  return syncFolder;
}

// Only builds and parses; the request is not carried out before ExecuteRequest. `request` is set
// only on success.
bool Server::HandleRequest(const unsigned char* bytes, std::size_t count, std::shared_ptr<RequestData>& request) {
  if (!bytes || count < FrameHeaderSize) return false;
  // Read early because the code picks the type that then checks the whole frame: bytes 1B 90 00 00
  // give 0x901B, StoreScreenshot.
  const std::uint32_t code =
      std::uint32_t(bytes[4]) | std::uint32_t(bytes[5]) << 8 | std::uint32_t(bytes[6]) << 16 | std::uint32_t(bytes[7]) << 24;
  std::shared_ptr<RequestDataBase> made;
  switch (code) {
    case UploadLogs:
      made = std::make_shared<UploadLogsData>(owner_);
      break;
    case ShareSync:
      made = std::make_shared<AnsweredAsIsData<ShareSyncRequest, ShareSyncResponse>>();
      break;
    case UnshareSync:
      made = std::make_shared<AnsweredAsIsData<UnshareSyncRequest, UnshareSyncResponse>>();
      break;
    case GetPublicLink:
      made = std::make_shared<AnsweredAsIsData<GetPublicLinkRequest, GetPublicLinkResponse>>();
      break;
    case StoreScreenshot:
      made = std::make_shared<StoreScreenshotData>(owner_);
      break;
    case PublicLink:
      made = std::make_shared<PublicLinkData>(owner_, GetSyncFolder());
      break;
    case ShellOverlay:
      made = std::make_shared<ShellOverlayData>(overlayManager, GetSyncFolder());
      break;
    case QuerySyncConfigState:
      made = std::make_shared<QuerySyncConfigStateData>(syncSource ? syncSource() : nullptr, GetSyncFolder());
      break;
    case StartSync:
    case StopSync:
      made = std::make_shared<SetSyncData>(code, owner_, syncSource ? syncSource() : nullptr, GetSyncFolder());
      break;
    default:
      // Codes without a class of their own come here, among them the dialog and screenshots-folder
      // codes.
      made = std::make_shared<ControlRequestData>(owner_);
      break;
  }
  if (!made->GetRequest()->Parse(bytes, count)) return false;
  request = std::move(made);
  return true;
}

bool Server::ExecuteRequest(unsigned char* buffer, std::size_t& capacity, std::shared_ptr<RequestData> request) {
  auto* data = dynamic_cast<RequestDataBase*>(request.get());
  if (!data || !data->Run()) return false;
  PipeMessageData* response = data->GetResponse();
  // False has several sources: an object of another type, a Run that returned false, and a
  // response that is absent or does not fit the buffer.
  return response && response->Serialize(buffer, capacity);
}

void Server::RunControlRequest(const std::shared_ptr<OwnerSlot>& owner, MessageWithPath& response) {
  switch (response.code) {
    case PromoDialogResult:
    case AreaPromoDialogResult: {
      const int result = ReadPromoResult(response.text);
      const bool area = response.code == AreaPromoDialogResult;
      // Captured by value, since `response` need not exist any more when the job runs; the answer
      // does not wait for the owner's call.
      Post([owner, result, area] {
        if (!owner->owner) return;
        if (area)
          owner->owner->OnAreaPromoDialogResult(result);
        else
          owner->owner->OnPromoDialogResult(result);
      });
      break;
    }
    case ShowAbout:
      Post([owner] {
        if (owner->owner) owner->owner->ShowAboutDialog(0);
      });
      break;
    case ShowSettings:
      Post([] { Settings::SettingsManager::Instance().ShowSettingsDialog(1); });
      break;
    case ScreenshotCopied:
      Post([owner] {
        if (owner->owner) owner->owner->ShowCopiedBalloon();
      });
      break;
    case GetScreenshotsFolder: {
      const std::wstring folder = GetScreenshotsFolderPath();
      // On failure the peer gets its own request text back.
      if (!folder.empty()) response.text = folder;
      break;
    }
    default:
      break;
  }
}

}  // namespace ControlPipe
