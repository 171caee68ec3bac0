#include "win/SarvelUploader/util/path_utils.hpp"

#include "core/util/text.hpp"

#include <windows.h>

namespace PathUtils {

namespace {

// Where the last component begins and ends, one trailing '/' ignored.
struct last_component {
  std::size_t slash;  // npos: none before the name
  std::size_t end;
};

last_component find_last_component(const std::string& path) {
  const std::size_t n = path.size();
  const std::size_t end = n > 0 && path[n - 1] == '/' ? n - 1 : n;
  const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
  return {slash, end};
}

template <class Text>
std::vector<Text> split_at_slashes(const Text& text) {
  std::vector<Text> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '/') continue;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

// Letter case as the user's locale sees it, for names in every script.
bool same_without_case(const boost::filesystem::path& a, const boost::filesystem::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, x.c_str(), static_cast<int>(x.size()), y.c_str(),
                          static_cast<int>(y.size())) == CSTR_EQUAL;
}

}  // namespace

std::string JoinCloudPath(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  return path.back() == '/' ? path + name : path + "/" + name;
}

std::string GetCloudName(const std::string& path) {
  const last_component c = find_last_component(path);
  const std::size_t from = c.slash == std::string::npos ? 0 : c.slash + 1;
  return path.substr(from, c.end - from);
}

std::string GetCloudParent(const std::string& path) {
  const last_component c = find_last_component(path);
  return c.slash == std::string::npos ? std::string() : path.substr(0, c.slash);
}

void StripDiskPrefix(std::string& path) {
  static const std::string prefix = "disk:/";
  const std::size_t at = path.find(prefix);
  if (at != std::string::npos) path.erase(0, at + prefix.size());
  if (!path.empty() && path.back() == '/') path.pop_back();
}

std::vector<std::string> SplitCloudPath(const std::string& path) { return split_at_slashes(path); }

std::vector<std::wstring> SplitWidePath(const std::wstring& text) { return split_at_slashes(text); }

bool HaveSameCloudParent(const std::string& a, const std::string& b) {
  std::vector<std::string> x = SplitCloudPath(a);
  std::vector<std::string> y = SplitCloudPath(b);
  if (x.size() != y.size()) return false;
  if (!x.empty()) {
    x.pop_back();
    y.pop_back();
  }
  return x == y;
}

boost::filesystem::path NormalizeLocalPath(const boost::filesystem::path& path) {
  std::wstring text = path.native();
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  for (wchar_t& c : text)
    if (c == L'/') c = L'\\';
  return boost::filesystem::path(text);
}

boost::optional<boost::filesystem::path> GetRelativePath(const boost::filesystem::path& base,
                                                         const boost::filesystem::path& path) {
  const boost::filesystem::path b = NormalizeLocalPath(base);
  const boost::filesystem::path p = NormalizeLocalPath(path);
  auto bi = b.begin();
  auto pi = p.begin();
  for (; bi != b.end() && pi != p.end(); ++bi, ++pi)
    if (*bi != *pi && !same_without_case(*bi, *pi)) break;
  if (bi != b.end()) return boost::none;
  boost::filesystem::path rest;
  while (pi != p.end() && (pi->native() == L"\\" || pi->native() == L"/")) ++pi;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

bool GetRelativeCloudPath(const boost::filesystem::path& root, const boost::filesystem::path& path,
                          std::string& relative) {
  auto ri = root.begin();
  auto pi = path.begin();
  for (; ri != root.end() && pi != path.end(); ++ri, ++pi)
    if (*ri != *pi) return false;
  if (ri != root.end()) return false;
  std::wstring r = root.native();
  std::wstring p = path.native();
  for (wchar_t& c : r)
    if (c == L'\\') c = L'/';
  for (wchar_t& c : p)
    if (c == L'\\') c = L'/';
  relative = sarvel::core::detail::wide_to_utf8(JoinRemainder(SplitWidePath(p), SplitWidePath(r)));
  return true;
}

std::wstring JoinRemainder(const std::vector<std::wstring>& path, const std::vector<std::wstring>& base) {
  std::size_t shared = 0;
  while (shared < path.size() && shared < base.size() && path[shared] == base[shared]) ++shared;
  std::wstring joined;
  for (std::size_t i = shared; i < path.size(); ++i) {
    if (i > shared) joined += L'/';
    joined += path[i];
  }
  return joined;
}

}  // namespace PathUtils
