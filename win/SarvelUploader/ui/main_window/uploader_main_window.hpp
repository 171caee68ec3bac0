#pragma once
// Stands for the visible main window until the main window subsystem builds
// it: an empty top-level window that knows the folder it shows and tells the
// main frame (0x800A) when it is destroyed.
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <string>

#include <windows.h>

struct NewsItem;

class CUploaderMainWindow : public Uploader::IUploaderMainWindow,
                            public boost::enable_shared_from_this<CUploaderMainWindow> {
public:
  static constexpr UINT ClosedMessage = 0x800A;

  CUploaderMainWindow();
  ~CUploaderMainWindow() override;
  CUploaderMainWindow(const CUploaderMainWindow&) = delete;
  CUploaderMainWindow& operator=(const CUploaderMainWindow&) = delete;

  // Creates the window (not shown) at the holder's placement for the request.
  bool Create(Uploader::IUploader* uploader, const Uploader::MainWindowStartParams& params);

  HWND GetWindowHandle() const override { return window_; }
  void UpdateTitleAndIcon() override { ++title_updates_; }
  bool SetForeground() override { return ::SetForegroundWindow(window_) != FALSE; }
  bool IsQuickAccessShown() const override { return quick_access_; }
  boost::shared_ptr<Node> GetCurrentFolderNode() const override { return folder_; }
  void Navigate(const std::string& cloud_path, bool select_in_parent, std::int32_t extra) override;
  bool ShowFolder(const std::string& cloud_path, bool select, std::int32_t extra) override;
  bool ShowFavoritesFolder(const std::string& cloud_path, std::int32_t section) override;
  bool ShowTasks(const boost::shared_ptr<sarvel::core::detail::task2>& task) override;
  bool ShowFavorites() override;

  // Shows the item and widens the window to at least 640 x 85 scaled pixels.
  bool ShowNews(const boost::shared_ptr<NewsItem>& item);
  // Announces the shown folder to the overlay cache again.
  void SyncOverlayRegistration();

  const Uploader::MainWindowStartParams& GetStartParams() const { return params_; }
  const std::string& GetShownPath() const { return shown_path_; }
  bool ShowsTasks() const { return tasks_shown_; }
  int TitleUpdates() const { return title_updates_; }
  int Navigations() const { return navigations_; }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ShowPath(const std::string& cloud_path, bool select_in_parent);

  HWND window_ = nullptr;
  Uploader::IUploader* uploader_ = nullptr;
  Uploader::MainWindowStartParams params_;
  boost::shared_ptr<Node> folder_;
  std::string shown_path_;
  bool quick_access_ = false;
  bool tasks_shown_ = false;
  int title_updates_ = 0;
  int navigations_ = 0;
  boost::shared_ptr<NewsItem> news_;
};
