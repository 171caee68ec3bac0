#pragma once
// JSON from outside the program read into a property tree, refused when it
// nests deeper than any the service or this program writes.
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace sarvel::core::detail {

// Throws on text that is not JSON or nests too deeply.
void read_bounded_json(const std::string& text, boost::property_tree::ptree& tree);

}  // namespace sarvel::core::detail
