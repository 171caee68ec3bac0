#pragma once
// Drives the program running as a process of its own, as a user's actions
// reach it: its windows found by class and title, texts and clicks sent as
// messages, list-view and tree-view items read through a buffer in the
// program's memory (their messages carry pointers, which are not carried
// across processes).
#include <windows.h>
#include <commctrl.h>

#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace sarvel::test::driver {

// A started program; ended (if still running) when this goes.
class program_process {
public:
  program_process() = default;
  program_process(const std::wstring& program, const std::wstring& arguments = L"") { start(program, arguments); }
  ~program_process() { stop(); }
  program_process(const program_process&) = delete;
  program_process& operator=(const program_process&) = delete;

  bool start(const std::wstring& program, const std::wstring& arguments = L"") {
    stop();
    std::wstring command = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return ::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info_) != 0;
  }
  // Waits for the process to end by itself, then ends it.
  void stop(DWORD patience_ms = 0) {
    if (!info_.hProcess) return;
    if (::WaitForSingleObject(info_.hProcess, patience_ms) != WAIT_OBJECT_0) {
      ::TerminateProcess(info_.hProcess, 1);
      ::WaitForSingleObject(info_.hProcess, 10000);
    }
    ::CloseHandle(info_.hProcess);
    if (info_.hThread) ::CloseHandle(info_.hThread);
    info_ = {};
  }
  // Takes over a process the program started itself (a restart), to end it with this object.
  bool adopt(DWORD process) {
    stop();
    info_.hProcess = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!info_.hProcess) return false;
    info_.dwProcessId = process;
    return true;
  }
  bool running() const { return info_.hProcess && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD id() const { return info_.dwProcessId; }
  HANDLE handle() const { return info_.hProcess; }

private:
  PROCESS_INFORMATION info_{};
};

inline DWORD process_of(HWND hwnd) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

namespace detail {
struct window_search {
  DWORD process;
  std::wstring class_name;  // empty: any
  std::wstring title;       // empty: any
  int id;                   // -1: any (children only)
  bool visible_only;
  std::vector<HWND> found;
};

inline BOOL CALLBACK collect_window(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<window_search*>(lp);
  if (s->process && process_of(h) != s->process) return TRUE;
  if (s->visible_only && !::IsWindowVisible(h)) return TRUE;
  if (!s->class_name.empty() && ui::class_name(h) != s->class_name) return TRUE;
  if (!s->title.empty() && ui::window_text(h) != s->title) return TRUE;
  if (s->id >= 0 && ::GetDlgCtrlID(h) != s->id) return TRUE;
  s->found.push_back(h);
  return TRUE;
}
}  // namespace detail

// Visible top-level windows of the process (0: of any), by class and title (empty: any).
inline std::vector<HWND> top_windows(DWORD process, const std::wstring& class_name = L"",
                                     const std::wstring& title = L"") {
  detail::window_search search{process, class_name, title, -1, true, {}};
  ::EnumWindows(detail::collect_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline HWND top_window(DWORD process, const std::wstring& class_name, const std::wstring& title) {
  const auto found = top_windows(process, class_name, title);
  return found.empty() ? nullptr : found.front();
}

// Descendants of `parent` by class (empty: any) and control id (-1: any), hidden ones too.
inline std::vector<HWND> descendants(HWND parent, const std::wstring& class_name, int id = -1) {
  detail::window_search search{0, class_name, L"", id, false, {}};
  ::EnumChildWindows(parent, detail::collect_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline HWND descendant(HWND parent, const std::wstring& class_name, int id = -1) {
  const auto found = descendants(parent, class_name, id);
  return found.empty() ? nullptr : found.front();
}

// The program's controls superclass the common controls under names of their
// own: a list view is known by its header child, a tree view by its root item.
inline bool is_list_view(HWND hwnd) {
  wchar_t real[64] = {};
  ::RealGetWindowClassW(hwnd, real, 64);
  if (ui::class_name(hwnd) == WC_LISTVIEWW || std::wstring(real) == WC_LISTVIEWW) return true;
  const auto header = reinterpret_cast<HWND>(::SendMessageW(hwnd, LVM_GETHEADER, 0, 0));
  return header && ::IsWindow(header) && ::GetParent(header) == hwnd && ui::class_name(header) == WC_HEADERW;
}

inline bool is_tree_view(HWND hwnd) {
  wchar_t real[64] = {};
  ::RealGetWindowClassW(hwnd, real, 64);
  if (ui::class_name(hwnd) == WC_TREEVIEWW || std::wstring(real) == WC_TREEVIEWW) return true;
  return ui::class_name(hwnd).compare(0, 4, L"ATL:") == 0 && ::SendMessageW(hwnd, TVM_GETNEXTITEM, TVGN_ROOT, 0) != 0 &&
         ::SendMessageW(hwnd, TVM_GETCOUNT, 0, 0) > 0;
}

// Descendants that are list views or tree views, hidden ones too.
inline std::vector<HWND> list_views(HWND parent) {
  std::vector<HWND> found;
  for (HWND child : descendants(parent, L""))
    if (is_list_view(child)) found.push_back(child);
  return found;
}

inline std::vector<HWND> tree_views(HWND parent) {
  std::vector<HWND> found;
  for (HWND child : descendants(parent, L""))
    if (is_tree_view(child)) found.push_back(child);
  return found;
}

// Polls until `found` answers a window or the patience ends.
template <class Find>
HWND wait_window(Find found, std::chrono::milliseconds patience) {
  HWND window = nullptr;
  sarvel::test::wait_until([&] { return (window = found()) != nullptr; }, patience, std::chrono::milliseconds(50));
  return window;
}

// A block of memory in another process, freed with this object.
class remote_buffer {
public:
  remote_buffer(DWORD process, std::size_t size) : size_(size) {
    process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (process_) address_ = ::VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~remote_buffer() {
    if (address_) ::VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) ::CloseHandle(process_);
  }
  remote_buffer(const remote_buffer&) = delete;
  remote_buffer& operator=(const remote_buffer&) = delete;

  bool valid() const { return address_ != nullptr; }
  char* address(std::size_t offset = 0) const { return static_cast<char*>(address_) + offset; }
  bool write(std::size_t offset, const void* data, std::size_t size) const {
    SIZE_T done = 0;
    return offset + size <= size_ && ::WriteProcessMemory(process_, address(offset), data, size, &done) && done == size;
  }
  bool read(std::size_t offset, void* data, std::size_t size) const {
    SIZE_T done = 0;
    return offset + size <= size_ && ::ReadProcessMemory(process_, address(offset), data, size, &done) && done == size;
  }

private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  std::size_t size_;
};

namespace detail {
constexpr std::size_t text_chars = 1024;
constexpr std::size_t text_offset = 256;  // the item record comes first
}  // namespace detail

// The texts of one column of a list view of another process, top to bottom.
inline std::vector<std::wstring> list_view_texts(HWND list, int subitem = 0) {
  std::vector<std::wstring> texts;
  remote_buffer buffer(process_of(list), detail::text_offset + detail::text_chars * sizeof(wchar_t));
  if (!buffer.valid()) return texts;
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    LVITEMW item{};
    item.iSubItem = subitem;
    item.cchTextMax = static_cast<int>(detail::text_chars);
    item.pszText = reinterpret_cast<wchar_t*>(buffer.address(detail::text_offset));
    const wchar_t nothing = 0;
    if (!buffer.write(0, &item, sizeof item) || !buffer.write(detail::text_offset, &nothing, sizeof nothing)) break;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.address()));
    std::wstring text(detail::text_chars, L'\0');
    if (!buffer.read(detail::text_offset, &text[0], text.size() * sizeof(wchar_t))) break;
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    texts.push_back(text);
  }
  return texts;
}

// Selects and focuses one row of a list view of another process.
inline bool list_view_select(HWND list, int index) {
  remote_buffer buffer(process_of(list), sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  if (!buffer.valid() || !buffer.write(0, &item, sizeof item)) return false;
  // Every row unselected first (-1: all rows).
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buffer.address()));
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  if (!buffer.write(0, &item, sizeof item)) return false;
  return ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(buffer.address())) != 0;
}

// Selects every row of a list view of another process.
inline bool list_view_select_all(HWND list) {
  remote_buffer buffer(process_of(list), sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED;
  item.state = LVIS_SELECTED;
  if (!buffer.valid() || !buffer.write(0, &item, sizeof item)) return false;
  return ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buffer.address())) !=
         0;
}

// The text of a tree-view item of another process.
inline std::wstring tree_item_text(HWND tree, HTREEITEM handle) {
  remote_buffer buffer(process_of(tree), detail::text_offset + detail::text_chars * sizeof(wchar_t));
  if (!buffer.valid()) return L"";
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_HANDLE;
  item.hItem = handle;
  item.cchTextMax = static_cast<int>(detail::text_chars);
  item.pszText = reinterpret_cast<wchar_t*>(buffer.address(detail::text_offset));
  const wchar_t nothing = 0;
  if (!buffer.write(0, &item, sizeof item) || !buffer.write(detail::text_offset, &nothing, sizeof nothing)) return L"";
  ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.address()));
  std::wstring text(detail::text_chars, L'\0');
  if (!buffer.read(detail::text_offset, &text[0], text.size() * sizeof(wchar_t))) return L"";
  text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
  return text;
}

// The children of a tree item (null: the roots), in order.
inline std::vector<HTREEITEM> tree_children(HWND tree, HTREEITEM parent) {
  std::vector<HTREEITEM> items;
  auto item = reinterpret_cast<HTREEITEM>(
      ::SendMessageW(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT, reinterpret_cast<LPARAM>(parent)));
  while (item) {
    items.push_back(item);
    item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
  }
  return items;
}

// The first item named `text` among all items of the tree, depth first; null when none.
inline HTREEITEM tree_find(HWND tree, const std::wstring& text, HTREEITEM parent = nullptr) {
  for (HTREEITEM item : tree_children(tree, parent)) {
    if (tree_item_text(tree, item) == text) return item;
    if (HTREEITEM inner = tree_find(tree, text, item)) return inner;
  }
  return nullptr;
}

// The captions of a tab control of another process, left to right.
inline std::vector<std::wstring> tab_texts(HWND tab) {
  std::vector<std::wstring> texts;
  remote_buffer buffer(process_of(tab), detail::text_offset + detail::text_chars * sizeof(wchar_t));
  if (!buffer.valid()) return texts;
  const int count = static_cast<int>(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.cchTextMax = static_cast<int>(detail::text_chars);
    item.pszText = reinterpret_cast<wchar_t*>(buffer.address(detail::text_offset));
    const wchar_t nothing = 0;
    if (!buffer.write(0, &item, sizeof item) || !buffer.write(detail::text_offset, &nothing, sizeof nothing)) break;
    ::SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.address()));
    std::wstring text(detail::text_chars, L'\0');
    if (!buffer.read(detail::text_offset, &text[0], text.size() * sizeof(wchar_t))) break;
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    texts.push_back(text);
  }
  return texts;
}

// Types into an edit control as WM_SETTEXT does, with the change notice its dialog reacts to.
inline void set_edit_text(HWND edit, const std::wstring& text) {
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(::GetParent(edit), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(edit), EN_CHANGE),
                 reinterpret_cast<LPARAM>(edit));
}

}  // namespace sarvel::test::driver
