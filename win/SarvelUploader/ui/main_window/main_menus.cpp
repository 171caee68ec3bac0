/*
 * Builds the popups and the menu bar of a main window out of command ids, localized strings and
 * icon resources. Small append and insert helpers add single items, and the Build functions string
 * them together. Menu-bar labels come from a text table filled on first use, other items pass a
 * string id, and pictures come from a second table keyed by command. AppendNodeCommands places the
 * cloud commands in front of an item already in the menu, so the builders add Cut, Copy or Paste
 * before calling it. A bitmap given to SetMenuItemIcon belongs to the item until
 * ReleaseMenuItemIcon deletes it.
 */
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/task_list_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"
#include "win/SarvelUploader/ui/toolkit/list_view_sorting_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <map>
#include <unordered_map>

namespace Cmd = MainWindowCommand;

namespace {

// Looks the strings up once, on the first call, and keeps them until the process ends, so
// localization has to be ready before the first menu is built.
const std::map<UINT, std::wstring>& CommandTexts() {
  static const std::map<UINT, std::wstring> texts = [] {
    const std::pair<UINT, int> ids[] = {
        {Cmd::Settings, 31041},     {Cmd::LogOut, 30057},         {Cmd::CloseWindow, 31042},
        {Cmd::Exit, 31043},         {Cmd::Cut, 31057},            {Cmd::Copy, 31058},
        {Cmd::Paste, 31059},        {Cmd::SelectAll, 31060},      {Cmd::InvertSelection, 31061},
        {Cmd::ViewTable, 31073},    {Cmd::ViewMediumIcons, 31074}, {Cmd::ViewLargeIcons, 31075},
        {Cmd::ViewExtraLargeIcons, 31076}, {Cmd::Refresh, 31086}, {Cmd::ShowFileExtensions, 31087},
        {Cmd::ShowDropZone, 38210}, {Cmd::SortAscending, 31080},  {Cmd::SortDescending, 31081},
        {Cmd::Back, 31083},         {Cmd::Next, 31084},           {Cmd::OneLevelUp, 31085},
        {Cmd::ShowHelp, 31105},     {Cmd::About, 31106},
    };
    std::map<UINT, std::wstring> map;
    for (const auto& entry : ids) map.emplace(entry.first, Localization::GetString(entry.second));
    return map;
  }();
  return texts;
}

// Maps a command to an icon resource id. An absent command reads as 0 in CommandIconId, which
// AddCommandIcon takes as "no picture".
const std::unordered_map<UINT, UINT>& CommandIcons() {
  static const std::unordered_map<UINT, UINT> icons = {
      {Cmd::CopyLink, 230}, {Cmd::SaveToComputer, 231}, {Cmd::KeepOnlineOnly, 233},
      {Cmd::ShowInExplorer, 235}, {Cmd::ConfigureAccess, 236},
  };
  return icons;
}

// One converter shared by the icon conversions here, created on first use and kept until the
// process ends.
Gdi::BufferedPaint& IconConverter() {
  static Gdi::BufferedPaint paint;
  return paint;
}

void LogMenuForDeletedNode(const Uploader::CDiskNodeData& node) {
  Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node.name + "\"");
}

// The handles the system reserves for menu-item bitmaps (HBMMENU_*), never ours to delete.
bool IsOwnBitmap(HBITMAP bitmap) {
  // HBMMENU_CALLBACK is -1 cast to a handle, a huge unsigned value that would pass the > 11 test,
  // so it is excluded by name. The other reserved handles are small numbers up to 11.
  const auto value = reinterpret_cast<UINT_PTR>(bitmap);
  return bitmap != nullptr && bitmap != HBMMENU_CALLBACK && value > 11;
}

}  // namespace

// The item must already be in the menu, because SetMenuItemIcon finds it by its command id.
void AddCommandIcon(HMENU menu, UINT command) {
  const UINT icon_id = CommandIconId(command);
  if (icon_id == 0) return;
  const int cx = ::GetSystemMetrics(SM_CXSMICON), cy = ::GetSystemMetrics(SM_CYSMICON);
  // Loaded without LR_SHARED, so this icon is ours and has to be destroyed once the bitmap has
  // been made from it.
  const HICON icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
  if (!icon) return;
  const HBITMAP bitmap = IconConverter().ConvertIcon(icon, SIZE{cx, cy});
  ::DestroyIcon(icon);
  // Ownership of the bitmap passes on here; a null one from a failed conversion is ignored there
  // and leaves the item with its text.
  SetMenuItemIcon(menu, command, bitmap);
}

std::wstring CommandMenuText(UINT command) {
  const auto& texts = CommandTexts();
  const auto found = texts.find(command);
  return found == texts.end() ? std::wstring() : found->second;
}

UINT CommandIconId(UINT command) {
  const auto& icons = CommandIcons();
  const auto found = icons.find(command);
  return found == icons.end() ? 0 : found->second;
}

// Meant for ids listed in CommandTexts(). Another id, for example Cmd::Open, would still add an
// item, but with an empty label; such commands are added with an explicit string id instead.
bool AppendCommandItem(HMENU menu, UINT command) {
  return ::AppendMenuW(menu, MF_STRING, command, CommandMenuText(command).c_str()) != FALSE;
}

bool AppendCommandRadioItem(HMENU menu, UINT command) {
  return Util::AppendMenuRadioItem(menu, command, CommandMenuText(command).c_str());
}

// The result tells whether the item was added, not whether it got a picture: PinToQuickAccess has
// no entry in the icon table and still returns true.
bool AppendCommandWithIcon(HMENU menu, UINT command, int string_id) {
  if (!Util::AppendMenuString(menu, command, string_id)) return false;
  AddCommandIcon(menu, command);
  return true;
}

// The icon is set by command id after the insertion, so it reaches the new item whether `before`
// was a position or a command.
bool InsertCommandWithIcon(HMENU menu, UINT before, UINT command, int string_id, bool by_position) {
  const std::wstring text = Localization::GetString(string_id);
  const UINT flags = (by_position ? MF_BYPOSITION : MF_BYCOMMAND) | MF_STRING;
  if (!::InsertMenuW(menu, before, flags, command, text.c_str())) return false;
  AddCommandIcon(menu, command);
  return true;
}

// Takes over the bitmap in every case, also on failure, so the caller must not use or delete it
// after the call.
void SetMenuItemIcon(HMENU menu, UINT command, HBITMAP bitmap) {
  if (!bitmap) return;
  if (!::IsMenu(menu)) {
    ::DeleteObject(bitmap);
    return;
  }
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  // From Windows Vista (6.0) on, the menu draws the bitmap itself. Earlier systems get
  // HBMMENU_CALLBACK, which makes Windows ask the menu's owner window to measure and draw the
  // picture; the bitmap travels in the item data for that.
  if (Util::IsWindowsVersionAtLeast(6, 0, 0)) {
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = bitmap;
  } else {
    info.fMask = MIIM_BITMAP | MIIM_DATA;
    info.hbmpItem = HBMMENU_CALLBACK;
    info.dwItemData = reinterpret_cast<ULONG_PTR>(bitmap);
  }
  // Fails when the menu has no item with this command. Nothing else holds the bitmap then, so it
  // is deleted here.
  if (!::SetMenuItemInfoW(menu, command, FALSE, &info)) ::DeleteObject(bitmap);
}

// Undoes both storage forms of SetMenuItemIcon. Call it while the menu still exists, since
// destroying a menu does not delete the bitmaps of its items. Unlike SetMenuItemIcon it takes a
// position, so separators and submenus can be visited in a plain loop too.
void ReleaseMenuItemIcon(HMENU menu, int position) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_BITMAP | MIIM_DATA;
  if (!::GetMenuItemInfoW(menu, position, TRUE, &info)) return;
  if (info.hbmpItem == HBMMENU_CALLBACK) {
    const auto bitmap = reinterpret_cast<HGDIOBJ>(info.dwItemData);
    // Item data is just a number to the menu, so its type is checked before it is deleted as a
    // bitmap.
    if (bitmap && ::GetObjectType(bitmap) == OBJ_BITMAP) ::DeleteObject(bitmap);
    // Clearing the data makes a second release of the same item find null and do nothing.
    info.fMask = MIIM_DATA;
    info.dwItemData = 0;
    ::SetMenuItemInfoW(menu, position, TRUE, &info);
  } else if (IsOwnBitmap(info.hbmpItem)) {
    ::DeleteObject(info.hbmpItem);
    // Takes the deleted handle out of the item, so the menu does not draw it and a repeated call
    // does not delete it again.
    info.fMask = MIIM_BITMAP;
    info.hbmpItem = nullptr;
    ::SetMenuItemInfoW(menu, position, TRUE, &info);
  }
}

void FillFileMenu(HMENU popup) {
  while (::GetMenuItemCount(popup) > 0) {
    // DeleteMenu also destroys a submenu, unlike RemoveMenu in FillSortMenu. Without the break, a
    // failed deletion would leave the count unchanged and the loop would not end.
    if (!::DeleteMenu(popup, 0, MF_BYPOSITION)) break;
  }
  AppendCommandItem(popup, Cmd::Settings);
  AppendCommandItem(popup, Cmd::CloseWindow);
  AppendCommandItem(popup, Cmd::Exit);
}

void FillSortMenu(HMENU popup, const IListViewItemSortingManager* provider) {
  // Runs from the last position down, because removing an item shifts those after it: going up
  // through 3 items would remove the first, then skip the second.
  for (int position = ::GetMenuItemCount(popup) - 1; position >= 0; --position)
    ::RemoveMenu(popup, position, MF_BYPOSITION);
  if (provider) AppendSortItems(popup, *provider);
}

// Without a provider the result is an empty popup, not null, and FillSortMenu can fill it later.
HMENU CreateSortMenu(const IListViewItemSortingManager* provider) {
  HMENU popup = ::CreatePopupMenu();
  if (!popup) return nullptr;
  FillSortMenu(popup, provider);
  if (!::IsMenu(popup)) {
    ::DestroyMenu(popup);
    return nullptr;
  }
  return popup;
}

// Offers Unpin when the examined paths are pinned and Pin as soon as one is not. With A pinned and
// B not, A keeps all_pinned true, B turns it false and ends the loop, and Pin is added. A node
// without a path is logged and the menu gets neither command.
void AppendPinCommand(HMENU menu, const std::vector<Uploader::CDiskNodeData>& items) {
  if (!menu || items.empty()) return;
  const boost::optional<std::string> first = items.front().GetPath();
  if (!first) {
    LogMenuForDeletedNode(items.front());
    return;
  }
  if (items.size() == 1 && first->empty()) return;
  CMainFrame* frame = GetMainFrame();
  Uploader::IQuickAccessItemsManager* manager = frame ? frame->GetQuickAccessItemsManager() : nullptr;
  if (!manager) return;
  bool all_pinned = true;
  for (const auto& item : items) {
    const boost::optional<std::string> path = item.GetPath();
    if (!path) {
      LogMenuForDeletedNode(item);
      return;
    }
    // An empty path is the disk root, which has no say in the choice between Pin and Unpin.
    if (path->empty()) continue;
    all_pinned = manager->IsPinned(*path);
    if (!all_pinned) break;
  }
  if (all_pinned) AppendCommandWithIcon(menu, Cmd::UnpinFromQuickAccess, 31378);
  else AppendCommandWithIcon(menu, Cmd::PinToQuickAccess, 31377);
}

HMENU BuildOpenWithMenu(const std::vector<OpenWithEntry>& applications) {
  HMENU popup = ::CreatePopupMenu();
  if (!popup) return nullptr;
  bool any = false;
  // 22915 - 22817 + 1 = 99 entries, so the ids stay inside the "Open with" range and do not run
  // into other commands.
  const std::size_t limit = Cmd::OpenWithLast - Cmd::OpenWithFirst + 1;
  for (std::size_t index = 0; index < applications.size() && index < limit; ++index) {
    const OpenWithEntry& entry = applications[index];
    if (entry.name.empty()) continue;  // its id stays unused
    // The id follows the index in `applications`, not the position in the popup: if entry 1 has no
    // name, entry 2 still gets 22817 + 2 = 22819. A command can thus be turned back into an index
    // by subtracting OpenWithFirst.
    const UINT command = Cmd::OpenWithFirst + static_cast<UINT>(index);
    if (!::AppendMenuW(popup, MF_STRING, command, entry.name.c_str())) continue;
    any = true;
    if (entry.picture) {
      // The menu takes a copy: the caller keeps its own bitmap.
      const HBITMAP copy = static_cast<HBITMAP>(::CopyImage(entry.picture, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
      SetMenuItemIcon(popup, command, copy);
    }
  }
  // The separator is added only below listed applications; the closing OpenWith item is appended
  // either way.
  if (any) ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  Util::AppendMenuString(popup, Cmd::OpenWith, 31627);
  return popup;
}

HMENU BuildSelectionMenu(const std::vector<Uploader::CDiskNodeData>& items, bool no_current_folder,
                         const std::vector<OpenWithEntry>* applications) {
  const std::size_t n = items.size();
  if (n == 0) return nullptr;
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  const bool one_folder = n == 1 && items.front().isDirectory;
  bool all_files = true;
  for (const auto& item : items) all_files = all_files && !item.isDirectory;

  // Has to stay the first item, because the default item is set by position 0 at the end.
  Util::AppendMenuString(menu, Cmd::Open, 31617);
  if (n == 1) {
    if (!items.front().isDirectory) {
      // With known applications "Open with" becomes a submenu; without them it is a plain command.
      if (applications && !applications->empty()) {
        if (HMENU open_with = BuildOpenWithMenu(*applications)) Util::AppendMenuPopup(menu, open_with, 31624);
      } else {
        Util::AppendMenuString(menu, Cmd::OpenWith, 31624);
      }
    } else {
      Util::AppendMenuString(menu, Cmd::OpenInNewWindow, 31623);
    }
  }
  if (one_folder) AppendPinCommand(menu, items);
  Util::AppendMenuString(menu, Cmd::CreateCopyOnComputer, 31618);
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  if (!no_current_folder) AppendCommandItem(menu, Cmd::Cut);
  AppendCommandItem(menu, Cmd::Copy);
  // Amounts to "the selection contains a folder": one file gives no Paste, a file together with a
  // folder does.
  if (one_folder || !all_files) AppendCommandItem(menu, Cmd::Paste);
  if (!no_current_folder) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    Util::AppendMenuString(menu, Cmd::Delete, 31620);
    Util::AppendMenuString(menu, Cmd::Rename, 31621);
    Util::AppendMenuString(menu, Cmd::CreateFolder, 31626);
    // Cut serves as the anchor: the cloud commands and their separator land right above it, below
    // the separator added earlier.
    AppendNodeCommands(menu, Cmd::Cut, items, 0, true);
  } else {
    // There is no Cut item in this branch, so Copy is the topmost clipboard item and takes over as
    // the anchor.
    AppendNodeCommands(menu, Cmd::Copy, items, 0, true);
    if (n == 1 && !items.front().isDirectory) {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      Util::AppendMenuString(menu, Cmd::OpenFileLocation, 31633);
    }
  }
  ::SetMenuDefaultItem(menu, 0, TRUE);
  return menu;
}

// The path is checked before the menu is created, so the early returns have nothing to destroy. An
// empty path marks the disk root, which gets no pin, copy, delete or rename items.
HMENU BuildTreeNodeMenu(const boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>& node, bool read_only,
                        bool shell_style, bool online_only_variant) {
  if (!node) return nullptr;
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path) {
    LogMenuForDeletedNode(node->data);
    return nullptr;
  }
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  const bool root = path->empty();
  const std::vector<Uploader::CDiskNodeData> items{node->data};
  // Passed on as the variant of AppendNodeCommands: 1 selects the other "copy link" text and adds
  // ShowInExplorer for a single node.
  const int style = shell_style ? 1 : 0;

  Util::AppendMenuString(menu, Cmd::OpenInNewWindow, 31363);
  if (!root) AppendPinCommand(menu, items);
  Util::AppendMenuString(menu, Cmd::UploadToFolder, 31364);
  if (!root) {
    Util::AppendMenuString(menu, Cmd::CreateCopyOnComputer, 31372);
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    if (!read_only) Util::AppendMenuString(menu, Cmd::Cut, 31368);
    Util::AppendMenuString(menu, Cmd::Copy, 31367);
    Util::AppendMenuString(menu, Cmd::Paste, 31366);
    if (read_only) {
      AppendNodeCommands(menu, Cmd::Copy, items, style, true);
    } else {
      ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      Util::AppendMenuString(menu, Cmd::Delete, 31369);
      Util::AppendMenuString(menu, Cmd::Rename, 31370);
      AppendNodeCommands(menu, Cmd::Cut, items, style, true);
    }
  } else {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    Util::AppendMenuString(menu, Cmd::Paste, 31366);
    AppendNodeCommands(menu, Cmd::Paste, items, style, true);
    // The flag picks the command id alone; both ids share one text, and no check mark is set here.
    const UINT online = online_only_variant ? Cmd::NewItemsOnlineOnlyUnchecked : Cmd::NewItemsOnlineOnlyChecked;
    const std::wstring text = Localization::GetString(31631);
    // Puts the item directly below KeepOnlineOnly, ahead of the separator. In the root menu
    // KeepOnlineOnly is at position 5 (two commands, a separator, ShowInExplorer and
    // SaveToComputer precede it), so the new item goes to 6 and pushes the separator to 7.
    const int keep = Util::FindMenuCommand(menu, Cmd::KeepOnlineOnly);
    if (keep >= 0) ::InsertMenuW(menu, static_cast<UINT>(keep + 1), MF_BYPOSITION | MF_STRING, online, text.c_str());
    else ::AppendMenuW(menu, MF_STRING, online, text.c_str());
  }
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  Util::AppendMenuString(menu, Cmd::CreateFolder, 31371);
  return menu;
}

namespace MainMenus {

// The labels of the bar's own popups come from CommandTexts(), so a command added to them needs an
// entry there as well.
HMENU BuildMainMenu(HMENU file_popup, HMENU sort_popup) {
  HMENU bar = ::CreateMenu();
  if (!bar) return nullptr;
  Util::AppendMenuPopup(bar, file_popup, 31025);

  HMENU edit = ::CreatePopupMenu();
  if (edit) {
    AppendCommandItem(edit, Cmd::Cut);
    AppendCommandItem(edit, Cmd::Copy);
    AppendCommandItem(edit, Cmd::Paste);
    ::AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendCommandItem(edit, Cmd::SelectAll);
    AppendCommandItem(edit, Cmd::InvertSelection);
  }
  Util::AppendMenuPopup(bar, edit, 31026);

  HMENU view = ::CreatePopupMenu();
  if (view) {
    AppendCommandRadioItem(view, Cmd::ViewTable);
    AppendCommandRadioItem(view, Cmd::ViewMediumIcons);
    AppendCommandRadioItem(view, Cmd::ViewLargeIcons);
    AppendCommandRadioItem(view, Cmd::ViewExtraLargeIcons);
    ::AppendMenuW(view, MF_SEPARATOR, 0, nullptr);
    if (sort_popup) Util::AppendMenuPopup(view, sort_popup, 31079);
    ::AppendMenuW(view, MF_SEPARATOR, 0, nullptr);
    HMENU go = ::CreatePopupMenu();
    if (go) {
      AppendCommandItem(go, Cmd::Back);
      AppendCommandItem(go, Cmd::Next);
      AppendCommandItem(go, Cmd::OneLevelUp);
    }
    Util::AppendMenuPopup(view, go, 31082);
    AppendCommandItem(view, Cmd::Refresh);
    ::AppendMenuW(view, MF_SEPARATOR, 0, nullptr);
    AppendCommandItem(view, Cmd::ShowDropZone);
  }
  Util::AppendMenuPopup(bar, view, 31028);

  HMENU help = ::CreatePopupMenu();
  if (help) {
    AppendCommandItem(help, Cmd::ShowHelp);
    ::AppendMenuW(help, MF_SEPARATOR, 0, nullptr);
    AppendCommandItem(help, Cmd::About);
  }
  Util::AppendMenuPopup(bar, help, 31027);
  return bar;
}

}  // namespace MainMenus
