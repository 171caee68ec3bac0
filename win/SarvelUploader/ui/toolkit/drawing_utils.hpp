#pragma once
// Small drawing services of the custom-drawn windows: the themed border of
// controls that paint their own non-client area, a percentage bar, a
// separator line, a scoped clip rectangle, a nesting redraw lock and the
// double-buffered paint of the custom-drawn controls.
#include <windows.h>
#include <uxtheme.h>

#include <functional>

namespace Theme {

// From WM_NCPAINT: the theme's part and state over the border, the rest by
// the default procedure. False when nothing could be painted.
bool DrawNonClientBorder(HTHEME theme, HWND window, HRGN update, int part, int state);
// Percent 0 to 100; above 100 nothing is drawn.
void DrawProgressBar(HDC dc, const RECT& rect, int percent);

}  // namespace Theme

namespace Gdi {

// One WM_PAINT of `window` drawn off screen and copied in one step, so the
// control does not flicker: `draw` gets a memory DC of the client size that
// holds the paint DC's brush, font and pen. Without memory for the buffer it
// draws on the paint DC itself.
void PaintDoubleBuffered(HWND window, const std::function<void(HDC)>& draw);

void DrawSeparatorLine(HDC dc, int x, int top, int bottom);

// Clips to the rectangle while it lives, then restores the clipping it found.
class ClipRegionSaver {
public:
  ClipRegionSaver(HDC dc, const RECT& rect);
  ~ClipRegionSaver();
  ClipRegionSaver(const ClipRegionSaver&) = delete;
  ClipRegionSaver& operator=(const ClipRegionSaver&) = delete;

private:
  HDC dc_;
  HRGN saved_ = nullptr;
  bool had_clip_region_ = false;
};

}  // namespace Gdi

namespace Util {

// Switches the window's redrawing off while any lock on it lives; nested
// locks switch it off once and on once. It does not invalidate: the holder
// repaints what it changed.
class ScopedRedrawLock {
public:
  explicit ScopedRedrawLock(HWND window);
  ~ScopedRedrawLock();
  ScopedRedrawLock(const ScopedRedrawLock&) = delete;
  ScopedRedrawLock& operator=(const ScopedRedrawLock&) = delete;

private:
  HWND window_;
};

}  // namespace Util
