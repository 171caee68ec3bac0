#pragma once
// A main window's navigation history: every place the user opened (a cloud
// folder, a folder of the favorites section, the task list, the favorites)
// as an action that shows it again, replayed by History Back and Forward.
// A place whose target is gone is skipped and forgotten. GUI thread only;
// nothing is stored.
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <list>

template <typename T>
class CTreeNode;

namespace Uploader {
class CDiskNodeData;
class IUploaderMainWindow;
}  // namespace Uploader

class CUserActionHistory {
public:
  using Node = CTreeNode<Uploader::CDiskNodeData>;

  class IUserAction {
  public:
    virtual ~IUserAction() = default;
    // True when the window could show the place again.
    virtual bool Execute() = 0;
  };
  using Action = boost::shared_ptr<IUserAction>;
  using ActionList = std::list<Action>;

  // The window that owns the history; not owned.
  explicit CUserActionHistory(Uploader::IUploaderMainWindow* window);
  CUserActionHistory(const CUserActionHistory&) = delete;
  CUserActionHistory& operator=(const CUserActionHistory&) = delete;

  // Each records a navigation, except while the history itself replays one.
  void CreateOpenFolder(const boost::shared_ptr<Node>& node);
  void CreateOpenFavoritesFolder(std::int32_t section, const boost::shared_ptr<Node>& node);
  void CreateOpenTasks();
  void CreateOpenFavorites();
  void Add(const Action& action);

  // Back: Go(back, forward); Forward: Go(forward, back).
  void Go(ActionList& from, ActionList& to);
  void Back() { Go(back_, forward_); }
  void Forward() { Go(forward_, back_); }
  bool CanGoBack() const { return !back_.empty(); }
  bool CanGoForward() const { return !forward_.empty(); }

  const ActionList& GetBackList() const { return back_; }
  const ActionList& GetForwardList() const { return forward_; }
  const Action& GetCurrent() const { return current_; }

private:
  Uploader::IUploaderMainWindow* window_;
  bool replaying_ = false;
  ActionList back_;
  ActionList forward_;
  Action current_;
};
