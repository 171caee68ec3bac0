#pragma once
// Drives a modal dialog from inside its own message loop: a thread timer
// calls the step until it reports done. A run whose step never finishes
// within the deadline fails and ends the thread's dialogs instead of hanging.
#include "tools/test_support/ui_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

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
    const HWND newest = dialogs.empty() ? nullptr : dialogs.front();
    if (self->step_(newest)) {
      self->done_ = true;
    } else if (::GetTickCount64() > self->deadline_) {
      self->done_ = true;
      ADD_FAILURE() << "the dialog was not driven to its end in time";
      for (HWND dialog : dialogs) ::EndDialog(dialog, 0);
    }
    self->busy_ = false;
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

}  // namespace dialogs_test
