// Local copy from identical content: no request, and only content whose own
// hashes are the task's takes the verified name.
#include "core/digest/md5.hpp"
#include "core/download/tests/download_test_support.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include "core/fs/space_monitor.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

using sarvel::test::temp_folder;

class download_local_copy_test : public engine_fixture {
protected:
  download_local_copy_test() {
    core->setup_trinity();
    core->setup_download();
    core->webdav_base = emulator.http_origin();
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->sync_folder);
  }
  // A synced local file the index describes with the hashes of `claimed`.
  void index_local(const std::wstring& name, const std::string& bytes, const std::string& claimed) {
    folder.write_file(L"root\\" + name, bytes);
    trinity_item::local_item local;
    local.record = file_record(core->local_path(name), true);
    local.digests.assign(content_digests{md5_of_string(claimed), sha256_hash::of_data(claimed)});
    remote_identity id;
    id.file_key = md5_of_string("copy source");
    trinity_item item;
    item.synced.reset(new trinity_item::synced_item(local, id));
    item.local.set_marker();
    item.remote.set_marker();
    core->trinity_index->insert_path(name, item);
  }
  std::string queue_download(const std::wstring& name, const std::string& bytes) {
    emulator.tree().put_file(std::string(name.begin(), name.end()), bytes);
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(
        md5_of_string("copy target"), "", 1, 0, "4", bytes.size(),
        digests_ptr(content_digests{md5_of_string(bytes), sha256_hash::of_data(bytes)})));
    core->trinity_index->insert_path(name, item);
    return core->queue_task(boost::make_shared<core_impl::download_task>(
        boost::make_shared<core_impl::start_function>(core->start_download),
        core_impl::make_task_key(core_impl::download_task::kind_tag(), name), name, bytes.size(), md5_of_string(bytes),
        sha256_hash::of_data(bytes), *core->download_progress, boost::optional<sha256_hash>()));
  }
  bool run_until_ended(const std::string& key) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (!core->find_task(key)) return true;
    }
    return false;
  }
  sarvel::test::cloud_emulator emulator;
};

TEST_F(download_local_copy_test, identical_content_is_copied_without_a_request) {
  const std::string bytes(20000, 'k');
  index_local(L"first.bin", bytes, bytes);
  const std::string key = queue_download(L"second.bin", bytes);
  take_log();
  ASSERT_TRUE(run_until_ended(key));
  EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(L"second.bin")));
  EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(L"first.bin")));
  EXPECT_NE(std::string::npos, take_log().find(" copied from \"first.bin\""));
  EXPECT_TRUE(emulator.requests_seen().empty());
  // Only the source's shadow may stay in tmp (it is kept for reuse a while): no copy of the content.
  for (boost::filesystem::directory_iterator it(core->tmp_path()), end; it != end; ++it)
    EXPECT_EQ(it->path().filename(), core_impl::shadow_name(file_record(core->local_path(L"first.bin"), false).id))
        << it->path();
}

TEST_F(download_local_copy_test, a_copy_with_other_hashes_never_takes_the_verified_name) {
  // The index still believes the source holds the wanted content; the file says otherwise.
  const std::string wanted(20000, 'w'), actual(20000, 'x');
  index_local(L"stale.bin", actual, wanted);
  const std::string key = queue_download(L"target.bin", wanted);
  take_log();
  // Ending code 1 keeps the task: stop at the step's own line, one handler at a time,
  // before the task's next start.
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find(" copy from \"stale.bin\" modified") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
    seen += take_log();
  }
  EXPECT_NE(std::string::npos, seen.find(" copy from \"stale.bin\" modified")) << seen;
  EXPECT_TRUE(emulator.requests_seen().empty());
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"target.bin")));
  EXPECT_FALSE(boost::filesystem::exists(core->download_verified_path(sha256_hash::of_data(wanted))));
  EXPECT_EQ(1u, local_refreshes_of(*core, boost::filesystem::path(L"stale.bin")));

  // Until its refresh the index still offers the source: the next start fetches the
  // content instead of copying the same file again and again.
  ASSERT_TRUE(run_until_ended(key));
  seen += take_log();
  EXPECT_EQ(wanted, temp_folder::read_file(core->local_path(L"target.bin")));
  EXPECT_EQ(1u, emulator.requests_seen().size());
  std::size_t copies = 0;
  for (std::size_t at = seen.find(" copying from \"stale.bin\""); at != std::string::npos;
       at = seen.find(" copying from \"stale.bin\"", at + 1))
    ++copies;
  EXPECT_EQ(1u, copies) << seen;
  EXPECT_EQ(1u, local_refreshes_of(*core, boost::filesystem::path(L"stale.bin")));
  EXPECT_EQ(actual, temp_folder::read_file(core->local_path(L"stale.bin")));
}

TEST_F(download_local_copy_test, no_room_for_the_copy_ends_with_disk_low) {
  const std::string bytes(20000, 'd');
  index_local(L"source.bin", bytes, bytes);
  // A limit above any real free space.
  const std::uint64_t never = std::numeric_limits<std::uint64_t>::max() / 2;
  core->disk_space = boost::make_shared<space_monitor>(core->sync_folder, never, never);
  const std::string key = queue_download(L"copy.bin", bytes);
  ASSERT_TRUE(run_until_ended(key));
  EXPECT_FALSE(boost::filesystem::exists(core->local_path(L"copy.bin")));
  EXPECT_EQ(7, core->trinity_index->store.find(boost::filesystem::path(L"copy.bin"))->second.error_code());
  EXPECT_TRUE(emulator.requests_seen().empty());
  EXPECT_FALSE(boost::filesystem::exists(core->download_verified_path(sha256_hash::of_data(bytes))));
  // Room again: the same content is copied.
  core->disk_space = boost::make_shared<space_monitor>(core->sync_folder, 0, 0);
  const std::string again = queue_download(L"copy2.bin", bytes);
  ASSERT_TRUE(run_until_ended(again));
  EXPECT_EQ(bytes, temp_folder::read_file(core->local_path(L"copy2.bin")));
}

}  // namespace
}  // namespace sarvel::core::detail
