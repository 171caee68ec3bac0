/*
 * Makes a randomly named folder, writes and reads files as raw bytes, and on destruction clears
 * file attributes before removing the tree.
 */
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <windows.h>

namespace fs = boost::filesystem;

namespace sarvel::test {

temp_folder::temp_folder()
  : path_(fs::temp_directory_path() / fs::unique_path(L"sarvel-test-%%%%-%%%%-%%%%")) {
  fs::create_directories(path_);
}

temp_folder::~temp_folder() {
  // Errors go into ec because an exception leaving a destructor would end the program. A walk that
  // stops early still leads to the removal attempt.
  boost::system::error_code ec;
  // Read-only files would stop the removal; clear the flag first.
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  fs::remove_all(path_, ec);
}

fs::path temp_folder::write_file(const std::wstring& name, const std::string& bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  // Binary mode keeps "\n" from turning into "\r\n"; an existing file is replaced.
  std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream closes on return, so the caller gets the path of a flushed file.
  return file;
}

std::string temp_folder::read_file(const fs::path& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace sarvel::test
