#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"

#include "platform/wtl_theme.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/thread/tss.hpp>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <objidl.h>
#include <gdiplus.h>
#include <vssym32.h>

namespace Theme {

bool DrawNonClientBorder(HTHEME theme, HWND window, HRGN update, int part, int state) {
  HRGN rest = WTL::AtlDrawThemeClientEdge(theme, window, update, nullptr, part, state);
  if (!rest) return false;
  ::DefWindowProcW(window, WM_NCPAINT, reinterpret_cast<WPARAM>(rest), 0);
  ::DeleteObject(rest);
  return true;
}

namespace {

// Opened once per process for the main frame's window and kept until exit.
HTHEME progress_theme = nullptr;
bool progress_theme_tried = false;

void OpenProgressTheme() {
  if (progress_theme_tried) return;
  const MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  // Before the frame exists the attempt waits for it.
  if (frame.empty()) return;
  progress_theme = ::OpenThemeData(frame.window, L"PROGRESS");
  progress_theme_tried = true;
}

bool HighContrast() {
  HIGHCONTRASTW contrast = {};
  contrast.cbSize = sizeof(contrast);
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

// The system's own colour brushes: a list repaints one bar per row.
void FillAndFrame(HDC dc, const RECT& rect, int fill_color) {
  ::FillRect(dc, &rect, ::GetSysColorBrush(fill_color));
  ::FrameRect(dc, &rect, ::GetSysColorBrush(COLOR_WINDOWFRAME));
}

}  // namespace

void DrawProgressBar(HDC dc, const RECT& rect, int percent) {
  if (percent > 100) return;
  OpenProgressTheme();
  if (progress_theme && Util::IsWindowsVersionAtLeast(6, 0, 0) && !HighContrast()) {
    ::DrawThemeBackground(progress_theme, dc, PP_BAR, 0, &rect, nullptr);
    RECT content = rect;
    ::GetThemeBackgroundContentRect(progress_theme, dc, PP_BAR, 0, &rect, &content);
    const int fill = percent * (content.right - content.left) / 100;
    if (fill == 0) return;
    content.right = content.left + fill;
    ::DrawThemeBackground(progress_theme, dc, PP_FILL, 0, &content, nullptr);
    return;
  }
  if (!dc || ::IsRectEmpty(&rect)) return;
  FillAndFrame(dc, rect, COLOR_WINDOW);
  RECT bar = rect;
  ::InflateRect(&bar, -2, -2);
  bar.right = bar.left + percent * (bar.right - bar.left) / 100;
  if (!::IsRectEmpty(&bar)) FillAndFrame(dc, bar, COLOR_HIGHLIGHT);
}

}  // namespace Theme

namespace Gdi {

namespace {

// The off-screen buffer of the thread's paints, kept from paint to paint:
// making a bitmap and a DC per WM_PAINT cost more than the drawing of a
// small control. It grows to the largest client painted.
class PaintBuffer {
public:
  ~PaintBuffer() {
    if (dc_) {
      ::SelectObject(dc_, old_bitmap_);
      ::DeleteDC(dc_);
    }
    if (bitmap_) ::DeleteObject(bitmap_);
  }
  // A memory DC of at least the size, its pixels cleared as a new bitmap's; null without memory.
  HDC Get(HDC screen, int width, int height) {
    if (!dc_) {
      dc_ = ::CreateCompatibleDC(screen);
      if (!dc_) return nullptr;
    }
    if (!bitmap_ || width > width_ || height > height_) {
      const int w = std::max(width, width_), h = std::max(height, height_);
      HBITMAP bigger = ::CreateCompatibleBitmap(screen, w, h);
      if (!bigger) return nullptr;
      const HGDIOBJ previous = ::SelectObject(dc_, bigger);
      if (bitmap_) {
        ::DeleteObject(bitmap_);
      } else {
        old_bitmap_ = previous;
      }
      bitmap_ = bigger;
      width_ = w;
      height_ = h;
    }
    ::PatBlt(dc_, 0, 0, width, height, BLACKNESS);
    return dc_;
  }

private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace

void PaintDoubleBuffered(HWND window, const std::function<void(HDC)>& draw) {
  // Not a thread_local object: one with a destructor makes the runtime delete
  // a thread key at exit, which can wait forever on a thread ending meanwhile.
  static boost::thread_specific_ptr<PaintBuffer> buffers;
  if (!buffers.get()) buffers.reset(new PaintBuffer);
  PaintBuffer& buffer = *buffers;
  PAINTSTRUCT paint = {};
  HDC screen = ::BeginPaint(window, &paint);
  RECT client = {};
  ::GetClientRect(window, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  HDC memory = width > 0 && height > 0 ? buffer.Get(screen, width, height) : nullptr;
  if (!memory) {
    draw(screen);
    ::EndPaint(window, &paint);
    return;
  }
  // A fresh state for each paint: origin, clipping and modes as a new DC has them.
  const int saved = ::SaveDC(memory);
  const HGDIOBJ old_brush = ::SelectObject(memory, ::GetCurrentObject(screen, OBJ_BRUSH));
  const HGDIOBJ old_font = ::SelectObject(memory, ::GetCurrentObject(screen, OBJ_FONT));
  const HGDIOBJ old_pen = ::SelectObject(memory, ::GetCurrentObject(screen, OBJ_PEN));
  draw(memory);
  ::SelectObject(memory, old_pen);
  ::SelectObject(memory, old_font);
  ::SelectObject(memory, old_brush);
  // Copied in the state the paint began with: an origin the drawing left moved does not shift the copy.
  ::RestoreDC(memory, saved);
  ::BitBlt(screen, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  ::EndPaint(window, &paint);
}

namespace {

// The advance of each character; the size of the whole line, blanks included.
SIZE TextAdvances(HDC dc, const std::wstring& text, std::vector<int>* advances) {
  TEXTMETRICW metrics = {};
  ::GetTextMetricsW(dc, &metrics);
  SIZE size = {0, metrics.tmHeight};
  if (text.empty()) return size;
  std::vector<int> ends(text.size());
  // Without a fit count every character's end is filled in.
  if (!::GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, ends.data(), &size))
    return SIZE{0, metrics.tmHeight};
  if (advances) {
    advances->resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) (*advances)[i] = ends[i] - (i ? ends[i - 1] : 0);
  }
  return size;
}

}  // namespace

SIZE MeasureTextRun(HDC dc, const std::wstring& text) { return TextAdvances(dc, text, nullptr); }

std::vector<int> MeasureAdvances(HDC dc, const std::wstring& text) {
  std::vector<int> advances;
  TextAdvances(dc, text, &advances);
  return advances;
}

void DrawTextRun(HDC dc, int x, int y, const std::wstring& text, const std::vector<int>& advances) {
  if (text.empty()) return;
  const UINT align = ::SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  ::ExtTextOutW(dc, x, y, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()),
                advances.size() == text.size() ? advances.data() : nullptr);
  ::SetTextAlign(dc, align);
}

void DrawTextRun(HDC dc, int x, int y, const std::wstring& text) {
  if (!text.empty()) DrawTextRun(dc, x, y, text, MeasureAdvances(dc, text));
}

void DrawSeparatorLine(HDC dc, int x, int top, int bottom) {
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Pen pen(Gdiplus::Color(0xFFBEBEBE), 1.0f);
  graphics.DrawLine(&pen, x, top + 1, x, bottom - 1);
}

ClipRegionSaver::ClipRegionSaver(HDC dc, const RECT& rect) : dc_(dc) {
  saved_ = ::CreateRectRgn(0, 0, 0, 0);
  had_clip_region_ = saved_ && ::GetClipRgn(dc_, saved_) == 1;
  if (!had_clip_region_ && saved_) {
    ::DeleteObject(saved_);
    saved_ = nullptr;
  }
  ::IntersectClipRect(dc_, rect.left, rect.top, rect.right, rect.bottom);
}

ClipRegionSaver::~ClipRegionSaver() {
  ::SelectClipRgn(dc_, had_clip_region_ ? saved_ : nullptr);
  if (saved_) ::DeleteObject(saved_);
}

}  // namespace Gdi

namespace Util {

namespace {

std::unordered_map<HWND, int>& RedrawLocks() {
  static std::unordered_map<HWND, int> locks;
  return locks;
}

}  // namespace

ScopedRedrawLock::ScopedRedrawLock(HWND window) : window_(window) {
  auto& locks = RedrawLocks();
  const auto found = locks.find(window_);
  if (found != locks.end()) {
    ++found->second;
    return;
  }
  ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
  locks.emplace(window_, 1);
}

ScopedRedrawLock::~ScopedRedrawLock() {
  auto& locks = RedrawLocks();
  const auto found = locks.find(window_);
  if (found == locks.end()) return;
  if (found->second == 1) {
    ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    locks.erase(found);
  } else {
    --found->second;
  }
}

}  // namespace Util
