/*
 * Exercises moving a file from outside into the sync folder, and the lookups that tell whether a
 * path is known there. The move tests write a source file, wrap it in a request and pass that to
 * move_and_start_sync_locked, then compare the returned path, the request and the disk. Entries
 * put into the index beforehand play the cloud side. An empty returned path means that nothing was
 * moved.
 */
#include "core/digest/digest.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {

class move_into_sync_test : public indexed_engine_fixture {
protected:
  // The counter gives every call a new name, f1.bin, then f2.bin, so a source left behind by a
  // refused move is not written over by the next one.
  boost::filesystem::path source(const std::string& bytes) {
    return folder.write_file(L"incoming\\f" + std::to_wstring(++sources) + L".bin", bytes);
  }
  // Without content the request carries no known digest, and the move then treats a taken target
  // differently. Callers keep the request in a variable because the move writes its target and
  // error back into it.
  core_impl::move_request request_for(const boost::filesystem::path& from, const std::string& target,
                                      const boost::shared_ptr<digest>& content = boost::shared_ptr<digest>()) {
    core_impl::move_request r;
    r.source = from;
    r.target = target;
    r.content = content;
    return r;
  }
  // Only the remote side is filled in; the local side stays null until a move records the file on
  // disk.
  void add_cloud_file(const std::wstring& name, const sha256_hash& sha, std::uint64_t size) {
    content_digests digests;
    digests.sha256 = sha;
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(md5_of_string("id"), std::string(), item_kind_word::kind_file, 0, "5",
                                                 size, digests_ptr(digests)));
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  void add_cloud_folder(const std::wstring& name) {
    trinity_item item;
    item.remote.assign(trinity_item::remote_item(md5_hash(), std::string(), item_kind_word::kind_directory, 0, "5"));
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  int sources = 0;
};

TEST_F(move_into_sync_test, a_taken_place_gets_a_numbered_name) {
  write(L"docs\\a.txt", "old");
  const auto from = source("new");
  // No digest is given, so the taken place leads to a new name with the number before the
  // extension. The request's target is rewritten to match, which tells the caller where the file
  // went.
  auto r = request_for(from, "docs/a.txt");
  const auto placed = core->move_and_start_sync_locked(r);
  EXPECT_EQ(core->sync_folder / L"docs" / L"a (2).txt", placed);
  EXPECT_EQ("docs/a (2).txt", r.target);
  EXPECT_EQ("new", test::temp_folder::read_file(placed));
  EXPECT_EQ("old", test::temp_folder::read_file(core->sync_folder / L"docs" / L"a.txt"));
  EXPECT_FALSE(boost::filesystem::exists(from));
}

TEST_F(move_into_sync_test, known_content_onto_an_existing_file_moves_nothing) {
  write(L"b.txt", "there");
  const auto from = source("there");
  auto r = request_for(from, "b.txt", boost::make_shared<digest>(sha256_hash("there"), 5));
  EXPECT_EQ(core->sync_folder / L"b.txt", core->move_and_start_sync_locked(r));
  // The source outlives a successful call here, so a returned path is no proof that the source was
  // consumed.
  EXPECT_TRUE(boost::filesystem::exists(from));
}

TEST_F(move_into_sync_test, the_cloud_file_is_recorded_with_its_missing_parents) {
  const std::string bytes = "cloud content";
  add_cloud_folder(L"docs2");
  add_cloud_file(L"docs2\\c.txt", sha256_hash(bytes), bytes.size());
  const auto from = source(bytes);
  // Hash and size equal those of the cloud entry. The folder docs2 exists only in the index so
  // far, so the move has to create it on disk and record its local side too.
  auto r = request_for(from, "docs2/c.txt", boost::make_shared<digest>(sha256_hash(bytes), bytes.size()));
  EXPECT_EQ(core->sync_folder / L"docs2" / L"c.txt", core->move_and_start_sync_locked(r));
  EXPECT_EQ(bytes, test::temp_folder::read_file(core->sync_folder / L"docs2" / L"c.txt"));
  const auto file = entry(L"docs2\\c.txt");
  ASSERT_NE(core->trinity_index->store.end(), file);
  EXPECT_FALSE(file->second.local.is_null());
  EXPECT_EQ(sha256_hash(bytes), file->second.local_sha256());
  const auto parent = entry(L"docs2");
  ASSERT_NE(core->trinity_index->store.end(), parent);
  EXPECT_TRUE(parent->second.local_is_directory());
}

TEST_F(move_into_sync_test, targets_outside_the_sync_folder_are_refused) {
  // The climbing targets go down one level and up two, ending above the sync folder; both kinds of
  // slash are tried. The others are absolute, a network share, or name no file at all.
  const char* targets[] = {"../evil.txt", "docs/../../evil.txt", "C:/evil.txt", "/evil.txt", "\\\\host\\share\\x",
                           "docs\\..\\..\\evil.txt", ""};
  for (const char* target : targets) {
    const auto from = source("x");
    auto r = request_for(from, target);
    EXPECT_TRUE(core->move_and_start_sync_locked(r).empty()) << target;
    EXPECT_TRUE(r.error) << target;
    EXPECT_TRUE(boost::filesystem::exists(from)) << target;
  }
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"evil.txt"));
}

TEST_F(move_into_sync_test, url_questions) {
  add_cloud_file(L"k.txt", sha256_hash("k"), 1);
  EXPECT_TRUE(core->url_is_known("k.txt"));
  EXPECT_FALSE(core->url_is_known("nothing.txt"));
  EXPECT_EQ(26u, core->url_content_id("k.txt").size());
  EXPECT_EQ("", core->url_content_id("nothing.txt"));
  EXPECT_EQ("", core->url_content_id(""));
  // The entry for k.txt stays in the index, yet it stops being known, so a false answer can also
  // mean that the index is not ready.
  core->trinity_index->loaded = false;
  // The root is known even before the index is ready.
  EXPECT_TRUE(core->url_is_known(""));
  EXPECT_FALSE(core->url_is_known("k.txt"));
  // A known digest waits for the index.
  const auto from = source("x");
  auto r = request_for(from, "x.txt", boost::make_shared<digest>(sha256_hash("x"), 1));
  EXPECT_TRUE(core->move_and_start_sync_locked(r).empty());
  EXPECT_TRUE(boost::filesystem::exists(from));
}

}  // namespace sarvel::core::detail
