#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"

#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_status_bar.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include <algorithm>

namespace Cmd = MainWindowCommand;

namespace {

const int ZoomLadder[] = {ViewMode::Details, ViewMode::MediumIcons, ViewMode::LargeIcons, ViewMode::ExtraLargeIcons};

bool IsViewModeCommand(UINT command) { return command >= Cmd::ViewTable && command <= Cmd::ViewExtraLargeIcons; }
bool IsZoomCommand(UINT command) { return command == Cmd::ZoomIn || command == Cmd::ZoomOut; }
bool IsLadderMode(int mode) { return std::find(std::begin(ZoomLadder), std::end(ZoomLadder), mode) != std::end(ZoomLadder); }

// Focus the list and, when nothing is selected there, its first item.
void FocusListWithFirstItem(HWND list) {
  if (!::IsWindow(list)) return;
  ::SetFocus(list);
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const int selected = static_cast<int>(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
  if (selected != 0 || count <= 0) return;
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
}

}  // namespace

int SelectedTreeKind(const CUploaderTreeView* tree) {
  if (!tree || !tree->m_hWnd) return 0;
  const auto item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree->m_hWnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? static_cast<int>(tree->GetItemKind(item)) : 0;
}

int ViewModeOfCommand(UINT command) {
  switch (command) {
    case Cmd::ViewTable: return ViewMode::Details;
    case Cmd::ViewMediumIcons: return ViewMode::MediumIcons;
    case Cmd::ViewLargeIcons: return ViewMode::LargeIcons;
    case Cmd::ViewExtraLargeIcons: return ViewMode::ExtraLargeIcons;
    default: return ViewMode::None;
  }
}

int StepViewMode(int mode, int step) {
  const auto found = std::find(std::begin(ZoomLadder), std::end(ZoomLadder), mode);
  if (found == std::end(ZoomLadder)) return ViewMode::None;
  const int index = std::clamp(static_cast<int>(found - std::begin(ZoomLadder)) + step, 0, 3);
  return ZoomLadder[index];
}

CUploaderSplitterWindow::CUploaderSplitterWindow(Uploader::IUploaderMainWindow* main_window)
    : CUploaderSplitterBase(true), m_mainWindow(main_window) {}

CUploaderSplitterWindow::~CUploaderSplitterWindow() = default;

void CUploaderSplitterWindow::SetPanes(CUploaderTreeView* tree, CUploaderContentPane* content) {
  m_tree = tree;
  m_contentPane = content;
  if (m_tree) m_tree->SetSplitter(this);
}

HWND CUploaderSplitterWindow::GetActivePane() const {
  switch (m_nDefActivePane) {
    case WTL::SPLIT_PANE_NONE:
    case WTL::SPLIT_PANE_RIGHT:
      return m_hWndPane[WTL::SPLIT_PANE_RIGHT];
    case WTL::SPLIT_PANE_LEFT:
      return m_hWndPane[WTL::SPLIT_PANE_LEFT];
    default:
      return nullptr;
  }
}

bool CUploaderSplitterWindow::FilesViewShown() const {
  return m_contentPane && (m_contentPane->IsFolderViewShown() || m_contentPane->IsQuickAccessViewShown());
}

int CUploaderSplitterWindow::ShownFilesViewMode() const {
  CUploaderFilesViewBase* view = m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
  return view ? view->GetViewMode() : ViewMode::None;
}

CUploaderFilesViewBase* CUploaderSplitterWindow::GetShownFilesViewForPreserver() const {
  return m_contentPane ? m_contentPane->GetShownFilesView() : nullptr;
}

void CUploaderSplitterWindow::SetPendingSelectionPreserver(std::shared_ptr<CSelectionPreserver> preserver) {
  m_pendingPreserver = std::move(preserver);
}

std::shared_ptr<CSelectionPreserver> CUploaderSplitterWindow::TakePendingSelectionPreserver() {
  return std::move(m_pendingPreserver);
}

void CUploaderSplitterWindow::ShowViewForSelection() {
  if (!m_contentPane) return;
  const int kind = SelectedTreeKind(m_tree);
  bool changed = false;
  switch (kind) {
    case 1:  // Tasks
      if (m_contentPane->GetTaskView()) changed = m_contentPane->ShowView(m_contentPane->GetTaskView()->m_hWnd, true);
      break;
    case 2:  // Quick access
      changed = m_contentPane->ShowQuickAccess(DiskTreeSettings::Instance().quickAccessViewMode);
      break;
    case 3:
    case 4:
    case 5:
    case 6: {
      const Uploader::DiskNodePtr node = m_tree->GetSelectedNode();
      if (!node) return;
      if (node->data.isContentLoaded) DiskTreeSettings::Instance().DetectMediaFolder(node);
      const boost::optional<std::string> path = node->data.GetPath();
      const int mode = path ? DiskTreeSettings::Instance().Find(*path).viewMode : ViewMode::Details;
      changed = m_contentPane->ShowFolder(node, mode);
      if (changed) {
        switch (m_contentPane->GetFolderView() ? m_contentPane->GetFolderView()->GetViewMode() : mode) {
          case ViewMode::Details: TelemetryManager::CountEvent(20206); break;
          case ViewMode::MediumIcons: TelemetryManager::CountEvent(20207); break;
          case ViewMode::LargeIcons: TelemetryManager::CountEvent(20208); break;
          case ViewMode::ExtraLargeIcons: TelemetryManager::CountEvent(20209); break;
          default: break;
        }
      }
      break;
    }
    default:
      changed = m_contentPane->ShowView(m_contentPane->GetPlaceholder(), false);
      break;
  }
  if (!changed || !m_mainWindow) return;
  auto* window = dynamic_cast<CUploaderMainWindow*>(m_mainWindow);
  if (!window) return;
  FillSortMenu(window->GetSortMenu(), m_mainWindow->GetSortMenuProvider());
  if (CUploaderStatusBar* status = window->GetStatusBar()) {
    if (status->m_hWnd) ::InvalidateRect(status->m_hWnd, nullptr, TRUE);
  }
}

void CUploaderSplitterWindow::FitViewsToPane() {
  if (!m_contentPane) return;
  UpdateSplitterLayout();
  int width = 0;
  if (m_nSinglePane == WTL::SPLIT_PANE_NONE)
    width = m_rcSplitter.right - (m_rcSplitter.left + m_xySplitterPos + m_cxySplitBar + m_cxyBarEdge);
  else if (m_nSinglePane == WTL::SPLIT_PANE_RIGHT)
    width = m_rcSplitter.right - m_rcSplitter.left;
  m_contentPane->FitViewsToWidth(std::max(0, width));
}

void CUploaderSplitterWindow::SetViewMode(int mode) {
  if (mode == ViewMode::None || !FilesViewShown()) return;
  if (mode == ShownFilesViewMode()) return;
  if (m_contentPane->IsFolderViewShown()) {
    const Uploader::DiskNodePtr node = m_tree ? m_tree->GetSelectedNode() : Uploader::DiskNodePtr();
    const boost::optional<std::string> path = node ? node->data.GetPath() : boost::none;
    if (path) DiskTreeSettings::Instance().GetOrAdd(*path).viewMode = mode;
  } else {
    DiskTreeSettings::Instance().quickAccessViewMode = mode;
  }
  m_contentPane->SetViewModeOfShownView(mode);
}

void CUploaderSplitterWindow::GetViewModeState(UINT command, CommandUIState& state) const {
  const int mode = ShownFilesViewMode();
  state.enabled = mode != ViewMode::None;
  state.checked = mode != ViewMode::None && mode == ViewModeOfCommand(command);
}

void CUploaderSplitterWindow::GetViewsButtonState(CommandUIState& state) const { state.enabled = FilesViewShown(); }

bool CUploaderSplitterWindow::CanGoUp() const {
  const Uploader::DiskNodePtr node = m_tree ? m_tree->GetSelectedNode() : Uploader::DiskNodePtr();
  return node && node->parent.lock();
}

void CUploaderSplitterWindow::GoUp() {
  TelemetryManager::CountEvent(20038);
  const Uploader::DiskNodePtr node = m_tree ? m_tree->GetSelectedNode() : Uploader::DiskNodePtr();
  const Uploader::DiskNodePtr parent = node ? node->parent.lock() : Uploader::DiskNodePtr();
  if (parent) m_tree->SelectNode(parent);
}

void CUploaderSplitterWindow::OnViewModeCommand(UINT command) {
  switch (command) {
    case Cmd::ViewTable: TelemetryManager::CountEvent(20033); break;
    case Cmd::ViewMediumIcons: TelemetryManager::CountEvent(20032); break;
    case Cmd::ViewLargeIcons: TelemetryManager::CountEvent(20203); break;
    case Cmd::ViewExtraLargeIcons: TelemetryManager::CountEvent(20204); break;
    default: break;
  }
  SetViewMode(ViewModeOfCommand(command));
}

void CUploaderSplitterWindow::OnZoomCommand(UINT command) {
  const int next = StepViewMode(ShownFilesViewMode(), command == Cmd::ZoomIn ? 1 : -1);
  if (IsLadderMode(next)) SetViewMode(next);
}

void CUploaderSplitterWindow::OnTouchZoom(int current_mode, int distance) {
  static const int unit = 3 * ::GetSystemMetrics(SM_CXSMICON);
  const int next = StepViewMode(current_mode, unit > 0 ? distance / unit : 0);
  if (IsLadderMode(next)) SetViewMode(next);
}

void CUploaderSplitterWindow::SwitchFocus() {
  const HWND tree = m_tree ? m_tree->m_hWnd : nullptr;
  const HWND focus = ::GetFocus();
  if (tree && focus == tree) {
    if (!m_contentPane) return;
    if (m_contentPane->IsTaskViewShown() && m_contentPane->GetTaskView()) {
      FocusListWithFirstItem(m_contentPane->GetTaskView()->UpperList().m_hWnd);
    } else if (CUploaderFilesViewBase* view = m_contentPane->GetShownFilesView()) {
      FocusListWithFirstItem(view->m_hWnd);
    }
    return;
  }
  if (tree) ::SetFocus(tree);
}

bool CUploaderSplitterWindow::HandleOwnCommand(UINT command) {
  if (command == Cmd::OneLevelUp) {
    if (!CanGoUp()) return false;
    GoUp();
    return true;
  }
  if (IsViewModeCommand(command)) {
    CommandUIState state;
    GetViewModeState(command, state);
    if (!state.enabled || !*state.enabled) return false;
    OnViewModeCommand(command);
    return true;
  }
  if (IsZoomCommand(command)) {
    if (!FilesViewShown()) return false;
    OnZoomCommand(command);
    return true;
  }
  if (command == Cmd::ToolbarViewsDropDown) {
    CommandUIState state;
    GetViewsButtonState(state);
    return state.enabled && *state.enabled;
  }
  if (command == Cmd::SwitchFocus) {
    SwitchFocus();
    return true;
  }
  return false;
}

bool CUploaderSplitterWindow::HandleOwnState(UINT command, CommandUIState& state) const {
  if (command == Cmd::OneLevelUp) {
    state.enabled = CanGoUp();
    return true;
  }
  if (IsViewModeCommand(command)) {
    GetViewModeState(command, state);
    return true;
  }
  if (IsZoomCommand(command)) {
    state.enabled = FilesViewShown();
    return true;
  }
  if (command == Cmd::ToolbarViewsDropDown) {
    GetViewsButtonState(state);
    return true;
  }
  if (command == Cmd::SwitchFocus) {
    state.enabled = true;
    return true;
  }
  return false;
}

BOOL CUploaderSplitterWindow::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                   LRESULT& lResult, DWORD dwMsgMapID) {
  switch (uMsg) {
    case WM_CAPTURECHANGED:
      if (m_mainWindow) m_mainWindow->SaveDisplayInfo(false);
      TelemetryManager::CountEvent(20315);
      break;  // the splitter finishes the drag
    case WM_DESTROY:
      lResult = 0;
      return TRUE;
    case WM_COMMAND:
    case RoutedMessage::Command: {
      const UINT command = LOWORD(wParam);
      if (HandleOwnCommand(command) || Util::SendCommand(GetActivePane(), command, lParam)) {
        lResult = uMsg == WM_COMMAND ? 0 : 1;
        return TRUE;
      }
      if (uMsg == RoutedMessage::Command) {
        lResult = 0;
        return TRUE;
      }
      break;
    }
    case RoutedMessage::CommandState: {
      auto* state = reinterpret_cast<CommandUIState*>(lParam);
      if (!state) break;
      const UINT command = LOWORD(wParam);
      if (HandleOwnState(command, *state) || Util::QueryCommandState(GetActivePane(), command, *state)) {
        lResult = 1;
        return TRUE;
      }
      lResult = 0;
      return TRUE;
    }
    case RoutedMessage::Request: {
      auto* request = reinterpret_cast<ContextMenuRequest*>(wParam);
      auto* answer = reinterpret_cast<std::uint32_t*>(lParam);
      if (!request) break;
      if (request->code == ContextMenuRequest::ZoomGesture) {
        OnTouchZoom(static_cast<int>(request->data1), static_cast<int>(static_cast<std::int32_t>(request->data2)));
        if (answer) *answer = 1;
        lResult = 1;
        return TRUE;
      }
      if (Util::SendRequest(GetActivePane(), *request)) {
        if (answer) *answer = 1;
        lResult = 1;
        return TRUE;
      }
      lResult = 0;
      return TRUE;
    }
    default:
      break;
  }
  if (CUploaderSplitterBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
  // The side tree hears its own notifications back as reflected messages.
  if (uMsg == WM_NOTIFY || uMsg == WM_DRAWITEM || uMsg == WM_MEASUREITEM || uMsg == WM_DELETEITEM ||
      uMsg == WM_CTLCOLOREDIT || uMsg == WM_CTLCOLORSTATIC) {
    BOOL handled = TRUE;
    // The tree's selection handler asks for the view that belongs to its new selection.
    lResult = ReflectNotifications(uMsg, wParam, lParam, handled);
    if (handled) return TRUE;
  }
  return FALSE;
}
