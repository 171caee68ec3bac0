/*
 * Makes the pane's child windows in two stages, switches between them and places them. Create
 * makes the news band, the folder view and the placeholder at once; MakeHiddenViews makes the
 * quick-access view and the task lists later, from a timer or from the first call that needs them,
 * and then applies the row height and width stored in the meantime. The other methods turn on
 * m_shownView: ShowView sets it, Layout places that window below the news band, and
 * ProcessWindowMessage offers it commands, state questions and requests before it reflects
 * notifications. SaveColumnWidths hands the current widths back for the next start.
 */
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"

#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_news_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_quick_access_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <algorithm>

namespace {

constexpr int MaxColumnWidth = 4096;

// Without a record the result is a default-made SavedColumnWidths, the same value FitViewsToWidth
// passes on. With one, a stored 120 stays 120, -5 becomes 0 and 9000 becomes 4096.
SavedColumnWidths ToSaved(const boost::optional<Uploader::ColumnWidths>& widths) {
  SavedColumnWidths saved;
  if (!widths) return saved;
  saved.present = true;
  // A damaged record must not hide a column or push the rest out of reach:
  // a negative width takes the default, a huge one is cut back.
  for (std::size_t k = 0; k < widths->size(); ++k) saved.widths[k] = std::clamp((*widths)[k], 0, MaxColumnWidth);
  return saved;
}

// Widths of columns 0 to 19 as the list shows them; 0 past its last column.
Uploader::ColumnWidths ReadColumnWidths(HWND list) {
  Uploader::ColumnWidths widths{};
  // A list without a header control counts as having no columns, and the zero-filled array goes
  // back as it is.
  const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int count = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  for (int column = 0; column < count && column < static_cast<int>(widths.size()); ++column)
    widths[column] = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
  return widths;
}

// A null window is a view that is not made, so callers can name each view without testing it
// first.
void HideIfOther(HWND window, HWND shown) {
  if (window && window != shown) ::ShowWindow(window, SW_HIDE);
}

}  // namespace

CUploaderContentPane::CUploaderContentPane() = default;

CUploaderContentPane::~CUploaderContentPane() {
  // Children go before the pane, the last made first.
  if (m_placeholder.m_hWnd) m_placeholder.DestroyWindow();
  // The folder view leaves the listener lists itself when its window goes.
  m_folderView.reset();
  m_quickAccessView.reset();
  m_taskView.reset();
  m_newsView.reset();
}

HWND CUploaderContentPane::Create(ATL::CWindow* parent, Uploader::IUploader* uploader,
                                  Uploader::IUploaderMainWindow* main_window) {
  if (!parent || !uploader || !main_window) return nullptr;
  // Both pointers are borrowed and must stay valid as long as the pane can get messages:
  // MakeHiddenViews uses them after Create has returned, and a finished column drag calls the main
  // window.
  m_mainWindow = main_window;
  m_uploader = uploader;
  HWND pane = ATL::CWindowImpl<CUploaderContentPane, ATL::CWindow,
                               ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>>::
      Create(parent->m_hWnd, nullptr, nullptr, 0x56000000, 0, ControlId);
  if (!pane) return nullptr;
  m_isWindows10 = Util::IsWindowsVersionAtLeast(10, 0, 0);

  // Made without WS_VISIBLE: Layout gives the band no room while it is hidden.
  m_newsView = std::make_unique<CUploaderNewsView>();
  m_newsView->Create(pane, nullptr, nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, NewsBandId);

  // A copy with default values stands in when the holder or its record is missing, so the column
  // code below needs no second path.
  Uploader::CUploaderDisplayInfo info;
  if (Uploader::CUploaderDisplayInfoHolder* holder = m_mainWindow->GetDisplayInfoHolder())
    if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;

  m_folderView = std::make_unique<CUploaderFolderView>();
  // The one place where the host is passed on: a SetPreserverHost call after Create would not
  // reach the folder view.
  m_folderView->SetSplitter(m_preserverHost);
  // Columns go in before the listeners are added, so a notification finds a finished list. If the
  // window cannot be made, the object stays without one, which is why other methods test m_hWnd as
  // well as the pointer.
  if (m_folderView->Create(pane, uploader, main_window)) {
    // A provisional width, 170 for a 17-pixel scroll bar; FitViewsToWidth calls InsertColumns
    // again once the pane has its size.
    m_folderView->InsertColumns(10 * ::GetSystemMetrics(SM_CXVSCROLL), ToSaved(info.mainWindow.folderViewColumns));
    if (Uploader::IDiskContent* content = uploader->GetDiskContent())
      content->AddFolderContentListener(m_folderView.get());
    if (Uploader::ISyncManager* sync = uploader->GetSyncManager()) sync->AddOverlayListener(m_folderView.get());
  }

  m_placeholder.Create(pane, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, PlaceholderId);
  // m_shownView is still null here, so this takes the full path through ShowView, layout included.
  // Windows delivers WM_TIMER after the posted messages in the queue, which is what puts the timer
  // below behind the listing.
  ShowView(m_placeholder.m_hWnd, false);
  // Three lists hidden at the start and a fifth of the window's making: the
  // listing queued for the folder view goes first.
  if (!SetTimer(MakeHiddenViewsTimer, USER_TIMER_MINIMUM)) MakeHiddenViews();
  return pane;
}

// Does its work once. The timer calls it, and so do ShowQuickAccess and the two getters if they
// come first; before Create has succeeded it returns without using up that one chance.
void CUploaderContentPane::MakeHiddenViews() {
  if (m_hiddenViewsMade || !m_hWnd || !m_mainWindow || !m_uploader) return;
  // Set before any window is made: making child windows sends messages to the pane, and a call
  // that comes back in through them must not start a second set.
  m_hiddenViewsMade = true;
  // After an early call the tick has nothing left to do. Killing a timer that is not running
  // merely fails.
  KillTimer(MakeHiddenViewsTimer);
  Uploader::CUploaderDisplayInfo info;
  if (Uploader::CUploaderDisplayInfoHolder* holder = m_mainWindow->GetDisplayInfoHolder())
    if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;

  // The view reads its group states from the display information itself.
  m_quickAccessView = std::make_unique<CUploaderQuickAccessView>();
  if (m_quickAccessView->Create(m_hWnd, m_uploader, m_mainWindow))
    m_quickAccessView->InsertColumns(10 * ::GetSystemMetrics(SM_CXVSCROLL), ToSaved(info.mainWindow.quickAccessColumns));
  else
    m_quickAccessView.reset();

  m_taskView = std::make_unique<CTaskViewSplitterWindow>();
  // The splitter object exists from here on whatever became of its windows, so its users test the
  // handle of the splitter or of the list they want.
  m_taskView->Create(m_hWnd, nullptr, m_uploader, m_mainWindow);

  // Made visible by their styles: the shown view stays the only one.
  HideIfOther(TaskViewWindow(), m_shownView);
  HideIfOther(QuickAccessViewWindow(), m_shownView);
  // SetRowHeight and FitViewsToWidth may have run while these views did not exist. Their stored
  // values are applied now; a height of 0 means none was given, a negative width that no fit has
  // happened.
  if (m_rowHeight > 0) {
    if (m_quickAccessView && m_quickAccessView->m_hWnd) m_quickAccessView->SetRowHeight(m_rowHeight);
    if (m_taskView->UpperList().m_hWnd) m_taskView->UpperList().SetRowHeight(m_rowHeight);
    if (m_taskView->LowerList().m_hWnd) m_taskView->LowerList().SetRowHeight(m_rowHeight);
  }
  if (m_fitWidth >= 0) FitHiddenViewsToWidth(m_fitWidth);
}

// Asking is enough to have the lists made. Before Create the result is null.
CTaskViewSplitterWindow* CUploaderContentPane::GetTaskView() {
  MakeHiddenViews();
  return m_taskView.get();
}

CUploaderQuickAccessView* CUploaderContentPane::GetQuickAccessView() {
  MakeHiddenViews();
  return m_quickAccessView.get();
}

// Unlike the getters above, these three make nothing: a view not made yet gives null, which
// HideIfOther and the Is...Shown tests rely on.
HWND CUploaderContentPane::TaskViewWindow() const { return m_taskView ? m_taskView->m_hWnd : nullptr; }
HWND CUploaderContentPane::FolderViewWindow() const { return m_folderView ? m_folderView->m_hWnd : nullptr; }
HWND CUploaderContentPane::QuickAccessViewWindow() const {
  return m_quickAccessView ? m_quickAccessView->m_hWnd : nullptr;
}

// The null test comes first because two missing windows would compare equal, and a view that does
// not exist would then count as shown.
bool CUploaderContentPane::IsFolderViewShown() const { return m_shownView && m_shownView == FolderViewWindow(); }
bool CUploaderContentPane::IsQuickAccessViewShown() const {
  return m_shownView && m_shownView == QuickAccessViewWindow();
}
bool CUploaderContentPane::IsTaskViewShown() const { return m_shownView && m_shownView == TaskViewWindow(); }
bool CUploaderContentPane::IsPlaceholderShown() const { return m_shownView && m_shownView == m_placeholder.m_hWnd; }

CUploaderFilesViewBase* CUploaderContentPane::GetShownFilesView() const {
  if (IsFolderViewShown()) return m_folderView.get();
  if (IsQuickAccessViewShown()) return m_quickAccessView.get();
  return nullptr;
}

// Of the two task lists the lower one answers only while it has the keyboard focus. In all other
// cases the upper one does, even when the focus is outside both.
IListViewItemSortingManager* CUploaderContentPane::GetShownSortProvider() const {
  if (CUploaderFilesViewBase* view = GetShownFilesView()) return view;
  if (IsTaskViewShown()) {
    CUploaderTaskView& lower = m_taskView->LowerList();
    CUploaderTaskView& upper = m_taskView->UpperList();
    if (lower.m_hWnd && ::GetFocus() == lower.m_hWnd) return &lower;
    return upper.m_hWnd ? &upper : nullptr;
  }
  return nullptr;
}

// 0 stands for no files view. Layout and SaveColumnWidths look for mode 1, the one with columns.
int CUploaderContentPane::ShownViewMode() const {
  CUploaderFilesViewBase* view = GetShownFilesView();
  return view ? view->GetViewMode() : 0;
}

void CUploaderContentPane::SetRowHeight(int height) {
  m_rowHeight = height;
  if (m_folderView && m_folderView->m_hWnd) m_folderView->SetRowHeight(height);
  if (m_quickAccessView && m_quickAccessView->m_hWnd) m_quickAccessView->SetRowHeight(height);
  if (m_taskView) {
    if (m_taskView->UpperList().m_hWnd) m_taskView->UpperList().SetRowHeight(height);
    if (m_taskView->LowerList().m_hWnd) m_taskView->LowerList().SetRowHeight(height);
  }
}

bool CUploaderContentPane::ShowView(HWND view, bool relayout) {
  if (!view) return false;
  if (view == m_shownView) {
    // The window stays, but its mode may have changed, and with it the gap that Layout leaves
    // under the news band.
    if (relayout) Layout();
    return false;
  }
  // Set before windows are shown and hidden, since messages sent on the way already ask for the
  // shown view. The new view also appears before the others go, so the pane does not flash empty.
  m_shownView = view;
  ::ShowWindow(view, SW_SHOW);
  HideIfOther(TaskViewWindow(), view);
  HideIfOther(FolderViewWindow(), view);
  HideIfOther(QuickAccessViewWindow(), view);
  HideIfOther(m_placeholder.m_hWnd, view);
  Layout();
  return true;
}

bool CUploaderContentPane::ShowFolder(const boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>& folder,
                                      int view_mode) {
  if (!folder || !m_folderView || !m_folderView->m_hWnd) return false;
  // Read before ShowView below changes the answer. Mode, folder and sort order are settled first,
  // so a hidden view appears with its final content.
  const bool was_shown = IsFolderViewShown();
  m_folderView->SetViewMode(view_mode);
  const bool changed = m_folderView->SetFolder(folder);
  m_folderView->ApplySort();
  ShowView(m_folderView->m_hWnd, true);
  return !was_shown || changed;
}

bool CUploaderContentPane::ShowQuickAccess(int view_mode) {
  MakeHiddenViews();
  // Without its view the pane keeps the placeholder.
  if (!m_quickAccessView || !m_quickAccessView->m_hWnd) return ShowView(m_placeholder.m_hWnd, true);
  const bool was_shown = IsQuickAccessViewShown();
  m_quickAccessView->SetViewMode(view_mode);
  if (!was_shown) {
    Util::ClearListViewSelection(m_quickAccessView->m_hWnd);
    m_quickAccessView->SendMessage(WM_VSCROLL, SB_TOP, 0);
    // Left open, this scroll would keep the invoker in its busy pace.
    m_quickAccessView->SendMessage(WM_VSCROLL, SB_ENDSCROLL, 0);
  }
  ShowView(m_quickAccessView->m_hWnd, true);
  return !was_shown;
}

// False when no files view is shown, or when the view turns the mode down because it is unknown or
// already set.
bool CUploaderContentPane::SetViewModeOfShownView(int mode) {
  CUploaderFilesViewBase* view = GetShownFilesView();
  if (!view || !view->SetViewMode(mode)) return false;
  Layout();
  return true;
}

bool CUploaderContentPane::SetNewsItem(const boost::shared_ptr<NewsItem>& item) {
  if (item == m_newsItem) return false;
  // Keeps the former item alive past the assignment, so that its id can still be compared.
  const boost::shared_ptr<NewsItem> old = m_newsItem;
  m_newsItem = item;
  if (m_newsView && m_newsView->m_hWnd) m_newsView->SetNews(item);
  // A new object with the same id has refreshed the band above, but needs no new layout. Going
  // from no item to one, or back to none, does.
  if (old && item && old->id == item->id) return false;
  Layout();
  return true;
}

// Fields of a view that was not made keep their values in info. A session that ends before the
// hidden views exist thus does not wipe the widths saved earlier.
void CUploaderContentPane::SaveColumnWidths(Uploader::CUploaderMainWindowDisplayInfo& info) const {
  if (m_taskView && m_taskView->m_hWnd) {
    info.transfersSplitterPos = m_taskView->GetSplitterPos();
    if (m_taskView->UpperList().m_hWnd) info.transferList1Columns = ReadColumnWidths(m_taskView->UpperList().m_hWnd);
    if (m_taskView->LowerList().m_hWnd) info.transferList2Columns = ReadColumnWidths(m_taskView->LowerList().m_hWnd);
  }
  // Widths are read in mode 1 alone, as the icon modes show no columns; otherwise the earlier
  // record stays.
  if (m_folderView && m_folderView->m_hWnd && m_folderView->GetViewMode() == 1)
    info.folderViewColumns = ReadColumnWidths(m_folderView->m_hWnd);
  if (m_quickAccessView && m_quickAccessView->m_hWnd) {
    if (m_quickAccessView->GetViewMode() == 1) info.quickAccessColumns = ReadColumnWidths(m_quickAccessView->m_hWnd);
    info.quickAccessGroup1Expanded = !m_quickAccessView->IsGroupCollapsed(CUploaderQuickAccessView::FoldersGroup);
    info.quickAccessGroup2Expanded = !m_quickAccessView->IsGroupCollapsed(CUploaderQuickAccessView::FilesGroup);
  }
}

void CUploaderContentPane::FitViewsToWidth(int width) {
  m_fitWidth = width;
  FitHiddenViewsToWidth(width);
  if (m_folderView && m_folderView->m_hWnd) m_folderView->InsertColumns(width, SavedColumnWidths());
}

void CUploaderContentPane::FitHiddenViewsToWidth(int width) {
  if (m_taskView && m_taskView->m_hWnd) {
    // Layout sizes just the shown window, so the hidden splitter gets the pane's full area here.
    // It needs that size before a saved position can mean anything.
    RECT client = {};
    GetClientRect(&client);
    m_taskView->SetWindowPos(nullptr, &client, SWP_NOZORDER | SWP_NOACTIVATE);
    // Negative means that no position was saved, and the splitter stays where it is.
    const int saved = m_taskView->GetSavedSplitPosition();
    if (saved >= 0) m_taskView->SetSplitterPos(saved);
    // Attached, not only given columns: else the lists never hear of a task.
    for (CUploaderTaskView* list : {&m_taskView->UpperList(), &m_taskView->LowerList()})
      if (list->m_hWnd) list->AttachToTaskManager(width);
  }
  if (m_quickAccessView && m_quickAccessView->m_hWnd) m_quickAccessView->InsertColumns(width, SavedColumnWidths());
}

// Stacks the news band and the shown view. In a pane 600 high, a band of 60 and a gap of 9 put the
// view at 69 with a height of 531.
void CUploaderContentPane::Layout() {
  if (!m_hWnd) return;
  RECT client = {};
  GetClientRect(&client);
  int top = client.top;
  if (m_newsView && m_newsView->m_hWnd && m_newsView->IsWindowVisible()) {
    const SIZE size = m_newsView->GetDesiredSize(SIZE{client.right - client.left, client.bottom - client.top});
    m_newsView->SetWindowPos(nullptr, client.left, client.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    top = client.top + size.cy;
    // Before Windows 10 a list with columns sits directly under the band; icon views and the
    // placeholder keep the gap.
    const bool flush = !m_isWindows10 && ((GetShownFilesView() && ShownViewMode() == 1) || IsTaskViewShown());
    if (!flush) {
      // Read once and kept; 0 means not read yet. Without a screen DC, 96 leaves the gap unscaled.
      if (m_dpiY == 0) {
        const HDC screen = ::GetDC(nullptr);
        m_dpiY = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ::ReleaseDC(nullptr, screen);
      }
      // 9 pixels at 96 DPI, 14 at 144, as MulDiv rounds 13.5 up.
      top += ::MulDiv(9, m_dpiY, 96);
    }
  }
  // The height is held at 0 when the band is taller than the pane, as a negative one would make no
  // window size.
  if (m_shownView)
    ::SetWindowPos(m_shownView, nullptr, client.left, top, client.right - client.left,
                   std::max<LONG>(0, client.bottom - top), SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CUploaderContentPane::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                                DWORD dwMsgMapID) {
  (void)dwMsgMapID;
  switch (uMsg) {
    case WM_SIZE:
      Layout();
      lResult = 0;
      return TRUE;
    case WM_TIMER:
      if (wParam != MakeHiddenViewsTimer) break;
      KillTimer(MakeHiddenViewsTimer);
      MakeHiddenViews();
      lResult = 0;
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && header->code == HDN_ENDTRACKW) {
        if (m_mainWindow) m_mainWindow->SaveDisplayInfo(false);
        lResult = 0;
        return TRUE;
      }
      break;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == NewsBandId && HIWORD(wParam) == NewsCloseCode && m_newsView) {
        m_newsView->ShowWindow(SW_HIDE);
        Layout();
        lResult = 0;
        return TRUE;
      }
      // Any other command is offered to the shown view in routed form, just like one that arrived
      // routed.
      [[fallthrough]];
    case RoutedMessage::Command:
      if (m_shownView && ::SendMessageW(m_shownView, RoutedMessage::Command, wParam, lParam) == 1) {
        // The sender of a WM_COMMAND expects 0 for a handled message, the sender of a routed one
        // 1, the value tested above.
        lResult = uMsg == WM_COMMAND ? 0 : 1;
        return TRUE;
      }
      break;
    case RoutedMessage::CommandState:
      if (m_shownView && ::SendMessageW(m_shownView, RoutedMessage::CommandState, wParam, lParam) == 1) {
        lResult = 1;
        return TRUE;
      }
      break;
    case RoutedMessage::Request:
      // wParam must point to a ContextMenuRequest; lParam may be null when the sender wants no
      // answer there.
      if (m_shownView && wParam) {
        if (Util::SendRequest(m_shownView, *reinterpret_cast<ContextMenuRequest*>(wParam))) {
          if (lParam) *reinterpret_cast<std::uint32_t*>(lParam) = 1;
          lResult = 1;
          return TRUE;
        }
      }
      break;
    default:
      break;
  }
  // Control notifications go back to the controls as reflected messages.
  if (uMsg == WM_NOTIFY || uMsg == WM_COMMAND || uMsg == WM_DRAWITEM || uMsg == WM_MEASUREITEM ||
      uMsg == WM_COMPAREITEM || uMsg == WM_DELETEITEM || uMsg == WM_VKEYTOITEM || uMsg == WM_CHARTOITEM ||
      uMsg == WM_HSCROLL || uMsg == WM_VSCROLL || uMsg == WM_CTLCOLORBTN || uMsg == WM_CTLCOLORDLG ||
      uMsg == WM_CTLCOLOREDIT || uMsg == WM_CTLCOLORLISTBOX || uMsg == WM_CTLCOLORMSGBOX ||
      uMsg == WM_CTLCOLORSCROLLBAR || uMsg == WM_CTLCOLORSTATIC || uMsg == WM_PARENTNOTIFY) {
    // ATL clears this flag when the message names no control. A reflected WM_NOTIFY reaches the
    // file lists as OCM_NOTIFY.
    BOOL handled = TRUE;
    lResult = ReflectNotifications(uMsg, wParam, lParam, handled);
    if (handled) return TRUE;
  }
  (void)hWnd;
  return FALSE;
}
