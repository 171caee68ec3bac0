/*
 * Builds and runs one main window of the uploader: bars, a splitter with a tree on the left and a
 * content pane on the right, and the routing between them. Create assembles the parts in a fixed
 * order and then navigates to the start location. The selected tree row decides the title, the
 * small icon and the toolbar mode, which the idle handler refreshes. Commands and state queries
 * try the window's own switch first, then the content pane or the splitter. Size and position
 * changes save the layout, while destruction saves the tree state and tells the main frame.
 */
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"

#include "core/state/disk_info.hpp"
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/fit_rect_to_monitor.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/user_action_history.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/ui_runtime.hpp"
#include "win/SarvelUploader/telemetry/problem_report.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_status_bar.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_toolbar.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <uxtheme.h>
#include <shellapi.h>

#include <algorithm>
#include <set>

namespace Cmd = MainWindowCommand;

namespace {

constexpr UINT StatusBarStyle = 0x56000100;
constexpr UINT RebarStyle = 0x56002240;
constexpr UINT SplitterStyle = 0x56000000;
constexpr UINT CommandBarStyle = 0x5600184C;

// Commands the main window hands to the content pane rather than the splitter.
bool IsContentPaneCommand(UINT command) {
  // Execution and state queries both use this test, so a command is greyed or checked by the same
  // window that would run it. The stop and start commands get this far only when HandleOwnCommand
  // or HandleOwnState declined them for want of a task manager. Both ends of the column range are
  // included.
  return command == Cmd::SortAscending || command == Cmd::SortDescending || command == Cmd::StopAllTasks ||
         command == Cmd::StartAllTasks || (command >= Cmd::SortByColumnFirst && command <= Cmd::SortByColumnLast);
}

void LogMainMenuAction(const char* text) { Logging::WriteGuiLogLine(text); }

// Windows 7 exactly: the menu goes into the rebar as a band there.
bool IsExactlyWindows7() { return Util::IsWindowsVersionAtLeast(6, 1, 0) && !Util::IsWindowsVersionAtLeast(6, 2, 0); }

// Adds to the set and leaves what is already in it, so the caller can put further ids beside those
// of the menu.
void CollectMenuBarCommands(HMENU menu, std::set<UINT>& ids) {
  const std::set<UINT> found = Util::CollectMenuCommands(menu);
  ids.insert(found.begin(), found.end());
}


}  // namespace

CUploaderMainWindow::CUploaderMainWindow() {
  // The bars' common controls, once per process.
  static const bool initialised = [] {
    // The static initialiser runs at the first construction only, and its result is kept even if
    // the call fails, so later windows do not try again.
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_BAR_CLASSES | ICC_COOL_CLASSES | ICC_WIN95_CLASSES};
    return ::InitCommonControlsEx(&init) != FALSE;
  }();
  (void)initialised;
}

// DestroyWindow delivers WM_DESTROY before it returns, so OnDestroyWindow still finds the tree,
// splitter and uploader pointers alive. The history was given a pointer to this window and is
// released next, ahead of the remaining members.
CUploaderMainWindow::~CUploaderMainWindow() {
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
  m_history.reset();
  // This icon belongs to the window object (see UpdateTitleAndIcon) and is freed only after the
  // window that displayed it is gone.
  if (m_smallIcon) ::DestroyIcon(m_smallIcon);
  // Popups the bar took went with it; the ones it never took go here.
  if (!m_menuBar) {
    if (m_fileMenu) ::DestroyMenu(m_fileMenu);
    if (m_sortMenu) ::DestroyMenu(m_sortMenu);
  }
}

// Returns false when the uploader, the main frame or the window itself is lacking. Each step below
// uses handles made by the ones before it, so the order matters: frame, rebar, menu, toolbar,
// status bar, splitter, panes, layout, navigation, and the visible window last.
bool CUploaderMainWindow::Create(Uploader::IUploader* uploader, const Uploader::MainWindowStartParams& params) {
  // Holds m_creating at true for the whole of Create and puts the former value back on every
  // return path. While it is set, SaveDisplayInfo writes nothing, WM_SIZE is not counted and
  // NavigateTo does not raise m_navigations, so the sizes passed through during set-up never
  // replace the stored layout.
  struct CreatingScope {
    bool& flag;
    bool before;
    explicit CreatingScope(bool& f) : flag(f), before(f) { flag = true; }
    ~CreatingScope() { flag = before; }
  } scope(m_creating);

  if (!uploader || !GetMainFrame()) return false;
  m_uploader = uploader;
  m_params = params;

  // WM_CREATE arrives inside this call, so OnCreate has already registered the window with the
  // message loop when it returns.
  if (!CreateEx()) return false;

  // LR_SHARED leaves the icon in the system's ownership, so it must not be destroyed here, unlike
  // m_smallIcon.
  const HICON big = static_cast<HICON>(::LoadImageW(ATL::AtlModuleInstance(), MAKEINTRESOURCEW(IconResource), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                                                    LR_SHARED));
  if (big) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));

  // The rebar has to exist before CreateMenuBar and the toolbar step, since AddSimpleReBarBand
  // adds its bands to it.
  CreateSimpleReBar(RebarStyle, WTL::ATL_IDW_TOOLBAR);
  if (m_hWndToolBar) ::SetWindowTheme(m_hWndToolBar, L"", L"");

  // Bands are appended in call order, so where the menu is a band it comes before the toolbar.
  CreateMenuBar();

  m_toolbar = std::make_unique<CUploaderToolbar>();
  if (m_toolbar->Create(m_hWnd, this, uploader)) {
    DpiScale scale;
    AddSimpleReBarBand(m_toolbar->m_hWnd, nullptr, TRUE, scale.ScaleX(2));
  }

  // The buffer starts empty, so a string that fails to load gives a blank status bar and not stray
  // characters.
  wchar_t status_text[128] = L"";
  ::LoadStringW(ATL::AtlModuleInstance(), WTL::ATL_IDS_IDLEMESSAGE, status_text, 128);
  m_hWndStatusBar = ::CreateStatusWindowW(StatusBarStyle, status_text, m_hWnd, WTL::ATL_IDW_STATUS_BAR);
  if (m_hWndStatusBar) {
    m_statusBar = std::make_unique<CUploaderStatusBar>();
    m_statusBar->Attach(m_hWndStatusBar, this, uploader);
    ::ShowWindow(m_hWndStatusBar, SW_SHOW);
  }

  // The splitter comes first because the tree is created as a child of its window and the content
  // pane is given it as host and parent.
  m_splitter = std::make_unique<CUploaderSplitterWindow>(this);
  m_splitter->Create(m_hWnd, ATL::CWindow::rcDefault, nullptr, SplitterStyle, 0, CUploaderSplitterWindow::ControlId);
  m_splitter->SetSplitterExtendedStyle(0);
  m_splitter->m_cxySplitBar = CUploaderSplitterWindow::BarWidth;
  m_splitter->m_cxyMin = CUploaderSplitterWindow::MinPaneSize;

  m_contentPane = std::make_unique<CUploaderContentPane>();
  m_contentPane->SetPreserverHost(m_splitter.get());
  m_contentPane->Create(m_splitter.get(), uploader, this);
  m_tree = std::make_unique<CUploaderTreeView>();
  m_tree->Create(m_splitter->m_hWnd, uploader, this);
  m_splitter->SetPanes(m_tree.get(), m_contentPane.get());

  // The lists take their row height from the tree, which can be asked only once its window exists.
  // A reply of 0 leaves the content pane's own height in place.
  if (m_tree->m_hWnd) {
    const int row = static_cast<int>(m_tree->SendMessage(TVM_GETITEMHEIGHT, 0, 0));
    if (row > 0) m_contentPane->SetRowHeight(row);
  }

  m_splitter->SetSplitterPanes(m_tree->m_hWnd, m_contentPane->m_hWnd, false);
  // The frame's layout gives m_hWndClient the area that the bars leave free, so it must be set
  // before UpdateLayout.
  m_hWndClient = m_splitter->m_hWnd;
  UpdateLayout();

  // The uploader's copy is only the fallback; a value in the main frame's holder replaces it.
  Uploader::CUploaderDisplayInfo info = m_uploader->GetDisplayInfo();
  if (Uploader::CUploaderDisplayInfoHolder* holder = GetDisplayInfoHolder())
    if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;
  // The lists' default columns share the right pane's width: the hidden
  // window takes its placed size first, so that they fit the window shown
  // and not the size the system gives a new window.
  if (!info.mainWindow.maximized) {
    const RECT placed = FitRectToMonitor(info.mainWindow.windowRect);
    // Neither SWP_SHOWWINDOW nor activation is asked for, so the window is sized while it stays
    // hidden.
    SetWindowPos(nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
  }
  // A negative stored width becomes 0. This matters for -1 in particular, which WTL's splitter
  // takes as a request for its default position.
  m_splitter->SetSplitterPos(std::max(0, info.mainWindow.navigationPaneWidth), true);
  m_splitter->FitViewsToPane();

  UpdateTitleAndIcon();
  InitNavigation(params);

  // The holder is read a second time so that a placement stored since the first read is the one
  // applied. This window cannot have written it, because m_creating still blocks SaveDisplayInfo.
  if (Uploader::CUploaderDisplayInfoHolder* holder = GetDisplayInfoHolder())
    if (const Uploader::CUploaderDisplayInfo* held = holder->Get()) info = *held;
  if (info.mainWindow.maximized) {
    ShowWindow(SW_SHOWMAXIMIZED);
  } else {
    const RECT placed = FitRectToMonitor(info.mainWindow.windowRect);
    SetWindowPos(nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_NOZORDER | SWP_SHOWWINDOW);
  }
  return true;
}

// Makes the sort and file popups, then builds the bar around them. The sort menu is filled without
// a provider because there is no content pane yet; InitNavigation fills it again. If the bar
// cannot be built, m_menuBar stays null, and that tells the destructor to free the two popups
// itself.
void CUploaderMainWindow::CreateMenuBar() {
  m_sortMenu = ::CreatePopupMenu();
  FillSortMenu(m_sortMenu, nullptr);
  m_fileMenu = ::CreatePopupMenu();
  FillFileMenu(m_fileMenu);
  m_menuBar = MainMenus::BuildMainMenu(m_fileMenu, m_sortMenu);
  if (!::IsMenu(m_menuBar)) {
    m_menuBar = nullptr;
    return;
  }
  if (IsExactlyWindows7()) {
    // Success needs both the command bar window and the attached menu. If either fails, control
    // drops to SetMenu and the window gets an ordinary menu.
    if (m_commandBar.Create(m_hWnd, ATL::CWindow::rcDefault, CommandBarStyle) && m_commandBar.AttachMenu(m_menuBar)) {
      AddSimpleReBarBand(m_commandBar.m_hWnd, nullptr, TRUE, 0);
      return;
    }
  }
  SetMenu(m_menuBar);
}

// m_loopRegistered records that both registrations were made, so OnDestroyWindow removes them only
// in that case. The loop holds plain pointers to this object, which therefore must be taken out
// before the object dies.
LRESULT CUploaderMainWindow::OnCreate() {
  if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
    m_loopRegistered = true;
  }
  TelemetryManager::CountEvent(20289);
  return 0;
}

// Sets m_closing first, so that OnIdle and OnWindowPosChanged stop updating and no longer report
// this window as the active one. Windows sends WM_DESTROY to a parent before its children are
// destroyed, so the tree can still be asked for its state here.
void CUploaderMainWindow::OnDestroyWindow() {
  m_closing = true;
  KillTimer(UIUpdateTimer);
  if (m_loopRegistered) {
    if (WTL::CMessageLoop* loop = GetAppModule().GetMessageLoop()) {
      loop->RemoveMessageFilter(this);
      loop->RemoveIdleHandler(this);
    }
    m_loopRegistered = false;
  }
  // Only the tree half is saved now; position, pane width and columns were saved as the window
  // moved or changed size.
  if (GetDisplayInfoHolder()) SaveDisplayInfo(true);
  // The message is posted, not sent, so the frame does not react from inside this window's own
  // WM_DESTROY.
  if (CMainFrame* frame = GetMainFrame())
    if (::IsWindow(frame->GetWindow())) ::PostMessageW(frame->GetWindow(), ClosedMessage, 0, 0);
}

// ---- The interface ---------------------------------------------------------

void CUploaderMainWindow::BringToForeground() { ::SetForegroundWindow(m_hWnd); }

// While the command bar has the focus, this gives the window that the bar remembers as the focus
// owner before it. With an ordinary menu there is no command bar window and the answer is null.
HWND CUploaderMainWindow::GetMenuFocusWindow() const {
  if (m_commandBar.m_hWnd && ::GetFocus() == m_commandBar.m_hWnd) return m_commandBar.m_hWndFocus;
  return nullptr;
}

// The leading :: selects the free function of the same name; without it, name lookup would stop at
// this member.
int CUploaderMainWindow::SelectedTreeKind() const { return ::SelectedTreeKind(m_tree.get()); }

bool CUploaderMainWindow::HasSelectedTreeNode() const {
  return m_tree && m_tree->m_hWnd && m_tree->GetSelectedNode() != nullptr;
}

bool CUploaderMainWindow::IsTasksSelected() const { return SelectedTreeKind() == +TreeItemKind::Tasks; }
bool CUploaderMainWindow::IsQuickAccessSelected() const { return SelectedTreeKind() == +TreeItemKind::Favorites; }

boost::shared_ptr<Uploader::IUploaderMainWindow::Node> CUploaderMainWindow::GetSelectedTreeNode() const {
  return HasSelectedTreeNode() ? m_tree->GetSelectedNode() : boost::shared_ptr<Node>();
}

// The quick access row is let through even without a node of its own, because its view can have
// selected items. A row with neither, or a pane that shows no files view, gives an empty set.
std::set<boost::shared_ptr<Uploader::IUploaderMainWindow::Node>> CUploaderMainWindow::GetSelectedNodes() const {
  if (!HasSelectedTreeNode() && !IsQuickAccessSelected()) return {};
  CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
  return view ? view->GetSelectedNodes() : std::set<boost::shared_ptr<Node>>();
}

// Null when there is no main frame, so callers have to test the result.
Uploader::CUploaderDisplayInfoHolder* CUploaderMainWindow::GetDisplayInfoHolder() {
  CMainFrame* frame = GetMainFrame();
  return frame ? &frame->GetDisplayInfoHolder() : nullptr;
}

// Saves one half of the layout at a time: the tree half when tree_state is true, otherwise pane
// width, columns and placement. It copies the held record, changes its half and writes the whole
// record back, so the other half survives. Nothing is written during Create or while the holder
// has no record.
void CUploaderMainWindow::SaveDisplayInfo(bool tree_state) {
  if (m_creating || !m_hWnd || !::IsWindow(m_hWnd) || !m_uploader) return;
  Uploader::CUploaderDisplayInfoHolder* holder = GetDisplayInfoHolder();
  if (!holder || !holder->Get()) return;
  Uploader::CUploaderDisplayInfo info = *holder->Get();
  Uploader::CUploaderMainWindowDisplayInfo& window = info.mainWindow;
  if (tree_state) {
    // False stands when there is no tree or no quick access row.
    window.diskTreeExpanded = false;
    if (m_tree && m_tree->m_hWnd) {
      if (HTREEITEM quick = m_tree->GetQuickAccessItem()) {
        const UINT state = static_cast<UINT>(m_tree->SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(quick),
                                                                 TVIS_EXPANDED));
        const bool has_child = m_tree->SendMessage(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(quick)) != 0;
        // A row without children cannot show as expanded, so it is stored as expanded. For
        // example, no children gives true, children under a closed row give false, and children
        // under an open row give true.
        window.diskTreeExpanded = (state & TVIS_EXPANDED) != 0 || !has_child;
      }
    }
    // The quick-access view's groups keep their stored state until that view lands.
  } else {
    if (m_splitter && m_splitter->m_hWnd) window.navigationPaneWidth = m_splitter->GetSplitterPos();
    if (m_contentPane) m_contentPane->SaveColumnWidths(window);
    WINDOWPLACEMENT placement = {sizeof(placement)};
    if (GetWindowPlacement(&placement)) {
      window.maximized = placement.showCmd == SW_SHOWMAXIMIZED;
      // A minimised window reports its iconic position, so the rectangle stored earlier is kept
      // until the window is restored.
      if (placement.showCmd != SW_SHOWMINIMIZED && placement.showCmd != SW_MINIMIZE && !IsIconic())
        GetWindowRect(&window.windowRect);
    }
  }
  // The holder and the uploader get the same record and so stay in step.
  holder->Set(info);
  m_uploader->SetDisplayInfo(info);
}

// Works out the small icon and the caption from the selected tree row. The counter goes up even
// when the guard below returns early.
void CUploaderMainWindow::UpdateTitleAndIcon() {
  ++m_titleUpdates;
  if (!m_uploader || !m_hWnd) return;
  if (m_tree && m_tree->m_hWnd) {
    if (HICON icon = m_tree->GetSelectedIcon()) {
      // The new icon is set before the old one is destroyed, so the window never refers to a dead
      // handle. Ownership passes to m_smallIcon, so the code depends on GetSelectedIcon handing
      // over an icon that the caller may destroy.
      SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      if (m_smallIcon) ::DestroyIcon(m_smallIcon);
      m_smallIcon = icon;
    }
  }
  std::wstring title;
  // SelectedTreeKind returns an int, and the unary plus gives the enumerators a matching integer
  // form for the case labels.
  switch (SelectedTreeKind()) {
    case +TreeItemKind::Tasks:
      title = Localization::GetString(30771);
      break;
    case +TreeItemKind::Trash:
      title = Localization::GetString(31283);
      break;
    case +TreeItemKind::PinnedFolder:
    case +TreeItemKind::RecentFolder:
    case +TreeItemKind::DiskFolder: {
      const boost::shared_ptr<Node> node = GetSelectedTreeNode();
      // A folder row whose node is gone falls back to the general title.
      title = node ? node->data.displayName : Localization::GetString(30769);
      break;
    }
    default:
      title = Localization::GetString(30769);
      break;
  }
  // The suffix needs a started core that is not connected. Before the core starts, the plain title
  // is shown even though there is no connection.
  if (!m_uploader->IsConnected() && m_uploader->IsCoreStarted()) title += L" " + Localization::GetString(30770);
  SetWindowTextW(title.c_str());
}

bool CUploaderMainWindow::SelectTreeNodeOf(const boost::shared_ptr<Node>& node) {
  return m_tree && m_tree->m_hWnd && node && m_tree->SelectNode(node);
}

void CUploaderMainWindow::FocusShownFilesView() {
  CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
  if (view && view->m_hWnd) ::SetFocus(view->m_hWnd);
}

// Goes to a path in one of two ways: selects the node's own row in the tree, or, with
// select_in_parent, opens the parent folder and selects the node in the file list. An unknown path
// returns false before anything has changed.
bool CUploaderMainWindow::NavigateTo(const std::string& cloud_path, bool select_in_parent, bool focus_tree) {
  if (!m_uploader) return false;
  Uploader::IDiskContent* content = m_uploader->GetDiskContent();
  const boost::shared_ptr<Node> node = content ? content->FindNode(cloud_path) : boost::shared_ptr<Node>();
  if (!node) return false;
  // Counted for the places asked from outside; the start location is not one.
  if (!m_creating) ++m_navigations;
  // The path is recorded before the selection is tried, so it is kept even if the selection then
  // fails.
  RecordNavigation(cloud_path);
  auto focus = [&] {
    if (focus_tree && m_tree && m_tree->m_hWnd) ::SetFocus(m_tree->m_hWnd);
    else if (!focus_tree) FocusShownFilesView();
  };
  if (select_in_parent) {
    // The parent is held weakly. A node without a living parent cannot be shown this way, and the
    // call fails without touching the window.
    const boost::shared_ptr<Node> parent = node->parent.lock();
    if (!parent || !SelectTreeNodeOf(parent)) return false;
    // The view is fetched after the parent has been selected, because that selection decides which
    // view the pane shows.
    CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
    if (!view) return false;
    if (IsIconic()) ShowWindow(SW_RESTORE);
    ::SetActiveWindow(m_hWnd);
    view->SelectNode(node);
    focus();
    return true;
  }
  // SetForegroundWindow does not restore a minimised window, so that is done first.
  if (IsIconic()) ShowWindow(SW_RESTORE);
  BringToForeground();
  const bool selected = SelectTreeNodeOf(node);
  focus();
  return selected;
}

void CUploaderMainWindow::RecordNavigation(const std::string& cloud_path) { m_shownPath = cloud_path; }

// Selects a folder under quick access by node and kind. Unlike NavigateTo, it neither records the
// path nor counts the navigation, and it gives the tree the focus before it selects.
bool CUploaderMainWindow::NavigateToQuickAccessFolder(const std::string& cloud_path, std::int32_t kind) {
  if (!m_uploader) return false;
  Uploader::IDiskContent* content = m_uploader->GetDiskContent();
  const boost::shared_ptr<Node> node = content ? content->FindNode(cloud_path) : boost::shared_ptr<Node>();
  if (!node || !m_tree || !m_tree->m_hWnd) return false;
  ::SetFocus(m_tree->m_hWnd);
  return m_tree->SelectQuickAccessNode(node, kind);
}

// Selects the tasks row and, when a task is given, that task in the upper list. An empty pointer
// is valid and selects the row alone, as InitNavigation does. False means the row or the task view
// could not be reached.
bool CUploaderMainWindow::SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>& task) {
  if (!m_tree || !m_tree->m_hWnd) return false;
  ::SetFocus(m_tree->m_hWnd);
  HTREEITEM tasks = m_tree->GetTasksItem();
  if (!tasks) return false;
  // The tree notifies its parent before this message returns, and the IsTaskViewShown test below
  // relies on the pane having switched by then.
  m_tree->SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(tasks));
  m_tree->SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(tasks));
  if (!m_contentPane || !m_contentPane->IsTaskViewShown()) return false;
  if (task && m_contentPane->GetTaskView()) m_contentPane->GetTaskView()->UpperList().SelectTask(task->id);
  return true;
}

bool CUploaderMainWindow::SelectQuickAccessNode() {
  if (!m_tree || !m_tree->m_hWnd) return false;
  ::SetFocus(m_tree->m_hWnd);
  HTREEITEM quick = m_tree->GetQuickAccessItem();
  if (!quick) return false;
  m_tree->SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(quick));
  m_tree->SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(quick));
  return true;
}

// The history entry is made first and the title follows. m_history is null until InitNavigation,
// so an earlier call only updates the title.
void CUploaderMainWindow::ShowFolder(const boost::shared_ptr<Node>& folder) {
  if (m_history) m_history->CreateOpenFolder(folder);
  UpdateTitleAndIcon();
}

void CUploaderMainWindow::ShowQuickAccessFolder(const boost::shared_ptr<Node>& folder, std::int32_t kind) {
  if (m_history) m_history->CreateOpenFavoritesFolder(kind, folder);
  UpdateTitleAndIcon();
}

void CUploaderMainWindow::ShowTasks() {
  if (m_history) m_history->CreateOpenTasks();
  UpdateTitleAndIcon();
}

void CUploaderMainWindow::ShowQuickAccess() {
  if (m_history) m_history->CreateOpenFavorites();
  UpdateTitleAndIcon();
}

// Showing the trash adds no history entry, so Back and Forward never stop there through this call.
void CUploaderMainWindow::ShowTrash() { UpdateTitleAndIcon(); }

IListViewItemSortingManager* CUploaderMainWindow::GetSortMenuProvider() const {
  return m_contentPane ? m_contentPane->GetShownSortProvider() : nullptr;
}

// Merges bursts of requests: the first starts the timer, and further ones return at once until
// OnIdle clears the flag. Three requests within one delay therefore cause one update. If OnIdle
// runs before the timer, the timer finds the flag cleared and does nothing.
void CUploaderMainWindow::RequestUIUpdate() {
  if (m_uiUpdatePending || !m_hWnd) return;
  m_uiUpdatePending = true;
  SetTimer(UIUpdateTimer, UIUpdateDelayMs);
}

void CUploaderMainWindow::OnDiskInfoChanged() {
  if (m_tree && m_tree->m_hWnd) m_tree->RefreshTrashItem();
}

void CUploaderMainWindow::UpdateTasksNode() {
  if (m_tree && m_tree->m_hWnd) m_tree->UpdateTasksNode();
}

// Runs at the end of Create, when the panes exist. The sort menu can now be filled from the shown
// view, and the history is created before the first selection so that the start location can be
// recorded too.
void CUploaderMainWindow::InitNavigation(const Uploader::MainWindowStartParams& params) {
  FillSortMenu(m_sortMenu, GetSortMenuProvider());
  m_history = boost::make_shared<CUserActionHistory>(this);
  switch (params.kind) {
    case Uploader::MainWindowStartParams::QuickAccess:
      SelectQuickAccessNode();
      break;
    case Uploader::MainWindowStartParams::Transfers:
      SelectTasksNode(boost::shared_ptr<sarvel::core::detail::task2>());
      break;
    default: {
      // With select set, the item is picked inside its parent folder and the file list gets the
      // focus; otherwise its own row is opened and the tree gets the focus.
      const bool select = params.select != 0;
      NavigateTo(params.cloud_path, select, !select);
      // NavigateTo may return before it sets the focus, for instance when the path is unknown, so
      // the list is focused here in either case.
      if (select) FocusShownFilesView();
      break;
    }
  }
}

// False while there is no history, which is why the Back and Next commands may use m_history
// without a further test.
bool CUploaderMainWindow::CanGoBack() const { return m_history && m_history->CanGoBack(); }
bool CUploaderMainWindow::CanGoForward() const { return m_history && m_history->CanGoForward(); }

// ---- News, placement, colours ----------------------------------------------

void CUploaderMainWindow::SetNewsItem(const boost::shared_ptr<NewsItem>& item) {
  // The pane is told first, even when the item is empty, so an empty item still reaches it. Only a
  // real item that the pane accepted goes on to the width check.
  if (!m_contentPane || !m_contentPane->SetNewsItem(item) || !item || !m_splitter) return;
  const RECT& bar = m_splitter->m_rcSplitter;
  int width = 0;
  // Measures the right pane. If the splitter area runs from 0 to 800, the bar stands at 250, is 4
  // wide and has no edge, the pane is 546 wide. If 600 were wanted, the window would grow by 54.
  // With only the right pane showing, the whole 800 counts; with only the left one, nothing is
  // resized.
  if (m_splitter->m_nSinglePane == WTL::SPLIT_PANE_NONE)
    width = bar.right - (bar.left + m_splitter->GetSplitterPos() + m_splitter->m_cxySplitBar + m_splitter->m_cxyBarEdge);
  else if (m_splitter->m_nSinglePane == WTL::SPLIT_PANE_RIGHT)
    width = bar.right - bar.left;
  else
    return;
  DpiScale scale;
  const int wanted = scale.ScaleX(NewsMinRightPaneWidth);
  if (width >= wanted) return;
  RECT rect = {};
  GetWindowRect(&rect);
  // The top left corner and the height stay as they are, and the window only ever gets wider here.
  SetWindowPos(nullptr, 0, 0, rect.right - rect.left + (wanted - width), rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOMOVE);
}

bool CUploaderMainWindow::ShowNews(const boost::shared_ptr<NewsItem>& item) {
  SetNewsItem(item);
  return true;
}

// When no folder is selected or the folder has no path, the earlier registration is left as it
// was.
void CUploaderMainWindow::SyncOverlayRegistration() {
  const boost::shared_ptr<Node> folder = GetSelectedTreeNode();
  if (!m_uploader || !folder) return;
  const boost::optional<std::string> path = Uploader::GetNodePath(folder);
  if (path) m_uploader->UpdateWindowOverlayFolder(this, *path, *path);
}

void CUploaderMainWindow::OnWindowPosChanged(const WINDOWPOS& pos) {
  // Only position and size are compared, so a change in z-order alone does not cause a save.
  if (pos.x != m_lastWindowPos.x || pos.y != m_lastWindowPos.y || pos.cx != m_lastWindowPos.cx ||
      pos.cy != m_lastWindowPos.cy) {
    m_lastWindowPos = pos;
    if (m_splitter && m_splitter->m_hWnd) m_splitter->SetSplitterPos(m_splitter->GetSplitterPos(), false);
    SaveDisplayInfo(false);
  }
  // This part runs for z-order changes too, so a window brought to the front becomes the active
  // one without having moved.
  if (!m_closing && m_uploader) {
    try {
      m_uploader->SetActiveMainWindow(boost::weak_ptr<Uploader::IUploaderMainWindow>(shared_from_this()));
    } catch (const boost::bad_weak_ptr&) {
      // Not owned by a shared pointer yet (the holder takes it after Create).
    }
  }
}

void CUploaderMainWindow::OnSysColorChange() {
  if (m_toolbar && m_toolbar->m_hWnd) m_toolbar->UpdateImageLists();
}

// ---- Commands ----------------------------------------------------------------

void CUploaderMainWindow::OpenAnotherWindow() {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  // Transfers is the starting value and stays for rows that have no node and are not quick access.
  // A selected node takes precedence and supplies its path, or an empty path if it has none.
  Uploader::MainWindowStartParams params(Uploader::MainWindowStartParams::Transfers, 0, std::string());
  if (const boost::shared_ptr<Node> node = GetSelectedTreeNode()) {
    params.kind = Uploader::MainWindowStartParams::DiskFolder;
    params.cloud_path = node->data.GetPath().value_or(std::string());
  } else if (IsQuickAccessSelected()) {
    params.kind = Uploader::MainWindowStartParams::QuickAccess;
  }
  frame->OpenMainWindow(params);
}

// Refreshes three things independently: the open tree folders, the disk information and the shown
// file list. A missing one is skipped and the others still run.
void CUploaderMainWindow::OnRefresh() {
  TelemetryManager::CountEvent(20034);
  LogMainMenuAction("MainMenu/View/Refresh");
  if (m_tree && m_tree->m_hWnd && HasSelectedTreeNode()) m_tree->RefreshOpenFolders();
  if (GetMainFrame() && m_uploader) {
    // The callback is empty, so nothing here waits for the result.
    if (const auto disk = m_uploader->GetDiskInfo()) disk->refresh(sarvel::core::detail::disk_info_callback(), true);
  }
  if (CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr) {
    view->Refresh();
    ::RedrawWindow(view->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
}

void CUploaderMainWindow::OnHelp() {
  // A negative value means the key was down when the current message was queued; Ctrl turns the
  // help command into the problem reporter.
  if (::GetKeyState(VK_CONTROL) < 0) {
    LogMainMenuAction("MainMenu/Help/Show Help + Ctrl");
    const auto& auth = Settings::SettingsManager::Instance().LastAuth;
    const std::string login = auth.LastUserName.Get();
    const std::string uid = auth.UserId();
    LaunchProblemReporter(std::wstring(login.begin(), login.end()), std::wstring(uid.begin(), uid.end()), false, false);
    return;
  }
  TelemetryManager::CountEvent(20039);
  LogMainMenuAction("MainMenu/Help/Show Help");
  const std::wstring address = Localization::GetString(30003);
  // Only a web address from the tables is handed to the shell.
  if (address.rfind(L"https://", 0) == 0 || address.rfind(L"http://", 0) == 0)
    ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Returns true when the command is finished with, even if there was nothing to do. False lets
// ProcessWindowMessage offer it to the content pane or the splitter. HandleOwnState covers the
// same commands and has to be kept in step with this switch.
bool CUploaderMainWindow::HandleOwnCommand(UINT command) {
  CMainFrame* frame = GetMainFrame();
  switch (command) {
    case Cmd::CloseWindow:
      TelemetryManager::CountEvent(20024);
      LogMainMenuAction("MainMenu/File/Close Window");
      // OnDestroyWindow has run in full by the time this returns, so nothing after it may use the
      // window.
      DestroyWindow();
      return true;
    case Cmd::LogOut:
      TelemetryManager::CountEvent(20025);
      LogMainMenuAction("MainMenu/File/Logout");
      // Logging out and exiting concern the whole program, so they are posted to the main frame
      // and this window does not close itself.
      if (frame) ::PostMessageW(frame->GetWindow(), WM_COMMAND, 20007, 0);
      return true;
    case Cmd::Exit:
      TelemetryManager::CountEvent(20026);
      LogMainMenuAction("MainMenu/File/Exit");
      if (frame) ::PostMessageW(frame->GetWindow(), WM_CLOSE, 0, 0);
      return true;
    case Cmd::EmptyTrash:
      if (!m_uploader) return false;
      TelemetryManager::CountEvent(20084);
      LogMainMenuAction("ContextMenu/SideBar/Clear Trash");
      m_uploader->EmptyTrash();
      return true;
    case Cmd::StopAllTasks:
    case Cmd::StartAllTasks: {
      Uploader::ITaskManager* tasks = m_uploader ? m_uploader->GetTaskManager() : nullptr;
      // Without a task manager the command counts as unhandled and goes on to the content pane.
      if (!tasks) return false;
      if (command == Cmd::StopAllTasks) {
        TelemetryManager::CountEvent(20121);
        tasks->StopAllTasks();
      } else {
        TelemetryManager::CountEvent(20122);
        tasks->StartAllTasks();
      }
      return true;
    }
    case Cmd::Back:
      TelemetryManager::CountEvent(20036);
      LogMainMenuAction("MainMenu/View/History/Back");
      // An empty history still counts as handled, so the command is not passed on to another
      // window.
      if (CanGoBack()) m_history->Back();
      return true;
    case Cmd::Next:
      TelemetryManager::CountEvent(20037);
      LogMainMenuAction("MainMenu/View/History/Forward");
      if (CanGoForward()) m_history->Forward();
      return true;
    case Cmd::Refresh:
      OnRefresh();
      return true;
    case Cmd::ShowFileExtensions: {
      auto& hide = Settings::SettingsManager::Instance().Advanced.HideExtensions;
      // The setting is the reverse of the menu item: with hiding on, the item is unchecked, and
      // choosing it turns hiding off, after which HandleOwnState reports it as checked.
      hide.Assign(!hide.Get());
      return true;
    }
    case Cmd::ShowDropZone: {
      TelemetryManager::CountEvent(20035);
      LogMainMenuAction("MainMenu/View/Show DropZone");
      const bool shown = Settings::SettingsManager::Instance().General.ShowDropZone.Get();
      // The present setting picks which of the two commands the frame receives; the setting itself
      // is not changed here.
      if (frame) ::PostMessageW(frame->GetWindow(), WM_COMMAND, shown ? 20006 : 20005, 0);
      return true;
    }
    case Cmd::ShowHelp:
      OnHelp();
      return true;
    case Cmd::About:
      ShowAboutDialog(m_hWnd);
      return true;
    case Cmd::Settings:
      TelemetryManager::CountEvent(20023);
      LogMainMenuAction("MainMenu/File/Settings");
      Settings::SettingsManager::Instance().ShowSettingsDialog(0);
      return true;
    case Cmd::OpenNewWindow:
      OpenAnotherWindow();
      return true;
    case Cmd::ToolbarMenuDropDown:
      return true;
    default:
      return false;
  }
}

// Fills in the state and returns true for the commands that this window answers itself. False
// sends the query to the same target that would be given the command.
bool CUploaderMainWindow::HandleOwnState(UINT command, CommandUIState& state) const {
  switch (command) {
    case Cmd::CloseWindow:
    case Cmd::LogOut:
    case Cmd::Exit:
    case Cmd::Refresh:
    case Cmd::ShowHelp:
    case Cmd::About:
    case Cmd::Settings:
    case Cmd::OpenNewWindow:
    case Cmd::ToolbarMenuDropDown:
      state.enabled = true;
      return true;
    case Cmd::EmptyTrash:
      state.enabled = m_uploader != nullptr;
      return true;
    case Cmd::StopAllTasks:
    case Cmd::StartAllTasks:
      if (!m_uploader || !m_uploader->GetTaskManager()) return false;
      state.enabled = true;
      return true;
    case Cmd::Back:
      state.enabled = CanGoBack();
      return true;
    case Cmd::Next:
      state.enabled = CanGoForward();
      return true;
    case Cmd::ShowFileExtensions:
      state.enabled = true;
      state.checked = !Settings::SettingsManager::Instance().Advanced.HideExtensions.Get();
      return true;
    case Cmd::ShowDropZone:
      state.enabled = true;
      state.checked = Settings::SettingsManager::Instance().General.ShowDropZone.Get();
      return true;
    default:
      return false;
  }
}

// Every popup is counted, but only the File menu is rebuilt. It is filled afresh each time it
// opens, and then the items of the shown view's own menu are merged in, so they fit the current
// selection.
void CUploaderMainWindow::OnInitMenuPopup(HMENU popup) {
  TelemetryManager::CountEvent(20303);
  LogMainMenuAction("Popup MainMenu Submenu");
  if (popup != m_fileMenu) return;
  FillFileMenu(m_fileMenu);
  ContextMenuRequest request;
  request.sender = m_hWnd;
  request.code = ContextMenuRequest::ShownViewMenu;
  // With no answer from a view, the File menu keeps just its standard items.
  if (!Util::SendRequest(m_hWnd, request)) {
    Util::CleanUpMenu(m_fileMenu);
    return;
  }
  // The menu handle comes back in data1 and from here on belongs to this method. A missing menu is
  // replaced by an empty popup, so the steps below need no special case; its item count of 0 means
  // nothing is copied.
  HMENU returned = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request.data1));
  if (!::IsMenu(returned)) returned = ::CreatePopupMenu();
  std::set<UINT> bar_commands;
  // Commands that the bar already offers are taken out of the view's menu so they do not appear
  // twice. The bar's menu is found in the command bar when there is one, otherwise on the window.
  CollectMenuBarCommands(m_commandBar.m_hWnd && m_commandBar.GetMenu() ? m_commandBar.GetMenu() : GetMenu(), bar_commands);
  // The whole column range is added, the last id included, because the sort menu need not list
  // every column at this moment.
  for (UINT id = Cmd::SortByColumnFirst; id <= Cmd::SortByColumnLast; ++id) bar_commands.insert(id);
  Util::RemoveMenuCommands(returned, bar_commands);
  Util::RemoveMenuCommands(returned, {TaskListCommand::AutouploadSettings});
  if (::GetMenuItemCount(returned) > 0) {
    ::InsertMenuW(m_fileMenu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    Util::CopyMenu(m_fileMenu, returned);
  }
  Util::CleanUpMenu(m_fileMenu);
  ::DestroyMenu(returned);
}

// ---- Idle update and keys ----------------------------------------------------

void CUploaderMainWindow::UpdateToolbar() {
  // Saving to the computer takes precedence over online only when both are set.
  auto from_state = [](const SyncChoiceState& state) {
    if (state.saveToComputer) return 2;
    if (state.keepOnlineOnly) return 1;
    return 0;
  };
  // Mode 3 means tasks, and 0 to 2 follow the sync choice of the pane that was last active. 0 also
  // stands when there is no view, or when the disk root is shown with nothing selected.
  int mode = 0;
  if (IsTasksSelected()) {
    mode = 3;
  } else if (m_splitter && m_splitter->m_nDefActivePane == WTL::SPLIT_PANE_LEFT) {
    if (SelectedTreeKind() != +TreeItemKind::DiskRoot && m_tree && m_tree->m_hWnd) {
      const std::uint32_t flags = m_tree->GetSelectedSyncState();
      // The low flag wins over the other one: 0x101 gives 2, 0x100 alone gives 1, and 0 gives 0.
      mode = (flags & 0x1u) ? 2 : ((flags & 0x100u) ? 1 : 0);  // any not kept / any kept on the computer
    }
  } else if (m_splitter &&
             (m_splitter->m_nDefActivePane == WTL::SPLIT_PANE_RIGHT || m_splitter->m_nDefActivePane == WTL::SPLIT_PANE_NONE)) {
    CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
    if (view && !view->IsDiskRootWithoutSelection()) mode = from_state(view->GetSyncChoiceState(false));
  }
  m_toolbarMode = mode;
  if (!m_toolbar || !m_toolbar->m_hWnd) return;
  // The mode is set only when it differs, while the button states are refreshed on every pass.
  if (mode != m_toolbar->GetMode()) m_toolbar->SetMode(mode);
  Util::UpdateToolbarCommandStates(m_toolbar->m_hWnd);
}

// Called by the message loop when idle and also by the timer after RequestUIUpdate. Clearing the
// pending flag at the end lets the next request start a new timer.
BOOL CUploaderMainWindow::OnIdle() {
  if (!m_hWnd || m_closing) return FALSE;
  UpdateToolbar();
  if (m_statusBar && m_statusBar->m_hWnd) m_statusBar->UpdateContent();
  m_uiUpdatePending = false;
  return FALSE;
}

BOOL CUploaderMainWindow::PreTranslateMessage(MSG* msg) {
  if (!msg || !m_hWnd || !m_hAccel) return FALSE;
  // The message loop passes messages of every window it serves, so this test keeps keys meant for
  // another main window from running commands here. IsChild also accepts deeper descendants such
  // as the lists.
  if (msg->hwnd != m_hWnd && !IsChild(msg->hwnd)) return FALSE;
  wchar_t name[128] = L"";
  if (!msg->hwnd || ::GetClassNameW(msg->hwnd, name, 128) <= 0) name[0] = 0;
  // The rename box and every other edit keep Delete, Backspace, Enter and the clipboard keys.
  if (::lstrcmpiW(name, L"EDIT") == 0) return FALSE;
  return ::TranslateAcceleratorW(m_hWnd, m_hAccel, msg) != 0;
}

// ---- The message map ---------------------------------------------------------

BOOL CUploaderMainWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                               DWORD dwMsgMapID) {
  // TRUE ends the handling. A break passes the message on to the frame base and, for
  // notifications, back to the child control that sent it.
  switch (uMsg) {
    case WM_CREATE:
      lResult = OnCreate();
      return TRUE;
    case WM_DESTROY:
      OnDestroyWindow();
      lResult = 0;
      // WTL's frame windows can post a quit message from their own WM_DESTROY handler. Claiming
      // the message here keeps one closing window from ending the loop that the others share.
      return TRUE;
    case WM_SIZE:
      if (!m_creating) {
        TelemetryManager::CountEvent(20314);
        if (wParam == SIZE_MAXIMIZED) TelemetryManager::CountEvent(20312);
        if (wParam == SIZE_MINIMIZED) TelemetryManager::CountEvent(20313);
      }
      // The frame base must still see the size change, because it lays out the bars and the client
      // window.
      break;
    case WM_SYSCOLORCHANGE:
      OnSysColorChange();
      lResult = 0;
      return TRUE;
    case WM_GETMINMAXINFO:
      if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
        info->ptMinTrackSize.x = MinTrackWidth;
        info->ptMinTrackSize.y = MinTrackHeight;
      }
      lResult = 0;
      return TRUE;
    case WM_WINDOWPOSCHANGED:
      if (lParam) OnWindowPosChanged(*reinterpret_cast<const WINDOWPOS*>(lParam));
      // This message has to reach the default procedure, which produces WM_SIZE and WM_MOVE from
      // it; claiming it would stop the layout from following the window.
      break;
    case WM_TIMER:
      if (wParam == UIUpdateTimer) {
        // Windows timers repeat, so this one is stopped on its first tick.
        KillTimer(UIUpdateTimer);
        if (m_uiUpdatePending) OnIdle();
      }
      lResult = 0;
      return TRUE;
    case WM_INITMENUPOPUP:
      // The popup is filled first, so the menu helper sees its final items.
      OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
      Util::HandleMenuMessage(m_hWnd, uMsg, wParam, lParam, true, lResult);
      lResult = 0;
      return TRUE;
    case WM_UNINITMENUPOPUP:
      Util::HandleMenuMessage(m_hWnd, uMsg, wParam, lParam, true, lResult);
      lResult = 0;
      return TRUE;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
      if (Util::HandleMenuMessage(m_hWnd, uMsg, wParam, lParam, true, lResult)) return TRUE;
      break;
    case WM_COMMAND:
    case RoutedMessage::Command: {
      const UINT command = LOWORD(wParam);
      // A handled WM_COMMAND returns 0 by convention, while the routed form returns 1 so that its
      // sender can tell it from an unhandled one.
      const LRESULT handled = uMsg == WM_COMMAND ? 0 : 1;
      if (HandleOwnCommand(command)) {
        lResult = handled;
        return TRUE;
      }
      const HWND target = IsContentPaneCommand(command) ? (m_contentPane ? m_contentPane->m_hWnd : nullptr)
                                                        : (m_splitter ? m_splitter->m_hWnd : nullptr);
      if (target && Util::SendCommand(target, command, lParam)) {
        lResult = handled;
        return TRUE;
      }
      // An unclaimed routed command ends here with 0, whereas an unclaimed WM_COMMAND continues to
      // the frame base.
      if (uMsg == RoutedMessage::Command) {
        lResult = 0;
        return TRUE;
      }
      break;
    }
    case RoutedMessage::CommandState: {
      auto* state = reinterpret_cast<CommandUIState*>(lParam);
      if (!state) {
        lResult = 0;
        return FALSE;
      }
      const UINT command = LOWORD(wParam);
      if (HandleOwnState(command, *state)) {
        lResult = 1;
        return TRUE;
      }
      const HWND target = IsContentPaneCommand(command) ? (m_contentPane ? m_contentPane->m_hWnd : nullptr)
                                                        : (m_splitter ? m_splitter->m_hWnd : nullptr);
      // The result is 1 only if the target answered the query, so without a target the sender gets
      // 0.
      lResult = target && Util::QueryCommandState(target, command, *state) ? 1 : 0;
      return TRUE;
    }
    case RoutedMessage::Request: {
      auto* request = reinterpret_cast<ContextMenuRequest*>(wParam);
      if (request && m_splitter && m_splitter->m_hWnd && Util::SendRequest(m_splitter->m_hWnd, *request)) {
        // The flag behind lParam is optional and is written only on success, so the sender has to
        // clear it beforehand.
        if (lParam) *reinterpret_cast<std::uint32_t*>(lParam) = 1;
        lResult = 1;
        return TRUE;
      }
      lResult = 0;
      return TRUE;
    }
    default:
      break;
  }
  if (FrameBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
  if (uMsg == WM_NOTIFY || uMsg == WM_DRAWITEM || uMsg == WM_MEASUREITEM || uMsg == WM_DELETEITEM ||
      uMsg == WM_COMPAREITEM) {
    BOOL handled = TRUE;
    // Sends the message back to the child control it came from, so that control classes can deal
    // with their own notifications. handled turns false when no child can be found, as with an
    // owner-drawn menu item, and the default handling then applies.
    lResult = ReflectNotifications(uMsg, wParam, lParam, handled);
    if (handled) return TRUE;
  }
  return FALSE;
}
