// bench_idle: the cost of a facade with a large tree in sync while nothing
// changes, on-line and off-line: CPU seconds and thread wake-ups over ten
// minutes, the emulator's threads set apart.
#include "core/engine/bench/bench_facade_run.hpp"

#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/process_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace sarvel::core::detail {
namespace {

// Linux reports thread times in ticks of 1/100 s to user space.
constexpr double bench_tick_seconds = 0.01;
constexpr std::size_t bench_file_size = 256;

// CPU seconds and wake-ups of a group of threads over the window.
struct bench_group {
  double cpu = 0;
  std::uint64_t wakeups = 0;
};

struct bench_idle_figures {
  double process_cpu = 0;  // the host's figure for the process, every thread that ran in it
  double windows_cpu = 0;  // GetProcessTimes, as Wine tells it
  // The emulator's two I/O threads; the threads that were there before it
  // (Wine's own); those that came with the facade; the program's main thread,
  // which sleeps but for reading these figures and is no part of the client.
  bench_group emulator, before, facade, main;
  std::size_t requests = 0;
  std::vector<std::string> busiest;  // the client threads that woke most
};

bench_idle_figures bench_measure(bench_facade_run& run, long seconds) {
  bench_idle_figures f;
  run.emulator.clear_requests();
  const auto before = bench_host_threads();
  const std::uint64_t ticks_before = bench_host_process_ticks();
  const double windows_before = bench_process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double windows_after = bench_process_cpu_seconds();
  const std::uint64_t ticks_after = bench_host_process_ticks();
  const auto after = bench_host_threads();
  f.requests = run.emulator.requests_seen().size();
  f.process_cpu = static_cast<double>(ticks_after - ticks_before) * bench_tick_seconds;
  f.windows_cpu = windows_after - windows_before;
  std::vector<std::pair<std::uint64_t, std::string>> wakers;
  for (const auto& [tid, now] : after) {
    bench_host_thread was;
    if (const auto at = before.find(tid); at != before.end()) was = at->second;
    const double cpu = static_cast<double>(now.ticks - was.ticks) * bench_tick_seconds;
    const std::uint64_t wakeups = (now.voluntary - was.voluntary) + (now.involuntary - was.involuntary);
    const bool emulator = run.emulator_threads.count(tid) != 0;
    const bool earlier = run.threads_before_emulator.count(tid) != 0;
    const bool main = tid == bench_host_pid();
    bench_group& group = main ? f.main : emulator ? f.emulator : earlier ? f.before : f.facade;
    group.cpu += cpu;
    group.wakeups += wakeups;
    if (!emulator && !main && wakeups > 0)
      wakers.emplace_back(wakeups, std::to_string(tid) + (earlier ? " (there before the emulator)" : "") + ": " +
                                       std::to_string(wakeups) + " wake-ups, " +
                                       std::to_string(static_cast<long>(cpu * 1000)) + " ms CPU");
  }
  std::sort(wakers.rbegin(), wakers.rend());
  for (std::size_t i = 0; i < wakers.size() && i < 6; ++i) f.busiest.push_back(wakers[i].second);
  return f;
}

void bench_report(const char* label, const bench_idle_figures& f, long seconds) {
  const double scale = 600.0 / static_cast<double>(seconds);
  const double client = std::max(0.0, f.process_cpu - f.emulator.cpu - f.main.cpu);
  std::printf("%s, %ld s measured, per 10 minutes: client CPU %.2f s (goal < 1 s: %s); %.0f client thread wake-ups; "
              "%.0f requests to the emulator\n",
              label, seconds, client * scale, client * scale < 1.0 ? "met" : "MISSED",
              (f.before.wakeups + f.facade.wakeups) * scale, f.requests * scale);
  std::printf("    process CPU %.2f s (GetProcessTimes says %.2f s) = emulator threads %.2f s + the program's main "
              "thread %.2f s (%.0f wake-ups, reading these figures) + the client %.2f s; "
              "of the client's threads alive at the end: the facade's %.2f s, %.0f wake-ups; those there before the "
              "emulator %.2f s, %.0f wake-ups; the emulator's threads woke %.0f times\n",
              f.process_cpu * scale, f.windows_cpu * scale, f.emulator.cpu * scale, f.main.cpu * scale,
              f.main.wakeups * scale, client * scale,
              f.facade.cpu * scale, f.facade.wakeups * scale, f.before.cpu * scale, f.before.wakeups * scale,
              f.emulator.wakeups * scale);
  for (const auto& line : f.busiest) std::printf("    thread %s (in the window)\n", line.c_str());
  std::fflush(stdout);
}

void bench_idle() {
  const long files = bench_env_count("SARVEL_BENCH_IDLE_FILES", 100000);
  const long seconds = bench_env_count("SARVEL_BENCH_IDLE_SECONDS", 600);
  const long settle = bench_env_count("SARVEL_BENCH_IDLE_SETTLE", 60);
  std::printf("idle cost: %ld files of %zu bytes in sync; CPU is the host kernel's ticks of this process less "
              "those of the emulator's threads; wake-ups are the host kernel's context switches (voluntary and "
              "not) of the client's threads alive at the end of the window; figures scaled to 10 minutes\n",
              files, bench_file_size);
  std::fflush(stdout);
  bench_facade_run run(files, bench_file_size);
  if (bench_host_threads().empty() || run.emulator_threads.empty()) {
    std::printf("    no host thread figures (not under Wine?): nothing measured\n");
    return;
  }
  const std::uint32_t threads_before = sarvel::test::process_thread_count();
  const std::uint64_t reserved_before = sarvel::test::bench_reserved_bytes();
  const auto started = std::chrono::steady_clock::now();
  // SARVEL_BENCH_IDLE_FIRST_SYNC=1 gets there by a first sync instead (slow: a first sync of 100,000 files).
  const bool seeded = bench_env_count("SARVEL_BENCH_IDLE_FIRST_SYNC", 0) == 0;
  const long limit = bench_env_count("SARVEL_BENCH_IDLE_START_LIMIT", seeded ? 1800 : 14400);
  if (!run.start_and_sync(std::chrono::seconds(limit), seeded)) {
    auto& e = *run.facade->engine;
    boost::recursive_mutex::scoped_lock lock(e.mutex);
    std::printf("    no idle status with every file in the cloud within %ld s: nothing measured (status %d, "
                "internal state %d, %zu tasks, index received %d, quota known %d, pass pending %d, listed %d, "
                "indexed %d, %zu local status requests waiting)\n",
                limit, e.public_status(), e.internal_state, e.tasks->size(), e.remote_index_received ? 1 : 0,
                e.quota_known ? 1 : 0, e.pass_pending ? 1 : 0, e.trinity_index->local_tree_listed ? 1 : 0,
                e.cloud_tree_indexed ? 1 : 0, e.pending_local_status->size());
    lock.unlock();
    run.facade->reset();
    return;
  }
  std::size_t bodies = 0;
  std::map<std::string, std::size_t> kinds;
  for (const auto& r : run.emulator.requests_seen()) {
    bodies += (r.method == "PUT" || r.method == "GET") && r.path.rfind("/disk/", 0) == 0;
    ++kinds[r.method + " " + r.path.substr(0, r.path.find('/', 1))];
  }
  std::printf("    %s %.0f s, %zu requests (%zu GETs or PUTs of files); settling %ld s\n",
              seeded ? "the cloud filled, the state file of a finished sync written, the facade started: idle after"
                     : "first sync",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              run.emulator.requests_seen().size(), bodies, settle);
  std::fflush(stdout);
  for (const auto& [kind, count] : kinds) std::printf("      %zu %s\n", count, kind.c_str());
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const std::uint32_t facade_threads = sarvel::test::process_thread_count() - threads_before;
  const std::uint64_t stack = sarvel::test::bench_stack_reserve();
  std::printf("    the started facade: %u threads, %.1f MiB of stack reserved for them (%.0f KiB each); the process "
              "reserves %.1f MiB of address space, %.1f MiB more than before the facade\n",
              facade_threads, facade_threads * stack / 1048576.0, stack / 1024.0,
              sarvel::test::bench_reserved_bytes() / 1048576.0,
              (static_cast<double>(sarvel::test::bench_reserved_bytes()) - static_cast<double>(reserved_before)) /
                  1048576.0);
  std::fflush(stdout);
  bench_report("on-line", bench_measure(run, seconds), seconds);
  if (!run.engine_idle()) std::printf("    the engine left its idle status meanwhile\n");

  run.emulator.set_offline(true);
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  bench_report("off-line", bench_measure(run, seconds), seconds);
  run.emulator.set_offline(false);
  run.facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  sarvel::core::detail::bench_idle();
  return 0;
}
