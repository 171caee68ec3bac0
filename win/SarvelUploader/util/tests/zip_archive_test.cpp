#include "win/SarvelUploader/util/app_exceptions.hpp"
#include "win/SarvelUploader/util/zip_archive.hpp"

#include "tools/test_support/temp_folder.hpp"

#include <ioapi.h>
#include <unzip.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// The entries of a zip file read back with minizip, by wide name.
std::map<std::string, std::string> read_zip(const std::wstring& path) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &ZipArchive::OpenWideFile;
  std::map<std::string, std::string> entries;
  unzFile zip = unzOpen2_64(path.c_str(), &functions);
  if (!zip) return entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Z_DEFLATED, static_cast<int>(info.compression_method)) << name;
    EXPECT_EQ(0u, info.dosDate) << "no date: " << name;
    std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
    unzOpenCurrentFile(zip);
    if (!bytes.empty()) unzReadCurrentFile(zip, &bytes[0], static_cast<unsigned>(bytes.size()));
    unzCloseCurrentFile(zip);
    entries[name] = bytes;
  }
  unzClose(zip);
  return entries;
}

TEST(zip_archive, entries_under_a_wide_name_are_written_when_the_archive_ends) {
  sarvel::test::temp_folder folder;
  const std::wstring path = (folder.path() / L"\x043e\x0442\x0447\x0451\x0442 report.zip").wstring();
  const std::string log(100000, 'x');
  {
    auto archive = std::make_shared<ZipArchive>(path);
    EXPECT_EQ(0, archive->AddFile("gui.log", log.data(), static_cast<std::uint32_t>(log.size())));
    EXPECT_EQ(0, archive->AddFile("empty.txt", "", 0));
    EXPECT_EQ(0, archive->AddFile("logs/\xd0\xb6.txt", "abc", 3)) << "the name as given";
  }
  const auto entries = read_zip(path);
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(log, entries.at("gui.log"));
  EXPECT_EQ("", entries.at("empty.txt"));
  EXPECT_EQ("abc", entries.at("logs/\xd0\xb6.txt"));
}

TEST(zip_archive, failures_are_exceptions_with_their_texts) {
  sarvel::test::temp_folder folder;
  try {
    ZipArchive archive((folder.path() / L"no such folder" / L"a.zip").wstring());
    FAIL() << "opened a file in a folder that does not exist";
  } catch (const ZipArchiveException& error) {
    EXPECT_STREQ("zipOpen failed.", error.what());
    EXPECT_STREQ("ZipArchiveException", error.GetTypeName());
  }

  const std::string longer(5000, 'm');
  const ZipArchiveException cut("%s", longer.c_str());
  EXPECT_EQ(std::string(4096, 'm'), cut.what()) << "cut to the buffer, still terminated";
  const ZipArchiveException copy = cut;
  EXPECT_EQ(std::string(4096, 'm'), copy.what());
  const BaseException& base = copy;
  EXPECT_STREQ("ZipArchiveException", base.GetTypeName());
}

}  // namespace
