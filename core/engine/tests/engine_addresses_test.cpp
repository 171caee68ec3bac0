// The special folders' paths, local paths of cloud paths and WebDAV addresses.
#include "core/managers/restore_reporter.hpp"
#include "core/engine/tests/kept_restore_uploads.hpp"
#include "core/sharing/special_folders.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

class engine_addresses_test : public indexed_engine_fixture {
protected:
  engine_addresses_test() {
    core->webdav_base = "https://webdav.example:8443";
    core->special_folders = boost::make_shared<core_impl::special_folder_table>();
    core->system_folders = boost::make_shared<core_impl::system_folder_list>();
  }
  // A folder the index knows locally under `local` and in the cloud as `cloud_name`.
  void add_cloud_folder(const boost::filesystem::path& local, const std::string& cloud_name) {
    trinity_item item;
    trinity_item::remote_item remote(md5_hash(), cloud_name, item_kind_word::kind_directory, 0, "1");
    item.remote.assign(remote);
    core->trinity_index->insert_path(local, item);
  }
  void add_special(std::int32_t kind, const std::string& url, bool safe) {
    core_impl::local_special_url entry;
    entry.kind = kind;
    entry.url = url;
    entry.safe = safe;
    core->special_folders->insert(entry);
  }
  void add_system(std::int32_t kind, const std::string& url) {
    core_impl::system_folder folder;
    folder.kind = kind;
    folder.url = url;
    core->system_folders->insert(folder);
  }
};

TEST_F(engine_addresses_test, special_folder_text_asks_the_three_tables_in_turn) {
  // Downloads: the local table's named entry wins over the server list; an
  // entry without a name only remembers a look and is passed over.
  add_special(1, "", false);
  add_special(1, "Loads", false);
  add_system(1, "Downloads");
  // Photo stream: only the server names it.
  add_system(2, "Photos");
  // Screenshots: only the list of special URLs knows it; a URL marked -1 is no folder.
  core->special_folder_urls["Not special"] = -1;
  core->special_folder_urls["Shots"] = 3;
  add_cloud_folder(L"SHOTS", "Shots");
  const struct {
    std::int32_t kind;
    const char* text;
    bool confirmed;
    const wchar_t* local;
  } cases[] = {
      {1, "Loads", false, L"Loads"},
      {2, "Photos", true, L"Photos"},
      {3, "Shots", false, L"SHOTS"},  // the index's local name
      {4, "", false, L""},
      {0, "", false, L""},
      {-1, "", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    bool confirmed = !c.confirmed;
    EXPECT_EQ(c.text, core->special_folder_text(c.kind, &confirmed));
    EXPECT_EQ(c.confirmed, confirmed);
    EXPECT_EQ(boost::filesystem::path(c.local), core->special_folder_local_path(c.kind));
    EXPECT_EQ(c.text, core->special_folder_text(c.kind));  // the flag is optional
  }
  // With nothing known at all, every kind is empty.
  core->special_folders.reset();
  core->system_folders.reset();
  core->special_folder_urls.clear();
  for (std::int32_t kind = 1; kind <= 3; ++kind) {
    EXPECT_EQ("", core->special_folder_text(kind));
    EXPECT_TRUE(core->special_folder_local_path(kind).empty());
  }
}

TEST_F(engine_addresses_test, local_paths_take_the_names_the_index_knows) {
  add_cloud_folder(L"Docs", "docs");
  add_cloud_folder(L"Docs\\Sub", std::string());
  const struct {
    const char* cloud;
    const wchar_t* local;
  } cases[] = {
      {"docs", L"Docs"},
      {"docs/Sub/f.txt", L"Docs\\Sub\\f.txt"},
      {"/docs//new/\xD0\xB4.txt", L"Docs\\new\\\x0434.txt"},
      // The index does not know the first segment: every one is converted.
      {"other/docs", L"other\\docs"},
      {"", L""},
      // Converted names never leave the sync folder, name a drive or a stream.
      {"docs/../../x", L""},
      {"./x", L""},
      {"docs/a\\..\\..\\x", L""},
      {"C:/x", L""},
      {"docs/f.txt:stream", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(boost::filesystem::path(c.local), core->local_path_of_cloud_path(c.cloud)) << c.cloud;
}

TEST_F(engine_addresses_test, webdav_addresses_of_sync_paths) {
  add_special(1, "Downloads", true);
  add_special(3, "Shots", false);  // not confirmed: no root of its own
  add_cloud_folder(L"Downloads", "Downloads");
  add_cloud_folder(L"Docs", "docs");
  const std::wstring lone_surrogate = L"x" + std::wstring(1, wchar_t(0xD800));
  const struct {
    const wchar_t* local;
    bool special;
    std::string url;
  } cases[] = {
      {L"Downloads\\a b#.zip", true, "https://webdav.example:8443/downloads/a%20b%23.zip"},
      {L"Downloads", true, "https://webdav.example:8443/downloads"},
      {L"Downloads\\a b#.zip", false, "https://webdav.example:8443/disk/Downloads/a%20b%23.zip"},
      {L"Shots\\x.png", true, "https://webdav.example:8443/disk/Shots/x.png"},
      {L"Docs\\100%[1].txt", true, "https://webdav.example:8443/disk/docs/100%25%5B1%5D.txt"},
      {L"Docs\\100%[1].txt", false, "https://webdav.example:8443/disk/docs/100%25%5B1%5D.txt"},
      {L"Docs\\\x0434", false, "https://webdav.example:8443/disk/docs/%D0%B4"},
      // A name without a UTF-8 form has no address.
      {lone_surrogate.c_str(), false, ""},
      {lone_surrogate.c_str(), true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.url, core->webdav_url(c.local, c.special))
        << boost::filesystem::path(c.local).generic_string() << (c.special ? " special" : "");
  }
  // The address a task sends to: the special roots only with the flag.
  const struct {
    const wchar_t* local;
    bool special;
    std::string url;
  } requests[] = {
      {L"Downloads", true, "https://webdav.example:8443/downloads"},
      {L"Downloads\\a b#.zip", true, "https://webdav.example:8443/downloads/a%20b%23.zip"},
      {L"Downloads\\a b#.zip", false, "https://webdav.example:8443/disk/Downloads/a%20b%23.zip"},
      {L"Downloads", false, "https://webdav.example:8443/disk/Downloads"},
      {L"Shots\\x.png", true, "https://webdav.example:8443/disk/Shots/x.png"},
      {L"Docs", true, "https://webdav.example:8443/disk/docs"},
      {lone_surrogate.c_str(), true, ""},
  };
  for (const auto& c : requests) {
    EXPECT_EQ(c.url, core->request_url(c.local, c.special))
        << boost::filesystem::path(c.local).generic_string() << (c.special ? " special" : "");
  }
  // Without the table the list of special URLs decides.
  core->special_folders.reset();
  core->special_folder_urls["Photos"] = 2;
  EXPECT_EQ("https://webdav.example:8443/photostream/p.jpg", core->webdav_url(L"Photos\\p.jpg", true));
}

// A special folder itself is addressed by its kind whichever table knows it,
// as its creation asks for it by that root.
TEST_F(engine_addresses_test, a_special_folder_is_addressed_by_its_kind) {
  add_system(1, "Downloads");       // only the server's list names it
  add_special(3, "Shots", false);   // not confirmed yet
  add_special(2, "Photos", true);
  add_cloud_folder(L"Downloads", "Downloads");
  const struct {
    const wchar_t* local;
    bool special;
    std::string url;
  } cases[] = {
      {L"Downloads", true, "https://webdav.example:8443/downloads"},
      {L"Shots", true, "https://webdav.example:8443/screenshots"},
      {L"Photos", true, "https://webdav.example:8443/photostream"},
      {L"Downloads", false, "https://webdav.example:8443/disk/Downloads"},
      {L"Shots", false, "https://webdav.example:8443/disk/Shots"},
      // Inside a folder that no confirmed entry names: the cloud path.
      {L"Downloads\\a.txt", true, "https://webdav.example:8443/disk/Downloads/a.txt"},
      {L"Docs", true, "https://webdav.example:8443/disk/Docs"},
  };
  for (const wchar_t* folder : {L"Downloads", L"Shots", L"Photos"}) EXPECT_TRUE(core->is_special_folder(folder));
  for (const auto& c : cases) {
    EXPECT_EQ(c.url, core->request_url(c.local, c.special))
        << boost::filesystem::path(c.local).generic_string() << (c.special ? " special" : "");
  }
}

TEST_F(engine_addresses_test, the_stop_drops_the_account_services) {
  ASSERT_TRUE(core->restore_uploader());
  const auto uploader = boost::make_shared<kept_restore_uploads>();
  core->restore_uploader_value = uploader;
  ASSERT_TRUE(core->restore_reporter());
  ASSERT_TRUE(core->rest_stub_value);
  ASSERT_TRUE(core->http_client_value);
  EXPECT_TRUE(core->stop());
  EXPECT_EQ(1, uploader->stops) << "stopped before it is dropped";
  EXPECT_FALSE(core->restore_uploader_value);
  EXPECT_FALSE(core->restore_reporter_value);
  EXPECT_FALSE(core->rest_stub_value);
  EXPECT_FALSE(core->http_client_value);
  EXPECT_FALSE(core->disk_information);
}

}  // namespace
}  // namespace sarvel::core::detail
