#pragma once
// What the benchmark programs measure alike: the process's private bytes, a
// stream buffer that only counts what it is given, and the time of a core log
// line.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <string>

namespace sarvel::test {

inline std::uint64_t bench_private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine 8 leaves PrivateUsage at 0; the page-file usage is the same commit charge on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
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

}  // namespace sarvel::test
