#include "core/fs/file_names.hpp"

#include "core/fs/path_rules.hpp"
#include "core/util/text.hpp"

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <array>

namespace sarvel::core::detail {
namespace {

constexpr wchar_t replacement = L'-';

// Sorted by code for the binary search.
constexpr std::array<wchar_t, 9> forbidden = {L'"', L'*', L'/', L':', L'<', L'>', L'?', L'\\', L'|'};

// U+0000 counts as well: Win32 would cut the name there, so "..\0" would reach the disk as "..".
bool is_invalid_unit(wchar_t ch) {
  return ch < 0x20 || std::binary_search(forbidden.begin(), forbidden.end(), ch);
}

// 0: not reserved; 1: reserved alone; 2: reserved when a digit follows.
int reserved_kind(const std::wstring& name) {
  if (name.size() < 3) return 0;
  std::wstring key;
  for (int i = 0; i < 3; ++i) key.push_back(fold_lower_to_upper(name[i]));
  if (key == L"AUX" || key == L"CON" || key == L"NUL" || key == L"PRN") return 1;
  if (key == L"COM" || key == L"LPT") return 2;
  return 0;
}

// Everything up to the last '.', or the whole name (folders, no dot, a leading dot).
std::size_t stem_length(const std::wstring& name, bool is_directory) {
  if (is_directory) return name.size();
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name.size();
  return dot;
}

// Drops the last character (a starter and the marks combined with it) of text[0, end).
std::size_t drop_last_character(const std::wstring& text, std::size_t end) {
  std::size_t i = end;
  while (i > 0) {
    --i;
    if (is_starter_char(text[i])) break;
  }
  return i;
}

}  // namespace

std::wstring make_valid_file_name(const std::wstring& input) {
  std::wstring name = input;
  for (auto& ch : name)
    if (is_invalid_unit(ch)) ch = replacement;
  if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.back() = replacement;

  std::size_t i = 0;
  switch (reserved_kind(name)) {
    case 1:
      i = 3;
      while (i < name.size() && name[i] == L' ') ++i;
      break;
    case 2:
      i = (name.size() > 3 && name[3] >= L'0' && name[3] <= L'9') ? 4 : 0;
      break;
    default:
      break;
  }
  if (i != 0 && (i == name.size() || name[i] == L'.')) {
    if (name[i - 1] == L' ')
      name[i] = replacement;
    else
      name.insert(i, 1, replacement);
  }
  return name;
}

std::wstring valid_file_name(const std::wstring& name, bool is_directory, std::size_t limit) {
  std::wstring v = make_valid_file_name(name);
  if (limit == 0 || v.size() <= limit) return v;
  // Cut whole characters off the stem until the name fits, keeping the extension;
  // an extension that alone is too long is cut as well. Each cut is checked
  // again, since a shorter name can end in a dot or become a device name.
  std::wstring candidate = v;
  for (;;) {
    if (candidate.size() <= limit) {
      const std::wstring checked = make_valid_file_name(candidate);
      if (checked.size() <= limit) return checked;
    }
    if (candidate.empty()) return candidate;
    const std::size_t stem = stem_length(candidate, is_directory);
    const std::size_t cut = drop_last_character(candidate, stem);
    candidate.erase(cut, stem - cut);
  }
}

std::wstring truncate_file_name(const std::string& utf8_name, bool is_directory, std::size_t limit) {
  return valid_file_name(utf8_to_wide(utf8_name), is_directory, limit);
}

std::wstring numbered_name(const std::wstring& name, bool is_directory, std::size_t limit) {
  const std::string u = wide_to_utf8(name);
  std::size_t extension = 0;
  if (!is_directory) {
    const std::size_t dot = u.rfind('.');
    if (dot != std::string::npos && dot != 0) extension = u.size() - dot;
  }
  return utf8_to_wide(next_numbered_name(u, limit, 0, extension));
}

boost::filesystem::path make_numbered_path(const boost::filesystem::path& p, bool is_directory, std::size_t limit) {
  return p.parent_path() / numbered_name(p.filename().native(), is_directory, limit);
}

boost::filesystem::path sanitize_path_components(const boost::filesystem::path& p) {
  auto [root, rest] = split_root(p.native());
  // A trailing separator is no component of its own.
  while (!rest.empty() && rest.back() == L'\\') rest.pop_back();
  boost::filesystem::path result(root);
  for (const auto& element : boost::filesystem::path(rest)) {
    boost::system::error_code error;
    const bool is_directory = boost::filesystem::is_directory(result / element, error) && !error;
    result /= valid_file_name(element.native(), is_directory, 0);
  }
  return result;
}

boost::filesystem::path cloud_text_to_local_path(const std::wstring& text, wchar_t separator) {
  boost::filesystem::path result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = text.find(separator, start);
    const std::wstring piece = text.substr(start, cut == std::wstring::npos ? std::wstring::npos : cut - start);
    if (cut == std::wstring::npos) {
      if (!piece.empty()) {
        boost::system::error_code error;
        const bool is_directory = boost::filesystem::is_directory(result / piece, error) && !error;
        result /= valid_file_name(piece, is_directory, 0);
      }
      return result;
    }
    if (!piece.empty()) result /= valid_file_name(piece, true, 0);
    start = cut + 1;
  }
}

}  // namespace sarvel::core::detail
