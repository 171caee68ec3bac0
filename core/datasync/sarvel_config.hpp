#pragma once
// The client configuration the service publishes in its configuration database.
#include <cstdint>
#include <map>
#include <string>

namespace sarvel::datasync {

struct sarvel_config {
  std::map<std::string, std::string> values;
  std::string database_id;
  std::string prefix;
  std::int32_t revision = 0;
};

}  // namespace sarvel::datasync
