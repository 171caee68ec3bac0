#include "platform/wtl_propsheet.hpp"

namespace WTL {

int CPropertySheetWindow::GetPageCount() const {
  HWND tab = GetTabControl();
  return tab ? static_cast<int>(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
}

BOOL CPropertySheetWindow::AddPage(HPROPSHEETPAGE hPage) {
  if (!hPage) return FALSE;
  if (SendMessage(PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(hPage))) return TRUE;
  ::DestroyPropertySheetPage(hPage);
  return FALSE;
}

}  // namespace WTL
