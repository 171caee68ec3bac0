#pragma once
// What the benchmark programs measure alike: the process's private bytes, a
// stream buffer that only counts what it is given, the time of a core log
// line, and the one-byte edit of the delta figures.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

namespace sarvel::test {

inline std::uint64_t bench_private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine 8 leaves PrivateUsage at 0; the page-file usage is the same commit charge on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// The committed private pages of the process. Wine reports no PrivateUsage
// in the process memory counters, so the address space is walked then.
inline std::size_t bench_committed_private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
  if (counters.PrivateUsage != 0) return counters.PrivateUsage;
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// The process's address space that is reserved or committed: what a 32-bit
// process has used of its 2 GB.
inline std::uint64_t bench_reserved_bytes() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; ::VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State != MEM_FREE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// The stack each new thread reserves unless it asks otherwise: the program's own header says.
inline std::uint64_t bench_stack_reserve() {
  const auto base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
  const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfStackReserve;
}

struct bench_counting_buffer : std::streambuf {
  std::uint64_t count = 0;
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    return n;
  }
};

// Milliseconds of the day of the first core log line holding the marker
// ("61217-035149.296 ..."); 0 when there is none.
inline double bench_log_ms(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  if (at == std::string::npos) return 0;
  const auto line = text.rfind('\n', at);
  const std::size_t start = line == std::string::npos ? 0 : line + 1;
  int date, h, m, s, ms;
  if (std::sscanf(text.c_str() + start, "%d-%2d%2d%2d.%3d", &date, &h, &m, &s, &ms) != 5) return 0;
  return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

inline std::string bench_noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    const std::uint32_t v = random();
    std::memcpy(&bytes[i], &v, 4);
  }
  return bytes;
}

inline std::string bench_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 100 MiB and the same with its middle byte changed. run-benchmarks gives the
// pair it ran rsync on ("<old> <new> <rsync total>", paths as Wine sees them);
// without it the pair is made here and there is no anchor (total 0).
struct bench_edit_pair {
  std::string old_bytes, new_bytes;
  unsigned long long rsync_total = 0;
};

inline bench_edit_pair bench_load_edit_pair() {
  bench_edit_pair pair;
  if (const char* given = std::getenv("SARVEL_BENCH_DELTA_PAIR")) {
    std::istringstream fields(given);
    std::string old_file, new_file;
    fields >> old_file >> new_file >> pair.rsync_total;
    pair.old_bytes = bench_read_file(old_file);
    pair.new_bytes = bench_read_file(new_file);
  }
  if (pair.old_bytes.empty() || pair.old_bytes.size() != pair.new_bytes.size()) {
    pair.old_bytes = bench_noise(100u << 20, 7);
    pair.new_bytes = pair.old_bytes;
    pair.new_bytes[pair.new_bytes.size() / 2] = static_cast<char>(~pair.new_bytes[pair.new_bytes.size() / 2]);
    pair.rsync_total = 0;
  }
  return pair;
}

}  // namespace sarvel::test
