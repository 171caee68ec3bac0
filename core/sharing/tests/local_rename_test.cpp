// Local renames on real files: replacing, refusing to replace, held targets.
#include "core/tasks/tests/engine_fixture.hpp"

#include <windows.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class local_rename_test : public engine_fixture {};

TEST_F(local_rename_test, files_with_and_without_replace) {
  struct row {
    bool target_exists;
    bool replace;
    bool moved;
  } rows[] = {
      {false, true, true},
      {false, false, true},
      {true, true, true},
      {true, false, false},
  };
  for (const auto& r : rows) {
    const auto from = folder.write_file(L"from.txt", "new");
    const auto to = folder / L"to.txt";
    boost::filesystem::remove(to);
    if (r.target_exists) folder.write_file(L"to.txt", "user");
    boost::system::error_code error;
    EXPECT_EQ(r.moved, core->rename_local(from, to, error, r.replace)) << r.target_exists << r.replace;
    EXPECT_EQ(!r.moved, bool(error));
    EXPECT_EQ(r.moved ? "new" : "user", sarvel::test::temp_folder::read_file(to));
    EXPECT_EQ(!r.moved, boost::filesystem::exists(from));
    boost::filesystem::remove(from);
  }
}

TEST_F(local_rename_test, missing_source_and_folders) {
  boost::system::error_code error;
  EXPECT_FALSE(core->rename_local(folder / L"none", folder / L"other", error));
  EXPECT_EQ(boost::system::errc::no_such_file_or_directory, error.default_error_condition().value());
  folder.write_file(L"dir\\inner.txt", "x");
  EXPECT_TRUE(core->rename_local(folder / L"dir", folder / L"moved", error));
  EXPECT_EQ("x", sarvel::test::temp_folder::read_file(folder / L"moved" / L"inner.txt"));
}

TEST_F(local_rename_test, target_held_open_without_delete_sharing) {
  const auto from = folder.write_file(L"from.txt", "new");
  const auto to = folder.write_file(L"to.txt", "user");
  HANDLE held = ::CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  boost::system::error_code error;
  const bool moved = core->rename_local(from, to, error, true);
  ::CloseHandle(held);
  // Windows refuses to replace a file open without delete sharing; Wine 8 does the same here.
  EXPECT_FALSE(moved);
  EXPECT_TRUE(bool(error));
  EXPECT_EQ("user", sarvel::test::temp_folder::read_file(to));
  EXPECT_EQ("new", sarvel::test::temp_folder::read_file(from));
}

}  // namespace
}  // namespace sarvel::core::detail
