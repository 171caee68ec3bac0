#pragma once
// Keeps a window rectangle on screen.
#include <windows.h>

// The rectangle moved horizontally, then vertically, into the work area of
// the monitor it lies on (the primary monitor when none).
RECT FitRectToMonitor(const RECT& rect);
