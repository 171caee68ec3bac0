#include "win/SarvelUploader/util/path_utils.hpp"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(path_utils, cloud_texts) {
  EXPECT_EQ("disk:/a/b", PathUtils::JoinCloudPath("disk:/a/", "b"));
  EXPECT_EQ("a/b", PathUtils::JoinCloudPath("a", "b"));
  EXPECT_EQ("b", PathUtils::JoinCloudPath("", "b"));

  const struct {
    const char* path;
    const char* name;
    const char* parent;
  } names[] = {
      {"a/b/", "b", "a"}, {"/a", "a", ""}, {"/", "", ""}, {"", "", ""}, {"solo", "solo", ""}, {"a//b", "b", "a/"},
  };
  for (const auto& c : names) {
    EXPECT_EQ(c.name, PathUtils::GetCloudName(c.path)) << c.path;
    EXPECT_EQ(c.parent, PathUtils::GetCloudParent(c.path)) << c.path;
  }

  const struct {
    const char* before;
    const char* after;
  } strips[] = {{"/x/disk:/y/", "y"}, {"disk:/", ""}, {"disk:/a/b", "a/b"}, {"a/b/", "a/b"}, {"a//", "a/"}};
  for (const auto& c : strips) {
    std::string text = c.before;
    PathUtils::StripDiskPrefix(text);
    EXPECT_EQ(c.after, text) << c.before;
  }

  EXPECT_EQ((Strings{"", "a", "", "b"}), PathUtils::SplitCloudPath("/a//b/"));
  EXPECT_EQ(Strings{}, PathUtils::SplitCloudPath(""));
  EXPECT_EQ(Strings{"x"}, PathUtils::SplitCloudPath("x"));
  EXPECT_EQ((Strings{"a", "b"}), PathUtils::SplitCloudPath("a/b/"));

  const struct {
    const char* a;
    const char* b;
    bool same;
  } parents[] = {{"a/b", "a/c", true}, {"a/b", "a/b/c", false}, {"x", "y", true}, {"", "", true},
                 {"A/b", "a/b", false}, {"/a/b", "a/b", false}};
  for (const auto& c : parents) {
    EXPECT_EQ(c.same, PathUtils::HaveSameCloudParent(c.a, c.b)) << c.a << " " << c.b;
    EXPECT_EQ(c.same, PathUtils::HasSameParent(c.a, c.b)) << c.a << " " << c.b;
  }
}

TEST(path_utils, local_paths_below_a_base) {
  EXPECT_EQ(L"C:", PathUtils::NormalizeLocalPath(L"C:\\").native());
  EXPECT_EQ(L"C:\\a\\b", PathUtils::NormalizeLocalPath(L"C:/a/b//").native());

  const struct {
    const wchar_t* base;
    const wchar_t* path;
    boost::optional<std::wstring> below;
  } cases[] = {
      {L"C:\\Sync", L"c:\\sync\\Docs\\a.txt", std::wstring(L"Docs\\a.txt")},
      {L"C:\\Sync", L"C:\\Sync2\\a", boost::none},
      {L"C:\\Sync", L"C:\\Sync", std::wstring()},
      {L"C:\\Sync\\", L"C:/Sync/a/", std::wstring(L"a")},
      {L"C:\\\x0421\x0438\x043d\x043a", L"C:\\\x0441\x0438\x043d\x043a\\f", std::wstring(L"f")},
      {L"C:\\Sync\\deep", L"C:\\Sync", boost::none},
  };
  for (const auto& c : cases) {
    const auto below = PathUtils::GetRelativePath(c.base, c.path);
    ASSERT_EQ(static_cast<bool>(c.below), static_cast<bool>(below)) << c.path;
    if (below) {
      EXPECT_EQ(*c.below, below->native()) << c.path;
    }
    EXPECT_TRUE(below == PathUtils::RelativeTo(c.base, c.path));
  }
}

TEST(path_utils, sync_root_remainder) {
  const struct {
    const wchar_t* root;
    const wchar_t* path;
    bool inside;
    const char* relative;
  } cases[] = {
      {L"C:\\Sync", L"C:\\Sync\\Docs\\\x0436.txt", true, "Docs/\xd0\xb6.txt"},
      {L"C:\\Sync", L"C:\\Sync", true, ""},
      {L"C:\\Sync", L"c:\\sync\\a", false, ""},  // case counts here
      {L"C:\\Sync", L"C:\\Sync2\\a", false, ""},
      {L"C:\\Sync\\a", L"C:\\Sync", false, ""},
  };
  for (const auto& c : cases) {
    std::string relative = "unchanged";
    EXPECT_EQ(c.inside, PathUtils::GetRelativeCloudPath(c.root, c.path, relative)) << c.relative;
    if (c.inside) {
      EXPECT_EQ(c.relative, relative);
    }
  }
  std::string relative;
  EXPECT_TRUE(PathUtils::GetRelativeCloudPath(L"", L"C:\\a", relative));
  EXPECT_FALSE(PathUtils::RelativeToRoot(L"", L"C:\\a", relative)) << "an empty root holds nothing";
  EXPECT_TRUE(PathUtils::RelativeToRoot(L"C:\\Sync", L"C:\\Sync\\a\\b", relative));
  EXPECT_EQ("a/b", relative);

  EXPECT_EQ(L"c/d", PathUtils::JoinRemainder({L"a", L"b", L"c", L"d"}, {L"a", L"b"}));
  EXPECT_EQ(L"/x", PathUtils::JoinRemainder({L"a", L"", L"x"}, {L"a"}));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"a", L"", L"b"}), PathUtils::SplitWidePath(L"/a//b/"));
}

}  // namespace
