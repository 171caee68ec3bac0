/*
 * Hands single events to the core's action callback for index items built by hand, and checks
 * which tasks are queued, what they wait for and how the items' flags change. An item joins what
 * the last sync left with what the disk and the cloud hold now, so a test sets up a situation by
 * choosing which of these are present. Some tests go through a listing or a full reduce instead,
 * so that the index produces the events itself. Hooks replace calls into other parts of the core
 * and record them. Tests with several rows cancel the tasks between rows, but index entries stay,
 * so most rows use paths of their own.
 */
#include "core/fs/path_rules.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

// Both hashes repeat the same byte, so two items have equal content exactly when they were given
// the same number.
digests_ptr actions_test_digests(unsigned char b) {
  content_digests d;
  std::memset(d.md5.data(), b, md5_hash::size());
  std::memset(d.sha256.data(), b, sha256_hash::size());
  return digests_ptr(d);
}

md5_hash actions_test_key(unsigned char b) {
  md5_hash key;
  std::memset(key.data(), b, md5_hash::size());
  return key;
}

// Size 4 fits the four bytes that write_file puts on disk. The volume serial is fixed, so the id
// alone decides whether two items claim the same local file. A folder gets no digests, and its
// content argument is ignored.
trinity_item::local_item actions_test_local(unsigned char content, std::uint32_t id, bool directory = false) {
  trinity_item::local_item l;
  l.record = directory ? file_record(true) : file_record(std::uint64_t(4));
  // A file is kind 1 with bit 1 set (value 2), a folder kind 2 with bit 2 set (value 4).
  l.record.kind_word.assign(directory ? 2 : 1, directory ? 4 : 2);
  l.record.id.volume_serial = 7;
  l.record.id.index_low = id;
  l.record.write_time = 1;
  if (!directory) l.digests = actions_test_digests(content);
  return l;
}

// Kind 2 is a folder and kind 1 a file. The key is the cloud's identity of the item: two paths
// with the same key are the same cloud file seen in two places.
trinity_item::remote_item actions_test_remote(unsigned char content, unsigned char key, bool directory = false) {
  if (directory) return trinity_item::remote_item(actions_test_key(key), "", 2, 0, "9");
  return trinity_item::remote_item(actions_test_key(key), "", 1, 0, "9", 4, actions_test_digests(content));
}

// Sets up a loaded index in which both sides count as known, so that an event leads to a decision
// at once. It does not run the queued tasks; the tests look at them in the task table.
class trinity_actions_test : public engine_fixture {
protected:
  trinity_actions_test() {
    boost::filesystem::create_directories(core->sync_folder);
    core->setup_trinity();
    index().loaded = true;
    index().set_start_flags(true, true, true);
    // The end of this store is the root entry and may be dereferenced. In the flags, 0x1 stands
    // for the local side being granted and 0x2 for the cloud side.
    index().store.end()->second.flags = 0x3;
    // A listing is recorded and not queued. Recursive ones get the suffix " r", so a test that
    // expects plain "d" also checks that the listing was not recursive.
    core->queue_trinity_listing_hook = [this](const boost::filesystem::path& p, bool recursive,
                                              const core_impl::duration&) {
      listings.push_back(path_to_utf8(p) + (recursive ? " r" : ""));
    };
  }
  trinity& index() { return *core->trinity_index; }
  // An item in sync on both sides, as after an earlier run.
  trinity::iterator synced(const wchar_t* p, unsigned char content, std::uint32_t id, unsigned char key,
                           bool directory = false) {
    trinity_item item;
    item.synced.reset(new trinity_item::synced_item(actions_test_local(content, id, directory),
                                                    actions_test_remote(content, key, directory).identity));
    // The markers say that each side is still as the synced item describes it. A test makes a side
    // "gone" by resetting its view.
    item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    auto entry = index().insert_path(boost::filesystem::path(p), item);
    // Enters the item in the lookups by identity, which the search for a move's other half needs.
    // A test that changes a view afterwards may have to index the entry again.
    index().index_entry(entry);
    return entry;
  }
  // The flags are set after the insert, so the entry is granted on both sides whatever the item
  // carried.
  trinity::iterator put(const wchar_t* p, const trinity_item& item) {
    auto entry = index().insert_path(boost::filesystem::path(p), item);
    entry->second.flags = 0x3;
    index().index_entry(entry);
    return entry;
  }
  // Has neither a synced state nor a cloud view, which makes it an item new on the disk.
  trinity::iterator local_only(const wchar_t* p, unsigned char content, std::uint32_t id, bool directory = false) {
    return put(p, trinity_item(actions_test_local(content, id, directory)));
  }
  // The mirror case: new in the cloud, with nothing on the disk and no synced state.
  trinity::iterator cloud_only(const wchar_t* p, unsigned char content, unsigned char key, bool directory = false) {
    return put(p, trinity_item(actions_test_remote(content, key, directory)));
  }
  // Creates the parent folders as well. The stream is a temporary, so the file is written and
  // closed when the statement ends.
  void write_file(const wchar_t* p) {
    boost::filesystem::create_directories((core->sync_folder / p).parent_path());
    std::ofstream(core->sync_folder / p) << "data";
  }
  // Goes straight to the callback, without a reduce that would choose the event itself.
  void act(trinity::const_iterator entry, trinity::event code) { core->action_callback(entry, code); }
  std::size_t count_kind(core_impl::kind_type kind) const { return core->tasks->get<task_by_kind>().count(kind); }
  // Gives null both for no task and for several, so a test that asserts the result also checks
  // that there is exactly one.
  boost::shared_ptr<core_impl::task> only(core_impl::kind_type kind) const {
    auto range = core->tasks->get<task_by_kind>().equal_range(kind);
    if (range.first == range.second || std::next(range.first) != range.second) return nullptr;
    return *range.first;
  }

  std::vector<std::string> listings;
};

// Bit 1 of the mask drops uploads and bit 2 drops downloads; mask 0 lets both through.
TEST_F(trinity_actions_test, direction_mask_drops_the_codes_of_a_forbidden_side) {
  struct mask_row {
    std::uint32_t mask;
    bool upload;
    bool download;
  };
  const mask_row rows[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  // The upload code looks for the file on disk first, so without it the upload rows would queue
  // nothing for another reason.
  write_file(L"up.txt");
  for (const mask_row& row : rows) {
    core->cancel_tasks(true);
    core->direction_mask = row.mask;
    act(local_only(L"up.txt", 0xA, 1), trinity::upload);
    act(cloud_only(L"down.txt", 0xB, 0x22), trinity::download);
    EXPECT_EQ(row.upload ? 1u : 0u, count_kind(core_impl::upload_task::kind_tag())) << row.mask;
    EXPECT_EQ(row.download ? 1u : 0u, count_kind(core_impl::download_task::kind_tag())) << row.mask;
  }
}

TEST_F(trinity_actions_test, upload_of_a_vanished_file_lists_the_parent_instead) {
  // The folder "d" was never created on disk. The index is therefore out of date there, and
  // listing the parent is what brings it up to date.
  act(local_only(L"d\\gone.txt", 0xA, 1), trinity::upload);
  EXPECT_TRUE(core->tasks->empty());
  EXPECT_NE(std::string::npos, take_log().find("upload error \a \"d/gone.txt\" file doesn't exist \n"));
  EXPECT_EQ(std::vector<std::string>{"d"}, listings);
}

// The second event finds the waiting task of the same key and adds nothing, which is why exactly
// one is found.
TEST_F(trinity_actions_test, uploads_start_asleep_and_never_reuse_an_interrupted_key) {
  write_file(L"u.txt");
  auto entry = local_only(L"u.txt", 0xA, 1);
  act(entry, trinity::upload);
  act(entry, trinity::upload);
  auto first = only(core_impl::upload_task::kind_tag());
  ASSERT_TRUE(first);
  // The key joins the path and the SHA-256 of the content, so an upload of changed content gets a
  // different key.
  EXPECT_EQ(core_impl::make_task_key(core_impl::upload_task::kind_tag(),
                                     std::string("u.txt/") + actions_test_digests(0xA).sha256().to_base32()),
            first->key());
  EXPECT_TRUE(first->is_delayed());
  ASSERT_TRUE(first->wake_time());
  EXPECT_NEAR(1000, (*first->wake_time() - core_impl::now()).total_milliseconds(), 200);
  const auto& upload = static_cast<const core_impl::upload_task&>(*first);
  EXPECT_EQ(actions_test_digests(0xA).sha256(), upload.sha256);
  // The item was never synced, so there is no earlier version to send a difference against.
  EXPECT_FALSE(upload.delta_base.is_set);

  // Wakes the task so that it can be started. Ending it while its asynchronous part is open leaves
  // it in the table, so the next event needs a fresh key: the count of 2 is the interrupted task
  // and the new one.
  core->requeue_delayed_task(first->key());
  core->begin_async(first->key(), [] {});
  core->end_task(first->key(), 2);
  act(entry, trinity::upload);
  EXPECT_EQ(2u, count_kind(core_impl::upload_task::kind_tag()));
}

TEST_F(trinity_actions_test, downloads_wait_for_their_parent_and_for_a_case_variant_delete) {
  // No local parent, no task that creates it: nothing is made.
  cloud_only(L"p", 0, 0x30, true);
  // The parent is known from the cloud but is neither on the disk nor being created, so the
  // download would have no folder to write into.
  act(cloud_only(L"p\\f.txt", 0xB, 0x31), trinity::download);
  EXPECT_EQ(0u, count_kind(core_impl::download_task::kind_tag()));

  // The parent is being created: the download waits for it.
  act(index().store.find(L"p"), trinity::create_local_directory);
  auto mkdir = only(core_impl::local_mkdir_task::kind_tag());
  ASSERT_TRUE(mkdir);
  act(index().store.find(L"p\\f.txt"), trinity::download);
  auto download = only(core_impl::download_task::kind_tag());
  ASSERT_TRUE(download);
  EXPECT_TRUE(core->dependency_exists(download->key(), mkdir->key()));

  // A delete of "X.txt" is queued; the download of "x.txt" waits for it.
  const std::string del = core->delete_local_copy(L"X.txt", false);
  // On a disk that ignores letter case "X.txt" and "x.txt" are one file. If the delete ran after
  // the download, it would remove the new file.
  act(cloud_only(L"x.txt", 0xC, 0x32), trinity::download);
  const std::string key = core->find_task_key(L"x.txt", core_impl::download_task::kind_tag());
  ASSERT_FALSE(key.empty());
  EXPECT_TRUE(core->dependency_exists(key, del));
}

TEST_F(trinity_actions_test, deletes_wait_for_the_work_below_them) {
  synced(L"d", 0, 10, 0x40, true);
  synced(L"d\\a.txt", 0xA, 11, 0x41);
  const std::string download = queue_download(L"d\\a.txt", 4, sha256_hash());
  // The download below the folder was queued first. The delete has to wait for it, or the two
  // would work on the same folder at once.
  act(index().store.find(L"d"), trinity::delete_local);
  auto del = only(core_impl::local_delete_task::kind_tag());
  ASSERT_TRUE(del);
  EXPECT_EQ(1, static_cast<const core_impl::local_delete_task&>(*del).option);
  EXPECT_TRUE(core->dependency_exists(del->key(), download));

  const std::string upload = queue<core_impl::upload_task>(boost::filesystem::path(L"e\\b.txt"),
                                                           core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                                           *core->upload_progress, upload_delta_base());
  synced(L"e", 0, 12, 0x42, true);
  // The same rule on the cloud side, where the work below the folder is an upload.
  act(index().store.find(L"e"), trinity::delete_remote);
  auto remote = only(core_impl::remote_delete_task::kind_tag());
  ASSERT_TRUE(remote);
  EXPECT_TRUE(core->dependency_exists(remote->key(), upload));
  // 0x400 marks an item that has cloud-side work queued; the move tests below use the same mark.
  EXPECT_TRUE(index().store.find(L"e")->second.flags & 0x400);
}

// The three reduce codes differ just in the mode they pass on: 1 after a listing, 2 after an
// index, 3 after both.
TEST_F(trinity_actions_test, forwarded_codes_reach_their_rooms) {
  std::vector<std::string> calls;
  core->queue_reduce_task_hook = [&](const boost::filesystem::path& p, std::int32_t mode) {
    calls.push_back("reduce " + path_to_utf8(p) + " " + std::to_string(mode));
    return std::string();
  };
  core->queue_index_request_hook = [&](const std::string& version, std::uint8_t mode, const core_impl::duration&) {
    calls.push_back("index " + version + " " + std::to_string(mode));
  };
  core->cancel_work_hook = [&](trinity::const_iterator) { calls.push_back("cancel"); };
  auto entry = synced(L"r", 0xA, 20, 0x50);
  // The two versions differ so that the result shows which one is asked for: the pending entry's
  // "76" and not the index's own "77".
  index().index_version = "77";
  index().add_pending_entry(L"r", pending_entry::fixed(2, "76"));
  for (trinity::event code : {trinity::reduce_after_listing, trinity::reduce_after_index, trinity::reduce_after_both,
                              trinity::index_request, trinity::cancel_work})
    act(entry, code);
  // A value the callback has no action for must add nothing to the list.
  act(entry, static_cast<trinity::event>(27));
  EXPECT_EQ((std::vector<std::string>{"reduce r 1", "reduce r 2", "reduce r 3", "index 76 1", "cancel"}), calls);
}

// A digest found in the bank is stored on the item and followed by an unforced save. On a miss the
// digest is requested through the hook, and neither path queues a task.
TEST_F(trinity_actions_test, digest_from_the_bank_is_stored_without_a_digest_task) {
  std::vector<std::string> requests;
  std::vector<bool> saves;
  core->request_digest_hook = [&](const boost::filesystem::path& p, const file_record&, const core_impl::duration&) {
    requests.push_back(path_to_utf8(p));
  };
  core->save_state_hook = [&](bool force) { saves.push_back(force); };
  trinity_item::local_item bare = actions_test_local(0, 30);
  // Both items are built from this one without digests, so the hook's answer is the sole
  // difference between them.
  bare.digests.reset();
  auto known = put(L"known.bin", trinity_item(bare));
  auto fresh = put(L"fresh.bin", trinity_item(bare));
  core->digest_bank_find_hook = [&](const file_record& r, content_digests& out) {
    // Answers just for the id of the item under test, so a lookup made with some other record
    // would miss.
    if (r.id.index_low != 30) return false;
    out = *actions_test_digests(0xD).get();
    return true;
  };
  act(known, trinity::digest_needed);
  EXPECT_EQ(actions_test_digests(0xD).sha256(), index().store.find(L"known.bin")->second.local_sha256());
  EXPECT_EQ(std::vector<bool>{false}, saves);
  core->digest_bank_find_hook = [](const file_record&, content_digests&) { return false; };
  act(fresh, trinity::digest_needed);
  EXPECT_EQ(std::vector<std::string>{"fresh.bin"}, requests);
  EXPECT_TRUE(core->tasks->empty());
}

// Three events in a row must end in one call. A fourth arrives within the two seconds and arms a
// timer for what is left of them.
TEST_F(trinity_actions_test, events_changed_pokes_at_most_every_two_seconds) {
  int pokes = 0;
  core->events_changed_callback = [&] { ++pokes; };
  auto entry = synced(L"e", 0xA, 40, 0x60);
  for (int i = 0; i < 3; ++i) act(entry, trinity::events_changed);
  // A timer due now still fires on the service's own time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pokes == 0 && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(1, pokes);
  act(entry, trinity::events_changed);
  run();
  EXPECT_EQ(1, pokes);  // the next one waits for the rest of the two seconds
  ASSERT_TRUE(core->events_poke_timer);
  // The time left must be between 1.5 and 2 seconds. The lower bound allows half a second for a
  // slow run between the first call and this check.
  const auto wait = core->events_poke_timer->expires_at() - core_impl::now();
  EXPECT_GT(wait.total_milliseconds(), 1500);
  EXPECT_LE(wait.total_milliseconds(), 2000);
}

TEST_F(trinity_actions_test, check_error_clears_accepted_errors_and_reports_unreadable_identities) {
  auto entry = synced(L"c", 0xA, 50, 0x70);
  entry->second.set_error_code(6);
  // Takes away both side bits, so the check below shows that the event brings them back together
  // with clearing code 6.
  index().clear_state(entry, 0x3);
  act(entry, trinity::check_error);
  EXPECT_EQ(0, entry->second.error_code());
  EXPECT_EQ(0x3u, entry->second.flags & 0x3);

  entry->second.set_error_code(5);
  act(entry, trinity::check_error);
  EXPECT_EQ(5, entry->second.error_code());  // not in the accepted set
}

// Cloud names and states reach the overlay cache and the selective-sync rules.
TEST_F(trinity_actions_test, overlay_codes_use_the_cloud_path) {
  std::vector<std::string> calls;
  // The expected list also shows what is not called: the rule hook says the path is left out
  // entirely, and still neither code removes the turned-off copy.
  core->overlay_set_hook = [&](const std::string& url, std::int32_t state) {
    calls.push_back("set " + url + " " + std::to_string(state));
  };
  core->overlay_remove_hook = [&](const std::string& url, std::int32_t) { calls.push_back("remove " + url); };
  core->url_excluded_entirely_hook = [](const std::string&) { return true; };
  core->remove_turned_off_copy_hook = [&](const boost::filesystem::path&) { calls.push_back("turned off"); };
  auto entry = synced(L"o", 0xA, 60, 0x71);
  act(entry, trinity::overlay_busy);
  act(entry, trinity::overlay_removed);
  EXPECT_EQ((std::vector<std::string>{"set o 2", "remove o"}), calls);
}

// ---- moves from twins ----

TEST_F(trinity_actions_test, local_case_only_rename_becomes_one_cloud_move) {
  write_file(L"A.txt");
  // Read from the real file, so the synced item and the new listing carry the same identity. That
  // is what ties the two names together.
  const file_record on_disk(core->sync_folder / L"A.txt", false);
  trinity_item item;
  trinity_item::local_item was;
  was.record = on_disk;
  was.digests = actions_test_digests(0xA);
  item.synced.reset(new trinity_item::synced_item(was, actions_test_remote(0xA, 0x11).identity));
  item.local.set_marker();
  item.remote.set_marker();
  put(L"a.txt", item);
  trinity::local_listing listing;
  trinity_item::local_item now;
  now.record = on_disk;
  listing.emplace(L"A.txt", now);
  // The listing names "A.txt" and no longer "a.txt", so the index sees one item vanish and another
  // appear. The new one has no digest yet and cannot be sent.
  index().apply_local_listing(L"", core->sync_folder, listing, core->action_callback);
  // The digest arrives; the reduce runs again.
  auto renamed = index().store.find(L"A.txt");
  ASSERT_TRUE(renamed != index().store.end()) << take_log();
  // Stands in for the digest's arrival, with the same content as at the last sync.
  if (auto* local = renamed->second.local.real()) local->digests = actions_test_digests(0xA);
  index().reduce_all(0x3, core->action_callback);

  auto move = only(core_impl::remote_move_task::kind_tag());
  ASSERT_TRUE(move) << take_log();
  EXPECT_EQ(L"a.txt", move->path().native());
  EXPECT_EQ(L"A.txt", move->target_path().native());
  // Left unpaired, the rename would be an upload of the new name and a delete of the old one. On
  // the local disk both names are one file, so a local delete would destroy it.
  EXPECT_EQ(0u, count_kind(core_impl::upload_task::kind_tag()));
  EXPECT_EQ(0u, count_kind(core_impl::remote_delete_task::kind_tag()));
  EXPECT_EQ(0u, count_kind(core_impl::local_delete_task::kind_tag()));
  EXPECT_TRUE(renamed->second.flags & 0x400);
}

// The same key 0x12 leaves "a.txt" and comes back as "A.txt". The pair becomes a rename on the
// disk, with no download and no delete on either side.
TEST_F(trinity_actions_test, cloud_case_only_rename_becomes_one_local_move) {
  synced(L"a.txt", 0xA, 70, 0x12);
  index().remove_remote_url_item("a.txt", "101", core->action_callback);
  index().set_remote_url_item("A.txt", actions_test_remote(0xA, 0x12), core->action_callback);
  index().reduce_all(0x3, core->action_callback);
  auto move = only(core_impl::local_move_task::kind_tag());
  ASSERT_TRUE(move) << take_log();
  EXPECT_EQ(L"a.txt", move->path().native());
  EXPECT_EQ(0u, count_kind(core_impl::download_task::kind_tag()));
  EXPECT_EQ(0u, count_kind(core_impl::local_delete_task::kind_tag()));
  EXPECT_EQ(0u, count_kind(core_impl::remote_delete_task::kind_tag()));
}

TEST_F(trinity_actions_test, a_twin_with_its_own_change_at_the_destination_does_not_qualify) {
  // The file left "old.txt" in the cloud and now lives at "new.txt", where the disk holds other content.
  synced(L"old.txt", 0xA, 80, 0x13);
  // Content 0xC and id 81 are the disk's own at the destination, while the cloud holds the moved
  // file there under key 0x13.
  trinity_item changed(actions_test_local(0xC, 81));
  changed.remote.assign(actions_test_remote(0xA, 0x13));
  put(L"new.txt", changed);
  auto old_entry = index().store.find(L"old.txt");
  // The cloud no longer holds the old name, so the event asks for the local file to go.
  old_entry->second.remote.reset();
  act(old_entry, trinity::delete_local);
  // A move would put the old file over the disk's own change in "new.txt". The old file is deleted
  // instead, and "new.txt" is left to its own decision.
  EXPECT_EQ(0u, count_kind(core_impl::local_move_task::kind_tag()));
  EXPECT_EQ(1u, count_kind(core_impl::local_delete_task::kind_tag()));

  // Without a change of its own the twin becomes a move and no delete is made.
  core->cancel_tasks(true);
  auto twin = index().store.find(L"new.txt");
  // With nothing of its own on the disk, the destination is free to take the file.
  twin->second.local.reset();
  act(old_entry, trinity::delete_local);
  auto move = only(core_impl::local_move_task::kind_tag());
  ASSERT_TRUE(move);
  EXPECT_EQ(L"new.txt", move->target_path().native());
  EXPECT_EQ(0u, count_kind(core_impl::local_delete_task::kind_tag()));
  // The item is marked for local-side work (0x200) and its local grant (0x1) is gone, so it is not
  // decided again from the old view while the move is waiting.
  EXPECT_EQ(0x200u, old_entry->second.flags & 0x201);
}

TEST_F(trinity_actions_test, a_move_ends_the_waiting_work_it_replaces_and_releases_its_marks) {
  synced(L"src.txt", 0xA, 90, 0x14);
  auto source = index().store.find(L"src.txt");
  source->second.local.reset();
  index().reindex_entry(source, true);  // as the local entry point does
  write_file(L"dst.txt");
  // Same id 90 and same content as the source, so the disk shows the file under its new name.
  trinity_item moved(actions_test_local(0xA, 90));
  auto destination = put(L"dst.txt", moved);
  // Work queued before the twin was seen: a delete of the source, an upload of the destination.
  act(source, trinity::delete_remote);
  EXPECT_EQ(0u, count_kind(core_impl::remote_delete_task::kind_tag()));
  auto move = only(core_impl::remote_move_task::kind_tag());
  ASSERT_TRUE(move) << take_log();
  // The move carries the SHA-256 of the content along.
  EXPECT_TRUE(static_cast<const core_impl::remote_move_task&>(*move).sha256);
  // The event for the other end of the move must find the task that is already there and not send
  // the file a second time.
  act(destination, trinity::upload);
  EXPECT_EQ(0u, count_kind(core_impl::upload_task::kind_tag())) << take_log();  // the upload code finds the move
  EXPECT_TRUE(source->second.flags & 0x400);
  EXPECT_TRUE(destination->second.flags & 0x400);

  std::vector<std::string> reduces;
  core->queue_reduce_task_hook = [&](const boost::filesystem::path& p, std::int32_t mode) {
    reduces.push_back(path_to_utf8(p) + " " + std::to_string(mode));
    return std::string();
  };
  // A move that ends with result 0 takes the mark off both ends and asks for a reduce of both,
  // since either may have changed while the move was under way.
  core->end_task(move->key(), 0);
  EXPECT_FALSE(source->second.flags & 0x400);
  EXPECT_FALSE(destination->second.flags & 0x400);
  EXPECT_EQ((std::vector<std::string>{"dst.txt 3", "src.txt 3"}), reduces);
}

TEST_F(trinity_actions_test, upload_twin_test_rereads_the_other_claim) {
  // Two items claim one local file identity; the disk decides which one still has it.
  struct claim_row {
    // In the second row a lookup of "kept.txt" succeeds on a disk that ignores case, so the
    // existence of the path proves nothing; the name as stored on disk has to be compared.
    const wchar_t* on_disk;  // what the other claim's folder holds; null: nothing
    bool move;
  };
  const claim_row rows[] = {
      {L"kept.txt", false},  // the file is still there: a copy, uploaded as new content
      {L"KEPT.txt", true},   // only a name of other letter case: the claim is stale
      {nullptr, true},       // gone: the claim is stale
  };
  int round = 0;
  for (const claim_row& row : rows) {
    core->cancel_tasks(true);
    const std::wstring folder_name = L"r" + std::to_wstring(round++);
    const std::wstring kept_path = folder_name + L"\\kept.txt";
    // A folder for each row keeps its files apart from those of the rows before.
    const std::wstring copy_path = folder_name + L"\\copy.txt";
    write_file(copy_path.c_str());
    if (row.on_disk) write_file((folder_name + L"\\" + row.on_disk).c_str());
    // The identity both claim: that of the file in the kept item's place when there is one, so
    // that only its name on disk can tell a stale claim; else the copy's.
    const std::wstring claimed_from = row.on_disk ? folder_name + L"\\" + row.on_disk : copy_path;
    const file_record copy_record(core->sync_folder / claimed_from, false);
    // The parent is in sync on both sides, so the upload or move has a cloud folder to go to and
    // needs no other task first.
    synced(folder_name.c_str(), 0, 400 + round, 0x20 + round, true);
    trinity_item kept;
    trinity_item::local_item claimed;
    claimed.record = copy_record;
    claimed.digests = actions_test_digests(0xA);
    kept.synced.reset(new trinity_item::synced_item(claimed, actions_test_remote(0xA, 0x30 + round).identity));
    // Both views as at the last sync: only the disk tells that the file left.
    kept.local.set_marker();
    kept.remote.set_marker();
    put(kept_path.c_str(), kept);
    auto copy = put(copy_path.c_str(), trinity_item(claimed));
    act(copy, trinity::upload);
    // With "kept.txt" still on disk the second path is a copy and goes up as new content. In the
    // other two rows the first claim is stale, so the same event becomes a move.
    EXPECT_EQ(row.move ? 1u : 0u, count_kind(core_impl::remote_move_task::kind_tag())) << round;
    EXPECT_EQ(row.move ? 0u : 1u, count_kind(core_impl::upload_task::kind_tag())) << round;
  }
}

// The disk moved the file while the cloud moved or deleted it (a MOVE answered
// 404): the source is gone on both sides, so the file goes up as new content
// instead of a MOVE from nowhere, again and again.
TEST_F(trinity_actions_test, a_file_moved_on_both_sides_goes_up_instead_of_a_move_from_nowhere) {
  // The cloud has to hold the source for a cloud move to be possible. What the disk still records
  // for the source does not change that.
  struct source_row {
    const char* name;
    bool cloud_holds_source;
    bool disk_still_claims_source;
  };
  const source_row rows[] = {{"cloud still holds the source", true, false},
                             {"source gone in the cloud", false, false},
                             {"source gone in the cloud, the disk's record of it left over", false, true}};
  int round = 0;
  for (const source_row& row : rows) {
    SCOPED_TRACE(row.name);
    core->cancel_tasks(true);
    const std::wstring folder_name = L"m" + std::to_wstring(round++);
    const std::wstring moved_path = folder_name + L"\\moved.txt";
    write_file(moved_path.c_str());
    synced(folder_name.c_str(), 0, 700 + round, 0x50 + round, true);
    trinity_item::local_item claimed;
    claimed.record = file_record(core->sync_folder / moved_path, false);
    claimed.digests = actions_test_digests(0xA);
    trinity_item source;
    source.synced.reset(new trinity_item::synced_item(claimed, actions_test_remote(0xA, 0x60 + round).identity));
    // Without the marker the cloud view is empty: the source was moved or deleted there.
    if (row.cloud_holds_source) source.remote.set_marker();
    // A record left over from before the file moved. It claims the same identity as the new path.
    if (row.disk_still_claims_source) source.local.assign(claimed);
    put((folder_name + L"\\source.txt").c_str(), source);
    act(put(moved_path.c_str(), trinity_item(claimed)), trinity::upload);
    // One of the two tasks is made in each row, never both and never none, so the file reaches the
    // cloud either way.
    EXPECT_EQ(row.cloud_holds_source ? 1u : 0u, count_kind(core_impl::remote_move_task::kind_tag())) << take_log();
    EXPECT_EQ(row.cloud_holds_source ? 0u : 1u, count_kind(core_impl::upload_task::kind_tag()));
  }
}

// A volume may hand a removed item's file index to the next new one (Wine's inode numbers do): a
// new folder then carries a removed file's identity, or a new file a removed folder's. A rename
// keeps the kind, so only a twin of the same kind makes a cloud move, whichever side is reduced first.
TEST_F(trinity_actions_test, a_removed_item_and_a_new_one_of_its_identity_are_a_move_only_of_one_kind) {
  // The table crosses the kind of the removed item with that of the new one; the inner loop then
  // starts from either end, which gives 8 rounds.
  struct kind_row {
    const char* name;
    bool removed_is_folder;
    bool new_is_folder;
    bool move;
  };
  const kind_row rows[] = {
      {"a new folder with a removed file's identity", false, true, false},
      {"a new file with a removed folder's identity", true, false, false},
      {"a new file with a removed file's identity", false, false, true},
      {"a new folder with a removed folder's identity", true, true, true},
  };
  int round = 0;
  for (const kind_row& row : rows)
    for (const bool from_the_removed_item : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (from_the_removed_item ? ", the removal reduced" : ", the new item reduced"));
      core->cancel_tasks(true);
      // Counted up before it is used, so the ids run from 901 to 908 and no identity from an
      // earlier round can match.
      ++round;
      const std::uint32_t id = 900 + static_cast<std::uint32_t>(round);
      const std::wstring removed_path = L"gone" + std::to_wstring(round) + (row.removed_is_folder ? L"" : L".txt");
      const std::wstring new_path = L"new" + std::to_wstring(round) + (row.new_is_folder ? L"" : L".txt");
      // The removed item as the last sync left it in the cloud, gone from the disk.
      trinity_item removed;
      removed.synced.reset(new trinity_item::synced_item(actions_test_local(0xB, id, row.removed_is_folder),
                                                         actions_test_remote(0xB, static_cast<unsigned char>(0x80 + round),
                                                                             row.removed_is_folder)
                                                             .identity));
      // The cloud still holds the removed item and the disk view stays empty, which is how a local
      // removal looks.
      removed.remote.set_marker();
      auto source = put(removed_path.c_str(), removed);
      if (row.new_is_folder)
        boost::filesystem::create_directories(core->sync_folder / new_path);
      else
        write_file(new_path.c_str());
      // The content is the same in all rounds, so for files a match of content cannot tell the
      // rows apart.
      auto added = put(new_path.c_str(), trinity_item(actions_test_local(0xB, id, row.new_is_folder)));
      if (from_the_removed_item)
        act(source, trinity::delete_remote);
      else
        act(added, row.new_is_folder ? trinity::create_remote_directory : trinity::upload);
      EXPECT_EQ(row.move ? 1u : 0u, count_kind(core_impl::remote_move_task::kind_tag())) << take_log();
      // A row that makes a move has no second task to check.
      if (row.move) continue;
      // Without a move the reduced end falls back to its plain task: a cloud delete for the
      // removed item, or a new folder or an upload for the new one.
      if (from_the_removed_item)
        EXPECT_EQ(1u, count_kind(core_impl::remote_delete_task::kind_tag()));
      else
        EXPECT_EQ(1u, count_kind(row.new_is_folder ? core_impl::mkcol_task::kind_tag() : core_impl::upload_task::kind_tag()));
    }
}

TEST_F(trinity_actions_test, cloud_delete_falls_back_when_an_ancestor_is_moving) {
  synced(L"top", 0, 500, 0x70, true);
  synced(L"top\\f.txt", 0xA, 501, 0x71);
  auto source = index().store.find(L"top\\f.txt");
  // The file left the folder and appears with the same id 501 in the root, which would normally
  // make a cloud move.
  source->second.local.reset();
  write_file(L"f.txt");
  put(L"f.txt", trinity_item(actions_test_local(0xA, 501)));
  // The folder above is being moved in the cloud by a move that runs.
  const std::string running = core->queue_task(boost::make_shared<core_impl::remote_move_task>(
      recording_start(), "running", boost::filesystem::path(L"elsewhere"), boost::filesystem::path(L"top"),
      boost::optional<sha256_hash>(), 0));
  // Starting the task makes it running work, which cannot just be ended to make room for another
  // move.
  core->begin_async(running, [] {});
  // The task was queued directly, so the mark that the move code would have set is put on by hand.
  index().set_state(index().store.find(L"top"), 0x400);
  act(source, trinity::delete_remote);
  EXPECT_EQ(1u, count_kind(core_impl::remote_delete_task::kind_tag()));
  // The one move counted here is the running one; no second move was added.
  EXPECT_EQ(1u, count_kind(core_impl::remote_move_task::kind_tag()));
}

TEST_F(trinity_actions_test, a_local_rename_to_the_same_cloud_name_moves_only_the_synced_state) {
  // "x (2).txt" stood for the cloud's "x.txt"; the user gave it that name on the disk.
  trinity_item aliased;
  remote_identity cloud = actions_test_remote(0xA, 0x75).identity;
  // The name on disk and the name in the cloud differ for this item. A rename on disk to the
  // cloud's name therefore leaves nothing to rename in the cloud.
  cloud.cloud_name = std::string("x.txt");
  aliased.synced.reset(new trinity_item::synced_item(actions_test_local(0xA, 520), cloud));
  aliased.remote.set_marker();
  auto source = put(L"x (2).txt", aliased);
  write_file(L"x.txt");
  auto destination = put(L"x.txt", trinity_item(actions_test_local(0xA, 520)));
  const std::string upload = queue<core_impl::upload_task>(boost::filesystem::path(L"x (2).txt"),
                                                           core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                                           *core->upload_progress, upload_delta_base());
  act(source, trinity::delete_remote);
  EXPECT_EQ(0u, count_kind(core_impl::remote_move_task::kind_tag())) << take_log();
  EXPECT_EQ(0u, count_kind(core_impl::remote_delete_task::kind_tag()));
  // The upload was waiting on the old path, which no longer stands for anything.
  EXPECT_FALSE(core->find_task(upload));
  EXPECT_FALSE(source->second.synced);
  ASSERT_TRUE(destination->second.synced);
  // The destination now holds the synced state with the cloud key, so the next reduce sees a known
  // file and not a new one.
  EXPECT_EQ(actions_test_key(0x75), destination->second.synced->identity.file_key);
  // Neither the cloud-work mark 0x400 nor the cloud grant 0x2 is left on either item; no cloud
  // task exists that would clear a mark later.
  EXPECT_EQ(0u, source->second.flags & 0x402);
  EXPECT_EQ(0u, destination->second.flags & 0x402);
}

// The core and the index must give the same answer, otherwise one would queue work for paths that
// the other leaves out.
TEST_F(trinity_actions_test, the_index_leaves_out_what_the_core_excludes) {
  core->exclusion_pattern = boost::make_shared<default_exclusion_regex>(false);
  core->settings = boost::make_shared<sync_settings>();
  core->settings->turn_on_url("", boost::filesystem::path(), md5_hash());  // a fresh rule set leaves the root out
  core->settings->turn_off_url("off", core->local_path(L"off"), md5_hash());
  core->share_exclusions_with_index();
  // One pattern and one set of rules: the index asks the core's own objects.
  for (const auto& [path, directory] : std::vector<std::pair<const wchar_t*, bool>>{
           {L".~lock.report.odt#", false}, {L"report.odt", false}, {L"sub", true}}) {
    EXPECT_EQ(directory ? core->is_excluded_directory(path) : core->is_excluded_file(path),
              index().is_excluded(path, directory))
        << path_to_utf8(path);
  }
  // The comparison above would also hold if nothing were excluded, so one known exclusion is
  // checked by itself.
  EXPECT_TRUE(index().is_excluded(L".~lock.report.odt#", false));
  for (const wchar_t* name : {L".~lock.report.odt#", L"report.odt"}) write_file(name);
  boost::filesystem::create_directories(core->sync_folder / L"off");
  // Not yet covered by a listing: the reduce below grants both sides and decides them.
  for (auto entry : {local_only(L".~lock.report.odt#", 0xA, 600), local_only(L"report.odt", 0xB, 601),
                     local_only(L"off", 0, 602, true)})
    entry->second.flags = 0;
  // The root's grants are taken away too, so the reduce starts with no side known.
  index().store.end()->second.flags = 0;
  index().reduce_all(0x3, core->action_callback);
  const std::string text = take_log();
  // The plain document is the control: it goes up, while the lock file and the turned-off folder
  // in the same reduce get no task and one log line each.
  EXPECT_FALSE(core->find_task_key(L"report.odt", core_impl::upload_task::kind_tag()).empty()) << text;
  EXPECT_TRUE(core->find_task_key(L".~lock.report.odt#", core_impl::upload_task::kind_tag()).empty());
  EXPECT_TRUE(core->find_task_key(L"off", core_impl::mkcol_task::kind_tag()).empty());
  EXPECT_NE(std::string::npos, text.find("REDUCE \".~lock.report.odt#\" skipped due to exclusion")) << text;
  EXPECT_NE(std::string::npos, text.find("REDUCE \"off\" skipped due to exclusion")) << text;
  // A listing never grants the local side to what the rules leave out entirely.
  const auto inner = put(L"off\\inner.txt", trinity_item(actions_test_local(0xC, 603)));
  // Asked for both bits, the path below "off" gets 0x2, the cloud side alone, while the ordinary
  // file gets 0x3.
  EXPECT_EQ(0x2u, index().grantable_bits(0x3, 0, inner));
  EXPECT_EQ(0x3u, index().grantable_bits(0x3, 0, index().store.find(L"report.odt")));
}

// One side has the item and the other does not. The side that still has it wins: the local file
// goes up, the cloud file comes down, and nothing is deleted.
TEST_F(trinity_actions_test, delete_modify_conflict_keeps_the_change) {
  struct conflict_row {
    const wchar_t* path;
    bool local_side;
    core_impl::kind_type kind;
  };
  const conflict_row rows[] = {
      {L"l.txt", true, core_impl::upload_task::kind_tag()},
      {L"c.txt", false, core_impl::download_task::kind_tag()},
  };
  for (const conflict_row& row : rows) {
    core->cancel_tasks(true);
    write_file(row.path);
    auto entry = row.local_side ? local_only(row.path, 0xE, 100) : cloud_only(row.path, 0xE, 0x16);
    act(entry, trinity::conflict);
    EXPECT_EQ(1u, count_kind(row.kind)) << path_to_utf8(row.path);
    EXPECT_EQ(0u, count_kind(core_impl::local_delete_task::kind_tag()));
    EXPECT_EQ(0u, count_kind(core_impl::remote_delete_task::kind_tag()));
    EXPECT_NE(std::string::npos, take_log().find("CONFLICT \"" + path_to_utf8(row.path) + "\" Delete / modify"));
  }
}

// An edit goes up against the synced version while the cloud holds it; once
// the cloud deleted it, as a new file.
TEST_F(trinity_actions_test, an_edit_of_a_file_the_cloud_deleted_goes_up_as_a_new_file) {
  struct base_row {
    const wchar_t* path;
    bool cloud_deleted;
  };
  const base_row rows[] = {{L"kept.txt", false}, {L"deleted.txt", true}};
  for (const base_row& row : rows) {
    SCOPED_TRACE(path_to_utf8(row.path));
    core->cancel_tasks(true);
    write_file(row.path);
    // The disk holds content 0xB under the same id 40 that was synced with content 0xA, which
    // makes it an edit and not a new file.
    trinity_item item(actions_test_local(0xB, 40));
    item.synced.reset(new trinity_item::synced_item(actions_test_local(0xA, 40), actions_test_remote(0xA, 0x31).identity));
    // Without this marker the cloud no longer holds the file, so there is nothing to send a
    // difference against.
    if (!row.cloud_deleted) item.remote.set_marker();
    act(put(row.path, item), trinity::upload);
    const auto upload = only(core_impl::upload_task::kind_tag());
    ASSERT_TRUE(upload);
    const upload_delta_base& base = static_cast<const core_impl::upload_task&>(*upload).delta_base;
    EXPECT_EQ(base.is_set, !row.cloud_deleted);
    // The base is the content of the last sync (0xA) and not the edited one (0xB), since the cloud
    // still has the former.
    if (base.is_set) EXPECT_EQ(base.md5, actions_test_digests(0xA).md5());
  }
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// Adds hooks for the link steps on top of the base fixture. Some of them queue real tasks, because
// the tests check dependencies and task counts as well as the order of the calls.
class trinity_links_test : public trinity_actions_test {
protected:
  trinity_links_test() {
    core->alias_link_target_hook = [this](const boost::filesystem::path& p) {
      calls.push_back("alias " + path_to_utf8(p));
      return std::string("%disk%0123456789abcdef%target");
    };
    // Gets the link data as its second argument, so the recorded call shows that what the alias
    // hook returned is passed on unchanged.
    core->start_link_proppatch_hook = [this](const boost::filesystem::path& p, const std::string& data,
                                             const sha256_hash&) {
      calls.push_back("proppatch " + path_to_utf8(p) + " " + data);
      return core->queue_task(boost::make_shared<core_impl::link_proppatch_task>(
          recording_start(), core_impl::make_task_key(core_impl::link_proppatch_task::kind_tag(), p), p));
    };
    core->queue_link_tasks_hook = [this](const boost::filesystem::path& p) {
      calls.push_back("link tasks " + path_to_utf8(p));
      return core->queue_task(boost::make_shared<core_impl::link_propfind_task>(
          recording_start(), core_impl::make_task_key(core_impl::link_propfind_task::kind_tag(), p), p));
    };
  }
  // A local link as a listing records it: kind 3, flag 1 for a link to a file, flag 2 to a folder.
  trinity::iterator local_link(const wchar_t* p, unsigned flag) {
    trinity_item::local_item l = actions_test_local(0xA, 200);
    // Flag 1 gives the value 2 and flag 2 the value 4; flag 0 sets no bit at all, which is how the
    // conflict test below makes a broken link.
    l.record.kind_word.assign(3, flag ? 1u << flag : 0);
    return put(p, trinity_item(l));
  }
  std::vector<std::string> calls;
};

// Wine cannot make symbolic links (CreateSymbolicLinkW is a stub), so the
// link's file here is a plain file: it resolves to itself, as a link whose
// target lies outside the sync folder would.
TEST_F(trinity_links_test, local_links_go_up_as_content_then_link_data) {
  struct link_row {
    const wchar_t* path;
    unsigned flag;
    core_impl::kind_type content;
  };
  const link_row rows[] = {{L"to_file", 1, core_impl::upload_task::kind_tag()},
                           {L"to_folder", 2, core_impl::mkcol_task::kind_tag()}};
  for (const link_row& row : rows) {
    core->cancel_tasks(true);
    calls.clear();
    write_file(row.path);
    act(local_link(row.path, row.flag), trinity::upload_link);
    auto content = only(row.content);
    ASSERT_TRUE(content) << take_log();
    // Ordinary uploads sleep for a second first; the content task of a link does not.
    EXPECT_FALSE(content->is_delayed());
    if (row.content == core_impl::upload_task::kind_tag()) {
      const auto& upload = static_cast<const core_impl::upload_task&>(*content);
      // The digests of empty data: the cloud gets an empty file, and the target travels in the
      // link data.
      EXPECT_EQ(md5_of_data("", 0), upload.md5);
      EXPECT_EQ(sha256_hasher("", 0).result(), upload.sha256);
    }
    auto update = only(core_impl::link_proppatch_task::kind_tag());
    ASSERT_TRUE(update);
    // The link data is set on the cloud item, so that item has to exist first.
    EXPECT_TRUE(core->dependency_exists(update->key(), content->key()));
    const std::string name = path_to_utf8(row.path);
    EXPECT_EQ((std::vector<std::string>{"alias " + name, "proppatch " + name + " %disk%0123456789abcdef%target"}),
              calls);
  }
}

TEST_F(trinity_links_test, vanished_or_unreadable_links_are_not_sent) {
  // No file is made for this link, so it is treated like a vanished file: a log line, a listing of
  // the parent and no task.
  act(local_link(L"d\\gone", 1), trinity::upload_link);
  EXPECT_NE(std::string::npos, take_log().find("upload error \a \"d/gone\" symlink doesn't exist \n"));
  EXPECT_EQ(std::vector<std::string>{"d"}, listings);
  EXPECT_TRUE(core->tasks->empty());

  // This replacement does not record itself, so the empty call list below means that no link data
  // was sent.
  core->alias_link_target_hook = [](const boost::filesystem::path&) { return std::string(); };
  write_file(L"nodata");
  act(local_link(L"nodata", 1), trinity::upload_link);
  EXPECT_NE(std::string::npos, take_log().find(" link meta is empty\n"));
  EXPECT_TRUE(calls.empty());
  // The item keeps error 3, and no content task is queued either, so no empty file appears in the
  // cloud without its link data.
  EXPECT_EQ(3, index().store.find(boost::filesystem::path(L"nodata"))->second.error_code());
  EXPECT_TRUE(core->tasks->empty());
}

TEST_F(trinity_links_test, link_to_a_parent_of_the_sync_folder_is_refused) {
  const boost::filesystem::path link = core->sync_folder / L"up";
  const BOOL made = CreateSymbolicLinkW(link.c_str(), folder.path().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  // The attributes are checked as well as the result, because a reported success does not prove
  // that a link exists.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  // Wine 8's stub answers success and makes nothing.
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "CreateSymbolicLinkW makes no link here (Wine 8 stub); runs on Windows";
  act(local_link(L"up", 2), trinity::upload_link);
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("\"up\" \a symlink to parent folder ")) << text;
  EXPECT_TRUE(calls.empty());
  // Refused with error 18 before the target is even turned into link data. Following such a link
  // would lead back into the sync folder itself.
  EXPECT_EQ(18, index().store.find(boost::filesystem::path(L"up"))->second.error_code());
  EXPECT_TRUE(core->tasks->empty());
}

TEST_F(trinity_links_test, cloud_links_are_made_through_the_link_tasks) {
  core->on_link_propfind_result_hook = [this](const std::string& data, const boost::filesystem::path& p,
                                              trinity::const_iterator) {
    calls.push_back("result " + path_to_utf8(p) + " " + data);
    return core->queue_task(boost::make_shared<core_impl::link_update_task>(
        recording_start(), core_impl::make_task_key(core_impl::link_update_task::kind_tag(), p), p));
  };
  // Link data is known for one of the three paths and empty for the other two.
  core->link_data_of_hook = [](trinity::const_iterator entry) {
    return entry->first == boost::filesystem::path(L"with_data") ? std::string("%disk%x%t") : std::string();
  };
  // With the data at hand the link is made at once, without asking the cloud.
  act(put(L"with_data", trinity_item(trinity_item::remote_item(actions_test_key(0x80), "", 3, 0, "9"))),
      trinity::download_link);
  act(put(L"unknown", trinity_item(trinity_item::remote_item(actions_test_key(0x81), "", 0, 0, "9"))),
      trinity::download_link);
  // A link made on another computer, listed without its data: its data is asked for.
  act(put(L"made_elsewhere", trinity_item(trinity_item::remote_item(actions_test_key(0x84), "", 3, 0, "9"))),
      trinity::download_link);
  EXPECT_EQ((std::vector<std::string>{"result with_data %disk%x%t", "link tasks unknown", "link tasks made_elsewhere"}),
            calls);
  // One update for the link whose data was known, and one request for each of the other two.
  EXPECT_EQ(1u, count_kind(core_impl::link_update_task::kind_tag()));
  EXPECT_EQ(2u, count_kind(core_impl::link_propfind_task::kind_tag()));
}

TEST_F(trinity_links_test, link_conflicts_repair_or_go_to_the_resolution) {
  // Synced before: the conflict resolution, after the path's work was interrupted.
  auto synced_entry = synced(L"s", 0xA, 210, 0x82);
  // Both sides now differ from the synced content 0xA, with 0xB on the disk and 0xC in the cloud,
  // so neither can be taken without losing the other.
  synced_entry->second.local.assign(actions_test_local(0xB, 210));
  synced_entry->second.remote.assign(actions_test_remote(0xC, 0x82));
  queue_download(L"s", 4, sha256_hash());
  act(synced_entry, trinity::conflict);
  EXPECT_NE(std::string::npos,
            take_log().find("CONFLICT The local item is not a symlink or has been synchronized before\n"));
  EXPECT_EQ(1u, count_kind(core_impl::resolve_task::kind_tag()));
  // The download queued before the conflict must be gone; it would have overwritten the local
  // content before the resolution ran.
  EXPECT_EQ(0u, count_kind(core_impl::download_task::kind_tag()));

  // A broken local link against a cloud item that asks for its link data.
  auto broken = local_link(L"b", 0);
  trinity_item::remote_item cloud(actions_test_key(0x83), "", 1, 0, "9");
  // Flag 10 on a cloud item of kind 1 is what makes the core ask for its link data here.
  cloud.kind.set_flag(10, true);
  broken->second.remote.assign(cloud);
  act(broken, trinity::conflict);
  EXPECT_NE(std::string::npos, take_log().find("SYMLINK \"b\" forcing symlink meta PROPFIND\n"));
  EXPECT_EQ(std::vector<std::string>{"link tasks b"}, calls);

  // A broken local link whose target cannot be read: error 19 (the file is no link under Wine).
  calls.clear();
  // The file exists but is no link, so reading its target fails. No link task is started, and the
  // item keeps error 19.
  write_file(L"c");
  auto unreadable = local_link(L"c", 0);
  unreadable->second.remote.assign(
      trinity_item::remote_item(actions_test_key(0x84), "", 3, 0, "9", 0, actions_test_digests(0x1)));
  act(unreadable, trinity::conflict);
  EXPECT_NE(std::string::npos, take_log().find("\"c\" symlink resolve error\n"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(19, index().store.find(boost::filesystem::path(L"c"))->second.error_code());
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// Work that brings things to the disk below a folder the cloud removed has no purpose any more.
// Uploads are left alone.
TEST_F(trinity_actions_test, cloud_removal_ends_local_work_and_turns_a_waiting_move_into_a_delete) {
  auto removed = synced(L"gone", 0, 300, 0x90, true);
  const std::string download = queue_download(L"gone\\a.txt", 4, sha256_hash());
  const std::string mkdir = queue<core_impl::local_mkdir_task>(boost::filesystem::path(L"gone\\sub"));
  const std::string upload = queue<core_impl::upload_task>(boost::filesystem::path(L"gone\\up.txt"),
                                                           core_impl::task_local_item(), md5_hash(), sha256_hash(),
                                                           *core->upload_progress, upload_delta_base());
  // A local file was to be moved into the removed folder.
  const std::string move = core->queue_task(boost::make_shared<core_impl::local_move_task>(
      recording_start(), "move", boost::filesystem::path(L"gone\\m.txt"), boost::filesystem::path(L"elsewhere.txt"), 0));
  // A task that waits for the move, used to check that waiting tasks are handed over to the task
  // that takes its place.
  const std::string after_move = queue<core_impl::local_mkdir_task>(boost::filesystem::path(L"later"));
  core->add_dependency(after_move, move);
  act(removed, trinity::remote_removed);
  for (const std::string& key : {download, mkdir, move}) EXPECT_FALSE(core->find_task(key));
  EXPECT_TRUE(core->find_task(upload));  // cloud-side work is not this code's
  // The file was to end up in the removed folder. As the move is dropped, the file is deleted
  // where it still is.
  const std::string del = core->find_task_key(L"elsewhere.txt", core_impl::local_delete_task::kind_tag());
  ASSERT_FALSE(del.empty());
  // The waiting task must not start early just because the move it named is gone.
  EXPECT_TRUE(core->dependency_exists(after_move, del));
}

TEST_F(trinity_actions_test, cloud_changes_pair_by_file_key) {
  std::vector<std::string> follows;
  core->follow_cloud_move_hook = [&](const std::string& from, const std::string& to, const md5_hash&) {
    follows.push_back(from + " -> " + to);
  };
  // The two maps are optional members and are created by hand. Each holds one half of a cloud move
  // until the other half turns up.
  core->appearance_map.emplace();
  core->disappearance_map.emplace();
  auto old_entry = synced(L"old", 0, 310, 0x91, true);
  auto new_entry = put(L"new", trinity_item(actions_test_remote(0, 0x91, true)));
  act(old_entry, trinity::remote_removed);
  // The removal comes first and finds no partner yet, so it is kept under its key.
  EXPECT_EQ(1u, core->disappearance_map->count(actions_test_key(0x91)));
  act(new_entry, trinity::remote_added);
  EXPECT_EQ(std::vector<std::string>{"old -> new"}, follows);
  // A matched pair leaves both maps, so it cannot be matched a second time.
  EXPECT_TRUE(core->disappearance_map->empty());
  EXPECT_TRUE(core->appearance_map->empty());
  // Appearance first, removal second: the same pair.
  auto other = put(L"other", trinity_item(actions_test_remote(0, 0x92, true)));
  act(other, trinity::remote_added);
  auto left = synced(L"left", 0, 311, 0x92, true);
  act(left, trinity::remote_removed);
  // The direction comes from which event was the removal, not from which came first.
  EXPECT_EQ((std::vector<std::string>{"old -> new", "left -> other"}), follows);
}

TEST_F(trinity_actions_test, follow_up_removals_for_task_bodies) {
  synced(L"same.txt", 0xA, 320, 0x93);
  const std::string waiting = queue<core_impl::local_mkdir_task>(boost::filesystem::path(L"w"));
  // Nothing is known at this path, so there is nothing to delete and nothing to wait for.
  EXPECT_FALSE(core->queue_local_delete_for(L"absent.txt", waiting, false));
  // The last argument asks for a check first: a file unchanged since the last sync is then left
  // alone. Without the check, the next call deletes it.
  EXPECT_FALSE(core->queue_local_delete_for(L"same.txt", waiting, true));  // unchanged since the last sync
  EXPECT_TRUE(core->queue_local_delete_for(L"same.txt", waiting, false));
  const std::string del = core->find_task_key(L"same.txt", core_impl::local_delete_task::kind_tag());
  // The task passed in is made to wait for the delete, so its body runs after the path is free.
  EXPECT_TRUE(core->dependency_exists(waiting, del));

  // The cloud side has the same check, and the item is still as it was synced.
  EXPECT_FALSE(core->queue_cloud_removal_for(L"same.txt", waiting, true));
  EXPECT_TRUE(core->queue_cloud_removal_for(L"same.txt", waiting, false));
  const std::string remote = core->find_task_key(L"same.txt", core_impl::remote_delete_task::kind_tag());
  EXPECT_TRUE(core->dependency_exists(waiting, remote));
  // A second ask waits for the same delete.
  const std::string second = queue<core_impl::local_mkdir_task>(boost::filesystem::path(L"w2"));
  EXPECT_TRUE(core->queue_cloud_removal_for(L"same.txt", second, false));
  EXPECT_TRUE(core->dependency_exists(second, remote));
  // The second caller was tied to the existing delete, so there is still just one.
  EXPECT_EQ(1u, count_kind(core_impl::remote_delete_task::kind_tag()));
  // An expected removal is not asked for again.
  index().add_pending_entry(L"same.txt", pending_entry::fixed(0));
  // The pending entry says the removal is already expected from the cloud, so the answer is no
  // even without the check.
  EXPECT_FALSE(core->queue_cloud_removal_for(L"same.txt", second, false));
}

TEST_F(trinity_actions_test, checked_cloud_removal_skips_a_path_whose_synced_item_moved_away) {
  struct moved_row {
    // With the check on, another path holding the synced key means the file was moved there. What
    // now sits at the old path is a different file, and removing it would be wrong.
    bool held_elsewhere;  // another entry's cloud view holds the synced item
    bool check;
    bool removal;
  };
  const moved_row rows[] = {{true, true, false}, {false, true, true}, {true, false, true}};
  int round = 0;
  for (const moved_row& row : rows) {
    SCOPED_TRACE(round);
    core->cancel_tasks(true);
    const std::wstring name = L"m" + std::to_wstring(round) + L".txt";
    // The counter goes up here, after the name was made: the first row uses "m0.txt" with key 0xA0
    // and id 331.
    const unsigned char key = static_cast<unsigned char>(0xA0 + round++);
    auto entry = synced(name.c_str(), 0xA, 330 + round, key);
    // Another cloud file now sits at the path.
    entry->second.remote.assign(actions_test_remote(0xB, 0xEE));
    // The cloud view was changed by hand, so the entry must be indexed again under its new key
    // 0xEE.
    index().index_entry(entry);
    if (row.held_elsewhere) cloud_only((L"moved-" + name).c_str(), 0xA, key);
    const std::string waiting = queue<core_impl::local_mkdir_task>(boost::filesystem::path(L"w" + name));
    EXPECT_EQ(row.removal, core->queue_cloud_removal_for(name, waiting, row.check));
    // A yes comes with one queued delete and a no with none.
    EXPECT_EQ(row.removal ? 1u : 0u, count_kind(core_impl::remote_delete_task::kind_tag()));
  }
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

TEST_F(trinity_actions_test, share_notices_map_cloud_flags_to_event_kinds) {
  // Bits 6, 5 and 7 give the kinds 2, 3 and 4. Bit 6 goes before bit 5 when both are set, bit 3
  // silences the notice, and bit 4 gives none.
  struct share_row {
    std::uint32_t flags;
    std::int32_t kind;  // 0: no event
  };
  const share_row rows[] = {
      {1u << 6, 2}, {1u << 5, 3}, {1u << 7, 4}, {(1u << 6) | (1u << 5), 2}, {(1u << 3) | (1u << 6), 0}, {1u << 4, 0},
  };
  std::vector<std::int32_t> kinds;
  std::vector<std::string> texts;
  core->event_sink = boost::make_shared<core_impl::event_sink_function>([&](const core_event_list& events) {
    for (const core_event& e : events) {
      // A failed assertion here leaves the sink and not the test, so the comparison of the kinds
      // below is still made.
      ASSERT_EQ(10, e.event);
      auto share = boost::dynamic_pointer_cast<core_event::item_share_descriptor>(e.descriptor);
      ASSERT_TRUE(share);
      texts.push_back(share->text);
      EXPECT_EQ(1, share->path.kind);
      kinds.push_back(share->state);
    }
  });
  int n = 0;
  for (const share_row& row : rows) {
    kinds.clear();
    texts.clear();
    const std::wstring name = L"s" + std::to_wstring(n++);
    trinity_item::remote_item cloud(actions_test_key(0x99), "", 2, row.flags, "9");
    act(put(name.c_str(), trinity_item(cloud)), trinity::share_notice);
    // The events reach the sink when the service runs, not during the call above.
    run();
    EXPECT_EQ(row.kind ? std::vector<std::int32_t>{row.kind} : std::vector<std::int32_t>(), kinds) << row.flags;
    if (row.kind) EXPECT_EQ(std::vector<std::string>{path_to_utf8(name)}, texts);
  }
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// A cloud tree the disk does not have yet: folders are made before the files in them.
TEST_F(trinity_actions_test, new_cloud_tree_queues_folders_then_downloads) {
  // The root keeps just its local grant while the cloud items come in. The cloud grant is added
  // right before the reduce.
  index().store.end()->second.flags = 0x1;
  index().set_remote_url_item("Docs", actions_test_remote(0, 0xA0, true), core->action_callback);
  index().set_remote_url_item("Docs/a.txt", actions_test_remote(0xA1, 0xA1), core->action_callback);
  index().set_remote_url_item("top.bin", actions_test_remote(0xA2, 0xA2), core->action_callback);
  index().store.end()->second.flags = 0x3;
  index().reduce_all(0x3, core->action_callback);
  auto mkdir = only(core_impl::local_mkdir_task::kind_tag());
  ASSERT_TRUE(mkdir) << take_log();
  EXPECT_EQ(L"Docs", mkdir->path().native());
  const std::string nested = core->find_task_key(L"Docs\\a.txt", core_impl::download_task::kind_tag());
  const std::string top = core->find_task_key(L"top.bin", core_impl::download_task::kind_tag());
  ASSERT_FALSE(nested.empty());
  ASSERT_FALSE(top.empty());
  EXPECT_TRUE(core->dependency_exists(nested, mkdir->key()));
  // Its parent is the sync folder itself, so there is no folder to wait for.
  EXPECT_FALSE(core->has_dependencies(top));
  const auto& download = static_cast<const core_impl::download_task&>(*core->find_task(nested));
  EXPECT_EQ(actions_test_digests(0xA1).sha256(), download.sha256);
  EXPECT_EQ(4u, download.size);
  // Nothing is on the disk at this path, so the download has no older content to build on.
  EXPECT_FALSE(download.base_sha256);
  // One new folder and two downloads, and nothing else.
  EXPECT_EQ(3u, core->tasks->size());
}

}  // namespace
}  // namespace sarvel::core::detail

namespace sarvel::core::detail {
namespace {

// What a move does with the work already queued on its two paths.
TEST_F(trinity_actions_test, a_move_ends_waiting_work_and_waits_for_running_work) {
  // Other moves at the source are kept and waited for, even those that lead into it. At the
  // destination a waiting move out of it is kept as well, but a waiting move into it is ended.
  struct work_row {
    const char* name;
    bool at_source;  // else at the destination
    const wchar_t* path;
    const wchar_t* target;  // a move's destination; null for other kinds
    bool running;
    bool ends;  // else the move waits for it
  };
  const work_row rows[] = {
      {"waiting delete at the source", true, L"src", nullptr, false, true},
      {"running delete at the source", true, L"src", nullptr, true, false},
      {"waiting download below the source", true, L"src\\a", nullptr, false, true},
      {"waiting move below the source", true, L"src\\b", L"x", false, false},
      {"waiting move into the source", true, L"y", L"src\\c", false, false},
      {"waiting download at the destination", false, L"dst", nullptr, false, true},
      {"running mkdir below the destination", false, L"dst\\d", nullptr, true, false},
      {"waiting move at the destination", false, L"dst", L"z", false, false},
      {"waiting move into the destination", false, L"w", L"dst\\e", false, true},
  };
  for (const work_row& row : rows) {
    core->cancel_tasks(true);
    std::string key;
    // The kind of the queued task follows from the row: a target makes it a move, otherwise the
    // words "delete" or "mkdir" in the name decide, and the rest are downloads. Renaming a row can
    // therefore change what it tests.
    if (row.target)
      key = core->queue_task(boost::make_shared<core_impl::local_move_task>(
          recording_start(), "other move", boost::filesystem::path(row.target), boost::filesystem::path(row.path), 0));
    else if (std::string(row.name).find("delete") != std::string::npos)
      key = core->delete_local_copy(row.path, false);
    else if (std::string(row.name).find("mkdir") != std::string::npos)
      key = queue<core_impl::local_mkdir_task>(boost::filesystem::path(row.path));
    else
      key = queue_download(row.path, 1, sha256_hash());
    // Running work cannot be dropped, so both running rows expect the move to wait.
    if (row.running) core->begin_async(key, [] {});
    // The destination comes before the source in the constructor: this one moves "src" to "dst".
    const std::string move = core->queue_task(boost::make_shared<core_impl::local_move_task>(
        recording_start(), "the move", boost::filesystem::path(L"dst"), boost::filesystem::path(L"src"), 0));
    // The move under test is of this kind too, so its key is passed along to the calls below.
    const core_impl::kind_set moves{core_impl::local_move_task::kind_tag()};
    const core_impl::kind_set victims{core_impl::local_delete_task::kind_tag(), core_impl::download_task::kind_tag(),
                                      core_impl::local_mkdir_task::kind_tag()};
    if (row.at_source)
      core->clear_move_source_work(L"src", moves, victims, move);
    else
      core->clear_move_target_work(L"dst", moves, victims, move);
    // The two checks belong together: the other task is either gone or waited for, so it can never
    // run alongside the move.
    EXPECT_EQ(row.ends, !core->find_task(key)) << row.name;
    EXPECT_EQ(!row.ends, core->dependency_exists(move, key)) << row.name;
  }
}

}  // namespace
}  // namespace sarvel::core::detail
