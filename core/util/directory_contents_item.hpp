#pragma once
// One entry of a cloud listing, as far as the foundation code reads it.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <cstdint>
#include <string>
#include <utility>

namespace sarvel::core::detail {

struct directory_contents_item {
  std::string sha256;      // identifier text; empty for folders
  std::string name;
  std::string local_path;  // second text
  std::int32_t type = 0;   // 1 folder, 0 file
  std::uint64_t size = 0;
  boost::posix_time::ptime modified;  // UTC
  std::int32_t number = 0;
  std::uint8_t not_synced = 0;
  std::uint8_t published = 0;

  directory_contents_item() = default;
  // Folder entry.
  directory_contents_item(std::string name_value, std::string local_path_value,
                          boost::posix_time::ptime modified_value, std::int32_t number_value)
      : name(std::move(name_value)), local_path(std::move(local_path_value)), type(1),
        modified(modified_value), number(number_value) {}
  // File entry.
  directory_contents_item(std::string name_value, std::string local_path_value, std::uint64_t size_value,
                          boost::posix_time::ptime modified_value, std::int32_t number_value,
                          std::string sha256_value)
      : sha256(std::move(sha256_value)), name(std::move(name_value)), local_path(std::move(local_path_value)),
        type(0), size(size_value), modified(modified_value), number(number_value) {}
  // The listing's forms: folder (name, local path, modified) and file (name,
  // local path, size, modified, SHA-256); number 0, both flags clear.
  directory_contents_item(std::string name_value, std::string local_path_value,
                          boost::posix_time::ptime modified_value)
      : directory_contents_item(std::move(name_value), std::move(local_path_value), modified_value, 0) {}
  directory_contents_item(std::string name_value, std::string local_path_value, std::uint64_t size_value,
                          boost::posix_time::ptime modified_value, std::string sha256_value)
      : directory_contents_item(std::move(name_value), std::move(local_path_value), size_value, modified_value, 0,
                                std::move(sha256_value)) {}
};

// The entries of one cloud folder by name.
using directory_contents = std::map<std::string, boost::shared_ptr<directory_contents_item>>;

}  // namespace sarvel::core::detail
