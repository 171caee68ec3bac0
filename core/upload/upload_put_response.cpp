// Answers of an upload's PUT: the quota body test.
#include "core/upload/upload_values.hpp"

#include "core/http/url.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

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

upload_redirect follow_upload_redirect(const std::string& from_url, const http::http_headers& response,
                                       const http::http_headers& request, std::uint32_t hops_so_far) {
  upload_redirect next;
  const auto location = response.find("Location");
  if (location == response.end() || hops_so_far >= upload_redirect_hops) return next;
  const http::url to(location->second);
  const std::string scheme = boost::algorithm::to_lower_copy(to.scheme());
  if ((scheme != "http" && scheme != "https") || to.host().empty()) return next;
  const http::url from(from_url);
  const bool same_origin = boost::algorithm::iequals(from.scheme(), to.scheme()) &&
                           boost::algorithm::iequals(from.host(), to.host()) && from.port() == to.port();
  next.valid = true;
  next.location = location->second;
  next.headers = request;
  if (!same_origin || scheme == "http") {
    next.headers.erase("Authorization");
    next.headers.erase("Cookie");
  }
  return next;
}

std::string upload_log_text(const std::string& body) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(body.size());
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\t')
      text += "\\t";
    else if (byte < 0x20 || byte == 0x7F)
      text += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    else
      text += c;
  }
  return text;
}

}  // namespace sarvel::core::detail
