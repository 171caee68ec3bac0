// bench_memory: the engine's memory per path in sync. The engine reads its own
// state file "~state2", generated for a tree of that many synced paths, as it
// does at every start after a finished sync; the private bytes it holds then,
// per path, next to the heap the index's layout accounts for, on this build and
// derived for the 32-bit product. Each size runs in a fresh process of its own
// (this program again), so that no freed memory of another step is reused.
#include "core/tasks/bench/bench_core_host.hpp"
#include "core/trinity/bench/bench_synced_tree.hpp"
#include "core/trinity/state_stream.hpp"
#include "core/util/allocator.hpp"

#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

constexpr unsigned bench_files_per_folder = 1000;
// Private bytes per path at most; 250 is the aim on the 32-bit product.
constexpr double bench_goal_i686 = 300;
constexpr double bench_aim_i686 = 250;
constexpr double bench_goal_x86_64 = 450;

unsigned bench_folders_for(unsigned long paths) {
  return static_cast<unsigned>((paths + bench_files_per_folder) / (bench_files_per_folder + 1));
}

// Heap blocks in use in every heap of the process, with each block's overhead,
// and the blocks of operator new's allocator that the heaps do not hold (the
// index is read on this thread: with mimalloc, this thread's heap).
std::uint64_t bench_heap_busy_bytes() {
  std::vector<HANDLE> heaps(::GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  std::uint64_t busy = 0;
  for (HANDLE heap : heaps) {
    if (!::HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heap, &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData + entry.cbOverhead;
    ::HeapUnlock(heap);
  }
  return busy + allocator_bytes_in_use();
}

// Child: the state file of the tree.
int bench_generate(unsigned long paths, const std::wstring& file) {
  trinity source;
  bench_make_synced_tree(source, bench_folders_for(paths), bench_files_per_folder);
  std::vector<char> image;
  source.write_image(image);
  std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}

// Child: an engine reads the file and the figures are printed.
int bench_load(unsigned long paths, const std::wstring& file) {
  bench_core_host host;
  auto& core = host.core;
  const boost::filesystem::path state = core->local_path(core->state_file_name(state_format_version));
  boost::filesystem::create_directories(state.parent_path());
  boost::filesystem::rename(file, state);
  // Measured before the first listing: the sync folder here is empty, and
  // listing it would turn the whole state into local removals.
  core->queue_root_listing_hook.clear();
  const std::uint64_t private_before = sarvel::test::bench_private_bytes();
  const std::uint64_t heap_before = bench_heap_busy_bytes();
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->read_state(state_format_version);
  }
  const std::size_t expected = static_cast<std::size_t>(bench_folders_for(paths)) * (bench_files_per_folder + 1);
  std::uint64_t peak = private_before;
  host.run_until([&] { return core->trinity_index->store.size() >= expected && core->async_set.empty(); }, &peak);
  const std::uint64_t private_after = sarvel::test::bench_private_bytes();
  const std::uint64_t heap_after = bench_heap_busy_bytes();
  const trinity& index = *core->trinity_index;
  const double n = static_cast<double>(index.store.size());
  const double per_path = static_cast<double>(private_after - private_before) / n;
  const double heap_per_path = static_cast<double>(heap_after - heap_before) / n;
  const bench_layout_parts here = bench_layout_estimate(index, bench_arch_here());
  const bench_layout_parts i686 = bench_layout_estimate(index, bench_arch_i686());
  // What the layout does not name (bucket arrays, folder child sets, the journal)
  // is pointer-sized: it halves on the 32-bit build.
  const double rest = heap_per_path - here.sum();
  const double i686_per_path = i686.sum() + rest * 4 / bench_arch_here().pointer;
  std::printf("%.0f paths in sync (%u folders of %u files), state file read by the engine:\n", n,
              bench_folders_for(paths), bench_files_per_folder);
  // The measured lines name the build they ran on.
  const char* arch = sizeof(void*) == 4 ? "i686" : "x86_64";
  const double goal = sizeof(void*) == 4 ? bench_goal_i686 : bench_goal_x86_64;
  std::printf("    %s: private bytes +%.1f MiB, %.0f bytes per path (peak during the read +%.1f MiB); heap in use "
              "%.0f bytes per path\n",
              arch, (private_after - private_before) / 1048576.0, per_path, (peak - private_before) / 1048576.0,
              heap_per_path);
  std::printf("    %s heap by the layout (node, name and synced record pooled): node %.0f + name %.0f + synced "
              "record %.0f + twin table %.0f = %.0f; not in the layout %.0f\n",
              arch, here.node, here.names, here.synced, here.twin, here.sum(), rest);
  std::printf("    i686 derived (pointer 4; node %.0f with twin links %.0f, "
              "synced record %.0f bytes as the 32-bit compiler lays them out): node %.0f + name %.0f + synced record "
              "%.0f + twin table %.0f + the rest at half %.0f = %.0f bytes per path (aim %.0f)\n",
              bench_arch_i686().node, bench_arch_i686().twin, bench_arch_i686().synced, i686.node, i686.names,
              i686.synced, i686.twin, rest * 4 / bench_arch_here().pointer, i686_per_path, bench_aim_i686);
  std::printf("    %s goal %.0f bytes per path (private bytes): %s\n", arch, goal, per_path <= goal ? "met" : "MISSED");
  std::fflush(stdout);
  return 0;
}

// Runs this program again with the arguments and waits for it.
bool bench_child(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  // Bounded: a child past an hour is stuck.
  const bool ended = ::WaitForSingleObject(process.hProcess, 3600 * 1000) == WAIT_OBJECT_0;
  DWORD code = 1;
  if (ended) ::GetExitCodeProcess(process.hProcess, &code);
  else ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return ended && code == 0;
}

int bench_memory() {
  // SARVEL_BENCH_MEMORY_PATHS="100000,1000000" by default; smaller for a quick look.
  const char* given = std::getenv("SARVEL_BENCH_MEMORY_PATHS");
  std::istringstream sizes(given && *given ? given : "100000,1000000");
  sarvel::test::temp_folder folder;
  std::printf("engine memory per path (allocator %s): layout of this build: item %u, node %u, synced record %u, "
              "twin links %u, pointer %u bytes\n",
              allocator_name(), trinity_layout_sizes[1], trinity_layout_sizes[2], trinity_layout_sizes[3], trinity_layout_sizes[7],
              trinity_layout_sizes[12]);
  std::fflush(stdout);
  std::string size;
  int rc = 0;
  while (std::getline(sizes, size, ',')) {
    const unsigned long paths = std::strtoul(size.c_str(), nullptr, 10);
    if (paths == 0) continue;
    const std::wstring file = (folder.path() / (L"state-" + std::to_wstring(paths))).wstring();
    if (!bench_child(L"--generate " + std::to_wstring(paths) + L" \"" + file + L"\"") ||
        !bench_child(L"--load " + std::to_wstring(paths) + L" \"" + file + L"\"")) {
      std::printf("%lu paths: the generating or the reading process failed\n", paths);
      rc = 1;
    }
    std::fflush(stdout);
  }
  return rc;
}

}  // namespace
}  // namespace sarvel::core::detail

// The children's file names are those of the temporary folder, plain ASCII.
int main(int argc, char** argv) {
  using namespace sarvel::core::detail;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
    return bench_generate(std::strtoul(argv[2], nullptr, 10), boost::filesystem::path(argv[3]).wstring());
  if (argc == 4 && std::strcmp(argv[1], "--load") == 0)
    return bench_load(std::strtoul(argv[2], nullptr, 10), boost::filesystem::path(argv[3]).wstring());
  return bench_memory();
}
