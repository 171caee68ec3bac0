#include "core/state/cloud_index_hooks.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <gtest/gtest.h>

namespace sarvel::core::detail {

class folder_contents_test : public indexed_engine_fixture {
protected:
  folder_contents_test() {
    // docs: on disk and in the cloud.
    trinity_item docs;
    trinity_item::local_item folder;
    folder.record = file_record(true);
    docs.local.assign(folder);
    docs.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_directory, 0, "1"));
    core->trinity_index->insert_path(L"docs", docs);
    insert_synced(L"docs\\a.txt", sha256_hash("a"), true);
    // Unchanged on disk, gone in the cloud.
    insert_synced(L"docs\\gone.txt", sha256_hash("g"), false);
    // Only in the cloud.
    trinity_item cloud_only;
    cloud_only.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_file, 0, "1", 5));
    core->trinity_index->insert_path(L"docs\\cloud.txt", cloud_only);
    trinity_item empty;
    empty.local.assign(folder);
    empty.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_directory, 0, "1"));
    core->trinity_index->insert_path(L"empty", empty);
  }
  void insert_synced(const std::wstring& name, const sha256_hash& sha, bool in_cloud) {
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(std::uint64_t(7));
    content_digests digests;
    digests.sha256 = sha;
    local.digests.assign(digests);
    item.synced.reset(new trinity_item::synced_item(local, remote_identity()));
    item.local.set_marker();
    if (in_cloud) item.remote.set_marker();
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
};

TEST_F(folder_contents_test, status_before_and_after_the_first_root_listing) {
  const struct {
    bool listed;
    const char* folder;
    int status;
  } cases[] = {
      {false, "missing", 2}, {true, "missing", 3}, {false, "empty", 3}, {true, "empty", 0}, {false, "docs", 0},
  };
  for (const auto& c : cases) {
    core->local_tree_listed = c.listed;
    EXPECT_EQ(c.status, core->directory_contents(c.folder).status) << c.folder << " listed " << c.listed;
  }
  core->trinity_index->loaded = false;
  EXPECT_EQ(3, core->directory_contents("docs").status);
}

TEST_F(folder_contents_test, local_children_with_their_data) {
  const local_folder_view view = core->directory_contents("docs");
  ASSERT_EQ(0, view.status);
  ASSERT_TRUE(view.contents);
  // The child only in the cloud is not listed.
  ASSERT_EQ(2u, view.contents->size());
  const auto& a = view.contents->at("a.txt");
  EXPECT_EQ(0, a->type);
  EXPECT_EQ(7u, a->size);
  EXPECT_EQ(sha256_hash("a").to_hex(), a->sha256);
  EXPECT_EQ("docs/a.txt", a->local_path);
  EXPECT_EQ(1, a->number);
  // Gone in the cloud: listed and named.
  EXPECT_TRUE(view.contents->count("gone.txt"));
  EXPECT_EQ(std::set<std::string>{"gone.txt"}, view.names);

  const local_folder_view root = core->directory_contents(std::string());
  ASSERT_EQ(2u, root.contents->size());
  EXPECT_EQ(1, root.contents->at("docs")->type);
  EXPECT_EQ("", root.contents->at("docs")->sha256);
}

}  // namespace sarvel::core::detail
