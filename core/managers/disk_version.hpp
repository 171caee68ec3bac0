#pragma once
// A client version as dotted numbers ("3.0.8.2489", "2489", "3.0"), as the
// client names itself and as news items bound the versions they apply to.
#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class disk_version {
public:
  // Throws boost::bad_lexical_cast for a piece that is no 32-bit number, and
  // std::invalid_argument for no number or more than four.
  explicit disk_version(const std::string& text);

  // The last number of a one- or four-number version.
  boost::optional<std::int32_t> build() const;
  // The first number of a version of two numbers or more.
  boost::optional<std::int32_t> major() const;
  const std::vector<std::int32_t>& numbers() const { return numbers_; }

private:
  std::vector<std::int32_t> numbers_;
};

// a before b: by the builds when both have one, else by the common leading
// numbers when both have a major; throws std::runtime_error otherwise.
bool compare_disk_versions(const disk_version& a, const disk_version& b);

inline bool operator<(const disk_version& a, const disk_version& b) { return compare_disk_versions(a, b); }
inline bool operator>(const disk_version& a, const disk_version& b) { return compare_disk_versions(b, a); }

}  // namespace sarvel::core::detail
