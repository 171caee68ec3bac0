#pragma once
// Cloud path texts of the REST API: "disk:/" keys and '/'-separated parts.
#include <string>
#include <vector>

namespace sarvel::core::detail {

// Empty parts are kept ("a//b" has three); a trailing '/' adds none.
inline std::vector<std::string> split_cloud_path(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto slash = text.find('/', start);
    if (slash == std::string::npos) {
      if (start < text.size() || parts.empty()) parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

inline std::string to_disk_path(const std::string& text) {
  if (text.compare(0, 6, "disk:/") == 0) return text;
  if (!text.empty() && text[0] == '/') return "disk:" + text;
  return "disk:/" + text;
}

inline std::string without_prefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

}  // namespace sarvel::core::detail
