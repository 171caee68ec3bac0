#include "win/SarvelUploader/startup/handler_icons.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/startup/local_file_handlers.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_buffered_paint.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

namespace {

const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

struct GdiPlus {
  ULONG_PTR token = 0;
  GdiPlus() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
  }
  ~GdiPlus() { Gdiplus::GdiplusShutdown(token); }
};

// A PNG of one colour; a fully transparent one lets the accent ground show.
std::wstring WritePng(const sarvel::test::temp_folder& folder, const std::wstring& name, int width, int height,
                      Gdiplus::ARGB colour) {
  Gdiplus::Bitmap image(width, height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&image);
    graphics.Clear(Gdiplus::Color(colour));
  }
  const std::wstring path = (folder.path() / name).wstring();
  EXPECT_EQ(Gdiplus::Ok, image.Save(path.c_str(), &kPngEncoder, nullptr));
  return path;
}

// The pixels of a 32-bit bitmap as 0xAARRGGBB, top row first.
std::vector<std::uint32_t> Pixels(HBITMAP bitmap, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(height, ::GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS));
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP b = {};
  ::GetObjectW(bitmap, sizeof(b), &b);
  return SIZE{b.bmWidth, b.bmHeight};
}

void SetAccent(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            ::RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ::RegSetValueExW(key, L"AccentColorMenu", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  ::RegCloseKey(key);
}

TEST(HandlerIcons, PngIconsAreCentredOnTheAccentAndNeverEnlarged) {
  const GdiPlus gdiplus;
  sarvel::test::registry_override user(HKEY_CURRENT_USER);
  ASSERT_TRUE(user.active());
  const sarvel::test::temp_folder folder;
  EXPECT_EQ(0xFFFFFFFFu, MenuAccentColor());  // no value: opaque white
  // Stored from high to low byte as alpha FF, blue 11, green 22, red 33.
  SetAccent(0xFF112233u);
  const std::uint32_t accent = 0xFF332211u;
  EXPECT_EQ(accent, MenuAccentColor());

  const struct {
    const wchar_t* name;
    int png_width, png_height;
    RECT drawn;  // inside a 32 x 32 bitmap
  } cases[] = {
      {L"square.png", 150, 150, {0, 0, 32, 32}},   // scaled down whole: nothing transparent
      {L"small.png", 24, 16, {4, 8, 28, 24}},      // not enlarged, centred
      {L"wide.png", 64, 32, {0, 8, 32, 24}},       // half size
  };
  for (const auto& c : cases) {
    const std::wstring png = WritePng(folder, c.name, c.png_width, c.png_height, 0x00000000u);
    HBITMAP bitmap = RenderPngIcon(png, SIZE{32, 32});
    ASSERT_TRUE(bitmap) << c.name;
    EXPECT_EQ(32, BitmapSize(bitmap).cx);
    EXPECT_EQ(32, BitmapSize(bitmap).cy);
    const auto pixels = Pixels(bitmap, 32, 32);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool inside = x >= c.drawn.left && x < c.drawn.right && y >= c.drawn.top && y < c.drawn.bottom;
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * 32 + x];
        if (inside ? p != accent : (p >> 24) != 0) ++wrong;
      }
    EXPECT_EQ(0, wrong) << c.name;
    ::DeleteObject(bitmap);
  }
  EXPECT_FALSE(RenderPngIcon((folder.path() / L"missing.png").wstring(), SIZE{32, 32}));
  const std::wstring not_png = folder.write_file(L"broken.png", "not a picture").wstring();
  EXPECT_FALSE(RenderPngIcon(not_png, SIZE{32, 32}));
}

TEST(HandlerIcons, ImageListsAndMenuBitmapsOfHandlers) {
  const GdiPlus gdiplus;
  sarvel::test::registry_override user(HKEY_CURRENT_USER);
  const sarvel::test::temp_folder folder;
  ::LoadLibraryW(L"shell32.dll");  // as the program has it loaded when its windows ask
  const std::wstring png = WritePng(folder, L"app.png", 16, 16, 0x00000000u);
  auto list = boost::make_shared<HandlerAppsList>();
  list->apps.push_back(boost::make_shared<ShellAssocHandler>(ShellAssocHandler::ProgId, L"P.Png", png, L"Png", true));
  list->apps.push_back(
      boost::make_shared<ShellAssocHandler>(ShellAssocHandler::ProgId, L"P.Exe", L"C:\\windows\\notepad.exe", L"N", true));
  list->apps.push_back(boost::make_shared<ShellAssocHandler>(ShellAssocHandler::ProgId, L"P.None", L"", L"None", true));

  EXPECT_FALSE(CreateHandlerImageList(boost::shared_ptr<HandlerAppsList>(), false));
  for (bool small : {false, true}) {
    HIMAGELIST images = CreateHandlerImageList(list, small);
    ASSERT_TRUE(images) << small;
    EXPECT_EQ(3, ::ImageList_GetImageCount(images));  // one image an entry, in list order
    int width = 0, height = 0;
    ::ImageList_GetIconSize(images, &width, &height);
    EXPECT_EQ(small ? ::GetSystemMetrics(SM_CXSMICON) : ::GetSystemMetrics(SM_CXICON), width);
    ::ImageList_Destroy(images);
  }
  EXPECT_GE(GetCachedImageIndex(L"C:\\windows\\notepad.exe", 0), 0);

  EXPECT_FALSE(CreateHandlerMenuBitmap(boost::shared_ptr<HandlerApp>()));
  const int small_width = ::GetSystemMetrics(SM_CXSMICON);
  const int small_height = ::GetSystemMetrics(SM_CYSMICON);
  for (const auto& app : list->apps) {
    HBITMAP bitmap = CreateHandlerMenuBitmap(app);
    ASSERT_TRUE(bitmap) << app->GetName();
    EXPECT_EQ(small_width, BitmapSize(bitmap).cx);
    EXPECT_EQ(small_height, BitmapSize(bitmap).cy);
    ::DeleteObject(bitmap);
  }
  // The PNG handler's bitmap is the accent ground (white here) over the whole 16 x 16 picture.
  HBITMAP drawn = CreateHandlerMenuBitmap(list->apps[0]);
  const auto pixels = Pixels(drawn, small_width, small_height);
  EXPECT_EQ(0xFFFFFFFFu, pixels[static_cast<std::size_t>(small_height / 2) * small_width + small_width / 2]);
  ::DeleteObject(drawn);
}

// An icon without alpha is made transparent where its mask says so.
TEST(BufferedPaint, IconsWithoutAlphaTakeTheirMask) {
  const int size = 16;
  std::vector<BYTE> and_bits(size * size / 8, 0);
  std::vector<BYTE> xor_bits(size * size * 4, 0);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool transparent = x < 8;  // the left half
      if (transparent) and_bits[(y * size + x) / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      BYTE* p = &xor_bits[(y * size + x) * 4];
      p[0] = 0x40;  // blue
      p[1] = 0x80;  // green
      p[2] = transparent ? 0 : 0xC0;
      p[3] = 0;  // no alpha
    }
  HICON icon = ::CreateIcon(::GetModuleHandleW(nullptr), size, size, 1, 32, and_bits.data(), xor_bits.data());
  ASSERT_TRUE(icon);
  Gdi::BufferedPaint paint;
  EXPECT_FALSE(paint.ConvertIcon(nullptr, SIZE{size, size}));
  HBITMAP bitmap = paint.ConvertIcon(icon, SIZE{size, size});
  ASSERT_TRUE(bitmap);
  const auto pixels = Pixels(bitmap, size, size);
  EXPECT_EQ(0u, pixels[3]) << std::hex << pixels[3];                    // masked: transparent
  EXPECT_EQ(0xFFu, pixels[12] >> 24) << std::hex << pixels[12];        // drawn: opaque
  ::DeleteObject(bitmap);
  ::DestroyIcon(icon);
}

}  // namespace
