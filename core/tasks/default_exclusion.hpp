#pragma once
// Items the sync never touches whatever the user's own rules say: one regular
// expression over paths relative to the synced folder.
#include <boost/filesystem/path.hpp>
#include <boost/regex.hpp>
#include <string>

namespace sarvel::core::detail {

// The pattern text; the folder "System Volume Information" only at a drive root.
std::string default_exclusions(bool drive_root);

class default_exclusion_regex {
public:
  explicit default_exclusion_regex(bool drive_root);
  // Any pattern, compiled from its lower-cased text.
  explicit default_exclusion_regex(const boost::regex& compiled) : regex_(compiled) {}
  bool matches(const boost::filesystem::path& relative, bool is_directory) const;
  const boost::regex& regex() const { return regex_; }

private:
  boost::regex regex_;
};

}  // namespace sarvel::core::detail
