#pragma once
// Menus open at a point that may lie off every monitor (a window dragged
// half off the screen); their x is kept on the nearest one.
#include <windows.h>

// x unchanged on a monitor, else clamped into the nearest monitor's columns.
int ClampXToNearestMonitor(POINT point);
