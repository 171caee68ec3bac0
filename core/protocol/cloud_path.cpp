#include "core/protocol/cloud_path.hpp"

namespace sarvel::core::detail {

std::vector<std::string> split_cloud_path(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto slash = text.find('/', from);
    if (slash == std::string::npos) {
      if (from < text.size() || parts.empty()) parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, slash - from));
    from = slash + 1;
  }
}

std::string to_disk_path(const std::string& text) {
  if (text.compare(0, 6, "disk:/") == 0) return text;
  if (!text.empty() && text[0] == '/') return "disk:" + text;
  return "disk:/" + text;
}

std::string without_prefix(const std::string& text, const std::string& prefix) {
  if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
  return text;
}

}  // namespace sarvel::core::detail
