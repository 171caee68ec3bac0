// Request bodies made from text.
#include "core/engine/request_bodies.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace sarvel::core::detail {

std::vector<char> core_impl::body_from_text(const std::string& text) {
  return std::vector<char>(text.begin(), text.end());
}

std::vector<char> core_impl::body_from_text(const std::string& text, sarvel::core::http::http_headers& headers) {
  bool has_length = false;
  for (const auto& header : headers)
    if (boost::algorithm::iequals(header.first, "Content-Length")) has_length = true;
  if (!has_length) headers.emplace("Content-Length", std::to_string(text.size()));
  return body_from_text(text);
}

}  // namespace sarvel::core::detail
