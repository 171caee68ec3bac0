#pragma once
// The producers that turn the services' events into tray balloons, each
// holding only a back pointer to the displayer: transfers, cloud operations,
// shared folders and the user's feed.
#include "win/SarvelUploader/services/task_listener.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class BalloonDisplayer;

namespace sarvel::core::detail {
struct operation_info;
}

namespace Uploader {
struct CSharedEventInfo;
}

// Transfer tasks, on the GUI thread where the task manager delivers its batches.
class CBalloonDisplayerTaskListener : public Uploader::ITaskListener {
public:
  using TaskPtr = boost::shared_ptr<sarvel::core::detail::task2>;

  explicit CBalloonDisplayerTaskListener(BalloonDisplayer* displayer) : displayer_(displayer) {}

  // Queue balloons, shown only while the core works offline.
  void OnTasksAdded(TaskMap& tasks) override;
  // The tasks the core holds when it starts: nothing.
  void OnTasksUpdated(TaskMap& tasks) override;
  void OnTasksRemoved(TaskMap& tasks) override;
  // Completion and error balloons; the summary when the value is set.
  void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) override;

  void ShowQueuedBalloon(const TaskPtr& task);
  // True when the task needs no summary.
  bool TryShowDoneBalloon(const TaskPtr& task);
  void ShowErrorBalloon(const TaskPtr& task);
  void ShowSummaryBalloon();

private:
  BalloonDisplayer* displayer_;
  TaskPtr last_completed_;
  std::uint32_t uploads_completed_ = 0;
  std::uint32_t downloads_completed_ = 0;
};

// The cloud operations the core runs for the user. Events arrive on a core
// thread; the balloons and the settings are reached only from jobs posted to
// the GUI thread.
class CBalloonDisplayerCloudListener : public boost::enable_shared_from_this<CBalloonDisplayerCloudListener> {
public:
  explicit CBalloonDisplayerCloudListener(BalloonDisplayer* displayer) : displayer_(displayer) {}
  // Unsubscribes while the frame and its core still exist.
  ~CBalloonDisplayerCloudListener();
  CBalloonDisplayerCloudListener(const CBalloonDisplayerCloudListener&) = delete;
  CBalloonDisplayerCloudListener& operator=(const CBalloonDisplayerCloudListener&) = delete;

  // To the frame's core, when there is one; else it stays unsubscribed.
  void Subscribe();
  std::uint64_t GetSubscriptionId() const { return subscription_id_; }
  // On the core thread that delivers the event.
  void OnOperationEvent(const sarvel::core::detail::operation_info& operation);

private:
  // On the GUI thread: the "FileChanges" switch is read here.
  void ShowOnGuiThread(const sarvel::core::detail::operation_info& operation, bool isFile, bool rename);

  BalloonDisplayer* displayer_;
  std::uint64_t subscription_id_ = 0;
  // Touched only on the delivering core thread, one event at a time.
  std::string last_trash_failure_;
  std::string last_move_failure_;
  std::string last_copy_failure_;
};

// Events of folders shared with or by the user, on the GUI thread.
class CBalloonDisplayerSharedListener {
public:
  explicit CBalloonDisplayerSharedListener(BalloonDisplayer* displayer) : displayer_(displayer) {}
  void OnShareNotification(const boost::shared_ptr<Uploader::CSharedEventInfo>& notification);

private:
  BalloonDisplayer* displayer_;
};

// One notice of the user's feed.
struct FeedBalloon {
  std::uint32_t iconResourceId = 0;
  std::int32_t group = 1;
  std::wstring title;
  std::wstring text;
  std::wstring link;
};

// The feed's JSON documents, on the GUI thread.
class CBalloonDisplayerRivuleListener {
public:
  explicit CBalloonDisplayerRivuleListener(BalloonDisplayer* displayer) : displayer_(displayer) {}
  void OnRivuleNotification(const std::string& json);
  void ShowFeedBalloon(const FeedBalloon& feed);

private:
  BalloonDisplayer* displayer_;
};

namespace Balloons {

// Opens an absolute http or https address in the browser as given; anything
// else (a local path, "file:", another handler) is logged and skipped.
void OpenLink(const std::wstring& link);
// The main window at the cloud item, selected, through the frame; nothing without one.
void ShowCloudItem(const std::string& cloudPath);
// The account's screenshots folder comes from the screenshots library above
// this one, which registers its function here; empty while none is set.
using ScreenshotsFolderSource = std::string (*)();
void SetScreenshotsFolderSource(ScreenshotsFolderSource source);
std::string GetScreenshotsFolder();

}  // namespace Balloons
