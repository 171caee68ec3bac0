// Sequential read and write of a large file through the file reader and the
// file writer, next to a plain ReadFile/WriteFile loop over the same file.
#include "core/fs/file_reader.hpp"
#include "core/fs/file_writer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using namespace sarvel::core::detail;
constexpr std::uint64_t file_size = 256ull << 20;
constexpr DWORD chunk = 0x4000;

struct null_target {
  std::streamsize write(const char*, std::streamsize n) { return n; }
};

struct zero_source {
  std::vector<char> block = std::vector<char>(chunk, 'z');
  std::streamsize read(char* s, std::streamsize n) {
    std::copy_n(block.data(), static_cast<std::size_t>(n), s);
    return n;
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plain_write(const std::wstring& path) {
  std::vector<char> block(chunk, 'z');
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  for (std::uint64_t done = 0; done < file_size; done += chunk) {
    DWORD written = 0;
    ::WriteFile(h, block.data(), chunk, &written, nullptr);
  }
  ::CloseHandle(h);
  return seconds_since(start);
}

double plain_read(const std::wstring& path) {
  std::vector<char> block(chunk);
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  DWORD got = 0;
  while (::ReadFile(h, block.data(), chunk, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(h);
  return seconds_since(start);
}

double reader_read(boost::asio::io_context& io, const std::wstring& path) {
  const auto start = std::chrono::steady_clock::now();
  file_reader reader(io, path, chunk);
  null_target target;
  std::promise<std::uint64_t> done;
  reader.async_read(target, file_reader::whole_file, 0,
                    [&done](const boost::system::error_code&, std::uint64_t n) { done.set_value(n); });
  const std::uint64_t n = done.get_future().get();
  if (n != file_size) std::printf("reader delivered %llu bytes\n", static_cast<unsigned long long>(n));
  return seconds_since(start);
}

double writer_write(boost::asio::io_context& io, const std::wstring& path) {
  ::DeleteFileW(path.c_str());
  const auto start = std::chrono::steady_clock::now();
  {
    file_writer writer(io, path, chunk);
    zero_source source;
    std::promise<std::uint64_t> done;
    writer.async_write(source, file_size, 0,
                       [&done](const boost::system::error_code&, std::uint64_t n) { done.set_value(n); });
    const std::uint64_t n = done.get_future().get();
    if (n != file_size) std::printf("writer wrote %llu bytes\n", static_cast<unsigned long long>(n));
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread thread([&io] { io.run(); });

  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"bench_fs.bin";
  const double mib = static_cast<double>(file_size) / (1 << 20);

  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    best[0] = std::min(best[0], plain_write(path));
    best[1] = std::min(best[1], writer_write(io, path));
    best[2] = std::min(best[2], plain_read(path));
    best[3] = std::min(best[3], reader_read(io, path));
  }
  std::printf("write  plain WriteFile loop : %8.1f MiB/s\n", mib / best[0]);
  std::printf("write  file_writer          : %8.1f MiB/s\n", mib / best[1]);
  std::printf("read   plain ReadFile loop  : %8.1f MiB/s\n", mib / best[2]);
  std::printf("read   file_reader          : %8.1f MiB/s (%.0f%% of plain)\n", mib / best[3],
              100.0 * best[2] / best[3]);
  ::DeleteFileW(path.c_str());
  work.reset();
  thread.join();
  return 0;
}
