#include "win/SarvelUploader/startup/list_view_utils.hpp"

#include <commctrl.h>

namespace {

// A list view does not say how many columns it has: the columns answer
// until the first index past the last one.
int OwnColumnCount(HWND list) {
  int count = 0;
  for (;;) {
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH;
    if (!::SendMessageW(list, LVM_GETCOLUMNW, count, reinterpret_cast<LPARAM>(&column))) return count;
    ++count;
  }
}

}  // namespace

std::array<int, 20> ListViewGetColumnWidths(HWND list) {
  std::array<int, 20> widths = {};
  const int columns = OwnColumnCount(list);
  const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int header_items = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : -1;
  if (columns >= static_cast<int>(widths.size()) || columns != header_items) return widths;
  for (int i = 0; i < columns; ++i) widths[i] = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
  return widths;
}

void ListViewEnsureSelection(HWND list) {
  if (::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0) return;
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  if (count <= 0) return;
  for (int i = 0; i < count; ++i) {
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED;
    item.state = i == 0 ? LVIS_SELECTED : 0;
    ::SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
  }
}
