// Sequential read and write of a large file through the file reader, the file
// source and the file writer, next to the loops they are measured against:
// plain ReadFile/WriteFile with the same 16 KiB chunk and with a large
// buffer, and a bare overlapped loop on a completion port with the same chunk
// (one overlapped call and one port completion a chunk, as the file object
// moves data; the ceiling for anything built on it). All reads come from the
// system's file cache: every round reads the file its writes just left there.
#include "core/fs/file_reader.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/file_writer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/iostreams/stream_buffer.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <istream>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using namespace sarvel::core::detail;
constexpr std::uint64_t file_size = 256ull << 20;
constexpr DWORD chunk = 0x4000;
constexpr DWORD big_buffer = 1 << 20;

struct null_target {
  std::streamsize write(const char*, std::streamsize n) { return n; }
};

struct fill_source {
  std::vector<char> block = std::vector<char>(chunk, 'z');
  std::streamsize read(char* s, std::streamsize n) {
    std::copy_n(block.data(), static_cast<std::size_t>(n), s);
    return n;
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void check(bool ok, const char* what, std::uint64_t done) {
  if (!ok) std::printf("%s stopped after %llu bytes\n", what, static_cast<unsigned long long>(done));
}

double plain_write(const std::wstring& path, DWORD piece) {
  std::vector<char> block(piece, 'z');
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::uint64_t done = 0;
  DWORD written = 0;
  while (done < file_size && ::WriteFile(h, block.data(), piece, &written, nullptr) && written == piece) done += piece;
  ::CloseHandle(h);
  check(done == file_size, "WriteFile loop", done);
  return seconds_since(start);
}

double plain_read(const std::wstring& path, DWORD piece) {
  std::vector<char> block(piece);
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  std::uint64_t done = 0;
  DWORD got = 0;
  while (::ReadFile(h, block.data(), piece, &got, nullptr) && got > 0) done += got;
  ::CloseHandle(h);
  check(done == file_size, "ReadFile loop", done);
  return seconds_since(start);
}

// One chunk at a time through a completion port, as the file object does it.
double overlapped_loop(const std::wstring& path, bool write) {
  std::vector<char> block(chunk, 'z');
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = write ? ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr)
                   : ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE port = ::CreateIoCompletionPort(h, nullptr, 0, 1);
  std::uint64_t done = 0;
  while (done < file_size) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(done);
    overlapped.OffsetHigh = static_cast<DWORD>(done >> 32);
    const BOOL started = write ? ::WriteFile(h, block.data(), chunk, nullptr, &overlapped)
                               : ::ReadFile(h, block.data(), chunk, nullptr, &overlapped);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) break;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* completed = nullptr;
    if (!::GetQueuedCompletionStatus(port, &bytes, &key, &completed, INFINITE) || bytes == 0) break;
    done += bytes;
  }
  ::CloseHandle(h);
  ::CloseHandle(port);
  check(done == file_size, write ? "overlapped write loop" : "overlapped read loop", done);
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
  check(n == file_size, "file_reader", n);
  return seconds_since(start);
}

// The road of a request body: a stream buffer over the source, with its own
// 4 KiB buffer, so that the source reads the next 16 KiB ahead.
double source_read(boost::asio::io_context& io, const std::wstring& path) {
  const auto start = std::chrono::steady_clock::now();
  boost::iostreams::stream_buffer<file_source> buffer(file_source(path, 0, io));
  std::istream in(&buffer);
  std::vector<char> block(chunk);
  std::uint64_t n = 0;
  while (in.read(block.data(), chunk) || in.gcount() > 0) n += static_cast<std::uint64_t>(in.gcount());
  check(n == file_size, "file_source", n);
  return seconds_since(start);
}

double writer_write(boost::asio::io_context& io, const std::wstring& path) {
  ::DeleteFileW(path.c_str());
  const auto start = std::chrono::steady_clock::now();
  {
    file_writer writer(io, path, chunk);
    fill_source source;
    std::promise<std::uint64_t> done;
    writer.async_write(source, file_size, 0,
                       [&done](const boost::system::error_code&, std::uint64_t n) { done.set_value(n); });
    const std::uint64_t n = done.get_future().get();
    check(n == file_size, "file_writer", n);
  }
  return seconds_since(start);
}

// What one call into the system's kernel side costs here; under Wine every
// overlapped transfer and every port completion pays it.
double kernel_call_microseconds() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  constexpr int calls = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) ::WaitForSingleObject(event, 0);
  const double s = seconds_since(start);
  ::CloseHandle(event);
  return s * 1e6 / calls;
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

  enum { w_plain, w_big, w_overlapped, w_writer, r_plain, r_big, r_overlapped, r_reader, r_source, count };
  std::vector<double> best(count, 1e9);
  for (int round = 0; round < 3; ++round) {
    best[w_plain] = std::min(best[w_plain], plain_write(path, chunk));
    best[w_big] = std::min(best[w_big], plain_write(path, big_buffer));
    best[w_overlapped] = std::min(best[w_overlapped], overlapped_loop(path, true));
    best[w_writer] = std::min(best[w_writer], writer_write(io, path));
    best[r_plain] = std::min(best[r_plain], plain_read(path, chunk));
    best[r_big] = std::min(best[r_big], plain_read(path, big_buffer));
    best[r_overlapped] = std::min(best[r_overlapped], overlapped_loop(path, false));
    best[r_reader] = std::min(best[r_reader], reader_read(io, path));
    best[r_source] = std::min(best[r_source], source_read(io, path));
  }
  const auto line = [&](const char* name, int which, int plain, int overlapped) {
    std::printf("%-38s: %8.1f MiB/s  %5.1f us/16 KiB", name, mib / best[which],
                best[which] * 1e6 / static_cast<double>(file_size / chunk));
    if (plain >= 0)
      std::printf("  %3.0f%% of plain 16 KiB, %3.0f%% of overlapped", 100.0 * best[plain] / best[which],
                  100.0 * best[overlapped] / best[which]);
    std::printf("\n");
  };
  std::printf("256 MiB, best of 3; one kernel call: %.1f us\n", kernel_call_microseconds());
  line("write  plain WriteFile, 16 KiB", w_plain, -1, -1);
  line("write  plain WriteFile, 1 MiB", w_big, -1, -1);
  line("write  overlapped + port, 16 KiB", w_overlapped, -1, -1);
  line("write  file_writer", w_writer, w_plain, w_overlapped);
  line("read   plain ReadFile, 16 KiB", r_plain, -1, -1);
  line("read   plain ReadFile, 1 MiB", r_big, -1, -1);
  line("read   overlapped + port, 16 KiB", r_overlapped, -1, -1);
  line("read   file_reader", r_reader, r_plain, r_overlapped);
  line("read   file_source (one buffer ahead)", r_source, r_plain, r_overlapped);
  ::DeleteFileW(path.c_str());
  work.reset();
  thread.join();
  return 0;
}
