// The files actions manager against the emulator and a real sync folder: the
// cloud requests, the ten-at-a-time queue, postponed and conflicting actions,
// the local twins and their conflicts, and the paths it refuses.
#include "core/managers/files_actions_manager_impl.hpp"

#include "core/fs/path_rules.hpp"
#include "core/managers/space_monitors_manager_impl.hpp"
#include "core/managers/tests/cloud_only_hooks.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/small_volume.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace files_actions_test {

namespace fs = boost::filesystem;
using action = files_actions_manager::file_action;
using sarvel::test::wait_until;

// The limit passed to wait_until in the fixture and the tests. A condition that still fails after
// 30 seconds turns into a failed check, so the scripted delays have to add up to clearly less than
// this.
constexpr std::chrono::seconds patience(30);

// Binary mode keeps "\n" from becoming "\r\n" on Windows, so the bytes read back equal the bytes
// given, and trunc replaces what an earlier step wrote. The stream creates no folders, so the
// parent must exist first; sync_file sees to that.
void write_at(const fs::path& file, const std::string& bytes) {
  fs::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Counts events by id, with or without a text. The manager may report from pool threads while the
// test thread reads, so both maps are touched only under the mutex and the readers return copies.
class counted_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[id];
  }
  // Adds to the same count as count_event_id, so a test needn't know which of the two calls the
  // manager uses. A later text for an id replaces the earlier one.
  void report_event_id_with_param(std::uint64_t id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[id];
    texts_[id] = text;
  }
  // The map's operator[] creates a missing entry as 0, so an id not reported yet reads as 0 rather
  // than failing. That is also why the method can't be const.
  int count_of(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[id];
  }
  std::string text_of(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_[id];
  }

private:
  std::mutex mutex_;
  std::map<std::uint64_t, int> counts_;
  std::map<std::uint64_t, std::string> texts_;
};

// The engine over a real sync folder: everything is synced but the folders
// switched off, and an item has a local copy when it exists on disk.
class folder_core : public files_actions_core {
public:
  // Strips the leading slashes so that "/Out/a.txt" and "Out/a.txt" name the same item. Both
  // synced and local_sync_path go through it, which keeps the two answers about one path
  // consistent.
  static std::string url(const std::string& path) {
    std::string u = path;
    while (!u.empty() && u.front() == '/') u.erase(u.begin());
    return u;
  }
  // Takes the mutex itself, and std::mutex isn't recursive: a caller already holding it would lock
  // up. has_local_copy therefore calls this without the lock.
  bool synced(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string u = url(path);
    // A folder matches itself or a path below it, and the added slash keeps namesakes apart. With
    // "Out" switched off, "Out/a.txt" starts with "Out/" and is not synced, while "Outer/a.txt"
    // gives "Oute" for the same four characters and stays synced. Letter case counts.
    for (const auto& off : switched_off)
      if (u == off || u.compare(0, off.size() + 1, off + "/") == 0) return false;
    return true;
  }
  // A switched-off folder answers false without looking at the disk, which is what sends actions
  // under "Out" to the cloud. The overload with an error code makes a failed lookup read as "no
  // copy" instead of throwing.
  bool has_local_copy(const std::string& path, bool) override {
    if (!synced(path)) return false;
    boost::system::error_code error;
    return fs::exists(root / local_sync_path(path), error);
  }
  bool is_cloud_path_synced(const std::string& path, bool, bool, bool) override { return synced(path); }
  // Returns a path relative to the sync folder: "/Docs/Sub" becomes Docs\Sub, and an empty cloud
  // path gives an empty result. Only empty components are skipped here, so refusing "." and ".."
  // is left to the manager.
  fs::path local_sync_path(const std::string& path) override {
    fs::path relative;
    for (const auto& part : split_cloud_path(url(path)))
      if (!part.empty()) relative /= utf8_to_wide(part);
    return relative;
  }
  // Nothing is refreshed, only the folder is noted, so a test can later ask which folders the
  // manager wanted looked at again.
  void refresh_local_path(const fs::path& folder, bool, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    refreshed.push_back(folder);
  }

  // Read without the lock, so it has to be set before a manager starts to use this object. The
  // fixture's constructor does it.
  fs::path root;
  std::mutex mutex;
  // Entries are written without a leading slash, because synced compares them with the stripped
  // path. An entry "/Out" would match nothing.
  std::set<std::string> switched_off;
  std::vector<fs::path> refreshed;
};

// What the callbacks heard, in order.
struct heard_results {
  struct entry {
    boost::shared_ptr<action_base_result> result;
    boost::shared_ptr<action> item;
  };
  // The callback holds a bare pointer to this object, so the object must outlive the last report
  // it can get. The tests wait for the expected number of reports before it goes out of scope.
  files_actions_manager::action_callback callback() {
    return [this](const boost::shared_ptr<action_base_result>& r, const boost::shared_ptr<action>& a) {
      std::lock_guard<std::mutex> lock(mutex);
      // The entry shares ownership of the action, so an action stays alive as long as it is listed
      // here. A test that checks for an action's release has to clear the entries first.
      entries.push_back({r, a});
    };
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
  }
  // Returns once at least n reports are in; more may follow. To show that no further report came,
  // a test must check size() after some later event.
  bool wait_for(std::size_t n) {
    return wait_until([&] { return size() >= n; }, patience);
  }
  // Returns a copy, since a report arriving on another thread can make the vector move its
  // elements. An index that is out of range throws, so the tests assert wait_for first.
  entry at(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.at(i);
  }
  std::mutex mutex;
  std::vector<entry> entries;
};

std::string query_of(const test::request_record& r, const std::string& name) {
  const auto question = r.target.find('?');
  return test::query_value(question == std::string::npos ? "" : r.target.substr(question + 1), name)
      .value_or("<none>");
}

// A result that is not a REST answer, such as that of a local action, gives -1. Comparing with 204
// therefore also proves that the cloud did the work.
std::int32_t http_status_of(const boost::shared_ptr<action_base_result>& result) {
  const auto rest = boost::dynamic_pointer_cast<rest_api_result>(result);
  return rest ? rest->http_status : -1;
}

// Two areas decide the route of an action: "Docs" exists on disk and is synced, so its actions run
// as local twins, while "Out" is switched off and its actions become cloud requests. Tests choose
// a route by the folder they name.
class files_actions_manager_test : public transfer_fixture {
protected:
  files_actions_manager_test() {
    stub = make_rest_api_stub(client, token, emulator.https_origin());
    // The listing reads an emulator of its own: this one then sees only the
    // manager's requests.
    listing_emulator.tree().require_token(token);
    listing = boost::make_shared<directory_contents_getter_impl>(
        pool.get_io_service(), make_rest_api_stub(client, token, listing_emulator.https_origin()), telemetry,
        listing_log.stream(), boost::make_shared<cloud_only_hooks>());
    // The short periods let the tracker ask about an operation many times within one wait: at 200
    // ms, 30 seconds leave room for about 150 polls.
    cloud_operations_timing timing;
    timing.list_spacing = std::chrono::milliseconds(10);
    timing.poll_period = std::chrono::milliseconds(200);
    operations = make_cloud_operations(pool.get_io_service(), client, stub, token, *operations_log.stream(), timing);
    // The core and the manager each keep the sync folder, and the two must agree: the core
    // resolves relative paths against its own root, the manager gets the same folder through
    // set_sync_folder below.
    core->root = local.path() / L"Sync";
    fs::create_directories(core->root / L"Docs");
    core->switched_off.insert("Out");
    emulator.tree().make_folder("Out");
    manager = make_manager(pool.get_io_service());
    manager->set_sync_folder(core->root);
  }
  // The manager's callbacks use this fixture's members, which are destroyed after this body. So
  // the sources of new work are stopped first, then the fixture's own reference is dropped, and
  // the wait lasts until no pending handler holds the manager. Waiting before the reset would time
  // out, as the fixture itself would still hold it.
  ~files_actions_manager_test() override {
    client->cancel_all();
    operations->stop();
    const boost::weak_ptr<files_actions_manager> weak = manager;
    manager.reset();
    EXPECT_TRUE(wait_until([&] { return weak.expired(); }, patience)) << "a handler kept the manager";
  }

  // Builds a manager on the fixture's stub, listing, core and log. Tests pass another executor to
  // control the order of handlers, or space monitors to limit a copy; without monitors the pointer
  // is empty. The results of the local work halves land in local_done.
  boost::shared_ptr<files_actions_manager> make_manager(boost::asio::io_service& executor,
                                                        boost::shared_ptr<space_monitors_manager> monitors = {}) {
    return files_actions_manager::create(
        stub, operations, listing, telemetry, log.stream(), core, executor,
        [this](const boost::system::error_code& error, const std::string& id) {
          std::lock_guard<std::mutex> lock(done_mutex);
          local_done.emplace_back(error, id);
        },
        [this] { return ++last_action_id; }, monitors);
  }

  // The path is compared whole and without its query, so asking for "/v1/disk/resources" leaves
  // out "/v1/disk/resources/move". The order is that in which the emulator recorded the requests.
  std::vector<test::request_record> requests(const std::string& method, const std::string& path) const {
    std::vector<test::request_record> out;
    for (const auto& r : emulator.requests_seen())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // Requests other than the tracker's questions about the service's operations.
  std::size_t action_requests() const {
    std::size_t n = 0;
    // "/v1/disk/operations" is 19 characters long, so this compares the start only and
    // "/v1/disk/operations/op-77" is left out too. A path shorter than that differs and is
    // counted.
    for (const auto& r : emulator.requests_seen()) n += r.path.compare(0, 19, "/v1/disk/operations") != 0 ? 1 : 0;
    return n;
  }
  // Needs the whole line to match. For lines that carry an action id or other varying text,
  // lines_starting checks the beginning instead.
  bool logged(const std::string& line) const {
    for (const auto& l : log.lines())
      if (l == line) return true;
    return false;
  }
  std::size_t lines_starting(const std::string& start) const { return log.lines_starting(start).size(); }
  std::size_t local_done_count() {
    std::lock_guard<std::mutex> lock(done_mutex);
    return local_done.size();
  }
  fs::path sync_file(const std::wstring& relative, const std::string& bytes = "local bytes") {
    const fs::path p = core->root / relative;
    fs::create_directories(p.parent_path());
    write_at(p, bytes);
    return p;
  }

  test::cloud_emulator listing_emulator;
  test::test_log log, listing_log, operations_log;
  boost::shared_ptr<counted_telemetry> telemetry = boost::make_shared<counted_telemetry>();
  boost::shared_ptr<folder_core> core = boost::make_shared<folder_core>();
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<directory_contents_getter_impl> listing;
  boost::shared_ptr<cloud_operations> operations;
  boost::shared_ptr<files_actions_manager> manager;
  // Ids start at 101, as the callback increments before it returns. Managers made in one test draw
  // from this same counter, so their ids don't collide in the shared log; it is atomic because ids
  // may be asked for on different threads.
  std::atomic<std::uint32_t> last_action_id{100};
  std::mutex done_mutex;
  // Pairs of the work half's error and the operation's id, which equals the href the accepted
  // result gave. Guarded by done_mutex, and as the last member it is the first destroyed, so the
  // destructor's wait must come before that.
  std::vector<std::pair<boost::system::error_code, std::string>> local_done;
};

// ---- the record ----

TEST(file_action_record, numbered_names_and_local_results) {
  // With solution 4 the number goes before the last period of the last component: "archive.tar.gz"
  // splits into "archive.tar" and ".gz", giving "archive.tar (2).gz". In ".hidden" the part before
  // the period is empty, hence " (2).hidden". The row with solution 2 shows that a number alone,
  // here 5, changes nothing.
  const struct {
    const char* destination;
    const wchar_t* local;
    std::uint32_t solution, number;
    const char* path;
    const wchar_t* local_path;
  } cases[] = {
      {"/D/report.txt", L"C:\\S\\D\\report.txt", 4, 2, "/D/report (2).txt", L"C:\\S\\D\\report (2).txt"},
      {"/D/archive.tar.gz", L"C:\\S\\D\\archive.tar.gz", 4, 2, "/D/archive.tar (2).gz", L"C:\\S\\D\\archive.tar (2).gz"},
      {"/D/Folder", L"C:\\S\\D\\Folder", 4, 2, "/D/Folder (2)", L"C:\\S\\D\\Folder (2)"},
      {"/D/.hidden", L"C:\\S\\D\\.hidden", 4, 2, "/D/ (2).hidden", L"C:\\S\\D\\ (2).hidden"},
      // A period only in a folder name: the number goes at the end.
      {"/a.b/c", L"C:\\S\\a.b\\c", 4, 3, "/a.b/c (3)", L"C:\\S\\a.b\\c (3)"},
      // Only "/" separates cloud components; "\" and "/" both separate local ones.
      {"/a\\b.c", L"C:/S/a.b/c", 4, 2, "/a\\b (2).c", L"C:/S/a.b/c (2)"},
      {"/D/report.txt", L"C:\\S\\D\\report.txt", 2, 5, "/D/report.txt", L"C:\\S\\D\\report.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    action a(action::copy_kind, "/x", c.destination, c.local, c.local, {}, 1, 0);
    // The fields are set after construction and both paths are asked for afterwards, so the names
    // must follow the current solution and number rather than those at creation.
    a.solution = c.solution;
    a.copy_number = c.number;
    EXPECT_EQ(c.path, a.destination_path());
    EXPECT_EQ(std::wstring(c.local_path), a.local_destination_path().wstring());
  }

  local_action_result accepted(true, action_status::success);
  EXPECT_TRUE(accepted.is_accepted());
  EXPECT_FALSE(accepted.to_error());
  // The first argument is true here as in the accepted result above, yet this one must not count
  // as accepted: the status has a say as well.
  local_action_result conflict(true, action_status::conflict);
  EXPECT_TRUE(conflict.is_conflict());
  EXPECT_FALSE(conflict.is_accepted());
  local_action_result failed(true, action_status::fs_error);
  // Asserted rather than expected, since the next lines dereference the error and an empty one
  // would end the whole run.
  ASSERT_TRUE(failed.to_error());
  EXPECT_EQ(4, failed.to_error()->status);
  EXPECT_TRUE(failed.to_error()->method.empty());
  EXPECT_FALSE(failed.is_retryable());
  EXPECT_EQ("fs_error", failed.to_string());
  EXPECT_FALSE(local_action_result(false, action_status::default_value).to_error());
}

// ---- cloud requests ----

TEST_F(files_actions_manager_test, cloud_actions_send_their_requests) {
  for (const char* p : {"Out/a.txt", "Out/b.txt", "Out/m.txt", "Out/k.txt"}) emulator.tree().put_file(p, "cloud");
  emulator.tree().make_folder("Out/Sub");
  struct test_case {
    const char* name;
    std::function<void(heard_results&)> run;
    const char* method;
    const char* path;
    std::map<std::string, std::string> query;
    std::int32_t status;
    std::uint64_t event;
    const char* line;  // logged before the request
    std::function<bool()> done;
  };
  auto& tree = emulator.tree();
  // The rows run in order on one cloud tree, so each works on a file or folder of its own and
  // can't upset a later row.
  const std::vector<test_case> cases = {
      {"a folder outside the sync", [&](heard_results& h) { EXPECT_TRUE(manager->create_directory("/Out/New", h.callback())); },
       "PUT", "/v1/disk/resources", {{"path", "disk:/Out/New"}}, 201, 5333, "USER: CREATE DIR \"/Out/New\"",
       [&] { return tree.find("Out/New") && tree.find("Out/New")->directory; }},
      {"a delete", [&](heard_results& h) { manager->delete_items("/Out/a.txt", h.callback()); }, "DELETE",
       "/v1/disk/resources", {{"path", "disk:/Out/a.txt"}}, 204, 5334, "USER: DELETE \"/Out/a.txt\"",
       [&] { return !tree.find("Out/a.txt"); }},
      {"a rename", [&](heard_results& h) { manager->rename_item("/Out/b.txt", "c.txt", h.callback()); }, "POST",
       "/v1/disk/resources/move", {{"from", "disk:/Out/b.txt"}, {"path", "disk:/Out/c.txt"}, {"overwrite", "<none>"}},
       201, 5335, "USER: MOVE \"/Out/b.txt\" to \"/Out/c.txt\"", [&] { return tree.find("Out/c.txt").has_value(); }},
      {"a move", [&](heard_results& h) { manager->move_items({"/Out/m.txt"}, "/Out/Sub", h.callback()); }, "POST",
       "/v1/disk/resources/move", {{"from", "disk:/Out/m.txt"}, {"path", "disk:/Out/Sub/m.txt"}}, 201, 5335,
       "USER: MOVE \"/Out/m.txt\" to \"/Out/Sub/m.txt\"",
       [&] { return tree.find("Out/Sub/m.txt") && !tree.find("Out/m.txt"); }},
      {"a copy", [&](heard_results& h) { manager->copy_items({"/Out/k.txt"}, "/Out/Sub", h.callback()); }, "POST",
       "/v1/disk/resources/copy", {{"from", "disk:/Out/k.txt"}, {"path", "disk:/Out/Sub/k.txt"}}, 201, 5336, nullptr,
       [&] { return tree.find("Out/Sub/k.txt") && tree.find("Out/k.txt"); }},
      {"the trash", [&](heard_results& h) { EXPECT_TRUE(manager->clean_trash(h.callback())); }, "DELETE",
       "/v1/disk/trash/resources", {{"path", "trash:/"}}, 204, 5337, "USER: CLEAN TRASH",
       [&] { return tree.trash_size() == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    heard_results heard;
    // The rename and the move share event 5335, so the count before the action is kept and a rise
    // by one is checked, not a fixed total.
    const int counted = telemetry->count_of(c.event);
    c.run(heard);
    ASSERT_TRUE(heard.wait_for(1));
    const auto got = heard.at(0);
    EXPECT_TRUE(got.result->succeeded()) << got.result->to_string();
    EXPECT_EQ(c.status, http_status_of(got.result));
    const auto sent = requests(c.method, c.path);
    // Exactly one request proves that nothing was repeated, and the assert guards the sent[0]
    // below.
    ASSERT_EQ(1u, sent.size());
    for (const auto& [name, value] : c.query) EXPECT_EQ(value, query_of(sent[0], name)) << name;
    EXPECT_EQ("OAuth " + token, sent[0].header("Authorization"));
    EXPECT_EQ(counted + 1, telemetry->count_of(c.event));
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << log.text();
    }
    EXPECT_TRUE(c.done());
  }
  // The copy's start line, and a result line with its status.
  EXPECT_EQ(1u, lines_starting("USER: COPY id="));
  // Result lines have no "USER: " prefix and end with the HTTP status, unlike the lines logged
  // before a request.
  EXPECT_TRUE(logged("DELETE \"/Out/a.txt\" 204")) << log.text();
  EXPECT_TRUE(logged("CLEAN TRASH 204")) << log.text();
  // Deletions are marked done in the listing.
  EXPECT_EQ(1u, listing->marks().count("/Out/a.txt"));
}

TEST_F(files_actions_manager_test, ten_deletions_run_at_once) {
  for (int i = 0; i < 25; ++i) emulator.tree().put_file("Out/f" + std::to_string(i), "x");
  // Each deletion is held up for 800 ms, long enough for the loop below to hand in all 25 before
  // the first slot is freed. Ten at a time makes three waves of 10, 10 and 5, so about 2.4 seconds
  // in all.
  test::fault slow;
  slow.kind = test::fault::stall;
  slow.duration = std::chrono::milliseconds(800);
  slow.method = "DELETE";
  slow.times = 25;
  emulator.script_fault("/v1/disk/resources", slow);
  heard_results heard;
  for (int i = 0; i < 25; ++i) manager->delete_items("/Out/f" + std::to_string(i), heard.callback());
  // Checked straight after the loop: once the first answers arrive, waiting deletions start, but
  // their queued lines stay in the log, so the count remains 25 - 10 = 15.
  EXPECT_EQ(15u, lines_starting("USER: DELETE queued \"/Out/f")) << "ten start at once, fifteen wait";
  EXPECT_TRUE(logged("USER: DELETE queued \"/Out/f24\""));
  ASSERT_TRUE(heard.wait_for(25));
  // The emulator's own peak, which shows the limit on the wire and not merely in the manager's
  // log.
  EXPECT_LE(emulator.max_in_flight(), 10u);
  EXPECT_EQ(25u, requests("DELETE", "/v1/disk/resources").size());
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(emulator.tree().find("Out/f" + std::to_string(i)));
}

// The stub the manager sends through, asking the manager from another
// thread while chosen calls are being sent: a call made under the manager's
// queue lock keeps the ask waiting.
class queue_probing_stub : public rest_api_stub {
public:
  explicit queue_probing_stub(boost::shared_ptr<rest_api_stub> inner) : inner_(std::move(inner)) {}
  // A probe that ran into the lock is still pending when async_call returns. Waiting here lets
  // those threads finish before the rest of the stub is destroyed.
  ~queue_probing_stub() override {
    for (auto& probe : probes_) probe.wait();
  }

  std::string base_url() const override { return inner_->base_url(); }
  boost::shared_ptr<request_canceller> async_call(const std::string& resource_path, const std::string& method,
                                                  const generic_request_info::parameters& query, completion done,
                                                  const std::string& log_tag, std::int64_t timeout_ms,
                                                  const std::string& body, const rest_retry_policy& policy) override {
    // The atomic increment gives each call its own number even when several threads send at once,
    // so a number in probed picks out one call.
    const int number = ++calls;
    if (probed.count(number) != 0) {
      if (const auto asked = manager.lock()) {
        // Nothing is postponed: the manager takes its queue lock, finds nothing and returns.
        auto probe = std::async(std::launch::async, [asked] { asked->retry_postponed(); });
        // With the lock free the probe returns almost at once. If the sending thread held it, the
        // probe could not end before this call returned, so the wait needs a limit: without one
        // the two would block each other for good.
        if (probe.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++under_lock;
        std::lock_guard<std::mutex> lock(mutex_);
        // The future is kept, not dropped, because the destructor of a future from std::async
        // waits for its task. Letting it go here would block the sender in just the case the probe
        // is meant to detect.
        probes_.push_back(std::move(probe));
      }
    }
    return inner_->async_call(resource_path, method, query, std::move(done), log_tag, timeout_ms, body, policy);
  }

  // Weak, because the manager owns the stub it sends through; a strong pointer back would keep
  // both alive for ever.
  boost::weak_ptr<files_actions_manager> manager;
  // Read without a lock in async_call, so it must be filled before the first action is handed in.
  std::set<int> probed;
  std::atomic<int> calls{0};
  std::atomic<int> under_lock{0};

private:
  boost::shared_ptr<rest_api_stub> inner_;
  std::mutex mutex_;
  std::vector<std::future<void>> probes_;
};

// An action is sent with the queue lock let go, both the one a user's call
// starts and the one a finished action starts next: a send asks the system
// several times, and every other finishing action waited for the lock.
TEST_F(files_actions_manager_test, actions_are_sent_with_the_queue_lock_let_go) {
  // One more than the limit: the first running_limit deletions start from the loop below, and
  // exactly one has to wait until a finished one starts it. That makes the last call number,
  // total, the one sent from an answer.
  const int total = files_actions_manager_impl::running_limit + 1;
  for (int i = 0; i < total; ++i) emulator.tree().put_file("Out/q" + std::to_string(i), "x");
  auto probing = boost::make_shared<queue_probing_stub>(stub);
  // The first call comes from the user's call, the last from a finished deletion's answer.
  probing->probed = {1, total};
  auto probed = files_actions_manager::create(
      probing, operations, listing, telemetry, log.stream(), core, pool.get_io_service(),
      [](const boost::system::error_code&, const std::string&) {}, [this] { return ++last_action_id; }, {});
  // The manager needs the stub at creation, so the link back can only be set now. It must be there
  // before the first deletion, or call 1 would find no manager and probe nothing.
  probing->manager = probed;
  heard_results heard;
  for (int i = 0; i < total; ++i) probed->delete_items("/Out/q" + std::to_string(i), heard.callback());
  ASSERT_TRUE(heard.wait_for(total));
  for (int i = 0; i < total; ++i) EXPECT_TRUE(heard.at(i).result->succeeded());
  // No call was repeated, so call numbers 1 and total really were the two that were probed.
  EXPECT_EQ(total, probing->calls.load());
  EXPECT_EQ(0, probing->under_lock.load()) << "actions sent under the queue lock";
  for (int i = 0; i < total; ++i) EXPECT_FALSE(emulator.tree().find("Out/q" + std::to_string(i)));
}

// A deletion the service made at once is followed by a refresh of the cloud
// listing that starts after it. Those that end while a refresh is out share
// one more, which starts once that one has ended: not one each, and none of
// them left without a refresh begun after it.
TEST_F(files_actions_manager_test, deletions_ending_during_a_refresh_share_the_next_one) {
  for (int i = 0; i < 4; ++i) emulator.tree().put_file("Out/r" + std::to_string(i), "x");
  // Counts the listing's completed updates by their log line. A refresh that finds another one
  // pending logs a different line, which is checked near the end.
  const auto runs_ended = [&] { return listing_log.lines_starting("DIFF updated, revision").size(); };
  const auto deltas_asked = [&] {
    std::size_t n = 0;
    for (const auto& r : listing_emulator.requests_seen()) n += r.path == "/v1/disk/resources/deltas" ? 1 : 0;
    return n;
  };
  // The listing's snapshot and its first changes: from then on a refresh is one deltas request.
  listing->request_update();
  // The first update must be over before the fault is scripted below, or its own deltas request
  // would be the one held. Clearing the requests afterwards makes deltas_asked count from zero.
  ASSERT_TRUE(wait_until([&] { return runs_ended() == 1; }, patience));
  listing_emulator.clear_requests();
  test::fault held;
  held.kind = test::fault::hold;
  held.method = "GET";
  listing_emulator.script_fault("/v1/disk/resources/deltas", held);

  heard_results first;
  manager->delete_items("/Out/r0", first.callback());
  ASSERT_TRUE(first.wait_for(1));
  ASSERT_TRUE(first.at(0).result->succeeded());
  // The deletion's report says nothing about the refresh, so the test waits until the deltas
  // request is really held. Only then do the next three deletions fall within a running refresh.
  ASSERT_TRUE(wait_until([&] { return listing_emulator.held_answers() == 1; }, patience)) << "no refresh after it";
  heard_results later;
  for (int i = 1; i < 4; ++i) manager->delete_items("/Out/r" + std::to_string(i), later.callback());
  ASSERT_TRUE(later.wait_for(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(later.at(i).result->succeeded());
  EXPECT_EQ(1u, deltas_asked()) << "a refresh began while another was out";

  listing_emulator.release_held_answers();
  // The count goes from 1 to 2, not 3, though two refreshes ran since: the held one ends with the
  // "pending_update" line checked below, and only the one after it logs "updated".
  ASSERT_TRUE(wait_until([&] { return runs_ended() == 2; }, patience)) << "the later deletions got no refresh";
  EXPECT_EQ(2u, deltas_asked()) << "one refresh after the held one serves the three that ended meanwhile";
  EXPECT_EQ(1u, listing_log.lines_starting("DIFF on_deltas, pending_update").size());
  EXPECT_TRUE(listing_emulator.unfired_faults().empty());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(emulator.tree().find("Out/r" + std::to_string(i)));
}

// An action on a folder whose creation is still out waits for its answer: the
// cloud sees the delete after the creation, not before it (which left the
// folder in the cloud); actions elsewhere do not wait.
TEST_F(files_actions_manager_test, actions_on_a_folder_being_created_wait_for_its_answer) {
  emulator.tree().put_file("Out/other.txt", "x");
  test::fault held;
  held.kind = test::fault::hold;
  held.method = "PUT";
  emulator.script_fault("/v1/disk/resources", held);
  heard_results created;
  EXPECT_TRUE(manager->create_directory("/Out/Held", created.callback()));
  // The creation must have reached the emulator before the deletions are handed in; otherwise the
  // test would not show which of them was held back by it.
  ASSERT_TRUE(wait_until([&] { return requests("PUT", "/v1/disk/resources").size() == 1; }, patience));
  heard_results heard;
  manager->delete_items("/Out/Held", heard.callback());
  manager->delete_items("/Out/other.txt", heard.callback());
  // "Out/Held" was handed in first, yet the single report here belongs to "Out/other.txt". Its
  // finished round trip gives a wrongly sent delete time to show up in the requests.
  ASSERT_TRUE(heard.wait_for(1)) << "the delete elsewhere waits for nothing";
  ASSERT_EQ(0u, created.size());
  const auto early = requests("DELETE", "/v1/disk/resources");
  ASSERT_EQ(1u, early.size()) << "a delete went out while the folder's creation was out";
  EXPECT_EQ("disk:/Out/other.txt", query_of(early[0], "path"));
  emulator.release_held_answers();
  ASSERT_TRUE(created.wait_for(1));
  ASSERT_TRUE(heard.wait_for(2));
  // Entry 1 is the delete of "Out/Held", since the other one was reported while the creation was
  // still held.
  EXPECT_TRUE(heard.at(1).result->succeeded()) << heard.at(1).result->to_string();
  EXPECT_FALSE(emulator.tree().find("Out/Held")) << "the folder came after its delete";
  EXPECT_FALSE(emulator.tree().find("Out/other.txt"));
}

TEST_F(files_actions_manager_test, passing_failures_wait_for_the_retry) {
  // Two failures that differ only in their status: 503 puts the action aside for a later try
  // without telling the caller, 507 is final and is reported. The last field is the event counted
  // once for that kind.
  const struct {
    const char* name;
    unsigned status;
    bool postponed;
    std::uint64_t displayed;
  } cases[] = {
      {"service unavailable", 503, true, 5370},
      {"no room", 507, false, 5380},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Out/p" + std::to_string(++n);
    emulator.tree().put_file(name, "x");
    emulator.clear_requests();
    test::fault f;
    f.kind = test::fault::status;
    f.status_code = c.status;
    f.method = "DELETE";
    f.path_prefix = "/v1/disk/resources";
    f.body = "{\"error\":\"E\",\"message\":\"m\",\"description\":\"d\"}";
    emulator.script_next_fault(f);
    heard_results heard;
    manager->delete_items("/" + name, heard.callback());
    // Both kinds of failure count event 5339 once, so after row n the total is n. In the postponed
    // case this is the only signal to wait for, because the callback stays silent.
    ASSERT_TRUE(wait_until([&] { return telemetry->count_of(5339) == n; }, patience));
    if (c.postponed) {
      // As the minute tick does, until the deletion has run again.
      ASSERT_TRUE(wait_until([&] {
        // Called again on each poll, since the event may be counted shortly before the action is
        // put aside, and a single early call would then find nothing to retry.
        manager->retry_postponed();
        return heard.size() == 1;
      }, patience));
      EXPECT_EQ(204, http_status_of(heard.at(0).result));
      // The failed request and its one repetition: the further calls of retry_postponed in the
      // loop above sent nothing more.
      EXPECT_EQ(2u, requests("DELETE", "/v1/disk/resources").size());
      EXPECT_FALSE(emulator.tree().find(name));
    } else {
      ASSERT_TRUE(heard.wait_for(1));
      EXPECT_EQ(static_cast<std::int32_t>(c.status), http_status_of(heard.at(0).result));
      EXPECT_FALSE(heard.at(0).result->succeeded());
      EXPECT_TRUE(emulator.tree().find(name));
      manager->retry_postponed();
      EXPECT_EQ(1u, requests("DELETE", "/v1/disk/resources").size()) << "a final failure is not retried";
    }
    EXPECT_EQ(1, telemetry->count_of(c.displayed));
  }
}

TEST_F(files_actions_manager_test, cloud_conflicts_wait_for_the_answer) {
  auto& tree = emulator.tree();
  // Each file has a namesake in "Out/Sub", so each move conflicts. The content names the original
  // path, which lets the overwrite row tell whose bytes ended up at the target.
  for (const char* p : {"Out/x.txt", "Out/Sub/x.txt", "Out/y.txt", "Out/Sub/y.txt", "Out/c.txt", "Out/Sub/c.txt"})
    tree.put_file(p, std::string("bytes of ") + p);
  const struct {
    const char* name;
    const char* source;
    std::uint32_t answer;
    const char* answer_line;
    bool runs_again;
    const char* sent_path;
    const char* sent_overwrite;
    std::function<bool()> done;
  } cases[] = {
      {"copy under a new name", "/Out/x.txt", action::solution_copy, "USER: resolve_conflict copy_file, action(", true,
       "disk:/Out/Sub/x (2).txt", "<none>",
       [&] { return tree.find("Out/Sub/x (2).txt") && tree.find("Out/Sub/x.txt") && !tree.find("Out/x.txt"); }},
      {"overwrite", "/Out/y.txt", action::solution_overwrite, "USER: resolve_conflict overwrite_file, action(", true,
       "disk:/Out/Sub/y.txt", "true",
       [&] { return *tree.content("Out/Sub/y.txt") == "bytes of Out/y.txt" && !tree.find("Out/y.txt"); }},
      {"cancel", "/Out/c.txt", action::solution_cancel, "USER: resolve_conflict cancel_action, action(", false, nullptr,
       nullptr, [&] { return tree.find("Out/c.txt").has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_requests();
    heard_results heard;
    manager->move_items({c.source}, "/Out/Sub", heard.callback());
    ASSERT_TRUE(heard.wait_for(1));
    const auto conflict = heard.at(0);
    EXPECT_TRUE(conflict.result->is_conflict());
    EXPECT_EQ("DiskResourceAlreadyExistsError", boost::dynamic_pointer_cast<rest_api_result>(conflict.result)->error);
    manager->resolve_conflict(conflict.item->id, c.answer);
    EXPECT_TRUE(logged(c.answer_line + std::to_string(conflict.item->id) + ")")) << log.text();
    if (c.runs_again) {
      // The same action reports twice through one callback: first the conflict, then the outcome
      // of the second run.
      ASSERT_TRUE(heard.wait_for(2));
      EXPECT_TRUE(heard.at(1).result->succeeded());
      const auto sent = requests("POST", "/v1/disk/resources/move");
      ASSERT_EQ(2u, sent.size());
      // sent[0] is the request that met the conflict, sent[1] the one made after the answer. Only
      // the second carries the new name or the overwrite flag.
      EXPECT_EQ(c.sent_path, query_of(sent[1], "path"));
      EXPECT_EQ(c.sent_overwrite, query_of(sent[1], "overwrite"));
      // Dropping the 5 characters of "disk:" turns "disk:/Out/Sub/x (2).txt" into "/Out/Sub/x
      // (2).txt", so the action given to the callback must name the path that was really used.
      EXPECT_EQ(heard.at(1).item->destination_path(), query_of(sent[1], "path").substr(5));
    } else {
      // Another action passes the queue after it: the cancelled one never ran again.
      heard_results later;
      manager->delete_items("/Out/Sub/c.txt", later.callback());
      ASSERT_TRUE(later.wait_for(1));
      EXPECT_EQ(1u, heard.size());
      EXPECT_EQ(1u, requests("POST", "/v1/disk/resources/move").size());
    }
    EXPECT_TRUE(c.done());
  }
  EXPECT_EQ(1, telemetry->count_of(5359));
  EXPECT_EQ(1, telemetry->count_of(5357));
  EXPECT_EQ(1, telemetry->count_of(5355));
}

TEST_F(files_actions_manager_test, one_answer_for_a_group_and_copies_onto_themselves) {
  auto& tree = emulator.tree();
  for (const char* p : {"Out/g1", "Out/g2", "Out/g3", "Out/To/g1", "Out/To/g2", "Out/To/g3", "Out/self.txt"})
    tree.put_file(p, "x");
  heard_results heard;
  manager->copy_items({"/Out/g1", "/Out/g2", "/Out/g3"}, "/Out/To", heard.callback());
  // Three conflicts arrive although the batch runs one action at a time, so an unanswered conflict
  // must not hold up the next action of its group.
  ASSERT_TRUE(heard.wait_for(3));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(heard.at(i).result->is_conflict());
  const std::uint32_t group = heard.at(0).item->group_id;
  EXPECT_NE(0u, group);
  // The batch runs one after another: two wait in the queue at first.
  EXPECT_EQ(2u, lines_starting("USER: COPY id=") - 3) << log.text();
  EXPECT_TRUE(logged("USER: COPY id=" + std::to_string(heard.at(0).item->id) + " (parent_id=" +
                     std::to_string(group) + ") start \"/Out/g1\" to \"/Out/To/g1\" "))
      << log.text();
  EXPECT_TRUE(logged("USER: COPY id=" + std::to_string(heard.at(2).item->id) + " (parent_id=" +
                     std::to_string(group) + ") queued \"/Out/g3\" to \"/Out/To/g3\" "))
      << log.text();
  // The answer is given on the second action but carries the for-all bit, so it also settles the
  // first and the third. Three conflicts and three results make the six reports awaited next.
  manager->resolve_conflict(heard.at(1).item->id, action::solution_copy | action::solution_for_all);
  ASSERT_TRUE(heard.wait_for(6));
  for (const char* p : {"Out/To/g1 (2)", "Out/To/g2 (2)", "Out/To/g3 (2)"}) EXPECT_TRUE(tree.find(p)) << p;
  EXPECT_EQ(1, telemetry->count_of(5360));
  EXPECT_EQ(3u, lines_starting("CONFLICT: COPY id="));

  // A copy into its own folder is made under the next free number at once.
  for (const char* expected : {"Out/self (2).txt", "Out/self (3).txt"}) {
    heard_results self;
    manager->copy_items({"/Out/self.txt"}, "/Out", self.callback());
    ASSERT_TRUE(self.wait_for(1));
    EXPECT_TRUE(self.at(0).result->succeeded());
    EXPECT_TRUE(tree.find(expected)) << expected;
  }
  EXPECT_EQ(2, telemetry->count_of(5361));
}

TEST_F(files_actions_manager_test, accepted_changes_are_followed_to_their_end) {
  emulator.tree().put_file("Out/slow.txt", "x");
  emulator.tree().make_folder("Out/Sub");
  emulator.tree().script_slow_change("Out/slow.txt");
  std::mutex seen_mutex;
  std::vector<operation_info> seen;
  operations->add_listener([&](const operation_info& info) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back(info);
  });
  // The tracker's listener runs on another thread, so the list is searched under its lock. Source
  // and kind are compared as well, to ignore news about other operations.
  const auto seen_status = [&](std::int32_t status) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    for (const auto& info : seen)
      if (info.status == status && info.kind == 1 && info.source == "/Out/slow.txt") return true;
    return false;
  };
  listing_emulator.clear_requests();
  heard_results heard;
  manager->move_items({"/Out/slow.txt"}, "/Out/Sub", heard.callback());
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_TRUE(heard.at(0).result->is_accepted());
  EXPECT_EQ(emulator.operation_link(emulator.tree().last_started_operation()), heard.at(0).result->href());
  // The test ends the change only after status -2 was seen. Ended sooner, the change could be over
  // before the first poll and the state in between would not show up.
  ASSERT_TRUE(wait_until([&] { return seen_status(-2); }, patience));
  // Only now does the emulator finish the move; the success passed here must reach the listener as
  // status 1, through the tracker's polling.
  emulator.tree().end_change(emulator.tree().last_started_operation(), true);
  ASSERT_TRUE(wait_until([&] { return seen_status(1); }, patience));
  EXPECT_TRUE(emulator.tree().find("Out/Sub/slow.txt"));
  for (const auto& r : listing_emulator.requests_seen())
    EXPECT_EQ(std::string::npos, r.path.find("deltas")) << "an accepted change asks no refresh";
}

// A folder creation and the trash answered 202: reported as accepted,
// nothing refreshed and nothing handed to the tracker.
TEST_F(files_actions_manager_test, accepted_folder_and_trash_answers_end_at_the_report) {
  const struct {
    const char* name;
    const char* method;
    const char* path;
    std::function<void(heard_results&)> run;
  } cases[] = {
      {"a folder", "PUT", "/v1/disk/resources",
       [&](heard_results& h) { manager->create_directory("/Out/Later", h.callback()); }},
      {"the trash", "DELETE", "/v1/disk/trash/resources", [&](heard_results& h) { manager->clean_trash(h.callback()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted answer takes the place of the emulator's own, so "op-77" is just a link in the
    // body. A manager that handed it to the tracker would show up in has_active_operations below.
    test::fault accepted;
    accepted.kind = test::fault::status;
    accepted.status_code = 202;
    accepted.method = c.method;
    accepted.path_prefix = c.path;
    accepted.headers = {{"Content-Type", "application/json"}};
    accepted.body = "{\"href\":\"" + emulator.operation_link("op-77") + "\",\"method\":\"GET\",\"templated\":false}";
    emulator.script_next_fault(accepted);
    listing_emulator.clear_requests();
    heard_results heard;
    c.run(heard);
    ASSERT_TRUE(heard.wait_for(1));
    EXPECT_TRUE(heard.at(0).result->is_accepted());
    EXPECT_EQ(emulator.operation_link("op-77"), heard.at(0).result->href());
    EXPECT_TRUE(listing_emulator.requests_seen().empty()) << "an accepted answer asks no refresh";
    EXPECT_FALSE(operations->has_active_operations());
  }
  // Both scripted answers were used, so the results above came from them and not from the
  // emulator's normal handling.
  EXPECT_TRUE(emulator.unfired_faults().empty());
}

// ---- local twins ----

TEST_F(files_actions_manager_test, local_twins_change_the_sync_folder) {
  const fs::path docs = core->root / L"Docs";
  struct test_case {
    const char* name;
    std::function<void()> prepare;
    std::function<void(heard_results&)> run;
    std::function<bool()> done;
    bool accepted;  // an operation that ends with its work half
  };
  // The rows share the "Docs" folder and run in order, each on names of its own. The new folder is
  // the one row without a work half: its result is a plain success and nothing is added to
  // local_done.
  const std::vector<test_case> cases = {
      {"a delete", [&] { sync_file(L"Docs\\a.txt"); },
       [&](heard_results& h) { manager->delete_items("/Docs/a.txt", h.callback()); },
       [&] { return !fs::exists(docs / L"a.txt"); }, true},
      {"a rename", [&] { sync_file(L"Docs\\b.txt"); },
       [&](heard_results& h) { manager->rename_item("/Docs/b.txt", "c.txt", h.callback()); },
       [&] { return fs::exists(docs / L"c.txt") && !fs::exists(docs / L"b.txt"); }, true},
      {"a rename of the letter case", [&] { sync_file(L"Docs\\d.txt"); },
       [&](heard_results& h) { manager->rename_item("/Docs/d.txt", "D.txt", h.callback()); },
       [&] {
         // Wine's MoveFileExW answers success to a rename that changes only
         // the letter case and keeps the old name; Windows renames.
         const std::wstring expected = test::running_under_wine() ? L"d.txt" : L"D.txt";
         // The folder is listed because fs::exists("D.txt") is also true for "d.txt" on a file
         // system that ignores letter case. Only the stored name shows whether the rename
         // happened.
         for (fs::directory_iterator it(docs), end; it != end; ++it)
           if (it->path().filename() == expected) return true;
         return false;
       },
       true},
      {"a folder move", [&] { sync_file(L"Docs\\M\\inner.txt"); },
       [&](heard_results& h) { manager->move_items({"/Docs/M"}, "/Docs/Sub", h.callback()); },
       [&] { return fs::exists(docs / L"Sub" / L"M" / L"inner.txt") && !fs::exists(docs / L"M"); }, true},
      {"a copy", [&] { sync_file(L"Docs\\k.txt"); },
       [&](heard_results& h) { manager->copy_items({"/Docs/k.txt"}, "/Docs/Sub", h.callback()); },
       [&] { return fs::exists(docs / L"Sub" / L"k.txt") && fs::exists(docs / L"k.txt"); }, true},
      {"a new folder", [] {},
       [&](heard_results& h) { EXPECT_FALSE(manager->create_directory("/Docs/New/Deep", h.callback())); },
       [&] { return fs::is_directory(docs / L"New" / L"Deep"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Taken before the action starts, since its work half may end on a pool thread before the test
    // gets to wait for it.
    const std::size_t done_before = local_done_count();
    heard_results heard;
    c.run(heard);
    ASSERT_TRUE(heard.wait_for(1));
    const auto got = heard.at(0);
    EXPECT_TRUE(got.result->succeeded()) << got.result->to_string();
    EXPECT_EQ(c.accepted, got.result->is_accepted());
    if (c.accepted) {
      // find returning 0 means the link starts with this text, for example "local:/Docs/a.txt:".
      // What follows only has to match the id in local_done, which is checked below.
      EXPECT_EQ(0u, got.result->href().find("local:" + got.item->source + ":")) << got.result->href();
      ASSERT_TRUE(wait_until([&] { return local_done_count() == done_before + 1; }, patience));
      std::lock_guard<std::mutex> lock(done_mutex);
      EXPECT_FALSE(local_done.back().first);
      EXPECT_EQ(got.result->href(), local_done.back().second);
    }
    // Polled rather than checked once, so that a row without a work half gets the same patience as
    // the others.
    EXPECT_TRUE(wait_until(c.done, patience)) << log.text();
  }
  EXPECT_EQ(0u, action_requests()) << "no local twin asks the service";
  std::lock_guard<std::mutex> lock(core->mutex);
  EXPECT_FALSE(core->refreshed.empty());
  // The folder that received the moved and copied items must be among those refreshed, so the
  // engine notices the change.
  EXPECT_TRUE(std::find(core->refreshed.begin(), core->refreshed.end(), docs / L"Sub") != core->refreshed.end());
}

TEST_F(files_actions_manager_test, local_items_brought_in_and_their_conflicts) {
  const fs::path outside = local.write_file(L"outside.txt", "outside bytes");
  sync_file(L"Docs\\outside.txt", "already there");
  heard_results heard;
  manager->copy_local_items({{outside, "/Docs/outside.txt"}}, heard.callback());
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_TRUE(heard.at(0).result->is_conflict());
  // An item brought in from the disk has no cloud path of its own, so its source is empty; its log
  // lines show it as "".
  EXPECT_TRUE(heard.at(0).item->source.empty());
  manager->resolve_conflict(heard.at(0).item->id, action::solution_copy);
  ASSERT_TRUE(heard.wait_for(2));
  EXPECT_TRUE(heard.at(1).result->succeeded());
  EXPECT_EQ("/Docs/outside (2).txt", heard.at(1).item->destination_path());
  EXPECT_EQ("outside bytes", test::temp_folder::read_file(core->root / L"Docs" / L"outside (2).txt"));
  EXPECT_EQ("already there", test::temp_folder::read_file(core->root / L"Docs" / L"outside.txt"));
  EXPECT_TRUE(fs::exists(outside)) << "a copy keeps its source";

  // "Docs\In" does not exist yet, so this also needs the move to create the missing parent folder.
  heard_results moved;
  manager->move_local_items({{outside, "/Docs/In/moved.txt"}}, moved.callback());
  ASSERT_TRUE(moved.wait_for(1));
  EXPECT_TRUE(moved.at(0).result->succeeded());
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ("outside bytes", test::temp_folder::read_file(core->root / L"Docs" / L"In" / L"moved.txt"));
  EXPECT_EQ(0u, action_requests());
}

// Destinations with "." or ".." components would reach outside the sync folder.
TEST_F(files_actions_manager_test, paths_out_of_the_sync_folder_are_refused) {
  const fs::path outside = local.write_file(L"source.txt", "bytes");
  sync_file(L"Docs\\f.txt");
  struct test_case {
    const char* name;
    std::function<void(heard_results&)> run;
    const char* line;
  };
  // Each row builds its cloud path in another way: from a new name, a target folder, a full
  // destination or a folder to create. The check must therefore work on the joined path, as the
  // expected log lines show it.
  const std::vector<test_case> cases = {
      {"a rename up and out", [&](heard_results& h) { manager->rename_item("/Docs/f.txt", "../../escape.txt", h.callback()); },
       "MOVE \"/Docs/f.txt\" to \"/Docs/../../escape.txt\" locally: invalid destination path"},
      {"a rename to the parent", [&](heard_results& h) { manager->rename_item("/Docs/f.txt", "..", h.callback()); },
       "MOVE \"/Docs/f.txt\" to \"/Docs/..\" locally: invalid destination path"},
      {"a move into a climbing folder",
       [&](heard_results& h) { manager->move_items({"/Docs/f.txt"}, "/Docs/../..", h.callback()); },
       "MOVE \"/Docs/f.txt\" to \"/Docs/../../f.txt\" locally: invalid destination path"},
      {"a local item brought out",
       [&](heard_results& h) { manager->copy_local_items({{outside, "/Docs/../../escape.txt"}}, h.callback()); },
       "COPY \"\" to \"/Docs/../../escape.txt\" locally: invalid destination path"},
      {"a folder made outside",
       [&](heard_results& h) { EXPECT_FALSE(manager->create_directory("/Docs/../../evil", h.callback())); },
       "CREATE DIR \"/Docs/../../evil\" locally: invalid path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard_results heard;
    c.run(heard);
    ASSERT_TRUE(heard.wait_for(1));
    // The cast to a local result also proves that the refusal was made on this side and is not an
    // answer of the service.
    EXPECT_EQ(action_status::fs_error,
              boost::dynamic_pointer_cast<local_action_result>(heard.at(0).result)->status);
    EXPECT_TRUE(logged(c.line)) << log.text();
  }
  // "Docs\..\..\escape.txt" starts in the sync folder, goes up from "Docs" and then from "Sync",
  // and so ends in the temporary folder itself. The next line looks one level higher as well.
  EXPECT_FALSE(fs::exists(local.path() / L"escape.txt"));
  EXPECT_FALSE(fs::exists(local.path().parent_path() / L"escape.txt"));
  EXPECT_FALSE(fs::exists(local.path().parent_path() / L"evil"));
  // The refused renames and the refused move must leave their source where it was, not just write
  // nothing outside.
  EXPECT_TRUE(fs::exists(core->root / L"Docs" / L"f.txt"));
  EXPECT_EQ(0u, action_requests()) << "a refused name goes nowhere";
}

// Before the sync folder is known, and for a path the engine has no place
// for, there is no local twin: nothing relative to the working folder, and
// never the sync folder itself, is removed.
TEST_F(files_actions_manager_test, no_local_twin_without_a_place_in_the_sync_folder) {
  const fs::path file = sync_file(L"Docs\\kept.txt");
  emulator.tree().put_file("Docs/kept.txt", "cloud");
  // This manager never gets set_sync_folder. The core still reports a local copy of the file, so a
  // cloud deletion shows that the manager's own missing folder decides the route.
  const auto unset = make_manager(pool.get_io_service());
  heard_results heard;
  unset->delete_items("/Docs/kept.txt", heard.callback());
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(204, http_status_of(heard.at(0).result)) << "deleted in the cloud";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(emulator.tree().find("Docs/kept.txt"));

  heard_results root;
  // An empty path resolves to an empty relative path, and joined to the root that would be the
  // sync folder itself. The deletion has to fail and leave the folder and its content alone.
  manager->delete_items("", root.callback());
  ASSERT_TRUE(root.wait_for(1));
  EXPECT_FALSE(root.at(0).result->succeeded());
  EXPECT_TRUE(fs::is_directory(core->root)) << "the sync folder stays";
  EXPECT_TRUE(fs::exists(file));
}

// A stored "overwrite for all" settles a later conflict of the group at once.
TEST_F(files_actions_manager_test, a_group_overwrite_frees_the_running_slot) {
  thread_pool executor;
  executor.add_thread();  // one thread: the order of the checks is the queue's
  const auto ordered = make_manager(executor.get_io_service());
  ordered->set_sync_folder(core->root);
  const fs::path one = local.write_file(L"one.txt", "new one");
  const fs::path two = local.write_file(L"two.txt", "new two");
  sync_file(L"Docs\\one.txt", "old");
  sync_file(L"Docs\\two.txt", "old");
  std::mutex mutex;
  std::vector<std::string> heard;
  // The callback is stored with the manager's actions, so a strong pointer in it could keep the
  // manager alive through itself.
  const boost::weak_ptr<files_actions_manager> weak = ordered;
  ordered->copy_local_items(
      {{one, "/Docs/one.txt"}, {two, "/Docs/two.txt"}},
      [&, weak](const boost::shared_ptr<action_base_result>& r, const boost::shared_ptr<action>& a) {
        {
          // The inner block releases the lock before resolve_conflict is called. Should that call
          // lead to a report on this same thread, the callback can take the mutex again.
          std::lock_guard<std::mutex> lock(mutex);
          heard.push_back(a->destination + (r->is_conflict() ? " conflict" : r->succeeded() ? " done" : " failed"));
        }
        // Answered at once, before the second check runs on the one thread.
        if (r->is_conflict() && a->destination == "/Docs/one.txt")
          if (const auto live = weak.lock())
            live->resolve_conflict(a->id, action::solution_overwrite | action::solution_for_all);
      });
  ASSERT_TRUE(wait_until([&] {
    return test::temp_folder::read_file(core->root / L"Docs" / L"two.txt") == "new two" &&
           test::temp_folder::read_file(core->root / L"Docs" / L"one.txt") == "new one";
  }, patience));
  // The last answer may come just after its file is in place.
  wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return heard.size() >= 3;
  }, patience);
  std::lock_guard<std::mutex> lock(mutex);
  // One open conflict and two successes. A conflict reported for the second file would make it
  // four.
  ASSERT_EQ(3u, heard.size());
  EXPECT_EQ("/Docs/one.txt conflict", heard[0]) << "the second never conflicts in the open";
  // The first entry is fixed by the single thread, but the two files may finish in either order,
  // so only the entries after it are sorted before the comparison.
  std::sort(heard.begin() + 1, heard.end());
  EXPECT_EQ((std::vector<std::string>{"/Docs/one.txt conflict", "/Docs/one.txt done", "/Docs/two.txt done"}), heard);
}

TEST_F(files_actions_manager_test, a_cancelled_action_leaves_its_group) {
  auto& tree = emulator.tree();
  for (const char* p : {"Out/c1", "Out/c2", "Out/To/c1", "Out/To/c2"}) tree.put_file(p, "x");
  heard_results heard;
  manager->move_items({"/Out/c1", "/Out/c2"}, "/Out/To", heard.callback());
  ASSERT_TRUE(heard.wait_for(2));
  // Weak pointers, so that the test sees the actions being released without holding them itself.
  // The ids and the group are copied out now because the entries are cleared next.
  const boost::weak_ptr<action> first = heard.at(0).item;
  const boost::weak_ptr<action> second = heard.at(1).item;
  const std::uint32_t first_id = heard.at(0).item->id, second_id = heard.at(1).item->id;
  const std::uint32_t group = heard.at(0).item->group_id;
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    // The entries own the actions, so expiry below could not happen without this. It also starts
    // the count of reports at zero for the check that a cancel is silent.
    heard.entries.clear();
  }
  manager->resolve_conflict(first_id, action::solution_cancel);
  manager->resolve_conflict(second_id, action::solution_cancel);
  // Nothing but the group could still hold them.
  EXPECT_TRUE(wait_until([&] { return first.expired() && second.expired(); }, patience));
  EXPECT_EQ(0u, heard.size()) << "a cancel is not reported";
  EXPECT_TRUE(logged("CONFLICT: MOVE id=" + std::to_string(first_id) + " (parent_id=" + std::to_string(group) +
                     ") resolved (cancel) \"/Out/c1\" to \"/Out/To/c1\" "))
      << log.text();
  EXPECT_TRUE(tree.find("Out/c1") && tree.find("Out/c2"));
}

TEST_F(files_actions_manager_test, a_copy_larger_than_the_free_space_is_refused) {
  thread_pool monitor_pool;
  const auto monitors = boost::make_shared<space_monitors_manager_impl>(monitor_pool);
  // A lower limit no volume can keep free.
  monitors->set_limits(std::uint64_t(1) << 62, std::uint64_t(1) << 62);
  const auto watched = make_manager(pool.get_io_service(), monitors);
  watched->set_sync_folder(core->root);
  const fs::path folder = local.path() / L"Big";
  fs::create_directories(folder);
  write_at(folder / L"a.bin", std::string(4096, 'a'));
  heard_results heard;
  watched->copy_local_items({{folder, "/Docs/Big"}}, heard.callback());
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(action_status::not_enough_space,
            boost::dynamic_pointer_cast<local_action_result>(heard.at(0).result)->status);
  // The space is checked before anything is written: not even the empty target folder may be left
  // behind.
  EXPECT_FALSE(fs::exists(core->root / L"Docs" / L"Big")) << "no work half";
  EXPECT_EQ(1, telemetry->count_of(5366));
}

// A local move onto another volume: the rename fails with "not the same
// device", so the item is copied there and the source removed.
TEST_F(files_actions_manager_test, moves_across_volumes_copy_and_remove) {
  // The volume is mounted inside the sync folder, so "/Docs/Mounted" is an ordinary synced path to
  // the manager while a rename into it crosses volumes. Where mounting isn't possible the test is
  // skipped, not failed.
  test::small_volume volume(core->root / L"Docs" / L"Mounted", local.path(), 4 * 1024 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  sync_file(L"Docs\\one.txt", "alpha");
  sync_file(L"Docs\\Tree\\a.txt", "alpha");
  sync_file(L"Docs\\Tree\\Deep\\b.txt", "beta");
  const struct {
    const char* name;
    const char* source;
    std::wstring item;
    // Wine answers a folder's rename across volumes with "access denied"
    // where Windows says "not the same device": the move then fails and
    // keeps its source.
    bool moved;
  } cases[] = {
      {"a file", "/Docs/one.txt", L"one.txt", true},
      {"a folder with content", "/Docs/Tree", L"Tree", !test::running_under_wine()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = local_done_count();
    heard_results heard;
    manager->move_items({c.source}, "/Docs/Mounted", heard.callback());
    ASSERT_TRUE(heard.wait_for(1));
    // Accepted only says that the work half was started. A move that fails later, as the folder
    // row does under Wine, is still accepted here and gives its error through local_done.
    EXPECT_TRUE(heard.at(0).result->is_accepted());
    ASSERT_TRUE(wait_until([&] { return local_done_count() == before + 1; }, patience));
    boost::system::error_code error;
    {
      // The error is copied out so that the lock is held only briefly and the disk checks run
      // without it.
      std::lock_guard<std::mutex> lock(done_mutex);
      error = local_done.back().first;
    }
    EXPECT_EQ(c.moved, !error) << error.message();
    const fs::path moved = core->root / L"Docs" / L"Mounted" / c.item;
    EXPECT_EQ(c.moved, fs::exists(moved));
    // Together with the line above this demands the item in exactly one place: at the target after
    // a move, at the source after a failure, never in both or in neither.
    EXPECT_EQ(!c.moved, fs::exists(core->root / L"Docs" / c.item)) << "moved, or kept where it was";
  }
  EXPECT_EQ("alpha", test::temp_folder::read_file(core->root / L"Docs" / L"Mounted" / L"one.txt"));
  // Under Wine the folder stays at Docs\Tree, where the empty component adds nothing; elsewhere it
  // is at Docs\Mounted\Tree. Either way the nested "Deep" folder must be complete.
  const fs::path tree = core->root / L"Docs" / (test::running_under_wine() ? L"" : L"Mounted") / L"Tree";
  EXPECT_EQ("alpha", test::temp_folder::read_file(tree / L"a.txt"));
  EXPECT_EQ("beta", test::temp_folder::read_file(tree / L"Deep" / L"b.txt"));
}

}  // namespace files_actions_test
}  // namespace sarvel::core::detail
