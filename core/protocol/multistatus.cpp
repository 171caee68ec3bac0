#include "core/protocol/multistatus.hpp"

#include <locale>
#include <boost/property_tree/ptree.hpp>
#include "core/http/url.hpp"
#include "core/util/url_escape.hpp"

namespace sarvel::core::detail {

namespace {

bool multistatus_same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const std::locale locale;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(a[i], locale) != std::toupper(b[i], locale)) return false;
  return true;
}

const std::string multistatus_ok_status = "HTTP/1.1 200 OK";

// Calls `found` with each response element of the document, in order.
template <class Found>
void multistatus_responses(const xml_tree& tree, Found found) {
  for (const auto& top : tree) {
    if (xml_name_matches(top.first, "multistatus")) {
      for (const auto& child : top.second)
        if (xml_name_matches(child.first, "response") && found(child.second)) return;
    } else if (xml_name_matches(top.first, "response")) {
      if (found(top.second)) return;
    }
  }
}

}  // namespace

bool xml_name_matches(const std::string& name, const std::string& local) {
  const auto colon = name.find(':');
  return multistatus_same_text(colon == std::string::npos ? name : name.substr(colon + 1), local);
}

const xml_tree* xml_child_by_path(const std::string& path, const xml_tree& node) {
  const xml_tree* at = &node;
  std::size_t from = 0;
  while (true) {
    const auto slash = path.find('/', from);
    const std::string local = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    const xml_tree* next = nullptr;
    for (const auto& child : *at)
      if (xml_name_matches(child.first, local)) {
        next = &child.second;
        break;
      }
    if (!next) return nullptr;
    at = next;
    if (slash == std::string::npos) return at;
    from = slash + 1;
  }
}

std::string normalized_href_key(const std::string& url_path) {
  const auto first = url_path.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  const auto last = url_path.find_last_not_of('/');
  return url_unescape(url_path.substr(first, last - first + 1));
}

std::string multistatus_href(const xml_tree& response) {
  const xml_tree* href = xml_child_by_path("href", response);
  return href ? normalized_href_key(href->data()) : std::string();
}

std::string multistatus_href_key(const request_url_builder& request_url, const boost::filesystem::path& path) {
  const std::string text = request_url ? request_url(path, false) : std::string();
  if (text.empty()) return std::string();
  const sarvel::core::http::url parsed(text);
  if (parsed.empty()) return std::string();
  return normalized_href_key(parsed.request_target());
}

const xml_tree* multistatus_response_by_href(const std::string& key, const xml_tree& tree) {
  const xml_tree* result = nullptr;
  multistatus_responses(tree, [&](const xml_tree& response) {
    if (multistatus_href(response) != key) return false;
    result = &response;
    return true;
  });
  return result;
}

const xml_tree* parse_multistatus(const request_url_builder& request_url, const boost::filesystem::path& path,
                                  const xml_tree& tree) {
  if (!request_url || request_url(path, false).empty()) return nullptr;
  return multistatus_response_by_href(multistatus_href_key(request_url, path), tree);
}

void for_each_multistatus_response(std::map<std::string, const xml_tree*>& result, const xml_tree& tree) {
  multistatus_responses(tree, [&](const xml_tree& response) {
    const std::string key = multistatus_href(response);
    if (!key.empty()) result.emplace(key, &response);
    return false;
  });
}

const xml_tree* multistatus_ok_prop(const xml_tree& response) {
  for (const auto& child : response) {
    if (!xml_name_matches(child.first, "propstat")) continue;
    const xml_tree* status = xml_child_by_path("status", child.second);
    if (status && multistatus_same_text(status->data(), multistatus_ok_status))
      return xml_child_by_path("prop", child.second);
  }
  return nullptr;
}

bool multistatus_is_collection(const xml_tree& response) {
  return xml_child_by_path("propstat/prop/resourcetype/collection", response) != nullptr;
}

}  // namespace sarvel::core::detail
