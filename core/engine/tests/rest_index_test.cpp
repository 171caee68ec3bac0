/*
 * Drives the engine's REST index path by hand: snapshots, delta pages and attribute updates go
 * straight into the engine's entry points, with no cloud behind them. Data that is accepted is
 * handed to an index task, and run() then carries it into trinity_index and moves
 * current_revision. The log therefore tells what was decided at once, while the index tells what
 * holds after run(). The steps of one test share one core, so the order in which they set the
 * revision, take the log and end tasks matters.
 */
#include "core/state/cloud_item.hpp"
#include "core/state/recent_list.hpp"
#include "core/util/directory_contents_item.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "core/trinity/index_stream.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {

namespace {

// Hex strings of full length, 64 digits for SHA-256 and 32 for MD5, so they pass as valid hashes.
// A test spoils one of the two by passing "" or "zz" instead.
const std::string sha_a(64, 'a');
const std::string md5_a(32, 'b');

// The child map is created even for an empty folder, because the tests dereference children
// without asking whether it is set.
cloud_item_ptr folder_item() {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_directory;
  item->children.emplace();
  return item;
}

// The resource id takes the first four digits of the hash, so sha_a gives "uid:aaaa". An empty
// hash is allowed and gives just "uid:", which lets the bad-hash case be built here too.
cloud_item_ptr file_item(const std::string& sha256, const std::string& md5, std::int64_t size,
                         std::uint64_t revision = 0) {
  auto item = boost::make_shared<cloud_item>();
  item->type = cloud_file;
  item->sha256 = sha256;
  item->md5 = md5;
  item->size = size;
  item->revision = revision;
  item->resource_id = "uid:" + sha256.substr(0, 4);
  return item;
}

bool log_has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class rest_index_test : public indexed_engine_fixture {
protected:
  rest_index_test() {
    core->use_rest_diffs = true;
    // The index tasks under test must not ask the cloud themselves.
    core->queue_root_index_request_hook = {};
  }
  // Collects the pointers first, so that a caller can end tasks in its loop without disturbing the
  // container range being walked. The container still owns the tasks: a pointer must not be used
  // after its task has ended.
  std::vector<core_impl::trinity_index_task*> index_tasks() {
    std::vector<core_impl::trinity_index_task*> found;
    for (const auto& t : boost::make_iterator_range(
             core->tasks->get<task_by_kind>().equal_range(core_impl::trinity_index_task::kind_tag())))
      found.push_back(static_cast<core_impl::trinity_index_task*>(t.get()));
    return found;
  }
  // An index task whose REST request is out.
  std::string requested_task(bool versioned) {
    // A versioned task starts from the current revision; an unversioned one gets an empty revision
    // and is the kind the snapshot test uses.
    const std::string key =
        core->create_index_task(versioned ? core->current_revision : std::string(), versioned ? 1 : 0,
                                boost::posix_time::seconds(0), std::string(), false);
    // With the flag at 1 the engine logs the task as "requested"; a task left as created is logged
    // as "enqueued", as the deltas test expects.
    static_cast<core_impl::trinity_index_task*>(core->find_task(key).get())->flag = 1;
    return key;
  }
  // A key as the lines print it: a kind's identity bytes may hold a line end.
  static std::string shown(const std::string& key) { return core_impl::printable_task_key(key); }
  // An index entry can exist while its cloud side is null, so finding the path is not enough to
  // say that the cloud has the item.
  bool has_cloud_entry(const std::string& path) {
    const auto entry = core->trinity_index->lookup_path(path);
    return entry != core->trinity_index->store.end() && !entry->second.remote.is_null();
  }
};

TEST_F(rest_index_test, snapshot_items_become_records_and_bad_items_are_skipped) {
  auto root = folder_item();
  auto docs = folder_item();
  (*docs->children)["a.txt"] = file_item(sha_a, md5_a, 10);
  (*docs->children)["bad-sha.txt"] = file_item("", md5_a, 10);
  (*docs->children)["bad-md5.txt"] = file_item(sha_a, "zz", 10);
  // Type 7 is neither the file nor the directory type, so the item must be refused before its
  // missing hashes matter.
  auto odd = boost::make_shared<cloud_item>();
  odd->type = 7;
  (*docs->children)["odd"] = odd;
  auto link = file_item(sha_a, md5_a, 0);
  link->symlink = "%disk%target";
  (*docs->children)["link"] = link;
  (*root->children)["docs"] = docs;

  index_entry_queue diff;
  core->collect_snapshot_items(*root, "12", diff);
  const std::string log_text = take_log();
  // The line end right after "sha256: " proves that the hash was printed as empty.
  EXPECT_TRUE(log_has(log_text, "Index docs/bad-sha.txt error: invalid hashes, md5: " + md5_a + ", sha256: \n"))
      << log_text;
  EXPECT_TRUE(log_has(log_text, "Index docs/bad-md5.txt error: invalid hashes, md5: zz, sha256: " + sha_a))
      << log_text;
  EXPECT_TRUE(log_has(log_text, "Index docs/odd error: unknown type")) << log_text;

  // Each queue entry holds a folder path and the records of its direct children, so the full path
  // is joined here: "docs" and "a.txt" give "docs/a.txt", while the root's empty path adds no
  // leading slash.
  std::map<std::string, trinity_item::remote_item> records;
  while (!diff.empty()) {
    index_entry& e = diff.front();
    if (e.children)
      for (const auto& child : *e.children) records[e.path.empty() ? child.first : e.path + "/" + child.first] = child.second;
    diff.pop();
  }
  // Left are docs, docs/a.txt and docs/link; the three bad items are gone. The count has to come
  // first and has to stop the test, since records[...] below would quietly insert a missing path.
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ(item_kind_word::kind_directory, records["docs"].kind.kind());
  EXPECT_EQ(item_kind_word::kind_file, records["docs/a.txt"].kind.kind());
  EXPECT_EQ(10u, records["docs/a.txt"].size);
  // The items were built with revision 0, so the tag "12" can only come from the argument of
  // collect_snapshot_items.
  EXPECT_EQ("12", std::string(records["docs/a.txt"].identity.version_tag));
  // The file key is the MD5 of the resource id without its "uid:" prefix, here of "aaaa".
  EXPECT_EQ(md5_of_string(sha_a.substr(0, 4)), records["docs/a.txt"].identity.file_key);
  // A zero-size file with a link text is a link.
  EXPECT_EQ(item_kind_word::kind_link, records["docs/link"].kind.kind());
}

// A delta page can be applied when its start is not above the revision the index has, or will have
// once pending diffs are in. A current revision that is empty or not a number accepts no page.
TEST_F(rest_index_test, revisions_compare_as_numbers) {
  const struct {
    const char* current;
    std::uint64_t start;
    bool pending;
    bool applicable;
  } cases[] = {
      {"12", 13, false, false}, {"12", 12, false, true}, {"12", 11, false, true},
      // As text "10" sorts before "9", and "100" before "12".
      {"9", 10, false, false},  {"12", 100, false, false},
      {"", 5, false, false},    {"not a number", 5, false, false},
      // A pending diff that reaches the start lets the page follow it.
      {"9", 10, true, true},
  };
  for (const auto& c : cases) {
    core->current_revision = c.current;
    core->pending_index_diffs.clear();
    // The diff is empty on purpose: its key, 10, is what lets a page starting at 10 follow while
    // the current revision is still 9.
    if (c.pending) core->pending_index_diffs[10].push_back(core_impl::index_diff());
    EXPECT_EQ(c.applicable, core->deltas_applicable(c.start)) << c.current << " from " << c.start;
  }
  core->pending_index_diffs.clear();
  // This is 2^64, one more than 64 bits can hold, so parsing must yield no value instead of
  // wrapping to 0. The largest value that fits is checked next.
  EXPECT_FALSE(core_impl::parse_revision("18446744073709551616"));
  EXPECT_EQ(std::uint64_t(18446744073709551615ull), *core_impl::parse_revision("18446744073709551615"));
}

TEST_F(rest_index_test, snapshot_ignored_or_applied_by_one_task) {
  // Not above the current revision, empty, no index task: nothing to do. 10 is above 9 as a number.
  const struct {
    const char* current;
    std::uint64_t revision;
    bool ignored;
  } cases[] = {{"10", 10, true}, {"11", 10, true}, {"9", 10, false}};
  for (const auto& c : cases) {
    core->current_revision = c.current;
    // Emptied for each case, so that the check on pending diffs below speaks of this snapshot
    // alone.
    core->pending_index_diffs.clear();
    take_log();
    core->on_index_snapshot(true, folder_item(), c.revision);
    const std::string log_text = take_log();
    EXPECT_EQ(c.ignored, log_has(log_text, "Index ignore snapshot: current version is actual"))
        << c.current << log_text;
    EXPECT_EQ(c.ignored, core->pending_index_diffs.empty()) << c.current;
    // An index task left over from one case would itself be a reason not to ignore the next
    // snapshot.
    for (auto* t : index_tasks()) core->end_task(t->key(), 2);
  }

  // Two requested tasks: the first found takes the data, the other is stopped. The task
  // container does not keep the order the tasks were made in.
  core->current_revision = "9";
  core->pending_index_diffs.clear();
  std::string first = requested_task(false);
  std::string second = requested_task(false);
  auto root = folder_item();
  (*root->children)["a.txt"] = file_item(sha_a, md5_a, 3);
  take_log();
  core->on_index_snapshot(true, root, 10);
  std::string log_text = take_log();
  const std::size_t found_first = log_text.find("Index found requested task " + shown(first) + "\n");
  const std::size_t found_second = log_text.find("Index found requested task " + shown(second) + "\n");
  // Both positions must be real before they are compared, as npos is the largest value and would
  // pass for "found later".
  ASSERT_NE(std::string::npos, found_first) << log_text;
  ASSERT_NE(std::string::npos, found_second) << log_text;
  // From here on, first names the task whose line came first in the log, whichever was created
  // first.
  if (found_second < found_first) std::swap(first, second);
  EXPECT_TRUE(log_has(log_text, "Index on snapshot revision 10\n")) << log_text;
  EXPECT_TRUE(log_has(log_text, "Index using requested task " + shown(first) + "\n")) << log_text;
  EXPECT_TRUE(log_has(log_text, "Index stopping task " + shown(second) + "\n")) << log_text;
  // The spare task is gone as soon as the snapshot call returns, before run() has done any work.
  EXPECT_FALSE(core->find_task(second));
  run();
  EXPECT_TRUE(has_cloud_entry("a.txt"));
  EXPECT_EQ("10", core->current_revision);
  // log_text was taken before run(), so this speaks only of the choice made during the snapshot
  // call.
  EXPECT_FALSE(log_has(log_text, "Index stopping task " + shown(first) + "\n")) << log_text;
}

TEST_F(rest_index_test, deltas_follow_the_revision_and_a_failure_takes_nothing) {
  core->current_revision = "9";
  auto root = folder_item();
  (*root->children)["a.txt"] = file_item(sha_a, md5_a, 3);
  // The snapshot is at the current revision but not empty, so it is applied and not ignored; it
  // gives the deltas below a file to delete.
  core->on_index_snapshot(true, root, 9);
  run();
  ASSERT_TRUE(has_cloud_entry("a.txt"));

  // An enqueued versioned task and a failed page: nothing taken, nothing stopped.
  const std::string waiting =
      core->create_index_task(core->current_revision, 1, boost::posix_time::seconds(0), std::string(), false);
  take_log();
  core->on_index_deltas(false, cloud_change_map(), 0, 0, 500);
  std::string log_text = take_log();
  EXPECT_TRUE(log_has(log_text, "Index on deltas with error, http status = 500")) << log_text;
  EXPECT_TRUE(log_has(log_text, "Index found enqueued task " + shown(waiting) + "\n")) << log_text;
  EXPECT_FALSE(log_has(log_text, "Index stopping task")) << log_text;
  EXPECT_TRUE(core->find_task(waiting));

  // A page from 9 to 10 crosses the digit boundary and is applied by that task.
  cloud_change_map changes;
  // Both changes carry revision 10 and both must take effect, so the map has to keep equal keys.
  // An item pointer that is null means the path was deleted.
  changes.emplace(10, std::make_pair(std::string("b.txt"), file_item(sha_a, md5_a, 4, 10)));
  changes.emplace(10, std::make_pair(std::string("a.txt"), cloud_item_ptr()));
  // The page's end revision comes before its start: this one leads from 9 to 10.
  core->on_index_deltas(true, changes, 10, 9, 0);
  log_text = take_log();
  EXPECT_TRUE(log_has(log_text, "Index using enqueued task " + shown(waiting) + "\n")) << log_text;
  run();
  EXPECT_TRUE(has_cloud_entry("b.txt"));
  EXPECT_FALSE(has_cloud_entry("a.txt"));
  EXPECT_EQ("10", core->current_revision);

  // From 100 while at 10: unappliable (as text "100" would sort before "12").
  changes.clear();
  changes.emplace(101, std::make_pair(std::string("c.txt"), file_item(sha_a, md5_a, 4, 101)));
  core->on_index_deltas(true, changes, 101, 100, 0);
  log_text = take_log();
  EXPECT_TRUE(log_has(log_text, "Index ignore unappliable deltas from 100 to 101")) << log_text;
  // Runs the engine once more, so that a wrongly queued change would have had its chance to show
  // up.
  run();
  EXPECT_FALSE(has_cloud_entry("c.txt"));

  // Empty deltas at the current revision with no task in flight.
  for (auto* t : index_tasks()) core->end_task(t->key(), 2);
  core->on_index_deltas(true, cloud_change_map(), 10, 10, 0);
  EXPECT_TRUE(log_has(take_log(), "Index ignore empty deltas: current version is actual"));
}

// Attributes travel apart from the index records: they are applied at once when their revision is
// reached, and otherwise held until an index update gets there.
TEST_F(rest_index_test, rest_attributes_reach_the_index_and_the_recent_files_list) {
  const auto list = boost::make_shared<recent_list>(20, 6, io);
  core->set_recent_list(list);
  core->current_revision = "9";
  auto root = folder_item();
  auto docs = folder_item();
  (*docs->children)["a.txt"] = file_item(sha_a, md5_a, 3);
  (*docs->children)["b.txt"] = file_item(sha_a, md5_a, 4);
  (*root->children)["docs"] = docs;
  core->on_index_snapshot(true, root, 9);
  run();
  ASSERT_TRUE(has_cloud_entry("docs/a.txt"));
  // Without a modified time nothing is recent yet.
  EXPECT_TRUE(list->export_items()->empty());

  const boost::posix_time::ptime when(boost::gregorian::date(2026, 3, 4), boost::posix_time::hours(5));
  (*docs->children)["a.txt"]->modified = when;
  (*docs->children)["a.txt"]->public_url = "https://example.invalid/p/a";
  // The tree holds pointers to the same items, so the time and link set on a.txt above are seen
  // through root. Revision "9" is the current one, hence no run() is needed.
  core->apply_cloud_attributes(root, "9");
  const auto a = core->trinity_index->lookup_path("docs/a.txt");
  EXPECT_EQ(when, a->second.modified);
  EXPECT_TRUE(a->second.mark) << "the public link marks the entry";
  const auto items = list->export_items();
  ASSERT_EQ(1u, items->count("docs/a.txt"));
  EXPECT_EQ(1, items->at("docs/a.txt")->published);

  // Seen at a revision the index has not reached: applied when it does.
  const boost::posix_time::ptime later = when + boost::posix_time::hours(1);
  // The index is at 9, so this update for "10" must wait and b.txt stays without a time.
  core->on_cloud_attributes("docs/b.txt", later, false, "10");
  EXPECT_TRUE(core->trinity_index->lookup_path("docs/b.txt")->second.modified.is_not_a_date_time());
  const std::string waiting =
      core->create_index_task(core->current_revision, 1, boost::posix_time::seconds(0), std::string(), false);
  cloud_change_map changes;
  // The page touches only c.txt, so the time found on b.txt afterwards can only come from the
  // update held back above.
  changes.emplace(10, std::make_pair(std::string("docs/c.txt"), file_item(sha_a, md5_a, 5, 10)));
  core->on_index_deltas(true, changes, 10, 9, 0);
  run();
  ASSERT_TRUE(has_cloud_entry("docs/c.txt"));
  EXPECT_EQ(later, core->trinity_index->lookup_path("docs/b.txt")->second.modified);
  EXPECT_EQ(1u, list->export_items()->count("docs/b.txt"));
  // The waiting task took the page and ended with it.
  EXPECT_FALSE(core->find_task(waiting));
}

}  // namespace sarvel::core::detail
