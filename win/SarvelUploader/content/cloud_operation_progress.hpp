#pragma once
// The progress of a cloud operation the server runs for a while, or of a
// download that opens its file: the application-starting cursor at first,
// and a progress window only once the work has lasted five seconds, so that
// quick operations never flash a window. GUI thread only.
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {
class task2;
}

namespace Uploader {
class IProgressDialog;
}

// The cursor scope a progress keeps while it has no window; live scopes share one cursor.
class CPersistentWaitCursor {
public:
  CPersistentWaitCursor() = default;
  CPersistentWaitCursor(const CPersistentWaitCursor&) = delete;
  CPersistentWaitCursor& operator=(const CPersistentWaitCursor&) = delete;

private:
  Util::WaitCursor scope_;
};

class CloudOperationProgress {
public:
  using Clock = std::chrono::steady_clock;
  using UpdateFunction = boost::function<bool(Uploader::IProgressDialog&)>;

  // Without registered dialogs the progress keeps only its cursor.
  CloudOperationProgress();
  ~CloudOperationProgress();
  CloudOperationProgress(const CloudOperationProgress&) = delete;
  CloudOperationProgress& operator=(const CloudOperationProgress&) = delete;

  boost::shared_ptr<Uploader::IProgressDialog> GetDialog() const { return dialog_; }
  // About once a second: the window after five seconds, then the updates.
  void OnTimer();
  void CreateDialogWindow();
  void SetUpdateFunction(const UpdateFunction& update) { update_ = update; }
  bool HoldsWaitCursor() const { return static_cast<bool>(wait_cursor_); }
  bool UpdatesActive() const { return updates_active_; }

  bool UpdateDownload(Uploader::IProgressDialog& dialog, std::uint32_t task_id);
  static boost::shared_ptr<sarvel::core::detail::task2> FindTask(std::uint32_t task_id);

  // Tests move the start back instead of waiting five seconds.
  void SetStartTime(Clock::time_point start) { start_ = start; }
  // The clock the ticks compare with; tests may replace it.
  static void SetClock(boost::function<Clock::time_point()> clock);

private:
  Clock::time_point start_;
  boost::shared_ptr<CPersistentWaitCursor> wait_cursor_;
  UpdateFunction update_;
  boost::shared_ptr<Uploader::IProgressDialog> dialog_;
  bool updates_active_ = false;
};

// The paths are UTF-8 cloud paths.
boost::shared_ptr<CloudOperationProgress> MakeMoveCopyProgress(const std::string& source_path,
                                                               const std::string& destination_path, bool is_copy);
boost::shared_ptr<CloudOperationProgress> MakeDeleteProgress(const std::string& cloud_path);
// Empty for an empty task.
boost::shared_ptr<CloudOperationProgress> MakeDownloadProgress(
    const boost::shared_ptr<sarvel::core::detail::task2>& task);
