#pragma once
// What the facade benchmarks share: a signed-in facade on a tree of small files
// synced into the emulator, waits with a bound, and the figures of this process's
// threads as the host kernel counts them (CPU ticks and context switches).
#include "core/engine/tests/emulated_facade.hpp"

#include "core/fs/file_identity.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/hash.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {

// A count from the environment, `fallback` when it is absent or not positive.
inline long bench_env_count(const char* name, long fallback) {
  const char* given = std::getenv(name);
  const long n = given ? std::atol(given) : 0;
  return n > 0 ? n : fallback;
}

// Polls `done` until it holds or `limit` is over; the last answer.
inline bool bench_wait_for(const std::function<bool()>& done, std::chrono::seconds limit,
                           std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  return sarvel::test::wait_until(done, limit, step);
}

// One host thread of this process: CPU ticks (user + system) and context switches.
struct bench_host_thread {
  std::uint64_t ticks = 0;
  std::uint64_t voluntary = 0, involuntary = 0;
};

// The fields of a /proc stat line after the parenthesised name, the first being field 3.
inline std::vector<std::string> bench_stat_fields(const std::string& stat) {
  std::vector<std::string> fields;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// The host's process id of this process. Wine opens files in its server, so
// "/proc/self" there names the server: the process is the one of this
// program's name that the host started when Windows says this one was made.
inline long bench_host_pid() {
  static const long pid = [] {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string name = boost::filesystem::path(self).filename().string();
    name = name.substr(0, 15);
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const double created_at =
        (static_cast<double>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) -
         116444736000000000.0) / 1e7;
    double boot = 0;
    {
      std::istringstream stat(sarvel::test::temp_folder::read_file(L"Z:\\proc\\stat"));
      std::string line;
      while (std::getline(stat, line))
        if (line.rfind("btime ", 0) == 0) boot = std::atof(line.c_str() + 6);
    }
    long best = 0;
    double best_gap = 5;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(L"Z:\\proc", error), end; !error && it != end; it.increment(error)) {
      const long id = std::atol(it->path().filename().string().c_str());
      if (id <= 0) continue;
      std::string comm = sarvel::test::temp_folder::read_file(it->path() / L"comm");
      while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
      if (comm != name) continue;
      const auto fields = bench_stat_fields(sarvel::test::temp_folder::read_file(it->path() / L"stat"));
      if (fields.size() < 20) continue;
      const double gap = std::abs(boot + std::atof(fields[19].c_str()) / 100.0 - created_at);
      if (gap < best_gap) {
        best_gap = gap;
        best = id;
      }
    }
    return best;
  }();
  return pid;
}

inline boost::filesystem::path bench_host_task_folder() {
  return L"Z:\\proc\\" + std::to_wstring(bench_host_pid()) + L"\\task";
}

// The host threads of this process by their kernel id (Wine runs every
// Windows thread on a host thread of its own); empty when not under Wine.
inline std::map<long, bench_host_thread> bench_host_threads() {
  std::map<long, bench_host_thread> out;
  if (bench_host_pid() == 0) return out;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it(bench_host_task_folder(), error), end; !error && it != end;
       it.increment(error)) {
    const long tid = std::atol(it->path().filename().string().c_str());
    if (tid <= 0) continue;
    bench_host_thread t;
    // utime and stime are fields 14 and 15.
    const auto fields = bench_stat_fields(sarvel::test::temp_folder::read_file(it->path() / L"stat"));
    if (fields.size() < 13) continue;
    t.ticks = std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10);
    std::istringstream status(sarvel::test::temp_folder::read_file(it->path() / L"status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::strtoull(line.c_str() + 24, nullptr, 10);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.involuntary = std::strtoull(line.c_str() + 27, nullptr, 10);
    }
    out[tid] = t;
  }
  return out;
}

inline std::set<long> bench_host_thread_ids() {
  std::set<long> ids;
  for (const auto& t : bench_host_threads()) ids.insert(t.first);
  return ids;
}

// User plus kernel ticks of this process as the host counts them, every thread
// that ever ran in it; 0 when not under Wine.
inline std::uint64_t bench_host_process_ticks() {
  if (bench_host_pid() == 0) return 0;
  const auto fields = bench_stat_fields(
      sarvel::test::temp_folder::read_file(L"Z:\\proc\\" + std::to_wstring(bench_host_pid()) + L"\\stat"));
  if (fields.size() < 13) return 0;
  return std::strtoull(fields[11].c_str(), nullptr, 10) + std::strtoull(fields[12].c_str(), nullptr, 10);
}

// User plus kernel seconds of this process as Windows tells them.
inline double bench_process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto value = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return value(kernel) + value(user);
}

// A fresh sync root of `files` small files in folders of at most 1,000, and an
// account of the emulator to sync it into.
struct bench_facade_run {
  explicit bench_facade_run(long files, std::size_t file_size) : files(files), file_size(file_size) {
    namespace fs = boost::filesystem;
    fs::create_directories(folder.path() / L"home");
    ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
    ::SetEnvironmentVariableW(L"HOMEPATH", (folder.path() / L"home").wstring().c_str());
    root = folder.path() / L"root";
    settings = folder.path() / L"settings";
    tmp = folder.path() / L"tmp";
    fs::create_directories(tmp);
    for (long i = 0; i < files; ++i) {
      const fs::path dir = root / (L"folder " + std::to_wstring(i / 1000));
      if (i % 1000 == 0) fs::create_directories(dir);
      const std::string bytes = sarvel::test::bench_noise(file_size, static_cast<unsigned>(i + 1));
      std::ofstream out((dir / (L"file " + std::to_wstring(i % 1000) + L".bin")).c_str(), std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    sarvel::test::cloud_account account;
    account.login = "bench";
    account.uid = "bench";
    account.token = "bench-token";
    emulator.tree().add_account(account);
    for (long id : bench_host_thread_ids())
      if (!threads_before_emulator.count(id)) emulator_threads.insert(id);
  }

  // Starts the facade and waits for the engine's idle status with every byte
  // in the cloud; false when that did not come within `limit`. Seeded, the
  // cloud holds the tree already and the engine finds its state file saying
  // that every path is in sync, as after an earlier run.
  bool start_and_sync(std::chrono::seconds limit, bool seeded) {
    facade = make_emulated_facade(emulator, settings);
    facade->configure(emulated_start_values("bench-token", "bench", root, settings, tmp));
    if (!migrate_emulated_state_files(facade, root)) return false;
    if (seeded && !seed_state()) return false;
    facade->start(true, true);
    const std::uint64_t total = static_cast<std::uint64_t>(files) * file_size;
    return bench_wait_for(
        [&] {
          if (emulator.tree().used_space() < total) return false;
          boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
          return facade->engine->public_status() == 1;
        },
        limit, std::chrono::milliseconds(200));
  }

  // The same tree in the cloud and the engine's state file of a finished sync:
  // each synced record is the local file's as read from disk, each identity
  // the cloud item's as its index names it.
  bool seed_state() {
    namespace fs = boost::filesystem;
    auto& cloud = emulator.tree();
    for (long i = 0; i < files; ++i)
      cloud.put_file(cloud_name(i), sarvel::test::bench_noise(file_size, static_cast<unsigned>(i + 1)));
    const std::string version = std::to_string(cloud.revision());
    trinity index;
    index.index_version = version;
    const auto identity_of = [&](const std::string& path, remote_identity& identity) {
      const auto info = cloud.find(path);
      if (!info) return false;
      identity.file_key = md5_of_data(info->qfs_file_id.data(), info->qfs_file_id.size());
      identity.version_tag = version;
      return true;
    };
    trinity::iterator folder = index.store.end();
    for (long i = 0; i < files; ++i) {
      const std::wstring folder_name = L"folder " + std::to_wstring(i / 1000);
      if (i % 1000 == 0) {
        trinity_item item;
        item.synced.reset(new trinity_item::synced_item());
        item.synced->record = file_record(root / folder_name, false);
        if (!identity_of(wide_to_utf8(folder_name), item.synced->identity)) return false;
        item.local.set_marker();
        item.remote.set_marker();
        folder = index.insert_child(index.store.end(), folder_name, item).first;
      }
      const std::wstring name = L"file " + std::to_wstring(i % 1000) + L".bin";
      const std::string bytes = sarvel::test::bench_noise(file_size, static_cast<unsigned>(i + 1));
      trinity_item item;
      item.synced.reset(new trinity_item::synced_item());
      file_record& record = item.synced->record;
      record = file_record(root / folder_name / name, false);
      item.modified = file_time_to_ptime(static_cast<std::uint32_t>(record.write_time),
                                         static_cast<std::uint32_t>(record.write_time >> 32));
      item.synced->digests.assign(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash::of_data(bytes)});
      if (!identity_of(cloud_name(i), item.synced->identity)) return false;
      item.local.set_marker();
      item.remote.set_marker();
      index.insert_child(folder, name, item);
    }
    std::vector<char> image;
    index.write_image(image);
    // Relative to the sync folder until the engine starts.
    fs::path file = facade->engine->state_file_name(state_format_version);
    if (!file.is_absolute()) file = root / file;
    fs::create_directories(file.parent_path());
    std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
  }

  static std::string cloud_name(long i) {
    return "folder " + std::to_string(i / 1000) + "/file " + std::to_string(i % 1000) + ".bin";
  }

  bool engine_idle() {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->public_status() == 1;
  }

  long files;
  std::size_t file_size;
  sarvel::test::temp_folder folder;
  // The emulator's own threads are those it starts: the host threads that come with it.
  std::set<long> threads_before_emulator = bench_host_thread_ids();
  sarvel::test::cloud_emulator emulator;
  std::set<long> emulator_threads;
  boost::filesystem::path root, settings, tmp;
  boost::shared_ptr<core_application> facade;
};

}  // namespace sarvel::core::detail
