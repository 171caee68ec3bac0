// What an upload leaves behind besides the cloud's file: the pending record of
// a request whose answer may be lost, the content it confirms to the index,
// the transfer speed, the owner-quota drain, and the size an upload counts.
#include "core/upload/tests/upload_sync_fixture.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/upload/upload_values.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <chrono>
#include <functional>

namespace sarvel::core::detail {

namespace {

pending_entry pending_content_of(const std::string& bytes) { return pending_entry::content(sha256_hash(bytes)); }

}  // namespace

TEST(upload_task_size, empty_only_for_the_md5_of_empty_data) {
  boost::asio::io_service io;
  core_impl::progress_totals totals;
  const struct {
    const char* name;
    md5_hash md5;
    std::uint64_t size;
    std::uint64_t counted;
  } cases[] = {
      {"empty file", md5_of_data("", 0), 0, 0},
      {"content", md5_of_data("x", 1), 5000, 5000},
      // A zero value is no digest of empty data: the file's bytes still count.
      {"zero md5", md5_hash(), 5000, 5000},
  };
  for (const auto& c : cases) {
    const core_impl::upload_task task(boost::make_shared<core_impl::start_function>(), "k", L"f.bin",
                                      core_impl::task_local_item(file_record(c.size)), c.md5, sha256_hash("x"),
                                      totals, upload_delta_base());
    EXPECT_EQ(task.remaining(), c.counted) << c.name;
    EXPECT_EQ(task.order_key().value, c.counted) << c.name;
  }
}

TEST(speed_meter, rate_over_the_window_from_3500_to_500_ms_ago) {
  using boost::posix_time::milliseconds;
  const speed_meter::time_point t0(boost::gregorian::date(2026, 1, 1), boost::posix_time::hours(12));
  struct sample {
    std::uint64_t bytes;
    long span_ms;
    long at_ms;  // reported at t0 + at_ms
  };
  const struct {
    const char* name;
    std::vector<sample> samples;
    long asked_at_ms;
    std::uint64_t rate;
  } cases[] = {
      {"nothing reported", {}, 0, 0},
      {"one sample spanning the window exactly", {{3000, 3000, 0}}, 500, 1000},
      {"too new to count", {{3000, 300, 0}}, 100, 0},
      {"half of its span inside", {{3000, 1000, 0}}, 0, 500},
      {"ended 3.5 s ago", {{3000, 1000, 0}}, 3500, 0},
      {"two samples, both inside", {{1500, 500, 0}, {1500, 500, 1000}}, 2000, 1000},
      {"the older one left the window", {{9000, 500, 0}, {1500, 500, 4000}}, 4600, 500},
      {"a span reaching past 3.5 s counts in part", {{6000, 6000, 0}}, 500, 1000},
  };
  for (const auto& c : cases) {
    speed_meter meter;
    for (const auto& s : c.samples) meter.add(s.bytes, milliseconds(s.span_ms), t0 + milliseconds(s.at_ms));
    EXPECT_EQ(meter.rate(t0 + milliseconds(c.asked_at_ms)), c.rate) << c.name;
  }
}

// The meter counts the bytes each report adds; a resumed body does not count
// what the server held before it.
TEST_F(upload_sync_fixture, body_progress_feeds_the_meter_and_confirms_the_content) {
  const std::string bytes = upload_test_noise(9000, 3);
  index_file(L"p.bin", bytes);
  const struct {
    const char* name;
    std::uint64_t offset;
    std::vector<std::uint64_t> reports;  // bytes read so far, in order
    std::uint64_t metered;
  } cases[] = {
      {"fresh body", 0, {1000, 4000, 9000}, 9000},
      {"resumed at 5000", 5000, {1000, 4000}, 4000},
      {"a report without new bytes", 0, {3000, 3000}, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = queue_upload(L"p.bin", bytes);
    core->upload_meter.clear();
    const auto start = core_impl::now();
    for (const std::uint64_t read : c.reports)
      core->on_put_progress(read, bytes.size() - c.offset, c.offset, start, key, L"p.bin");
    // Every sample is younger than half a second: 1.2 s on, all of them are in the window.
    EXPECT_EQ(core->upload_meter.rate(core_impl::now() + boost::posix_time::milliseconds(1200)), c.metered / 3);
    core->end_task(key, 2);
  }

  // The whole body read: a cloud version with this content is our own
  // upload, not a conflict with the local file edited meanwhile.
  const auto entry = core->trinity_index->store.find(L"p.bin");
  ASSERT_NE(entry, core->trinity_index->store.end());
  trinity_item::local_item edited;
  edited.record = file_record(std::uint64_t(5));
  edited.record.kind_word.assign(1, 2);
  edited.digests = digests_ptr(content_digests{md5_of_data("newer", 5), sha256_hash("newer")});
  entry->second.local.assign(edited);
  trinity_item::local_item old;
  old.record = edited.record;
  old.digests = digests_ptr(content_digests{md5_of_data("older", 5), sha256_hash("older")});
  entry->second.synced.reset(new trinity_item::synced_item(old, remote_identity()));
  entry->second.remote.assign(trinity_item::remote_item(md5_of_data("id", 2), "", 1, 0, "7", bytes.size(),
                                                        digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()),
                                                                                    sha256_hash(bytes)})));
  entry->second.flags = 0;
  core->trinity_index->reindex_entry(entry);
  core->trinity_index->initial_state_marked = true;
  core->trinity_index->store.end()->second.flags = 0x3;
  take_log();
  core->trinity_index->reduce_at(L"p.bin", 3, core->action_callback, 2);
  EXPECT_NE(take_log().find("confirming upload and preventing conflict"), std::string::npos);
}

// After the body, an answer that never comes is repeated only while the
// request is still pending; once its pending task has settled it, the upload ends.
TEST_F(upload_sync_fixture, lost_final_answer_is_repeated_only_while_pending) {
  const struct {
    const char* name;
    bool settled;  // the pending record is gone when the connection drops
  } cases[] = {{"pending", false}, {"settled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    const std::string cloud = boost::filesystem::path(name).generic_string();
    const std::string bytes = upload_test_noise(50000, 5);
    index_file(name, bytes);
    sarvel::test::fault lost;
    lost.kind = sarvel::test::fault::close_after_body;
    lost.method = "PUT";
    emulator.script_fault("/disk/" + cloud, lost);
    const std::string key = queue_upload(name, bytes);
    // The record goes with the head, is cleared when the body starts and
    // comes back when the body has gone out: settle it right then.
    int seen = 0;
    bool was_pending = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      if (io.run_one_for(std::chrono::milliseconds(5)) == 0) continue;
      const bool pending = core->trinity_index->has_pending_key(name, pending_content_of(bytes));
      if (pending != was_pending) ++seen;
      was_pending = pending;
      if (seen == 3 && pending && c.settled) core->trinity_index->clear_pending(name, false);
      const auto t = core->find_task(key);
      if (!t || (!t->is_running() && t->is_delayed())) break;
    }
    const std::string text = take_log();
    EXPECT_NE(text.find("PUT \"" + cloud + "\" receiving response\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\" OK\n"), std::string::npos) << text;
    const auto t = core->find_task(key);
    EXPECT_EQ(!t, c.settled) << text;
    if (t) {
      EXPECT_EQ(t->attempts(), 1u);
      core->end_task(key, 2);
    }
    emulator.clear_faults();
  }
}

// After a success the request stays pending until the cloud shows the content.
TEST_F(upload_sync_fixture, success_keeps_the_pending_record_for_the_cloud_to_confirm) {
  const std::string bytes = upload_test_noise(20000, 6);
  index_file(L"kept.bin", bytes);
  const std::string key = queue_upload(L"kept.bin", bytes);
  EXPECT_TRUE(run_until_gone(key));
  ASSERT_TRUE(emulator.tree().content("kept.bin"));
  EXPECT_EQ(*emulator.tree().content("kept.bin"), bytes);
  EXPECT_TRUE(core->trinity_index->has_pending_key(L"kept.bin", pending_content_of(bytes)));
  EXPECT_FALSE(core->find_task_key(L"kept.bin", core_impl::pending_task::kind_tag()).empty());
}

// A 403 to the HEAD or the PUT head: a cloud item at the path makes it a
// conflict; without one the shared folder is read-only.
TEST_F(upload_sync_fixture, forbidden_with_a_cloud_item_is_a_conflict) {
  const struct {
    const char* name;
    bool marker;      // an interrupted upload: the HEAD answers
    bool cloud_item;  // the index knows the cloud version the task replaces
  } cases[] = {
      {"put-plain", false, false}, {"put-cloud", false, true}, {"head-plain", true, false}, {"head-cloud", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    const std::string bytes = upload_test_noise(4000, 8);
    index_file(name, bytes);
    upload_delta_base base;
    if (c.cloud_item) {
      const std::string old = "abc";
      base.sha256 = sha256_hash(old);
      base.md5 = md5_of_data(old.data(), old.size());
      base.size = old.size();
      base.is_set = true;
      core->trinity_index->store.find(name)->second.remote.assign(trinity_item::remote_item(
          md5_of_data("id", 2), "", 1, 0, "3", old.size(), digests_ptr(content_digests{base.md5, base.sha256})));
      core->trinity_index->reindex_entry(core->trinity_index->store.find(name));
    }
    if (c.marker) boost::filesystem::ofstream(core->upload_marker_path(sha256_hash(bytes))).flush();
    sarvel::test::fault forbidden;
    forbidden.kind = c.marker ? sarvel::test::fault::status : sarvel::test::fault::status_at_head;
    forbidden.status_code = 403;
    forbidden.method = c.marker ? "HEAD" : "PUT";
    emulator.script_fault("/disk/" + boost::filesystem::path(name).generic_string(), forbidden);
    const std::string key = queue_upload(name, bytes, base);
    run_until_gone(key);
    const bool resolving = !core->find_task_key(name, core_impl::resolve_task::kind_tag()).empty();
    EXPECT_EQ(resolving, c.cloud_item) << take_log();
    EXPECT_EQ(sync_error_at(name), c.cloud_item ? 0 : 5);
    EXPECT_FALSE(emulator.tree().content(boost::filesystem::path(name).generic_string()));
    emulator.clear_faults();
  }
}

class owner_quota_fixture : public upload_sync_fixture {
protected:
  owner_quota_fixture() {
    core->trinity_index->initial_state_marked = true;
    core->trinity_index->store.end()->second.flags = 0x3;
  }
  std::size_t uploads_of(const boost::filesystem::path& path) const {
    std::size_t n = 0;
    for (const auto& t : core->tasks->get<task_by_key>())
      if (t->kind() == core_impl::upload_task::kind_tag() && t->path() == path) ++n;
    return n;
  }
};

TEST_F(owner_quota_fixture, drain_hands_back_the_first_path_that_still_needs_its_upload) {
  const std::string held = upload_test_noise(3000, 21);
  index_file(L"b.bin", held);
  const auto synced = core->trinity_index->store.find(L"b.bin");
  synced->second.remote.assign(trinity_item::remote_item(
      md5_of_data("b", 1), "", 1, 0, "4", held.size(),
      digests_ptr(content_digests{md5_of_data(held.data(), held.size()), sha256_hash(held)})));
  core->trinity_index->reindex_entry(synced);
  index_file(L"c.bin", upload_test_noise(3000, 22));
  index_file(L"d.bin", upload_test_noise(3000, 23));
  boost::recursive_mutex::scoped_lock lock(core->mutex);
  // a.bin has no index entry, b.bin's cloud side holds its content already.
  const std::pair<const wchar_t*, std::uint64_t> filed[] = {{L"a.bin", 10}, {L"b.bin", 20}, {L"c.bin", 30},
                                                              {L"d.bin", 5}};
  for (const auto& f : filed) core->owner_quota_map.file(f.first, f.second);
  core->pending_paths_waiting = L"earlier.bin";
  const struct {
    const wchar_t* waited;
    std::vector<boost::filesystem::path> left;
    bool timer;
  } rounds[] = {{L"d.bin", {L"a.bin", L"b.bin", L"c.bin"}, true}, {L"c.bin", {}, false}};
  for (const auto& r : rounds) {
    core->process_pending_paths();
    EXPECT_EQ(core->pending_paths_waiting, boost::filesystem::path(r.waited));
    std::vector<boost::filesystem::path> left;
    for (const auto& e : core->owner_quota_map) left.push_back(e.second);
    EXPECT_EQ(left, r.left);
    EXPECT_EQ(bool(core->pending_paths_timer), r.timer);
    EXPECT_EQ(uploads_of(r.waited), 1u) << "the index issued the upload again";
  }
  EXPECT_EQ(uploads_of(L"a.bin") + uploads_of(L"b.bin"), 0u);
}

// Two uploads refused for the owner's quota: the drain's timer hands the
// first back; its success hands the next back at once, not 10 minutes later.
TEST_F(owner_quota_fixture, owner_quota_paths_come_back_one_after_another) {
  const std::map<std::wstring, std::string> files = {{L"o1.bin", upload_test_noise(6000, 31)},
                                                     {L"o2.bin", upload_test_noise(7000, 32)}};
  for (const auto& f : files) {
    index_file(f.first, f.second);
    sarvel::test::fault full;
    full.kind = sarvel::test::fault::status_at_head;
    full.status_code = 507;
    full.method = "PUT";
    full.body = "{\"code\": 234}";
    emulator.script_fault("/disk/" + boost::filesystem::path(f.first).generic_string(), full);
    EXPECT_TRUE(run_until_gone(queue_upload(f.first, f.second)));
    EXPECT_EQ(sync_error_at(f.first), 9);
  }
  EXPECT_EQ(core->owner_quota_map.size(), 2u);
  ASSERT_TRUE(core->pending_paths_timer);
  const std::string text = take_log();
  EXPECT_NE(text.find("PUT \"o1.bin\" 507 - Quota exceeded on owner\n"), std::string::npos) << text;
  {
    // The drain's first wait, armed at the first refusal, shortened to 0.6 s;
    // every later wait lasts 10 real minutes, so only the success of o1 can
    // bring o2 back within the test.
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->test_clock_scale = 0.001;
    core->arm_pending_paths_timer();
    core->test_clock_scale = 1.0;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto both_stored = [&] {
    for (const auto& f : files)
      if (!emulator.tree().content(boost::filesystem::path(f.first).generic_string())) return false;
    return true;
  };
  while (std::chrono::steady_clock::now() < until && !both_stored()) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  for (const auto& f : files) {
    const auto cloud = emulator.tree().content(boost::filesystem::path(f.first).generic_string());
    ASSERT_TRUE(cloud) << take_log();
    EXPECT_EQ(*cloud, f.second);
  }
  EXPECT_TRUE(core->owner_quota_map.empty());
}

}  // namespace sarvel::core::detail
