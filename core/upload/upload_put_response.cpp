// Answers of an upload's PUT: the quota body test.
#include "core/upload/upload_values.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace sarvel::core::detail {

bool parse_error_code(const std::string& body) {
  if (body.empty()) return false;
  try {
    std::istringstream in(body);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    const boost::optional<int> code = tree.get_optional<int>(boost::property_tree::ptree::path_type("code", '\0'));
    return code && *code == 234;
  } catch (...) {
    return false;
  }
}

}  // namespace sarvel::core::detail
