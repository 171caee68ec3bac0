#include "win/SarvelUploader/content/node_icons.hpp"

#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>
#include <commoncontrols.h>

namespace {

using Uploader::CDiskNodeData;
using Uploader::DiskNodePtr;

class Gdiplus_ : public ::testing::Environment {
public:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

private:
  ULONG_PTR token_ = 0;
};
const auto* const gdiplus_environment = ::testing::AddGlobalTestEnvironment(new Gdiplus_);

// The pixels of a bitmap as 32-bit BGRA, top row first.
std::vector<RGBQUAD> Pixels(HBITMAP bitmap, int& width, int& height) {
  BITMAP info = {};
  ::GetObjectW(bitmap, sizeof info, &info);
  width = info.bmWidth;
  height = info.bmHeight;
  std::vector<RGBQUAD> pixels(static_cast<std::size_t>(width) * height);
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = -height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, bitmap, 0, height, pixels.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// The pixels of one list image drawn on white with the given style.
std::vector<RGBQUAD> Drawn(HIMAGELIST list, int index, UINT style) {
  return sarvel::test::ui::image_list_pixels(list, index, RGB(255, 255, 255), style);
}

int Differing(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
  int count = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) ++count;
  return count;
}

TEST(node_icons, every_picture_is_square_at_exactly_its_table_size) {
  const char* names[] = {"NONE", "DIR", "PHOTOSTREAM_DIR", "SCREENSHOTS_DIR", "7z", "ai", "archive", "audio", "book",
                         "css", "development", "djvu", "dll", "doc", "epub", "exe", "executable", "fb2", "font",
                         "html", "image", "ini", "js", "odp", "ods", "odt", "pdf", "ppt", "psd", "rar", "rtf",
                         "sketch", "text", "txt", "vcf", "video", "xls", "xml", "zip"};
  const int typeSizes[] = {16, 20, 24, 28, 32, 48, 60, 64, 72, 84, 96, 145, 240};
  std::set<int> ids;
  for (const char* name : names) {
    for (const int size : typeSizes) {
      const int id = NamedIconResourceId(name, size);
      ids.insert(id);
      const auto picture = PreviewImaging::LoadPngResource(id);
      ASSERT_TRUE(picture) << name << " " << size;
      EXPECT_EQ(static_cast<UINT>(size), picture->GetWidth()) << name;
      EXPECT_EQ(static_cast<UINT>(size), picture->GetHeight()) << name;
    }
  }
  EXPECT_EQ(39u * 13, ids.size()) << "no two names share a picture";
  EXPECT_EQ(1000, *ids.begin());
  EXPECT_EQ(1812, *ids.rbegin());

  const int overlaySizes[] = {16, 20, 24, 28, 32, 36, 48, 60, 72, 84, 96, 256, 512};
  for (int n = 1; n <= 12; ++n) {
    for (const int size : overlaySizes) {
      const auto picture = PreviewImaging::LoadPngResource(OverlayResourceId(n, size));
      ASSERT_TRUE(picture) << n << " " << size;
      EXPECT_EQ(static_cast<UINT>(size), picture->GetWidth());
      EXPECT_EQ(static_cast<UINT>(size), picture->GetHeight());
      EXPECT_TRUE(Gdiplus::IsAlphaPixelFormat(picture->GetPixelFormat()));
      Gdiplus::Color corner;
      picture->GetPixel(size - 1, 0, &corner);
      EXPECT_EQ(0, corner.GetA()) << "the picture lies over the item's image";
    }
  }
  EXPECT_EQ(2650, OverlayResourceId(1, 1));
  EXPECT_EQ(2811, OverlayResourceId(12, 512));
}

TEST(node_icons, resource_choice_by_name_and_width) {
  struct Case {
    const char* name;
    int width;
    int id;
  } const cases[] = {
      {"pdf", 54, 1526},  {"pdf", 262, 1532}, {"pdf", 60, 1526}, {"pdf", 61, 1527}, {"pdf", 1, 1520},
      {"PDF", 54, 0},     {"Image", 16, 0},   {"", 16, 0},       {"NONE", 16, 1100}, {"zip", 240, 1252},
      {"image", 145, 1271},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, NamedIconResourceId(c.name, c.width)) << c.name << " " << c.width;
  // Overlays: the first size at least as wide; above 512 none.
  EXPECT_EQ(2695 + 7, OverlayResourceId(4, 51));
  EXPECT_EQ(2650 + 12, OverlayResourceId(1, 300));
  EXPECT_EQ(0, OverlayResourceId(1, 513));
  EXPECT_EQ(0, OverlayResourceId(0, 16));
  EXPECT_EQ(0, OverlayResourceId(13, 16));

  struct Loaded {
    const char* name;
    int w, h;
    bool made;
  } const loads[] = {{"pdf", 54, 54, true}, {"pdf", 262, 262, true}, {"NONE", 16, 16, true},
                     {"video", 102, 80, true}, {"pdf", 0, 54, false}, {"PDF", 54, 54, false}};
  for (const Loaded& c : loads) {
    HBITMAP bitmap = LoadNamedIcon(c.name, c.w, c.h);
    EXPECT_EQ(c.made, bitmap != nullptr) << c.name << " " << c.w;
    if (!bitmap) continue;
    int width = 0, height = 0;
    const auto pixels = Pixels(bitmap, width, height);
    EXPECT_EQ(c.w, width);
    EXPECT_EQ(c.h, height);
    // The page fills the middle of the picture; its corners stay transparent.
    EXPECT_GT(pixels[static_cast<std::size_t>(height / 2) * width + width / 2].rgbReserved, 200);
    EXPECT_EQ(0, pixels[0].rgbReserved);
    ::DeleteObject(bitmap);
  }
}

TEST(node_icons, overlay_numbers_of_sync_states) {
  struct Case {
    int state;
    int plain, published;
  } const cases[] = {{0, 5, 11}, {1, 1, 7}, {2, 2, 8}, {3, 3, 9}, {4, 4, 10}, {5, 6, 12}, {6, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.plain, GetOverlayImageIndex(c.state, false)) << c.state;
    EXPECT_EQ(c.published, GetOverlayImageIndex(c.state, true)) << c.state;
  }
  EXPECT_EQ(0x0500u, OverlayStateBits(5));
  EXPECT_EQ(0x0C00u, OverlayStateBits(12));
  EXPECT_EQ(static_cast<UINT>(INDEXTOOVERLAYMASK(7)), OverlayStateBits(7));
}

// The twelve overlays of a 54 list with inset 3: the 60 pictures scaled to 51
// and placed at (3, 3) of a transparent 54 image, registered under their numbers.
TEST(node_icons, overlays_of_a_preview_list_lie_inside_the_inset) {
  HIMAGELIST list = ::ImageList_Create(54, 54, ILC_COLOR32 | ILC_MASK, 0, 12);
  ASSERT_TRUE(list);
  SetupOverlayImages(list, 3, 3, 0, 0);
  ASSERT_EQ(12, ::ImageList_GetImageCount(list));
  IMAGEINFO info = {};
  ASSERT_TRUE(::ImageList_GetImageInfo(list, 0, &info));
  EXPECT_EQ(54, info.rcImage.right - info.rcImage.left);
  // Overlay 4 came first; drawn alone, nothing shows in the inset's rows and columns.
  HDC screen = ::GetDC(nullptr);
  BITMAPINFO header = {};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = 54;
  header.bmiHeader.biHeight = -54;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP canvas = ::CreateDIBSection(screen, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(dc, canvas);
  RECT all = {0, 0, 54, 54};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::ImageList_Draw(list, 0, dc, 0, 0, ILD_TRANSPARENT);
  ::GdiFlush();
  const auto* pixels = static_cast<const RGBQUAD*>(bits);
  int changedInInset = 0, changedBadge = 0;
  for (int y = 0; y < 54; ++y) {
    for (int x = 0; x < 54; ++x) {
      const RGBQUAD p = pixels[y * 54 + x];
      const bool white = p.rgbRed == 255 && p.rgbGreen == 255 && p.rgbBlue == 255;
      if ((x < 3 || y < 3) && !white) ++changedInInset;
      if (x >= 3 && y >= 3 && !white) ++changedBadge;
    }
  }
  EXPECT_EQ(0, changedInInset);
  EXPECT_GT(changedBadge, 200) << "the badge of the lower left quarter";
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::DeleteObject(canvas);
  ::ReleaseDC(nullptr, screen);

  // A list whose width finds no picture: no overlay images at all.
  HIMAGELIST huge = ::ImageList_Create(600, 600, ILC_COLOR32 | ILC_MASK, 0, 1);
  SetupOverlayImages(huge);
  EXPECT_EQ(0, ::ImageList_GetImageCount(huge));
  ::ImageList_Destroy(huge);

  // Type icons and an overlay drawn through the item state bits, for a look.
  for (const char* name : {"DIR", "image", "video", "pdf", "doc", "NONE"}) {
    HBITMAP bitmap = LoadNamedIcon(name, 54, 54);
    ASSERT_TRUE(bitmap);
    ::ImageList_Add(list, bitmap, nullptr);
    ::DeleteObject(bitmap);
  }
  EXPECT_FALSE(sarvel::test::ui::save_image_list_strip(list, "node_icons", "preview_list_54").empty());
  ::ImageList_Destroy(list);
}

TEST(node_icons, the_node_list_and_the_icons_of_folders) {
  CreateNodeImageList();
  HIMAGELIST list = GetNodeImageList();
  ASSERT_TRUE(list);
  CreateNodeImageList();
  EXPECT_EQ(list, GetNodeImageList()) << "made once";
  EXPECT_EQ(11 + 12, ::ImageList_GetImageCount(list));
  int cx = 0, cy = 0;
  ::ImageList_GetIconSize(list, &cx, &cy);
  EXPECT_EQ(PreviewImaging::ScaleSize(16, 16).cx, cx);
  const int groups[] = {250, 260, 200, 252, 253, 254, 255, 256, 257, 258, 259};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(i, GetNodeListIndexOf(groups[i])) << groups[i];
  EXPECT_EQ(-1, GetNodeListIndexOf(251));

  auto folder = [](int kind, int state) {
    CDiskNodeData data("f");
    data.specialKind = kind;
    data.operationState = state;
    return boost::make_shared<CDiskTreeNode>(data);
  };
  CDiskNodeData file("a.txt");
  file.isDirectory = false;
  struct Case {
    const char* what;
    DiskNodePtr node;
    int group;
  } const cases[] = {
      {"no node", DiskNodePtr(), 252},
      {"a file", boost::make_shared<CDiskTreeNode>(file), 252},
      {"a folder", folder(0, 0), 252},
      {"a busy folder", folder(0, 5), 253},
      {"photo stream", folder(1, 4), 256},
      {"dimmed photo stream", folder(1, 6), 257},
      {"screenshots", folder(2, 0), 258},
      {"dimmed screenshots", folder(2, 7), 259},
      {"another kind", folder(3, 0), 252},
  };
  for (const Case& c : cases) EXPECT_EQ(GetNodeListIndexOf(c.group), GetNodeIconIndex(c.node)) << c.what;

  // The overlay bits of an item's state paint the overlay registered under the number.
  const int plainFolder = GetNodeListIndexOf(252);
  const auto plain = Drawn(list, plainFolder, ILD_NORMAL);
  const auto synced = Drawn(list, plainFolder, ILD_NORMAL | OverlayStateBits(2));
  const auto failed = Drawn(list, plainFolder, ILD_NORMAL | OverlayStateBits(3));
  if (sarvel::test::running_under_wine()) {
    // Wine answers no overlay registration (IImageList::GetOverlayImage fails)
    // and draws a 32-bit image with alpha without its overlay.
    EXPECT_EQ(0, Differing(plain, synced)) << "Wine now draws overlays: check them as on Windows";
  } else {
    // Registered under its number: the list answers the image of each overlay.
    using QueryFn = HRESULT(WINAPI*)(HIMAGELIST, REFIID, void**);
    const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"comctl32.dll"), "HIMAGELIST_QueryInterface")));
    ASSERT_TRUE(query);
    const IID imageListId = {0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};
    IImageList* images = nullptr;
    ASSERT_EQ(S_OK, query(list, imageListId, reinterpret_cast<void**>(&images)));
    const int order[] = {4, 3, 1, 2, 5, 6, 10, 9, 7, 8, 11, 12};
    for (int k = 0; k < 12; ++k) {
      int index = -1;
      EXPECT_EQ(S_OK, images->GetOverlayImage(order[k], &index)) << order[k];
      EXPECT_EQ(11 + k, index) << order[k];
    }
    images->Release();
    EXPECT_GT(Differing(plain, synced), 10);
    EXPECT_GT(Differing(synced, failed), 10) << "each number its own picture";
  }

  HICON icon = LoadAppSmallIcon();
  EXPECT_TRUE(icon);
  EXPECT_EQ(icon, LoadAppSmallIcon()) << "shared";
  EXPECT_FALSE(sarvel::test::ui::save_image_list_strip(list, "node_icons", "node_list").empty());
  EXPECT_FALSE(
      sarvel::test::ui::save_image_list_strip(list, "node_icons", "node_list_with_overlay_2", INDEXTOOVERLAYMASK(2))
          .empty());
}

}  // namespace
