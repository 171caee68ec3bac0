/*
 * Builds one regular expression from fixed alternatives and tests whole relative paths against it.
 */
#include "core/tasks/default_exclusion.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/text.hpp"

namespace sarvel::core::detail {

namespace {

const char base_pattern[] =
    "[.]sync/.*|(.*/)?desktop[.]ini|(.*/)?thumbs[.]db|(.*/)?[.]DS_Store|(.*/)?Icon\r|[.]localized/.*|"
    "(.*/)?~[$][^/]*|(.*/)?[.]~lock[.].*#";
const char drive_root_pattern[] = "|System Volume Information/.*";

}  // namespace

std::string default_exclusions(bool drive_root) {
  std::string text = base_pattern;
  if (drive_root) text += drive_root_pattern;
  return text;
}

// Pattern and paths are both lower-cased, so the test ignores letter case.
default_exclusion_regex::default_exclusion_regex(bool drive_root)
    : regex_(to_lower_utf8(default_exclusions(drive_root))) {}

bool default_exclusion_regex::matches(const boost::filesystem::path& relative, bool is_directory) const {
  std::string text = to_lower_utf8(path_to_utf8(relative));
  // The slash lets a folder match the alternatives for its contents: ".sync" becomes ".sync/",
  // which "[.]sync/.*" accepts.
  if (is_directory) text += "/";
  return boost::regex_match(text, regex_);
}

}  // namespace sarvel::core::detail
