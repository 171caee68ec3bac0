#pragma once
// Stands for the main window's item commands in menus and its menu placement
// until the main window subsystem builds them.
#include <vector>

#include <windows.h>

#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"

namespace Uploader {
class CDiskNodeData;
}

// Inserts the cloud-item commands before the command `before` (appended when
// the menu has no such command); a separator after them when asked. Nothing
// for an empty selection or one whose first node has no cloud path.
void AppendNodeCommands(HMENU menu, UINT before, const std::vector<Uploader::CDiskNodeData>& nodes, int variant,
                        bool separator);
// Hands these and the toolkit's menu helper to Explorer's menu in the views.
void RegisterShellContextMenuWindowServices();
