#pragma once
// Lookups in the tree of a WebDAV multistatus answer (read by read_xml):
// elements match by local name, without regard to case and to namespace
// prefixes; responses match a path by their normalized href key.
#include <map>
#include <string>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

namespace sarvel::core::detail {

typedef boost::property_tree::iptree xml_tree;
// The request URL of a sync path (path, special-folder flag); empty when the
// path has no valid cloud form.
typedef boost::function<std::string(const boost::filesystem::path&, bool)> request_url_builder;

// The part of `name` after its first ':' equals `local` without regard to case.
bool xml_name_matches(const std::string& name, const std::string& local);
// Follows '/'-separated local names, always into the first matching child.
const xml_tree* xml_child_by_path(const std::string& path, const xml_tree& node);
// Leading and trailing '/' removed, then percent-decoded.
std::string normalized_href_key(const std::string& url_path);
std::string multistatus_href(const xml_tree& response);
// Empty when the path has no request URL.
std::string multistatus_href_key(const request_url_builder& request_url, const boost::filesystem::path& path);
const xml_tree* multistatus_response_by_href(const std::string& key, const xml_tree& tree);
// Null also when the path has no request URL, so it never matches the root.
const xml_tree* parse_multistatus(const request_url_builder& request_url, const boost::filesystem::path& path,
                                  const xml_tree& tree);
void for_each_multistatus_response(std::map<std::string, const xml_tree*>& result, const xml_tree& tree);
const xml_tree* multistatus_ok_prop(const xml_tree& response);
bool multistatus_is_collection(const xml_tree& response);

}  // namespace sarvel::core::detail
