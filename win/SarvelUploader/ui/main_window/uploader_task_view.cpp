/*
 * Shows the child tasks of one parent as rows of a list view and keeps them in step with the task
 * manager. Listener calls and full scans both go through OnTaskChanged, which queues matching
 * tasks in m_pendingIds and starts a timer; on its tick RefreshPendingRows moves them into m_rows
 * and updates the control. Removals skip the timer and act on the queue and the rows at once.
 * Drawing reads the rows, with icons and progress bars kept as premultiplied bitmaps for blending.
 * Create has to come before AttachToTaskManager, which needs the window and the uploader, and
 * OnDestroy ends the listening.
 */
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"

#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using sarvel::core::detail::task2;

// Five sizes (16 to 32 pixels) per picture: the one that fits 16 scaled to the screen.
Gdi::BitmapPtr LoadIconFamily(UINT first) {
  // The range includes its last id: 605 covers 605 to 609, so the ids the constructor passes lie
  // five apart.
  DpiScale scale;
  return Gdi::LoadPngResourceScaledRange(first, first + 4, scale);
}

// A fingerprint of what CTaskView::MakeRowName reads, with the interface language.
std::uint64_t NameSource(const task2& task, const task2* parent, std::uint64_t language) {
  // Equal fingerprints are taken to mean equal names, so anything more that MakeRowName comes to
  // read has to be mixed in here too, or rows keep an outdated name.
  std::uint64_t value = std::hash<std::string>()(task.cloud_path);
  const auto mix = [&value](std::uint64_t part) { value ^= part + 0x9e3779b97f4a7c15ULL + (value << 6) + (value >> 2); };
  mix(static_cast<std::uint32_t>(task.type));
  mix(task.parent_id);
  mix(task.directory ? 1 : 2);
  mix(language);
  // Without a parent nothing is added, so a parent record that turns up later changes the
  // fingerprint and the name is made again when the task is next refreshed.
  if (parent) {
    mix(std::hash<std::string>()(parent->cloud_path));
    mix(static_cast<std::uint32_t>(parent->type));
  }
  return value;
}

// The handle is widened to 64 bits so that one format serves 32-bit and 64-bit builds; 16 digits
// and the terminator fit easily.
std::string HexHandle(HWND hwnd) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
  return text;
}

}  // namespace

// The narrowest column is four small icons wide, 64 pixels where such an icon is 16.
CUploaderTaskView::CUploaderTaskView()
    : m_minColumnWidth(4 * ::GetSystemMetrics(SM_CXSMICON)),
      m_uploadIcon(LoadIconFamily(605)),
      m_downloadIcon(LoadIconFamily(600)),
      m_errorIcon(LoadIconFamily(610)),
      m_photoStoreIcon(LoadIconFamily(615)) {}

// An icon bitmap is selected into m_iconDc only while DrawSubItem blends it, so the bitmaps can be
// deleted before that context.
CUploaderTaskView::~CUploaderTaskView() {
  for (const auto& entry : m_iconDibs)
    if (entry.second) ::DeleteObject(entry.second);
  ReleaseBarStrip();
  if (m_iconDc) ::DeleteDC(m_iconDc);
}

// Converts an icon on first use and then finds it by its bare pointer, so an entry is good only as
// long as its bitmap lives. A null result is stored as well: a failed conversion is not tried
// again at every repaint.
HBITMAP CUploaderTaskView::GetIconDib(const Gdi::BitmapPtr& icon) const {
  for (const auto& entry : m_iconDibs)
    if (entry.first == icon.get()) return entry.second;
  HBITMAP dib = Gdi::CreatePremultipliedDib(icon);
  m_iconDibs.emplace_back(icon.get(), dib);
  return dib;
}

// The uploader and the filter are set only once the window exists; a failed creation returns null
// and leaves both as they were. No task is read yet, that waits for AttachToTaskManager.
HWND CUploaderTaskView::Create(HWND parent, UINT control_id, Uploader::IUploader* uploader,
                               const SavedColumnWidths& widths, boost::optional<std::uint32_t> parent_filter) {
  HWND hwnd = CSortListView::Create(parent, nullptr, nullptr, Style, 0, control_id);
  if (!hwnd) return nullptr;
  m_logPrefix = "TaskView(" + HexHandle(hwnd) + ") ";
  m_uploader = uploader;
  m_parentFilter = parent_filter;
  if (widths.present) InsertColumns(0, widths);
  SetExtendedListViewStyle(LVS_EX_FULLROWSELECT);
  // Progress repaints the page several times a second: one buffer serves them all.
  KeepPaintBuffer(true);
  return hwnd;
}

// Null before Create and again after OnDestroy, which is why the callers test the result.
Uploader::ITaskManager* CUploaderTaskView::TaskManager() const {
  return m_uploader ? m_uploader->GetTaskManager() : nullptr;
}

boost::shared_ptr<task2> CUploaderTaskView::FindTask(std::uint32_t id) const {
  Uploader::ITaskManager* manager = TaskManager();
  if (!manager) return nullptr;
  auto& tasks = manager->GetTasks();
  auto found = tasks.find(id);
  return found == tasks.end() ? nullptr : found->second;
}

// May be called again: m_listening keeps the view from registering twice. QueueAllTasks only fills
// the queue, so the count set here is that of the rows already present, and the queued tasks
// appear with the timer's tick.
void CUploaderTaskView::AttachToTaskManager(int width) {
  Uploader::ITaskManager* manager = TaskManager();
  if (manager && !m_listening) {
    manager->AddTaskListener(this);
    m_listening = true;
  }
  InsertColumns(width, SavedColumnWidths());
  MapColumnTitles();
  QueueAllTasks();
  SetItemCountKeepingView(m_rows.size());
  Invalidate();
}

// Rows and queued tasks of the former parent are both dropped, otherwise the next tick would bring
// some of them back. A timer already running is left alone and serves the new queue. With no
// filter nothing is queued and the list stays empty.
void CUploaderTaskView::SetParentFilter(boost::optional<std::uint32_t> parent_filter) {
  if (parent_filter == m_parentFilter) return;
  m_parentFilter = parent_filter;
  const std::size_t before = m_rows.size();
  m_rows.clear();
  PendingIds().swap(m_pendingIds);  // its pool goes too
  QueueAllTasks();
  if (m_rows.size() != before) SetItemCountKeepingView(m_rows.size());
  Invalidate();
}

boost::optional<std::uint32_t> CUploaderTaskView::GetRowTaskId(int position) const {
  const TaskRow* row = GetRow(position);
  if (!row || !row->task) return boost::none;
  return row->id;
}

void CUploaderTaskView::SelectTask(std::uint32_t task_id) {
  const TaskRow* row = m_rows.Find(task_id);
  const int position = row && row->task ? GetRowIndex(*row) : -1;
  if (position >= 0) {
    Util::SelectListViewItem(m_hWnd, position);
    EnsureVisible(position, FALSE);
    m_selectPending = false;
    return;
  }
  if (!m_selectPending && !m_pendingIds.empty() && m_refreshTimerActive) {
    // The row comes with the refresh under way; selected then.
    m_taskToSelect = task_id;
    m_selectPending = true;
  }
  LVITEMW item = {};
  // The state bits are left at zero under this mask, and index -1 addresses all items, so the
  // message clears selection and focus in the whole list.
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
}

void CUploaderTaskView::OnTasksAdded(TaskMap& tasks) {
  for (auto& entry : tasks) OnTaskChanged(entry.second);
}

void CUploaderTaskView::OnTasksUpdated(TaskMap& tasks) {
  for (auto& entry : tasks) OnTaskChanged(entry.second);
}

void CUploaderTaskView::OnTasksRemoved(TaskMap& tasks) {
  const std::size_t before = m_rows.size();
  for (auto& entry : tasks) RemoveTaskRow(entry.second);
  // A task that was only queued had no row, so its removal needs no new count and no repaint.
  if (m_rows.size() == before) return;
  SetItemCountKeepingView(m_rows.size());
  Invalidate();
}

void CUploaderTaskView::OnTasksStateChanged(TaskMap& tasks, std::int32_t) {
  for (auto& entry : tasks) {
    // The service stores no file-action task (kind 9) that comes as changed:
    // the row, if any, is the record it holds.
    if (entry.second && entry.second->type == 9) {
      if (const boost::shared_ptr<task2> held = FindTask(entry.first)) OnTaskChanged(held);
      continue;
    }
    OnTaskChanged(entry.second);
  }
}

// The one gate into the queue: with filter 7 a task whose parent_id is 7 passes, others are
// ignored, and so are null records and id 0. After OnDestroy the null uploader stops everything
// here.
void CUploaderTaskView::OnTaskChanged(const boost::shared_ptr<task2>& task) {
  if (!m_uploader || !m_parentFilter) return;
  if (!task || task->id == 0 || task->parent_id != *m_parentFilter) return;
  // Batches come in id order: the end is the place to look first. A later
  // batch's record takes the place of an earlier one's.
  const auto at = m_pendingIds.emplace_hint(m_pendingIds.end(), task->id, task);
  // emplace_hint leaves an existing entry as it is and returns it, so the newer record has to be
  // put in by hand.
  if (at->second != task) at->second = task;
  // A running timer is not restarted, so a steady stream of changes cannot keep putting the
  // refresh off.
  if (m_refreshTimerActive || !m_hWnd) return;
  m_refreshTimerActive = true;
  ::SetTimer(m_hWnd, RefreshTimer, RefreshDelayMs, nullptr);
}

void CUploaderTaskView::RefreshPendingRows() {
  // Filter 0 names no task, even when the service holds a stray record with id 0.
  boost::shared_ptr<task2> parent;
  if (m_parentFilter && *m_parentFilter != 0) parent = FindTask(*m_parentFilter);
  const std::uint64_t language = std::hash<std::string>()(::GetApplicationLanguage());
  // A row on screen that changes, or moves away, needs the picture redrawn.
  std::vector<std::uint32_t> shown = VisibleRowIds();
  std::vector<std::uint32_t> refreshed;
  bool count_changed = false;
  for (const auto& pending : m_pendingIds) {
    const std::uint32_t id = pending.first;
    const boost::shared_ptr<task2>& task = pending.second;
    const std::uint64_t source = NameSource(*task, parent.get(), language);
    const TaskRow* stored = m_rows.Find(id);
    if (!stored) {
      TaskRow row(task, MakeRowName(*task, parent.get()));
      row.id = id;
      row.name_source = source;
      // Moved in, not copied: a copy of the name is one more heap call per row.
      count_changed = m_rows.Insert(std::move(row)) || count_changed;
      continue;
    }
    // Progress alone changes most often: the name is made again only when what
    // it comes from changed. The row found is refreshed without a second lookup.
    if (stored->name_source == source) {
      m_rows.Refresh(*stored, task, nullptr, source);
    } else {
      std::wstring name = MakeRowName(*task, parent.get());
      m_rows.Refresh(*stored, task, &name, source);
    }
    refreshed.push_back(id);
  }
  PendingIds().swap(m_pendingIds);  // its pool goes too
  // New rows can shift the ones below them, so the whole window is redrawn without asking which
  // rows are visible.
  if (count_changed) {
    SetItemCountKeepingView(m_rows.size());
    Invalidate();
    return;
  }
  if (refreshed.empty()) return;
  // Asked again because a refresh may change the order: a row that moved into view is only in this
  // list, one that moved out only in the earlier one.
  const std::vector<std::uint32_t> shown_after = VisibleRowIds();
  shown.insert(shown.end(), shown_after.begin(), shown_after.end());
  // Each list is sorted but their join is not, and binary_search needs it to be. Ids that occur
  // twice do no harm.
  std::sort(shown.begin(), shown.end());
  // One refreshed row on screen is enough to redraw; changes wholly outside the view cost no
  // repaint.
  for (std::uint32_t id : refreshed) {
    if (!std::binary_search(shown.begin(), shown.end(), id)) continue;
    Invalidate();
    return;
  }
}

std::vector<std::uint32_t> CUploaderTaskView::VisibleRowIds() const {
  std::vector<std::uint32_t> ids;
  if (!m_hWnd || m_rows.empty()) return ids;
  const int count = static_cast<int>(m_rows.size());
  const int top = std::max(0, static_cast<int>(::SendMessageW(m_hWnd, LVM_GETTOPINDEX, 0, 0)));
  const int page = std::max(0, static_cast<int>(::SendMessageW(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0)));
  // The page count covers only rows that fit completely, so the end is inclusive to take in a
  // partly visible last one: top 10 and page 20 give positions 10 to 30.
  for (int position = top; position < count && position <= top + page; ++position)
    if (const TaskRow* row = GetRow(position)) ids.push_back(row->id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void CUploaderTaskView::RemoveTaskRow(const boost::shared_ptr<task2>& task) {
  if (!task || task->id == 0) return;
  if (m_parentFilter && task->id == *m_parentFilter) {
    // The task whose members this list shows is gone: so are they.
    m_rows.clear();
    PendingIds().swap(m_pendingIds);  // its pool goes too
    return;
  }
  // The queue is cleared of the task as well, or the next tick would insert the row again.
  m_pendingIds.erase(task->id);
  m_rows.Erase(task->id);
}

void CUploaderTaskView::QueueAllTasks() {
  Uploader::ITaskManager* manager = TaskManager();
  if (!manager) return;
  for (auto& entry : manager->GetTasks()) OnTaskChanged(entry.second);
}

void CUploaderTaskView::SetItemCountKeepingView(std::size_t count) {
  // The flags stop the control from repainting and scrolling by itself, so callers that change
  // what is shown call Invalidate themselves.
  SetItemCountEx(static_cast<int>(count), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

Gdi::BitmapPtr CUploaderTaskView::GetTaskIcon(const task2& task) const {
  // The state is tested before the type: a task of type 2 in state 6 gets the error icon, not the
  // download one.
  if (task.effective_state() == 6) return m_errorIcon;
  if (task.type == 10) return m_photoStoreIcon;
  if (task.type == 2) return m_downloadIcon;
  return m_uploadIcon;
}

void CUploaderTaskView::DrawSubItem(HDC dc, int position, int column, bool focused, bool selected, bool hot,
                                    const RECT& cell) {
  const TaskRow* row = GetRow(position);
  if (!row || !row->task) return;
  const int column_id = DescribeColumn(column).id;
  RECT rc = cell;
  rc.left += column_id == ProgressColumn ? 2 : ::GetSystemMetrics(SM_CXSMICON);
  rc.right -= 2;
  if (::IsRectEmpty(&rc)) return;

  COLORREF colour;
  if (m_hTheme)
    colour = ::GetSysColor(column_id == NameColumn ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  else
    colour = UnthemedTextColour(selected, hot, focused);
  const COLORREF old_colour = ::SetTextColor(dc, colour);
  const UINT format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;

  if (column_id == NameColumn) {
    Gdi::BitmapPtr icon = GetTaskIcon(*row->task);
    if (icon) {
      const int w = static_cast<int>(icon->GetWidth());
      const int h = static_cast<int>(icon->GetHeight());
      // Centres the icon at its own size: a 16-pixel icon in a 20-pixel cell starts 2 pixels down.
      const int top = rc.top + (rc.bottom - rc.top - h) / 2;
      const HBITMAP dib = GetIconDib(icon);
      // Made at the first icon drawn and kept for later ones; if it or the bitmap is missing, GDI+
      // draws the icon directly.
      if (dib && !m_iconDc) m_iconDc = ::CreateCompatibleDC(nullptr);
      if (dib && m_iconDc) {
        const HGDIOBJ old_bitmap = ::SelectObject(m_iconDc, dib);
        const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::AlphaBlend(dc, rc.left, top, w, h, m_iconDc, 0, 0, w, h, blend);
        ::SelectObject(m_iconDc, old_bitmap);
      } else {
        Gdiplus::Graphics graphics(dc);
        graphics.DrawImage(icon.get(), rc.left, top, w, h);
      }
      rc.left += w + ::GetSystemMetrics(SM_CXSMICON) / 2;
    }
    ::DrawTextW(dc, row->name.c_str(), static_cast<int>(row->name.size()), &rc, format);
  } else if (column_id == ProgressColumn) {
    ::InflateRect(&rc, 0, -2);
    // The bar leaves 2 pixels free above and below, so a cell 4 pixels high or less has no room
    // for one.
    if (!::IsRectEmpty(&rc)) DrawProgress(dc, rc, row->percent);
  } else {
    const std::wstring text = GetCellText(*row, column_id);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format);
  }
  ::SetTextColor(dc, old_colour);
}

// Each percentage is drawn once per bar size and then only blended from the strip, at row percent
// * height: 37 percent at height 16 starts at row 592. A percentage outside 0 to 100 has no slot
// there and would index past m_barDrawn, so it is drawn directly, as is any bar when the strip
// cannot be made.
void CUploaderTaskView::DrawProgress(HDC dc, const RECT& rc, int percent) {
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  if (percent < 0 || percent > 100 || width <= 0 || height <= 0 || !PrepareBarStrip(dc, width, height)) {
    Theme::DrawProgressBar(dc, rc, percent);
    return;
  }
  if (!m_barDrawn[static_cast<std::size_t>(percent)]) DrawBarIntoStrip(percent);
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, rc.left, rc.top, width, height, m_barDc, 0, percent * height, width, height, blend);
}

// Holds bars of a single size; another width or height discards them all and starts an empty
// strip. On failure nothing is kept, so the next call tries again.
bool CUploaderTaskView::PrepareBarStrip(HDC dc, int width, int height) {
  if (m_barDc && m_barSize.cx == width && m_barSize.cy == height) return true;
  ReleaseBarStrip();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // One slot for each percentage from 0 to 100 makes 101: bars 16 pixels high need 1616 rows.
  info.bmiHeader.biHeight = -height * 101;  // top-down: percent p at row p * height
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel the rows carry no padding, so DrawBarIntoStrip can find a bar by counting
  // pixels from m_barBits.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP strip = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!strip || !bits) {
    if (strip) ::DeleteObject(strip);
    return false;
  }
  m_barDc = ::CreateCompatibleDC(dc);
  if (!m_barDc) {
    ::DeleteObject(strip);
    return false;
  }
  // The context's first bitmap is remembered because ReleaseBarStrip must select it back before
  // the strip can be deleted.
  m_barOldBitmap = ::SelectObject(m_barDc, strip);
  m_barStrip = strip;
  m_barBits = static_cast<std::uint32_t*>(bits);
  m_barSize.cx = width;
  m_barSize.cy = height;
  m_barDrawn.assign(101, false);
  return true;
}

void CUploaderTaskView::DrawBarIntoStrip(int percent) {
  const int width = m_barSize.cx;
  const int height = m_barSize.cy;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::uint32_t* const bar = m_barBits + static_cast<std::size_t>(percent) * pixels;
  const RECT rc = {0, percent * height, width, (percent + 1) * height};
  // Drawn over black and over white: the two give each pixel's transparency,
  // and over black its colour is already multiplied by it.
  ::FillRect(m_barDc, &rc, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  Theme::DrawProgressBar(m_barDc, rc, percent);
  ::GdiFlush();
  // A copy is needed because the second drawing overwrites the same pixels. GDI may batch its
  // calls, hence the flush before the bits are read directly.
  const std::vector<std::uint32_t> over_black(bar, bar + pixels);
  ::FillRect(m_barDc, &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  Theme::DrawProgressBar(m_barDc, rc, percent);
  ::GdiFlush();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t black = over_black[i];
    const std::uint32_t white = bar[i];
    int alpha = 255;
    for (int shift = 0; shift <= 16; shift += 8) {
      // The less the background shows through, the closer the two values: 64 over black and 191
      // over white give 255 - 127 = 128, about half covered. Equal values give 255, and an
      // untouched pixel, 0 and 255, gives 0. The lowest of the three channels is used.
      const int covered = 255 - (static_cast<int>((white >> shift) & 0xFF) - static_cast<int>((black >> shift) & 0xFF));
      alpha = std::min(alpha, std::max(0, covered));
    }
    std::uint32_t pixel = static_cast<std::uint32_t>(alpha) << 24;
    // A premultiplied colour may not exceed its alpha, so each channel is capped at it; otherwise
    // blending could overflow.
    for (int shift = 0; shift <= 16; shift += 8)
      pixel |= static_cast<std::uint32_t>(std::min<int>(alpha, (black >> shift) & 0xFF)) << shift;
    bar[i] = pixel;
  }
  m_barDrawn[static_cast<std::size_t>(percent)] = true;
}

// The strip is selected out of its context before either is deleted, since GDI does not delete a
// selected bitmap. Resetting the fields makes a second call harmless and has PrepareBarStrip build
// anew.
void CUploaderTaskView::ReleaseBarStrip() {
  if (m_barDc) {
    ::SelectObject(m_barDc, m_barOldBitmap);
    ::DeleteDC(m_barDc);
  }
  if (m_barStrip) ::DeleteObject(m_barStrip);
  m_barDc = nullptr;
  m_barStrip = nullptr;
  m_barOldBitmap = nullptr;
  m_barBits = nullptr;
  m_barSize = SIZE{};
  m_barDrawn.clear();
}

LRESULT CUploaderTaskView::OnLookChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // The theme, the system colours or high contrast changed: the bars are drawn again.
  ReleaseBarStrip();
  // Left unhandled so that the control also reacts to the change.
  bHandled = FALSE;
  return 0;
}

void CUploaderTaskView::AutoSizeColumn(int header_item) {
  const int column_id = DescribeColumn(header_item).id;
  if (column_id < 0) return;
  const std::wstring text = GetWidestText(column_id);
  const TaskRow* first = GetRow(0);
  // An empty list gives nothing to measure, and the column keeps its width.
  if (text.empty() || !first || !first->task) return;
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return;
  // Measured in the list's own font, as a fresh window context starts with the system default.
  HGDIOBJ old_font = ::SelectObject(dc, GetFont());
  RECT rc = {};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  ::SelectObject(dc, old_font);
  ::ReleaseDC(m_hWnd, dc);
  int width = rc.right - rc.left;
  if (width <= 0) return;
  width += column_id == ProgressColumn ? 2 : ::GetSystemMetrics(SM_CXSMICON);
  if (column_id == NameColumn) {
    // The first row's icon stands for those of all rows.
    Gdi::BitmapPtr icon = GetTaskIcon(*first->task);
    if (icon) width += static_cast<int>(icon->GetWidth());
    width += ::GetSystemMetrics(SM_CXSMICON) / 2;
  }
  HDITEMW item = {};
  item.mask = HDI_WIDTH;
  item.cxy = width;
  ::SendMessageW(GetHeader(), HDM_SETITEMW, header_item, reinterpret_cast<LPARAM>(&item));
}

LRESULT CUploaderTaskView::OnDividerDoubleClick(int, LPNMHDR header, BOOL&) {
  AutoSizeColumn(reinterpret_cast<const NMHEADERW*>(header)->iItem);
  return 0;
}

LRESULT CUploaderTaskView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  // This has to come before m_uploader is cleared, because TaskManager reaches the manager through
  // it.
  if (Uploader::ITaskManager* manager = TaskManager(); manager && m_listening) manager->RemoveTaskListener(this);
  m_listening = false;
  m_uploader = nullptr;
  if (m_refreshTimerActive) ::KillTimer(m_hWnd, RefreshTimer);
  m_refreshTimerActive = false;
  KeepPaintBuffer(false);
  bHandled = FALSE;
  return 0;
}

LRESULT CUploaderTaskView::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  // Other timers on this window, such as the list view's own, are passed on.
  if (wParam != RefreshTimer) {
    bHandled = FALSE;
    return 0;
  }
  if (m_refreshTimerActive) RefreshPendingRows();
  m_refreshTimerActive = false;
  ::KillTimer(m_hWnd, RefreshTimer);
  // Comes after the refresh, since SelectTask finds the task only once its row is in m_rows.
  if (m_selectPending) SelectTask(m_taskToSelect);
  return 0;
}

LRESULT CUploaderTaskView::OnMenuClosed(UINT, WPARAM, LPARAM, BOOL&) {
  m_menuRow = -1;
  return 0;
}

LRESULT CUploaderTaskView::OnHeaderItemChanging(int, LPNMHDR header, BOOL& bHandled) {
  NMHEADERW* change = reinterpret_cast<NMHEADERW*>(header);
  // The width counts only when the mask says so. It is raised in place and the message passed on,
  // so the header goes on with the new value: with a minimum of 64, a drag to 30 ends at 64.
  if (change->pitem && (change->pitem->mask & HDI_WIDTH) && change->pitem->cxy < m_minColumnWidth)
    change->pitem->cxy = m_minColumnWidth;
  bHandled = FALSE;
  return 0;
}

LRESULT CUploaderTaskView::OnGetEmptyMarkup(int, LPNMHDR header, BOOL&) {
  NMLVEMPTYMARKUP* markup = reinterpret_cast<NMLVEMPTYMARKUP*>(header);
  markup->dwFlags = EMF_CENTERED;
  const std::wstring text = Localization::GetString(31793);
  ::lstrcpynW(markup->szMarkup, text.c_str(), L_MAX_URL_LENGTH);
  // A nonzero result tells the control to show the markup; a text too long for its buffer was cut
  // by lstrcpynW, which still ends it with a null.
  return 1;
}
