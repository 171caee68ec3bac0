#include "core/util/client_info.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <sstream>

namespace sarvel::core::detail {

ClientInfo::ClientInfo() = default;
ClientInfo::~ClientInfo() = default;

std::string ClientInfo::ToJson(const ClientInfo& info) {
  boost::property_tree::ptree tree;
  tree.put("os", "windows");
  tree.put("dtype", "sarvel3");
  // The keys go in this order, the optional ones only when they have a value.
  const std::pair<const char*, const std::string*> optional[] = {
      {"vsn", &info.vsn}, {"id", &info.id}, {"id2", &info.id2}, {"session_id", &info.session_id}, {"dstr", &info.dstr}};
  for (const auto& field : optional)
    if (!field.second->empty()) tree.put(field.first, *field.second);
  if (info.test_mode) tree.put("test_mode", "true");
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  std::string text = "Sarvel " + out.str();
  // A header value holds one line.
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
  return text;
}

}  // namespace sarvel::core::detail
