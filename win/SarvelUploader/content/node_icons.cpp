/*
 * Picks picture resources by width and turns them into image list entries or bitmaps.
 * CreateNodeImageList fills one list shared by the whole process, first with the node icons and
 * then with the overlays, and remembers where each icon landed; the lookups by group and by node
 * only read those indexes, so they give -1 until it has run. Type icons and overlays go through
 * PNG resources instead: a table gives the id, GDI+ resizes the picture, and an HBITMAP comes out,
 * so GDI+ must be running by then.
 */
#include "win/SarvelUploader/content/node_icons.hpp"

#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

namespace {

struct NamedIcon {
  const char* name;
  int baseId;
};

// The sizes every type icon is drawn at; ids are the base id plus 0 to 12.
constexpr int NamedIconSizes[13] = {16, 20, 24, 28, 32, 48, 60, 64, 72, 84, 96, 145, 240};

// The base ids lie at least 20 apart, which leaves room for the 13 sizes of each name.
constexpr NamedIcon NamedIconTable[] = {
    {"NONE", 1100}, {"DIR", 1000}, {"PHOTOSTREAM_DIR", 1020}, {"SCREENSHOTS_DIR", 1040}, {"7z", 1300},
    {"ai", 1680},   {"archive", 1280}, {"audio", 1120}, {"book", 1740}, {"css", 1580},
    {"development", 1760}, {"djvu", 1340}, {"dll", 1320}, {"doc", 1200}, {"epub", 1360},
    {"exe", 1400},  {"executable", 1800}, {"fb2", 1380}, {"font", 1780}, {"html", 1420},
    {"image", 1260}, {"ini", 1440}, {"js", 1600}, {"odp", 1460}, {"ods", 1480},
    {"odt", 1500},  {"pdf", 1520}, {"ppt", 1160}, {"psd", 1540}, {"rar", 1180},
    {"rtf", 1560},  {"sketch", 1700}, {"text", 1620}, {"txt", 1720}, {"vcf", 1640},
    {"video", 1140}, {"xls", 1220}, {"xml", 1660}, {"zip", 1240},
};

// Fifteen slots per overlay, the last two empty: a width above 512 finds no picture.
struct OverlaySlot {
  int size;
  int id;
};
constexpr int OverlaySizes[13] = {16, 20, 24, 28, 32, 36, 48, 60, 72, 84, 96, 256, 512};
// Entry n - 1 belongs to overlay n. Neighbouring bases are 15 or 13 apart, so the 13 ids of one
// overlay never run into the next.
constexpr int OverlayBaseIds[12] = {2650, 2665, 2680, 2695, 2708, 2721, 2734, 2747, 2760, 2773, 2786, 2799};
constexpr int OverlayOrder[12] = {4, 3, 1, 2, 5, 6, 10, 9, 7, 8, 11, 12};

// The node list and its indexes, one per icon group, in the order they are added.
constexpr int NodeIconGroups[11] = {250, 260, 200, 252, 253, 254, 255, 256, 257, 258, 259};
HIMAGELIST node_list = nullptr;
// Parallel to NodeIconGroups: an icon that fails to load leaves -1 in its own place and shifts no
// other entry.
int node_indexes[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The icon group at 16 x 16 scaled for the screen; the list is made on the first add.
int AddIconToImageList(HIMAGELIST& list, int id, int width, int height) {
  const SIZE size = PreviewImaging::ScaleSize(width, height);
  HICON icon = static_cast<HICON>(
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size.cx, size.cy, 0));
  if (!icon) return -1;
  // The first icon fixes the list's picture size for good; at 144 dpi, 16 x 16 becomes 24 x 24.
  if (!list) list = ::ImageList_Create(size.cx, size.cy, ILC_COLOR32 | ILC_MASK, 0, 1);
  const int index = Util::AppendIconToImageList(list, icon);
  ::DestroyIcon(icon);
  return index;
}

// A 32-bit premultiplied canvas of exactly w x h with the picture stretched over it.
std::unique_ptr<Gdiplus::Bitmap> Stretched(Gdiplus::Bitmap* picture, int w, int h) {
  std::unique_ptr<Gdiplus::Bitmap> canvas(new Gdiplus::Bitmap(w, h, PixelFormat32bppPARGB));
  if (canvas->GetLastStatus() != Gdiplus::Ok) return nullptr;
  Gdiplus::Graphics graphics(canvas.get());
  graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);  // no faded border from outside the picture
  if (graphics.DrawImage(picture, Gdiplus::Rect(0, 0, w, h), 0, 0, picture->GetWidth(), picture->GetHeight(),
                         Gdiplus::UnitPixel, &edges) != Gdiplus::Ok)
    return nullptr;
  return canvas;
}

// Scaled down to fit the box with its aspect kept, never up.
std::unique_ptr<Gdiplus::Bitmap> FittedDown(std::unique_ptr<Gdiplus::Bitmap> picture, int cx, int cy) {
  const int width = static_cast<int>(picture->GetWidth());
  const int height = static_cast<int>(picture->GetHeight());
  // A picture that already fits is handed back untouched, so the result can be smaller than the
  // box.
  if (width <= cx && height <= cy) return picture;
  const double scale = std::min(static_cast<double>(cx) / width, static_cast<double>(cy) / height);
  // 200 x 100 in a 50 x 50 box has scale 0.25 and becomes 50 x 25. The lower bound of 1 keeps a
  // very thin picture from losing a side to truncation.
  const int w = std::max(1, static_cast<int>(width * scale));
  const int h = std::max(1, static_cast<int>(height * scale));
  return Stretched(picture.get(), w, h);
}

// A top-down 32-bit section, every pixel zero: fully transparent.
HBITMAP CreateTransparentBitmap(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run top-down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Rows of 32-bit pixels need no padding, so width x height x 4 covers the whole section.
  if (bitmap && bits) std::memset(bits, 0, static_cast<std::size_t>(width) * height * 4);
  return bitmap;
}

// The overlay blended at (left, top) of a transparent image of the full size.
HBITMAP Inset(HBITMAP overlay, int cx, int cy, int left, int top, int right, int bottom) {
  // The overlay may be smaller than cx x cy after FittedDown, so its real size is the source
  // rectangle and the blend stretches it over the whole inner area.
  BITMAP info = {};
  ::GetObjectW(overlay, sizeof info, &info);
  HBITMAP target = CreateTransparentBitmap(cx + left + right, cy + top + bottom);
  if (!target) return nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC source_dc = ::CreateCompatibleDC(screen);
  HDC target_dc = ::CreateCompatibleDC(screen);
  HGDIOBJ old_source = ::SelectObject(source_dc, overlay);
  HGDIOBJ old_target = ::SelectObject(target_dc, target);
  // The constant alpha of 255 leaves the weighting to each pixel's own alpha, which AlphaBlend
  // expects to be premultiplied into the colours.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(target_dc, left, top, cx, cy, source_dc, 0, 0, info.bmWidth, info.bmHeight, blend);
  ::SelectObject(source_dc, old_source);
  ::SelectObject(target_dc, old_target);
  ::DeleteDC(source_dc);
  ::DeleteDC(target_dc);
  ::ReleaseDC(nullptr, screen);
  // The caller owns the bitmap. It has been selected out of its DC by now, as the image list
  // needs.
  return target;
}

}  // namespace

void CreateNodeImageList() {
  // If no icon could be loaded, the list is still null and a later call tries again.
  if (node_list) return;
  for (int i = 0; i < 11; ++i) node_indexes[i] = AddIconToImageList(node_list, NodeIconGroups[i], 16, 16);
  if (node_list) SetupOverlayImages(node_list);
}

HIMAGELIST GetNodeImageList() { return node_list; }

int GetNodeListIndexOf(int iconGroupId) {
  for (int i = 0; i < 11; ++i)
    if (NodeIconGroups[i] == iconGroupId) return node_indexes[i];
  return -1;
}

int GetNodeIconIndex(const Uploader::DiskNodePtr& node) {
  // A null node and a file get the same picture as an ordinary idle folder.
  if (!node || !node->data.isDirectory) return GetNodeListIndexOf(252);
  const bool dimmed = node->data.IsBusy();
  switch (node->data.specialKind) {
    case 1:
      return GetNodeListIndexOf(dimmed ? 257 : 256);
    case 2:
      return GetNodeListIndexOf(dimmed ? 259 : 258);
    default:
      return GetNodeListIndexOf(dimmed ? 253 : 252);
  }
}

HICON LoadAppSmallIcon() {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), IMAGE_ICON,
                                         ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                         LR_SHARED));
}

int NamedIconResourceId(const std::string& name, int w) {
  for (const NamedIcon& entry : NamedIconTable) {
    if (name != entry.name) continue;
    // The smallest size not below w wins, so the picture is shrunk rather than enlarged: "pdf" at
    // 30 gives 1520 + 4, the 32 pixel one. Above 240 the largest is used and stretched up.
    for (int k = 0; k < 13; ++k)
      if (NamedIconSizes[k] >= w) return entry.baseId + k;
    return entry.baseId + 12;
  }
  return 0;
}

HBITMAP LoadNamedIcon(const std::string& name, int w, int h) {
  const int id = NamedIconResourceId(name, w);
  // A width of zero or less would still have matched the smallest picture, so the sizes are
  // checked here.
  if (id == 0 || w <= 0 || h <= 0) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> picture = PreviewImaging::LoadPngResource(id);
  if (!picture) return nullptr;
  if (static_cast<int>(picture->GetWidth()) != w || static_cast<int>(picture->GetHeight()) != h) {
    picture = Stretched(picture.get(), w, h);
    if (!picture) return nullptr;
  }
  return PreviewImaging::CreateHBitmap(picture.get());
}

int OverlayResourceId(int n, int cx) {
  if (n < 1 || n > 12) return 0;
  OverlaySlot slots[15] = {};
  for (int k = 0; k < 13; ++k) slots[k] = OverlaySlot{OverlaySizes[k], OverlayBaseIds[n - 1] + k};
  // Overlay 1 at width 40 stops at size 48 and gives 2656. At 513 no slot matches, and the empty
  // last slot yields 0.
  for (const OverlaySlot& slot : slots)
    if (slot.size >= cx) return slot.id;
  return slots[14].id;
}

int LoadOverlayImage(HIMAGELIST list, int n, int cx, int cy, int left, int top, int right, int bottom) {
  const int id = OverlayResourceId(n, cx);
  if (id == 0 || cx <= 0 || cy <= 0) return -1;
  std::unique_ptr<Gdiplus::Bitmap> picture = PreviewImaging::LoadPngResource(id);
  if (!picture) return -1;
  picture = FittedDown(std::move(picture), cx, cy);
  if (!picture) return -1;
  HBITMAP overlay = PreviewImaging::CreateHBitmap(picture.get());
  if (!overlay) return -1;
  int index = -1;
  if (left == 0 && top == 0 && right == 0 && bottom == 0) {
    // The image list copies the pixels, so the bitmaps made here are deleted afterwards on both
    // paths.
    index = ::ImageList_Add(list, overlay, nullptr);
  } else if (HBITMAP inset = Inset(overlay, cx, cy, left, top, right, bottom)) {
    index = ::ImageList_Add(list, inset, nullptr);
    ::DeleteObject(inset);
  }
  ::DeleteObject(overlay);
  return index;
}

void SetupOverlayImages(HIMAGELIST list, int left, int top, int right, int bottom) {
  int width = 0, height = 0;
  if (!list || !::ImageList_GetIconSize(list, &width, &height)) return;
  // The insets are taken off the list's picture size: 32 wide with a left inset of 16 leaves 16.
  // Insets that use up a side make every load return -1, and nothing is registered.
  const int cx = width - left - right;
  const int cy = height - top - bottom;
  for (const int n : OverlayOrder) {
    const int index = LoadOverlayImage(list, n, cx, cy, left, top, right, bottom);
    // The position in the list and the overlay number are separate things; an overlay that failed
    // to load is skipped without renumbering the others.
    if (index >= 0) ::ImageList_SetOverlayImage(list, index, n);
  }
}

int GetOverlayImageIndex(int state, bool variant) {
  static constexpr int plain[6] = {5, 1, 2, 3, 4, 6};
  if (state < 0 || state > 5) return 0;
  // State 0 gives overlay 5, or 11 as variant; state 5 gives 6 or 12.
  return plain[state] + (variant ? 6 : 0);
}
