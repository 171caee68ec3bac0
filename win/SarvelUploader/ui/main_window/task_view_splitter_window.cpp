/*
 * Builds the two lists from the stored display information and passes messages between them, the
 * main window and the splitter base. A selection change above only sets a flag; the next idle pass
 * turns it into the lower list's filter. Finished header and splitter drags make the main window
 * save its display information. Commands go to one list, whose answer of 1 means it took them;
 * anything else travels on through the message map.
 */
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"

#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include <algorithm>

namespace {

// Without stored widths, present keeps its default and the list can tell that there were none.
SavedColumnWidths ToSavedWidths(const boost::optional<Uploader::ColumnWidths>& widths) {
  SavedColumnWidths saved;
  if (!widths) return saved;
  saved.present = true;
  std::copy(widths->begin(), widths->end(), saved.widths);
  return saved;
}

}  // namespace

// The false asks for a horizontal bar, one pane above the other. Create later replaces both the
// style and the bar width set here.
CTaskViewSplitterWindow::CTaskViewSplitterWindow() : CTaskViewSplitterBase(false) {
  m_cxySplitBar = 4;
  m_bFullDrag = true;
  SetSplitterExtendedStyle(WTL::SPLIT_PROPORTIONAL);
}

// Members are destructed after this body, so each list window still open is destroyed while the
// object behind it is whole.
CTaskViewSplitterWindow::~CTaskViewSplitterWindow() {
  if (m_lowerList.m_hWnd) m_lowerList.DestroyWindow();
  if (m_upperList.m_hWnd) m_upperList.DestroyWindow();
}

HWND CTaskViewSplitterWindow::Create(HWND parent, const RECT* rect, Uploader::IUploader* uploader,
                                     Uploader::IUploaderMainWindow* main_window) {
  m_mainWindow = main_window;
  if (!m_mainWindow) return nullptr;
  RECT rc = rect ? *rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
  HWND hwnd = CTaskViewSplitterBase::Create(parent, rect ? &rc : nullptr, nullptr, 0x56000000, 0, LowerListId);
  if (!hwnd) return nullptr;
  // The lower pane keeps its height when the window grows or shrinks.
  SetSplitterExtendedStyle(WTL::SPLIT_BOTTOMALIGNED);
  m_cxyMin = MinPaneHeight;
  m_cxySplitBar = 3;

  Uploader::CUploaderDisplayInfo info;
  // Without a holder, or with nothing held yet, the defaults of info are used.
  if (Uploader::CUploaderDisplayInfoHolder* holder = m_mainWindow->GetDisplayInfoHolder())
    if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;
  m_upperList.Create(hwnd, UpperListId, uploader, ToSavedWidths(info.mainWindow.transferList1Columns), 0u);
  m_lowerList.Create(hwnd, LowerListId, uploader, ToSavedWidths(info.mainWindow.transferList2Columns), boost::none);
  // Needs both list windows, so it follows their creation. The stored split position is only kept
  // for GetSavedSplitPosition, not applied here.
  SetSplitterPanes(m_upperList.m_hWnd, m_lowerList.m_hWnd);
  m_savedSplitPosition = info.mainWindow.transfersSplitterPos;
  return hwnd;
}

// One click can send several item changes; they end in a single filter change here. Of several
// selected rows the first decides, and with none the filter is empty. While there is no window the
// flag stays set for a later pass.
BOOL CTaskViewSplitterWindow::OnIdle() {
  if (!m_selectionChanged || !m_hWnd) return FALSE;
  const std::vector<int> selected = Util::GetSelectedListViewItems(m_upperList.m_hWnd);
  boost::optional<std::uint32_t> filter;
  if (!selected.empty()) filter = m_upperList.GetRowTaskId(selected.front());
  m_lowerList.SetParentFilter(filter);
  m_selectionChanged = false;
  return FALSE;
}

// Focus anywhere but in the lower list, even outside this page, means the upper one.
CUploaderTaskView& CTaskViewSplitterWindow::FocusedList() {
  return ::GetFocus() == m_lowerList.m_hWnd ? m_lowerList : m_upperList;
}

LRESULT CTaskViewSplitterWindow::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // Paired with the removal in OnDestroy: the loop keeps a plain pointer to this object.
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->AddIdleHandler(this);
  bHandled = FALSE;
  return 0;
}

LRESULT CTaskViewSplitterWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) loop->RemoveIdleHandler(this);
  bHandled = FALSE;
  return 0;
}

LRESULT CTaskViewSplitterWindow::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && header->code == LVN_ITEMCHANGED && header->idFrom == UpperListId) m_selectionChanged = true;
  if (header && header->code == HDN_ENDTRACKW && m_mainWindow) m_mainWindow->SaveDisplayInfo(false);
  // Left unhandled so that the map goes on to reflect the notification; the lists draw their texts
  // and column clicks from that.
  bHandled = FALSE;
  return 0;
}

// The splitter bar's drag holds the mouse capture, so losing it marks the end of a drag.
LRESULT CTaskViewSplitterWindow::OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  if (m_mainWindow) m_mainWindow->SaveDisplayInfo(false);
  bHandled = FALSE;
  return 0;
}

LRESULT CTaskViewSplitterWindow::OnCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Serves WM_COMMAND and CommandMessage alike, but only a sender of CommandMessage gets the 1
  // back.
  if (FocusedList().SendMessage(CommandMessage, wParam, lParam) == 1) return uMsg == CommandMessage ? 1 : 0;
  bHandled = FALSE;
  return 0;
}

LRESULT CTaskViewSplitterWindow::OnCommandState(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (FocusedList().SendMessage(CommandStateMessage, wParam, lParam) == 1) return 1;
  bHandled = FALSE;
  return 0;
}

LRESULT CTaskViewSplitterWindow::OnMenuRequest(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // A request already filled elsewhere stays as it is.
  BOOL done = lParam ? *reinterpret_cast<const BOOL*>(lParam) : FALSE;
  // The list writes to a local flag, so the sender's is touched only when the request was filled.
  // With a null lParam the list is still asked, but the message counts as unhandled.
  FocusedList().SendMessage(MenuRequestMessage, wParam, reinterpret_cast<LPARAM>(&done));
  if (done && lParam) {
    *reinterpret_cast<BOOL*>(lParam) = TRUE;
    return 0;
  }
  bHandled = FALSE;
  return 0;
}
