// How the GUI invoker carries work to the GUI thread next to the bare road:
// producers post empty-key functors that the frame's hidden window runs,
// beside producers that post one custom message per item to a plain window.
// Then keyed coalescing: a million posts under one key while the GUI thread
// is held busy.
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

// A million by default; a smaller count may be given for a quick look.
int Items = 1000000;
const UINT BareMessage = WM_APP + 40;
// The bare loop's stamps travel in the message as microseconds since this time:
// an LPARAM holds 32 bits in the product's build.
double BareBase = 0;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

constexpr int Turns = 3;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Filled on the GUI thread only.
std::vector<double> latencies;
int ran = 0;
int ran_at_last_message = 0;
std::map<int, int> batches;
bool counting_batches = false;

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  if (GUIThreadInvoker::HandleFrameMessage(message, wparam, result)) {
    if (message == GUIThreadInvoker::ProcessQueueMessage && counting_batches) {
      ++batches[ran - ran_at_last_message];
      ran_at_last_message = ran;
    }
    return result;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK BareProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == BareMessage) {
    const double stamp = BareBase + static_cast<double>(static_cast<std::uint32_t>(lparam)) / 1e6;
    latencies.push_back(Now() - stamp);
    ++ran;
    return 1;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeWindow(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  ::RegisterClassW(&window_class);
  return ::CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
}

void PumpUntil(int count) {
  MSG message;
  while (ran < count && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

struct Figures {
  double per_second, p50, p99, max;
  long long failed;
};

Figures Summarise(double seconds, long long failed) {
  std::sort(latencies.begin(), latencies.end());
  const auto at = [](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))] * 1e6; };
  return {Items / seconds, at(0.5), at(0.99), latencies.back() * 1e6, failed};
}

Figures RunInvoker(int producers) {
  latencies.clear();
  latencies.reserve(Items);
  ran = ran_at_last_message = 0;
  std::atomic<long long> failed{0};
  const double start = Now();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      const int share = Items / producers + (p < Items % producers ? 1 : 0);
      for (int i = 0; i < share; ++i) {
        const double stamp = Now();
        // A refused PostMessageW leaves the item queued: it still runs.
        if (!GUIThreadInvoker::Post(
                [stamp] {
                  latencies.push_back(Now() - stamp);
                  ++ran;
                },
                std::string()))
          ++failed;
      }
    });
  counting_batches = true;
  PumpUntil(Items);
  const double seconds = Now() - start;
  for (auto& t : threads) t.join();
  // Every post sent its own 0x8001: those left after the drain find nothing.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  counting_batches = false;
  return Summarise(seconds, failed);
}

Figures RunBare(HWND window, int producers) {
  latencies.clear();
  latencies.reserve(Items);
  ran = 0;
  std::atomic<long long> failed{0};
  const double start = Now();
  BareBase = start;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      const int share = Items / producers + (p < Items % producers ? 1 : 0);
      for (int i = 0; i < share; ++i) {
        // A message over the queue's quota is lost: posted again until it is taken.
        for (;;) {
          const auto packed = static_cast<LPARAM>(static_cast<std::uint32_t>((Now() - start) * 1e6));
          if (::PostMessageW(window, BareMessage, 0, packed)) break;
          ++failed;
          std::this_thread::yield();
        }
      }
    });
  PumpUntil(Items);
  const double seconds = Now() - start;
  for (auto& t : threads) t.join();
  return Summarise(seconds, failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) Items = std::max(1000, std::atoi(argv[1]));
  const HWND frame = MakeWindow(L"SarvelBenchFrame", FrameProcedure);
  const HWND bare = MakeWindow(L"SarvelBenchBare", BareProcedure);
  GUIThreadInvoker invoker(frame);
  std::printf("bench_invoker: %d empty-key functors, next to one PostMessageW per item\n", Items);
  std::printf("%-10s %-8s %14s %10s %10s %12s %12s\n", "producers", "road", "items/s", "p50 us", "p99 us", "max us",
              "failed");
  for (const int producers : {1, 4, 16}) {
    // Invoker and bare loop in turns, the goals judged on the medians of the
    // turns' ratios, so that other work on the machine falls on both alike.
    std::vector<double> throughputs, p99s;
    for (int turn = 0; turn < Turns; ++turn) {
      batches.clear();
      const Figures invoked = RunInvoker(producers);
      const Figures plain = RunBare(bare, producers);
      std::printf("%-10d %-8s %14.0f %10.1f %10.1f %12.1f %12lld\n", producers, "invoker", invoked.per_second,
                  invoked.p50, invoked.p99, invoked.max, invoked.failed);
      std::printf("%-10d %-8s %14.0f %10.1f %10.1f %12.1f %12lld\n", producers, "bare", plain.per_second, plain.p50,
                  plain.p99, plain.max, plain.failed);
      throughputs.push_back(invoked.per_second / plain.per_second);
      p99s.push_back(invoked.p99 / plain.p99);
    }
    const double throughput = Median(throughputs), p99 = Median(p99s);
    std::printf("  throughput %.0f%% of the bare loop (goal 70%%) %s, p99 %.2fx the bare loop's (goal 2x) %s; medians "
                "of %d turns\n",
                100.0 * throughput, Verdict(throughput >= 0.70), p99, Verdict(p99 <= 2), Turns);
    std::printf("  batch sizes (functors per 0x8001):");
    for (const auto& b : batches) std::printf(" %d:%d", b.first, b.second);
    std::printf("\n");
  }

  // Keyed coalescing while the GUI thread does not pump.
  ran = 0;
  int keyed_runs = 0;
  double refused_seconds = 0;
  long long accepted = 0;
  std::thread([&] {
    const double start = Now();
    for (int i = 0; i < Items; ++i) accepted += GUIThreadInvoker::Post([&] { ++keyed_runs; }, "OnDiffEvent");
    refused_seconds = Now() - start;
  }).join();
  const int posted_probe = 5000;  // below the quota, so that every one is taken
  double post_seconds = 0;
  std::thread([&] {
    const double start = Now();
    for (int i = 0; i < posted_probe; ++i) ::PostMessageW(bare, WM_NULL, 0, 0);
    post_seconds = Now() - start;
  }).join();
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  std::printf("keyed: %d posts under one key, %lld accepted, %d runs (one per drain)\n", Items, accepted, keyed_runs);
  const double refused_share = (refused_seconds / Items) / (post_seconds / posted_probe);
  std::printf("  refused post %.3f us, PostMessageW %.3f us: %.3f of a PostMessageW (goal at most 0.1) %s\n",
              1e6 * refused_seconds / Items, 1e6 * post_seconds / posted_probe, refused_share,
              Verdict(refused_share <= 0.1));
  return 0;
}
