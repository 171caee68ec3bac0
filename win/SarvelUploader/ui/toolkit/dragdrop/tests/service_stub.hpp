/*
 * Answers the uploader service interface with fixed values, so that drag-and-drop code can run
 * without the real service. A test or benchmark sets the public fields, and the matching getters
 * read them at each call, so a change takes effect at once. The remaining getters give null, empty
 * or constant answers, and the actions do nothing and keep no record of having been called.
 */
#pragma once
// A small stand-in for the service layer, shared by the drag-and-drop tests
// and the benchmark.
#include <cstdint>
#include <map>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

namespace drag_drop_test {

// The service interface as far as the drag-and-drop code reaches it: the
// task and sync managers a test or benchmark hands in; no cloud tree, so no
// cloud path of a data object names a known item.
class ServiceStub : public Uploader::IUploader {
public:
  Uploader::IDiskContent* GetDiskContent() override { return nullptr; }
  Uploader::ITaskManager* GetTaskManager() override { return taskManager; }
  Uploader::ILocalApps* GetLocalApps() override { return nullptr; }
  Uploader::ISyncManager* GetSyncManager() override { return syncManager; }
  // An override hides the base's other overloads of its name; the using lines below make them
  // callable on the stub again.
  Uploader::IQuickAccessItemsManager* GetQuickAccessItemsManager() override { return nullptr; }
  using Uploader::IUploader::GetDiskContent;
  using Uploader::IUploader::GetTaskManager;
  using Uploader::IUploader::GetLocalApps;
  using Uploader::IUploader::GetSyncManager;
  using Uploader::IUploader::GetQuickAccessItemsManager;
  boost::shared_ptr<sarvel::core::detail::core_application> GetCore() const override { return {}; }
  void SetSyncRoot(const std::wstring&) override {}
  void SetDisplayInfo(const Uploader::CUploaderDisplayInfo&) override {}
  Uploader::CUploaderDisplayInfo GetDisplayInfo() const override { return Uploader::CUploaderDisplayInfo(); }
  void SetActiveMainWindow(const boost::weak_ptr<Uploader::IUploaderMainWindow>&) override {}
  boost::shared_ptr<Uploader::IUploaderMainWindow> GetActiveMainWindow() const override { return nullptr; }
  boost::shared_ptr<sarvel::core::detail::disk_info> GetDiskInfo() const override { return {}; }
  std::map<std::string, std::string> GetRemoteConfigValues() const override { return {}; }
  void OpenMainWindow(const Uploader::MainWindowStartParams&) override {}
  void ShowCloudPath(const boost::optional<std::string>&, std::int32_t) override {}
  void EmptyTrash() override {}
  void GetPublicLink(const std::string&, bool) override {}
  void UploadLogs(const std::wstring&) override {}
  // Can be switched in the middle of a test, while IsCoreStarted stays true.
  bool IsConnected() const override { return connected; }
  bool IsCoreStarted() const override { return true; }
  // Stays unknown even when freeSpace holds a text; the two are not derived from each other.
  boost::optional<std::int64_t> GetFreeSpace() const override { return boost::none; }
  std::wstring GetFreeSpaceText(bool) const override { return freeSpace; }
  // The completion is never called, so code that waits for it would not go on.
  void SetUnlimitedAutoupload(bool, const AutouploadCompletion&) override {}
  void SetGallerixDownload(bool, const std::wstring&, bool) override {}
  boost::shared_ptr<PreviewCache> GetPreviewList(int) override { return {}; }
  HBITMAP GetPreviewBitmap(const Uploader::CDiskNodeData&, int) override { return nullptr; }
  void UpdateWindowOverlayFolder(Uploader::IUploaderMainWindow*, const boost::optional<std::string>&,
                                 const boost::optional<std::string>&) override {}
  void SetWindowOverlayClient(Uploader::IUploaderMainWindow*, bool) override {}
  void AddOverlayPath(const std::string&) override {}
  void RemoveOverlayPath(const std::string&) override {}
  // False leaves both outputs unwritten; a caller must not read them.
  bool GetSyncedCloudPath(const std::wstring&, std::string*, bool*) override { return false; }

  // Neither manager is owned: whoever sets one keeps it alive while the stub is in use. Unset, the
  // getters return null.
  Uploader::ITaskManager* taskManager = nullptr;
  Uploader::ISyncManager* syncManager = nullptr;
  bool connected = true;
  std::wstring freeSpace;
};

}  // namespace drag_drop_test
