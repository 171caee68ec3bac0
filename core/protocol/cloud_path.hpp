#pragma once
// The small text operations on the cloud's own paths ("disk:/a/b") that the
// listing and the cloud model share.
#include <string>
#include <vector>

namespace sarvel::core::detail {

// Components between '/': empty ones are kept ("a//b" gives "a", "", "b"; a
// leading '/' gives an empty first one), a trailing '/' adds none; a text
// without '/' is one component.
std::vector<std::string> split_cloud_path(const std::string& text);
// "disk:/x" unchanged; "/x" -> "disk:/x"; "x" -> "disk:/x".
std::string to_disk_path(const std::string& text);
// The text after `prefix` when it starts with it, else the whole text.
std::string without_prefix(const std::string& text, const std::string& prefix);

}  // namespace sarvel::core::detail
