/*
 * Splits dotted version text into 32-bit numbers and orders two such lists. How many numbers there
 * are decides what a version can be compared by: one or four give a build, two or more give a
 * major.
 */
#include "core/managers/disk_version.hpp"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace sarvel::core::detail {

namespace {

// A sign and digits and nothing else: the lexical conversion alone would let
// other spellings through on some standard libraries.
std::int32_t version_piece(const std::string& piece) {
  const std::size_t digits = !piece.empty() && (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
  // One leading sign is skipped, so "-5" passes while "-", an empty piece and "1a" throw.
  if (piece.size() == digits || piece.find_first_not_of("0123456789", digits) != std::string::npos)
    throw boost::bad_lexical_cast(typeid(std::string), typeid(std::int32_t));
  return boost::lexical_cast<std::int32_t>(piece);
}

}  // namespace

disk_version::disk_version(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further dot the piece runs to the end of the text, and the next start ends the
    // loop.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    numbers_.push_back(version_piece(text.substr(start, dot - start)));
    start = dot + 1;
  }
  if (numbers_.empty() || numbers_.size() > 4)
    throw std::invalid_argument("Invalid argument: invalid disk version string");
}

boost::optional<std::int32_t> disk_version::build() const {
  if (numbers_.size() == 1 || numbers_.size() == 4) return numbers_.back();
  return boost::none;
}

boost::optional<std::int32_t> disk_version::major() const {
  if (numbers_.size() >= 2) return numbers_.front();
  return boost::none;
}

bool compare_disk_versions(const disk_version& a, const disk_version& b) {
  const auto a_build = a.build();
  const auto b_build = b.build();
  // "2489" and "3.0.8.2489" share build 2489, so neither comes before the other; the leading
  // numbers play no part.
  if (a_build && b_build) return *a_build < *b_build;
  if (a.major() && b.major()) {
    // "3.0" against "3.0.8.2489" compares two numbers and finds neither smaller.
    const std::size_t n = std::min(a.numbers().size(), b.numbers().size());
    return std::lexicographical_compare(a.numbers().begin(), a.numbers().begin() + n, b.numbers().begin(),
                                        b.numbers().begin() + n);
  }
  throw std::runtime_error("Disk versions are not comparable");
}

}  // namespace sarvel::core::detail
