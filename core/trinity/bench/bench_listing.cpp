// Speed of local folder listings: trinity_listing over real folders of files
// next to a bare enumeration of the same folders (NtQueryDirectoryFile with
// FileIdFullDirectoryInformation, one handle per folder), in the same run.
#include "core/tasks/pool_io_object.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/trinity/trinity_listing.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace sarvel::core::detail;

// The kernel fills this block, so its layout has to match what NtQueryDirectoryFile writes: a
// pointer-sized union, then a pointer-sized count.
struct bench_io_status {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using bench_query_fn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, bench_io_status*, PVOID, ULONG, ULONG, BOOLEAN,
                                    PVOID, BOOLEAN);
constexpr ULONG bench_id_full_directory_information = 38;
// As a LONG this is negative, not zero, so the walk has to test for it before it treats other
// non-zero statuses as failures.
constexpr LONG bench_no_more_files = LONG(0x80000006);

double bench_seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Entries seen by a bare enumeration of one folder; -1 on failure.
long bench_bare_walk(bench_query_fn query, const fs::path& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Without
  // FILE_FLAG_OVERLAPPED the query finishes before it returns, so the buffer can be read at once.
  HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  // Static keeps 64 KiB off the stack and reuses one buffer for each folder, which means two walks
  // must not run at the same time. The records need the 8-byte alignment.
  alignas(8) static unsigned char buffer[64 * 1024];
  long entries = 0;
  // TRUE on the first call starts the scan from the beginning; the later calls continue where the
  // previous buffer ended.
  for (BOOLEAN first = TRUE;; first = FALSE) {
    bench_io_status status_block{};
    const LONG status = query(handle, nullptr, nullptr, nullptr, &status_block, buffer, sizeof(buffer),
                              bench_id_full_directory_information, FALSE, nullptr, first);
    if (status == bench_no_more_files) break;
    if (status != 0) {
      entries = -1;
      break;
    }
    // Each record starts with the distance in bytes to the next one, and 0 marks the last in the
    // buffer. With distances 120, 112 and 0 the walk reads offsets 0, 120 and 232 and counts three
    // entries.
    for (std::size_t offset = 0;;) {
      ++entries;
      ULONG next = 0;
      std::memcpy(&next, buffer + offset, sizeof(next));
      if (!next) break;
      offset += next;
    }
  }
  CloseHandle(handle);
  return entries - 2;  // "." and ".."
}

// Hands one folder's result from the completion callback to main. The flag is set under the mutex,
// so a callback that runs before main starts to wait is not lost.
struct bench_listing_wait {
  boost::mutex mutex;
  boost::condition_variable done;
  bool finished = false;
  std::size_t entries = 0;
  void on_complete(const boost::system::error_code&, trinity_listing::result_type result) {
    boost::mutex::scoped_lock lock(mutex);
    entries = result ? result->size() : 0;
    finished = true;
    // Notifying under the lock matters because this object sits on the waiter's stack: the waiter
    // needs the mutex to leave its wait, so it cannot destroy the condition variable during this
    // call.
    done.notify_all();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const unsigned folders = argc > 1 ? unsigned(std::atoi(argv[1])) : 100;
  const unsigned files = argc > 2 ? unsigned(std::atoi(argv[2])) : 1000;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps the trees of two runs apart.
  const fs::path root = fs::path(temp) / (L"sarvel-bench-listing-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(root);
  for (unsigned f = 0; f < folders; ++f) {
    const fs::path folder = root / (L"folder " + std::to_wstring(f));
    fs::create_directory(folder);
    for (unsigned i = 0; i < files; ++i) {
      // Every fifth name holds a non-ASCII letter: files 0, 5 and 10 get it, files 1 to 4 do not.
      const std::wstring name = (i % 5 == 0 ? L"donn\u00e9es " : L"report ") + std::to_wstring(i) + L".txt";
      HANDLE h = CreateFileW((folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(h, "x", 1, &written, nullptr);
        CloseHandle(h);
      }
    }
  }

  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query = reinterpret_cast<bench_query_fn>(GetProcAddress(ntdll, "NtQueryDirectoryFile"));

  thread_pool pool;
  std::ostringstream log;
  double bare_best = 1e9, listing_best = 1e9;
  long bare_entries = 0;
  std::size_t listed_entries = 0;
  // Three rounds each, alternating, best of each: the file system's caches are warm for both.
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    // Reset each round, so the printed count is one pass over the tree and not the sum of three.
    bare_entries = 0;
    for (unsigned f = 0; f < folders; ++f) bare_entries += bench_bare_walk(query, root / (L"folder " + std::to_wstring(f)));
    bare_best = std::min(bare_best, bench_seconds_since(start));

    start = std::chrono::steady_clock::now();
    listed_entries = 0;
    for (unsigned f = 0; f < folders; ++f) {
      // Declared before the listing object so that it outlives it; the callback holds a plain
      // pointer to it.
      bench_listing_wait wait;
      pool_io_object<trinity_listing, 1> listing(pool, log);
      listing->start(root / (L"folder " + std::to_wstring(f)),
                     boost::bind(&bench_listing_wait::on_complete, &wait, boost::placeholders::_1,
                                 boost::placeholders::_2),
                     root);
      boost::mutex::scoped_lock lock(wait.mutex);
      wait.done.wait(lock, [&wait] { return wait.finished; });
      listed_entries += wait.entries;
    }
    listing_best = std::min(listing_best, bench_seconds_since(start));
  }

  // Counts files alone, not the folders: 100 folders of 1000 files are 100,000 paths.
  const double paths = double(folders) * files;
  std::printf("listing: %u folders of %u files (%ld entries by the bare walk, %zu listed)\n", folders, files,
              bare_entries, listed_entries);
  std::printf("  bare NtQueryDirectoryFile walk: %.3f s (%.0f paths/s)\n", bare_best, paths / bare_best);
  std::printf("  trinity_listing:               %.3f s (%.0f paths/s)\n", listing_best, paths / listing_best);
  // A bare walk of 0.5 s beside a listing of 0.8 s prints 62.5%.
  std::printf("  listing speed next to the bare walk: %.1f%% (goal: at least 50%%)\n",
              100.0 * bare_best / listing_best);
  boost::system::error_code ignored;
  // The overload with an error code does not throw, so a file that cannot be deleted leaves the
  // exit code alone.
  fs::remove_all(root, ignored);
  return 0;
}
