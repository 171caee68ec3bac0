#include "core/fs/path_rules.hpp"

#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <windows.h>
#include <array>
#include <cwctype>
#include <vector>

namespace sarvel::core::detail {
namespace {

const std::wstring unc_long_prefix = L"\\\\?\\UNC\\";
const std::wstring long_prefix = L"\\\\?\\";
const std::wstring unc_prefix = L"\\\\";
const wchar_t volume_pattern[] = L"Volume{00000000-0000-0000-0000-000000000000}\\";
constexpr unsigned volume_pattern_length = 45;
constexpr DWORD long_buffer_units = 0x8000;
constexpr DWORD short_buffer_units = 1024;

bool is_separator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool is_hex(wchar_t ch) {
  return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f') || (ch >= L'A' && ch <= L'F');
}

wchar_t ascii_lower(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') ? wchar_t(ch - L'A' + L'a') : ch; }

bool is_ascii_letter(wchar_t ch) { return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z'); }

// The text's NUL ends it, so a short text fails on its terminator.
bool matches_pattern(const wchar_t* text, const wchar_t* pattern) {
  for (; *pattern; ++pattern, ++text) {
    const wchar_t t = *text;
    if (t == 0) return false;
    const wchar_t p = *pattern;
    if (p == L'0') {
      if (!is_hex(t)) return false;
    } else if (p == L'\\') {
      if (!is_separator(t)) return false;
    } else if (ascii_lower(p) != ascii_lower(t)) {
      return false;
    }
  }
  return true;
}

bool starts_with(const std::wstring& text, const std::wstring& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::wstring with_backslashes(std::wstring text) {
  for (auto& ch : text)
    if (ch == L'/') ch = L'\\';
  return text;
}

// Built once from the shared case mappings so that a comparison costs no allocation.
struct fold_tables {
  std::vector<wchar_t> lower;
  std::vector<wchar_t> upper;
  fold_tables() : lower(0x10000), upper(0x10000) {
    std::wstring one(1, L' ');
    for (unsigned u = 0; u < 0x10000; ++u) {
      one[0] = wchar_t(u);
      const std::wstring l = to_lower(one);
      const std::wstring h = to_upper(one);
      lower[u] = l.size() == 1 ? l[0] : wchar_t(u);
      upper[u] = h.size() == 1 ? h[0] : wchar_t(u);
    }
  }
};

const fold_tables& tables() {
  static const fold_tables instance;
  return instance;
}

std::wstring upper_root(std::wstring root) {
  for (auto& ch : root) ch = wchar_t(std::towupper(ch));
  return root;
}

// Most answers fit on the stack: a 64 KiB heap block for every call costs more than
// the call itself once the heap has grown (every file's steps make several calls).
std::wstring call_path_api(DWORD (WINAPI* api)(LPCWSTR, LPWSTR, DWORD), const std::wstring& text) {
  std::array<wchar_t, short_buffer_units> small;
  DWORD n = api(text.c_str(), small.data(), short_buffer_units);
  if (n == 0) return text;
  if (n < short_buffer_units) return std::wstring(small.data(), n);
  std::vector<wchar_t> buffer(long_buffer_units);
  n = api(text.c_str(), buffer.data(), long_buffer_units);
  if (n == 0 || n >= long_buffer_units) return text;
  return std::wstring(buffer.data(), n);
}

}  // namespace

wchar_t fold_upper_to_lower(wchar_t ch) { return tables().lower[static_cast<std::uint16_t>(ch)]; }
wchar_t fold_lower_to_upper(wchar_t ch) { return tables().upper[static_cast<std::uint16_t>(ch)]; }

unsigned long_prefix_length(const wchar_t* text) {
  if (matches_pattern(text, L"\\\\?\\UNC\\")) return 8;
  if (matches_pattern(text, L"\\\\?\\")) return 4;
  return 0;
}

unsigned long_prefix_length(const std::wstring& text) { return long_prefix_length(text.c_str()); }

unsigned root_length(const wchar_t* text) {
  unsigned a = long_prefix_length(text);
  const wchar_t* t = text + a;
  if (is_ascii_letter(t[0]) && t[1] == L':') return is_separator(t[2]) ? a + 3 : a + 2;
  if (a != 8) {
    const bool plain_unc = t[0] == t[1] && is_separator(t[0]);
    if (a != 0 || !plain_unc) return matches_pattern(t, volume_pattern) ? a + volume_pattern_length : 0;
    a = 2;
    t += 2;
  }
  unsigned server = 0;
  while (t[server] && !is_separator(t[server])) ++server;
  if (t[server] == 0 || server == 0) return 0;
  const wchar_t* s = t + server + 1;
  unsigned share = 0;
  while (s[share] && !is_separator(s[share])) ++share;
  if (share == 0) return 0;
  unsigned root = a + server + share + 1;
  if (is_separator(s[share])) ++root;
  return root;
}

unsigned root_length(const std::wstring& text) { return root_length(text.c_str()); }

bool is_rooted(const std::wstring& text) { return long_prefix_length(text) != 0 || root_length(text) != 0; }

std::pair<std::wstring, std::wstring> split_root(const std::wstring& p) {
  const std::wstring copy = with_backslashes(p);
  const unsigned n = root_length(copy);
  if (n == 0) return {std::wstring(), copy};
  std::wstring root = copy.substr(0, n);
  if (root.back() != L'\\') root.push_back(L'\\');
  std::size_t rest_start = n;
  while (rest_start < copy.size() && copy[rest_start] == L'\\') ++rest_start;
  return {upper_root(root), copy.substr(rest_start)};
}

std::pair<std::wstring, std::wstring> split_first_component(const std::wstring& p) {
  const std::size_t i = p.find_first_of(L"\\/");
  if (i == std::wstring::npos) return {p, std::wstring()};
  return {p.substr(0, i), p.substr(i + 1)};
}

void resolve_dot_segments(std::wstring& s) {
  std::size_t floor = root_length(s);
  std::size_t pos = floor;
  while (pos < s.size()) {
    std::size_t i = s.find(L'\\', pos);
    if (i == std::wstring::npos) i = s.size();
    const std::size_t len = i - pos;
    if (len == 1 && s[pos] == L'.') {
      s.erase(pos, i < s.size() ? 2 : 1);
    } else if (len == 2 && s[pos] == L'.' && s[pos + 1] == L'.') {
      if (i < s.size()) ++i;
      std::size_t j = pos;
      if (pos > 1) {
        const std::size_t sep = s.rfind(L'\\', pos - 2);
        j = (sep == std::wstring::npos || sep + 1 < floor) ? floor : sep + 1;
      }
      if (pos > 1 && j < pos) {
        s.erase(j, i - j);
        pos = j;
      } else {
        floor = i;
        pos = i;
      }
    } else if (len == 0 && pos > 0) {
      s.erase(pos, 1);
    } else {
      pos = i + 1;
    }
  }
}

std::wstring resolve_dot_segments_copy(const std::wstring& text) {
  std::wstring copy = text;
  resolve_dot_segments(copy);
  return copy;
}

std::wstring strip_long_path_prefix(const std::wstring& p) {
  std::wstring copy = with_backslashes(p);
  if (starts_with(copy, unc_long_prefix))
    copy.replace(0, unc_long_prefix.size(), unc_prefix);
  else if (starts_with(copy, long_prefix))
    copy.erase(0, long_prefix.size());
  return copy;
}

std::wstring normalize_win_path(const std::wstring& p) {
  std::wstring copy = strip_long_path_prefix(p);
  resolve_dot_segments(copy);
  return copy;
}

std::wstring long_path_of(const std::wstring& text, bool short_first) {
  std::wstring copy = with_backslashes(text);
  if (starts_with(copy, unc_long_prefix) || starts_with(copy, long_prefix)) {
  } else if (starts_with(copy, unc_prefix)) {
    copy.replace(0, unc_prefix.size(), unc_long_prefix);
  } else if (is_rooted(text)) {
    copy.insert(0, long_prefix);
  } else {
    resolve_dot_segments(copy);
    return copy;
  }
  auto [root, rest] = split_root(copy);
  resolve_dot_segments(rest);
  std::wstring joined = root + rest;
  if (short_first) joined = call_path_api(&GetShortPathNameW, joined);
  return call_path_api(&GetLongPathNameW, joined);
}

void to_long_path(boost::filesystem::path& p) { p = long_path_of(p.native(), false); }

boost::filesystem::path long_path_name_of(const boost::filesystem::path& p) { return long_path_of(p.native(), false); }

namespace {

// Steps 1 and 2 shared by the relative and the absolute form.
// Returns whether the target had a root of its own.
bool split_pair(const std::wstring& base, const std::wstring& target, std::wstring& root1, std::wstring& rest1,
                std::wstring& root2, std::wstring& rest2) {
  std::tie(root1, rest1) = split_root(long_path_of(base, false));
  std::tie(root2, rest2) = split_root(long_path_of(target, false));
  if (!root2.empty()) return true;
  {
    root2 = root1;
    if (rest2.empty())
      rest2 = rest1;
    else if (rest2.front() != L'\\')
      rest2 = rest1 + L"\\" + rest2;
    // A root-relative text (\foo) keeps its rest and so lands on the base's root.
  }
  return false;
}

}  // namespace

std::wstring relative_path_between(const std::wstring& base, const std::wstring& target) {
  std::wstring root1, rest1, root2, rest2;
  const bool target_rooted = split_pair(base, target, root1, rest1, root2, rest2);
  if (target_rooted && (root1.empty() || root2 != root1)) return root2 + rest2;
  std::tie(root2, rest2) = split_root(long_path_of(root2 + rest2, false));
  while (!rest1.empty()) {
    auto [first1, tail1] = split_first_component(rest1);
    auto [first2, tail2] = split_first_component(rest2);
    if (first1 != first2) break;
    rest1 = tail1;
    rest2 = tail2;
  }
  std::wstring up;
  while (!rest1.empty()) {
    rest1 = split_first_component(rest1).second;
    up += L"..\\";
  }
  return up + rest2;
}

boost::filesystem::path absolute_path_from(const boost::filesystem::path& base, const boost::filesystem::path& p) {
  std::wstring root1, rest1, root2, rest2;
  split_pair(base.native(), p.native(), root1, rest1, root2, rest2);
  return strip_long_path_prefix(long_path_of(root2 + rest2, false));
}

bool is_subpath(const std::wstring& p, const std::wstring& base, bool ignore_case) {
  std::size_t i = long_prefix_length(p);
  std::size_t j = long_prefix_length(base);
  bool last_was_separator = false;
  for (; j < base.size(); ++i, ++j) {
    if (i >= p.size()) return false;
    const wchar_t a = p[i];
    const wchar_t b = base[j];
    if (is_separator(a) && is_separator(b)) {
      last_was_separator = true;
      continue;
    }
    last_was_separator = false;
    if (a == b) continue;
    if (ignore_case && fold_upper_to_lower(a) == fold_upper_to_lower(b)) continue;
    return false;
  }
  if (last_was_separator && i > 0) --i;
  return p.size() >= i + 2 && is_separator(p[i]);
}

bool is_within_by_identity(const boost::filesystem::path& p, const boost::filesystem::path& other) {
  for (boost::filesystem::path current = p; !current.empty(); current = current.parent_path()) {
    boost::system::error_code error;
    if (boost::filesystem::equivalent(current, other, error) && !error) return true;
    if (current == current.parent_path()) break;
  }
  return false;
}

bool path_less_nocase::operator()(const std::wstring& a, const std::wstring& b) const {
  return path_units_less_nocase(a, a.size(), b, b.size());
}

std::string path_to_utf8(const boost::filesystem::path& p) { return wide_to_utf8(p.generic_wstring()); }

std::string path_to_utf8_strict(const boost::filesystem::path& p) { return wide_to_utf8_strict(p.generic_wstring()); }

boost::filesystem::path true_name_of(const boost::filesystem::path& p) {
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW(p.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return boost::filesystem::path();
  FindClose(search);
  return boost::filesystem::path(data.cFileName);
}

bool is_case_variant(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size() || a == b) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_upper_to_lower(a[i]) != fold_upper_to_lower(b[i])) return false;
  return true;
}

}  // namespace sarvel::core::detail
