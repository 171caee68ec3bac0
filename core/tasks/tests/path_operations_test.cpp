/*
 * Checks how the engine handles work by path: finding and interrupting tasks at or below a folder,
 * queuing deletes and pending tasks under unique keys, and settling conflicts by renaming or
 * deleting one side. Tests put items into the index and tasks into the task table, act on a path,
 * and read back keys, kinds and flags. Items start with both low flag bits set; a rename or delete
 * takes one of them away and adds a mark of its own. Tables that try several cases on one engine
 * cancel the leftover tasks first.
 */
#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "core/util/text.hpp"
#include "tools/test_support/wine.hpp"

#include <fstream>

namespace sarvel::core::detail {
namespace {

class path_operations_test : public engine_fixture {
protected:
  path_operations_test() {
    boost::filesystem::create_directories(core->sync_folder);
    core->trinity_index->loaded = true;
    core->trinity_index->store.end()->second.flags = 0x3;
  }
  // Makes an item with a local side only; the tests need no file on disk for it. The cast selects
  // the record constructor that takes a size, as opposed to the bool one that makes a directory.
  trinity::iterator add_item(const wchar_t* p, bool directory = false) {
    trinity_item::local_item local;
    local.record = directory ? file_record(true) : file_record(std::uint64_t(4));
    trinity_item item(local);
    item.flags = 0x3;
    return core->trinity_index->insert_path(boost::filesystem::path(p), item);
  }
  // A missing entry reads as all bits set. A comparison with an exact value then fails as it
  // should, but a test of a single bit would see that bit as set.
  std::uint32_t flags_of(const wchar_t* p) const {
    auto entry = core->trinity_index->store.find(boost::filesystem::path(p));
    return entry == core->trinity_index->store.end() ? 0xFFFFFFFFu : entry->second.flags;
  }
  // The task behind each key is used unchecked, so the keys must belong to tasks that are still in
  // the table.
  std::set<std::string> paths_of(const std::set<std::string>& keys) const {
    std::set<std::string> paths;
    for (const std::string& key : keys) paths.insert(path_to_utf8(core->find_task(key)->path()));
    return paths;
  }
};

// Case variants interleave in the path order: "Docs", "docs", "Docs\x", "docs\y".
TEST_F(path_operations_test, finds_tasks_under_a_path_across_case_variants) {
  // "Docsa" and "Doc" are there because they resemble "Docs" as text without lying below it; a
  // comparison by string prefix would wrongly take in "Docsa".
  for (const wchar_t* p : {L"Docs", L"docs", L"Docs\\x", L"docs\\y", L"Docs\\z\\w", L"Docsa", L"Doc"})
    queue<core_impl::upload_task>(boost::filesystem::path(p), core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                  *core->upload_progress, upload_delta_base());
  queue<core_impl::download_task>(boost::filesystem::path(L"Docs\\d"), 1u, md5_hash(), sha256_hash(),
                                  *core->download_progress, boost::optional<sha256_hash>());
  struct case_row {
    const wchar_t* base;
    bool include_self;
    std::set<std::string> expected;
  };
  // Names must match in letter case, so "DOCS" finds nothing although two variants exist, and
  // "Docs" never picks up docs\y. The empty base covers the whole tree.
  const case_row rows[] = {
      {L"Docs", true, {"Docs", "Docs/x", "Docs/z/w", "Docs/d"}},
      {L"Docs", false, {"Docs/x", "Docs/z/w", "Docs/d"}},
      {L"docs", true, {"docs", "docs/y"}},
      {L"DOCS", true, {}},
      {L"", true, {"Docs", "docs", "Docs/x", "docs/y", "Docs/z/w", "Docsa", "Doc", "Docs/d"}},
  };
  for (const case_row& row : rows) {
    std::set<std::string> keys;
    // An empty kind set does not filter: uploads and the download are found alike. The return
    // value only tells whether anything matched.
    const bool any = core->find_tasks_under(keys, row.base, core_impl::kind_set(), row.include_self);
    EXPECT_EQ(row.expected, paths_of(keys)) << path_to_utf8(row.base);
    EXPECT_EQ(!row.expected.empty(), any);
  }
  std::set<std::string> uploads;
  // Work that changes the cloud means the uploads here, and work that changes the local side means
  // the download, so the two searches split the same subtree between them.
  core->find_cloud_change_tasks(uploads, L"Docs", true);
  EXPECT_EQ((std::set<std::string>{"Docs", "Docs/x", "Docs/z/w"}), paths_of(uploads));
  std::set<std::string> downloads;
  core->find_local_change_tasks(downloads, L"Docs", true);
  EXPECT_EQ((std::set<std::string>{"Docs/d"}), paths_of(downloads));
}

TEST_F(path_operations_test, finds_moves_by_target_path) {
  // The target comes before the source in the constructor: this moves old\a to new\b.
  const std::string move = core->queue_task(boost::make_shared<core_impl::local_move_task>(
      recording_start(), "m", boost::filesystem::path(L"new\\b"), boost::filesystem::path(L"old\\a"), 0));
  std::set<std::string> keys;
  // The move is found below "new", so the search looks at target paths too and not just at the
  // path a task is keyed by.
  EXPECT_TRUE(core->find_local_change_tasks(keys, L"new", false));
  EXPECT_EQ(std::set<std::string>{move}, keys);
  EXPECT_EQ(move, core->find_target_task_key(L"new\\b", core_impl::local_move_task::kind_tag()));
  // Both lookups are exact in letter case and in kind, and answer with an empty key when nothing
  // fits.
  EXPECT_EQ("", core->find_target_task_key(L"new\\B", core_impl::local_move_task::kind_tag()));
  EXPECT_EQ(move, core->find_task_key(L"old\\a", core_impl::local_move_task::kind_tag()));
  EXPECT_EQ("", core->find_task_key(L"old\\a", core_impl::local_delete_task::kind_tag()));
}

TEST_F(path_operations_test, interrupts_by_kind_group) {
  struct mask_row {
    // Bit 1 ends downloads, bit 2 uploads and bit 4 digests. Bits add up: 3 leaves just the
    // digest, and 7 leaves nothing.
    std::uint32_t mask;
    std::set<std::string> left;
  };
  const mask_row rows[] = {
      {1, {"d/upload", "d/digest"}},
      {2, {"d/download", "d/digest"}},
      {4, {"d/upload", "d/download"}},
      {3, {"d/digest"}},
      {7, {}},
  };
  for (const mask_row& row : rows) {
    core->cancel_tasks(true);
    queue<core_impl::upload_task>(boost::filesystem::path(L"d\\upload"), core_impl::task_local_item(), md5_hash(),
                                  sha256_hash(), *core->upload_progress, upload_delta_base());
    queue_download(L"d\\download", 1, sha256_hash());
    queue_digest(L"d\\digest", 1);
    // Lies outside "d" and must survive every mask, including 4 and 7, which end digests.
    queue_digest(L"other", 1);
    core->interrupt_tasks(L"d", row.mask);
    std::set<std::string> keys;
    core->find_tasks_under(keys, L"d", core_impl::kind_set(), true);
    EXPECT_EQ(row.left, paths_of(keys)) << row.mask;
    EXPECT_TRUE(core->find_task(core_impl::make_task_key(core_impl::digest_task::kind_tag(), L"other")));
  }
}

TEST_F(path_operations_test, unique_keys_step_past_interrupted_tasks) {
  const boost::filesystem::path p(L"x\\a.txt");
  const std::string first = core->request_remote_delete(p, false);
  EXPECT_EQ(core_impl::make_task_key(core_impl::remote_delete_task::kind_tag(), std::string("x/a.txt")), first);
  EXPECT_EQ(first, core->request_remote_delete(p, false));  // still queued: the same task
  auto t = core->find_task(first);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->is_delayed());
  ASSERT_TRUE(t->wake_time());
  EXPECT_NEAR(1000, (*t->wake_time() - core_impl::now()).total_milliseconds(), 200);
  // The first delete runs and is interrupted while it finishes.
  core->requeue_delayed_task(first);
  // Puts the task into the running state. Ending it then only marks it as interrupted, and it
  // stays in the table under its key until the asynchronous part is done.
  core->begin_async(first, [] {});
  core->end_task(first, 2);
  ASSERT_TRUE(core->find_task(first)->is_interrupted());
  const std::string second = core->request_remote_delete(p, false);
  EXPECT_NE(first, second);
  // The plain key is still occupied by the interrupted task, so the next one is built from that
  // key in place of the path. Both tasks exist side by side, and the new delete is not swallowed
  // by the old one.
  EXPECT_EQ(core_impl::make_task_key(core_impl::remote_delete_task::kind_tag(), first), second);
  EXPECT_EQ(2u, core->tasks->size());
}

TEST_F(path_operations_test, cloud_delete_marks_the_item_until_the_last_holder_ends) {
  add_item(L"f.txt");
  const std::string key = core->request_remote_delete(L"f.txt", false);
  // From 0x3 the delete takes away bit 0x2 and adds the mark 0x400, giving 0x401.
  EXPECT_EQ(0x1u | 0x400u, flags_of(L"f.txt"));
  const std::string pending = core->queue_pending_task(L"f.txt", std::string(), pending_entry::fixed(0));
  // The order matters: with the delete gone first, the mark can only remain because of the pending
  // task.
  core->end_task(key, 2);
  EXPECT_TRUE(flags_of(L"f.txt") & 0x400);  // the pending task still holds the mark
  core->end_task(pending, 2);
  EXPECT_FALSE(flags_of(L"f.txt") & 0x400);
}

TEST_F(path_operations_test, pending_task_is_queued_once_and_records_the_index_version) {
  add_item(L"p");
  core->trinity_index->index_version = "41";
  const std::string key = core->queue_pending_task(L"p", std::string(), pending_entry::fixed(1));
  auto& pending = static_cast<core_impl::pending_task&>(*core->find_task(key));
  // A value the second call has to wipe. Queuing the same path again returns the existing task but
  // sets word1 back to 0.
  pending.word1 = 7;
  EXPECT_EQ(key, core->queue_pending_task(L"p", std::string(), pending_entry::fixed(1)));
  EXPECT_EQ(1u, core->tasks->size());
  EXPECT_EQ(0u, pending.word1);
  // The entry keeps the index version that was current when the task was queued.
  EXPECT_EQ("41", core->trinity_index->store.find(L"p")->second.first_pending_text());
  EXPECT_TRUE(core->trinity_index->has_pending_key(L"p", pending_entry::fixed(1)));

  EXPECT_TRUE(core->ensure_pending_task(L"p", std::string()));
  // The task was already there, so ensuring it adds a second entry to the index beside fixed(1)
  // and creates no new task.
  EXPECT_TRUE(core->trinity_index->has_pending_key(L"p", pending_entry::fixed(2)));
  EXPECT_TRUE(pending.is_delayed());

  core->extend_pending_task(L"p", std::string());
  EXPECT_EQ(1u, pending.word2);
  // Ends the task together with its index entries; an entry left behind would still hold the path
  // as pending.
  core->end_pending_tasks(L"p");
  EXPECT_FALSE(core->find_task(key));
  EXPECT_FALSE(core->trinity_index->has_pending_entries(L"p"));

  core->queue_pending_pair(L"p", L"q\\r", std::string(), pending_entry::fixed(1));
  const std::string second = core->find_task_key(L"q\\r", core_impl::pending_task::kind_tag());
  // The pair shares a dependency but not its end: finishing everything below "q" removes the
  // second task, while the one for "p" stays.
  EXPECT_TRUE(core->dependency_exists(second, key));
  EXPECT_TRUE(core->trinity_index->has_pending_key(L"q\\r", pending_entry::fixed(0)));
  core->end_pending_tasks_below(L"q");
  EXPECT_FALSE(core->find_task(second));
  EXPECT_TRUE(core->find_task(key));
}

TEST_F(path_operations_test, conflict_copies_take_a_name_free_in_the_index_and_on_disk) {
  add_item(L"d", true);
  add_item(L"d\\a.txt");
  add_item(L"d\\a (1).txt");
  core->direction_mask = 1;
  const std::string key = core->resolve_conflict(L"d\\a.txt", true);
  auto move = core->find_task(key);
  ASSERT_TRUE(move);
  EXPECT_EQ(core_impl::local_move_task::kind_tag(), move->kind());
  // "a (1).txt" exists only in the index, and that alone is enough to make the number move on to
  // 2.
  EXPECT_EQ(L"d\\a (2).txt", move->target_path().native());
  EXPECT_EQ(1, static_cast<core_impl::local_move_task&>(*move).conflict_rename);
  // The mirror image of a cloud change: the local move takes away bit 0x1 and adds 0x200, turning
  // 0x3 into 0x202.
  EXPECT_EQ(0x2u | 0x200u, flags_of(L"d\\a.txt"));

  // A name the disk already holds (unknown to the index) is never taken.
  boost::filesystem::create_directories(core->sync_folder / L"e");
  std::ofstream(core->sync_folder / L"e" / L"b (1).txt") << "x";
  // Differs from the candidate "b (2).txt" in letter case and still blocks it, since both would
  // name the same file on disk. That leaves 3 as the first free number.
  std::ofstream(core->sync_folder / L"e" / L"B (2).txt") << "x";
  add_item(L"e", true);
  add_item(L"e\\b.txt");
  const auto cloud = core->find_task(core->rename_cloud_copy(L"e\\b.txt", false));
  ASSERT_TRUE(cloud);
  EXPECT_EQ(core_impl::remote_move_task::kind_tag(), cloud->kind());
  EXPECT_EQ(L"e\\b (3).txt", cloud->target_path().native());
  EXPECT_TRUE(cloud->is_delayed());
  EXPECT_EQ(0x1u | 0x400u, flags_of(L"e\\b.txt"));
}

// "stem (N).ext" of a name at the limit would not fit: the stem gives way.
TEST_F(path_operations_test, conflict_copies_of_names_at_the_limit_fit) {
  const std::wstring smile = L"\U0001F600";  // two UTF-16 units, one character
  // The suffix " (2)" takes 4 units. In the file case 251 + 4 = 255 is full, so the stem shrinks
  // to 247 and 247 + 4 + 4 is 255 again. A name that already ends in a number has it raised to 3,
  // without a second suffix.
  const struct {
    const char* name;
    std::wstring path;
    bool directory;
    std::wstring target;
  } cases[] = {
      {"file", std::wstring(251, L'f') + L".txt", false, std::wstring(247, L'f') + L" (2).txt"},
      {"folder", std::wstring(255, L'd'), true, std::wstring(251, L'd') + L" (2)"},
      {"numbered file", std::wstring(247, L'n') + L" (2).txt", false, std::wstring(247, L'n') + L" (3).txt"},
      {"short name", L"s.txt", false, L"s (2).txt"},
      {"characters of two units", L"w" + [&] {
         // One unit for the "w" and 127 pairs make 255. Giving up two whole characters leaves 251,
         // and the suffix fills it to 255 with no pair split.
         std::wstring s;
         for (int i = 0; i < 127; ++i) s += smile;
         return s;
       }(), false, L"w" + [&] {
         std::wstring s;
         for (int i = 0; i < 125; ++i) s += smile;
         return s + L" (2)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.path.size(), longest_file_name);
    add_item(c.path.c_str(), c.directory);
    const boost::filesystem::path copy = core->free_conflict_path(c.path, c.directory);
    // Only the two-unit case gets here: its target has 1 + 125 * 4 + 4 = 505 bytes in UTF-8,
    // whereas the ASCII targets have as many bytes as units and stay within the limit.
    if (sarvel::test::running_under_wine() && wide_to_utf8(c.target).size() > longest_file_name) {
      // Wine keeps names on a host volume of 255 bytes a name: GetFileAttributesW
      // does not answer "not found" for a longer one, so no name is free there.
      EXPECT_TRUE(copy.empty()) << "Wine now tells a free name of " << wide_to_utf8(c.target).size() << " bytes";
      continue;
    }
    EXPECT_EQ(copy.native(), c.target);
    EXPECT_LE(copy.native().size(), longest_file_name);
  }
}

TEST_F(path_operations_test, conflict_policy_picks_the_settling_task) {
  // "dir" exists on disk and "f" does not, which matches the directory flags 1 and 0 expected
  // below.
  boost::filesystem::create_directories(core->sync_folder / L"dir");
  struct policy_row {
    std::uint32_t mask;
    const wchar_t* path;
    core_impl::kind_type kind;
    std::int32_t option;  // delete tasks: the directory flag
  };
  // Mask 1 alone renamed the local file in the conflict copy test; together with 4 the local side
  // is deleted instead, and 2 with 4 deletes the cloud side. With no bit set, a resolve task is
  // queued; its -1 is never compared.
  const policy_row rows[] = {
      {1 | 4, L"dir", core_impl::local_delete_task::kind_tag(), 1},
      {2 | 4, L"f", core_impl::remote_delete_task::kind_tag(), 0},
      {0, L"f", core_impl::resolve_task::kind_tag(), -1},
  };
  for (const policy_row& row : rows) {
    core->cancel_tasks(true);
    core->direction_mask = row.mask;
    auto t = core->find_task(core->resolve_conflict(row.path, false));
    ASSERT_TRUE(t) << row.mask;
    EXPECT_EQ(row.kind, t->kind());
    if (row.kind == core_impl::local_delete_task::kind_tag())
      EXPECT_EQ(row.option, static_cast<core_impl::local_delete_task&>(*t).option);
    if (row.kind == core_impl::remote_delete_task::kind_tag())
      EXPECT_EQ(row.option, static_cast<core_impl::remote_delete_task&>(*t).option);
  }
  // Without a policy and with interrupt first, the work on both sides ends; background work stays.
  core->cancel_tasks(true);
  core->direction_mask = 0;
  queue_download(L"f\\x", 1, sha256_hash());
  queue<core_impl::upload_task>(boost::filesystem::path(L"f\\y"), core_impl::task_local_item(), md5_hash(),
                                sha256_hash(), *core->upload_progress, upload_delta_base());
  const std::string digest = queue_digest(L"f\\z", 1);
  const std::string resolve = core->resolve_conflict(L"f", true);
  EXPECT_TRUE(core->find_task(digest));
  EXPECT_TRUE(core->find_task(resolve));
  // The digest and the resolve task make two, so both the download and the upload below "f" are
  // gone.
  EXPECT_EQ(2u, core->tasks->size());
}

}  // namespace
}  // namespace sarvel::core::detail
