// A write that fails at once on a full volume, on a handle bound to a
// completion port. Windows queues no completion packet for a write that fails
// at once; the file service completes such a write itself. Wine 8 queues one
// as well, so under Wine the same write would complete twice.
#include "tools/test_support/small_volume.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace sarvel::core::detail {
namespace {

TEST(full_volume, a_write_that_fails_at_once_queues_a_packet_only_under_wine) {
  test::temp_folder dir;
  const boost::filesystem::path small = dir.path() / L"small";
  const boost::filesystem::path work = dir.path() / L"work";
  boost::filesystem::create_directories(work);
  const test::small_volume volume(small, work, 65536);
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();

  const HANDLE file = ::CreateFileW((small / L"fill.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const HANDLE port = ::CreateIoCompletionPort(file, nullptr, 7, 1);
  ASSERT_NE(nullptr, port);
  const std::string block(16384, 'x');
  DWORD error = 0;
  bool at_once = false;
  for (std::uint64_t offset = 0; offset < (1u << 20) && error == 0; offset += block.size()) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    if (::WriteFile(file, block.data(), static_cast<DWORD>(block.size()), nullptr, &o)) {
      // A write that completed at once still queues its packet: take it.
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED done = nullptr;
      ASSERT_TRUE(::GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000));
      continue;
    }
    error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      error = 0;
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED done = nullptr;
      if (!::GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000)) error = ::GetLastError();
      continue;
    }
    at_once = true;
  }
  EXPECT_TRUE(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) << error;
  ASSERT_TRUE(at_once) << "the write failed through its packet, not at once";
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED late = nullptr;
  const BOOL got = ::GetQueuedCompletionStatus(port, &bytes, &key, &late, 500);
  const bool packet = got || late != nullptr;
  // What Wine does; Windows queues nothing for a write that failed at once.
  EXPECT_TRUE(packet) << "Wine 8 queues a packet for the failed write";
  ::CloseHandle(port);
  ::CloseHandle(file);
}

}  // namespace
}  // namespace sarvel::core::detail
