#include "core/managers/transfer_answers.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

boost::optional<std::int64_t> answer_number(const boost::property_tree::ptree& reply, const char* key) {
  const auto text = reply.get_optional<std::string>(key);
  if (!text || text->empty() || text->size() > 19 || text->find_first_not_of("-0123456789") != std::string::npos)
    return boost::none;
  try {
    return static_cast<std::int64_t>(std::stoll(*text));
  } catch (...) {
    return boost::none;
  }
}

std::int64_t held_offset(const std::string& content_length, std::int64_t size) {
  if (content_length.empty() || content_length.size() > 18 ||
      content_length.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const std::int64_t value = std::stoll(content_length);
  if (value <= 0 || (size >= 0 && value >= size)) return 0;
  return value;
}

sarvel::core::http::http_headers link_headers(const std::string& token, const std::string& href) {
  sarvel::core::http::http_headers headers;
  headers.emplace("Accept-Encoding", "gzip");
  if (!token.empty() && boost::algorithm::istarts_with(href, "https://"))
    headers.emplace("Authorization", "OAuth " + token);
  return headers;
}

}  // namespace sarvel::core::detail
