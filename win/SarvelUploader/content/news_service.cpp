/*
 * Asks the core's news manager for the current news item and presents it through the registered
 * handler, the tray status or a balloon. RequestNews starts a check, whose callback posts the
 * answer to the GUI thread; there OnNewsChecked passes the item to SetCurrentNews and arms the
 * timer for the next check. One instance lives in a static pointer, and the timers, balloon clicks
 * and late answers reach it through Instance, so they do nothing to a service that has been
 * released. What was shown, when, and the lowest id still wanted are kept in the user settings.
 */
#include "win/SarvelUploader/content/news_service.hpp"

#include "core/engine/core_application.hpp"
#include "core/managers/news.hpp"
#include "core/managers/news_manager.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/command_line.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <string>

namespace {

namespace fs = boost::filesystem;
using sarvel::core::detail::news_icon;
using sarvel::core::detail::news_icon_type;
using sarvel::core::detail::news_manager;
using sarvel::core::detail::wide_to_utf8;

const char* const ApplicationVersion = "3.0.8.2489";
const wchar_t* const ResourcesFolderName = L"{07130D81-A60D-4F75-A10D-9B2A8F00DFBA}";
const int EventBalloonShown = 20481, EventBalloonClicked = 20482, EventNewsEnabled = 20487,
          EventNewsDisabled = 20488;
const int DiskIconId = 200, EditorIconId = 400;
const std::int32_t ResultFound = 0, ResultNoNewsValue = 3, ResultNotApplicable = 4;

// GUI thread only.
boost::shared_ptr<NewsService>& LiveService() {
  static boost::shared_ptr<NewsService> service;
  return service;
}
INewsTray* live_tray = nullptr;
boost::optional<bool> autostart_override;

Settings::SettingsManager& SettingsOf() { return Settings::SettingsManager::Instance(); }

// A setting is written only when it changes; the write tells the listeners.
template <typename T, typename V>
void Write(Settings::Property<T>& property, const V& value) {
  // Compares after the cast, so a value that becomes the same stored value causes neither a
  // notification nor a save.
  if (property.Get() == static_cast<T>(value)) return;
  property.Assign(static_cast<T>(value));
  SettingsOf().Save();
}

std::string ErrorText(const boost::system::error_code& error) {
  return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

// The texts come from the remote configuration: a text that is not UTF-8
// would show as question marks, so the balloon is not shown at all.
bool Utf8ToWide(const std::string& text, std::wstring& out) {
  out.clear();
  // An empty text is valid, but MultiByteToWideChar fails on a zero length, so it is answered
  // here. News without a header or a link can therefore still be shown.
  if (text.empty()) return true;
  if (text.size() > 0x7FFFFFFF) return false;
  const int size = static_cast<int>(text.size());
  // The first call measures and the second converts. With an explicit size no terminating NUL is
  // counted, so the string's length is exactly the text.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  out.resize(static_cast<std::size_t>(length));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &out[0], length) == length;
}

bool IsAutostart() {
  // A value given through SetAutostart takes precedence over the command line; an empty optional
  // restores the command line's answer.
  if (autostart_override) return *autostart_override;
  return CommandLine::Instance().autostart;
}

// The user counts as present when the last input cannot be read.
bool IsUserPresent() {
  LASTINPUTINFO input = {sizeof(input), 0};
  if (!::GetLastInputInfo(&input)) return true;
  // Present means input within the last second. The unsigned subtraction stays right when the tick
  // counter wraps: input at 0xFFFFFF00 and now at 0x00000100 gives 0x200, or 512 ms.
  return ::GetTickCount() - input.dwTime <= 1000;
}

// The picture's file came through the news manager from a remote list: it
// is used only as a regular file inside the resources folder.
bool IsIconFileInside(const fs::path& folder, const std::string& file) {
  if (folder.empty() || file.empty()) return false;
  boost::system::error_code error;
  // Both paths are made canonical first, so "..", links and relative parts are resolved before the
  // comparison.
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error) return false;
  const fs::path path = fs::weakly_canonical(fs::path(sarvel::core::detail::utf8_to_wide(file)), error);
  if (error || !fs::is_regular_file(path, error) || error) return false;
  auto at = path.begin();
  // Compares whole path parts without regard to case. For a root C:\T\R, the file C:\T\R2\a.ico
  // fails at the third name, which a plain text prefix test would let through.
  for (auto part = root.begin(); part != root.end(); ++part, ++at) {
    if (at == path.end()) return false;
    if (::CompareStringOrdinal(part->c_str(), -1, at->c_str(), -1, TRUE) != CSTR_EQUAL) return false;
  }
  // Something must remain after the root's parts, so the folder itself does not count as inside.
  return at != path.end();
}

HICON LoadCustomIcon(const fs::path& folder, const news_icon& icon) {
  boost::system::error_code error;
  // The first file is used when it exists, otherwise the second. Whichever is chosen must still
  // pass the folder test, and a refusal gives a balloon without a custom icon.
  const bool url_present = !icon.url_file.empty() &&
                           fs::exists(fs::path(sarvel::core::detail::utf8_to_wide(icon.url_file)), error);
  const std::string& file = url_present ? icon.url_file : icon.url_sd_file;
  if (!IsIconFileInside(folder, file)) return nullptr;
  const std::wstring path = sarvel::core::detail::utf8_to_wide(file);
  return static_cast<HICON>(::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0,
                                         LR_LOADFROMFILE | LR_LOADTRANSPARENT | LR_DEFAULTSIZE | LR_SHARED));
}

// Runs when the user clicks, possibly long after the balloon was built, so it takes the link and
// id by value and looks the service up again. Only an opened link dismisses the news; showing the
// main window leaves it current.
void OnBalloonClicked(const std::wstring& link, std::int32_t newsId) {
  if (!link.empty() && IsWebAddress(link)) {
    OpenWebPage(link);
    if (NewsService* service = NewsService::Instance()) service->DismissNews(newsId);
    return;
  }
  // Only a web address leaves the program; any other text acts as no link.
  if (!link.empty())
    Logging::WriteGuiLogLine("News: balloon link is not a web address, not opened, news id = " +
                             std::to_string(newsId));
  if (live_tray) live_tray->ShowMainWindow();
}

}  // namespace

struct NewsService::CheckRecord {
  boost::shared_ptr<news_manager::news_params> request;
};

// ---- the instance ----

void NewsService::StartInstance(const boost::shared_ptr<Core>& core, const NewsHandler& handler) {
  boost::shared_ptr<NewsService>& service = LiveService();
  if (!service) {
    // The service must be owned by a shared pointer before Start, because RequestNews takes
    // weak_from_this. A second StartInstance reuses the object, so the listener is added once.
    service = boost::make_shared<NewsService>();
    SettingsOf().User.AddListener(service.get());
  }
  service->Start(core, handler);
}

void NewsService::ReleaseInstance() {
  // The destructor may write settings and so notify listeners: the pointer is empty first.
  boost::shared_ptr<NewsService> service;
  service.swap(LiveService());
}

NewsService* NewsService::Instance() { return LiveService().get(); }

void NewsService::SetTray(INewsTray* tray) { live_tray = tray; }

void NewsService::SetAutostart(const boost::optional<bool>& autostart) { autostart_override = autostart; }

NewsService::NewsService() = default;

NewsService::~NewsService() {
  Stop();
  SettingsOf().User.RemoveListener(this);
}

void NewsService::Start(const boost::shared_ptr<Core>& core, const NewsHandler& handler) {
  // Ends the previous run first, so a restart leaves no old timer or manager behind.
  Stop();
  newsHandler = handler;
  if (core) newsManager = core->news_manager();
  RequestNews();
}

void NewsService::Stop() {
  // The handler goes first, so nothing further is reported to the window while the service shuts
  // down.
  newsHandler.clear();
  KillTimers();
  if (!newsManager) return;
  newsManager->stop();
  newsManager.reset();
  boost::system::error_code ignored;
  // The folder is removed only when empty; pictures still in it stay for a later run.
  if (!resourcesFolder.empty() && fs::is_directory(resourcesFolder, ignored) && fs::is_empty(resourcesFolder, ignored))
    fs::remove(resourcesFolder, ignored);
}

void NewsService::KillTimers() {
  if (checkTimerId != 0) ::KillTimer(nullptr, checkTimerId);
  if (balloonRetryTimerId != 0) ::KillTimer(nullptr, balloonRetryTimerId);
  // Zero means not armed. ShowNewsBalloon relies on it to avoid a second retry timer, and
  // TimerProc to tell its timers apart.
  checkTimerId = 0;
  balloonRetryTimerId = 0;
}

boost::shared_ptr<NewsItem> NewsService::GetCurrentItem() const {
  if (!currentNews) return boost::shared_ptr<NewsItem>();
  auto item = boost::make_shared<NewsItem>();
  item->id = currentNews->id;
  item->news = currentNews;
  return item;
}

// ---- the check ----

void NewsService::PrepareResourcesFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // On success the length excludes the NUL and fits the buffer; a larger value is the size that
  // would have been needed. After a failure the folder is empty, the check still runs, and
  // IsIconFileInside refuses every custom picture.
  if (length == 0 || length > MAX_PATH) {
    resourcesFolder.clear();
    const boost::system::error_code error(static_cast<int>(::GetLastError()), boost::system::system_category());
    Logging::WriteGuiLogLine("News: Failed to obtain temp directory path: " + ErrorText(error));
    return;
  }
  resourcesFolder = fs::path(std::wstring(buffer, length)) / ResourcesFolderName;
  boost::system::error_code error;
  // A folder that already exists is not an error.
  fs::create_directory(resourcesFolder, error);
  if (error)
    Logging::WriteGuiLogLine("News: Failed to create resources directory " + wide_to_utf8(resourcesFolder.wstring()) +
                             ". Error: " + ErrorText(error));
}

void NewsService::RequestNews() {
  if (!SettingsOf().User.NewsEnabled.Get() || !newsManager) return;
  PrepareResourcesFolder();
  news_manager::news_params request;
  request.language = GetApplicationLanguage();
  request.resources_root = resourcesFolder;
  // A weak pointer, so a check still in progress does not keep a released service alive.
  const boost::weak_ptr<NewsService> self = weak_from_this();
  request.callback = [self](const boost::shared_ptr<news_manager::news_params>& finished) {
    auto record = boost::make_shared<CheckRecord>();
    record->request = finished;
    // The callback touches no service state itself; it wraps the answer and leaves the work to the
    // GUI thread.
    GUIThreadInvoker::Post([self, record] { OnCheckCompleted(self, record); }, std::string());
  };
  request.version = ApplicationVersion;
  request.config_group = Util::IsTestMode() ? "test" : "";
  // Asks for news from this id on; DismissNews raises it past a dismissed item.
  request.least_news_id = static_cast<std::int32_t>(SettingsOf().User.LeastNewsId.Get());
  newsManager->check(request);
}

void NewsService::OnCheckCompleted(const boost::weak_ptr<NewsService>& service,
                                   const boost::shared_ptr<CheckRecord>& record) {
  // The instance ended with the sync core: the late answer changes nothing.
  if (const boost::shared_ptr<NewsService> live = service.lock())
    if (live.get() == Instance()) live->OnNewsChecked(*record);
}

void NewsService::OnNewsChecked(const CheckRecord& record) {
  // News may have been switched off while the check ran. The answer is then dropped and no new
  // check is scheduled.
  if (!SettingsOf().User.NewsEnabled.Get()) return;
  const news_manager::news_params& request = *record.request;
  if (request.result == ResultFound && request.news) {
    Logging::WriteGuiLogLine("News: news id=" + std::to_string(request.news->id));
    SetCurrentNews(request.news);
  } else if (request.result == ResultNoNewsValue || request.result == ResultNotApplicable) {
    Logging::WriteGuiLogLine("News: no news");
    SetCurrentNews(NewsPtr());
  } else {
    // A failed check keeps the current news as it is, and the timer below still brings the next
    // attempt. A found result without an item also ends up here.
    Logging::WriteGuiLogLine("News: check failed. Code: " + std::to_string(request.result) +
                             ", error: " + request.error.result_to_string("ru"));
  }
  // Without a window, SetTimer makes a new timer each time, so the old one has to be killed or
  // both would fire.
  if (checkTimerId != 0) ::KillTimer(nullptr, checkTimerId);
  checkTimerId = ::SetTimer(nullptr, 0, CheckInterval, &NewsService::TimerProc);
}

void NewsService::SetCurrentNews(const NewsPtr& item) {
  currentNews = item;
  // The handler is also called with an empty item, so that it can take the old news down. Its
  // answer tells whether the news was really shown; without a handler it counts as not shown.
  const bool shown = newsHandler ? newsHandler(currentNews) : false;
  if (!currentNews) {
    if (live_tray) live_tray->RemoveNewsStatus();
    return;
  }
  Settings::UserInfo& user = SettingsOf().User;
  if (shown) {
    Write(user.LastShownNewsId, currentNews->id);
    // News shown by the handler also starts the 24-hour pause for balloons.
    Write(user.LastNewsShowTime, boost::posix_time::second_clock::universal_time());
    return;
  }
  // The tray mark is for news that has not been shown yet; an item whose id is already recorded
  // gets no new mark but may still get a balloon.
  if (static_cast<std::uint32_t>(currentNews->id) != user.LastShownNewsId.Get() && live_tray)
    live_tray->SetNewsStatus();
  ShowNewsBalloon(currentNews);
}

bool NewsService::ShowNewsBalloon(const NewsPtr& item) {
  if (!live_tray || !item || !IsAutostart() || item->balloon_block.body.empty()) return false;
  Settings::UserInfo& user = SettingsOf().User;
  const boost::posix_time::ptime now = boost::posix_time::second_clock::universal_time();
  const boost::posix_time::ptime last = user.LastNewsShowTime.Get();
  // At most one showing a day: after one at 10:00, a balloon is refused at 09:59 the next day and
  // allowed from 10:00. Negative infinity stands for never shown.
  if (!last.is_neg_infinity() && now - last < boost::posix_time::hours(24)) return false;
  if (!IsUserPresent()) {
    // Nobody is at the computer, so one timer is armed to try again. The retry runs all the tests
    // above anew, since the 24 hours or the item may have changed.
    if (balloonRetryTimerId == 0)
      balloonRetryTimerId = ::SetTimer(nullptr, 0, BalloonRetryInterval, &NewsService::TimerProc);
    return false;
  }

  const sarvel::core::detail::news_block& block = item->balloon_block;
  NewsBalloon balloon;
  std::wstring link;
  if (!Utf8ToWide(block.header, balloon.title) || !Utf8ToWide(block.body, balloon.text) ||
      !Utf8ToWide(block.url, link)) {
    Logging::WriteGuiLogLine("News: balloon texts are not UTF-8, news id = " + std::to_string(item->id));
    return false;
  }
  balloon.shownEvent = EventBalloonShown;
  balloon.clickedEvent = EventBalloonClicked;
  switch (block.icon.type) {
    case news_icon_type::disk:
      balloon.iconResourceId = DiskIconId;
      break;
    case news_icon_type::editor:
      balloon.iconResourceId = EditorIconId;
      break;
    case news_icon_type::custom:
      balloon.icon = LoadCustomIcon(resourcesFolder, block.icon);
      break;
    default:
      break;
  }
  const std::int32_t id = item->id;
  balloon.clickAction = [link, id] { OnBalloonClicked(link, id); };
  live_tray->ShowOrQueue(balloon);
  Logging::WriteGuiLogLine("News: show balloon, news id = " + std::to_string(id));
  // The time counts from handing the balloon to the tray, even if it waits in a queue.
  // LastShownNewsId is left alone, so the item still counts as unread.
  Write(user.LastNewsShowTime, now);
  return true;
}

// ---- the user and the settings ----

void NewsService::DismissNews(std::int32_t newsId) {
  // A click on an older balloon must not dismiss the item that has replaced it.
  if (!currentNews || currentNews->id != newsId) return;
  Settings::UserInfo& user = SettingsOf().User;
  Write(user.LastShownNewsId, 0);
  // Dismissing item 41 stores 42, so the next check asks for ids from 42 on.
  Write(user.LeastNewsId, static_cast<std::uint32_t>(newsId) + 1u);
  SetCurrentNews(NewsPtr());
  if (!newsManager) return;
  news_manager::news_params request;
  request.news_id = newsId;
  request.resources_root = resourcesFolder;
  newsManager->remove_resources(request);
}

void NewsService::OnSettingsChanged(Settings::Change change) {
  if (change != Settings::Change::NewsEnabledChanged) return;
  if (SettingsOf().User.NewsEnabled.Get()) {
    TelemetryManager::CountEvent(EventNewsEnabled);
    RequestNews();
    return;
  }
  TelemetryManager::CountEvent(EventNewsDisabled);
  // Stops both timers but keeps the manager, so switching news on again can start a check at once.
  KillTimers();
  SetCurrentNews(NewsPtr());
}

void CALLBACK NewsService::TimerProc(HWND /*window*/, UINT /*message*/, UINT_PTR timerId, DWORD /*time*/) {
  NewsService* service = Instance();
  if (!service) {
    ::KillTimer(nullptr, timerId);
    return;
  }
  if (timerId == 0) return;
  if (timerId == service->checkTimerId) {
    ::KillTimer(nullptr, timerId);
    // The id is cleared before the work, because that work may arm a new timer and store its id
    // here. A late message from a killed timer matches neither id and is ignored.
    service->checkTimerId = 0;
    service->RequestNews();
  } else if (timerId == service->balloonRetryTimerId) {
    ::KillTimer(nullptr, timerId);
    // Must be zero before the call: ShowNewsBalloon arms another retry only then, if the user is
    // still away.
    service->balloonRetryTimerId = 0;
    if (service->currentNews) service->ShowNewsBalloon(service->currentNews);
  }
}
