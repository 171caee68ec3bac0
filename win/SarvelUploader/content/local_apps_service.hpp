#pragma once
// Opening cloud files with local programs: the local copy at once when the
// item is kept on the computer, else a download that opens the file when it
// completes; the program list of a file type with the built-in viewer last,
// and the program the user chose to use always, per file type. GUI thread.
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/startup/local_file_handlers.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace sarvel::core::detail {
class core_application;
class files_actions_manager;
class preview_manager;
}  // namespace sarvel::core::detail

namespace Uploader {

class IUploader;

class ILocalApps {
public:
  using Handler = boost::shared_ptr<ILocalFileHandler>;

  virtual ~ILocalApps() = default;
  virtual bool OpenItem(const DiskNodePtr& item) = 0;
  virtual bool DownloadAndOpen(const DiskNodePtr& item) = 0;
  // Without a handler the user chooses one.
  virtual bool OpenItemWith(const DiskNodePtr& item, const Handler& handler) = 0;
  // The task by its id in the task manager's map.
  virtual bool OpenTask(std::uint32_t task, const Handler& handler) = 0;
  virtual bool OpenLocalPath(const std::wstring& path) = 0;
  virtual boost::shared_ptr<HandlerAppsList> GetHandlerApps(const std::wstring& extension, bool recommended_only) = 0;
};

}  // namespace Uploader

// The built-in image viewer, which lives in the window toolkit above this
// layer: the program registers the viewers' manager here before the service
// is initialised, and clears it before the manager goes.
class ImageViewerLauncher {
public:
  virtual ~ImageViewerLauncher() = default;
  // True only when a viewer window opened on the item.
  virtual bool Open(const Uploader::DiskNodePtr& item) = 0;
  virtual void CloseAll() = 0;
  // The extensions the installed picture decoders read.
  virtual std::set<std::wstring> GetDecoderExtensions() = 0;
};
void SetImageViewerLauncher(ImageViewerLauncher* launcher);
ImageViewerLauncher* GetImageViewerLauncher();

// Stands for the built-in viewer in program lists; recognised by identity.
class ImageViewerHandlerApp : public HandlerApp {
public:
  bool Invoke(const std::wstring&) override { return false; }
  std::wstring GetId() const override { return std::wstring(); }
  std::wstring GetName() const override;
  IconLocation GetIconLocation() const override;
  bool IsRecommended() const override { return true; }
  bool IsCustom() const override { return false; }
};

// The shell's default action; never listed.
class ShellDefaultHandler : public Uploader::ILocalFileHandler {
public:
  bool Invoke(const std::wstring& path) override;
};
boost::shared_ptr<ShellDefaultHandler> MakeShellDefaultHandler();

// With a leading dot, lower case; empty stays empty.
std::wstring NormalizeExtension(const std::wstring& extension);
// An extension that may become part of registry paths and settings keys:
// at most 255 characters, no slashes, NUL or other control characters.
bool IsSafeExtension(const std::wstring& extension);

class LocalAppsService : public Uploader::ILocalApps {
public:
  LocalAppsService() = default;
  ~LocalAppsService() override;
  LocalAppsService(const LocalAppsService&) = delete;
  LocalAppsService& operator=(const LocalAppsService&) = delete;

  void Initialize(Uploader::IUploader* uploader, const boost::shared_ptr<sarvel::core::detail::core_application>& core);
  void ReleaseCoreServices();
  bool HoldsCoreServices() const { return files_actions_ || previews_; }

  bool OpenItem(const Uploader::DiskNodePtr& item) override;
  bool DownloadAndOpen(const Uploader::DiskNodePtr& item) override;
  bool OpenItemWith(const Uploader::DiskNodePtr& item, const Handler& handler) override;
  bool OpenTask(std::uint32_t task, const Handler& handler) override;
  bool OpenLocalPath(const std::wstring& path) override;
  boost::shared_ptr<HandlerAppsList> GetHandlerApps(const std::wstring& extension, bool recommended_only) override;

  Handler GetStoredHandler(const std::wstring& extension);
  void StoreAssociation(const std::wstring& extension, const boost::shared_ptr<HandlerApp>& handler,
                        const boost::shared_ptr<HandlerAppsList>& list);
  bool StartDownload(const Uploader::CDiskNodeData& item, const Handler& handler);
  // The chooser's answer; empty when the user cancelled. An always-use choice is stored.
  Handler ChooseHandler(const std::wstring& extension);
  // The modal chooser dialog, which sits above this layer, shows the list and
  // answers true on OK with the confirmed entry (may be empty) and the check box.
  using Chooser = boost::function<bool(const boost::shared_ptr<HandlerAppsList>& apps,
                                       boost::shared_ptr<HandlerApp>& selected, bool& always)>;
  static void SetChooser(const Chooser& chooser);

  const std::set<std::wstring>& GetViewerExtensions() const { return viewer_extensions_; }
  const boost::shared_ptr<ImageViewerHandlerApp>& GetImageViewerHandler() const { return image_viewer_handler_; }

private:
  bool OpenInViewer(const Uploader::DiskNodePtr& item);

  Uploader::IUploader* uploader_ = nullptr;
  std::set<std::wstring> viewer_extensions_;
  boost::shared_ptr<ImageViewerHandlerApp> image_viewer_handler_;
  boost::shared_ptr<sarvel::core::detail::files_actions_manager> files_actions_;
  boost::shared_ptr<sarvel::core::detail::preview_manager> previews_;
};
