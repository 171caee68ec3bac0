/*
 * Converts text between UTF-8 and 16-bit wide units, maps case, cuts names at character borders
 * and takes cloud paths apart. Reading UTF-8 goes through decode_at, whose callers replace a
 * rejected byte with a question mark and move on by one, so malformed input neither stops a
 * conversion nor stalls its loop. Numbering a name builds on find_cut_position, which in turn
 * steps through the text with utf8_char_at. The functions keep no state between calls apart from
 * constant tables, and the path helpers work on bytes after trimming outer whitespace.
 */
#include "core/util/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <climits>

namespace sarvel::core::detail {
namespace {

// Noncharacters are refused as well: stored names must survive a round trip
// through any strict UTF-8 consumer.
bool is_valid_code_point(utf8proc_int32_t cp) {
  if (!utf8proc_codepoint_valid(cp)) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // Matches the last two code points of every plane, for example 0x1FFFE as well as 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// One decoded sequence: its code point and length, or length <= 0 on error.
utf8proc_ssize_t decode_at(const std::string& text, std::size_t pos, utf8proc_int32_t& cp) {
  cp = -1;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + pos;
  // pos must not exceed the size, or the subtraction wraps around; the callers check this before
  // they call.
  const auto remaining = static_cast<utf8proc_ssize_t>(text.size() - pos);
  const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &cp);
  if (length <= 0 || !is_valid_code_point(cp)) return -1;
  return length;
}

void append_encoded(std::string& out, utf8proc_int32_t cp) {
  // Stored names written by earlier versions hold these two units as the
  // single bytes FE and FF; keep writing them that way.
  if (cp == 0xFFFE || cp == 0xFFFF) {
    // Neither byte can occur in valid UTF-8, so utf8_to_wide reads it back as a question mark.
    out.push_back(static_cast<char>(cp & 0xFF));
    return;
  }
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(cp, buffer);
  if (length <= 0)
    out.push_back('?');
  else
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool in_list(const case_exception_list& list, utf8proc_int32_t cp) {
  // The range check has to precede the cast: with a 16-bit wchar_t, 0x10130 would shrink to 0x0130
  // and match an entry by mistake.
  if (cp < 0 || cp > 0xFFFF) return false;
  return std::binary_search(list.begin(), list.end(), static_cast<wchar_t>(cp));
}

// Unicode gives sharp s no simple upper-case form; the library adds one of its
// own, which would change names that other clients leave alone.
utf8proc_int32_t simple_upper(utf8proc_int32_t cp) { return cp == 0x00DF ? cp : utf8proc_toupper(cp); }

// Maps unit by unit, so the result has as many units as the input. Only letters of exactly the
// given category are touched; halves of surrogate pairs belong to another category and pass
// through unchanged.
std::wstring map_case(const std::wstring& text, const case_exception_list& exceptions, int category,
                      utf8proc_int32_t (*mapping)(utf8proc_int32_t)) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t unit : text) {
    const auto cp = static_cast<utf8proc_int32_t>(static_cast<std::uint16_t>(unit));
    if (utf8proc_get_property(cp)->category == category && !in_list(exceptions, cp)) {
      const utf8proc_int32_t mapped = mapping(cp);
      // A mapping outside 16 bits cannot be held in one unit; keep the letter.
      out.push_back(mapped >= 0 && mapped <= 0xFFFF ? static_cast<wchar_t>(mapped) : unit);
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

// The casts to unsigned char are required because isspace is undefined for the negative values
// that bytes above 0x7F can have as char. Text made of whitespace alone becomes empty.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

const case_exception_list& turkish_i_exceptions() {
  // Keep the entries ascending, since in_list uses a binary search.
  static const case_exception_list list{wchar_t(0x0130), wchar_t(0x0131)};
  return list;
}

// Surrogate pairs are not joined: D83D DE00 becomes two three-byte sequences, which utf8_to_wide
// later turns into six question marks.
std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t unit : text) append_encoded(out, static_cast<std::uint16_t>(unit));
  return out;
}

std::string random_uuid32() {
  std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
  // The text form has 36 characters, four of them hyphens, which leaves 32 hex digits.
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::string wide_to_utf8_strict(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t unit : text) {
    const utf8proc_int32_t cp = static_cast<std::uint16_t>(unit);
    // Surrogate halves are refused one by one, so even a well-formed pair empties the result.
    // Callers cannot tell a refusal from the result for empty input.
    if (!is_valid_code_point(cp)) return {};
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(cp, buffer);
    if (length <= 0) return {};
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return out;
}

std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t length = decode_at(text, pos, cp);
    if (length <= 0) {
      out.push_back(L'?');
      // Skipping just one byte lets a valid character right after the bad one survive: C3 28 gives
      // "?(".
      ++pos;
      continue;
    }
    out.push_back(cp <= 0xFFFF ? static_cast<wchar_t>(cp) : L'?');
    pos += static_cast<std::size_t>(length);
  }
  return out;
}

std::wstring to_upper(const std::wstring& text, const case_exception_list& exceptions) {
  return map_case(text, exceptions, UTF8PROC_CATEGORY_LL, simple_upper);
}

std::wstring to_lower(const std::wstring& text, const case_exception_list& exceptions) {
  return map_case(text, exceptions, UTF8PROC_CATEGORY_LU, utf8proc_tolower);
}

// Works on whole code points, so it can also lower letters beyond 16 bits, which the wide version
// cannot. The byte length may change: the Kelvin sign takes three bytes and its lower-case k takes
// one.
std::string to_lower_utf8(const std::string& text, const case_exception_list& exceptions) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t length = decode_at(text, pos, cp);
    if (length <= 0) {
      out.push_back('?');
      ++pos;
      continue;
    }
    bool lowered = false;
    if (!in_list(exceptions, cp) && utf8proc_get_property(cp)->category == UTF8PROC_CATEGORY_LU) {
      utf8proc_uint8_t buffer[4];
      const utf8proc_ssize_t encoded = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
      if (encoded > 0) {
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(encoded));
        lowered = true;
      }
    }
    // Anything not lowered is copied as its original bytes, including the listed exceptions.
    if (!lowered) out.append(text, pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
  }
  return out;
}

// The output is never longer than the input, and a second pass changes nothing because what
// remains is valid.
std::string replace_invalid_chars_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t length = decode_at(text, pos, cp);
    if (length <= 0) {
      out.push_back('?');
      ++pos;
      continue;
    }
    out.append(text, pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
  }
  return out;
}

std::pair<wchar_t, std::size_t> utf8_char_at(const std::string& text, std::size_t byte_pos) {
  if (byte_pos >= text.size()) return {L'?', 0};
  utf8proc_int32_t cp;
  const utf8proc_ssize_t length = decode_at(text, byte_pos, cp);
  if (length <= 0) return {L'?', 1};
  // decode_at has already refused 0xFFFF, so this catches characters beyond 16 bits; the real
  // length is returned so that the caller steps over the whole sequence.
  if (cp > 0xFFFE) return {L'?', static_cast<std::size_t>(length)};
  return {static_cast<wchar_t>(cp), static_cast<std::size_t>(length)};
}

std::pair<wchar_t, std::size_t> wide_char_at(const std::wstring& text, std::size_t index) {
  if (index >= text.size()) return {L'?', 0};
  if (static_cast<std::uint16_t>(text[index]) == 0xFFFF) return {L'?', 1};
  return {text[index], 1};
}

bool is_starter_char(wchar_t ch) {
  return utf8proc_get_property(static_cast<std::uint16_t>(ch))->combining_class == 0;
}

// Returns the characters and bytes of the longest prefix that fits both limits and does not part a
// base from its combining marks. The cut moves forward only at a starter or at the end of the
// text. For e, U+0301, x and a limit of 2 bytes, offset 1 holds the mark and offset 3 is too far,
// so the cut stays at 0.
std::pair<std::size_t, std::size_t> find_cut_position(const std::string& text, std::size_t max_chars,
                                                      std::size_t max_bytes) {
  // A limit of 0 means none; the byte size serves for characters too, as there are never more
  // characters than bytes.
  if (max_chars == 0) max_chars = text.size();
  if (max_bytes == 0) max_bytes = text.size();
  std::pair<std::size_t, std::size_t> cut{0, 0};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset <= max_bytes && i <= max_chars; ++i) {
    const auto [ch, length] = utf8_char_at(text, offset);
    if (length == 0 || is_starter_char(ch)) cut = {i, offset};
    if (length == 0) break;
    offset += length;
  }
  return cut;
}

std::pair<std::size_t, std::size_t> find_cut_position(const std::string& text) {
  return find_cut_position(text, 0, 0);
}

std::string next_numbered_name(const std::string& name, std::size_t max_chars, std::size_t max_bytes,
                               std::size_t suffix_len) {
  const std::size_t n = name.size();
  // Also keeps the subtraction below from wrapping around.
  if (suffix_len >= n) return {};
  std::string stem = name.substr(0, n - suffix_len);
  const std::string suffix = name.substr(n - suffix_len);
  // The character limit needs the suffix in characters, while the byte limit uses suffix_len
  // directly.
  const std::size_t suffix_chars = find_cut_position(suffix).first;

  unsigned long next = 2;
  // The shortest counter, a space and one digit in brackets, takes four bytes.
  if (stem.size() > 3 && stem.back() == ')') {
    std::size_t i = stem.size() - 1;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(stem[i - 1]))) --i;
    // i is the first digit (or the ')'); the counter needs " (" right before it.
    if (i >= 2 && stem[i - 1] == '(' && stem[i - 2] == ' ') {
      const std::string digits = stem.substr(i, stem.size() - 1 - i);
      if (!digits.empty()) {
        // strtoul reports overflow through errno but never resets it, so an old error would
        // otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
        // The counter must be an int so that the next one still is.
        if (errno == 0 && end && *end == '\0' && value < static_cast<unsigned long>(INT_MAX)) {
          next = value + 1;
          // Removes the counter along with its space: for "report (2)" i is 8, so the stem is cut
          // at 6 to "report".
          stem.erase(i - 2);
        }
      }
    }
  }

  const std::string counter = " (" + std::to_string(next) + ")";
  if (max_chars != 0) {
    // The extra 1 reserves room for a stem character. It also keeps the remaining limit above 0,
    // which find_cut_position would take as no limit. For "report.txt" and 9 characters, 4 + 4 + 1
    // just fits and leaves 1, giving "r (2).txt".
    if (max_chars < counter.size() + suffix_chars + 1) return {};
    max_chars -= counter.size() + suffix_chars;
  }
  if (max_bytes != 0) {
    if (max_bytes < suffix_len + counter.size() + 1) return {};
    max_bytes -= suffix_len + counter.size();
    // Stops the cut at the end of the stem, so the old counter and the suffix are not copied a
    // second time.
    max_bytes = std::min(max_bytes, stem.size());
  } else {
    // An empty stem makes this 0, which would mean no limit, so the check for it must come before
    // the cut.
    max_bytes = stem.size();
  }
  // A stem that was only a counter leaves nothing to keep.
  if (stem.empty()) return {};

  // The cut runs over the whole name so that a combining mark at the start of
  // the suffix is never separated from its base.
  const auto cut = find_cut_position(name, max_chars, max_bytes);
  // Not even the first character fits together with its marks.
  if (cut.first == 0) return {};
  return name.substr(0, cut.second) + counter + suffix;
}

// The result is empty both for a path without a slash and for one directly under the root, such as
// "/a".
std::string get_parent_path(const std::string& p) {
  const std::string t = trimmed(p);
  const std::size_t slash = t.rfind('/');
  if (slash == std::string::npos) return {};
  return t.substr(0, slash);
}

std::string get_path_name(const std::string& p) {
  const std::string t = trimmed(p);
  const std::size_t slash = t.rfind('/');
  if (slash == std::string::npos) return t;
  return t.substr(slash + 1);
}

std::string join_path(const std::string& first, const std::string& second) {
  const std::string a = trimmed(first);
  const std::string b = trimmed(second);
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  // An empty second part still gets the slash, so "a" and "" give "a/".
  return a + '/' + b;
}

bool is_path_in_folder(const std::string& folder, const std::string& p) {
  std::string f = trimmed(folder);
  const std::string t = trimmed(p);
  // Without the closing slash, "/ab" would count as inside "/a". An empty folder stays empty and
  // contains every non-empty path.
  if (!f.empty() && f.back() != '/') f.push_back('/');
  // The folder itself is not inside: "/a/" equals f, and "/a" is too short to match it.
  return t != f && t.compare(0, f.size(), f) == 0 && t.size() >= f.size();
}

// Changes the argument in place. The prefix is searched for anywhere, and what stands before it is
// erased too.
void strip_disk_prefix(std::string& p) {
  static const std::string prefix = "disk:/";
  const std::size_t found = p.find(prefix);
  if (found != std::string::npos) p.erase(0, found + prefix.size());
  if (!p.empty() && p.back() == '/') p.pop_back();
}

bool parse_decimal_u32(const std::string& text, std::uint32_t& value) {
  // The largest 32-bit value has ten digits, so longer text is refused even if it has leading
  // zeros; ten digits cannot overflow the 64-bit sum.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  // Written only on success, so the caller's value is untouched after a failure.
  value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace sarvel::core::detail
