#include "core/engine/url_join.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {

TEST(url_join, joins_with_one_slash_at_the_seam) {
  const struct {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
      {"", "/b", "b"},     {"", "b", "b"},    {"a", "", "a"},    {"", "", ""},
      {"https://h", "disk", "https://h/disk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.joined, join_url_path(c.a, c.b)) << c.a << " + " << c.b;
    std::string in_place = c.a;
    append_url_path(in_place, c.b);
    EXPECT_EQ(c.joined, in_place) << c.a << " + " << c.b;
  }
}

TEST(url_join, origin_and_separators) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://host:443/path/x", "https://host:443"},
      {"https://host", "https://host"},
      {"http://h/", "http://h"},
      {"no single slash", "no single slash"},
      {"host/path", "host"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.origin, url_origin(c.url)) << c.url;
  EXPECT_TRUE(has_path_separator(L"a\\b"));
  EXPECT_TRUE(has_path_separator(L"a/b"));
  EXPECT_FALSE(has_path_separator(L"ab"));
}

class index_lookups_test : public indexed_engine_fixture {
protected:
  // A folder entry whose cloud side carries a name of its own.
  void add_cloud_folder(const std::wstring& local, const std::string& cloud_name) {
    trinity_item item;
    trinity_item::remote_item remote(md5_hash(), cloud_name, item_kind_word::kind_directory, 0, "1");
    item.remote.assign(remote);
    core->trinity_index->insert_path(boost::filesystem::path(local), item);
  }
};

TEST_F(index_lookups_test, local_paths_take_the_cloud_names_the_index_knows) {
  add_cloud_folder(L"Docs", "docs");
  add_cloud_folder(L"Docs\\Sub", std::string());
  const struct {
    const wchar_t* local;
    const char* cloud;
  } cases[] = {
      {L"Docs", "docs"},
      {L"Docs\\Sub\\f.txt", "docs/Sub/f.txt"},
      // The index does not know the first component: all stay as they are.
      {L"Other\\Docs\\f.txt", "Other/Docs/f.txt"},
      {L"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cloud, core->cloud_path_of_local_path(c.local)) << c.cloud;
  // A known component without a cloud name of its own and without a UTF-8 form
  // has no cloud text: the whole path is empty.
  const std::wstring lone_surrogate = L"x" + std::wstring(1, wchar_t(0xD800));
  add_cloud_folder(L"Docs\\" + lone_surrogate, std::string());
  EXPECT_EQ("", core->cloud_path_of_local_path(boost::filesystem::path(L"Docs") / lone_surrogate / L"f.txt"));
  EXPECT_EQ("docs/Sub", core->indexed_cloud_path(L"Docs\\Sub"));
  EXPECT_EQ("", core->indexed_cloud_path(L"Nowhere"));
  EXPECT_EQ(boost::filesystem::path(L"Docs\\Sub"), core->indexed_local_path("docs/Sub"));
  EXPECT_TRUE(core->indexed_local_path("missing").empty());
}

TEST_F(index_lookups_test, special_folders_split_off_their_remainder) {
  add_cloud_folder(L"Photos", std::string());
  core->special_folders = boost::make_shared<core_impl::special_folder_table>();
  core_impl::local_special_url photos;
  photos.kind = 2;
  photos.url = "Photos";
  photos.safe = true;
  core->special_folders->insert(photos);
  core_impl::local_special_url unsafe;
  unsafe.kind = 1;
  unsafe.url = "Downloads";
  core->special_folders->insert(unsafe);
  const struct {
    const wchar_t* local;
    std::int32_t kind;
    const char* remainder;
    bool root;
  } cases[] = {
      {L"Photos\\2026\\a.jpg", 2, "2026/a.jpg", false},
      {L"Photos", 2, "", true},
      {L"Docs\\a.txt", -1, "Docs/a.txt", false},
      // An entry without its flag is no special folder.
      {L"Downloads\\a.zip", -1, "Downloads/a.zip", false},
  };
  for (const auto& c : cases) {
    const auto split = core->special_folder_split(c.local);
    EXPECT_EQ(c.kind, split.first) << c.remainder;
    EXPECT_EQ(c.remainder, split.second) << c.remainder;
    EXPECT_EQ(c.root, core->is_special_folder_root(c.local)) << c.remainder;
    EXPECT_EQ(c.kind == 2, core->is_in_photostream(c.local)) << c.remainder;
  }
  // Without a table the URL list decides.
  core->special_folders.reset();
  core->special_folder_urls["Shots"] = 3;
  EXPECT_EQ(std::make_pair(std::int32_t(3), std::string("x.png")), core->special_folder_split(L"Shots\\x.png"));
}

TEST_F(index_lookups_test, webdav_addresses_from_the_origin) {
  core->webdav_base = "https://webdav.example:8443/disk";
  EXPECT_EQ("https://webdav.example:8443", core->webdav_origin());
  EXPECT_EQ("https://webdav.example:8443/disk", core->webdav_root_url());
}

}  // namespace sarvel::core::detail
