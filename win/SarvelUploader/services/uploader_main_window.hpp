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

  virtual HWND GetHwnd() const = 0;
  // While the menu bar has the keyboard focus: the window that had it before.
  virtual HWND GetMenuFocusWindow() const { return nullptr; }
  virtual bool HasSelectedTreeNode() const { return false; }
  virtual bool IsTasksSelected() const { return false; }
  // Whether the window shows the quick-access view.
  virtual bool IsQuickAccessSelected() const = 0;
  // Empty when the window shows no folder.
  virtual boost::shared_ptr<Node> GetSelectedTreeNode() const = 0;
  // The shown folder or quick-access view's selection; empty otherwise.
  virtual std::set<boost::shared_ptr<Node>> GetSelectedNodes() const { return {}; }
  // The account's window layout; null while the window keeps none.
  virtual CUploaderDisplayInfoHolder* GetDisplayInfoHolder() { return nullptr; }
  // tree_state: the tree's expansion is written too. A column or the
  // transfers page's bar moved: the layout alone is saved.
  virtual void SaveDisplayInfo(bool /*tree_state*/) {}
  virtual void UpdateTitleAndIcon() = 0;
  virtual void BringToForeground() = 0;
  virtual bool NavigateTo(const std::string& cloud_path, bool select_in_parent, bool focus_tree) = 0;
  // kind: 3 a pinned folder, 4 a recent one.
  virtual bool NavigateToQuickAccessFolder(const std::string& cloud_path, std::int32_t kind) = 0;
  // An empty task selects the Tasks item only.
  virtual bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>& task) = 0;
  virtual bool SelectQuickAccessNode() = 0;
  // History steps the side tree records when its selection shows another
  // place. The defaults serve windows without a history (test stand-ins).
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

  // What the service layer passes on to the window's side tree.
  // The account's disk information changed: the tree's Trash icon and special folders follow.
  virtual void OnDiskInfoChanged() {}
  // The transfer summary changed: the tree's Tasks item shows the new running count.
  virtual void UpdateTasksNode() {}

protected:
  virtual ~IUploaderMainWindow() = default;
};

}  // namespace Uploader
