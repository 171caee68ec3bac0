// The window layer against bare Win32: the cost of a message through an
// extended map that spans two chained maps, of creating and destroying a
// window object, and the thunk bytes each window takes.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/atl_window.hpp"
#include "platform/wtl_crack.hpp"

namespace {

constexpr UINT kFirst = WM_APP;        // the first entry of the window's own map
constexpr UINT kLast = WM_APP + 39;    // the last entry of the chained map
constexpr UINT kUnhandled = WM_APP + 100;
constexpr int kMessages = 1000000;
constexpr int kWindows = 10000;

volatile LRESULT g_sink = 0;

#define BENCH_ENTRY(n) MESSAGE_HANDLER_EX(WM_APP + (n), OnAny)

class CChainedPart {
public:
  BEGIN_MSG_MAP_EX(CChainedPart)
    BENCH_ENTRY(20) BENCH_ENTRY(21) BENCH_ENTRY(22) BENCH_ENTRY(23) BENCH_ENTRY(24)
    BENCH_ENTRY(25) BENCH_ENTRY(26) BENCH_ENTRY(27) BENCH_ENTRY(28) BENCH_ENTRY(29)
    BENCH_ENTRY(30) BENCH_ENTRY(31) BENCH_ENTRY(32) BENCH_ENTRY(33) BENCH_ENTRY(34)
    BENCH_ENTRY(35) BENCH_ENTRY(36) BENCH_ENTRY(37) BENCH_ENTRY(38) BENCH_ENTRY(39)
  END_MSG_MAP()
  LRESULT OnAny(UINT uMsg, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(uMsg + wParam); }
};

class CBenchWindow : public ATL::CWindowImpl<CBenchWindow, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>,
                     public CChainedPart {
public:
  BEGIN_MSG_MAP_EX(CBenchWindow)
    BENCH_ENTRY(0) BENCH_ENTRY(1) BENCH_ENTRY(2) BENCH_ENTRY(3) BENCH_ENTRY(4)
    BENCH_ENTRY(5) BENCH_ENTRY(6) BENCH_ENTRY(7) BENCH_ENTRY(8) BENCH_ENTRY(9)
    BENCH_ENTRY(10) BENCH_ENTRY(11) BENCH_ENTRY(12) BENCH_ENTRY(13) BENCH_ENTRY(14)
    BENCH_ENTRY(15) BENCH_ENTRY(16) BENCH_ENTRY(17) BENCH_ENTRY(18) BENCH_ENTRY(19)
    CHAIN_MSG_MAP(CChainedPart)
  END_MSG_MAP()
  LRESULT OnAny(UINT uMsg, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(uMsg + wParam); }
};

LRESULT CALLBACK BareProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
#define BARE_CASE(n) case WM_APP + (n):
    BARE_CASE(0) BARE_CASE(1) BARE_CASE(2) BARE_CASE(3) BARE_CASE(4) BARE_CASE(5) BARE_CASE(6) BARE_CASE(7)
    BARE_CASE(8) BARE_CASE(9) BARE_CASE(10) BARE_CASE(11) BARE_CASE(12) BARE_CASE(13) BARE_CASE(14)
    BARE_CASE(15) BARE_CASE(16) BARE_CASE(17) BARE_CASE(18) BARE_CASE(19) BARE_CASE(20) BARE_CASE(21)
    BARE_CASE(22) BARE_CASE(23) BARE_CASE(24) BARE_CASE(25) BARE_CASE(26) BARE_CASE(27) BARE_CASE(28)
    BARE_CASE(29) BARE_CASE(30) BARE_CASE(31) BARE_CASE(32) BARE_CASE(33) BARE_CASE(34) BARE_CASE(35)
    BARE_CASE(36) BARE_CASE(37) BARE_CASE(38) BARE_CASE(39)
#undef BARE_CASE
      return static_cast<LRESULT>(uMsg + wParam);
    default:
      return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeSends(HWND hwnd, UINT msg, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) g_sink = g_sink + ::SendMessageW(hwnd, msg, static_cast<WPARAM>(i), 0);
  return Seconds(std::chrono::steady_clock::now() - start);
}

// Bare and ours in short turns, three times the count each in all; the
// figures are the medians of the turns, the ratio the median of the turns'
// ratios, so that other work on a shared machine falls on both alike.
constexpr int kTurns = 30;

struct Pair {
  double bare, ours, ratio;  // seconds per item; ours over bare
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each callable does `count` items and returns the seconds.
template <class B, class O>
Pair InTurns(int count, B bare, O ours) {
  std::vector<double> bares, ourss, ratios;
  const int share = 3 * count / kTurns;
  for (int i = 0; i < kTurns; ++i) {
    const double b = bare(share), o = ours(share);
    bares.push_back(b / share);
    ourss.push_back(o / share);
    ratios.push_back(o / b);
  }
  return {Median(bares), Median(ourss), Median(ratios)};
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = BareProc;
  wc.hInstance = inst;
  wc.lpszClassName = L"Sarvel.Bench.Bare";
  ::RegisterClassExW(&wc);
  HWND bare = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, inst, nullptr);
  CBenchWindow ours;
  ours.Create(nullptr);
  if (!bare || !ours.m_hWnd) {
    std::printf("windows could not be made\n");
    return 1;
  }

  std::printf("bench_platform: %d same-thread SendMessageW per case, three times, in %d turns\n", kMessages, kTurns);
  struct Case {
    const char* name;
    UINT msg;
  } cases[] = {{"first entry of the map", kFirst}, {"last entry of the chained map", kLast},
               {"default processing", kUnhandled}};
  for (const Case& c : cases) {
    const Pair t = InTurns(kMessages, [&](int n) { return TimeSends(bare, c.msg, n); },
                           [&](int n) { return TimeSends(ours, c.msg, n); });
    std::printf("  %-32s bare %7.1f ns  ours %7.1f ns  ratio %.3f (goal <= 1.10) %s\n", c.name, t.bare * 1e9,
                t.ours * 1e9, t.ratio, Verdict(t.ratio <= 1.10));
  }
  ours.DestroyWindow();
  ::DestroyWindow(bare);
  std::fflush(stdout);

  // Child windows of one hidden parent: top-level windows under Wine each
  // make an X window, which would measure the display server instead.
  HWND parent = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, inst, nullptr);

  const Pair tCreate = InTurns(
      kWindows,
      [&](int n) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
          HWND h = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, inst, nullptr);
          ::DestroyWindow(h);
        }
        return Seconds(std::chrono::steady_clock::now() - start);
      },
      [&](int n) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
          CBenchWindow w;
          w.Create(parent, ATL::_U_RECT(nullptr), nullptr, WS_CHILD);
          w.DestroyWindow();
        }
        return Seconds(std::chrono::steady_clock::now() - start);
      });
  std::printf("  create and destroy %d child windows, three times, in %d turns: bare %.1f us  ours %.1f us each  ratio "
              "%.3f (goal <= 1.2) %s\n",
              kWindows, kTurns, tCreate.bare * 1e6, tCreate.ours * 1e6, tCreate.ratio, Verdict(tCreate.ratio <= 1.2));
  ::DestroyWindow(parent);
  std::printf("  thunk bytes per window: %u (goal <= 64) %s\n", static_cast<unsigned>(ATL::kThunkSlotSize),
              Verdict(ATL::kThunkSlotSize <= 64));
  return 0;
}
