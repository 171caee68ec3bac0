// The folder view of a main window at 100,000 items (10,000 folders and
// 90,000 files, names with numbers in shuffled order, handed in-process to
// the cloud tree), details mode, next to a bare owner-data report list over a
// vector of the same records (std::sort in the same order: folders first,
// then the logical name order), same font, columns and row height:
// 1. the fill: the listing handed over, sorted, to the first paint;
// 2. a re-sort by "Size" to its paint;
// 3. the whole list scrolled from top to bottom page by page, each painted;
// 4. one change notification of 100 added items to their sorted paint.
// Then the private bytes each item added, and (last, so that it changes no
// figure above) what a bare list that stores its items, as the view's
// did before it became owner data, takes in the process heap for the same count.
// Optional argument: a divisor of the sizes, for a quick run.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "core/util/directory_contents_item.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <commctrl.h>
#include <shlwapi.h>

namespace {

using Clock = std::chrono::steady_clock;
using Item = sarvel::core::detail::directory_contents_item;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* const kFolderWords[] = {"Project", "Archive", "Photos", "Backup", "Invoices"};
const char* const kFileWords[] = {"report", "notes", "scan", "draft", "budget", "letter"};
// No pictures or videos: a folder of mostly media would open in an icon mode.
const char* const kExtensions[] = {"txt", "pdf", "docx", "xlsx", "zip", "csv"};

// The bare list's record and its texts, made the way the view makes them.
struct BareRow {
  std::wstring name;
  std::wstring extension;
  bool folder = false;
  std::uint64_t size = 0;
  boost::posix_time::ptime modified;
};

bool NameLess(const BareRow& a, const BareRow& b) {
  if (a.folder != b.folder) return a.folder;
  const int logical = ::StrCmpLogicalW(a.name.c_str(), b.name.c_str());
  return logical != 0 ? logical < 0 : a.name < b.name;
}

bool SizeLess(const BareRow& a, const BareRow& b) {
  if (a.folder != b.folder) return a.folder;
  if (a.size != b.size) return a.size < b.size;
  return NameLess(a, b);
}

BareRow MakeBareRow(const Item& item) {
  BareRow row;
  row.name = sarvel::core::detail::utf8_to_wide(item.name);
  row.folder = item.type == 1;
  row.size = item.size;
  row.modified = item.modified;
  const std::size_t dot = row.name.rfind(L'.');
  if (!row.folder && dot != std::wstring::npos && dot > 0) row.extension = row.name.substr(dot + 1);
  return row;
}

class CBareHost : public ATL::CWindowImpl<CBareHost, ATL::CWindow, ATL::CFrameWinTraits> {
public:
  DECLARE_WND_CLASS(L"SarvelBench.FilesViewHost")
  BEGIN_MSG_MAP(CBareHost)
    NOTIFY_CODE_HANDLER(LVN_GETDISPINFOW, OnText)
  END_MSG_MAP()

  LRESULT OnText(int, LPNMHDR header, BOOL& bHandled) {
    NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
    if (header->hwndFrom != list || info->item.iItem < 0 || static_cast<std::size_t>(info->item.iItem) >= rows.size()) {
      bHandled = FALSE;
      return 0;
    }
    const BareRow& row = rows[static_cast<std::size_t>(info->item.iItem)];
    if (info->item.mask & LVIF_IMAGE) info->item.iImage = 0;
    if (!(info->item.mask & LVIF_TEXT)) return 0;
    std::wstring text;
    switch (info->item.iSubItem) {
      case 0: text = row.name; break;
      case 1: text = row.folder ? std::wstring() : Util::FormatSizeInKilobytes(row.size); break;
      case 2: text = TypeText(row); break;
      default: text = Util::FormatDateTime(row.modified, L"%d %t"); break;
    }
    ::lstrcpynW(info->item.pszText, text.c_str(), info->item.cchTextMax);
    return 0;
  }

  // Type texts are looked up once per extension, as the view's cache does.
  const std::wstring& TypeText(const BareRow& row) {
    const std::wstring key = row.folder ? L"/" : row.extension;
    auto found = types.find(key);
    if (found != types.end()) return found->second;
    std::wstring text;
    if (row.folder)
      text = Localization::GetString(31569);
    else if (row.extension.empty())
      text = Localization::GetString(31570);
    else
      text = Util::GetFileTypeInfo(row.extension);
    return types.emplace(key, text).first->second;
  }

  HWND list = nullptr;
  std::vector<BareRow> rows;
  std::map<std::wstring, std::wstring> types;
};

// The blocks in use and the committed bytes of the process heap (where the
// controls keep their items) and of the other heaps (the C++ run time's).
struct HeapBytes {
  std::uint64_t processUsed = 0, processCommitted = 0, otherUsed = 0, otherCommitted = 0;
  HeapBytes operator-(const HeapBytes& o) const {
    return {processUsed - o.processUsed, processCommitted - o.processCommitted, otherUsed - o.otherUsed,
            otherCommitted - o.otherCommitted};
  }
};

HeapBytes MeasureHeaps() {
  HeapBytes bytes;
  HANDLE heaps[64];
  const DWORD count = std::min<DWORD>(::GetProcessHeaps(64, heaps), 64);
  for (DWORD i = 0; i < count; ++i) {
    const bool process = heaps[i] == ::GetProcessHeap();
    std::uint64_t& used = process ? bytes.processUsed : bytes.otherUsed;
    std::uint64_t& committed = process ? bytes.processCommitted : bytes.otherCommitted;
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (::HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData + entry.cbOverhead;
      if (entry.wFlags & PROCESS_HEAP_REGION) committed += entry.Region.dwCommittedSize;
    }
    ::HeapUnlock(heaps[i]);
  }
  return bytes;
}

void PrintHeaps(const char* what, const HeapBytes& bytes, std::uint32_t count) {
  std::printf("  %-6s process heap %7.1f in use of %7.1f committed, C++ heap %7.1f in use of %7.1f (bytes per item)\n",
              what, static_cast<double>(bytes.processUsed) / count, static_cast<double>(bytes.processCommitted) / count,
              static_cast<double>(bytes.otherUsed) / count, static_cast<double>(bytes.otherCommitted) / count);
}

void Paint(HWND window) {
  ::InvalidateRect(window, nullptr, TRUE);
  ::UpdateWindow(window);
}

int RowHeight(HWND list) {
  RECT rc = {};
  rc.left = LVIR_BOUNDS;
  if (!::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rc))) return 0;
  return rc.bottom - rc.top;
}

// From the top to the last page, each page painted; the time per page.
double ScrollPageByPage(HWND list, int count) {
  ::SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  ::SendMessageW(list, WM_VSCROLL, SB_ENDSCROLL, 0);
  ::UpdateWindow(list);
  const int per_page = std::max(1, static_cast<int>(::SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)));
  const int pages = std::max(1, (count + per_page - 1) / per_page);
  const auto begin = Clock::now();
  for (int i = 0; i < pages; ++i) {
    ::SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    ::UpdateWindow(list);
  }
  ::SendMessageW(list, WM_VSCROLL, SB_ENDSCROLL, 0);
  return Ms(Clock::now() - begin) / pages;
}

boost::posix_time::ptime SomeTime(std::mt19937& random) {
  using namespace boost::posix_time;
  return ptime(boost::gregorian::date(2020, 1, 1)) + seconds(static_cast<long>(random() % (5u * 365 * 86400)));
}

}  // namespace

int main(int argc, char** argv) {
  const int divisor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::uint32_t count = 100000 / divisor;
  const std::uint32_t folders = count / 10;
  const std::uint32_t added_count = 100;

  // The listing: numbers handed out in shuffled order, so that the names'
  // byte order, the logical order and the order of creation all differ.
  std::mt19937 random(20261220);
  std::vector<std::uint32_t> numbers(count + added_count);
  std::iota(numbers.begin(), numbers.end(), 1u);
  std::shuffle(numbers.begin(), numbers.end(), random);
  auto make_item = [&](std::uint32_t i) {
    const std::uint32_t n = numbers[i];
    if (i < folders)
      return boost::make_shared<Item>(std::string(kFolderWords[n % 5]) + " " + std::to_string(n), std::string(),
                                      SomeTime(random));
    const std::string name =
        std::string(kFileWords[n % 6]) + " " + std::to_string(n) + "." + kExtensions[(n / 7) % 6];
    return boost::make_shared<Item>(name, std::string(), static_cast<std::uint64_t>(random() % 50000000),
                                    SomeTime(random), std::string(64, 'a' + static_cast<char>(n % 6)));
  };
  DiskTreeHolder::Listing listing;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto item = make_item(i);
    listing[item->name] = item;
  }
  std::vector<boost::shared_ptr<Item>> extra;
  for (std::uint32_t i = count; i < count + added_count; ++i) extra.push_back(make_item(i));
  // The added ones are files, whichever part of the numbers they came from.
  for (auto& item : extra)
    if (item->type == 1) item = boost::make_shared<Item>(item->name + ".txt", std::string(), 1234u, SomeTime(random), "x");

  sarvel::test::cloud_emulator emulator;
  UploaderHolder::SetCoreFactory([&emulator](const boost::filesystem::path& folder, bool) {
    return sarvel::core::detail::make_emulated_facade(emulator, folder);
  });
  CMainFrame frame;
  if (!frame.Create()) {
    std::printf("the frame could not be made\n");
    return 1;
  }
  Settings::SettingsManager::Instance().Advanced.HideExtensions.Assign(false);
  // The folder opens by name in details mode, whatever an earlier run left.
  const std::string wide_path = "Wide";
  FolderViewSettings& stored = DiskTreeSettings::Instance().GetOrAdd(wide_path);
  stored.viewMode = FolderViewSettings().viewMode;
  stored.sortingColumnId = 0;
  stored.standardSorting = true;

  DiskTreeHolder::Listing root;
  root[wide_path] = boost::make_shared<Item>(wide_path, std::string(), boost::posix_time::ptime());
  frame.ApplyFolderContent("", root);
  frame.OpenMainWindow(Uploader::MainWindowStartParams(Uploader::MainWindowStartParams::DiskFolder, 0, wide_path));
  sarvel::test::ui::pump_until([&frame] { return !frame.GetMainWindows().empty(); }, std::chrono::seconds(30));
  CUploaderMainWindow* window =
      frame.GetMainWindows().empty() ? nullptr : dynamic_cast<CUploaderMainWindow*>(frame.GetMainWindows().back().get());
  CUploaderFolderView* view =
      window && window->GetContentPane() ? window->GetContentPane()->GetFolderView() : nullptr;
  if (!view || !view->m_hWnd) {
    std::printf("the main window or its folder view could not be opened\n");
    return 1;
  }
  ::ShowWindow(window->m_hWnd, SW_RESTORE);
  ::MoveWindow(window->m_hWnd, 0, 0, 1100, 800, TRUE);
  sarvel::test::ui::pump_pending();
  RECT view_rect = {};
  ::GetClientRect(view->m_hWnd, &view_rect);

  // ---- the bare list ----
  CBareHost host;
  RECT host_rect = {0, 0, 1100, 800};
  host.Create(nullptr, host_rect, L"bench_files_view", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN);
  host.list = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                                (CUploaderFilesViewBase::BaseStyle | LVS_OWNERDATA) & ~WS_VISIBLE, 0, 0,
                                view_rect.right, view_rect.bottom, host.m_hWnd, reinterpret_cast<HMENU>(2001), nullptr,
                                nullptr);
  ::SendMessageW(host.list, WM_SETFONT, ::SendMessageW(view->m_hWnd, WM_GETFONT, 0, 0), FALSE);
  ::SendMessageW(host.list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  for (int c = 0; c < 4; ++c) {
    wchar_t title[128] = {};
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = title;
    column.cchTextMax = 128;
    ::SendMessageW(view->m_hWnd, LVM_GETCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    ::SendMessageW(host.list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  ::ShowWindow(host.list, SW_SHOW);
  sarvel::test::ui::pump_pending();

  const std::uint64_t bare_bytes_before = sarvel::test::bench_committed_private_bytes();
  const HeapBytes bare_heap_before = MeasureHeaps();
  auto begin = Clock::now();
  host.rows.reserve(listing.size() + added_count);
  for (const auto& entry : listing) host.rows.push_back(MakeBareRow(*entry.second));
  std::sort(host.rows.begin(), host.rows.end(), NameLess);
  ::SendMessageW(host.list, LVM_SETITEMCOUNT, host.rows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  Paint(host.list);
  const double bare_fill = Ms(Clock::now() - begin);
  const std::uint64_t bare_bytes = sarvel::test::bench_committed_private_bytes() - bare_bytes_before;
  const HeapBytes bare_heap = MeasureHeaps() - bare_heap_before;
  const int bare_row_height = RowHeight(host.list);

  begin = Clock::now();
  std::sort(host.rows.begin(), host.rows.end(), SizeLess);
  Paint(host.list);
  const double bare_sort = Ms(Clock::now() - begin);
  std::sort(host.rows.begin(), host.rows.end(), NameLess);
  Paint(host.list);

  const double bare_scroll = ScrollPageByPage(host.list, static_cast<int>(host.rows.size()));

  begin = Clock::now();
  for (const auto& item : extra) host.rows.push_back(MakeBareRow(*item));
  std::sort(host.rows.begin(), host.rows.end(), NameLess);
  ::SendMessageW(host.list, LVM_SETITEMCOUNT, host.rows.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  Paint(host.list);
  const double bare_refresh = Ms(Clock::now() - begin);
  // Its window goes; its records stay, so that the view's bytes are not
  // counted in the blocks they left.
  ::DestroyWindow(host.list);
  host.list = nullptr;
  host.ShowWindow(SW_HIDE);
  sarvel::test::ui::pump_pending();

  // ---- the folder view ----
  ::SetForegroundWindow(window->m_hWnd);
  sarvel::test::ui::pump_pending();
  const std::uint64_t view_bytes_before = sarvel::test::bench_committed_private_bytes();
  const HeapBytes view_heap_before = MeasureHeaps();
  begin = Clock::now();
  frame.ApplyFolderContent(wide_path, listing);
  const double merged = Ms(Clock::now() - begin);
  const bool sort_was_pending = view->IsSortPending();
  if (sort_was_pending) ::SendMessageW(view->m_hWnd, WM_TIMER, CUploaderFolderView::SortTimer, 0);
  Paint(view->m_hWnd);
  const double fill = Ms(Clock::now() - begin);
  sarvel::test::ui::pump_pending();
  const std::uint64_t view_bytes = sarvel::test::bench_committed_private_bytes() - view_bytes_before;
  const HeapBytes view_heap = MeasureHeaps() - view_heap_before;
  const int items = static_cast<int>(::SendMessageW(view->m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  const int view_row_height = RowHeight(view->m_hWnd);
  std::printf("fill: handed over and listed %.1f ms%s; view %s, mode %d, %d items\n", merged,
              sort_was_pending ? " (the sort was deferred, run at once)" : "",
              ::IsWindowVisible(view->m_hWnd) ? "shown" : "HIDDEN", view->GetViewMode(), items);

  begin = Clock::now();
  view->SortByColumn(1);
  Paint(view->m_hWnd);
  const double sort = Ms(Clock::now() - begin);
  view->SortByColumn(0);
  Paint(view->m_hWnd);

  const double scroll = ScrollPageByPage(view->m_hWnd, items);

  // The nodes join the folder first; the view hears of them in one notification.
  const Uploader::DiskNodePtr wide = frame.FindNode(wide_path);
  Uploader::DiskNodeList added;
  for (const auto& item : extra) {
    Uploader::DiskNodePtr child = wide->AddChild(Uploader::CDiskNodeData(*item, item->name));
    child->data.owner = child;
    added.push_back(child);
  }
  begin = Clock::now();
  view->OnFolderContentChanged(true);
  const bool refresh_deferred = view->IsSortPending();
  Paint(view->m_hWnd);
  if (refresh_deferred) ::SendMessageW(view->m_hWnd, WM_TIMER, CUploaderFolderView::SortTimer, 0);
  Paint(view->m_hWnd);
  const double refresh = Ms(Clock::now() - begin);
  const int items_after = static_cast<int>(::SendMessageW(view->m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  std::printf("refresh: %d items after%s\n", items_after,
              refresh_deferred ? " (the view defers the sort 500 ms; run at once, counted)" : "");

  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("items %u (%u folders), row height %d (anchor %d)\n", count, folders, view_row_height, bare_row_height);
  std::printf("fill    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 4, %s)\n", fill, bare_fill, fill / bare_fill,
              verdict(fill / bare_fill <= 4));
  std::printf("sort    %9.1f ms   anchor %9.1f ms   ratio %.2f (goal <= 3, %s)\n", sort, bare_sort, sort / bare_sort,
              verdict(sort / bare_sort <= 3));
  std::printf("scroll  %9.2f ms   anchor %9.2f ms   ratio %.2f per page (goal <= 2, %s)\n", scroll, bare_scroll,
              scroll / bare_scroll, verdict(scroll / bare_scroll <= 2));
  std::printf("refresh %9.1f ms   anchor %9.1f ms   ratio %.2f (goal 10, %s)\n", refresh, bare_refresh,
              refresh / bare_refresh, verdict(refresh / bare_refresh <= 10));
  const double view_per_item = static_cast<double>(view_bytes) / count;
  const double bare_per_item = static_cast<double>(bare_bytes) / count;
  std::printf("memory  %9.1f bytes per item   anchor %9.1f   beyond %.1f (goal <= 256, %s)\n", view_per_item,
              bare_per_item, view_per_item - bare_per_item, verdict(view_per_item - bare_per_item <= 256));
  PrintHeaps("view", view_heap, count);
  PrintHeaps("anchor", bare_heap, count);

  // The bare list holding its items: the control's own share of the view's bytes.
  {
    HWND stored = ::CreateWindowExW(0, WC_LISTVIEWW, L"", CUploaderFilesViewBase::BaseStyle & ~WS_VISIBLE, 0, 0,
                                    view_rect.right, view_rect.bottom, host.m_hWnd, nullptr, nullptr, nullptr);
    const HeapBytes stored_before = MeasureHeaps();
    for (std::uint32_t i = 0; i < count; ++i) {
      LVITEMW item = {};
      item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
      item.iItem = static_cast<int>(i);
      item.pszText = LPSTR_TEXTCALLBACKW;
      item.iImage = I_IMAGECALLBACK;
      item.lParam = static_cast<LPARAM>(i);
      ::SendMessageW(stored, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The process heap only: the run time's heap is not touched by the control.
    const HeapBytes stored_after = MeasureHeaps();
    std::printf("  a bare list storing its items (as the view's did): process heap %7.1f in use of %7.1f committed "
                "(bytes per item)\n",
                static_cast<double>(stored_after.processUsed - stored_before.processUsed) / count,
                static_cast<double>(stored_after.processCommitted - stored_before.processCommitted) / count);
    ::DestroyWindow(stored);
  }

  window->DestroyWindow();
  sarvel::test::ui::pump_pending();
  host.DestroyWindow();
  ::DestroyWindow(frame.GetWindow());
  UploaderHolder::SetCoreFactory([](const boost::filesystem::path& folder, bool test_mode) {
    return sarvel::core::detail::core_application::create(folder, test_mode);
  });
  return 0;
}
