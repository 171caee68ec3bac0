#pragma once
// The transfer lists' commands as the main window and the lists' own menus
// reach them: the command ids, the context-submenu request, the sort submenu
// and the places where a command leaves the program.
#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"

class IListViewItemSortingManager;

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
