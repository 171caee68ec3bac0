#include "win/SarvelUploader/ui/main_window/task_list_commands.hpp"

#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"
#include "win/SarvelUploader/ui/toolkit/list_view_sorting_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <algorithm>

namespace {

using sarvel::core::detail::task2;
using TaskPtr = boost::shared_ptr<task2>;
namespace Command = TaskListCommand;

TaskListExits& Exits() {
  static TaskListExits exits;
  return exits;
}

bool QueueExplorer(const std::wstring& path, bool open_itself) {
  if (Exits().explorer) return Exits().explorer(path, open_itself);
  return Util::QueueIfPathExists(path, Util::ExplorerCallback(), open_itself);
}

bool IsStartable(std::int32_t state) { return state == 0 || state == 1 || state == 6; }
bool IsStoppable(std::int32_t state) { return state != 0 && state != 1 && state != 5; }

void AppendItems(HMENU menu, std::initializer_list<std::pair<UINT, int>> items) {
  for (const auto& item : items) {
    if (item.first == 0)
      Util::AppendMenuSeparator(menu);
    else
      Util::AppendMenuString(menu, item.first, item.second);
  }
}

}  // namespace

void SetTaskListExitsForTests(TaskListExits exits) { Exits() = std::move(exits); }

void AppendSortItems(HMENU menu, const IListViewItemSortingManager& sorting) {
  const std::vector<std::wstring> titles = sorting.GetColumnTitles();
  const std::size_t count = std::min<std::size_t>(titles.size(), Command::SortByColumnLast - Command::SortByColumnFirst + 1);
  for (std::size_t k = 0; k < count; ++k)
    Util::AppendMenuRadioItem(menu, Command::SortByColumnFirst + static_cast<UINT>(k), titles[k].c_str());
  Util::AppendMenuSeparator(menu);
  Util::AppendMenuRadioItem(menu, Command::SortAscending, Localization::GetString(31080).c_str());
  Util::AppendMenuRadioItem(menu, Command::SortDescending, Localization::GetString(31081).c_str());
}

std::vector<TaskPtr> CUploaderTaskView::GetSelectedTasks() const {
  std::vector<TaskPtr> tasks;
  for (int position : Util::GetSelectedListViewItems(m_hWnd)) {
    const TaskRow* row = GetRow(position);
    if (row && row->task) tasks.push_back(row->task);
  }
  return tasks;
}

void CUploaderTaskView::WriteLog(const std::string& text) const { Logging::WriteGuiLogLine(m_logPrefix + text); }

bool CUploaderTaskView::GetCommandState(UINT id, bool& enabled, bool& checked) const {
  enabled = true;
  checked = false;
  const bool uploader = m_uploader != nullptr;
  switch (id) {
    case Command::SelectAll:
    case Command::InvertSelection:
    case Command::ClearQueue:
    case Command::ShowInMainWindow:
    case Command::AutouploadSettings:
      return true;
    case Command::SortAscending:
    case Command::SortDescending: {
      const int column = GetSortColumn();
      checked = column >= 0 && IsSortAscending(column) == (id == Command::SortAscending);
      return true;
    }
    case Command::ClearCompleted: {
      enabled = false;
      if (Uploader::ITaskManager* manager = TaskManager()) {
        for (const auto& entry : manager->GetTasks()) {
          const TaskPtr& task = entry.second;
          if (task && task->parent_id == 0 && task->effective_state() == 5) {
            enabled = true;
            break;
          }
        }
      }
      return true;
    }
    case Command::ShowInExplorer:
      enabled = uploader;
      return true;
    case Command::Open:
    case Command::Start:
    case Command::Stop:
    case Command::Remove: {
      const std::vector<TaskPtr> tasks = GetSelectedTasks();
      if (!uploader) {
        enabled = false;
      } else if (id == Command::Open) {
        enabled = !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const TaskPtr& task) {
          return task->type == 2 && task->effective_state() == 5;
        });
      } else if (id == Command::Start) {
        enabled = std::any_of(tasks.begin(), tasks.end(), [](const TaskPtr& task) { return IsStartable(task->effective_state()); });
      } else if (id == Command::Stop) {
        enabled = std::any_of(tasks.begin(), tasks.end(), [](const TaskPtr& task) { return IsStoppable(task->effective_state()); });
      } else {
        // Rows of tasks that already left the service are not selected tasks.
        enabled = !tasks.empty();
      }
      return true;
    }
    default:
      break;
  }
  if (id >= Command::SortByColumnFirst && id <= Command::SortByColumnLast) {
    checked = GetSortColumn() == static_cast<int>(id - Command::SortByColumnFirst);
    return true;
  }
  return false;
}

bool CUploaderTaskView::RunCommand(UINT id) {
  bool enabled = false;
  bool checked = false;
  if (!GetCommandState(id, enabled, checked) || !enabled) return false;
  Uploader::ITaskManager* manager = TaskManager();

  // The per-task commands: telemetry first, then nothing more without a service.
  auto per_task = [&](int event, const char* verb, const std::function<void(const TaskPtr&)>& action) {
    if (event) TelemetryManager::CountEvent(event);
    if (!m_uploader) return;
    const std::vector<TaskPtr> tasks = GetSelectedTasks();
    WriteLog(std::string(verb) + " " + std::to_string(tasks.size()) + " task(s)");
    for (const TaskPtr& task : tasks) action(task);
  };

  switch (id) {
    case Command::SelectAll: {
      WriteLog("Select All");
      LVITEMW item = {};
      item.state = LVIS_SELECTED;
      item.stateMask = LVIS_SELECTED;
      ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
      return true;
    }
    case Command::InvertSelection:
      WriteLog("Invert selection");
      Util::InvertListViewSelection(m_hWnd);
      return true;
    case Command::ClearCompleted:
      TelemetryManager::CountEvent(20062);
      WriteLog("Clear all completed tasks");
      if (manager) manager->DeleteFinishedTasks();
      return true;
    case Command::ClearQueue:
      TelemetryManager::CountEvent(20063);
      WriteLog("Clear entire queue");
      if (manager) manager->DeleteAllTasks();
      return true;
    case Command::Open:
      per_task(20056, "Open", [this](const TaskPtr& task) {
        if (task->type != 2 || task->state != 5) return;
        const std::wstring path = task->path.wstring();
        if (Exits().openLocalPath) {
          Exits().openLocalPath(path);
        } else if (Uploader::ILocalApps* apps = m_uploader->GetLocalApps()) {
          apps->OpenLocalPath(path);
        }
      });
      return true;
    case Command::ShowInExplorer:
      per_task(20057, "Show in Explorer", [](const TaskPtr& task) {
        const bool top_photo_store = task->type == 10 && task->parent_id == 0;
        QueueExplorer(task->path.wstring(), !top_photo_store);
      });
      return true;
    case Command::Start:
      per_task(20058, "Start", [manager](const TaskPtr& task) { manager->StartTask(task); });
      return true;
    case Command::Stop:
      per_task(20059, "Stop", [manager](const TaskPtr& task) { manager->StopTask(task); });
      return true;
    case Command::Remove:
      per_task(20060, "Delete", [manager](const TaskPtr& task) { manager->DeleteTask(task); });
      return true;
    case Command::ShowInMainWindow:
      per_task(0, "Show in Sarvel", [this](const TaskPtr& task) {
        if (task->type == 10) {
          OpenWebPage(AddUserToWebUrl(Localization::GetString(31886)));
        } else if (Exits().showCloudItem) {
          Exits().showCloudItem(task->remote_path(), 1);
        } else {
          m_uploader->ShowCloudPath(task->remote_path(), 1);
        }
      });
      return true;
    case Command::AutouploadSettings:
      TelemetryManager::CountEvent(20405);
      WriteLog("Open Autoupload Settings");
      if (Exits().showSettings)
        Exits().showSettings(4);
      else
        Settings::SettingsManager::Instance().ShowSettingsDialog(4);
      return true;
    case Command::SortAscending:
    case Command::SortDescending:
      TelemetryManager::CountEvent(id == Command::SortAscending ? 20070 : 20071);
      WriteLog(id == Command::SortAscending ? "Sort ascending" : "Sort descending");
      SetSortAscending(id == Command::SortAscending);
      return true;
    default:
      break;
  }
  const int column = static_cast<int>(id - Command::SortByColumnFirst);
  const std::vector<std::wstring> titles = GetColumnTitles();
  if (column < static_cast<int>(titles.size())) {
    TelemetryManager::CountEvent(GetTaskViewColumnEventId(titles[column]));
    SortByColumn(column);
  }
  return true;
}

HMENU CUploaderTaskView::BuildContextMenu(int position) {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  UINT default_item = 0;
  if (position < 0) {
    HMENU sort = ::CreatePopupMenu();
    AppendSortItems(sort, *this);
    Util::AppendMenuPopup(menu, sort, 31079);
    if (m_parentFilter && *m_parentFilter == 0)
      AppendItems(menu, {{Command::ClearCompleted, 31873}, {Command::ClearQueue, 31874}});
  } else {
    const TaskRow* row = GetRow(position);
    const std::int32_t type = row && row->task ? row->task->type : -1;
    if (type == 2) {
      AppendItems(menu, {{Command::Open, 31875}, {Command::ShowInExplorer, 31876}, {Command::ShowInMainWindow, 31885}, {0, 0},
                         {Command::Start, 31877}, {Command::Stop, 31879}, {0, 0}, {Command::Remove, 31880}});
      default_item = Command::ShowInExplorer;
    } else if (type == 4) {
      AppendItems(menu, {{Command::ShowInExplorer, 31876}, {Command::ShowInMainWindow, 31885}, {0, 0}, {Command::Start, 31877},
                         {Command::Stop, 31879}, {0, 0}, {Command::Remove, 31880}});
      default_item = Command::ShowInMainWindow;
    } else if (type == 10) {
      AppendItems(menu, {{Command::ShowInExplorer, 31876}, {Command::ShowInMainWindow, 31885}, {0, 0}, {Command::Start, 31877},
                         {Command::Stop, 31879}, {0, 0}, {Command::AutouploadSettings, 31887}});
      default_item = Command::ShowInExplorer;
    } else {
      ::DestroyMenu(menu);
      return nullptr;
    }
  }
  if (default_item) ::SetMenuDefaultItem(menu, default_item, FALSE);
  Util::CleanUpMenu(menu);
  ApplyMenuStates(menu);
  return menu;
}

void CUploaderTaskView::ApplyMenuStates(HMENU menu) const {
  const int count = ::GetMenuItemCount(menu);
  for (int index = 0; index < count; ++index) {
    if (HMENU submenu = ::GetSubMenu(menu, index)) {
      ApplyMenuStates(submenu);
      continue;
    }
    const UINT id = ::GetMenuItemID(menu, index);
    bool enabled = false;
    bool checked = false;
    if (id == 0 || id == static_cast<UINT>(-1) || !GetCommandState(id, enabled, checked)) continue;
    ::EnableMenuItem(menu, index, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    ::CheckMenuItem(menu, index, MF_BYPOSITION | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
}

void CUploaderTaskView::ShowContextMenu(int position, POINT client) {
  HMENU menu = BuildContextMenu(position);
  if (!menu) return;
  m_menuRow = position;
  WriteLog("show ContextMenu");
  ::SetForegroundWindow(m_hWnd);
  POINT screen = client;
  ::ClientToScreen(m_hWnd, &screen);
  screen.x = ClampXToNearestMonitor(screen);
  ::TrackPopupMenu(menu, 0, screen.x, screen.y, 0, m_hWnd, nullptr);
  ::PostMessageW(m_hWnd, MenuClosedMessage, 0, 0);
  ::DestroyMenu(menu);
}

LRESULT CUploaderTaskView::OnMenuMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The state answers carry no default item: the row's default stays as the menu was built.
  const HMENU popup = uMsg == WM_INITMENUPOPUP ? reinterpret_cast<HMENU>(wParam) : nullptr;
  const UINT default_item = popup ? ::GetMenuDefaultItem(popup, FALSE, GMDI_USEDISABLED) : static_cast<UINT>(-1);
  LRESULT result = 0;
  if (!Util::HandleMenuMessage(m_hWnd, uMsg, wParam, lParam, false, result)) bHandled = FALSE;
  if (bHandled && default_item != static_cast<UINT>(-1)) ::SetMenuDefaultItem(popup, default_item, FALSE);
  return result;
}

LRESULT CUploaderTaskView::OnCommand(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  if (!RunCommand(LOWORD(wParam))) {
    bHandled = FALSE;
    return 0;
  }
  return uMsg == WM_COMMAND ? 0 : 1;
}

LRESULT CUploaderTaskView::OnCommandState(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  auto* state = reinterpret_cast<CommandUIState*>(lParam);
  bool enabled = false;
  bool checked = false;
  if (!state || !GetCommandState(LOWORD(wParam), enabled, checked)) {
    bHandled = FALSE;
    return 0;
  }
  state->enabled = enabled;
  state->checked = checked;
  return 1;
}

LRESULT CUploaderTaskView::OnMenuRequest(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  auto* request = reinterpret_cast<ContextMenuRequest*>(wParam);
  auto* done = reinterpret_cast<BOOL*>(lParam);
  if (!request || request->code != ContextMenuRequest::TransferListMenu || (done && *done)) {
    bHandled = FALSE;
    return 0;
  }
  const std::vector<int> selected = Util::GetSelectedListViewItems(m_hWnd);
  HMENU built = BuildContextMenu(selected.empty() ? -1 : selected.front());
  if (!built) {
    bHandled = FALSE;
    return 0;
  }
  HMENU target = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request->data1));
  if (target && ::IsMenu(target)) {
    Util::CopyMenu(target, built);
    const UINT default_item = ::GetMenuDefaultItem(built, FALSE, 0);
    if (default_item != static_cast<UINT>(-1)) ::SetMenuDefaultItem(target, default_item, FALSE);
    ApplyMenuStates(target);
    ::DestroyMenu(built);
  } else {
    request->data1 = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(built));
  }
  if (done) *done = TRUE;
  return 0;
}

LRESULT CUploaderTaskView::OnContextMenu(UINT, WPARAM, LPARAM, BOOL&) {
  const std::vector<int> selected = Util::GetSelectedListViewItems(m_hWnd);
  POINT point = {0, 0};
  int position = -1;
  if (!selected.empty()) {
    position = selected.front();
    EnsureVisible(position, FALSE);
    RECT rc = {};
    GetItemRect(position, &rc, LVIR_BOUNDS);
    point.x = rc.left + ::GetSystemMetrics(SM_CXSMICON);
    point.y = (rc.top + rc.bottom) / 2;
  }
  ShowContextMenu(position, point);
  return 0;
}

LRESULT CUploaderTaskView::OnRightClick(int, LPNMHDR header, BOOL&) {
  const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
  ShowContextMenu(click->iItem, click->ptAction);
  // Consumed: the control sends no WM_CONTEXTMENU after it.
  return 1;
}

LRESULT CUploaderTaskView::OnDoubleClick(int, LPNMHDR, BOOL&) {
  if (!m_uploader) return 0;
  const std::vector<TaskPtr> tasks = GetSelectedTasks();
  if (tasks.empty()) return 0;
  const TaskPtr& task = tasks.front();
  const std::wstring local_path = task->path.wstring();
  if (task->type == 2) {
    if (!local_path.empty()) QueueExplorer(local_path, true);
  } else if (task->type == 4) {
    if (!task->cloud_path.empty()) {
      if (Exits().showCloudItem)
        Exits().showCloudItem(task->cloud_path, 1);
      else
        m_uploader->ShowCloudPath(task->cloud_path, 1);
    }
  } else if (task->type == 10) {
    if (!local_path.empty()) QueueExplorer(local_path, false);
  }
  return 0;
}
