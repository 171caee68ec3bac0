#pragma once
// Cloud paths as '/'-separated UTF-8 texts (often with the REST "disk:/"
// prefix) and local paths as wide file-system paths, as the windows, the
// control pipe and the screenshots handle them. Unlike the core's cloud-path
// helpers these trim no blanks, strip the prefix at its first occurrence and
// compare component by component.
#include <boost/filesystem/path.hpp>
#include <boost/optional/optional.hpp>

#include <string>
#include <vector>

namespace PathUtils {

std::string JoinCloudPath(const std::string& path, const std::string& name);
std::string GetCloudName(const std::string& path);
std::string GetCloudParent(const std::string& path);
void StripDiskPrefix(std::string& path);
std::vector<std::string> SplitCloudPath(const std::string& path);
bool HaveSameCloudParent(const std::string& a, const std::string& b);

boost::filesystem::path NormalizeLocalPath(const boost::filesystem::path& path);
// The part of `path` below `base` (components compared exactly or else without
// regard to case); nothing when `base` does not contain it.
boost::optional<boost::filesystem::path> GetRelativePath(const boost::filesystem::path& base,
                                                         const boost::filesystem::path& path);
// The part of `path` below the sync root as a '/'-separated UTF-8 text;
// components compared exactly.
bool GetRelativeCloudPath(const boost::filesystem::path& root, const boost::filesystem::path& path,
                          std::string& relative);
std::vector<std::wstring> SplitWidePath(const std::wstring& text);
std::wstring JoinRemainder(const std::vector<std::wstring>& path, const std::vector<std::wstring>& base);

// The names other parts of the program call these by.
inline bool HasSameParent(const std::string& a, const std::string& b) { return HaveSameCloudParent(a, b); }
inline boost::optional<boost::filesystem::path> RelativeTo(const boost::filesystem::path& base,
                                                           const boost::filesystem::path& path) {
  return GetRelativePath(base, path);
}
inline boost::optional<boost::filesystem::path> MakeRelative(const boost::filesystem::path& base,
                                                             const boost::filesystem::path& path) {
  return GetRelativePath(base, path);
}
// An empty root contains nothing here: the pipe's callers must not take every
// path for one inside the sync folder.
inline bool RelativeToRoot(const boost::filesystem::path& root, const boost::filesystem::path& path,
                           std::string& relative) {
  return !root.empty() && GetRelativeCloudPath(root, path, relative);
}

}  // namespace PathUtils
