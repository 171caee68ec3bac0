/*
 * Writes a file with an embedded zero byte two folders deep, reads it back, and expects the whole
 * tree gone with temp_folder, read-only file included.
 */
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <windows.h>

TEST(TempFolder, HoldsFilesAndIsRemovedWithThem) {
  boost::filesystem::path where;
  {
    sarvel::test::temp_folder tmp;
    where = tmp.path();
    const auto file = tmp.write_file(L"a\\b\\c.txt", std::string("x\0y", 3));
    EXPECT_EQ(sarvel::test::temp_folder::read_file(file), std::string("x\0y", 3));
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_FALSE(boost::filesystem::exists(where));
}
