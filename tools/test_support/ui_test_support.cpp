/*
 * Drives and inspects Win32 windows from test code running on the thread that owns them. Input
 * helpers turn client points into absolute screen events, hand them to SendInput and then pump the
 * queue, so that handlers run before the caller looks at the result. Call make_foreground before
 * type_text or key_chord, since keys go to whatever window has the focus. The read-back helpers
 * ask the controls through messages and copy the answers into standard containers. The probe at
 * the end works apart from this: its own thread times sends to a window and shares the results
 * through atomics.
 */
#include "tools/test_support/ui_test_support.hpp"

#include <commctrl.h>

#include <algorithm>
#include <vector>

namespace sarvel::test::ui {

void pump_pending() {
  MSG msg;
  // A null window takes in thread messages as well as those of this thread's windows. The loop
  // ends when the queue is empty, so handlers that keep posting keep it running.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The condition is tested after each pump and before the clock, so it is tried at least once even
// with a zero limit, and a success right at the deadline still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump_pending();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // With 3 ms left the wait is at most 3 ms, with 4000 ms left at most 10 ms, so the deadline is
    // not overslept by a full step.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // Wakes on input or a message, or after a short step for conditions
    // that change without one.
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 10 ? left : 10), QS_ALLINPUT);
  }
}

// Looks at direct children only, unlike find_window, which descends through all levels.
HWND find_child_by_id(HWND parent, int id) { return ::GetDlgItem(parent, id); }

namespace {

struct FindState {
  const wchar_t* cls;
  const wchar_t* text;
  HWND found;
};

// Both comparisons are exact, case included; a null field is skipped, so two nulls match the first
// window enumerated.
bool matches(HWND h, const FindState& s) {
  if (s.cls && class_name(h) != s.cls) return false;
  if (s.text && window_text(h) != s.text) return false;
  return true;
}

BOOL CALLBACK find_proc(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<FindState*>(lp);
  if (matches(h, *s)) {
    s->found = h;
    // FALSE ends the enumeration, so the first match wins when several windows fit.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND find_window(HWND parent, const wchar_t* cls, const wchar_t* text) {
  FindState s{cls, text, nullptr};
  // Without a parent the search covers the top-level windows of the calling thread, not those of
  // other threads.
  if (parent)
    ::EnumChildWindows(parent, find_proc, reinterpret_cast<LPARAM>(&s));
  else
    ::EnumThreadWindows(::GetCurrentThreadId(), find_proc, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::wstring window_text(HWND hwnd) {
  // The length of another process's window that is going away can be anything.
  const int length = std::min(std::max(::GetWindowTextLengthW(hwnd), 0), 1 << 20);
  // One extra character for the terminator that GetWindowTextW writes.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int n = ::GetWindowTextW(hwnd, &text[0], static_cast<int>(text.size()));
  // The reported length may exceed the text really copied, so the string is cut to the copied
  // count; a failed read gives an empty string.
  text.resize(static_cast<size_t>(std::min(std::max(n, 0), length)));
  return text;
}

std::wstring class_name(HWND hwnd) {
  wchar_t name[256] = {};
  ::GetClassNameW(hwnd, name, 256);
  return name;
}

// A three-state box in its indeterminate state counts as not checked.
bool is_checked(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool is_enabled(HWND hwnd) { return ::IsWindowEnabled(hwnd) != FALSE; }
bool is_visible(HWND hwnd) { return ::IsWindowVisible(hwnd) != FALSE; }

RECT rect_in_parent(HWND hwnd) {
  RECT rc{};
  ::GetWindowRect(hwnd, &rc);
  HWND parent = ::GetParent(hwnd);
  // For a popup GetParent gives the owner, so only a WS_CHILD window is mapped; the others keep
  // screen coordinates. The rectangle is passed as its two corner points.
  if (parent && (::GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

std::wstring clipboard_text() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return L"(busy)";
  // The handle stays the clipboard's property: it is unlocked but not freed, and the text is
  // copied before the clipboard closes. Without Unicode text the result is empty.
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

bool put_clipboard_text(const std::wstring& text) {
  if (!::OpenClipboard(nullptr)) return false;
  ::EmptyClipboard();
  // SetClipboardData needs movable memory, and the text needs its terminator: "abc" takes 4
  // characters, 8 bytes.
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(::GlobalLock(memory)));
  ::GlobalUnlock(memory);
  // The clipboard owns the memory once it took it.
  const bool put = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  if (!put) ::GlobalFree(memory);
  ::CloseClipboard();
  return put;
}

// Take the sequence number before starting the action under test, or its change may already be
// counted. The wait for a change and the wait for the text each get the full limit, so 5000 ms can
// become about 10 seconds in all.
bool clipboard_comes_to_hold(const std::wstring& text, DWORD sequence, std::chrono::milliseconds limit) {
  if (!pump_until([sequence] { return ::GetClipboardSequenceNumber() != sequence; }, limit)) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A clipboard held open elsewhere reads as "(busy)", which normally differs from the text and
    // leads to another try.
    if (clipboard_text() == text) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // The condition never holds, so this is a 100 ms pause that still dispatches messages.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
  }
}

bool make_foreground(HWND hwnd) {
  HWND top = ::GetAncestor(hwnd, GA_ROOT);
  ::SetForegroundWindow(top);
  ::SetActiveWindow(top);
  // Windows may refuse the change of foreground, so the outcome is judged by the window really in
  // front.
  return pump_until([top] { return ::GetForegroundWindow() == top; }, std::chrono::milliseconds(2000));
}

// Absolute coordinates of SendInput span the primary screen as 0..65535.
INPUT mouse_input(POINT screen, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  const int cx = ::GetSystemMetrics(SM_CXSCREEN);
  const int cy = ::GetSystemMetrics(SM_CYSCREEN);
  // Adding half the divisor rounds to nearest, and dividing by the last pixel's index maps that
  // pixel to the end of the range: on a 1920 wide screen x = 1919 gives 65535. The LL suffix keeps
  // the product in 64 bits.
  in.mi.dx = static_cast<LONG>((screen.x * 65535LL + cx / 2) / (cx - 1));
  in.mi.dy = static_cast<LONG>((screen.y * 65535LL + cy / 2) / (cy - 1));
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  return in;
}

namespace {

bool in_front(HWND hwnd) { return ::GetForegroundWindow() == ::GetAncestor(hwnd, GA_ROOT); }

}  // namespace

void click_at(HWND hwnd, POINT client) {
  if (in_front(hwnd)) {
    POINT screen = client;
    ::ClientToScreen(hwnd, &screen);
    // One SendInput call keeps other input from slipping in between the move, the press and the
    // release.
    INPUT in[3] = {mouse_input(screen, 0), mouse_input(screen, MOUSEEVENTF_LEFTDOWN),
                   mouse_input(screen, MOUSEEVENTF_LEFTUP)};
    ::SendInput(3, in, sizeof(INPUT));
  } else {
    // Posted messages go straight to hwnd in client coordinates, so neither the cursor nor a
    // covering window matters.
    const LPARAM pos = MAKELPARAM(client.x, client.y);
    ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, pos);
    ::PostMessageW(hwnd, WM_LBUTTONUP, 0, pos);
  }
  pump_pending();
}

void click_centre(HWND hwnd) {
  RECT rc{};
  ::GetClientRect(hwnd, &rc);
  click_at(hwnd, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
}

void click_screen(POINT screen, int clicks) {
  std::vector<INPUT> in;
  for (int click = 0; click < clicks; ++click) {
    in.push_back(mouse_input(screen, MOUSEEVENTF_LEFTDOWN));
    in.push_back(mouse_input(screen, MOUSEEVENTF_LEFTUP));
  }
  if (!in.empty()) ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  pump_pending();
}

void move_mouse(HWND hwnd, POINT client) {
  POINT screen = client;
  ::ClientToScreen(hwnd, &screen);
  INPUT move = mouse_input(screen, 0);
  ::SendInput(1, &move, sizeof(INPUT));
  pump_pending();
}

void drag(HWND hwnd, POINT from, POINT to, int steps) { drag(hwnd, {from, to}, steps); }

void drag(HWND hwnd, std::initializer_list<POINT> path, int steps) {
  if (path.size() == 0) return;
  std::vector<POINT> screen(path.begin(), path.end());
  // The points are converted before the press, so a window that moves during the drag does not
  // shift the path.
  for (POINT& p : screen) ::ClientToScreen(hwnd, &p);
  INPUT start[2] = {mouse_input(screen.front(), 0), mouse_input(screen.front(), MOUSEEVENTF_LEFTDOWN)};
  ::SendInput(2, start, sizeof(INPUT));
  pump_pending();
  for (std::size_t leg = 1; leg < screen.size(); ++leg) {
    const POINT a = screen[leg - 1], b = screen[leg];
    for (int i = 1; i <= steps; ++i) {
      // Each step is computed from the ends of the leg, so rounding does not add up and the last
      // step lands on b: from 100 to 180 in 8 steps gives 110, 120 and so on to 180.
      POINT p{a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps};
      INPUT move = mouse_input(p, 0);
      ::SendInput(1, &move, sizeof(INPUT));
      pump_pending();
    }
  }
  INPUT up = mouse_input(screen.back(), MOUSEEVENTF_LEFTUP);
  ::SendInput(1, &up, sizeof(INPUT));
  pump_pending();
}

void type_text(const std::wstring& text) {
  std::vector<INPUT> in;
  for (wchar_t c : text) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    // The scan code carries one UTF-16 unit, so a character outside the basic plane goes out as
    // two down and up pairs. TranslateMessage in pump_pending turns them into WM_CHAR.
    down.ki.wScan = c;
    down.ki.dwFlags = KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    in.push_back(down);
    in.push_back(up);
  }
  if (!in.empty()) ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  pump_pending();
}

void key_chord(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = k;
    in.push_back(down);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    --it;
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *it;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(up);
  }
  ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  pump_pending();
}

LRESULT send_command(HWND hwnd, int id, int code, HWND control) {
  // Sent rather than posted, so the handler has finished on return. The id is the low word and the
  // code the high word: id 100 with code 1 gives 0x00010064.
  return ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

int list_view_count(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::vector<RGBQUAD> image_list_pixels(HIMAGELIST list, int index, COLORREF background, UINT style) {
  int cx = 0, cy = 0;
  ::ImageList_GetIconSize(list, &cx, &cy);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = cx;
  // A negative height puts the top row first in memory.
  info.bmiHeader.biHeight = -cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP canvas = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(dc, canvas);
  const RECT all = {0, 0, cx, cy};
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(dc, &all, brush);
  ::DeleteObject(brush);
  ::ImageList_Draw(list, index, dc, 0, 0, style);
  ::GdiFlush();
  std::vector<RGBQUAD> pixels;
  // Rows of 32-bit pixels have no padding, so a 16 x 16 image is 256 entries in a row. They are
  // copied here because deleting the bitmap frees the bits; a failed bitmap gives an empty vector.
  if (bits) pixels.assign(static_cast<const RGBQUAD*>(bits), static_cast<const RGBQUAD*>(bits) + cx * cy);
  ::SelectObject(dc, old);
  ::DeleteObject(canvas);
  ::DeleteDC(dc);
  return pixels;
}

std::wstring list_view_text(HWND list, int item, int subitem) {
  // The control copies at most the buffer's size: grow it until the text fits.
  for (size_t size = 64;; size *= 4) {
    std::wstring text(size, L'\0');
    LVITEMW lvi = {};
    lvi.iSubItem = subitem;
    lvi.pszText = &text[0];
    lvi.cchTextMax = static_cast<int>(size);
    const auto n = static_cast<size_t>(::SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lvi)));
    // A count of size - 1 may mean a cut text, so it is read again: 62 characters fit the first
    // buffer of 64, 63 lead to one of 256. Growth stops after the first buffer above 1 << 20.
    if (n + 1 < size || size > (1u << 20)) {
      text.resize(n < size ? n : size - 1);
      return text;
    }
  }
}

std::vector<std::wstring> list_view_column(HWND list, int subitem) {
  std::vector<std::wstring> texts;
  const int n = list_view_count(list);
  for (int i = 0; i < n; ++i) texts.push_back(list_view_text(list, i, subitem));
  return texts;
}

std::vector<int> list_view_selection(HWND list) {
  std::vector<int> selected;
  for (int i = -1;;) {
    // The search begins after item i, so -1 includes the first item. With items 1 and 4 selected,
    // i goes -1, 1, 4, -1.
    i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, i, LVNI_SELECTED));
    if (i < 0) return selected;
    selected.push_back(i);
  }
}

bool list_view_checked(HWND list, int item) {
  const auto state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK));
  // Bits 12 to 15 hold the state image's index, where 1 is the empty box and 2 the ticked one:
  // 0x2000 >> 12 is 2.
  return (state >> 12) == 2;
}

std::vector<HTREEITEM> tree_children(HWND tree, HTREEITEM parent) {
  std::vector<HTREEITEM> items;
  auto next = [tree](UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  };
  for (HTREEITEM h = parent ? next(TVGN_CHILD, parent) : next(TVGN_ROOT, nullptr); h; h = next(TVGN_NEXT, h))
    items.push_back(h);
  return items;
}

std::wstring tree_text(HWND tree, HTREEITEM item) {
  for (size_t size = 64;; size *= 4) {
    std::wstring text(size, L'\0');
    TVITEMW tvi = {};
    tvi.mask = TVIF_TEXT;
    tvi.hItem = item;
    tvi.pszText = &text[0];
    tvi.cchTextMax = static_cast<int>(size);
    if (!::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tvi))) return std::wstring();
    // The message reports success but no length, so the text is measured up to its terminator,
    // within the buffer.
    text.resize(::wcsnlen(text.c_str(), size));
    if (text.size() + 1 < size || size > (1u << 20)) return text;
  }
}

std::vector<std::wstring> tree_texts(HWND tree, HTREEITEM parent) {
  std::vector<std::wstring> texts;
  for (HTREEITEM h : tree_children(tree, parent)) texts.push_back(tree_text(tree, h));
  return texts;
}

// A null start makes the first name search the roots. Among siblings with equal texts the first is
// taken, with no return to the others if a later name is missing; an empty path gives null.
HTREEITEM tree_find(HWND tree, std::initializer_list<const wchar_t*> path) {
  HTREEITEM at = nullptr;
  for (const wchar_t* name : path) {
    HTREEITEM found = nullptr;
    for (HTREEITEM h : tree_children(tree, at)) {
      if (tree_text(tree, h) == name) {
        found = h;
        break;
      }
    }
    if (!found) return nullptr;
    at = found;
  }
  return at;
}

bool tree_expanded(HWND tree, HTREEITEM item) {
  const auto state = static_cast<UINT>(
      ::SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED));
  return (state & TVIS_EXPANDED) != 0;
}

HTREEITEM tree_selection(HWND tree) {
  return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// ---- the responsiveness probe ----

namespace {

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The thread starts in the body, after the members it uses are initialised. It calls find on
// itself, so find must be fit to run outside the test's thread.
ResponsivenessProbe::ResponsivenessProbe(std::function<HWND()> find) : find_(std::move(find)) {
  thread_ = std::thread([this] { run(); });
}

ResponsivenessProbe::~ResponsivenessProbe() { stop(); }

void ResponsivenessProbe::stop() {
  stop_ = true;
  // Waits for a send in progress and the pause after it; joinable() makes a second call do
  // nothing.
  if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds ResponsivenessProbe::longest() const {
  long long longest = longest_ms_.load();
  const long long since = waiting_since_ms_.load();
  // A negative start means no send is waiting. With a longest of 40 ms and a send waiting since
  // 1000, a call at 7000 answers 6000 ms.
  if (since >= 0) longest = (std::max)(longest, steady_ms() - since);
  return std::chrono::milliseconds(longest);
}

long ResponsivenessProbe::answers() const { return answers_.load(); }

void ResponsivenessProbe::run() {
  while (!stop_) {
    const HWND window = find_ ? find_() : nullptr;
    if (window) {
      const long long start = steady_ms();
      waiting_since_ms_ = start;
      DWORD_PTR ignored = 0;
      // Long enough to measure any hang a test meets; a window that goes away answers at once.
      const LRESULT sent = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 600000, &ignored);
      const long long took = steady_ms() - start;
      // Cleared before the result is recorded, so longest() stops counting a finished send as
      // waiting.
      waiting_since_ms_ = -1;
      if (sent) ++answers_;
      // A send refused because the window is gone says nothing about its thread.
      if (sent || ::IsWindow(window)) {
        long long seen = longest_ms_.load();
        // A failed exchange reloads seen, so the stored maximum can only rise.
        while (took > seen && !longest_ms_.compare_exchange_weak(seen, took)) {
        }
      }
    }
    ::Sleep(50);
  }
}

}  // namespace sarvel::test::ui
