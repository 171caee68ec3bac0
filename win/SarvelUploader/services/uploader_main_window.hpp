#pragma once
// What the services ask of a visible main window; the window itself belongs
// to the main-window library above this layer.
#include <boost/shared_ptr.hpp>

#include <cstdint>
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

protected:
  virtual ~IUploaderMainWindow() = default;
};

}  // namespace Uploader
