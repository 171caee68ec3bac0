// A burst of 10,000 new files in 100 folders of a watched sync root: the time
// from the first write until the core has handled the report of the last file
// (or of an overflow, after which it refreshes the whole root), next to a bare
// directory watcher that asks again after every batch and counts what it sees.
#include "core/engine/bench/bench_monitor_burst.hpp"
#include "core/engine/bench/bench_engine_parts.hpp"

#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/monitor/basic_dir_monitor.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/log_text.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sarvel { namespace bench {

namespace {

using sarvel::test::count_of;

namespace fs = boost::filesystem;
using namespace sarvel::core::detail;
using clock_type = std::chrono::steady_clock;

constexpr int folder_count = 100;
constexpr int files_per_folder = 100;
const std::chrono::seconds give_up(120);

std::wstring folder_name(int d) { return L"f" + std::to_wstring(d); }
std::wstring file_name(int d, int f) { return folder_name(d) + L"\\file " + std::to_wstring(f) + L".txt"; }

void make_folders(const fs::path& root) {
  for (int d = 0; d < folder_count; ++d) fs::create_directories(root / folder_name(d));
}

// Writes the burst in folder order; the last file written is the one waited for.
void write_burst(const fs::path& root) {
  for (int d = 0; d < folder_count; ++d)
    for (int f = 0; f < files_per_folder; ++f) fs::ofstream(root / file_name(d, f), std::ios::binary) << "x";
}

struct burst_result {
  double ms = 0;
  std::size_t creates = 0;
  std::size_t overflows = 0;
  bool complete = false;
};

// The anchor: a recursive watcher on its own I/O thread, asking again after every batch.
class bare_watch {
public:
  explicit bare_watch(const fs::path& directory)
      : work_(boost::asio::make_work_guard(io_)), monitor_(std::make_shared<dir_monitor>(io_, true)),
        directory_(directory), last_(fs::path(file_name(folder_count - 1, files_per_folder - 1))) {
    runner_ = std::thread([this] { io_.run(); });
    ask();
  }
  ~bare_watch() {
    monitor_.reset();
    work_.reset();
    runner_.join();
  }
  std::size_t creates() const { return creates_; }
  std::size_t events() const { return events_; }
  std::size_t overflows() const { return overflows_; }
  bool last_seen() const { return last_seen_; }
  bool overflow_after(clock_type::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return overflows_ > 0 && last_overflow_ >= t;
  }

private:
  void ask() {
    std::weak_ptr<dir_monitor> weak = monitor_;
    monitor_->async_monitor(directory_, [this, weak](const boost::system::error_code& error,
                                                     const std::deque<dir_monitor_event>& batch) {
      const auto monitor = weak.lock();
      if (!monitor || error) return;
      if (batch.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++overflows_;
        last_overflow_ = clock_type::now();
      }
      events_ += batch.size();
      for (const auto& e : batch) {
        if (e.type != dir_monitor_event::event_create) continue;
        ++creates_;
        if (e.path == last_) last_seen_ = true;
      }
      ask();
    });
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<dir_monitor> monitor_;
  fs::path directory_;
  fs::path last_;
  std::thread runner_;
  std::mutex mutex_;
  std::atomic<std::size_t> creates_{0};
  std::atomic<std::size_t> events_{0};
  std::size_t overflows_ = 0;
  clock_type::time_point last_overflow_;
  std::atomic<bool> last_seen_{false};
};

burst_result run_bare(const fs::path& root) {
  bare_watch watch(root);
  // Live once it reports a change.
  const auto probe_start = clock_type::now();
  while (watch.events() == 0 && clock_type::now() - probe_start < give_up) {
    fs::ofstream(root / L"probe.txt") << "p";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Made under the watch: Wine watches a folder that existed before the
  // request only after a change in its parent.
  std::size_t seen = watch.creates();
  make_folders(root);
  while (watch.creates() < seen + folder_count && clock_type::now() - probe_start < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t before = watch.creates();
  burst_result result;
  const auto start = clock_type::now();
  write_burst(root);
  const auto written = clock_type::now();
  while (!watch.last_seen() && !watch.overflow_after(written) && clock_type::now() - start < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  result.ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  result.creates = watch.creates() - before;
  result.overflows = watch.overflows();
  result.complete = watch.last_seen() || watch.overflow_after(written);
  return result;
}

// Reads the core log from where the last call stopped; the log keeps the file open.
class log_tail {
public:
  explicit log_tail(const fs::path& file)
      : handle_(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~log_tail() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  std::string fresh() {
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (handle_ != INVALID_HANDLE_VALUE && ::ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0)
      text.append(buffer, got);
    return text;
  }

private:
  HANDLE handle_;
};

burst_result run_engine(const sarvel::test::temp_folder& folder) {
  boost::asio::io_service io;
  sarvel::core::logging::log_stream log(1u << 30, 1u << 30, 1);
  log.open(folder.path() / L"core.log");
  auto core = boost::make_shared<core_impl>(io, log);
  core->sync_folder = folder.path() / L"root";
  core->data_path = core_impl::data_folder_name();
  core->credentials = "token";
  core->internal_state = 1;
  core->sync_enabled_flag = true;
  fs::create_directories(core->sync_folder / L".sync");
  core->setup_trinity();
  core->trinity_index->loaded = true;
  // The refreshes wait in their queue: the cloud side is not indexed.
  core->trinity_index->local_tree_listed = true;
  log_tail tail(folder.path() / L"core.log");
  std::string logged;
  // The core's I/O service runs on two threads of its own, as on the pool;
  // this thread only reads the log.
  auto work = boost::asio::make_work_guard(io);
  std::thread runners[] = {std::thread([&io] { io.run(); }), std::thread([&io] { io.run(); })};
  const auto run_for = [&](std::chrono::milliseconds slice) {
    std::this_thread::sleep_for(slice);
    log.flush();
    logged += tail.fresh();
  };
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->monitor_add(core->sync_folder, fs::path());
  }
  const auto probe_start = clock_type::now();
  while (logged.find("/ \"probe.txt\"") == std::string::npos && clock_type::now() - probe_start < give_up) {
    fs::ofstream(core->sync_folder / L"probe.txt") << "p";
    run_for(std::chrono::milliseconds(20));
  }
  make_folders(core->sync_folder);
  const std::string last_folder = "/ \"" + path_to_utf8(fs::path(folder_name(folder_count - 1))) + "\"\n";
  while (logged.find(last_folder) == std::string::npos && clock_type::now() - probe_start < give_up)
    run_for(std::chrono::milliseconds(20));
  logged.clear();

  // The burst is written on a thread of its own while the core runs here.
  burst_result result;
  const std::string last = "/ \"" + path_to_utf8(fs::path(file_name(folder_count - 1, files_per_folder - 1))) + "\"";
  std::atomic<bool> written{false};
  const auto start = clock_type::now();
  std::thread writer([&] {
    write_burst(core->sync_folder);
    written = true;
  });
  std::size_t scanned = 0;
  while (clock_type::now() - start < give_up) {
    const bool burst_done = written;
    run_for(std::chrono::milliseconds(5));
    // Only the new text is searched; a line cut at the end is searched again next time.
    const std::size_t from = scanned > 200 ? scanned - 200 : 0;
    if (logged.find(last, from) != std::string::npos) {
      result.complete = true;
      break;
    }
    if (burst_done && logged.find("MONITOR overflow ", from) != std::string::npos) {
      result.complete = true;
      break;
    }
    scanned = logged.size();
  }
  result.ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  writer.join();
  run_for(std::chrono::milliseconds(200));
  result.creates = count_of(logged, "MONITOR create ");
  result.overflows = count_of(logged, "MONITOR overflow ");
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->clear_watches();
  }
  // The closed request comes back before the core and its I/O service go.
  const auto stop_start = clock_type::now();
  while (logged.find("MONITOR failure ") == std::string::npos && clock_type::now() - stop_start < std::chrono::seconds(10))
    run_for(std::chrono::milliseconds(10));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->cancel_tasks(true);
  }
  work.reset();
  io.stop();
  for (auto& runner : runners) runner.join();
  return result;
}

}  // namespace

int bench_monitor_burst() {
  burst_result bare, engine;
  {
    sarvel::test::temp_folder folder;
    bare = run_bare(folder.path());
  }
  {
    sarvel::test::temp_folder folder;
    engine = run_engine(folder);
  }
  const int files = folder_count * files_per_folder;
  std::printf("monitor burst: %d files in %d folders of the sync root\n", files, folder_count);
  std::printf("  core: every refresh asked after %.0f ms (%zu creates handled, %zu overflows)%s\n", engine.ms,
              engine.creates, engine.overflows, engine.complete ? "" : " INCOMPLETE");
  std::printf("  bare watcher: the burst seen after %.0f ms (%zu creates, %zu overflows)%s\n", bare.ms, bare.creates,
              bare.overflows, bare.complete ? "" : " INCOMPLETE");
  if (engine.ms > 0 && bare.ms > 0) std::printf("  ratio bare/core %.2f (no goal)\n", bare.ms / engine.ms);
  return engine.complete && bare.complete ? 0 : 1;
}

}}  // namespace sarvel::bench

namespace sarvel::core::detail {

const bench_engine_part bench_monitor_burst_part("monitor burst", [] { sarvel::bench::bench_monitor_burst(); });

}  // namespace sarvel::core::detail
