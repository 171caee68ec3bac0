/*
 * Keeps a window's places as replayable actions: one current, and two lists used as stacks whose
 * tops are at the end. A new navigation enters through a Create method and Add, while Go takes
 * actions off one list until one can be shown and moves the old current one to the other list. The
 * replaying flag joins the two paths: while Go runs, the recording methods do nothing. Actions
 * hold the window as a plain pointer, so it has to outlive them.
 */
#include "win/SarvelUploader/services/user_action_history.hpp"

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/make_shared.hpp>

#include <string>

namespace {

using Node = CUserActionHistory::Node;

// The folder's path while it is still in the tree; a deleted folder is held
// weakly, so the history does not keep it alive.
boost::optional<std::string> PathOfFolder(const boost::weak_ptr<Node>& folder) {
  const auto node = folder.lock();
  if (!node) return boost::none;
  auto path = node->data.GetPath();
  // Another owner can keep the node alive after it has lost its path; that case is logged, an
  // expired pointer is not.
  if (!path) Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node->data.name + "\"");
  return path;
}

class COpenFolder : public CUserActionHistory::IUserAction {
public:
  COpenFolder(Uploader::IUploaderMainWindow* window, const boost::shared_ptr<Node>& node)
      : window_(window), folder_(node) {}
  bool Execute() override {
    const auto path = PathOfFolder(folder_);
    // The path is asked of the node at replay, not stored at recording, so the folder opens under
    // the path it has now.
    return path && window_->NavigateTo(*path, false, true);
  }

private:
  Uploader::IUploaderMainWindow* window_;
  boost::weak_ptr<Node> folder_;
};

class COpenFavoritesFolder : public CUserActionHistory::IUserAction {
public:
  COpenFavoritesFolder(Uploader::IUploaderMainWindow* window, const boost::shared_ptr<Node>& node, std::int32_t section)
      : window_(window), folder_(node), section_(section) {}
  bool Execute() override {
    const auto path = PathOfFolder(folder_);
    return path && window_->NavigateToQuickAccessFolder(*path, section_);
  }

private:
  Uploader::IUploaderMainWindow* window_;
  boost::weak_ptr<Node> folder_;
  std::int32_t section_;
};

class COpenTasks : public CUserActionHistory::IUserAction {
public:
  explicit COpenTasks(Uploader::IUploaderMainWindow* window) : window_(window) {}
  bool Execute() override { return window_->SelectTasksNode(nullptr); }

private:
  Uploader::IUploaderMainWindow* window_;
};

class COpenFavorites : public CUserActionHistory::IUserAction {
public:
  explicit COpenFavorites(Uploader::IUploaderMainWindow* window) : window_(window) {}
  bool Execute() override { return window_->SelectQuickAccessNode(); }

private:
  Uploader::IUploaderMainWindow* window_;
};

}  // namespace

CUserActionHistory::CUserActionHistory(Uploader::IUploaderMainWindow* window) : window_(window) {}

void CUserActionHistory::CreateOpenFolder(const boost::shared_ptr<Node>& node) {
  if (replaying_) return;
  Add(boost::make_shared<COpenFolder>(window_, node));
}

void CUserActionHistory::CreateOpenFavoritesFolder(std::int32_t section, const boost::shared_ptr<Node>& node) {
  if (replaying_) return;
  Add(boost::make_shared<COpenFavoritesFolder>(window_, node, section));
}

void CUserActionHistory::CreateOpenTasks() {
  if (replaying_) return;
  Add(boost::make_shared<COpenTasks>(window_));
}

void CUserActionHistory::CreateOpenFavorites() {
  if (replaying_) return;
  Add(boost::make_shared<COpenFavorites>(window_));
}

void CUserActionHistory::Add(const Action& action) {
  if (replaying_) return;
  // A new place ends the forward branch: with back [A], current B and forward [C], opening D
  // leaves back [A, B], current D and forward empty.
  forward_.clear();
  if (current_) back_.push_back(current_);
  current_ = action;
}

// With back [A, B] and current C, where B is gone, Back drops B, shows A and leaves back empty,
// current A and forward [C].
void CUserActionHistory::Go(ActionList& from, ActionList& to) {
  // The earlier value is put back at the end, not false, so a nested call leaves the flag set for
  // the outer one.
  const bool was_replaying = replaying_;
  replaying_ = true;
  while (!from.empty()) {
    const Action action = from.back();
    from.pop_back();
    // A place that cannot be shown again is dropped for good.
    if (action && action->Execute()) {
      if (current_) to.push_back(current_);
      current_ = action;
      replaying_ = was_replaying;
      return;
    }
  }
  // Reached when `from` was empty or nothing in it could be shown: the current place still moves
  // to `to`, and the next Add has nothing to push.
  if (current_) to.push_back(current_);
  current_.reset();
  replaying_ = was_replaying;
}
