#pragma once
// How the core spells, splits, normalises and compares local Windows paths.
// Every function is free of state; none reports errors (failed system calls
// leave the text as it was or count as a negative answer).
#include <boost/filesystem/path.hpp>
#include <string>
#include <utility>

namespace sarvel::core::detail {

// 8 for a "\\?\UNC\" start, 4 for "\\?\", else 0 (separators and case are not significant).
unsigned long_prefix_length(const wchar_t* text);
unsigned long_prefix_length(const std::wstring& text);

// Units of the root part (drive, UNC share, volume GUID, each possibly behind a
// long prefix); 0 for a relative path or an incomplete root.
unsigned root_length(const wchar_t* text);
unsigned root_length(const std::wstring& text);

bool is_rooted(const std::wstring& text);

// (root with a trailing '\' and upper-cased, rest without leading separators).
std::pair<std::wstring, std::wstring> split_root(const std::wstring& p);
// Cut at the first separator, which belongs to neither part.
std::pair<std::wstring, std::wstring> split_first_component(const std::wstring& p);

// Lexical removal of "." and ".." segments in a '\'-separated text, in place.
void resolve_dot_segments(std::wstring& text);
std::wstring resolve_dot_segments_copy(const std::wstring& text);

std::wstring strip_long_path_prefix(const std::wstring& p);
std::wstring normalize_win_path(const std::wstring& p);

// The prefixed long form; with short_first every existing component comes back
// in the form and case stored on disk. A relative text only loses its dot segments.
std::wstring long_path_of(const std::wstring& text, bool short_first);
void to_long_path(boost::filesystem::path& p);
boost::filesystem::path long_path_name_of(const boost::filesystem::path& p);

// Target relative to base (..\..\x\y); the target's full long form when the roots differ.
std::wstring relative_path_between(const std::wstring& base, const std::wstring& target);
// A relative or root-relative path made absolute next to base.
boost::filesystem::path absolute_path_from(const boost::filesystem::path& base, const boost::filesystem::path& p);

// True when p lies strictly under base ('/' and '\' match each other).
bool is_subpath(const std::wstring& p, const std::wstring& base, bool ignore_case);
// True when p or one of its parents is the same file-system object as other.
bool is_within_by_identity(const boost::filesystem::path& p, const boost::filesystem::path& other);

// Case-insensitive order of path-keyed maps; separators sort first, blanks last.
// Units are read through a[i] and b[j] (UTF-16 values), so that texts held in
// other forms order the same without a copy.
template <class A, class B>
bool path_units_less_nocase(const A& a, std::size_t a_size, const B& b, std::size_t b_size);

struct path_less_nocase {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
  bool operator()(const boost::filesystem::path& a, const boost::filesystem::path& b) const {
    return (*this)(a.native(), b.native());
  }
};

// Generic form ('/' separators) as UTF-8; the strict form is empty when a unit
// is a surrogate or a noncharacter.
std::string path_to_utf8(const boost::filesystem::path& p);
std::string path_to_utf8_strict(const boost::filesystem::path& p);

// The last component as stored on disk; empty when the item cannot be found.
boost::filesystem::path true_name_of(const boost::filesystem::path& p);

// True when the texts differ, but only in letter case.
bool is_case_variant(const std::wstring& a, const std::wstring& b);

// Simple case mappings of one UTF-16 unit (other units unchanged).
wchar_t fold_upper_to_lower(wchar_t ch);

template <class A, class B>
bool path_units_less_nocase(const A& a, std::size_t a_size, const B& b, std::size_t b_size) {
  std::size_t i = 0, j = 0;
  bool tie = false;
  bool tie_recorded = false;
  for (;;) {
    const bool a_end = i >= a_size;
    const bool b_end = j >= b_size;
    if (a_end && b_end) return tie;
    if (a_end) return true;
    if (b_end) return false;
    const wchar_t ra = static_cast<wchar_t>(a[i]), rb = static_cast<wchar_t>(b[j]);
    const wchar_t ca = ra == wchar_t(0xFFFF) ? L'?' : ra;
    const wchar_t cb = rb == wchar_t(0xFFFF) ? L'?' : rb;
    ++i;
    ++j;
    const bool sa = ca == L'\\' || ca == L'/', sb = cb == L'\\' || cb == L'/';
    if (sa && sb) continue;
    if (sa) return true;
    if (sb) return false;
    const bool space_a = ca == L' ', space_b = cb == L' ';
    if (space_a && space_b) continue;
    if (space_a) return false;
    if (space_b) return true;
    // Equal units fold alike: most pairs of a lookup are, and skip the case table.
    if (ca == cb) continue;
    const wchar_t fa = fold_upper_to_lower(ca), fb = fold_upper_to_lower(cb);
    if (fa < fb) return true;
    if (fa > fb) return false;
    if (!tie_recorded) {
      tie = ca < cb;
      tie_recorded = true;
    }
  }
}
wchar_t fold_lower_to_upper(wchar_t ch);

}  // namespace sarvel::core::detail
