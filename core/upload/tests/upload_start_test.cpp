// The start step's lookups over a real core: the task, its local item, the marker.
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/upload/upload_values.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <windows.h>

namespace sarvel::core::detail {
namespace {

// Checks the start step's lookups by calling them directly on the core; neither test runs its
// handlers. The helper writes a file under the sync folder, records its state and queues an upload
// holding that record, then returns the task's key. One test finds the task by that key and alters
// the file to see the stored record stop matching. The other needs no task, as the marker's path
// comes from the content hash alone.
class upload_start_fixture : public engine_fixture {
protected:
  std::string queue_upload_of(const std::wstring& name, const std::string& bytes) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the record below is taken.
    std::ofstream(file.string(), std::ios::binary) << bytes;
    const file_record record(file, false);
    return queue<core_impl::upload_task>(boost::filesystem::path(name), core_impl::task_local_item(record),
                                         md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes),
                                         *core->upload_progress, upload_delta_base());
  }
};

}  // namespace

TEST_F(upload_start_fixture, finds_its_task_and_sees_local_changes) {
  const std::string key = queue_upload_of(L"docs/a.txt", "first text");
  const std::string other = queue_digest(L"docs/b.txt", 5);
  ASSERT_TRUE(core->find_upload_task(key));
  // A key of another task kind is refused just like an unknown one.
  EXPECT_FALSE(core->find_upload_task(other));
  EXPECT_FALSE(core->find_upload_task("no such key"));
  const auto task = core->find_upload_task(key);

  boost::system::error_code error;
  EXPECT_TRUE(core->local_item_unchanged(error, *task));
  EXPECT_FALSE(error);

  const boost::filesystem::path file = core->sync_folder / L"docs/a.txt";
  // The file grows from 10 to 19 bytes, so its size differs even if both writes share a timestamp.
  std::ofstream(file.string(), std::ios::binary | std::ios::app) << " and more";
  EXPECT_FALSE(core->local_item_unchanged(error, *task));
  EXPECT_FALSE(error) << "a changed file is readable";

  boost::filesystem::remove(file);
  // The result is false for a changed and a vanished file alike; only the error code tells them
  // apart.
  EXPECT_FALSE(core->local_item_unchanged(error, *task));
  EXPECT_TRUE(error) << "a vanished file is an error";
}

TEST_F(upload_start_fixture, marker_lives_in_the_temporary_folder) {
  const sha256_hash content(std::string("abc"));
  const boost::filesystem::path marker = core->upload_marker_path(content);
  // The literal pins the name derived from the content "abc", so a changed derivation fails here.
  EXPECT_EQ(marker, core->sync_folder / L".sync" / L"tmp" / L"~63ae294405jmv3afol5fkb6ve1");
  EXPECT_FALSE(core_impl::upload_marker_exists(marker));
  boost::filesystem::create_directories(marker.parent_path());
  std::ofstream(marker.string(), std::ios::binary).flush();
  EXPECT_TRUE(core_impl::upload_marker_exists(marker));

  // Held open without sharing. Windows answers ERROR_SHARING_VIOLATION for
  // some such files, which counts as present; Wine reads the attributes.
  const HANDLE held = CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(core_impl::upload_marker_exists(marker));
  // The handle shares nothing, deletion included, so Windows would refuse the removal below while
  // it is open.
  CloseHandle(held);
  boost::filesystem::remove(marker);
  EXPECT_FALSE(core_impl::upload_marker_exists(marker));
}

}  // namespace sarvel::core::detail
