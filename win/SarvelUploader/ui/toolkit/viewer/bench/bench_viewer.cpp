// Measures the image viewer on a generated 6000 x 4000 JPEG against the bare
// system calls it stands on: (a) decode to the end of the first fitted paint
// against a GDI+ decode locked to PARGB plus one HALFTONE StretchBlt; (b) the
// paint at fit, 100 %, 800 % and while panning against a HALFTONE StretchBlt
// of the same source rectangle into an off-screen bitmap plus its copy; (c)
// the memory the shown picture holds.
#include "win/SarvelUploader/ui/toolkit/viewer/image_bitmap_loader.hpp"
#include "win/SarvelUploader/ui/toolkit/viewer/image_viewer_window.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <psapi.h>

namespace {

constexpr int PictureWidth = 6000;
constexpr int PictureHeight = 4000;
constexpr int ViewWidth = 800;
constexpr int ViewHeight = 600;

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MedianOf(int runs, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(Milliseconds(run));
  return Median(times);
}

// Every committed page of the process, DIB sections (mapped) included.
std::size_t PrivateBytes() {
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION info = {};
  for (const BYTE* at = nullptr; ::VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
       at = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type != MEM_IMAGE) total += info.RegionSize;
    if (info.RegionSize == 0) break;
  }
  return total;
}

std::size_t PeakBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PeakPagefileUsage;
}

bool EncoderOf(const wchar_t* mime, CLSID& clsid) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i)
    if (std::wstring(codecs[i].MimeType) == mime) {
      clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

// Four coloured quadrants, as the viewer's tests draw them.
bool WritePicture(const std::wstring& path) {
  Gdiplus::Bitmap picture(PictureWidth, PictureHeight, PixelFormat24bppRGB);
  {
    Gdiplus::Graphics graphics(&picture);
    const Gdiplus::Color colours[4] = {Gdiplus::Color(255, 0, 0), Gdiplus::Color(0, 255, 0), Gdiplus::Color(0, 0, 255),
                                       Gdiplus::Color(255, 255, 0)};
    for (int i = 0; i < 4; ++i) {
      Gdiplus::SolidBrush brush(colours[i]);
      graphics.FillRectangle(&brush, (i % 2) * PictureWidth / 2, (i / 2) * PictureHeight / 2, PictureWidth / 2,
                             PictureHeight / 2);
    }
  }
  CLSID jpeg = {};
  return EncoderOf(L"image/jpeg", jpeg) && picture.Save(path.c_str(), &jpeg, nullptr) == Gdiplus::Ok;
}

// The bare decode: the file into a PARGB copy, as a viewer would keep it.
HBITMAP BareDecode(const std::wstring& path) {
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Gdiplus::Ok) return nullptr;
  UINT width = 0, height = 0;
  Gdiplus::DllExports::GdipGetImageWidth(bitmap, &width);
  Gdiplus::DllExports::GdipGetImageHeight(bitmap, &height);
  Gdiplus::BitmapData data = {};
  const Gdiplus::GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  HBITMAP dib = nullptr;
  if (Gdiplus::DllExports::GdipBitmapLockBits(bitmap, &all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) ==
      Gdiplus::Ok) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    dib = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib) {
      for (UINT y = 0; y < height; ++y)
        std::memcpy(static_cast<BYTE*>(bits) + y * width * 4, static_cast<BYTE*>(data.Scan0) + y * data.Stride, width * 4);
    }
    Gdiplus::DllExports::GdipBitmapUnlockBits(bitmap, &data);
  }
  Gdiplus::DllExports::GdipDisposeImage(bitmap);
  return dib;
}

// One HALFTONE blit of the source rectangle into an off-screen view, then its copy to the window.
void BareBlitOn(HDC screen, HBITMAP source, const RECT& from, const RECT& to) {
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP view = ::CreateCompatibleBitmap(screen, ViewWidth, ViewHeight);
  const HGDIOBJ oldView = ::SelectObject(memory, view);
  HDC picture = ::CreateCompatibleDC(screen);
  const HGDIOBJ oldPicture = ::SelectObject(picture, source);
  ::SetStretchBltMode(memory, HALFTONE);
  ::SetBrushOrgEx(memory, 0, 0, nullptr);
  ::StretchBlt(memory, to.left, to.top, to.right - to.left, to.bottom - to.top, picture, from.left, from.top,
               from.right - from.left, from.bottom - from.top, SRCCOPY);
  ::BitBlt(screen, 0, 0, ViewWidth, ViewHeight, memory, 0, 0, SRCCOPY);
  ::SelectObject(picture, oldPicture);
  ::DeleteDC(picture);
  ::SelectObject(memory, oldView);
  ::DeleteObject(view);
  ::DeleteDC(memory);
}

void BareBlit(HWND window, HBITMAP source, const RECT& from, const RECT& to) {
  HDC screen = ::GetDC(window);
  BareBlitOn(screen, source, from, to);
  ::ReleaseDC(window, screen);
}

// The same calls as a plain window's WM_PAINT: the paint cycle and Wine's
// flush of the painted pixels to the X server at EndPaint, which a blit
// into a DC taken by GetDC leaves for later, cost the same as the viewer's.
struct PlainPaint {
  HBITMAP source = nullptr;
  RECT from = {}, to = {};
} plain;

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint = {};
    HDC dc = ::BeginPaint(window, &paint);
    if (dc && plain.source) BareBlitOn(dc, plain.source, plain.from, plain.to);
    ::EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreatePlainWindow() {
  WNDCLASSW type = {};
  type.lpfnWndProc = PlainProc;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"bench_viewer.plain";
  ::RegisterClassW(&type);
  RECT outer = {0, 0, ViewWidth, ViewHeight};
  ::AdjustWindowRect(&outer, WS_POPUP, FALSE);
  return ::CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP, 0, 0, outer.right - outer.left,
                           outer.bottom - outer.top, nullptr, nullptr, type.hInstance, nullptr);
}

// The source rectangle the viewer shows and where it lands in the view.
void VisiblePart(ImageViewerWindow& viewer, RECT& from, RECT& to) {
  const RECT view = viewer.GetViewRectCached();
  const RECT picture = viewer.GetImageRect();
  ::IntersectRect(&to, &view, &picture);
  const float zoom = viewer.GetZoom();
  from.left = static_cast<LONG>((to.left - picture.left) / zoom);
  from.top = static_cast<LONG>((to.top - picture.top) / zoom);
  from.right = static_cast<LONG>((to.right - picture.left) / zoom);
  from.bottom = static_cast<LONG>((to.bottom - picture.top) / zoom);
  ::OffsetRect(&to, -view.left, -view.top);
}

// What a zoom or pan repaints: the view below the caption.
void Paint(ImageViewerWindow& viewer) {
  const RECT view = viewer.GetViewRectCached();
  viewer.InvalidateRect(&view, FALSE);
  viewer.UpdateWindow();
}

void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

int main() {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"bench_viewer_6000x4000.jpg";
  if (!WritePicture(path)) {
    std::printf("bench_viewer: could not write the picture\n");
    return 1;
  }
  const std::size_t before = PrivateBytes();

  // The viewer without a collection: it shows what it is handed.
  auto viewer = boost::make_shared<ImageViewerWindow>(boost::shared_ptr<ImageCollection>());
  RECT place = {0, 0, 900, 760};
  viewer->Create(nullptr, place);
  viewer->ShowWindow(SW_SHOWNORMAL);
  Pump();
  {
    const RECT view = viewer->GetViewRectCached();
    RECT outer = {};
    viewer->GetWindowRect(&outer);
    viewer->SetWindowPos(nullptr, 0, 0, outer.right - outer.left + ViewWidth - (view.right - view.left),
                         outer.bottom - outer.top + ViewHeight - (view.bottom - view.top), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
  }

  // (a) decode and the first fitted paint, median of five.
  std::size_t peak = 0;
  const double load = MedianOf(5, [&] {
    const std::size_t start = PrivateBytes();
    WTL::CBitmap bitmap(ImageBitmapLoader::DecodeFile(path));
    peak = std::max(peak, PeakBytes() > start ? PeakBytes() - start : 0);
    viewer->OnImageReady(bitmap);
    Paint(*viewer);
  });
  const std::size_t shown = PrivateBytes();
  HBITMAP bare = nullptr;
  const double bareLoad = MedianOf(5, [&] {
    if (bare) ::DeleteObject(bare);
    bare = BareDecode(path);
    RECT from = {0, 0, PictureWidth, PictureHeight};
    RECT to = {0, 100, ViewWidth, 100 + ViewWidth * PictureHeight / PictureWidth};
    BareBlit(viewer->m_hWnd, bare, from, to);
  });
  std::printf("(a) load to the first fitted paint: viewer %.1f ms, bare decode + HALFTONE blit %.1f ms, ratio %.2f "
              "(goal at most 2.0)\n", load, bareLoad, load / bareLoad);

  // (b) one paint at each zoom and while panning.
  struct Shot {
    const char* name;
    RECT from, to;
    double paint;
  };
  std::vector<Shot> shots;
  const struct {
    const char* name;
    float zoom;
  } zooms[] = {{"fit", 0.0f}, {"100 %", 1.0f}, {"800 %", 8.0f}};
  for (const auto& z : zooms) {
    viewer->SetZoom(z.zoom == 0.0f ? viewer->GetFitZoom() : z.zoom);
    RECT from = {}, to = {};
    VisiblePart(*viewer, from, to);
    const double paint = MedianOf(21, [&] { Paint(*viewer); });
    const double blit = MedianOf(21, [&] { BareBlit(viewer->m_hWnd, bare, from, to); });
    std::printf("(b) paint at %s: viewer %.2f ms, bare %.2f ms, ratio %.2f (goal at most 1.3, %s)\n", z.name, paint,
                blit, paint / blit, paint / blit <= 1.3 ? "met" : "MISSED");
    shots.push_back(Shot{z.name, from, to, paint});
  }
  viewer->SetZoom(4.0f);
  std::vector<double> pans, bares;
  for (int i = 0; i < 100; ++i) {
    const POINT pan = viewer->GetPan();
    viewer->SetPan(POINT{pan.x + (i % 20 < 10 ? 7 : -7), pan.y + 3});
    RECT from = {}, to = {};
    VisiblePart(*viewer, from, to);
    pans.push_back(Milliseconds([&] { viewer->UpdateWindow(); }));
    bares.push_back(Milliseconds([&] { BareBlit(viewer->m_hWnd, bare, from, to); }));
  }
  std::printf("(b) paint while panning (100 moves at 400 %%): viewer %.2f ms, bare %.2f ms, ratio %.2f (goal at most 1.3)\n",
              Median(pans), Median(bares), Median(pans) / Median(bares));

  // The plain window over the viewer, so that both flush a whole view; last,
  // so that the viewer's own figures are taken as before.
  const HWND plainWindow = CreatePlainWindow();
  ::SetWindowPos(plainWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  for (const Shot& shot : shots) {
    plain = PlainPaint{bare, shot.from, shot.to};
    const double cycle = MedianOf(21, [&] {
      ::InvalidateRect(plainWindow, nullptr, FALSE);
      ::UpdateWindow(plainWindow);
    });
    std::printf("(b) the same bare calls as a plain window's WM_PAINT at %s: %.2f ms, viewer / that %.2f\n", shot.name,
                cycle, shot.paint / cycle);
  }

  // (c) memory held with the full picture on show.
  const double picture = static_cast<double>(PictureWidth) * PictureHeight * 4;
  std::printf("(c) memory: %.1f MB more with the picture on show (%.2f of width x height x 4, goal at most 1.10); "
              "peak during decoding %.1f MB above its start\n",
              (shown > before ? shown - before : 0) / 1048576.0, (shown > before ? shown - before : 0) / picture,
              peak / 1048576.0);

  if (plainWindow) ::DestroyWindow(plainWindow);
  if (bare) ::DeleteObject(bare);
  viewer->DestroyWindow();
  viewer.reset();
  ::DeleteFileW(path.c_str());
  Gdiplus::GdiplusShutdown(token);
  return 0;
}
