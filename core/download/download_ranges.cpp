// Range values of a delta download and the reading of "Content-Range".
#include "core/digest/digest_match.hpp"
#include "core/engine/core_impl.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <cctype>
#include <string>

namespace sarvel::core::detail {

namespace {

// Turns the pieces of a delta plan into a "bytes=" request value and reads "Content-Range" answers
// back into numbers. Writing walks the plan once with a running offset. Reading cuts a value into
// three texts, and a range is handed out only when each of them is a whole number. A value that
// cannot be read is passed over, so a caller sees an empty result and no error.
bool download_range_separator(char c) { return c == ' ' || c == '-' || c == '/'; }

// A whole unsigned decimal number; false for anything else or an overflow.
bool download_range_number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently: 18446744073709551615 still
    // passes, while with a last digit of 6 the bound drops to 1844674407370955160 and the text is
    // refused.
    if (result > (~std::uint64_t(0) - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool download_range_value(const std::string& value, core_impl::content_range& range) {
  if (value.size() < 5 || !boost::algorithm::iequals(value.substr(0, 5), "bytes")) return false;
  std::size_t at = 5;
  while (at < value.size() && value[at] == ' ') ++at;
  // "bytes 0-99/1234" gives "0", "99" and "1234". The last piece takes all the rest, so trailing
  // text or a total of "*" fails as a number.
  std::string pieces[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t begin = at;
    if (i < 2) {
      while (at < value.size() && !download_range_separator(value[at])) ++at;
      pieces[i] = value.substr(begin, at - begin);
      while (at < value.size() && download_range_separator(value[at])) ++at;
    } else {
      pieces[i] = value.substr(begin);
    }
  }
  core_impl::content_range result;
  if (!download_range_number(pieces[0], result.first) || !download_range_number(pieces[1], result.last) ||
      !download_range_number(pieces[2], result.total))
    return false;
  range = result;
  return true;
}

}  // namespace

std::string core_impl::delta_range_header(const digest_patch& plan) {
  std::string list;
  std::uint64_t offset = 0;
  for (const auto& piece : plan.pieces) {
    if (piece.from_remote && piece.length != 0) {
      if (!list.empty()) list += ',';
      // Both ends are inclusive: 100 local bytes followed by 50 remote ones give "100-149".
      list += std::to_string(offset) + "-" + std::to_string(offset + piece.length - 1);
    }
    // Local pieces move the offset too, as ranges count from the start of the whole file.
    offset += piece.length;
  }
  return list.empty() ? std::string() : "bytes=" + list;
}

std::uint64_t core_impl::delta_range_total(const digest_patch& plan) {
  std::uint64_t total = 0;
  for (const auto& piece : plan.pieces)
    if (piece.from_remote) total += piece.length;
  return total;
}

boost::optional<core_impl::content_range> core_impl::first_content_range(
    const sarvel::core::http::http_headers& headers) {
  const auto found = headers.equal_range("Content-Range");
  for (auto it = found.first; it != found.second; ++it) {
    content_range range;
    if (download_range_value(it->second, range)) return range;
  }
  return boost::none;
}

boost::optional<std::uint64_t> core_impl::parse_content_range(const sarvel::core::http::http_headers& headers) {
  const auto range = first_content_range(headers);
  if (!range) return boost::none;
  return range->first;
}

}  // namespace sarvel::core::detail
