#pragma once
// A fresh folder under the system temporary folder for one test; removed,
// with everything in it, when the object goes away.
#include <boost/filesystem/path.hpp>
#include <string>

namespace sarvel::test {

class temp_folder {
public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const boost::filesystem::path& path() const { return path_; }
  boost::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }

  // Writes bytes to a file below the folder, making parent folders.
  boost::filesystem::path write_file(const std::wstring& name, const std::string& bytes) const;
  // Reads a whole file; empty when it cannot be read.
  static std::string read_file(const boost::filesystem::path& file);

private:
  boost::filesystem::path path_;
};

}  // namespace sarvel::test
