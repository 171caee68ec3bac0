// Benchmarks of the task engine: (a) cycles per second of digest tasks next
// to a minimal map-and-multimap engine, (b) one scheduler pass with many
// waiting tasks next to few, (c) heap bytes per waiting digest task and per
// upload queued asleep.
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

namespace {

// Both totals are atomic because the replaced operators new and delete serve the whole program,
// whatever thread calls them. The heap measurements use only the difference between two readings,
// so blocks already alive before a measurement don't count.
std::atomic<long long> bench_heap_bytes{0};
std::atomic<long long> bench_heap_blocks{0};

}  // namespace

// Replaces the global operator for the whole program. It counts what _msize reports, the usable
// size, which can exceed the size asked for; operator delete asks the same function, so a block
// subtracts exactly what it added. A request for 0 bytes becomes 1, so that a null from malloc can
// only mean failure.
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  bench_heap_bytes += static_cast<long long>(_msize(p));
  ++bench_heap_blocks;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before std::free, since the block can't be queried afterwards.
  bench_heap_bytes -= static_cast<long long>(_msize(p));
  --bench_heap_blocks;
  std::free(p);
}
// The sized form goes through the plain one, so a block is counted off once whichever form the
// compiler picks.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace sarvel::core::detail {
namespace {

using bench_clock = std::chrono::steady_clock;

double bench_seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

std::wstring bench_path(std::size_t i) {
  // 48 characters, as a relative path of a large folder.
  wchar_t text[64];
  std::swprintf(text, 64, L"photos/2019/summer/trip/album-%06u/img_%08u.jpg", unsigned(i % 1000000), unsigned(i));
  std::wstring path(text);
  // The formatted text has 53 characters, so this cuts off ".jpg" and the last digit of the image
  // number. Paths still differ: for i = 7 the name ends in "img_0000000", but the folder is
  // "album-000007".
  path.resize(48, L'x');
  return path;
}

// Scatters the sizes below 64 MiB without a random generator, so each run queues the same ones: i
// = 0 gives 0, i = 1 gives 37190065. Where size_t has 32 bits the product wraps at 2^32, a
// multiple of 64 MiB, so the result is the same.
std::uint64_t bench_size(std::size_t i) { return (i * 2654435761u) % (64u << 20); }

// The members' order matters: core is declared last and so released first, while the io service
// and the log it was built on still exist.
struct bench_core {
  bench_core() : log(1u << 30, 1u << 30, 1) {  // never opened: lines are formatted and dropped
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = L"C:\\root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    core->hardware_threads_override = 4;
  }
  ~bench_core() { core->cancel_tasks(true); }
  std::string queue_digest(std::size_t i, const boost::shared_ptr<core_impl::start_function>& start) {
    const boost::filesystem::path p(bench_path(i));
    return core->queue_task(boost::make_shared<core_impl::digest_task>(
        start, core_impl::make_task_key(core_impl::digest_task::kind_tag(), p), p,
        core_impl::task_local_item(file_record(bench_size(i))), *core->digest_progress,
        boost::posix_time::seconds(0)));
  }
  boost::asio::io_service io;
  logging::log_stream log;
  boost::shared_ptr<core_impl> core;
};

// (a) The engine's cycle.
double bench_engine_cycles(std::size_t count) {
  bench_core b;
  core_impl* core = b.core.get();
  // Each task is marked asynchronous and ended from a handler posted to the io service, so a cycle
  // includes a turn through the event loop. One start function is shared by all tasks, which keeps
  // its allocation out of the per-task cost.
  auto start = boost::make_shared<core_impl::start_function>([core](const std::string& key) {
    core->begin_async(key, [] {});
    boost::asio::post(core->io, [core, key] {
      if (!core->continue_async(key)) return;
      core->end_task(key, 0);
    });
  });
  // The clock starts before queueing, so the cycles per second cover queueing as well as running.
  const auto began = bench_clock::now();
  for (std::size_t i = 0; i < count; ++i) b.queue_digest(i, start);
  std::printf("  queueing %u digest tasks: %.2f s\n", unsigned(count), bench_seconds_since(began));
  // Not run(): the watchdog's 60-second timer would keep it waiting.
  while (!b.core->tasks->empty() && b.io.run_one() > 0) {
  }
  const double seconds = bench_seconds_since(began);
  b.core->stuck_task_timer.reset();
  // Tasks can be left only when run_one() returned 0, that is when the io service ran out of work
  // before the queue was empty.
  if (!b.core->tasks->empty()) std::printf("  (engine left %u tasks)\n", unsigned(b.core->tasks->size()));
  return count / seconds;
}

// (a) The same cycle on a map by key and a multimap by order key.
double bench_direct_cycles(std::size_t count) {
  struct direct_task {
    boost::filesystem::path path;
    std::uint64_t size;
    bool running = false;
  };
  typedef std::multimap<std::uint64_t, std::string> order_map;
  std::map<std::string, std::pair<direct_task, order_map::iterator>> by_key;
  order_map by_order;
  boost::asio::io_service io;
  std::size_t running = 0;
  bool pass_pending = false;
  std::function<void()> pass;
  auto schedule = [&] {
    // Many calls collapse into one posted pass; pass clears the flag first, so a task that ends
    // later can post the next one.
    if (pass_pending) return;
    pass_pending = true;
    boost::asio::post(io, [&] { pass(); });
  };
  pass = [&] {
    pass_pending = false;
    // At most three tasks run at once, the smallest size first, because the multimap is ordered by
    // size.
    while (running < 3 && !by_order.empty()) {
      auto first = by_order.begin();
      // The key is copied because erasing the multimap entry below destroys the string it refers
      // to.
      const std::string key = first->second;
      auto& entry = by_key[key];
      by_order.erase(first);
      // The erased iterator is invalid from here on, so the entry is given end() in its place.
      entry.second = by_order.end();
      entry.first.running = true;
      ++running;
      boost::asio::post(io, [&, key] {
        by_key.erase(key);
        --running;
        schedule();
      });
    }
  };
  const auto began = bench_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const boost::filesystem::path p(bench_path(i));
    std::string key = "\x01\x02\x03\x04" + p.string();
    auto it = by_order.emplace(bench_size(i), key);
    by_key.emplace(key, std::make_pair(direct_task{p, bench_size(i)}, it));
    schedule();
  }
  // Nothing posted above has run yet, so the first pass sees the whole queue. Each ending task
  // schedules another pass, and run() returns once no handler is left.
  io.run();
  return count / bench_seconds_since(began);
}

// (b) One pass with every budget taken and `waiting` digests waiting.
double bench_pass_micros(std::size_t waiting) {
  bench_core b;
  core_impl* core = b.core.get();
  auto begin = boost::make_shared<core_impl::start_function>(
      [core](const std::string& key) { core->begin_async(key, [] {}); });
  // These three begin and never end, so they hold their places while the passes below are timed.
  for (std::size_t i = 0; i < 3; ++i) b.queue_digest(i, begin);
  b.io.poll();
  // poll() can leave the io service stopped when it runs out of work; restart() makes it usable
  // again.
  b.io.restart();
  auto idle = boost::make_shared<core_impl::start_function>([](const std::string&) {});
  // Numbering goes on from 3 so that no waiting task shares a path with a running one.
  for (std::size_t i = 3; i < waiting + 3; ++i) b.queue_digest(i, idle);
  const int rounds = 2000;
  const auto began = bench_clock::now();
  for (int i = 0; i < rounds; ++i) core->scheduler_pass();
  // Average microseconds per pass: 0.5 s for the 2000 rounds would give 250.
  return bench_seconds_since(began) * 1e6 / rounds;
}

// (c) Heap per waiting digest task.
void bench_heap_per_task(std::size_t count) {
  bench_core b;
  auto idle = boost::make_shared<core_impl::start_function>([](const std::string&) {});
  // Read after the core and the shared start function exist, so the difference holds only what
  // queueing leaves allocated, container growth included. With 600 bytes in 5 blocks per task, the
  // figure with headers is 600 + 16 * 5 = 680.
  const long long bytes_before = bench_heap_bytes, blocks_before = bench_heap_blocks;
  for (std::size_t i = 0; i < count; ++i) b.queue_digest(i, idle);
  const double bytes = double(bench_heap_bytes - bytes_before) / count;
  const double blocks = double(bench_heap_blocks - blocks_before) / count;
  // The system heap keeps a 16-byte header per block on x86_64 (8 on i686).
  std::printf("(c) waiting digest task: %.0f B usable in %.2f blocks, %.0f B with block headers (x86_64)\n", bytes,
              blocks, bytes + 16 * blocks);
}

// (c) Heap per upload queued asleep: the task and its wake-up timer.
void bench_heap_per_sleeping_upload(std::size_t count) {
  bench_core b;
  auto idle = boost::make_shared<core_impl::start_function>([](const std::string&) {});
  const long long bytes_before = bench_heap_bytes, blocks_before = bench_heap_blocks;
  for (std::size_t i = 0; i < count; ++i) {
    const boost::filesystem::path p(bench_path(i));
    const std::string key = b.core->queue_task(boost::make_shared<core_impl::upload_task>(
        idle, core_impl::make_task_key(core_impl::upload_task::kind_tag(), p), p,
        core_impl::task_local_item(file_record(bench_size(i))), md5_hash(), sha256_hash(), *b.core->upload_progress,
        upload_delta_base()));
    // The io service is not run in this function, so the wake-up timers are still pending when the
    // counters are read.
    b.core->retry_later(key, boost::posix_time::minutes(15), false, 3);
  }
  const double bytes = double(bench_heap_bytes - bytes_before) / count;
  const double blocks = double(bench_heap_blocks - blocks_before) / count;
  std::printf("(c) upload queued asleep: %.0f B usable in %.2f blocks, %.0f B with block headers (x86_64)\n", bytes,
              blocks, bytes + 16 * blocks);
}

}  // namespace
}  // namespace sarvel::core::detail

int main(int argc, char** argv) {
  using namespace sarvel::core::detail;
  // The first argument sets the number of tasks for all the measurements; without it they use one
  // million.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const double engine = bench_engine_cycles(count);
  const double direct = bench_direct_cycles(count);
  std::printf("(a) %u digest tasks: engine %.0f cycles/s, direct map+multimap %.0f cycles/s: %.0f%% (goal >= 50%%)\n",
              unsigned(count), engine, direct, 100.0 * engine / direct);
  // The ratio of these two shows how the cost of a pass grows with the queue: 3 us against 2 us
  // prints as 1.50x.
  const double many = bench_pass_micros(count), few = bench_pass_micros(1000);
  std::printf("(b) one pass, full budgets: %u waiting %.2f us, 1000 waiting %.2f us: %.2fx (goal <= 2x)\n",
              unsigned(count), many, few, many / few);
  bench_heap_per_task(count);
  bench_heap_per_sleeping_upload(count);
  return 0;
}
