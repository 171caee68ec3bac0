// Downloads through the facade with its real download manager against the
// emulator: the bytes land equal to the cloud's, no temporary file is left,
// folders become child downloads, and wrong bytes end the task.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/facade_fixture.hpp"

#include "core/managers/download_manager.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"
#include "tools/test_support/pattern_bytes.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

// No temporary download file anywhere below the folder.
bool temp_files_below(const boost::filesystem::path& folder) {
  for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it)
    if (it->path().extension() == L".sarvel_download") return true;
  return false;
}

class facade_downloads_test : public started_facade_fixture {
protected:
  void SetUp() override {
    hold_downloads = false;
    started_facade_fixture::SetUp();
  }
  boost::filesystem::path down() const { return folder.path() / L"down"; }
};

TEST_F(facade_downloads_test, a_file_lands_equal_and_wrong_bytes_end_with_code_9) {
  const std::string bytes = sarvel::test::pattern_bytes(20 * 1024 * 1024, 7);
  emulator.put_file("/Docs/big.bin", bytes);
  const std::uint32_t id = facade->download("Docs/big.bin", down(), L"big.bin", false, false, false);
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 5 || state_of(id) == 6; }, std::chrono::seconds(120)));
  ASSERT_EQ(5, state_of(id)) << task_of(id)->get_error().to_string();
  EXPECT_EQ(down() / L"big.bin", task_of(id)->path);
  const std::string landed = test::temp_folder::read_file(down() / L"big.bin");
  EXPECT_EQ(bytes.size(), landed.size());
  EXPECT_TRUE(bytes == landed) << "the file equals the cloud's, byte for byte";
  EXPECT_FALSE(temp_files_below(down()));

  emulator.put_file("/Docs/w.bin", "the cloud's bytes");
  sarvel::test::fault flip;
  flip.kind = sarvel::test::fault::replace_body;
  flip.body = "the wrong  bytes!";
  flip.path_prefix = sarvel::test::cloud_emulator::download_link_prefix();
  flip.times = 0;
  emulator.script_next_fault(flip);
  const std::uint32_t wrong = facade->download("Docs/w.bin", down(), L"w.bin", false, false, false);
  // The facade queues a download that ended with code 9 once more (it may be a
  // passing fault); the failed attempt leaves neither target nor temporary file.
  const bool failed_once = wait_until(
      [&] {
        boost::recursive_mutex::scoped_lock lock(facade->mutex);
        const auto task = task_of(wrong);
        return task && task->state != 2 && (task->retry_count >= 1 || task->get_error().is(9));
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(failed_once) << "state " << state_of(wrong);
  EXPECT_FALSE(boost::filesystem::exists(down() / L"w.bin"));
  EXPECT_FALSE(temp_files_below(down()));
  emulator.clear_faults();
}

TEST_F(facade_downloads_test, a_folder_of_three_levels_takes_a_numbered_name) {
  emulator.tree().make_folder("/Photos");
  emulator.tree().make_folder("/Photos/L2");
  emulator.tree().make_folder("/Photos/L2/L3");
  emulator.put_file("/Photos/a.jpg", sarvel::test::pattern_bytes(5000, 1));
  emulator.put_file("/Photos/L2/b.jpg", sarvel::test::pattern_bytes(6000, 2));
  emulator.put_file("/Photos/L2/L3/c.jpg", sarvel::test::pattern_bytes(7000, 3));
  boost::filesystem::create_directories(down() / L"Photos");
  const std::uint32_t id = facade->download("Photos", down(), L"Photos", false, false, false);
  const boost::filesystem::path placed = down() / L"Photos (2)";
  ASSERT_TRUE(wait_until(
      [&] {
        return test::temp_folder::read_file(placed / L"L2\\L3\\c.jpg") == sarvel::test::pattern_bytes(7000, 3) &&
               test::temp_folder::read_file(placed / L"L2\\b.jpg") == sarvel::test::pattern_bytes(6000, 2) &&
               test::temp_folder::read_file(placed / L"a.jpg") == sarvel::test::pattern_bytes(5000, 1);
      },
      std::chrono::seconds(120)))
      << "state " << state_of(id) << " " << task_of(id)->get_error().to_string();
  EXPECT_TRUE(boost::filesystem::is_empty(down() / L"Photos")) << "the existing folder is left alone";
  EXPECT_FALSE(temp_files_below(down()));
}

}  // namespace
}  // namespace sarvel::core::detail
