#pragma once
// The command ids every window of a main window shares: menus, accelerators,
// the tool bar, the status bar buttons and the routed messages 0x8003/0x8004
// all carry these 16-bit values.
#include <windows.h>

namespace MainWindowCommand {
// Node kinds and the menu bar.
constexpr UINT EmptyTrash = 20257;
constexpr UINT StartAllTasks = 20258;
constexpr UINT StopAllTasks = 20259;
constexpr UINT SwitchFocus = 20260;        // Tab
constexpr UINT OpenNewWindow = 20261;      // Ctrl+N
constexpr UINT PinToQuickAccess = 20262;
constexpr UINT UnpinFromQuickAccess = 20263;
constexpr UINT Settings = 20321;
constexpr UINT CloseWindow = 20322;
constexpr UINT Exit = 20323;
constexpr UINT LogOut = 20324;
constexpr UINT Cut = 20337;
constexpr UINT Copy = 20338;
constexpr UINT Paste = 20339;
constexpr UINT SelectAll = 20340;
constexpr UINT InvertSelection = 20341;
constexpr UINT ViewTable = 20353;
constexpr UINT ViewMediumIcons = 20354;
constexpr UINT ViewLargeIcons = 20355;
constexpr UINT ViewExtraLargeIcons = 20356;
constexpr UINT SortAscending = 20359;
constexpr UINT SortDescending = 20360;
constexpr UINT Back = 20361;
constexpr UINT Next = 20362;
constexpr UINT OneLevelUp = 20363;
constexpr UINT Refresh = 20364;
constexpr UINT ShowFileExtensions = 20365;
constexpr UINT ShowDropZone = 20366;
constexpr UINT ZoomIn = 20367;   // Ctrl+wheel forward
constexpr UINT ZoomOut = 20368;  // Ctrl+wheel backward
constexpr UINT SortByColumnFirst = 20385;  // + column index
constexpr UINT SortByColumnLast = 20415;
constexpr UINT ShowHelp = 20513;
constexpr UINT About = 20514;

// Tool bar.
constexpr UINT ToolbarSpacer = 20769;
constexpr UINT ToolbarMenuDropDown = 20770;
constexpr UINT ToolbarViewsDropDown = 20775;

// Items.
constexpr UINT Open = 21025;
constexpr UINT OpenWith = 21026;  // also "Choose another program"
constexpr UINT CreateCopyOnComputer = 21027;
constexpr UINT CopyLink = 21028;
constexpr UINT Delete = 21029;
constexpr UINT Rename = 21030;
constexpr UINT OpenInNewWindow = 21032;
constexpr UINT UploadToFolder = 21033;
constexpr UINT CreateFolder = 21034;
constexpr UINT SaveToComputer = 21035;
constexpr UINT KeepOnlineOnly = 21036;
constexpr UINT ShowInExplorer = 21037;
constexpr UINT NewItemsOnlineOnlyChecked = 21038;
constexpr UINT NewItemsOnlineOnlyUnchecked = 21039;
constexpr UINT ConfigureAccess = 21040;
constexpr UINT OpenFileLocation = 21041;
constexpr UINT Expand = 21057;
constexpr UINT Collapse = 21058;

// "Open with" applications: OpenWithFirst + application index.
constexpr UINT OpenWithFirst = 22817;
constexpr UINT OpenWithLast = 22915;
// The files views accept one id past the last listed application.
constexpr UINT OpenWithAcceptedLast = 22916;
}  // namespace MainWindowCommand

// The transfer lists' commands (the task-list ids of the same table).
namespace TaskListCommand {
constexpr UINT SelectAll = MainWindowCommand::SelectAll;
constexpr UINT InvertSelection = MainWindowCommand::InvertSelection;
constexpr UINT ClearCompleted = 21105;
constexpr UINT ClearQueue = 21106;
constexpr UINT Open = 21107;
constexpr UINT ShowInExplorer = 21108;
constexpr UINT Start = 21109;
constexpr UINT Stop = 21111;
constexpr UINT Remove = 21112;
constexpr UINT ShowInMainWindow = 21116;
constexpr UINT AutouploadSettings = 21117;
constexpr UINT SortAscending = MainWindowCommand::SortAscending;
constexpr UINT SortDescending = MainWindowCommand::SortDescending;
constexpr UINT SortByColumnFirst = MainWindowCommand::SortByColumnFirst;
constexpr UINT SortByColumnLast = MainWindowCommand::SortByColumnLast;
}  // namespace TaskListCommand
