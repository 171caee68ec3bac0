#pragma once
// Two list-view operations of the main window's views.
#include <array>

#include <windows.h>

// The widths of a report view's columns, the rest 0; all 0 when the view has
// 20 columns or more or its header disagrees about the count.
std::array<int, 20> ListViewGetColumnWidths(HWND list);
// Selects exactly the first item when the view has items and none is selected.
void ListViewEnsureSelection(HWND list);
