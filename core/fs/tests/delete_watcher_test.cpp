/*
 * Runs the watcher on handles to real files that are then left alone, renamed in the caller's
 * claim, or deleted. A file's id has to be registered with add before watch accepts a handle to
 * it, and the first accepted watch brings up a thread that ends after the last unwatch. When a
 * deletion is found pending, the callback is expected to unwatch and close the handle, which lets
 * the deletion finish.
 */
#include "core/fs/delete_watcher.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
using namespace sarvel::core::detail;
namespace fs = boost::filesystem;

// Wine's ntdll exports this function and the one of Windows does not, so finding it is enough.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// FILE_SHARE_DELETE is essential: without it DeleteFileW would fail while the handle is open, and
// no deletion could become pending. The caller closes the handle.
HANDLE open_read_only(const fs::path& p) {
  return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

template <class Pred>
bool wait_for(Pred pred) {
  // At least 2000 sleeps pass before it gives up; the last call of pred still catches a change
  // made during the final sleep.
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

TEST(delete_watcher, watches_only_registered_files) {
  sarvel::test::temp_folder temp;
  const fs::path file = temp.write_file(L"f", "x");
  HANDLE handle = open_read_only(file);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  win_delete_watcher watcher;
  // A refused watch must not leave a thread behind.
  EXPECT_FALSE(watcher.watch(handle, [] {}));
  EXPECT_FALSE(watcher.current_thread());

  watcher.add(file_record(handle).id);
  int which = 0;
  EXPECT_TRUE(watcher.watch(handle, [&] { which = 1; }));
  EXPECT_TRUE(watcher.watch(handle, [&] { which = 2; }));  // the first callback stays
  const auto first = watcher.current_thread();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->running());

  // The last unwatch lets the thread end; the next watch starts a fresh one.
  watcher.unwatch(handle);
  EXPECT_FALSE(watcher.current_thread());
  // The watcher drops the thread at once, but the thread may need a moment to end, so this polls.
  EXPECT_TRUE(wait_for([&] { return !first->running(); }));
  EXPECT_TRUE(watcher.watch(handle, [] {}));
  EXPECT_NE(first, watcher.current_thread());
  watcher.unwatch(handle);

  watcher.remove(file_record(handle).id);
  EXPECT_FALSE(watcher.watch(handle, [] {}));
  CloseHandle(handle);
  // Nothing deleted the file, so neither callback may have run, not even through unwatch or
  // closing the handle.
  EXPECT_EQ(0, which);
  EXPECT_FALSE(is_delete_pending(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(is_delete_pending(nullptr));
}

// The name a handle was opened by only saves the volume's serial: a name that
// now leads to another file, or to nothing, must not change the answer.
TEST(delete_watcher, the_opened_name_never_changes_what_is_watched) {
  sarvel::test::temp_folder temp;
  const fs::path source = temp.write_file(L"source", "x");
  const fs::path link = temp / L"link";
  // Two names for one file share one id, so registering it through source also covers a handle
  // opened through link.
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), source.c_str(), nullptr));
  const fs::path other = temp.write_file(L"other", "y");
  HANDLE handle = open_read_only(link);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  win_delete_watcher watcher;
  struct row {
    const char* what;
    fs::path opened;
    bool registered;
  } rows[] = {
      {"no name, registered", fs::path(), true},
      {"by the link's name, registered", link, true},
      {"by the source's name, registered", source, true},
      {"by another file's name, registered", other, true},
      {"by a missing name, registered", temp / L"missing", true},
      {"by the link's name, not registered", link, false},
      {"by another file's name, not registered", other, false},
  };
  for (const auto& r : rows) {
    if (r.registered) watcher.add(file_record(source, false).id);
    EXPECT_EQ(r.registered, watcher.watch(handle, [] {}, r.opened)) << r.what;
    // Also run for the refused rows, so unwatch and remove have to accept what was never added.
    // Each row then starts with nothing registered.
    watcher.unwatch(handle);
    watcher.remove(file_record(source, false).id);
  }
  // A registered file that is not this one.
  watcher.add(file_record(other, false).id);
  EXPECT_FALSE(watcher.watch(handle, [] {}, link));
  // The name given leads to the registered file, but the handle does not, and the handle decides.
  EXPECT_FALSE(watcher.watch(handle, [] {}, other));
  CloseHandle(handle);
}

TEST(delete_watcher, lets_go_of_a_file_deleted_by_another_program) {
  sarvel::test::temp_folder temp;
  const fs::path file = temp.write_file(L"shadow", "x");
  HANDLE handle = open_read_only(file);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  win_delete_watcher watcher;
  watcher.add(file_record(handle).id);
  // Atomic because the callback sets it while the test's own thread polls it.
  std::atomic<bool> closed{false};
  ASSERT_TRUE(watcher.watch(handle, [&] {
    // Called from inside the callback, so unwatch cannot wait for the callback to return. It comes
    // before CloseHandle because Windows may reuse the value of a closed handle.
    watcher.unwatch(handle);
    CloseHandle(handle);
    closed = true;
  }));
  EXPECT_FALSE(is_delete_pending(handle));

  ASSERT_TRUE(DeleteFileW(file.c_str()));
  if (under_wine()) {
    // Wine 8 never reports a pending deletion (FileStandardInformation.DeletePending stays 0);
    // it unlinks the name at once instead, so nothing is held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed);
    EXPECT_FALSE(is_delete_pending(handle));
    // The callback never ran here, so the test has to let go of the handle itself.
    watcher.unwatch(handle);
    CloseHandle(handle);
  } else {
    EXPECT_TRUE(wait_for([&] { return closed.load(); }));
  }
  EXPECT_TRUE(wait_for([&] { return !fs::exists(file); }));
}

}  // namespace
