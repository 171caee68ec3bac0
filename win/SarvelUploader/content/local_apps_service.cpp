/*
 * Opens a cloud item from its local copy, in the built-in viewer, or through a download that
 * carries the chosen program along. OpenItem uses the sync folder's file when it exists and
 * otherwise falls back to DownloadAndOpen; both ask GetStoredHandler for a remembered program
 * first and consider the viewer after that. OpenItemWith and OpenTask take the caller's handler or
 * run the modal chooser through ChooseHandler, which may also change the stored choice. The stored
 * choices live in the settings singleton, keyed by normalized extension. The viewer launcher has
 * to be registered before Initialize, because its decoder extensions are read there once.
 */
#include "win/SarvelUploader/content/local_apps_service.hpp"

#include "core/engine/core_application.hpp"
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cwctype>

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

namespace {

constexpr int EventOpenedWithProgram = 20210;
constexpr int EventImageOpenedWithProgram = 20214;
constexpr int ProductNameText = 30001;
constexpr std::int32_t TaskCompleted = 5;
constexpr std::size_t MostExtensionLength = 255;

// GUI thread only, like the service.
ImageViewerLauncher*& ViewerLauncher() {
  static ImageViewerLauncher* launcher = nullptr;
  return launcher;
}

// One chooser for the whole process, because SetChooser is static; until it is set, ChooseHandler
// answers as if the user had cancelled.
LocalAppsService::Chooser& ChooserBinding() {
  static LocalAppsService::Chooser chooser;
  return chooser;
}

Settings::FilesAssocsInfo& Associations() { return Settings::SettingsManager::Instance().FilesAssocs; }

// A missing list, a negative default index and a null entry all give an empty id. Two empty ids
// compare equal in GetStoredHandler, so a type that had no default when the choice was stored and
// still has none counts as unchanged.
std::wstring DefaultIdOf(const boost::shared_ptr<HandlerAppsList>& list) {
  if (!list || list->default_index < 0) return std::wstring();
  const auto app = list->GetAt(static_cast<std::size_t>(list->default_index));
  return app ? app->GetId() : std::wstring();
}

// The result keeps the dot and the letter case: "C:\a\b.TXT" gives ".TXT", and a name without a
// dot gives an empty string. Callers normalize it before a lookup.
std::wstring ExtensionOfPath(const std::wstring& path) { return ::PathFindExtensionW(path.c_str()); }

}  // namespace

void SetImageViewerLauncher(ImageViewerLauncher* launcher) { ViewerLauncher() = launcher; }

ImageViewerLauncher* GetImageViewerLauncher() { return ViewerLauncher(); }

std::wstring ImageViewerHandlerApp::GetName() const { return Localization::GetString(ProductNameText); }

IconLocation ImageViewerHandlerApp::GetIconLocation() const {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return IconLocation{std::wstring(path, length), 0};
}

bool ShellDefaultHandler::Invoke(const std::wstring& path) {
  if (Util::ShellOpen(path)) return true;
  // Read before the log text is built, since later calls may overwrite the thread's last error.
  const DWORD error = ::GetLastError();
  Logging::WriteGuiLogLine(std::string("ShellDefaultHandler: Invoke failed with ") + '\x07' + " error code " +
                           std::to_string(error));
  return false;
}

boost::shared_ptr<ShellDefaultHandler> MakeShellDefaultHandler() { return boost::make_shared<ShellDefaultHandler>(); }

// Viewer extensions and stored bindings are found by exact match, so "JPG", ".Jpg" and ".jpg" must
// all become ".jpg" first.
std::wstring NormalizeExtension(const std::wstring& extension) {
  std::wstring result = extension;
  if (!result.empty() && result[0] != L'.') result.insert(result.begin(), L'.');
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towlower(c));
  return result;
}

// The 255 characters include the dot. An empty extension passes, so code that needs a real one
// tests for empty itself, as GetStoredHandler and StoreAssociation do.
bool IsSafeExtension(const std::wstring& extension) {
  if (extension.size() > MostExtensionLength) return false;
  for (wchar_t c : extension)
    if (c == L'\\' || c == L'/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

LocalAppsService::~LocalAppsService() { image_viewer_handler_.reset(); }

void LocalAppsService::Initialize(Uploader::IUploader* uploader,
                                  const boost::shared_ptr<sarvel::core::detail::core_application>& core) {
  // The pointer is kept without ownership, so the uploader must outlive its use here. While it is
  // null, OpenItem finds no local copy, and StartDownload and OpenTask return false.
  uploader_ = uploader;
  viewer_extensions_.clear();
  if (ImageViewerLauncher* launcher = ViewerLauncher()) viewer_extensions_ = launcher->GetDecoderExtensions();
  // These types count as pictures even when no launcher is registered; the set absorbs the ones
  // the decoders already reported.
  for (const wchar_t* fixed : {L".bmp", L".gif", L".ico", L".jpe", L".jpeg", L".jpg", L".png", L".tiff", L".heic", L".heif"})
    viewer_extensions_.insert(fixed);
  // Each call makes a new object, and the viewer is recognised by pointer, so an entry from a list
  // built before a second call no longer matches.
  image_viewer_handler_ = boost::make_shared<ImageViewerHandlerApp>();
  if (!core) return;
  files_actions_ = core->files_actions_manager();
  previews_ = core->preview_manager();
}

void LocalAppsService::ReleaseCoreServices() {
  files_actions_.reset();
  previews_.reset();
}

// The viewer may refuse (no pictures in the folder, a folder it cannot
// list): the caller hears that nothing opened.
bool LocalAppsService::OpenInViewer(const Uploader::DiskNodePtr& item) {
  ImageViewerLauncher* launcher = ViewerLauncher();
  return launcher && launcher->Open(item);
}

bool LocalAppsService::OpenItem(const Uploader::DiskNodePtr& item) {
  if (!item) return false;
  const boost::optional<std::string> path = item->data.GetPath();
  if (!path) {
    LogDeletedNode(item->data);
    return false;
  }
  Uploader::ISyncManager* sync = uploader_ ? uploader_->GetSyncManager() : nullptr;
  // Kept on the computer: the sync folder holds the item's file.
  std::wstring local = sync ? sync->GetLocalPath(*path, false) : std::wstring();
  boost::system::error_code error;
  // The sync manager may give a path with no file behind it; the error_code overload turns a
  // failed query into a download instead of an exception.
  if (local.empty() || !boost::filesystem::is_regular_file(local, error)) return DownloadAndOpen(item);
  const std::wstring extension = NormalizeExtension(item->data.GetDisplayExtension());
  // A stored choice wins over the viewer, so a picture type bound to another program opens there.
  if (const Handler handler = GetStoredHandler(extension)) return handler->Invoke(local);
  if (IsSafeExtension(extension) && viewer_extensions_.count(extension)) return OpenInViewer(item);
  return OpenLocalPath(local);
}

bool LocalAppsService::DownloadAndOpen(const Uploader::DiskNodePtr& item) {
  if (!item) return false;
  const std::wstring extension = NormalizeExtension(item->data.GetDisplayExtension());
  const Handler handler = GetStoredHandler(extension);
  const bool is_image = IsSafeExtension(extension) && viewer_extensions_.count(extension) != 0;
  // Tested before the viewer, in the same order as OpenItem. A picture without a stored program
  // goes straight to the viewer and creates no download task; other types are downloaded with an
  // empty handler.
  if (handler) {
    if (is_image) TelemetryManager::CountEvent(EventImageOpenedWithProgram);
    return StartDownload(item->data, handler);
  }
  if (is_image) return OpenInViewer(item);
  return StartDownload(item->data, Handler());
}

bool LocalAppsService::OpenItemWith(const Uploader::DiskNodePtr& item, const Handler& given) {
  if (!item) return false;
  Handler handler = given;
  if (!handler) handler = ChooseHandler(item->data.GetDisplayExtension());
  if (!handler) return false;
  // The viewer's entry must be caught here by identity, because its Invoke does nothing and
  // returns false. The null test above keeps an empty handler from matching an unset
  // image_viewer_handler_.
  if (handler == image_viewer_handler_) return OpenInViewer(item);
  TelemetryManager::CountEvent(EventOpenedWithProgram);
  return StartDownload(item->data, handler);
}

bool LocalAppsService::OpenTask(std::uint32_t task, const Handler& given) {
  Uploader::ITaskManager* tasks = uploader_ ? uploader_->GetTaskManager() : nullptr;
  // The count comes before the lookup by operator[], which would add an empty entry for an unknown
  // id.
  if (!tasks || !tasks->GetTasks().count(task)) {
    Logging::WriteGuiLogLine("LocalAppsService: Failed to open task. Invalid task id.");
    return false;
  }
  const auto record = tasks->GetTasks()[task];
  if (!record) {
    Logging::WriteGuiLogLine("LocalAppsService: Failed to open task. Invalid task.");
    return false;
  }
  Handler handler = given;
  if (!handler) {
    handler = ChooseHandler(ExtensionOfPath(record->path.wstring()));
    if (!handler) return false;
  }
  // The chooser is modal: the task may have ended meanwhile.
  const auto again = tasks->GetTasks().find(task);
  if (again == tasks->GetTasks().end() || !again->second) {
    Logging::WriteGuiLogLine("LocalAppsService: Failed to open task. Invalid task id.");
    return false;
  }
  // A completed task opens its file at once. For any other state the handler is attached to the
  // task and the progress is shown, and true means just that, not that a file has opened.
  if (again->second->state == TaskCompleted) {
    UploaderHolder* holder = GetUploaderHolder();
    return holder && holder->OpenLocalFile(again->second, !again->second->editor, handler);
  }
  tasks->SetOpenHandler(task, handler);
  tasks->ShowDownloadProgress(task);
  return true;
}

bool LocalAppsService::OpenLocalPath(const std::wstring& path) {
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  if (!error && boost::filesystem::is_regular_file(status)) {
    if (const Handler handler = GetStoredHandler(NormalizeExtension(ExtensionOfPath(path)))) return handler->Invoke(path);
    return Util::ShellOpen(path);
  }
  if (!error && boost::filesystem::is_directory(status)) {
    // Only a value above 32 is success; an Explorer that did not start is not an opened folder.
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
  return false;
}

boost::shared_ptr<HandlerAppsList> LocalAppsService::GetHandlerApps(const std::wstring& extension, bool recommended_only) {
  // A refused extension yields an empty list rather than null, so callers can use the result
  // without a test.
  const std::wstring e = NormalizeExtension(extension);
  // A name from the cloud must not reach registry paths.
  if (!IsSafeExtension(e)) return boost::make_shared<HandlerAppsList>();
  const auto list = HandlerAppsList::Create(e, recommended_only);
  if (viewer_extensions_.count(e) && image_viewer_handler_) list->apps.push_back(image_viewer_handler_);
  return list;
}

// Expects an already normalized extension. An empty result means that no choice is stored and the
// caller goes on to the viewer or the shell; a ShellDefaultHandler is a real answer and keeps a
// picture type out of the viewer.
LocalAppsService::Handler LocalAppsService::GetStoredHandler(const std::wstring& extension) {
  if (extension.empty() || !IsSafeExtension(extension)) return Handler();
  Settings::FilesAssocsInfo& stored = Associations();
  const auto found = stored.bindings.find(extension);
  if (found == stored.bindings.end()) return Handler();
  // A copy, because dropping or resetting the association below may destroy the map entry.
  const Settings::FilesAssocsInfo::Binding binding = found->second;
  const auto list = HandlerAppsList::Create(extension, false);
  const std::wstring current = DefaultIdOf(list);
  // With a choice stored while the default was A and a default of B now, ".txt" loses its binding
  // and gets no handler, while ".png" is reset and opens with the shell default instead of the
  // viewer.
  if (_wcsicmp(binding.SystemDefault.c_str(), current.c_str()) != 0) {
    // The Windows default program changed since the choice was made.
    if (viewer_extensions_.count(extension)) {
      stored.ResetToSystemDefault(extension);
      return MakeShellDefaultHandler();
    }
    stored.DropAssociation(extension);
    return Handler();
  }
  // A custom program is rebuilt from its id and need not appear in the system's list.
  if (binding.Custom) return binding.Default.empty() ? Handler() : Handler(CustomHandlerApp::Create(binding.Default));
  if (!binding.Default.empty()) {
    const std::int32_t index = list->FindById(binding.Default);
    // The chosen program is no longer listed for this type, so the binding is dropped and the type
    // behaves as if nothing had been chosen.
    if (index == -1) {
      stored.DropAssociation(extension);
      return Handler();
    }
    return list->GetAt(static_cast<std::size_t>(index));
  }
  // A binding that is not custom and names no program stands for the system default.
  return MakeShellDefaultHandler();
}

void LocalAppsService::StoreAssociation(const std::wstring& extension, const boost::shared_ptr<HandlerApp>& handler,
                                        const boost::shared_ptr<HandlerAppsList>& list) {
  if (extension.empty() || !IsSafeExtension(extension)) return;
  if (handler) {
    Settings::FilesAssocsInfo::Binding binding;
    binding.Default = handler->GetId();
    binding.Custom = handler->IsCustom();
    // Remembers the Windows default at the time of the choice; GetStoredHandler compares against
    // it to notice a later change.
    binding.SystemDefault = DefaultIdOf(list);
    Associations().SetAssociation(extension, binding);
  } else {
    Associations().ResetToSystemDefault(extension);
  }
}

bool LocalAppsService::StartDownload(const Uploader::CDiskNodeData& item, const Handler& handler) {
  if (!uploader_) {
    Logging::WriteGuiLogLine("LocalAppsService: Failed to start download. LocalAppsService is not initialized.");
    return false;
  }
  const boost::optional<std::string> path = item.GetPath();
  if (!path) {
    LogDeletedNode(item);
    return false;
  }
  Uploader::ITaskManager* tasks = uploader_->GetTaskManager();
  // A task id of 0 means that no task was created. An empty handler is passed on as it is.
  if (!tasks || tasks->DownloadAndOpen(*path, handler, false) == 0) {
    Logging::WriteGuiLogLine("LocalAppsService: Failed to start download. Task was not created.");
    return false;
  }
  return true;
}

void LocalAppsService::SetChooser(const Chooser& chooser) { ChooserBinding() = chooser; }

LocalAppsService::Handler LocalAppsService::ChooseHandler(const std::wstring& extension) {
  const std::wstring e = NormalizeExtension(extension);
  const boost::shared_ptr<HandlerAppsList> apps = GetHandlerApps(e, false);
  boost::shared_ptr<HandlerApp> selected;
  bool always = false;
  // The tests run left to right: no chooser, a cancelled dialog and OK without an entry all end
  // here, before the always-use answer is looked at.
  if (!ChooserBinding() || !ChooserBinding()(apps, selected, always) || !selected) return Handler();
  if (always) {
    // The built-in viewer is what an image type gets without a stored choice.
    if (selected == image_viewer_handler_) {
      if (IsSafeExtension(e)) Associations().DropAssociation(e);
    } else {
      // The viewer must not take this path: its id is empty, and GetStoredHandler would read such
      // a binding as the shell default.
      StoreAssociation(e, selected, apps);
    }
  }
  return selected;
}
