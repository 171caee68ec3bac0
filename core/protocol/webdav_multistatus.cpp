#include "core/protocol/webdav_multistatus.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace sarvel::core::detail {

namespace {

const boost::property_tree::ptree* multistatus_child(const boost::property_tree::ptree& node, const char* name) {
  for (const auto& child : node)
    if (xml_name_matches(child.first, name)) return &child.second;
  return nullptr;
}

std::string multistatus_text(const boost::property_tree::ptree& node) {
  return boost::algorithm::trim_copy(node.data());
}

}  // namespace

void read_xml(std::istream& input, boost::property_tree::ptree& tree) {
  boost::property_tree::read_xml(input, tree);
}

bool xml_name_matches(const std::string& element_name, const std::string& local_name) {
  const auto colon = element_name.find(':');
  const std::string local = colon == std::string::npos ? element_name : element_name.substr(colon + 1);
  return local == local_name;
}

std::map<std::string, const boost::property_tree::ptree*> for_each_multistatus_response(
    const boost::property_tree::ptree& tree, std::size_t* duplicates, std::size_t* unknown_children) {
  std::map<std::string, const boost::property_tree::ptree*> responses;
  auto take = [&](const boost::property_tree::ptree& response) {
    const auto* href = multistatus_child(response, "href");
    if (!href) return;
    const std::string text = multistatus_text(*href);
    if (text.empty()) return;
    if (!responses.emplace(text, &response).second && duplicates) ++*duplicates;
  };
  for (const auto& root : tree) {
    if (xml_name_matches(root.first, "response")) {
      take(root.second);
    } else if (xml_name_matches(root.first, "multistatus")) {
      for (const auto& child : root.second) {
        if (xml_name_matches(child.first, "response"))
          take(child.second);
        else if (child.first != "<xmlattr>" && child.first != "<xmlcomment>" && unknown_children)
          ++*unknown_children;
      }
    }
  }
  return responses;
}

bool multistatus_is_collection(const boost::property_tree::ptree& response) {
  for (const auto& propstat : response) {
    if (!xml_name_matches(propstat.first, "propstat")) continue;
    const auto* prop = multistatus_child(propstat.second, "prop");
    if (!prop) continue;
    const auto* type = multistatus_child(*prop, "resourcetype");
    if (type && multistatus_child(*type, "collection")) return true;
  }
  return false;
}

const boost::property_tree::ptree* multistatus_ok_prop(const boost::property_tree::ptree& response) {
  for (const auto& propstat : response) {
    if (!xml_name_matches(propstat.first, "propstat")) continue;
    const auto* status = multistatus_child(propstat.second, "status");
    if (!status || multistatus_text(*status) != "HTTP/1.1 200 OK") continue;
    return multistatus_child(propstat.second, "prop");
  }
  return nullptr;
}

}  // namespace sarvel::core::detail
