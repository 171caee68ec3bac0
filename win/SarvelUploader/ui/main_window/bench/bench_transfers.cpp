// The transfer list at 100,000 rows next to a bare owner-data report list
// that answers from a vector (names computed the same way, std::sort for
// each sort and after each batch), same window, font and DPI:
// 1. the fill: one batch of the task manager to the first paint;
// 2. a batch of 10,000 progress changes to the next paint;
// 3. a sort by "Size", then by "Status", each to its next paint;
// 4. 200 page-down scrolls with painting.
// Then the bytes each row added: committed private pages and heap blocks in
// use, against the bare list's vector.
// The navigation tree: its creation over 100,000 folders of the in-memory
// cloud tree (merged by the listing road beforehand) to the first paint, next
// to a bare tree control given the same items; one notification adding 10,000
// children to one folder next to 10,000 bare inserts at its end.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_task_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/directory_contents_item.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/bench_measures.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shlwapi.h>

namespace {

using Clock = std::chrono::steady_clock;
using sarvel::core::detail::task2;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class CBenchHost : public ATL::CWindowImpl<CBenchHost, ATL::CWindow, ATL::CFrameWinTraits> {
public:
  DECLARE_WND_CLASS(L"SarvelBench.TransfersHost")
  BEGIN_MSG_MAP(CBenchHost)
    NOTIFY_CODE_HANDLER(LVN_GETDISPINFOW, OnBareText)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The bare list's rows: a name and the keys, sorted with std::sort.
  struct BareRow {
    std::uint32_t id;
    std::wstring name;
    std::int64_t total;
    std::int32_t percent;
    std::int32_t state;
  };
  LRESULT OnBareText(int, LPNMHDR header, BOOL& bHandled) {
    NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    if (header->hwndFrom != bare || !(info->item.mask & LVIF_TEXT) || info->item.iItem < 0 ||
        static_cast<size_t>(info->item.iItem) >= rows.size()) {
      bHandled = FALSE;
      return 0;
    }
    const BareRow& row = rows[info->item.iItem];
    std::wstring text;
    switch (info->item.iSubItem) {
      case 0: text = std::to_wstring(row.id); break;
      case 1: text = row.name; break;
      case 2: text = std::to_wstring((std::max<std::int64_t>(row.total, 0) + 1023) / 1024) + L" KB"; break;
      case 3: text = std::to_wstring(row.percent) + L" %"; break;
      default: text = std::to_wstring(row.state); break;
    }
    ::lstrcpynW(info->item.pszText, text.c_str(), info->item.cchTextMax);
    return 0;
  }
  HWND bare = nullptr;
  std::vector<BareRow> rows;
};

void Paint(HWND list) {
  ::InvalidateRect(list, nullptr, TRUE);
  ::UpdateWindow(list);
}

void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Bytes of the blocks in use in every heap of the process: unlike the
// committed pages, not lowered by blocks that earlier work freed.
std::uint64_t HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = std::min<DWORD>(::GetProcessHeaps(256, heaps), 256);
  std::uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (::HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData + entry.cbOverhead;
    ::HeapUnlock(heaps[i]);
  }
  return total;
}

struct Bytes {
  std::uint64_t committed = 0, used = 0;
  static Bytes Now() { return {sarvel::test::bench_committed_private_bytes(), HeapBytesInUse()}; }
  Bytes operator-(const Bytes& o) const { return {committed - o.committed, used - o.used}; }
};

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PageDown(HWND list, int pages) {
  for (int i = 0; i < pages; ++i) {
    ::SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    ::UpdateWindow(list);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int divisor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::uint32_t count = 100000 / divisor;
  const std::uint32_t changes = 10000 / divisor;

  // What one logical name comparison costs here (the name index's key).
  {
    const std::wstring a = L"file 12345.txt", b = L"file 12346.txt";
    int sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 100000; ++i) sink += ::StrCmpLogicalW(a.c_str(), b.c_str());
    std::printf("100000 logical name comparisons: %.1f ms (%d)\n", Ms(Clock::now() - start), sink);
  }

  sarvel::test::cloud_emulator emulator;
  UploaderHolder::SetCoreFactory([&emulator](const boost::filesystem::path& folder, bool) {
    return sarvel::core::detail::make_emulated_facade(emulator, folder);
  });
  CMainFrame frame;
  if (!frame.Create()) {
    std::printf("the frame could not be made\n");
    return 1;
  }
  CBenchHost host;
  RECT rc = {0, 0, 900, 700};
  host.Create(nullptr, rc, L"bench_transfers", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);

  // The records, held by the service as the core's batches leave them.
  Uploader::ITaskListener::TaskMap batch;
  std::vector<boost::shared_ptr<task2>> tasks;
  tasks.reserve(count);
  for (std::uint32_t id = 1; id <= count; ++id) {
    auto task = boost::make_shared<task2>(id % 3 == 0 ? 4 : 2, id);
    task->state = static_cast<std::int32_t>(id % 10);
    task->cloud_path = "/Folder " + std::to_string(id % 97) + "/file " + std::to_string(id) + ".txt";
    task->progress.total = static_cast<std::int64_t>(id) * 1537 % 50000000;
    task->progress.done = task->progress.total / 3;
    tasks.push_back(task);
    batch[id] = task;
  }

  // The row set alone: names made, then rows stored.
  {
    TaskRowSet set;
    std::vector<std::wstring> names;
    auto start = Clock::now();
    for (auto& task : tasks) names.push_back(CTaskView::MakeRowName(*task, nullptr));
    const double named = Ms(Clock::now() - start);
    start = Clock::now();
    for (std::size_t i = 0; i < tasks.size(); ++i) set.Insert(TaskRow(tasks[i], names[i]));
    std::printf("row set alone: names %.1f ms, inserts %.1f ms\n", named, Ms(Clock::now() - start));
  }

  // The bare list.
  host.bare = ::CreateWindowExW(0, WC_LISTVIEWW, L"", CUploaderTaskView::Style & ~WS_VISIBLE, 0, 0, 880, 660,
                                host.m_hWnd, reinterpret_cast<HMENU>(2001), nullptr, nullptr);
  ::SendMessageW(host.bare, WM_SETFONT, ::SendMessageW(host.m_hWnd, WM_GETFONT, 0, 0), FALSE);
  for (int c = 0; c < 5; ++c) {
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<LPWSTR>(L"c");
    column.cx = c == 1 ? 400 : 110;
    ::SendMessageW(host.bare, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  ::ShowWindow(host.bare, SW_SHOW);
  auto by_id = [](const CBenchHost::BareRow& a, const CBenchHost::BareRow& b) { return a.id < b.id; };
  const Bytes bare_before = Bytes::Now();
  auto begin = Clock::now();
  for (auto& task : tasks)
    host.rows.push_back({task->id, CTaskView::MakeRowName(*task, nullptr), task->progress.total,
                         task->progress.percent(), task->effective_state()});
  std::sort(host.rows.begin(), host.rows.end(), by_id);
  ::SendMessageW(host.bare, LVM_SETITEMCOUNT, host.rows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  Paint(host.bare);
  const double bare_fill = Ms(Clock::now() - begin);
  const Bytes bare_bytes = Bytes::Now() - bare_before;

  begin = Clock::now();
  for (std::uint32_t i = 0; i < changes; ++i) {
    auto& row = host.rows[(i * 7919) % host.rows.size()];
    row.percent = (row.percent + 1) % 100;
  }
  std::sort(host.rows.begin(), host.rows.end(), by_id);
  Paint(host.bare);
  const double bare_batch = Ms(Clock::now() - begin);

  begin = Clock::now();
  std::sort(host.rows.begin(), host.rows.end(), [](const CBenchHost::BareRow& a, const CBenchHost::BareRow& b) {
    return a.total < b.total;
  });
  Paint(host.bare);
  std::sort(host.rows.begin(), host.rows.end(), [](const CBenchHost::BareRow& a, const CBenchHost::BareRow& b) {
    return a.state < b.state;
  });
  Paint(host.bare);
  const double bare_sort = Ms(Clock::now() - begin) / 2;

  begin = Clock::now();
  PageDown(host.bare, 200);
  const double bare_scroll = Ms(Clock::now() - begin) / 200;
  begin = Clock::now();
  for (int i = 0; i < 20; ++i) Paint(host.bare);
  const double bare_paint = Ms(Clock::now() - begin) / 20;
  ::DestroyWindow(host.bare);
  host.bare = nullptr;
  Pump();

  // The transfer list, fed by the task manager's entry.
  CUploaderTaskView list;
  list.Create(host.m_hWnd, 1001, &frame, SavedColumnWidths(), 0u);
  list.MoveWindow(0, 0, 880, 660);
  list.AttachToTaskManager(880);
  Pump();
  // The service holds the records when its batch goes out.
  for (auto& task : tasks) frame.GetTasks()[task->id] = task;

  const Bytes list_before = Bytes::Now();
  begin = Clock::now();
  list.OnTasksAdded(batch);
  const double queued = Ms(Clock::now() - begin);
  ::SendMessageW(list.m_hWnd, WM_TIMER, CUploaderTaskView::RefreshTimer, 0);
  const double stored = Ms(Clock::now() - begin);
  Paint(list.m_hWnd);
  const double fill = Ms(Clock::now() - begin);
  const Bytes list_bytes = Bytes::Now() - list_before;
  std::printf("fill: queued %.1f ms, rows stored %.1f ms\n", queued, stored);

  // What one page of cells costs to draw, column by column, on a memory DC.
  {
    HDC screen = ::GetDC(list.m_hWnd);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 400, 20);
    HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
    const RECT cell = {0, 0, 400, 20};
    std::printf("one page of cells by column:");
    for (int column = 0; column < CTaskView::ColumnCount; ++column) {
      const auto start = Clock::now();
      for (int position = 0; position < 30; ++position) list.DrawSubItem(dc, position, column, false, false, false, cell);
      std::printf(" %d: %.2f ms", column, Ms(Clock::now() - start));
    }
    const auto start = Clock::now();
    for (int position = 0; position < 150; ++position) list.GetRow(position);
    std::printf("; 150 row lookups %.2f ms\n", Ms(Clock::now() - start));
    ::SelectObject(dc, old_bitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(list.m_hWnd, screen);
  }

  Uploader::ITaskListener::TaskMap changed;
  for (std::uint32_t i = 0; i < changes; ++i) {
    auto& task = tasks[(i * 7919) % tasks.size()];
    task->progress.done = std::min(task->progress.total, task->progress.done + 1000);
    changed[task->id] = task;
  }
  begin = Clock::now();
  list.OnTasksStateChanged(changed, 0);
  ::SendMessageW(list.m_hWnd, WM_TIMER, CUploaderTaskView::RefreshTimer, 0);
  const double refreshed = Ms(Clock::now() - begin);
  Paint(list.m_hWnd);
  const double batch_ms = Ms(Clock::now() - begin);
  std::printf("batch: rows refreshed %.1f ms, then painted %.1f ms\n", refreshed, batch_ms - refreshed);

  begin = Clock::now();
  list.SortByColumn(CTaskView::SizeColumn);
  Paint(list.m_hWnd);
  list.SortByColumn(CTaskView::StatusColumn);
  Paint(list.m_hWnd);
  const double sort = Ms(Clock::now() - begin) / 2;

  begin = Clock::now();
  PageDown(list.m_hWnd, 200);
  const double scroll = Ms(Clock::now() - begin) / 200;
  begin = Clock::now();
  for (int i = 0; i < 20; ++i) Paint(list.m_hWnd);
  const double paint = Ms(Clock::now() - begin) / 20;

  std::printf("rows %u, changes %u\n", count, changes);
  std::printf("fill    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 3, %s)\n", fill, bare_fill, fill / bare_fill,
              Verdict(fill / bare_fill <= 3));
  std::printf("batch   %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 2, %s)\n", batch_ms, bare_batch,
              batch_ms / bare_batch, Verdict(batch_ms / bare_batch <= 2));
  std::printf("sort    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 1, %s)\n", sort, bare_sort, sort / bare_sort,
              Verdict(sort / bare_sort <= 1));
  std::printf("scroll  %9.2f ms   anchor %9.2f ms   ratio %.2f per page (goal <= 3, %s)\n", scroll, bare_scroll,
              scroll / bare_scroll, Verdict(scroll / bare_scroll <= 3));
  std::printf("paint   %9.2f ms   anchor %9.2f ms   ratio %.2f per page, nothing changed\n", paint, bare_paint,
              paint / bare_paint);
  // Per row beyond the record and the name's text: one container node (the
  // row and the four indexes' links and sizes), the name's own string, and a
  // pointer in the name order once a name sort asked for it.
  // Where the row set's time goes (last: the churn slows the heap for
  // whatever runs after it): the heap under the same churn (a node and a
  // name kept per row, temporaries freed), ordered ids alone, and rows with
  // empty names (no logical comparisons). At most 10,000 each: after the
  // churn the heap is slow enough that more would take minutes.
  {
    const std::uint32_t probe = std::min<std::uint32_t>(count, 10000);
    std::vector<void*> kept;
    kept.reserve(2 * probe);
    auto start = Clock::now();
    for (std::uint32_t i = 0; i < probe; ++i) {
      void* temp = std::malloc(40);
      kept.push_back(std::malloc(TaskRowSet::NodeSize()));
      kept.push_back(std::malloc(32));
      std::free(temp);
    }
    const double heap = Ms(Clock::now() - start);
    for (void* block : kept) std::free(block);
    std::set<std::uint32_t> ids;
    start = Clock::now();
    for (std::uint32_t id = 1; id <= probe; ++id) ids.insert(id);
    const double ordered = Ms(Clock::now() - start);
    TaskRowSet set;
    start = Clock::now();
    for (std::uint32_t i = 0; i < probe; ++i) set.Insert(TaskRow(tasks[i], std::wstring()));
    std::printf("%u each: heap churn %.1f ms, id set %.1f ms, rows without names %.1f ms\n", probe, heap, ordered,
                Ms(Clock::now() - start));
  }

  // Measured, not added up from sizeof: the heap blocks' own overhead and
  // whatever the control keeps count too.
  // Both measured after the row-set probe above freed its rows: what they
  // reuse of its heap is not counted, for either.
  std::printf("memory per row: list %.1f committed, %.1f in heap blocks; anchor %.1f committed, %.1f in heap "
              "blocks (row %u bytes, node %u bytes, pointer size %u)\n",
              static_cast<double>(list_bytes.committed) / count, static_cast<double>(list_bytes.used) / count,
              static_cast<double>(bare_bytes.committed) / count, static_cast<double>(bare_bytes.used) / count,
              static_cast<unsigned>(sizeof(TaskRow)), static_cast<unsigned>(TaskRowSet::NodeSize()),
              static_cast<unsigned>(sizeof(void*)));

  // ---- the navigation tree ----
  {
    list.ShowWindow(SW_HIDE);
    const std::uint32_t folders = 100000 / divisor;
    const std::uint32_t parents = 100;
    const std::uint32_t per_parent = std::max<std::uint32_t>(1, folders / parents);
    const std::uint32_t wide_count = 10000 / divisor;
    char name[32];
    DiskTreeHolder::Listing top;
    for (std::uint32_t p = 0; p < parents; ++p) {
      std::snprintf(name, sizeof name, "p%03u", p);
      top[name] = boost::make_shared<sarvel::core::detail::directory_contents_item>(name, std::string(),
                                                                                    boost::posix_time::ptime(), 0);
    }
    top["wide"] = boost::make_shared<sarvel::core::detail::directory_contents_item>("wide", std::string(),
                                                                                    boost::posix_time::ptime(), 0);
    frame.ApplyFolderContent("", top);
    for (std::uint32_t p = 0; p < parents; ++p) {
      DiskTreeHolder::Listing children;
      for (std::uint32_t c = 0; c < per_parent; ++c) {
        std::snprintf(name, sizeof name, "f%06u", c);
        children[name] = boost::make_shared<sarvel::core::detail::directory_contents_item>(
            name, std::string(), boost::posix_time::ptime(), 0);
      }
      std::snprintf(name, sizeof name, "p%03u", p);
      frame.ApplyFolderContent(name, children);
    }

    const Bytes tree_before = Bytes::Now();
    auto start = Clock::now();
    CUploaderTreeView tree;
    tree.Create(host.m_hWnd, &frame, nullptr);
    tree.MoveWindow(0, 0, 300, 660);
    Paint(tree.m_hWnd);
    const double tree_fill = Ms(Clock::now() - start);
    const Bytes tree_bytes = Bytes::Now() - tree_before;
    const std::size_t tree_items = tree.GetItemMapSize();
    tree.ShowWindow(SW_HIDE);

    const Bytes bare_tree_before = Bytes::Now();
    start = Clock::now();
    HWND bare_tree = ::CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | CUploaderTreeView::TreeStyles,
                                       0, 0, 300, 660, host.m_hWnd, nullptr, nullptr, nullptr);
    ::SendMessageW(bare_tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(GetNodeImageList()));
    ::SendMessageW(bare_tree, TVM_SETITEMHEIGHT, 20, 0);
    auto insert = [bare_tree](HTREEITEM parent, const wchar_t* text) {
      TVINSERTSTRUCTW item = {};
      item.hParent = parent;
      item.hInsertAfter = TVI_LAST;
      item.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
      item.item.pszText = const_cast<LPWSTR>(text);
      return reinterpret_cast<HTREEITEM>(::SendMessageW(bare_tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    };
    HTREEITEM bare_root = insert(TVI_ROOT, L"Sarvel");
    wchar_t wide_name[32];
    for (std::uint32_t p = 0; p < parents; ++p) {
      std::swprintf(wide_name, 32, L"p%03u", p);
      HTREEITEM parent = insert(bare_root, wide_name);
      for (std::uint32_t c = 0; c < per_parent; ++c) {
        std::swprintf(wide_name, 32, L"f%06u", c);
        insert(parent, wide_name);
      }
    }
    HTREEITEM bare_wide = insert(bare_root, L"wide");
    ::SendMessageW(bare_tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(bare_root));
    Paint(bare_tree);
    const double bare_tree_fill = Ms(Clock::now() - start);
    const Bytes bare_tree_bytes = Bytes::Now() - bare_tree_before;

    start = Clock::now();
    for (std::uint32_t c = 0; c < wide_count; ++c) {
      std::swprintf(wide_name, 32, L"w%06u", c);
      insert(bare_wide, wide_name);
    }
    const double bare_wide_ms = Ms(Clock::now() - start);
    ::DestroyWindow(bare_tree);

    // The children join the cloud tree first; the view hears of them in one notification.
    tree.ShowWindow(SW_SHOW);
    const Uploader::DiskNodePtr wide = frame.FindNode("wide");
    Uploader::DiskNodeList added;
    for (std::uint32_t c = 0; c < wide_count && wide; ++c) {
      std::snprintf(name, sizeof name, "w%06u", c);
      Uploader::DiskNodePtr child = wide->AddChild(Uploader::CDiskNodeData(name));
      child->data.owner = child;
      added.push_back(child);
    }
    start = Clock::now();
    if (wide) tree.OnFolderTreeChanged(wide, added, Uploader::DiskNodeList(), Uploader::DiskNodeList());
    const double wide_ms = Ms(Clock::now() - start);
    std::printf("tree folders %u (%u items), wide %u\n", folders, static_cast<unsigned>(tree_items), wide_count);
    std::printf("tree    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 1.5, %s)\n", tree_fill, bare_tree_fill,
                tree_fill / bare_tree_fill, Verdict(tree_fill / bare_tree_fill <= 1.5));
    std::printf("wide    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 2, %s)\n", wide_ms, bare_wide_ms,
                wide_ms / bare_wide_ms, Verdict(wide_ms / bare_wide_ms <= 2));
    const double items = static_cast<double>(tree_items ? tree_items : 1);
    std::printf("memory per tree item: tree %.1f committed, %.1f in heap blocks; bare tree %.1f committed, %.1f in "
                "heap blocks (record %u bytes, pointer size %u)\n",
                static_cast<double>(tree_bytes.committed) / items, static_cast<double>(tree_bytes.used) / items,
                static_cast<double>(bare_tree_bytes.committed) / items, static_cast<double>(bare_tree_bytes.used) / items,
                static_cast<unsigned>(sizeof(CUploaderTreeViewItemData)), static_cast<unsigned>(sizeof(void*)));
    tree.DestroyWindow();
  }

  list.DestroyWindow();
  host.DestroyWindow();
  ::DestroyWindow(frame.GetWindow());
  UploaderHolder::SetCoreFactory([](const boost::filesystem::path& folder, bool test_mode) {
    return sarvel::core::detail::core_application::create(folder, test_mode);
  });
  return 0;
}
