#pragma once
// The transfer lists' commands as the main window and the lists' own menus
// reach them: the command ids, the context-submenu request, the sort submenu
// and the places where a command leaves the program.
#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

class IListViewItemSortingManager;

namespace TaskListCommand {
constexpr UINT SelectAll = 20340;
constexpr UINT InvertSelection = 20341;
constexpr UINT ClearCompleted = 21105;
constexpr UINT ClearQueue = 21106;
constexpr UINT Open = 21107;
constexpr UINT ShowInExplorer = 21108;
constexpr UINT Start = 21109;
constexpr UINT Stop = 21111;
constexpr UINT Remove = 21112;
constexpr UINT ShowInMainWindow = 21116;
constexpr UINT AutouploadSettings = 21117;
constexpr UINT SortAscending = 20359;
constexpr UINT SortDescending = 20360;
constexpr UINT SortByColumnFirst = 20385;
constexpr UINT SortByColumnLast = 20415;
}  // namespace TaskListCommand

// The request of message 0x8005 (wParam); lParam points to a BOOL set when a
// window filled the menu. The menu handle travels in the first data field:
// the menu to fill, or 0 and the filler puts the popup it made there.
struct ContextMenuRequest {
  static constexpr UINT Message = 0x8005;
  static constexpr std::uint32_t TransferListMenu = 29001;
  HWND sender = nullptr;
  std::uint32_t code = 0;
  std::uint32_t data1 = 0;
  std::uint32_t data2 = 0;
};

// Radio items 20385 + column with the column titles, a separator, then
// "Ascending" (20359) and "Descending" (20360). Check marks are the state
// answers' business.
void AppendSortItems(HMENU menu, const IListViewItemSortingManager& sorting);

// Where the list's commands leave the program. Tests put recorders in; an
// empty function keeps the system's road.
struct TaskListExits {
  // Util::QueueIfPathExists: the folder itself (true) or the item selected in its folder.
  std::function<bool(const std::wstring& path, bool open_itself)> explorer;
  std::function<bool(const std::wstring& path)> openLocalPath;
  std::function<void(const std::string& cloud_path, std::int32_t select)> showCloudItem;
  std::function<void(int page)> showSettings;
};
void SetTaskListExitsForTests(TaskListExits exits);
