#pragma once
// The fixed pictures of the cloud views: the tree's node icons, the named
// type icons that stand for a file until its preview arrives, and the sync
// overlay images, each drawn at many sizes so that every image list gets a
// picture near its own size. GUI thread only.
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include <string>

#include <windows.h>
#include <commctrl.h>

// Builds the process-wide node image list once: the eleven node icons at
// 16 x 16 (DPI-scaled) and the twelve overlays without inset.
void CreateNodeImageList();
HIMAGELIST GetNodeImageList();
// The node list index of the node's icon: folders by special kind, faded while busy.
int GetNodeIconIndex(const Uploader::DiskNodePtr& node);
// The index of an icon group resource in the node list, -1 when absent.
int GetNodeListIndexOf(int iconGroupId);

// Shared, never destroyed.
HICON LoadAppSmallIcon();

// The type icon of `name` (case-sensitive) at exactly w x h; the caller
// deletes it. Null for an unknown name or a missing picture.
HBITMAP LoadNamedIcon(const std::string& name, int w, int h);
// The PNG resource id `LoadNamedIcon` takes for the name and width, 0 for none.
int NamedIconResourceId(const std::string& name, int w);
// The PNG resource id of overlay n for a width, 0 when none is drawn that large.
int OverlayResourceId(int n, int cx);

// Appends the picture of overlay n scaled to fit cx x cy, placed at
// (left, top) of a transparent image of the list's size when inset.
int LoadOverlayImage(HIMAGELIST list, int n, int cx, int cy, int left, int top, int right, int bottom);
// Appends the twelve overlays in the order 4, 3, 1, 2, 5, 6, 10, 9, 7, 8, 11,
// 12 and registers each under its number.
void SetupOverlayImages(HIMAGELIST list, int left = 0, int top = 0, int right = 0, int bottom = 0);

// The overlay number of a sync state; `variant` for published items. 0: none.
int GetOverlayImageIndex(int state, bool variant);
// The overlay bits of a list or tree item state for an overlay number.
constexpr UINT OverlayStateBits(int overlay) { return (static_cast<UINT>(overlay) << 8) & 0x0F00u; }
