// Local renames on real files: replacing, refusing to replace, held targets.
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/test_support/wine.hpp"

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

// The memory volume of the host stands for another volume; a file and (on
// Windows) an empty folder go over, a folder with content stays whole where it
// was and leaves nothing at the target. Wine 8 refuses to move any folder to
// another volume with "access denied", so there the empty folder stays too.
TEST_F(local_rename_test, moves_to_another_volume) {
  const boost::filesystem::path other = L"Z:\\dev\\shm";
  boost::system::error_code probe;
  if (!boost::filesystem::is_directory(other, probe)) GTEST_SKIP() << "no second volume";
  const boost::filesystem::path there = other / (L"sarvel-rename-" + std::to_wstring(::GetCurrentProcessId()));
  boost::filesystem::remove_all(there, probe);
  ASSERT_TRUE(boost::filesystem::create_directory(there));
  const struct {
    const wchar_t* name;
    const char* inner;  // a file inside the folder; nullptr: the item is a file
    bool empty_folder;
    bool moved;
  } rows[] = {
      {L"file.txt", nullptr, false, true},
      {L"empty", nullptr, true, !sarvel::test::running_under_wine()},
      {L"full", "x", false, false},
  };
  for (const auto& r : rows) {
    const boost::filesystem::path from = folder / r.name;
    if (r.inner)
      folder.write_file(std::wstring(r.name) + L"\\inner.txt", r.inner);
    else if (r.empty_folder)
      boost::filesystem::create_directory(from);
    else
      folder.write_file(r.name, "f");
    const boost::filesystem::path to = there / r.name;
    boost::system::error_code error;
    EXPECT_EQ(r.moved, core->rename_local(from, to, error)) << r.name << " " << error.message();
    EXPECT_EQ(r.moved, boost::filesystem::exists(to, probe)) << r.name;
    EXPECT_EQ(!r.moved, boost::filesystem::exists(from, probe)) << r.name;
    if (r.inner) EXPECT_EQ(r.inner, sarvel::test::temp_folder::read_file(from / L"inner.txt"));
  }
  boost::filesystem::remove_all(there, probe);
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
