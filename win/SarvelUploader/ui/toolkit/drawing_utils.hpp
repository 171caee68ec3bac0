#pragma once
// Small drawing services of the custom-drawn windows: the themed border of
// controls that paint their own non-client area, a percentage bar, a
// separator line, a scoped clip rectangle, a nesting redraw lock and the
// double-buffered paint of the custom-drawn controls.
#include <windows.h>
#include <uxtheme.h>

#include <functional>
#include <string>
#include <vector>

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

// One line of text measured and drawn by the same advances. A plain
// DrawTextW or TextOutW may set glyphs wider apart than the extent it
// measures (Wine does, by a pixel or more over a line), so a text drawn in a
// rectangle of its measured width loses its last column and a run placed
// after it touches it. Drawing with the measured advances puts each glyph,
// trailing blanks included, where the measure says. No prefix processing.
SIZE MeasureTextRun(HDC dc, const std::wstring& text);
void DrawTextRun(HDC dc, int x, int y, const std::wstring& text);
// The advance of each character, for callers that place words themselves
// and then draw with the same advances (one measure per run, not per word).
std::vector<int> MeasureAdvances(HDC dc, const std::wstring& text);
void DrawTextRun(HDC dc, int x, int y, const std::wstring& text, const std::vector<int>& advances);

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
