/*
 * Saves windows, screen areas and image lists as PNG files, and closes dialog boxes that would
 * block a test run. save_window_png has PrintWindow draw into a bitmap, then adds the children or,
 * if the result is flat, copies the window's own device context instead. save_png writes the
 * bitmaps out, and save_screenshot picks a file in a folder per test below the build folder.
 * ModalWatchdog is separate: its thread sweeps the top-level windows about every 100 ms until the
 * destructor signals the stop event.
 */
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

#include <string>

#include "tools/test_support/ui_test_support.hpp"

namespace sarvel::test::ui {

namespace {

// The build folder: the nearest folder above the program with a CMakeCache.txt.
std::wstring build_folder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir = path;
  // Each round cuts the last part of the path: C:\b\bin\t.exe becomes C:\b\bin, then C:\b, then
  // C:. With no separator left the current folder is used.
  for (;;) {
    const size_t slash = dir.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    dir.resize(slash);
    if (::GetFileAttributesW((dir + L"\\CMakeCache.txt").c_str()) != INVALID_FILE_ATTRIBUTES) return dir;
  }
}

// Where PrintWindow draws nothing the bitmap keeps this colour.
constexpr COLORREF kUntouched = RGB(1, 2, 3);

// True when what PrintWindow drew is one flat colour (Wine fills the
// background and leaves the rest).
bool one_colour(HDC dc, HBITMAP bmp, int w, int h) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::basic_string<DWORD> px(static_cast<size_t>(w) * h, 0);
  // Unreadable pixels count as flat, which sends save_window_png to its other way of copying.
  if (!::GetDIBits(dc, bmp, 0, h, &px[0], &bi, DIB_RGB_COLORS)) return true;
  // The DIB holds blue in the low byte.
  const DWORD untouched = (GetRValue(kUntouched) << 16) | (GetGValue(kUntouched) << 8) | GetBValue(kUntouched);
  bool seen = false;
  DWORD first = 0;
  for (DWORD p : px) {
    p &= 0xFFFFFF;
    // Untouched pixels read 0x010203 here, while the COLORREF is 0x030201. Skipping them means
    // that one colour on an untouched ground, or nothing drawn at all, still counts as flat.
    if (p == untouched) continue;
    if (!seen) {
      seen = true;
      first = p;
    } else if (p != first) {
      return false;
    }
  }
  return true;
}

// GDI+ chooses the file format by this encoder id, not by the name's extension.
const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Carries each char over unchanged, which suits ASCII names only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Writes the bitmap as a PNG file.
bool save_png(HBITMAP bmp, const std::wstring& file) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  bool saved = false;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
    {
      // GDI+ needs a bitmap that is not selected into a DC, so callers deselect it first. The
      // inner block ends the image before the shutdown.
      Gdiplus::Bitmap image(bmp, nullptr);
      saved = image.Save(file.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
  }
  return saved;
}

// The screen's DPI, as the windows drawn on it see it.
int screen_dpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// Wine's PrintWindow draws the window alone: each visible child is printed
// into the picture at its place, children of children after their parent.
struct child_printing {
  HWND top;
  HDC into;
};

BOOL CALLBACK print_child(HWND child, LPARAM param) {
  const auto* printing = reinterpret_cast<const child_printing*>(param);
  // TRUE lets the enumeration go on; FALSE would end it and leave out the remaining children.
  if (!::IsWindowVisible(child)) return TRUE;
  RECT top = {}, rc = {};
  ::GetWindowRect(printing->top, &top);
  ::GetWindowRect(child, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return TRUE;
  HDC mem = ::CreateCompatibleDC(printing->into);
  HBITMAP bmp = ::CreateCompatibleBitmap(printing->into, w, h);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  // The target is the child's offset from the top window's corner: a child at (110, 150) in a
  // window at (100, 100) lands at (10, 50).
  if (::PrintWindow(child, mem, 0))
    ::BitBlt(printing->into, rc.left - top.left, rc.top - top.top, w, h, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  return TRUE;
}

}  // namespace

bool save_window_png(HWND hwnd, const std::wstring& file) {
  RECT rc{};
  if (!::GetWindowRect(hwnd, &rc)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  RECT all = {0, 0, w, h};
  // The ground one_colour later recognises as not drawn.
  HBRUSH fill = ::CreateSolidBrush(kUntouched);
  ::FillRect(mem, &all, fill);
  ::DeleteObject(fill);
  ::PrintWindow(hwnd, mem, 0);
  ::SelectObject(mem, old);
  // GetDIBits wants the bitmap out of any DC, hence the deselect before this line.
  const bool flat = one_colour(mem, bmp, w, h);
  if (!flat) {
    // EnumChildWindows walks every descendant, parents before their children.
    old = ::SelectObject(mem, bmp);
    child_printing printing{hwnd, mem};
    ::EnumChildWindows(hwnd, &print_child, reinterpret_cast<LPARAM>(&printing));
    ::SelectObject(mem, old);
  }
  if (flat) {
    // The window DC covers the frame too, so its pixels match the w by h taken from GetWindowRect.
    HDC win = ::GetWindowDC(hwnd);
    old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, win, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::ReleaseDC(hwnd, win);
  }
  const bool saved = save_png(bmp, file);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return saved;
}

bool save_screen_png(const std::wstring& file) {
  const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int w = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), h = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // The origin can be negative with a monitor left of the primary one: x = -1920 and w = 3840 give
  // a right edge of 1920.
  return save_screen_area_png(RECT{x, y, x + w, y + h}, file);
}

bool save_screen_area_png(const RECT& area, const std::wstring& file) {
  const int x = area.left, y = area.top;
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY);
  ::SelectObject(mem, old);
  const bool saved = save_png(bmp, file);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return saved;
}

int expected_dpi() {
  wchar_t text[16] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"SARVEL_WINE_DPI", text, 16);
  // n is the length without the terminator; 16 or more means the value did not fit. Unset, too
  // long, zero or not a number all end as 96.
  const int dpi = n > 0 && n < 16 ? _wtoi(text) : 0;
  return dpi > 0 ? dpi : 96;
}

std::wstring save_screenshot(HWND hwnd, const std::string& test, const std::string& state) {
  // CreateDirectoryW makes one level at a time, so the parent comes first. An existing folder only
  // makes the call fail, which does no harm here.
  std::wstring dir = build_folder() + L"\\screenshots";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  dir += L"\\" + widen(test);
  ::CreateDirectoryW(dir.c_str(), nullptr);
  // A run at another DPI keeps its own pictures beside the 96-DPI ones.
  const int dpi = screen_dpi();
  const std::string suffix = dpi == 96 ? std::string() : "-" + std::to_string(dpi) + "dpi";
  // At 120 DPI the state "red" is saved as red-120dpi.png, at 96 DPI as red.png.
  const std::wstring file = dir + L"\\" + widen(state + suffix) + L".png";
  if (!save_window_png(hwnd, file)) return std::wstring();
  return file;
}

gdiplus_session::gdiplus_session() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token_, &input, nullptr);
}

gdiplus_session::~gdiplus_session() {
  if (token_) Gdiplus::GdiplusShutdown(token_);
}

std::wstring save_image_list_strip(HIMAGELIST list, const std::string& test, const std::string& state,
                                   UINT style) {
  int cx = 0, cy = 0;
  const int count = ::ImageList_GetImageCount(list);
  if (!::ImageList_GetIconSize(list, &cx, &cy) || count <= 0) return std::wstring();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  // One white pixel around and between the images: three of 16 by 16 make a strip of 3 * 17 + 1 =
  // 52 by 18.
  info.bmiHeader.biWidth = count * (cx + 1) + 1;
  info.bmiHeader.biHeight = -(cy + 2);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return std::wstring();
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, bmp);
  RECT all = {0, 0, info.bmiHeader.biWidth, cy + 2};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  // With 16-pixel images the third one (i = 2) starts at 1 + 2 * 17 = 35.
  for (int i = 0; i < count; ++i) ::ImageList_Draw(list, i, dc, 1 + i * (cx + 1), 1, ILD_NORMAL | style);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  std::wstring dir = build_folder() + L"\\screenshots";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  dir += L"\\" + widen(test);
  ::CreateDirectoryW(dir.c_str(), nullptr);
  const int dpi = screen_dpi();
  const std::string suffix = dpi == 96 ? std::string() : "-" + std::to_string(dpi) + "dpi";
  const std::wstring file = dir + L"\\" + widen(state + suffix) + L".png";
  const bool saved = save_png(bmp, file);
  ::DeleteObject(bmp);
  return saved ? file : std::wstring();
}

namespace {

struct Sweep {
  DWORD process;
  long closed;
};

BOOL CALLBACK close_box(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Sweep*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  // Only this process's visible windows are touched; dialogs of other programs stay open.
  if (pid != s->process || !::IsWindowVisible(h)) return TRUE;
  wchar_t cls[16] = {};
  ::GetClassNameW(h, cls, 16);
  // #32770 is the system's dialog class, which message boxes use as well.
  if (std::wstring(cls) != L"#32770") return TRUE;
  // Cancel is what every box answers; a box without it closes on WM_CLOSE.
  ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ::PostMessageW(h, WM_CLOSE, 0, 0);
  // Counts boxes asked to close, not boxes gone: one that lingers is counted in the next sweep
  // too.
  ++s->closed;
  return TRUE;
}

}  // namespace

ModalWatchdog::ModalWatchdog() {
  // Manual reset, so the stop stays signalled once set.
  m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_thread = ::CreateThread(nullptr, 0, run, this, 0, nullptr);
}

ModalWatchdog::~ModalWatchdog() {
  ::SetEvent(m_stop);
  if (m_thread) {
    ::WaitForSingleObject(m_thread, 10000);
    ::CloseHandle(m_thread);
  }
  ::CloseHandle(m_stop);
}

long ModalWatchdog::closed() const { return m_closed; }

DWORD WINAPI ModalWatchdog::run(LPVOID p) {
  auto* self = static_cast<ModalWatchdog*>(p);
  // The wait is both the pause between sweeps and the check for the stop, so the thread ends
  // without sitting out a full pause.
  while (::WaitForSingleObject(self->m_stop, 100) == WAIT_TIMEOUT) {
    Sweep s{::GetCurrentProcessId(), 0};
    ::EnumWindows(close_box, reinterpret_cast<LPARAM>(&s));
    // Added atomically, because closed() reads the count from another thread.
    if (s.closed) ::InterlockedExchangeAdd(&self->m_closed, s.closed);
  }
  return 0;
}

}  // namespace sarvel::test::ui
