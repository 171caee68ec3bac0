#pragma once
// What a selective-sync switch did, as the synchronization service hears it.
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {

// A local item a turn-off left in place, and why.
struct synchronization_delete_error_item {
  synchronization_delete_error_item(const boost::filesystem::path& local, bool directory, std::int32_t why,
                                    const boost::system::error_code& failure)
      : local_path(local), is_directory(directory), reason(why), error(failure) {}

  boost::filesystem::path local_path;  // full path on disk
  bool is_directory = false;
  std::int32_t reason = 0;  // 1 not synced, 2 remove error, 3 not empty, 4 fs error, 5 ignored
  boost::system::error_code error;
};

// Keyed by the index path; null when nothing is collected.
using delete_error_map = boost::shared_ptr<std::map<boost::filesystem::path, synchronization_delete_error_item>>;

// The text of a reason in the log lines.
const char* delete_error_reason_text(std::int32_t reason);

struct synchronization_event {
  std::string url;
  boost::filesystem::path local_path;  // the index path
  std::int32_t kind = 0;    // 1 on, 2 off by request, 4 off because a cloud delete was skipped
  std::int32_t status = 0;  // 3: the index did not know the url
  std::int32_t state = 0;   // 1 synchronised, 3 not synchronised
  delete_error_map delete_errors;
  std::string ignore_key;
};

}  // namespace sarvel::core::detail
