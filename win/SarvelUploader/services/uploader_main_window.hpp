#pragma once
// What the services ask of a visible main window; the window itself belongs
// to the main-window library above this layer.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

#include <windows.h>

template <typename T>
class CTreeNode;

namespace sarvel::core::detail {
class task2;
}

namespace Uploader {

class CDiskNodeData;
class CUploaderDisplayInfoHolder;
}  // namespace Uploader

class IListViewItemSortingManager;

namespace Uploader {

class IUploaderMainWindow {
public:
  using Node = CTreeNode<CDiskNodeData>;

  virtual HWND GetWindowHandle() const = 0;
  virtual void UpdateTitleAndIcon() = 0;
  virtual bool SetForeground() = 0;
  // Whether the window shows the quick-access view.
  virtual bool IsQuickAccessShown() const = 0;
  // Empty when the window shows no folder.
  virtual boost::shared_ptr<Node> GetCurrentFolderNode() const = 0;
  virtual void Navigate(const std::string& cloud_path, bool select_in_parent, std::int32_t extra) = 0;
  virtual bool ShowFolder(const std::string& cloud_path, bool select, std::int32_t extra) = 0;
  virtual bool ShowFavoritesFolder(const std::string& cloud_path, std::int32_t section) = 0;
  virtual bool ShowTasks(const boost::shared_ptr<sarvel::core::detail::task2>& task) = 0;
  virtual bool ShowFavorites() = 0;
  // A column or the transfers page's bar was moved: the layout is saved.
  virtual void SaveLayout(std::int32_t /*reason*/) {}
  // The account's window layout; null while the window keeps none.
  virtual CUploaderDisplayInfoHolder* GetDisplayInfoHolder() { return nullptr; }

  // What the views, bars and history steps ask of the window. The defaults
  // serve windows that have no side tree or views (test stand-ins).
  virtual HWND GetHwnd() const { return GetWindowHandle(); }
  // While the menu bar has the keyboard focus: the window that had it before.
  virtual HWND GetMenuFocusWindow() const { return nullptr; }
  virtual bool HasSelectedTreeNode() const { return false; }
  virtual bool IsTasksSelected() const { return false; }
  virtual bool IsQuickAccessSelected() const { return IsQuickAccessShown(); }
  virtual boost::shared_ptr<Node> GetSelectedTreeNode() const { return {}; }
  // The shown folder or quick-access view's selection; empty otherwise.
  virtual std::set<boost::shared_ptr<Node>> GetSelectedNodes() const { return {}; }
  // tree_state: the tree's expansion is written too.
  virtual void SaveDisplayInfo(bool /*tree_state*/) { SaveLayout(0); }
  virtual void BringToForeground() { SetForeground(); }
  virtual bool NavigateTo(const std::string& cloud_path, bool select_in_parent, bool /*focus_tree*/) {
    Navigate(cloud_path, select_in_parent, 0);
    return true;
  }
  // kind: 3 a pinned folder, 4 a recent one.
  virtual bool NavigateToQuickAccessFolder(const std::string& cloud_path, std::int32_t kind) {
    return ShowFavoritesFolder(cloud_path, kind);
  }
  virtual bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>& task) { return ShowTasks(task); }
  virtual bool SelectQuickAccessNode() { return ShowFavorites(); }
  // History steps the side tree records when its selection shows another place.
  virtual void ShowFolder(const boost::shared_ptr<Node>& /*folder*/) { UpdateTitleAndIcon(); }
  virtual void ShowQuickAccessFolder(const boost::shared_ptr<Node>& /*folder*/, std::int32_t /*kind*/) {
    UpdateTitleAndIcon();
  }
  virtual void ShowTasks() { UpdateTitleAndIcon(); }
  virtual void ShowQuickAccess() { UpdateTitleAndIcon(); }
  virtual void ShowTrash() { UpdateTitleAndIcon(); }
  // The Sort submenu's source: the shown list's sorting; null for other views.
  virtual IListViewItemSortingManager* GetSortMenuProvider() const { return nullptr; }
  // A deferred command-state update (300 ms) unless one is pending.
  virtual void RequestUIUpdate() {}
  // The account's disk information changed: the tree's Trash icon and special folders follow.
  virtual void OnDiskInfoChanged() {}
  // The transfer summary changed: the tree's Tasks item shows the new running count.
  virtual void UpdateTasksNode() {}

protected:
  virtual ~IUploaderMainWindow() = default;
};

}  // namespace Uploader
