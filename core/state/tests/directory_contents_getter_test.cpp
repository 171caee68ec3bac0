/*
 * Runs the directory contents getter against an emulated cloud disk over HTTPS and checks the
 * tree, listings, marks and saved file it produces. A shared fixture owns the thread pool,
 * emulator, HTTP client, REST stub, logs and one ready-made getter. Answers arrive on pool
 * threads, so the recorders lock a mutex and the tests poll for a condition before they assert.
 * Until request_update has run, the tree is not ready and listings go out as requests; several
 * tests depend on that difference. Expected results are read from recorded hook strings, telemetry
 * counters, log text and the requests the emulator saw.
 */
#include "core/state/directory_contents_getter.hpp"

#include "core/http/tests/test_log.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/rest_api_stub_impl.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/log_text.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <optional>
#include <set>
#include <thread>

namespace sarvel::core::detail {
namespace {

// Records what the getter tells the index.
class getter_recording_hooks : public cloud_index_hooks {
public:
  // The text is matched by prefix in the tests, so its order matters: a snapshot accepted at
  // revision 12 becomes "snapshot ok 12", and "snapshot failed" finds a failure at any revision.
  void on_index_snapshot(bool success, const cloud_item_ptr&, std::uint64_t revision) override {
    add("snapshot " + std::string(success ? "ok " : "failed ") + std::to_string(revision));
  }
  // Records, for example, "deltas ok 14 200 changes 2": outcome, revision, status, number of
  // changes. The unnamed fourth argument is not recorded.
  void on_index_deltas(bool success, const cloud_change_map& changes, std::uint64_t revision, std::uint64_t,
                       std::int32_t status) override {
    add("deltas " + std::string(success ? "ok " : "failed ") + std::to_string(revision) + " " +
        std::to_string(status) + " changes " + std::to_string(changes.size()));
  }
  void on_diff_page(bool snapshot) override { add(snapshot ? "page snapshot" : "page deltas"); }
  void apply_cloud_tree(const cloud_item_ptr&, const std::string& revision) override { add("apply " + revision); }
  void on_cloud_item_changed(const std::string& path, const boost::posix_time::ptime&, bool,
                             const std::string&) override {
    add("changed " + path);
  }

  // Reports a finished and passed comparison whatever it is given; compare_with_index hands this
  // result back in the ready-tree test.
  tree_comparison compare_trees(const cloud_item_ptr&, std::uint64_t revision) override {
    add("compare " + std::to_string(revision));
    return tree_comparison{true, true};
  }
  // A folder with a local view set is not wholly synchronised.
  bool is_wholly_synced(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return views_.count(path) == 0;
  }
  // A path without a state set by the test answers 3, which the listing does not treat as
  // unsynchronised. The local view test sets 1 for one file and expects not_synced on it.
  int sync_state(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = states_.find(path);
    return found == states_.end() ? 3 : found->second;
  }
  // Looking up a path that has no view creates a default one in the map, and is_wholly_synced
  // counts that entry from then on.
  local_folder_view local_view(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return views_[path];
  }
  bool index_has_path(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_ids_.count(path) != 0;
  }
  // An unknown path gives an empty id. It shares its map with index_has_path, so add_index_path
  // makes both answer for a path.
  std::string index_resource_id(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_ids_.find(path);
    return found == index_ids_.end() ? std::string() : found->second;
  }

  void set_local_view(const std::string& path, local_folder_view view) {
    std::lock_guard<std::mutex> lock(mutex_);
    views_[path] = std::move(view);
  }
  void set_sync_state(const std::string& path, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    states_[path] = state;
  }
  void add_index_path(const std::string& path, const std::string& resource_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ids_[path] = resource_id;
  }

  // Returns a copy taken under the lock, so the caller can walk it while pool threads go on
  // recording.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Goes through calls() and takes no lock of its own, because the mutex is not recursive.
  // Matching is by prefix: "deltas failed" counts failures with any revision and status, while a
  // prefix that ends in a number also matches longer numbers, such as 12 for 1.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Guards the list and the three maps: tests fill them on their own thread while the getter may
  // call the hooks on another. Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, local_folder_view> views_;
  std::map<std::string, int> states_;
  std::map<std::string, std::string> index_ids_;
};

// Counts how often each event id was reported. The counts run for the life of the fixture and add
// up over every getter built from it, so an expected number includes earlier updates in the same
// test.
class getter_counting_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[id];
  }
  // The parameter is dropped: both ways of reporting an id raise the same counter.
  void report_event_id_with_param(std::uint64_t id, const std::string&) override { count_event_id(id); }
  std::uint64_t count(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(id);
    return it == counts_.end() ? 0 : it->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> counts_;
};


// Polls the condition every 25 ms on the calling thread and returns as soon as it holds. The
// callable runs many times, so it must have no side effects and must do its own locking.
template <class F>
bool getter_wait_for(F done) {
  // Generous: under Wine's heap checking a paged listing of thousands of
  // items takes seconds, and more beside a full test run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// Members are built in the order they are declared and destroyed in reverse. log writes through
// log_buffer and so has to follow it, and the getter, which uses the pool, stub, telemetry, hooks
// and log, comes last.
struct getter_fixture {
  // The three files bring the folders a and a/c with them, which with the root makes six items; at
  // a page size of 2 a snapshot takes 6 / 2 = 3 pages. The tree and the token rule are in place
  // before the getter exists, so its first request already meets them.
  getter_fixture() : log(&log_buffer) {
    for (int i = 0; i < 2; ++i) pool.add_thread();
    emulator.tree().put_file("a/b.txt", "bytes of b");
    emulator.tree().put_file("a/c/d.txt", "d");
    emulator.tree().put_file("e.txt", "eee");
    emulator.tree().set_snapshot_page_size(2);
    emulator.tree().require_token("tok-getter");
    client = http_client::create(pool, {}, {});
    client->set_log(http_log.stream());
    stub = boost::make_shared<rest_api_stub_impl>(client, emulator.https_origin(), [] { return "tok-getter"; });
    getter = make();
  }
  // Requests are cancelled and the client lets go of its log stream while http_log still exists.
  // Both logs are then searched for the token, so every test using the fixture also checks that no
  // log line printed it.
  ~getter_fixture() {
    client->cancel_all();
    client->set_log(nullptr);
    EXPECT_TRUE(test::log_holds_no_secret(log_buffer.text() + http_log.text(), {"tok-getter"}));
  }

  // Builds another getter with an empty tree on the same stub, telemetry, log and hooks. What it
  // reports is mixed with the reports of the fixture's own getter.
  boost::shared_ptr<directory_contents_getter_impl> make() {
    return boost::make_shared<directory_contents_getter_impl>(pool.get_io_service(), stub, telemetry, &log, hooks);
  }
  // Valid alone is not enough to go on, since a tree can be valid while a further update is still
  // running. Directly after a second request_update this may still be true from the earlier
  // update, so tests then wait for something new instead.
  bool idle_and_valid() {
    return getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); });
  }

  thread_pool pool;
  test::cloud_emulator emulator;
  test::test_log http_log;
  boost::shared_ptr<http_client> client;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<getter_counting_telemetry> telemetry = boost::make_shared<getter_counting_telemetry>();
  boost::shared_ptr<getter_recording_hooks> hooks = boost::make_shared<getter_recording_hooks>();
  sarvel::test::locked_log_buffer log_buffer;
  std::ostream log;
  boost::shared_ptr<directory_contents_getter_impl> getter;
};

// Takes one getter through a full snapshot and then a deltas round, and checks the same events
// from each side: counters, hooks, log, request bodies and the tree itself.
TEST(directory_contents_getter_test, snapshot_pages_then_deltas_keep_the_tree_current) {
  getter_fixture f;
  // Atomic because the getter may run the handler on a pool thread while the test thread polls the
  // value.
  std::atomic<std::uint64_t> updated{0};
  f.getter->set_updated_handler([&updated](std::uint64_t revision) { updated = revision; });
  f.getter->request_update();  // revision 0: a snapshot first
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); })) << f.log_buffer.text();
  // Nothing has changed the emulated disk since the fixture filled it, so its current revision is
  // the one the snapshot must carry.
  const std::uint64_t first = f.emulator.tree().revision();
  EXPECT_EQ(first, updated.load());
  EXPECT_EQ(std::to_string(first), f.getter->revision_text());
  // Six items (root, a, a/b.txt, a/c, a/c/d.txt, e.txt) in pages of two.
  EXPECT_EQ(1u, f.telemetry->count(5304));
  // Three matches the three pages, while the page hook is heard twice, one fewer than the pages.
  EXPECT_EQ(3u, f.telemetry->count(5301));
  EXPECT_EQ(1u, f.telemetry->count(5303));
  EXPECT_EQ(1u, f.telemetry->count(5310));
  EXPECT_EQ(2u, f.hooks->count("page snapshot"));
  EXPECT_EQ(1u, f.hooks->count("snapshot ok " + std::to_string(first)));
  EXPECT_EQ(1u, f.hooks->count("apply " + std::to_string(first)));
  // with_tree returns whatever the callable returns; the 0 is a filler nobody reads.
  f.getter->with_tree([](cloud_tree& t) {
    EXPECT_EQ(cloud_file, t.find("a/c/d.txt")->type);
    EXPECT_EQ(10, t.find("a/b.txt")->size);
    EXPECT_EQ(cloud_directory, t.find("a/c")->type);
    return 0;
  });
  const std::string log = f.log_buffer.text();
  // The newline directly after the words keeps this search from matching the longer line with a
  // revision, which is checked separately below.
  EXPECT_NE(std::string::npos, log.find("DIFF request_snapshot\n"));
  EXPECT_NE(std::string::npos, log.find("DIFF request_snapshot, revision " + std::to_string(first) + "\n"));
  EXPECT_NE(std::string::npos, log.find("DIFF snapshot updated, revision " + std::to_string(first) + "\n"));
  // A lambda called on the spot, so the bodies can be collected into a const value in the order
  // the emulator received the requests.
  const auto snapshot_bodies = [&] {
    std::vector<std::string> bodies;
    for (const auto& r : f.emulator.requests_seen())
      if (r.path == "/v1/disk/resources/snapshot") bodies.push_back(r.body);
    return bodies;
  }();
  ASSERT_EQ(3u, snapshot_bodies.size());
  // The first request has no key to send, so its body is empty; the following one carries an
  // iteration key, which is how the service knows where to continue.
  EXPECT_EQ("", snapshot_bodies[0]);
  EXPECT_EQ("{\"iteration_key\": \"k1.2\"}", snapshot_bodies[1]);

  // Another client changes the disk: the deltas bring it in.
  f.emulator.tree().put_file("new.txt", "fresh");
  // Both changes are made before the update is requested, so the getter has to bring in an
  // addition and a removal to reach the latest revision.
  f.emulator.tree().remove("e.txt");
  f.getter->request_update();
  // Waits for the new revision instead of idle_and_valid, which could still be true from the
  // snapshot and let the test read the old tree.
  ASSERT_TRUE(getter_wait_for([&] { return updated.load() == f.emulator.tree().revision(); }))
      << f.log_buffer.text();
  f.getter->with_tree([](cloud_tree& t) {
    EXPECT_EQ(cloud_file, t.find("new.txt")->type);
    // The result of find is dereferenced even for a removed path, so absence shows as a type other
    // than file and not as a null.
    EXPECT_NE(cloud_file, t.find("e.txt")->type);
    return 0;
  });
  // Polled because the hook may come later than the updated handler that ended the wait above.
  EXPECT_TRUE(getter_wait_for([&] { return f.hooks->count("changed new.txt") > 0; }));
  EXPECT_EQ(2u, f.telemetry->count(5310));
}

// The first 410 makes the getter fetch a snapshot and try deltas again; the second 410 right after
// it makes it give up and raise the flag.
TEST(directory_contents_getter_test, deltas_410_twice_around_a_snapshot_marks_deltas_unavailable) {
  getter_fixture f;
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  test::fault gone;
  gone.status_code = 410;
  // Two answers are needed, one on each side of the snapshot. With a single 410 the retry would
  // succeed and the flag would stay down, as the change window test below shows.
  gone.times = 2;
  f.emulator.script_fault("/v1/disk/resources/deltas", gone);
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.getter->deltas_unavailable(); })) << f.log_buffer.text();
  EXPECT_EQ(1u, f.telemetry->count(5308));
  EXPECT_EQ(1u, f.telemetry->count(5309));
  // Two in all: one from the snapshot of the first update, one from the snapshot between the two
  // 410 answers.
  EXPECT_EQ(2u, f.telemetry->count(5303));
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF on_deltas, ERROR: no deltas. 410 -> snapshot -> 410.\n"));
  EXPECT_EQ(2u, f.hooks->count("deltas failed"));

  // A snapshot page answered 500 tells the core and leaves the tree idle.
  test::fault broken;
  broken.status_code = 500;
  f.emulator.script_fault("/v1/disk/resources/snapshot", broken);
  // Revision 0 asks for a snapshot even though a tree is already there, which leads the getter to
  // the endpoint that now fails. The call takes a weak pointer, so it has no share in keeping the
  // getter alive.
  directory_contents_getter_impl::on_cloud_revision(0, boost::weak_ptr<directory_contents_getter_impl>(f.getter));
  ASSERT_TRUE(getter_wait_for([&] { return f.telemetry->count(5302) == 1; }));
  // Waits for updating to end and leaves valid out, because after a failed snapshot the test
  // claims no more than that the tree is idle.
  ASSERT_TRUE(getter_wait_for([&] { return !f.getter->with_tree([](cloud_tree& t) { return t.updating(); }); }));
  // The flag set by the two 410 answers is down again although this snapshot failed.
  EXPECT_FALSE(f.getter->deltas_unavailable());
  EXPECT_EQ(1u, f.hooks->count("snapshot failed"));
}

// Follows a snapshot file through save, load, damage and a folder that cannot be written. Saving
// returns true when a file was written, and false both when there was nothing to save and when
// writing failed.
TEST(directory_contents_getter_test, snapshot_file_round_trip_and_damaged_files) {
  getter_fixture f;
  test::temp_folder folder;
  // Nothing to save yet: revision 0.
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, folder.path().string()));
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  ASSERT_TRUE(save_cloud_snapshot_file(*f.getter, folder.path().string())) << f.log_buffer.text();
  // Unchanged: the second save writes nothing.
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, folder.path().string()));
  // Comparing the whole folder listing shows both that the file has the expected name and that no
  // temporary file was left beside it.
  std::vector<std::string> names;
  for (const auto& e : boost::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"~core_snapshot3"}, names);

  const std::string file = (folder / L"~core_snapshot3").string();
  // A fresh getter that is never asked to update, so what its tree holds can only have come from
  // the file.
  auto loaded = f.make();
  loaded->load_snapshot(file);
  EXPECT_EQ(std::to_string(f.emulator.tree().revision()), loaded->revision_text());
  loaded->with_tree([](cloud_tree& t) {
    EXPECT_TRUE(t.loaded());
    EXPECT_EQ(10, t.find("a/b.txt")->size);
    return 0;
  });

  // Damaged copies empty the tree; the change handler still reaches the core.
  const std::string bytes = test::temp_folder::read_file(file);
  // Three kinds of damage: a file cut in half, text that is no archive, and two altered bytes
  // inside an otherwise whole file. XOR with a non-zero value is certain to change the byte, and
  // the file has to be longer than 41 bytes for these positions to exist.
  for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), std::string("not an archive"),
                                     [&] { std::string b = bytes; b[40] ^= 0x5a; b[41] ^= 0x7f; return b; }()}) {
    const auto path = folder.write_file(L"damaged", damaged);
    auto getter = f.make();
    getter->load_snapshot(path.string());
    // An empty tree shows its revision as an empty text, while the numeric revision is 0.
    EXPECT_EQ("", getter->revision_text());
    getter->with_tree([](cloud_tree& t) {
      EXPECT_EQ(0u, t.revision());
      EXPECT_FALSE(t.loaded());
      return 0;
    });
  }
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF ERROR loading - "));
  // A getter whose load failed must still work: it takes a snapshot first and then deltas.
  auto getter = f.make();
  getter->load_snapshot(folder.write_file(L"damaged2", "junk").string());
  getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return getter->with_tree([](cloud_tree& t) { return t.valid() && !t.updating(); }); }));
  f.emulator.tree().put_file("after.txt", "x");
  getter->request_update();
  // The fixture's own getter has not been asked to update since the file was added, so the
  // recorded change has to come from the one that loaded the junk.
  EXPECT_TRUE(getter_wait_for([&] { return f.hooks->count("changed after.txt") > 0; })) << f.log_buffer.text();

  // A save that cannot write leaves no temporary file.
  const auto missing = folder.path() / "no such folder";
  // A new change is needed first. Without it the save would return false because nothing had
  // changed, and the attempt to open the file would not be tested.
  f.emulator.tree().put_file("later.txt", "y");
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.getter->with_tree([](cloud_tree& t) { return t.needs_save(); }); }));
  EXPECT_FALSE(save_cloud_snapshot_file(*f.getter, missing.string()));
  // The missing folder was not created on the way, so no partly written file can be lying in it.
  EXPECT_FALSE(boost::filesystem::exists(missing));
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF ERROR saving - cannot open file "));
}

// One listing's answer, filled from the completion thread.
struct getter_listing_answer {
  // The callback keeps a raw pointer to this object, so it must stay at the same address and
  // outlive the listing. All results are written under one lock, so a reader who sees done also
  // finds status and contents filled in.
  std::mutex mutex;
  bool done = false;
  // Starts at -1 so that an answer which never came cannot pass for success, which is 0.
  int status = -1;
  boost::shared_ptr<directory_contents> contents;

  directory_contents_callback callback() {
    return [this](const std::string&, int s, boost::shared_ptr<directory_contents> c) {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      status = s;
      contents = std::move(c);
    };
  }
  bool wait() {
    return getter_wait_for([this] {
      std::lock_guard<std::mutex> lock(mutex);
      return done;
    });
  }
};

// Cuts one value out of a request target, still escaped: from "...?offset=1000&limit=1000" the
// name "offset" gives "1000". For the last parameter find returns npos, and substr cuts the
// oversized length at the end of the string. A missing name gives an empty string.
std::string getter_query(const std::string& target, const std::string& name) {
  const auto at = target.find(name + "=");
  if (at == std::string::npos) return std::string();
  const auto from = at + name.size() + 1;
  return target.substr(from, target.find('&', from) - from);
}

// The path must match exactly, so requests to the snapshot and deltas endpoints, which lie below
// it, are not counted.
std::size_t getter_listing_requests(const test::cloud_emulator& emulator) {
  std::size_t n = 0;
  for (const auto& r : emulator.requests_seen()) n += r.path == "/v1/disk/resources";
  return n;
}

// No update is requested in this test, so the tree is not ready and each listing has to ask the
// service.
TEST(directory_contents_getter_test, listing_reads_pages_and_ends_failures_with_their_status) {
  getter_fixture f;
  // With 1000 entries to a page, 2500 files need offsets 0, 1000 and 2000, and the last page holds
  // 500.
  for (int i = 0; i < 2500; ++i) f.emulator.tree().put_file("big/f" + std::to_string(i), "x");
  getter_listing_answer paged;
  f.getter->get_contents(paged.callback(), "big", false);
  ASSERT_TRUE(paged.wait());
  EXPECT_EQ(0, paged.status);
  ASSERT_TRUE(paged.contents);
  EXPECT_EQ(2500u, paged.contents->size());
  std::vector<std::string> offsets;
  for (const auto& r : f.emulator.requests_seen())
    if (r.path == "/v1/disk/resources")
      offsets.push_back(getter_query(r.target, "offset") + " " + getter_query(r.target, "limit"));
  EXPECT_EQ((std::vector<std::string>{"0 1000", "1000 1000", "2000 1000"}), offsets);

  // One entry for each reading rule: a folder with a size and hash that must be ignored, a file
  // with an unreadable time and an empty public link, and a type that is neither folder nor file
  // and is left out.
  const std::string items =
      R"([{"name":"d","type":"dir","size":5,"sha256":"s","public_url":"https://pub/d"},)"
      R"({"name":"f","type":"file","size":7,"sha256":"h","public_url":"","modified":"not a time"},)"
      R"({"name":"l","type":"link"}])";
  struct listing_case {
    const char* what;
    std::string folder;
    std::optional<test::fault> fault;
    int status;
    std::size_t entries;
  };
  auto body = [](std::string text) {
    test::fault fault;
    fault.kind = test::fault::replace_body;
    fault.body = std::move(text);
    return fault;
  };
  test::fault server_error;
  server_error.status_code = 500;
  // Status 2 is the missing folder and 5 covers server errors and answers that cannot be read. The
  // last two rows succeed after one page: an empty page ends the listing even with 5000 promised,
  // and offset 1000 plus limit 1000 reaches the total of 2000. That row has three items but two
  // entries, since the link is skipped.
  const std::vector<listing_case> cases = {
      {"missing folder", "nowhere", std::nullopt, 2, 0},
      {"server error", "a", server_error, 5, 0},
      {"no total", "a", body(R"({"_embedded":{"items":[],"limit":1000,"offset":0}})"), 5, 0},
      {"item without name", "a", body(R"({"_embedded":{"items":[{"type":"dir"}],"limit":1,"offset":0,"total":1}})"), 5,
       0},
      {"not json", "a", body("<html>"), 5, 0},
      {"empty page, total beyond it", "a", body(R"({"_embedded":{"items":[],"limit":1000,"offset":0,"total":5000}})"),
       0, 0},
      {"read items, last page by count",
       "a", body(R"({"_embedded":{"items":)" + items + R"(,"limit":1000,"offset":1000,"total":2000}})"), 0, 2},
  };
  for (const auto& c : cases) {
    // Both resets keep the cases apart: a fault left over from one row would answer the next, and
    // old requests would spoil the count of one.
    f.emulator.clear_faults();
    f.emulator.clear_requests();
    if (c.fault) f.emulator.script_fault("/v1/disk/resources", *c.fault);
    getter_listing_answer answer;
    f.getter->get_contents(answer.callback(), c.folder, false);
    ASSERT_TRUE(answer.wait()) << c.what;
    EXPECT_EQ(c.status, answer.status) << c.what;
    // One request per row means that a failure is not retried and that no further page is asked
    // for.
    EXPECT_EQ(1u, getter_listing_requests(f.emulator)) << c.what;
    EXPECT_EQ(c.entries, answer.contents ? answer.contents->size() : 0u) << c.what;
    // A failed listing must hand over a null pointer. The comparison above treats null and an
    // empty listing alike, so this is checked separately.
    if (c.status != 0) {
      EXPECT_FALSE(answer.contents) << c.what;
    }
  }
  getter_listing_answer read;
  f.emulator.script_fault("/v1/disk/resources", body(R"({"_embedded":{"items":)" + items +
                                                     R"(,"limit":1000,"offset":0,"total":3}})"));
  f.getter->get_contents(read.callback(), "a", false);
  ASSERT_TRUE(read.wait() && read.contents);
  const auto& d = *read.contents->at("d");
  EXPECT_EQ(1, d.type);
  // The answer gave this folder size 5 and a hash, and neither may show up on a folder.
  EXPECT_EQ(0u, d.size);
  EXPECT_EQ("", d.sha256);
  // A non-empty public link marks an entry as published; the file below has an empty one and is
  // not.
  EXPECT_TRUE(d.published);
  const auto& file = *read.contents->at("f");
  EXPECT_EQ(7u, file.size);
  EXPECT_EQ("h", file.sha256);
  EXPECT_FALSE(file.published);
  // A time that cannot be read leaves the field unset and the entry still appears.
  EXPECT_TRUE(file.modified.is_not_a_date_time());
  EXPECT_EQ(0u, read.contents->count("l"));
}

TEST(directory_contents_getter_test, ready_tree_answers_and_listeners_hear_every_result) {
  getter_fixture f;
  std::mutex heard_mutex;
  std::vector<std::string> heard;
  f.getter->add_listener([&](boost::shared_ptr<directory_contents_info> info) {
    std::lock_guard<std::mutex> lock(heard_mutex);
    heard.push_back(info->path + " " + std::to_string(info->status));
  });
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  // Drops the requests of the update itself, so the later count of zero proves that both listings
  // were answered from the tree.
  f.emulator.clear_requests();
  getter_listing_answer at_once;
  f.getter->get_contents(at_once.callback(), "a", false);
  {
    // Delivered before get_contents returned.
    std::lock_guard<std::mutex> lock(at_once.mutex);
    // Checked without waiting, which is the point: with a ready tree a foreground listing calls
    // back inside get_contents. The background one further down is given time to arrive.
    EXPECT_TRUE(at_once.done);
  }
  ASSERT_TRUE(at_once.contents);
  // Direct children alone are listed: b.txt and c, but not c/d.txt.
  EXPECT_EQ(2u, at_once.contents->size());
  EXPECT_EQ(0, at_once.contents->at("b.txt")->type);
  EXPECT_EQ(10u, at_once.contents->at("b.txt")->size);
  EXPECT_EQ(1, at_once.contents->at("c")->type);
  getter_listing_answer queued;
  f.getter->get_contents(queued.callback(), "", true);
  ASSERT_TRUE(queued.wait());
  EXPECT_EQ(0, queued.status);
  EXPECT_EQ(2u, queued.contents->size());
  EXPECT_EQ(0u, getter_listing_requests(f.emulator));
  EXPECT_TRUE(getter_wait_for([&] {
    std::lock_guard<std::mutex> lock(heard_mutex);
    return heard.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(heard_mutex);
  // The second entry starts with a space because the path of the root is empty.
  EXPECT_EQ((std::vector<std::string>{"a 0", " 0"}), heard);

  // The index's fallbacks for paths the tree lacks.
  f.hooks->add_index_path("local only", "rid-7");
  EXPECT_TRUE(f.getter->exists("a/c/d.txt"));
  EXPECT_TRUE(f.getter->exists("local only"));
  EXPECT_FALSE(f.getter->exists("a/none"));
  // This path is not in the tree, so the id comes from the index hooks. For a/b.txt the hooks have
  // no id, so a non-empty answer there has to come from the tree.
  EXPECT_EQ("rid-7", f.getter->resource_id("local only"));
  EXPECT_FALSE(f.getter->resource_id("a/b.txt").empty());
  const auto compared = f.getter->compare_with_index();
  EXPECT_TRUE(compared.done && compared.passed);
}

// Listings are stalled at the emulator so that places stay taken while more folders are requested.
// Eight foreground listings run first, then a background folder and three more foreground ones
// compete for the remaining two places.
TEST(directory_contents_getter_test, queue_runs_ten_at_once_and_keeps_two_places_for_foreground) {
  getter_fixture f;
  for (int i = 0; i < 12; ++i) f.emulator.tree().make_folder("q" + std::to_string(i));
  f.emulator.tree().make_folder("bg");
  test::fault slow;
  slow.kind = test::fault::stall;
  // Longer than the 600 ms pause below, so that no listing finishes and frees a place before the
  // count is taken.
  slow.duration = std::chrono::milliseconds(1500);
  slow.times = 0;
  f.emulator.script_fault("/v1/disk/resources", slow);
  // Each answer is held by pointer because its callback refers to the object's address, which must
  // not change when the vector grows.
  std::vector<std::unique_ptr<getter_listing_answer>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::make_unique<getter_listing_answer>());
    f.getter->get_contents(answers.back()->callback(), "q" + std::to_string(i), false);
  }
  // All eight must be in flight before the background folder is added; two of the ten places are
  // then free, yet it has to wait.
  ASSERT_TRUE(getter_wait_for([&] { return getter_listing_requests(f.emulator) == 8; }));
  getter_listing_answer background;
  f.getter->get_contents(background.callback(), "bg", true);
  for (int i = 8; i < 11; ++i) {
    answers.push_back(std::make_unique<getter_listing_answer>());
    f.getter->get_contents(answers.back()->callback(), "q" + std::to_string(i), false);
  }
  // Ten in flight: the eleventh foreground folder and the background one wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(10u, getter_listing_requests(f.emulator));
  std::set<std::string> started;
  for (const auto& r : f.emulator.requests_seen()) started.insert(url_unescape(getter_query(r.target, "path")));
  // Foreground q8 and q9 passed the waiting background folder; q10 found no place.
  EXPECT_EQ(1u, started.count("disk:/q9"));
  EXPECT_EQ(0u, started.count("disk:/q10"));
  EXPECT_EQ(0u, started.count("disk:/bg"));
  for (auto& a : answers) EXPECT_TRUE(a->wait());
  EXPECT_TRUE(background.wait());
  // Eight, three and the background folder make 12, so each waiting folder was sent exactly once.
  EXPECT_EQ(12u, getter_listing_requests(f.emulator));
  EXPECT_EQ(0, background.status);
}

// Fills all ten places, then queues three folders and asks for two of them again, to see which
// repeated requests change the order.
TEST(directory_contents_getter_test, queued_folder_moves_ahead_only_for_foreground) {
  getter_fixture f;
  for (int i = 0; i < 13; ++i) f.emulator.tree().make_folder("m" + std::to_string(i));
  // The ten in flight end 150 ms apart, so the queued folders start one at a
  // time and reach the emulator in the order they were sent.
  for (int i = 0; i < 10; ++i) {
    // The stalls run from 800 ms for the first request to 2150 ms for the tenth. Were they equal,
    // the places would free together and the arrival order of the queued folders would prove
    // nothing.
    test::fault slow;
    slow.kind = test::fault::stall;
    slow.duration = std::chrono::milliseconds(800 + 150 * i);
    f.emulator.script_next_fault(slow);
  }
  for (int i = 0; i < 10; ++i) f.getter->refresh_contents("m" + std::to_string(i), false);
  ASSERT_TRUE(getter_wait_for([&] { return getter_listing_requests(f.emulator) == 10; }));
  // Foreground requests go to the head, so the queue becomes m10, then m11 m10, then m12 m11 m10.
  // The background repeat of m10 changes nothing, and the foreground repeat of m11 gives m11 m12
  // m10.
  f.getter->refresh_contents("m10", false);
  f.getter->refresh_contents("m11", false);
  f.getter->refresh_contents("m12", false);
  f.getter->refresh_contents("m10", true);   // stays behind m12 and m11
  f.getter->refresh_contents("m11", false);  // moves to the head
  // Thirteen and not fifteen: asking again for a folder that is already queued adds no second
  // request.
  ASSERT_TRUE(getter_wait_for([&] { return getter_listing_requests(f.emulator) == 13; }));
  std::vector<std::string> order;
  for (const auto& r : f.emulator.requests_seen()) {
    if (r.path != "/v1/disk/resources") continue;
    // Drops the six characters of "disk:/" to leave the bare folder name.
    order.push_back(url_unescape(getter_query(r.target, "path")).substr(6));
  }
  // The first ten are skipped, since they were sent side by side and may arrive in any order.
  EXPECT_EQ((std::vector<std::string>{"m11", "m12", "m10"}), std::vector<std::string>(order.begin() + 10, order.end()));
}

// Combines the cloud listing of p with a local view, an index state and deletion marks, then tries
// pairs of statuses, the life of a mark and finally listings along a path.
TEST(directory_contents_getter_test, local_view_marks_and_chains_shape_the_results) {
  getter_fixture f;
  f.emulator.tree().put_file("p/cloud.txt", "12345");
  f.emulator.tree().put_file("p/both.txt", "abc");
  f.emulator.tree().put_file("p/gone.txt", "x");
  f.emulator.tree().put_file("p/hidden.txt", "x");
  f.emulator.tree().publish("p/both.txt", "https://pub/both");
  local_folder_view view;
  view.status = 7;
  view.contents = boost::make_shared<directory_contents>();
  (*view.contents)["both.txt"] =
      boost::make_shared<directory_contents_item>("both.txt", "C:\\Sync\\p\\both.txt", 3, boost::posix_time::ptime(), "");
  (*view.contents)["local.txt"] =
      boost::make_shared<directory_contents_item>("local.txt", "C:\\Sync\\p\\local.txt", 1, boost::posix_time::ptime(), "l");
  // A name given here is hidden from the result although the cloud has the file.
  view.names = {"hidden.txt"};
  f.hooks->set_local_view("p", view);
  f.hooks->set_sync_state("p/cloud.txt", 1);
  int marks_changed = 0;
  f.getter->set_marks_changed_handler([&] { ++marks_changed; });
  f.getter->mark_queued("p/gone.txt");
  f.getter->mark_running("p/gone.txt");
  f.getter->mark_queued("p/local.txt");
  // Three calls but two changes: moving p/gone.txt from queued to running is not reported again.
  EXPECT_EQ(2, marks_changed);

  getter_listing_answer merged;
  f.getter->get_contents(merged.callback(), "p", false);
  ASSERT_TRUE(merged.wait() && merged.contents);
  EXPECT_EQ(0, merged.status);
  std::vector<std::string> names;
  for (const auto& e : *merged.contents) names.push_back(e.first);
  // gone.txt is marked, hidden.txt named by the index; local.txt is marked but the index holds it.
  EXPECT_EQ((std::vector<std::string>{"both.txt", "cloud.txt", "local.txt"}), names);
  // A file known on both sides is one entry: the local path comes from the view, while the hash,
  // time and published flag come from the cloud.
  const auto& both = *merged.contents->at("both.txt");
  EXPECT_EQ("C:\\Sync\\p\\both.txt", both.local_path);
  EXPECT_TRUE(both.published);
  EXPECT_FALSE(both.sha256.empty());
  EXPECT_FALSE(both.modified.is_not_a_date_time());
  EXPECT_FALSE(both.not_synced);
  EXPECT_TRUE(merged.contents->at("cloud.txt")->not_synced);
  // The index's own view is left as it was.
  EXPECT_TRUE(view.contents->at("both.txt")->sha256.empty());

  struct status_case {
    int cloud_status_folder;  // 0 listed (empty folder), 2 missing
    int local;
    int expected;
  };
  f.emulator.tree().make_folder("empty");
  // Local 3 wins over either cloud status and local 0 turns a missing folder into success. Local 7
  // lets the cloud decide: 2 for the absent folder, 0 for the empty one.
  for (const auto& c : std::vector<status_case>{{0, 3, 3}, {2, 3, 3}, {2, 7, 2}, {0, 7, 0}, {2, 0, 0}}) {
    const std::string folder = c.cloud_status_folder == 0 ? "empty" : "absent";
    local_folder_view v;
    v.status = c.local;
    f.hooks->set_local_view(folder, v);
    getter_listing_answer answer;
    f.getter->get_contents(answer.callback(), folder, false);
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(c.expected, answer.status) << folder << " local " << c.local;
  }

  // Operations: a failed deletion takes its mark back; done marks go once the tree is ready.
  f.getter->unmark_done("p/local.txt");
  f.getter->mark_done("p/gone.txt");  // tree not ready: stays
  // In this map 2 stands for a done mark; a running one is 1, as the operations test shows.
  EXPECT_EQ((std::map<std::string, int>{{"p/gone.txt", 2}}), f.getter->marks());
  f.getter->unmark_done("p/gone.txt");  // a done mark stays
  EXPECT_EQ(1u, f.getter->marks().size());
  f.getter->set_updated_handler([](std::uint64_t) {});
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.getter->marks().empty(); }));

  // Chains: a -> a/c -> a/c/d.txt; a chain into a missing folder ends there.
  f.emulator.clear_requests();
  f.emulator.tree().make_folder("x/y");
  std::mutex heard_mutex;
  std::vector<std::string> heard;
  f.getter->add_listener([&](boost::shared_ptr<directory_contents_info> info) {
    std::lock_guard<std::mutex> lock(heard_mutex);
    heard.push_back(info->path + " " + std::to_string(info->status));
  });
  auto heard_now = [&] {
    std::lock_guard<std::mutex> lock(heard_mutex);
    return heard;
  };
  // x is listed, x/missing answers 2 and the chain stops, so x/missing/deeper is not asked for.
  f.getter->list_path_chain("x", "x/missing/deeper", false);
  ASSERT_TRUE(getter_wait_for([&] { return heard_now().size() == 2; }));
  // Gives a wrongly continued chain time to show itself, since the wait above ends as soon as two
  // results are in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ((std::vector<std::string>{"x 0", "x/missing 2"}), heard_now());
  // The target does not lie below x, so x alone is listed and the total becomes three.
  f.getter->list_path_chain("x", "elsewhere/y", false);
  ASSERT_TRUE(getter_wait_for([&] { return heard_now().size() == 3; }));
  // From the root the chain has three steps: the root, x and x/y. The list is not cleared between
  // chains, so six results are expected.
  f.getter->list_path_chain("", "x/y", true);
  ASSERT_TRUE(getter_wait_for([&] { return heard_now().size() == 6; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ((std::vector<std::string>{"x 0", "x/missing 2", "x 0", " 0", "x 0", "x/y 0"}), heard_now());
}


// What the listing makes of each "modified" form the service may write.
TEST(directory_contents_getter_test, listing_reads_modified_in_each_form) {
  getter_fixture f;
  f.emulator.tree().put_file("t/file", "x");
  f.emulator.tree().set_modified("t/file", "2024-05-01T12:00:00+00:00");
  f.emulator.tree().put_file("t/odd", "y");
  f.emulator.tree().set_modified("t/odd", "01.05.2024 12:00");
  // The stored time has offset +00:00, so noon stays noon in all three forms.
  const auto noon = boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1), boost::posix_time::hours(12));
  struct format_case {
    test::modified_format format;
    boost::posix_time::ptime expected;
  };
  // No update is requested here, so each round asks the service again and sees the format just
  // set.
  for (const auto& c : std::vector<format_case>{{test::modified_format::offset, noon},
                                                {test::modified_format::zoneless, noon},
                                                // The time facet takes a space for the 'T' as well.
                                                {test::modified_format::spaced, noon}}) {
    f.emulator.tree().set_modified_format(c.format);
    getter_listing_answer answer;
    f.getter->get_contents(answer.callback(), "t", false);
    ASSERT_TRUE(answer.wait() && answer.contents);
    ASSERT_EQ(1u, answer.contents->count("file"));
    EXPECT_EQ(c.expected, answer.contents->at("file")->modified) << static_cast<int>(c.format);
    // A text the format does not read still lists its item.
    ASSERT_EQ(1u, answer.contents->count("odd"));
    EXPECT_TRUE(answer.contents->at("odd")->modified.is_not_a_date_time());
  }
}


// The service's own window: a base older than the kept changes answers 410
// and the getter takes a new snapshot; deltas go on from its revision.
TEST(directory_contents_getter_test, deltas_outside_the_window_fall_back_to_a_snapshot) {
  getter_fixture f;
  f.getter->request_update();
  ASSERT_TRUE(getter_wait_for([&] { return f.idle_and_valid(); }));
  // With one change kept, adding w1 and w2 puts the getter's base revision outside the window, so
  // the service itself answers 410 without a scripted fault.
  f.emulator.tree().set_change_window(1);
  f.emulator.tree().put_file("w1", "1");
  f.emulator.tree().put_file("w2", "2");
  const std::uint64_t latest = f.emulator.tree().revision();
  f.getter->request_update();
  // The tree was already idle and valid before this update, so the counter is needed to show that
  // a further round has finished.
  ASSERT_TRUE(getter_wait_for([&] { return f.telemetry->count(5310) >= 2 && f.idle_and_valid(); }))
      << f.log_buffer.text();
  EXPECT_EQ(1u, f.telemetry->count(5308));
  EXPECT_EQ(2u, f.telemetry->count(5303));
  // One 410 followed by working deltas is recovery; the flag needs a second 410 after the
  // snapshot.
  EXPECT_FALSE(f.getter->deltas_unavailable());
  EXPECT_NE(std::string::npos, f.log_buffer.text().find("DIFF snapshot updated, revision " + std::to_string(latest)));
  EXPECT_TRUE(f.getter->exists("w2"));
  // A single new change fits into the window of one, so this round ends without another 410 and
  // the counter checked last stays at 1.
  f.emulator.tree().put_file("w3", "3");
  f.getter->request_update();
  EXPECT_TRUE(getter_wait_for([&] { return f.telemetry->count(5310) >= 3 && f.getter->exists("w3"); }));
  EXPECT_EQ(1u, f.telemetry->count(5308));
}


// Deletions the operations service reports become marks: running, done, or
// taken back when the request failed; a getter made later hears the running
// ones again.
TEST(directory_contents_getter_test, operations_drive_the_deletion_marks) {
  getter_fixture f;
  // When a needed argument is null the factory returns a null pointer, not a half-working getter.
  EXPECT_FALSE(make_directory_contents_getter(f.pool.get_io_service(), nullptr, nullptr, f.telemetry, &f.log, f.hooks));
  EXPECT_FALSE(make_directory_contents_getter(f.pool.get_io_service(), f.stub, nullptr, nullptr, &f.log, f.hooks));
  auto tracker = make_cloud_operations(f.pool.get_io_service(), f.client, f.stub, "tok-getter", f.log);
  auto made = make_directory_contents_getter(f.pool.get_io_service(), f.stub, tracker, f.telemetry, &f.log, f.hooks);
  // The factory returns the interface, but marks() is read from the implementation.
  auto* getter = dynamic_cast<directory_contents_getter_impl*>(made.get());
  ASSERT_TRUE(getter);
  // Builds an operation as the tracker expects it. Kind 0 is a deletion and kind 1 a move, which
  // alone gets a destination.
  auto operation = [](const std::string& link, std::int32_t kind, const std::string& source) {
    operation_info op(link, "GET", kind, source, kind == 1 ? "elsewhere" : "", 0);
    op.type = "file";
    op.type_known = true;
    return op;
  };
  tracker->add(operation("https://h/op/1", 0, "a/b.txt"));
  tracker->add(operation("https://h/op/2", 1, "e.txt"));  // a move marks nothing
  tracker->add(operation("https://h/op/3", 0, "a/c"));
  ASSERT_TRUE(getter_wait_for([&] { return getter->marks().size() == 2; }));
  // Both deletions are running, shown as 1, and the move of e.txt is absent.
  EXPECT_EQ((std::map<std::string, int>{{"a/b.txt", 1}, {"a/c", 1}}), getter->marks());
  // Success turns the mark of a/b.txt into 2, and the refused connection removes that of a/c.
  // Comparing the whole map makes the wait last until both reports have been handled.
  tracker->on_operation_status(boost::system::error_code(), "https://h/op/1");
  tracker->on_operation_status(boost::asio::error::connection_refused, "https://h/op/3");
  ASSERT_TRUE(getter_wait_for([&] { return getter->marks() == std::map<std::string, int>{{"a/b.txt", 2}}; }))
      << f.log_buffer.text();

  tracker->add(operation("https://h/op/4", 0, "e.txt"));
  ASSERT_TRUE(getter_wait_for([&] { return getter->marks().size() == 2; }));
  // Made while the deletion of e.txt is still running. It learns of that one, but not of a/b.txt,
  // whose deletion had already finished.
  auto later = make_directory_contents_getter(f.pool.get_io_service(), f.stub, tracker, f.telemetry, &f.log, f.hooks);
  auto* second = dynamic_cast<directory_contents_getter_impl*>(later.get());
  ASSERT_TRUE(getter_wait_for([&] { return second->marks() == std::map<std::string, int>{{"e.txt", 1}}; }));
  // Both getters are released before the last operation ends, so the tracker has to report a
  // status after its listeners' owners have let go.
  later.reset();
  made.reset();
  tracker->on_operation_status(boost::system::error_code(), "https://h/op/4");
  // Stopped while the client, stub and log it was built with still exist in the fixture.
  tracker->stop();
}

}  // namespace
}  // namespace sarvel::core::detail
