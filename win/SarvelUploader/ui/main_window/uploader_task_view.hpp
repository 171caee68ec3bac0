#pragma once
// The main window's list of transfers: a virtual report list drawn by the
// program, one row per task the task manager keeps. The upper list shows the
// top-level tasks (parent filter 0), the lower one the members of the task
// selected above. Task notifications are gathered and refreshed in one pass
// 200 ms later.
#include "platform/wtl_drawing.hpp"
#include "win/SarvelUploader/services/task_listener.hpp"
#include "win/SarvelUploader/ui/main_window/list_view_mixins.hpp"
#include "win/SarvelUploader/ui/main_window/task_view.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/mouse_event_tracker.hpp"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Uploader {
class IUploader;
class ITaskManager;
}  // namespace Uploader

class CUploaderTaskView : public CExplorerThemedListCtrl<CUploaderTaskView>,
                          public CMouseEventTracker<CUploaderTaskView>,
                          public WTL::CDoubleBufferImpl<CUploaderTaskView>,
                          public Uploader::ITaskListener,
                          public CTaskView,
                          public CInactiveMouseScroll<CUploaderTaskView>,
                          public CTouchableListCtrl<CUploaderTaskView> {
public:
  static constexpr DWORD Style = 0x56201009;  // child, visible, clipping, vertical bar, report, show selection, owner data
  static constexpr UINT_PTR RefreshTimer = 3006;
  static constexpr UINT RefreshDelayMs = 200;
  static constexpr UINT MenuClosedMessage = 0x8009;

  CUploaderTaskView();
  ~CUploaderTaskView() override;

  HWND Create(HWND parent, UINT control_id, Uploader::IUploader* uploader, const SavedColumnWidths& widths,
              boost::optional<std::uint32_t> parent_filter);
  void AttachToTaskManager(int width);
  void SetParentFilter(boost::optional<std::uint32_t> parent_filter);
  boost::optional<std::uint32_t> GetParentFilter() const { return m_parentFilter; }
  boost::optional<std::uint32_t> GetRowTaskId(int position) const;
  void SelectTask(std::uint32_t task_id);

  // Task listener: every batch of the task manager, on the GUI thread.
  void OnTasksAdded(TaskMap& tasks) override;
  void OnTasksUpdated(TaskMap& tasks) override;
  void OnTasksRemoved(TaskMap& tasks) override;
  void OnTasksStateChanged(TaskMap& tasks, std::int32_t value) override;

  int GetWideColumn() const override { return NameColumn; }
  int GetColumnCount() const override { return ColumnCount; }
  SortListColumnInfo GetColumnInfo(int index) const override { return DescribeColumn(index); }

  void DrawSubItem(HDC dc, int position, int column, bool focused, bool selected, bool hot, const RECT& cell);
  // The progress cell's bar, as Theme::DrawProgressBar draws it.
  void DrawProgress(HDC dc, const RECT& rc, int percent);
  void AutoSizeColumn(int header_item);
  Gdi::BitmapPtr GetTaskIcon(const sarvel::core::detail::task2& task) const;

  const std::string& GetLogPrefix() const { return m_logPrefix; }
  bool IsRefreshPending() const { return m_refreshTimerActive; }
  // Pooled like the rows: a whole service batch passes through it. Each id
  // keeps the record its batch handed over (the service's own, which the
  // service drops only with a removal batch), so the refresh needs no lookup.
  using PendingIds =
      std::map<std::uint32_t, boost::shared_ptr<sarvel::core::detail::task2>, std::less<std::uint32_t>,
               TaskRowAllocator<std::pair<const std::uint32_t, boost::shared_ptr<sarvel::core::detail::task2>>>>;
  const PendingIds& GetPendingIds() const { return m_pendingIds; }

  // Commands and context menus (task_list_commands.cpp).
  void ShowContextMenu(int position, POINT client);
  // Null for a row whose task has no menu.
  HMENU BuildContextMenu(int position);
  std::vector<boost::shared_ptr<sarvel::core::detail::task2>> GetSelectedTasks() const;
  // False for an id the list does not know.
  bool GetCommandState(UINT id, bool& enabled, bool& checked) const;
  // False when the command is unknown or disabled.
  bool RunCommand(UINT id);
  int GetMenuRow() const { return m_menuRow; }

  BEGIN_MSG_MAP(CUploaderTaskView)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnLookChanged)
    MESSAGE_HANDLER(WM_SYSCOLORCHANGE, OnLookChanged)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnLookChanged)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(0x8003, OnCommand)
    MESSAGE_HANDLER(0x8004, OnCommandState)
    MESSAGE_HANDLER(0x8005, OnMenuRequest)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnMenuMessage)
    MESSAGE_HANDLER(WM_UNINITMENUPOPUP, OnMenuMessage)
    MESSAGE_HANDLER(WM_DRAWITEM, OnMenuMessage)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMenuMessage)
    MESSAGE_HANDLER(WM_DELETEITEM, OnMenuMessage)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_RCLICK, OnRightClick)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_DBLCLK, OnDoubleClick)
    NOTIFY_CODE_HANDLER(HDN_DIVIDERDBLCLICKW, OnDividerDoubleClick)
    CHAIN_MSG_MAP(CMouseEventTracker<CUploaderTaskView>)
    CHAIN_MSG_MAP(CExplorerThemedListCtrl<CUploaderTaskView>)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CUploaderTaskView>)
    CHAIN_MSG_MAP(CInactiveMouseScroll<CUploaderTaskView>)
    CHAIN_MSG_MAP(CTouchableListCtrl<CUploaderTaskView>)
    CHAIN_MSG_MAP(CTaskView)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(MenuClosedMessage, OnMenuClosed)
    NOTIFY_CODE_HANDLER(HDN_ITEMCHANGINGW, OnHeaderItemChanging)
    REFLECTED_NOTIFY_CODE_HANDLER(LVN_GETEMPTYMARKUP, OnGetEmptyMarkup)
  END_MSG_MAP()

private:
  void OnTaskChanged(const boost::shared_ptr<sarvel::core::detail::task2>& task);
  void RefreshPendingRows();
  // The ids of the rows on screen (the partly shown one below too), sorted.
  std::vector<std::uint32_t> VisibleRowIds() const;
  void RemoveTaskRow(const boost::shared_ptr<sarvel::core::detail::task2>& task);
  void QueueAllTasks();
  void SetItemCountKeepingView(std::size_t count);
  Uploader::ITaskManager* TaskManager() const;
  boost::shared_ptr<sarvel::core::detail::task2> FindTask(std::uint32_t id) const;

  LRESULT OnLookChanged(UINT, WPARAM, LPARAM, BOOL& bHandled);
  bool PrepareBarStrip(HDC dc, int width, int height);
  void DrawBarIntoStrip(int percent);
  void ReleaseBarStrip();

  LRESULT OnDividerDoubleClick(int, LPNMHDR header, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled);
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
  LRESULT OnMenuClosed(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderItemChanging(int, LPNMHDR header, BOOL& bHandled);
  LRESULT OnGetEmptyMarkup(int, LPNMHDR header, BOOL&);
  LRESULT OnCommand(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled);
  LRESULT OnCommandState(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnMenuRequest(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  LRESULT OnContextMenu(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMenuMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRightClick(int, LPNMHDR header, BOOL&);
  LRESULT OnDoubleClick(int, LPNMHDR, BOOL&);
  void ApplyMenuStates(HMENU menu) const;
  void WriteLog(const std::string& text) const;
  HBITMAP GetIconDib(const Gdi::BitmapPtr& icon) const;

  Uploader::IUploader* m_uploader = nullptr;
  boost::optional<std::uint32_t> m_parentFilter;
  int m_menuRow = -1;
  int m_minColumnWidth;
  bool m_refreshTimerActive = false;
  Gdi::BitmapPtr m_uploadIcon;
  Gdi::BitmapPtr m_downloadIcon;
  Gdi::BitmapPtr m_errorIcon;
  Gdi::BitmapPtr m_photoStoreIcon;
  // Each icon's premultiplied copy, made at its first draw: rows are blended, not drawn through GDI+.
  mutable std::vector<std::pair<const Gdiplus::Bitmap*, HBITMAP>> m_iconDibs;
  // The blend's source, kept: a DC made and deleted for every row cost more than the blend.
  HDC m_iconDc = nullptr;
  // Each percent's bar at the cell's size, drawn once with its transparency
  // and blended from then on: a themed bar costs far more than a blend.
  HDC m_barDc = nullptr;
  HBITMAP m_barStrip = nullptr;
  HGDIOBJ m_barOldBitmap = nullptr;
  std::uint32_t* m_barBits = nullptr;
  SIZE m_barSize = {};
  std::vector<bool> m_barDrawn;
  PendingIds m_pendingIds;
  bool m_selectPending = false;
  std::uint32_t m_taskToSelect = 0;
  std::string m_logPrefix;
  bool m_listening = false;
};
