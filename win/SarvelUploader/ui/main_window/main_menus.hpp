#pragma once
// The menus of a main window, built in code when they are needed: the menu
// bar with its File and Sort popups, the selection menu of a files view, the
// menu of a cloud folder in the side tree, the "Open with" submenu and the
// pin item. Every returned menu belongs to the caller. States (grey, checked,
// default) are asked of the owner just before a popup opens; the builders
// set only the default item of their own menus.
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/node_commands.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include <windows.h>

class IListViewItemSortingManager;

template <typename T>
class CTreeNode;

namespace Uploader {
class CDiskNodeData;
}  // namespace Uploader

// One application the "Open with" submenu lists.
struct OpenWithEntry {
  std::wstring name;
  // Owned by the caller; may be null.
  HBITMAP picture = nullptr;
};

// The text of a menu-bar command in the current UI language; empty for ids outside the table.
std::wstring CommandMenuText(UINT command);
// The icon resource of a command; 0 when it has none.
UINT CommandIconId(UINT command);

// Gives the item of the command its picture from the icon table, if it has one.
void AddCommandIcon(HMENU menu, UINT command);
bool AppendCommandItem(HMENU menu, UINT command);
bool AppendCommandRadioItem(HMENU menu, UINT command);
bool AppendCommandWithIcon(HMENU menu, UINT command, int string_id);
// Before the command `before`, or at position `before` when by_position.
bool InsertCommandWithIcon(HMENU menu, UINT before, UINT command, int string_id, bool by_position);
// The bitmap then belongs to the item; without a menu it is deleted.
void SetMenuItemIcon(HMENU menu, UINT command, HBITMAP bitmap);
void ReleaseMenuItemIcon(HMENU menu, int position);

// Empties the popup and appends Settings, Close window, Exit.
void FillFileMenu(HMENU popup);
// Empties the popup (submenus survive) and, with a provider, lists its columns and the two directions.
void FillSortMenu(HMENU popup, const IListViewItemSortingManager* provider);
HMENU CreateSortMenu(const IListViewItemSortingManager* provider);

// Pin or unpin for the items (nothing for the disk root alone or without a main frame).
void AppendPinCommand(HMENU menu, const std::vector<Uploader::CDiskNodeData>& items);
HMENU BuildOpenWithMenu(const std::vector<OpenWithEntry>& applications);
// Null for an empty selection.
HMENU BuildSelectionMenu(const std::vector<Uploader::CDiskNodeData>& items, bool no_current_folder,
                         const std::vector<OpenWithEntry>* applications);
// Null for a node that has left the tree.
HMENU BuildTreeNodeMenu(const boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>& node, bool read_only,
                        bool shell_style, bool online_only_variant);

namespace MainMenus {
// The menu bar with the given File and Sort popups; null when the bar cannot be made.
HMENU BuildMainMenu(HMENU file_popup, HMENU sort_popup);
}  // namespace MainMenus
