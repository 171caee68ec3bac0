#include "core/protocol/bounded_json.hpp"

#include <boost/property_tree/json_parser.hpp>

#include <cstddef>
#include <sstream>
#include <stdexcept>

namespace sarvel::core::detail {

namespace {

// The JSON reader recurses once per nesting level, and so does the tree's
// destruction: a text nested deeper than any the service sends would
// exhaust a worker's stack, so it fails to parse before it is read.
constexpr std::size_t json_depth_limit = 256;

bool json_nesting_within_limit(const std::string& body) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_depth_limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

void read_bounded_json(const std::string& text, boost::property_tree::ptree& tree) {
  if (!json_nesting_within_limit(text)) throw std::runtime_error("JSON nested too deeply");
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
}

}  // namespace sarvel::core::detail
