// Measures the toolkit's per-paint and per-pass costs against the plain
// system calls they stand on: a paint of the link paragraph against one
// word-wrapped DrawTextW of the same text, a layout pass of real controls
// against the same moves with precomputed rectangles, and the visible-rows
// search on a long list.
#include "win/SarvelUploader/ui/toolkit/hyper_text_link.hpp"
#include "win/SarvelUploader/ui/toolkit/layout.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

double MicrosecondsPerRun(int runs, const std::function<void()>& run) {
  run();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) run();
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(spent).count() / runs;
}

// Ours and the anchor take turns in rounds of a tenth of the runs each; the
// figures are the medians of the rounds, so that other work on the machine
// falls on both alike.
struct Turns {
  double ours, anchor, ratio;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Turns InTurns(int runs, const std::function<void()>& ours, const std::function<void()>& anchor) {
  constexpr int Rounds = 10;
  std::vector<double> our_times, anchor_times, ratios;
  for (int round = 0; round < Rounds; ++round) {
    const double o = MicrosecondsPerRun(runs / Rounds, ours), a = MicrosecondsPerRun(runs / Rounds, anchor);
    our_times.push_back(o);
    anchor_times.push_back(a);
    ratios.push_back(o / a);
  }
  return {Median(our_times), Median(anchor_times), Median(ratios)};
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

const wchar_t Paragraph[] =
    L"Connection error. Please check your antivirus or firewall settings. <a href=\"https://a.example/help\">More "
    L"details</a>";
const wchar_t PlainParagraph[] =
    L"Connection error. Please check your antivirus or firewall settings. More details";

}  // namespace

int main() {
  INITCOMMONCONTROLSEX init = {sizeof(init), ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&init);
  HWND page = ::CreateWindowExW(0, L"#32770", L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 500, 600, nullptr, nullptr,
                                nullptr, nullptr);
  HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  ::SendMessageW(page, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  // (a) the link paragraph's paint against one wrapped DrawTextW plus the copy.
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE, 10, 10, 300, 60, page, nullptr, nullptr,
                                  nullptr);
  HyperTextLink link(Paragraph);
  link.SubclassWindow(button);
  HDC screen = ::GetDC(button);
  const Turns paint = InTurns(
      2000,
      [&] {
        ::InvalidateRect(button, nullptr, FALSE);
        ::UpdateWindow(button);
      },
      [&] {
        HDC memory = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 300, 60);
        const HGDIOBJ old = ::SelectObject(memory, bitmap);
        const HGDIOBJ old_font = ::SelectObject(memory, font);
        RECT r = {0, 0, 300, 60};
        ::DrawTextW(memory, PlainParagraph, -1, &r, DT_WORDBREAK);
        ::BitBlt(screen, 0, 0, 300, 60, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old_font);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
      });
  ::ReleaseDC(button, screen);
  std::printf("hyperlink paint: %.1f us, plain DrawTextW: %.1f us, ratio %.2f, median of the rounds' (goal <= 2) %s\n",
              paint.ours, paint.anchor, paint.ratio, Verdict(paint.ratio <= 2));

  // (b) a sign-in-like pass with real controls against the bare moves plus the same measurements.
  std::vector<HWND> controls;
  for (int i = 0; i < 6; ++i)
    controls.push_back(::CreateWindowExW(0, i % 2 ? L"EDIT" : L"STATIC", L"Label text", WS_CHILD | WS_VISIBLE, 0, 0,
                                         10, 10, page, nullptr, nullptr, nullptr));
  for (HWND c : controls) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  DpiScale scale;
  std::vector<RECT> rects;
  for (HWND c : controls) rects.push_back(RECT{41, 40, 319, 60});
  const Turns pass = InTurns(
      500,
      [&] {
        Layout::Bounds frame(scale);
        frame.SetWidth(358).SetHeight(475).SetMargins(41, 22, 39, 16);
        Layout::FlowPlacer placer(frame);
        RECT outer = {};
        for (std::size_t i = 0; i < controls.size(); ++i) {
          if (i % 2) {
            Layout::Control edit(controls[i], 278, 20);
            edit.Margins(0, 2, 0, 0);
            placer.Place(outer, 0, 3, edit);
          } else {
            Layout::TextStatic label(controls[i]);
            label.Margins(0, 13, 0, 0);
            placer.Place(outer, 0, 3, label);
          }
        }
      },
      [&] {
        for (std::size_t i = 0; i < controls.size(); ++i) {
          if (!(i % 2)) {
            HDC dc = ::GetDC(controls[i]);
            const HGDIOBJ old = ::SelectObject(dc, font);
            RECT r = {0, 0, 0, 0};
            ::DrawTextW(dc, L"Label text", -1, &r, DT_CALCRECT);
            ::SelectObject(dc, old);
            ::ReleaseDC(controls[i], dc);
          }
          ::MoveWindow(controls[i], rects[i].left, rects[i].top, rects[i].right - rects[i].left,
                       rects[i].bottom - rects[i].top, TRUE);
        }
      });
  std::printf("layout pass: %.1f us, bare moves and measures: %.1f us, ratio %.2f, median of the rounds' (goal <= 1.5) "
              "%s\n",
              pass.ours, pass.anchor, pass.ratio, Verdict(pass.ratio <= 1.5));

  // (c) the visible rows of a 100,000-row virtual report list.
  HWND list = ::CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 300,
                                400, page, nullptr, nullptr, nullptr);
  LVCOLUMNW column = {};
  column.mask = LVCF_WIDTH;
  column.cx = 200;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  ::SendMessageW(list, LVM_SETITEMCOUNT, 100000, 0);
  ::SendMessageW(list, LVM_ENSUREVISIBLE, 50000, FALSE);
  const double visible = MicrosecondsPerRun(2000, [&] {
    int first = 0, last = 0;
    Util::GetVisibleListViewItems(list, first, last);
  });
  std::printf("GetVisibleListViewItems on 100000 rows: %.1f us per call\n", visible);
  ::DestroyWindow(page);
  return 0;
}
