#pragma once
// The news of the remote configuration on the GUI side: asks the core's news
// manager when the sync core starts and then hourly, keeps the current item,
// hands it to the open main windows and, when none is open, marks the tray's
// status and shows at most one balloon a day while the user is at the
// computer. One instance per process, ended with the sync core.
#include "win/SarvelUploader/settings/settings_base.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

namespace sarvel::core::detail {
class core_application;
class news;
class news_manager;
}  // namespace sarvel::core::detail

// What a main window's news view is handed: the service's current item.
struct NewsItem {
  std::int32_t id = 0;
  boost::shared_ptr<const sarvel::core::detail::news> news;
};

// A balloon of the current item as the tray's balloon displayer takes it.
struct NewsBalloon {
  std::wstring title;
  std::wstring text;
  int shownEvent = 0;
  int clickedEvent = 0;
  // A picture of the program's resources; 0: none.
  int iconResourceId = 0;
  // A "custom" picture loaded shared from the item's folder: never destroyed by its users.
  HICON icon = nullptr;
  std::function<void()> clickAction;
};

// The tray of the hidden main frame, which lives in a layer above: it sets
// itself while it and its balloon displayer exist.
class INewsTray {
public:
  virtual ~INewsTray() = default;
  // The application status of news (kind 9), with an empty payload.
  virtual void SetNewsStatus() = 0;
  virtual void RemoveNewsStatus() = 0;
  virtual void ShowOrQueue(const NewsBalloon& balloon) = 0;
  virtual void ShowMainWindow() = 0;
};

class NewsService : public Settings::Listener, public boost::enable_shared_from_this<NewsService> {
public:
  using Core = sarvel::core::detail::core_application;
  using NewsPtr = boost::shared_ptr<sarvel::core::detail::news>;
  // Passes the item (possibly empty) to every open main window; true when one exists.
  using NewsHandler = boost::function<bool(const NewsPtr&)>;

  static constexpr UINT CheckInterval = 3600000;
  static constexpr UINT BalloonRetryInterval = 1000;

  // GUI thread. Creates the instance on the first call, then starts it.
  static void StartInstance(const boost::shared_ptr<Core>& core, const NewsHandler& handler);
  // The sync core stopped: the instance ends; a check still out then changes nothing.
  static void ReleaseInstance();
  // The live instance, null when none.
  static NewsService* Instance();

  // Null while the frame's tray is gone.
  static void SetTray(INewsTray* tray);
  // Tests: stands for the command line's "-autostart"; none restores it.
  static void SetAutostart(const boost::optional<bool>& autostart);

  NewsService();
  ~NewsService();
  NewsService(const NewsService&) = delete;
  NewsService& operator=(const NewsService&) = delete;

  void Start(const boost::shared_ptr<Core>& core, const NewsHandler& handler);
  void Stop();
  void RequestNews();
  void DismissNews(std::int32_t newsId);
  void OnSettingsChanged(Settings::Change change) override;

  const NewsPtr& GetCurrentNews() const { return currentNews; }
  // The current item as the windows take it; empty while there is none.
  boost::shared_ptr<NewsItem> GetCurrentItem() const;
  const boost::filesystem::path& GetResourcesFolder() const { return resourcesFolder; }
  UINT_PTR GetCheckTimerId() const { return checkTimerId; }
  UINT_PTR GetBalloonRetryTimerId() const { return balloonRetryTimerId; }

private:
  struct CheckRecord;

  static void OnCheckCompleted(const boost::weak_ptr<NewsService>& service,
                               const boost::shared_ptr<CheckRecord>& record);
  void OnNewsChecked(const CheckRecord& record);
  void SetCurrentNews(const NewsPtr& item);
  bool ShowNewsBalloon(const NewsPtr& item);
  void PrepareResourcesFolder();
  void KillTimers();
  static void CALLBACK TimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

  UINT_PTR checkTimerId = 0;
  UINT_PTR balloonRetryTimerId = 0;
  NewsPtr currentNews;
  boost::shared_ptr<sarvel::core::detail::news_manager> newsManager;
  boost::filesystem::path resourcesFolder;
  NewsHandler newsHandler;
};
