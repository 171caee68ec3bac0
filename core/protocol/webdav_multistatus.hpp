#pragma once
// Reading WebDAV multistatus answers: the responses by href, their
// collection flag and the prop of their successful propstat.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <istream>
#include <map>
#include <string>

namespace sarvel::core::detail {

// Reads XML into the tree; throws on malformed input.
void read_xml(std::istream& input, boost::property_tree::ptree& tree);

// True when the element name is the local name, ignoring a prefix up to ':'.
bool xml_name_matches(const std::string& element_name, const std::string& local_name);

// The "response" children of the "multistatus" root (or a bare "response"
// root) by href; responses with an empty href are left out. `duplicates`
// counts the hrefs met more than once (the first response is kept).
std::map<std::string, const boost::property_tree::ptree*> for_each_multistatus_response(
    const boost::property_tree::ptree& tree, std::size_t* duplicates = nullptr,
    std::size_t* unknown_children = nullptr);

bool multistatus_is_collection(const boost::property_tree::ptree& response);

// The prop of the propstat whose status is "HTTP/1.1 200 OK", or null.
const boost::property_tree::ptree* multistatus_ok_prop(const boost::property_tree::ptree& response);

}  // namespace sarvel::core::detail
