#pragma once
// What the stand-ins of this program record (download_stand_ins_test.cpp).
#include <boost/filesystem/path.hpp>

#include <vector>

namespace sarvel::core::detail {

struct download_stand_in_calls {
  std::vector<boost::filesystem::path> status_refreshes;
  unsigned saves = 0;
};
extern download_stand_in_calls download_stand_ins;

}  // namespace sarvel::core::detail
