#pragma once
// Drives a modal dialog from inside its own message loop: a thread timer
// calls the step until it reports done. A run whose step never finishes
// within the deadline fails and ends the thread's dialogs instead of hanging.
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>

namespace dialogs_test {

inline BOOL CALLBACK CollectDialog(HWND window, LPARAM list) {
  if (::IsWindowVisible(window) && sarvel::test::ui::class_name(window) == L"#32770")
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The visible top-level dialogs ("#32770") of this thread, topmost first.
inline std::vector<HWND> ThreadDialogs() {
  std::vector<HWND> found;
  ::EnumThreadWindows(::GetCurrentThreadId(), &CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A child's rectangle in its dialog's client coordinates; empty when there is no such child.
inline RECT ChildRect(HWND dialog, int id) {
  RECT r = {};
  HWND child = ::GetDlgItem(dialog, id);
  if (!child) return r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class ModalDriver {
public:
  // step gets the newest dialog of the thread (null while none is up) and
  // answers true once it has done its work.
  explicit ModalDriver(std::function<bool(HWND)> step) {
    Current() = this;
    step_ = std::move(step);
    deadline_ = ::GetTickCount64() + 60000;
    timer_ = ::SetTimer(nullptr, 0, 50, &ModalDriver::Tick);
  }
  ~ModalDriver() {
    if (timer_) ::KillTimer(nullptr, timer_);
    Current() = nullptr;
  }
  bool Done() const { return done_; }

private:
  static ModalDriver*& Current() {
    static ModalDriver* current = nullptr;
    return current;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    ModalDriver* self = Current();
    if (!self || self->done_ || self->busy_) return;
    self->busy_ = true;
    const std::vector<HWND> dialogs = ThreadDialogs();
    const HWND newest = Newest(dialogs);
    if (self->step_(newest)) {
      self->done_ = true;
    } else if (::GetTickCount64() > self->deadline_) {
      self->done_ = true;
      std::string shown;
      for (HWND dialog : dialogs) {
        // The captions say where the steps stopped (the tests' captions are ASCII).
        for (wchar_t c : sarvel::test::ui::window_text(dialog)) shown += c < 128 ? static_cast<char>(c) : '?';
        shown += "; ";
      }
      ADD_FAILURE() << "the dialog was not driven to its end in time; the thread's dialogs, topmost first: " << shown;
      for (HWND dialog : dialogs) ::EndDialog(dialog, 0);
    }
    self->busy_ = false;
  }

  // The dialog that runs the innermost modal loop: enabled, owning none of the
  // others. Wine under load does not always keep it on top of its owner.
  static HWND Newest(const std::vector<HWND>& dialogs) {
    for (HWND dialog : dialogs) {
      if (!::IsWindowEnabled(dialog)) continue;
      bool owns = false;
      for (HWND other : dialogs) owns = owns || (other != dialog && ::GetWindow(other, GW_OWNER) == dialog);
      if (!owns) return dialog;
    }
    return dialogs.empty() ? nullptr : dialogs.front();
  }

  std::function<bool(HWND)> step_;
  ULONGLONG deadline_ = 0;
  UINT_PTR timer_ = 0;
  bool done_ = false;
  bool busy_ = false;
};

// Esc, as the user presses it on the focused control.
inline void PressEscape(HWND dialog) {
  HWND focus = ::GetFocus();
  ::PostMessageW(focus && ::IsChild(dialog, focus) ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
}

inline void Click(HWND dialog, int id) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The tab captions of a property sheet, in tab order.
inline std::vector<std::wstring> SheetTabs(HWND sheet) {
  std::vector<std::wstring> texts;
  const HWND tab = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
  const int count = static_cast<int>(::SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 128;
    ::SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
    texts.push_back(text);
  }
  return texts;
}

// Selects the folder in a folder browser; true once its tree shows it selected
// (the browser may not find it while it still fills the tree: ask on the next
// tick). Asked again only now and then, each time after twice the wait before
// the last: each request makes the browser walk its tree anew, which on a busy
// machine can outlast any fixed wait and then never settles.
// Wine now and then stops the selection at an ancestor, unexpanded or with the
// next folder in the tree all the same: the next request expands the ancestor
// and selects that folder, as clicks on the tree would.
inline bool SelectInFolderBrowser(HWND browser, const std::wstring& path) {
  namespace ui = sarvel::test::ui;
  static std::wstring asked;
  static int ticks = 0, wait = 10;
  std::vector<std::wstring> names;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find_first_of(L"\\/", start), path.size());
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  const HWND tree = ui::find_window(browser, L"SysTreeView32", nullptr);
  if (asked != path) wait = 10;
  if (asked != path || ++ticks >= wait) {
    const HTREEITEM stopped = asked == path ? ui::tree_selection(tree) : nullptr;
    bool clicked = false;
    if (stopped) {
      const auto at = std::find(names.rbegin(), names.rend(), ui::tree_text(tree, stopped));
      if (at != names.rbegin() && at != names.rend()) {
        const std::wstring& next = *(at - 1);
        if (!TreeView_GetChild(tree, stopped)) TreeView_Expand(tree, stopped, TVE_EXPAND);
        for (HTREEITEM child = TreeView_GetChild(tree, stopped); child && !clicked;
             child = TreeView_GetNextSibling(tree, child))
          if (ui::tree_text(tree, child) == next) clicked = TreeView_SelectItem(tree, child) != FALSE;
      }
    }
    // A step of our own moved the selection on; a request asked again waits longer.
    if (asked == path) wait = clicked ? 10 : wait * 2;
    asked = path;
    ticks = 0;
    if (!clicked) ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
  }
  const HTREEITEM selected = ui::tree_selection(tree);
  return selected && !names.empty() && ui::tree_text(tree, selected) == names.back();
}

}  // namespace dialogs_test
