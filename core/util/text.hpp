#pragma once
// UTF-8 / UTF-16 conversions, simple case mappings, safe name cutting and the
// small operations on '/'-separated cloud paths. Nothing here throws for bad
// text: undecodable input becomes '?', an empty result or an unchanged text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

// The core's path value: UTF-8 text and a one-byte kind (1 marks a directory).
struct path {
  std::string text;
  std::uint8_t kind = 0;

  path() = default;
  explicit path(std::string text_value, std::uint8_t kind_value = 0)
      : text(std::move(text_value)), kind(kind_value) {}
};

inline bool operator==(const path& a, const path& b) { return a.kind == b.kind && a.text == b.text; }
inline bool operator!=(const path& a, const path& b) { return !(a == b); }

// Sorted list of characters whose case is never changed.
using case_exception_list = std::vector<wchar_t>;

// The list the index passes so that Turkish dotted/dotless i keep their case.
const case_exception_list& turkish_i_exceptions();

std::string wide_to_utf8(const std::wstring& text);
// Empty as soon as one unit is not a valid code point.
std::string wide_to_utf8_strict(const std::wstring& text);
std::wstring utf8_to_wide(const std::string& text);

// A random UUID as 32 lower-case hex digits, without dashes.
std::string random_uuid32();

std::wstring to_upper(const std::wstring& text, const case_exception_list& exceptions = {});
std::wstring to_lower(const std::wstring& text, const case_exception_list& exceptions = {});
std::string to_lower_utf8(const std::string& text, const case_exception_list& exceptions = {});

// A name's text in the form names are compared in: every byte at which no
// valid UTF-8 sequence begins becomes '?'. Swapping the characters that the
// name-character table marks replaceable is a least shape until that table
// exists: no character is swapped yet.
std::string replace_invalid_chars_utf8(const std::string& text);

// (character, byte length); ('?', 0) past the end, ('?', 1) for an undecodable byte.
std::pair<wchar_t, std::size_t> utf8_char_at(const std::string& text, std::size_t byte_pos);
std::pair<wchar_t, std::size_t> wide_char_at(const std::wstring& text, std::size_t index);
bool is_starter_char(wchar_t ch);

// (character count, byte offset) of the last cut within the limits that does not
// separate a character from its combining marks; a limit of 0 means no limit.
std::pair<std::size_t, std::size_t> find_cut_position(const std::string& text, std::size_t max_chars,
                                                      std::size_t max_bytes);
std::pair<std::size_t, std::size_t> find_cut_position(const std::string& text);

// 'report.txt' -> 'report (2).txt' -> 'report (3).txt'; empty when nothing fits.
std::string next_numbered_name(const std::string& name, std::size_t max_chars, std::size_t max_bytes,
                               std::size_t suffix_len);

// Cloud paths with '/' separators; inputs are trimmed of white space first.
std::string get_parent_path(const std::string& p);
std::string get_path_name(const std::string& p);
std::string join_path(const std::string& first, const std::string& second);
bool is_path_in_folder(const std::string& folder, const std::string& p);
// 'disk:/Photos/' -> 'Photos'.
void strip_disk_prefix(std::string& p);

// A whole unsigned 32-bit decimal: digits only; a sign, blanks, other
// characters or an overflow read as nothing (false).
bool parse_decimal_u32(const std::string& text, std::uint32_t& value);

}  // namespace sarvel::core::detail
