#pragma once
// Keeps a window rectangle on screen.
#include <windows.h>

// The rectangle moved horizontally, then vertically, onto the full rectangle
// of the monitor it overlaps most (the primary monitor when none), then
// clipped to its right and bottom edges; unchanged without monitor information.
RECT FitRectToMonitor(const RECT& rect);
// The same rule for a given monitor rectangle.
RECT FitRectToMonitorRect(const RECT& rect, const RECT& monitor);
