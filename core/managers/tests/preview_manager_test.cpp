// Previews of cloud files: the cache under "preview_cache", the metadata
// answers and their retries, the download with the token, folder listings,
// the queue's order, the names the cache accepts, and the cleaner that keeps
// the cache below its limit.
#include "core/managers/preview_manager.hpp"

#include "core/managers/tests/transfer_fixture.hpp"
#include "core/util/hash.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;
using info_ptr = preview_manager::info_ptr;

// One level of a folder, read as the core's listing reads it; the walks of
// the root are counted. A gate holds every listing back until it opens.
class plain_lister : public preview_folder_lister {
public:
  explicit plain_lister(boost::asio::io_service& io) : io_(io) {}

  // Each call counts, also one the gate holds back. An open gate posts the listing to the
  // io_service, so the completion does not run inside this call or under mutex_, and it may call
  // back into the lister.
  void list(const boost::filesystem::path& folder, completion done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lists_;
    if (closed_) {
      held_.emplace_back(folder, std::move(done));
      return;
    }
    post_listing(folder, std::move(done));
  }

  int lists() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  std::size_t held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
  }
  // The held listings are posted in the order they came, and under the same lock that opens the
  // gate, so a call made meanwhile lands behind them. Posting does not run a handler, so mutex_ is
  // not taken twice here.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
    for (auto& [folder, done] : held_) post_listing(folder, std::move(done));
    held_.clear();
  }

private:
  void post_listing(const boost::filesystem::path& folder, completion done) {
    // Folder and completion are copied into the handler, which runs after this call has returned.
    // It does not capture the lister itself, so a posted listing does not depend on the lister's
    // lifetime.
    boost::asio::post(io_, [folder, done] {
      auto entries = boost::make_shared<listing>();
      boost::system::error_code error;
      // A folder that cannot be opened sets error before the first step: the loop is skipped and
      // the completion gets the error with an empty list. An error while stepping ends the loop,
      // and what was read so far goes along with it.
      for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entry e;
        e.directory = boost::filesystem::is_directory(it->path());
        if (!e.directory) e.size = boost::filesystem::file_size(it->path());
        entries->emplace_back(it->path().filename(), e);
      }
      // By name, as the core's listing gives them.
      std::sort(entries->begin(), entries->end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      done(error, entries);
    });
  }

  boost::asio::io_service& io_;
  mutable std::mutex mutex_;
  int lists_ = 0;
  bool closed_ = false;
  std::vector<std::pair<boost::filesystem::path, completion>> held_;
};

// The digest of a file's bytes, as the emulator's listing gives it.
std::string sha256_of(const std::string& bytes) { return sha256_hash::of_data(bytes).to_hex(); }

void sized_file(const boost::filesystem::path& file, std::uint64_t size) {
  boost::filesystem::create_directories(file.parent_path());
  // The file has to exist before resize_file can set its length, and its folder before the stream
  // can create it. Setting the length spares the test from writing tens of millions of bytes
  // itself.
  boost::filesystem::ofstream(file).close();
  boost::filesystem::resize_file(file, size);
}

std::string hours_ago(int hours) {
  const auto when = boost::posix_time::second_clock::universal_time() - boost::posix_time::hours(hours);
  // The ISO text carries no zone, so "+00:00" is added to say that the time is UTC. second_clock
  // has whole seconds, which keeps a fraction out of the text.
  return boost::posix_time::to_iso_extended_string(when) + "+00:00";
}

// The HTTP client the manager is given, passing every call on. At each
// picture request it asks the manager something from another thread, which
// has to wait while the caller holds the manager's lock.
class lock_probing_client : public http_client {
public:
  explicit lock_probing_client(boost::shared_ptr<http_client> inner) : inner_(std::move(inner)) {}
  // A probe that ran into the five seconds may still be waiting for the manager's lock. It is let
  // finish here, before the members go.
  ~lock_probing_client() override {
    for (auto& probe : probes_) probe.wait();
  }

  void set_proxy(const std::string& kind, const std::string& host, std::uint16_t port,
                 const boost::optional<std::string>& user, const boost::optional<std::string>& password) override {
    inner_->set_proxy(kind, host, port, user, password);
  }
  void set_log(sarvel::core::logging::log_stream* log) override { inner_->set_log(log); }
  void set_unauthorized_handler(boost::function<void()> handler) override {
    inner_->set_unauthorized_handler(std::move(handler));
  }
  void set_user_agent(const std::string& agent) override { inner_->set_user_agent(agent); }
  void set_client_info(const std::string& version, const std::string& platform,
                       const std::string& os_description) override {
    inner_->set_client_info(version, platform, os_description);
  }
  void set_internal_proxy_handlers(text_function on, text_function off) override {
    inner_->set_internal_proxy_handlers(std::move(on), std::move(off));
  }
  verify_function verify_callback() override { return inner_->verify_callback(); }
  sarvel::core::http::prepare_tls_function tls_preparation() override { return inner_->tls_preparation(); }
  boost::shared_ptr<request_canceller> async_request(const boost::shared_ptr<generic_request_info>& request,
                                                     const request_options& options, completion done,
                                                     bool retry) override {
    // A download path marks a picture request. Metadata and listing requests have none and pass
    // through without a probe.
    if (!options.download_path.empty()) {
      ++pictures;
      // Without a manager, because it is not set yet or already gone, the picture is counted but
      // nothing is probed.
      if (const auto asked = manager.lock()) {
        // An invalid digest: the manager takes its lock, answers at once and starts nothing.
        auto probe = std::async(std::launch::async,
                                [asked] { asked->get_preview("/probe.jpg", "1x1", "not a digest", 1, 1, false); });
        // If this thread holds the manager's lock, the probe cannot get it before this call
        // returns, so the wait runs its full five seconds and the picture counts as asked for
        // under the lock. With the lock free the probe is done long before that.
        if (probe.wait_for(5s) != std::future_status::ready) ++under_lock;
        std::lock_guard<std::mutex> lock(mutex_);
        // The future has to be kept. One made by std::async waits in its destructor, so dropping
        // it here would wait for a probe that waits for the lock this very caller may hold, and
        // neither would go on.
        probes_.push_back(std::move(probe));
      }
    }
    return inner_->async_request(request, options, std::move(done), retry);
  }
  void set_network_enabled(bool enabled) override { inner_->set_network_enabled(enabled); }
  boost::shared_ptr<sarvel::core::http::http_connection_impl> connection_factory() override {
    return inner_->connection_factory();
  }
  boost::asio::io_service& get_io_service() override { return inner_->get_io_service(); }
  void cancel_all() override { inner_->cancel_all(); }
  std::string status_text(std::int32_t status) override { return inner_->status_text(status); }

  // Weak, because the manager is created with this client: a strong pointer back could keep the
  // two alive through each other. It is set after the manager is made, as the client has to exist
  // first.
  boost::weak_ptr<preview_manager> manager;
  // Both counters are atomic, since requests can come in on the pool's threads while the test
  // reads them on its own.
  std::atomic<int> pictures{0};
  std::atomic<int> under_lock{0};

private:
  boost::shared_ptr<http_client> inner_;
  std::mutex mutex_;
  std::vector<std::future<void>> probes_;
};

class preview_manager_test : public transfer_fixture {
protected:
  preview_manager_test() {
    // Short waits keep the rows with three retries quick. They are set before make_manager, which
    // takes its own copy of the timing: a later change to the member does not reach a manager
    // already made.
    timing.first_retry = 20ms;
    timing.last_retry = 150ms;
    manager = make_manager(timing);
  }

  boost::shared_ptr<preview_manager> make_manager(preview_timing t) {
    auto made = preview_manager::create(client, token, pool.get_io_service(), lister, emulator.https_origin(), t);
    // The listener stores a copy of the snapshot, under the mutex, since it is called on other
    // threads than the one that runs the test. Managers made one after another in a test all write
    // to the same list.
    made->add_listener([this](const info_ptr& info) {
      std::lock_guard<std::mutex> lock(mutex);
      heard.push_back(*info);
    });
    // An EXPECT, since gtest's ASSERT returns from the function without a value, which a function
    // with a result does not allow.
    EXPECT_TRUE(made->set_cache_folder(local.path()));
    return made;
  }

  // The list is copied under the lock, so a test can walk the result while further notifications
  // come in.
  std::vector<preview_info> events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
  }
  std::vector<preview_info> events_of(const std::string& path) const {
    std::vector<preview_info> out;
    for (const auto& e : events())
      if (e.path == path) out.push_back(e);
    return out;
  }
  // Waits for at least this many notifications, counted from the start of the test. A test that
  // wants an exact number has to compare the size afterwards.
  bool wait_events(const std::string& path, std::size_t count) const {
    return test::wait_until([&] { return events_of(path).size() >= count; }, 30s);
  }

  // The metadata and listing requests, and the picture requests.
  std::size_t resource_requests(const std::string& query_part = {}) const {
    std::size_t n = 0;
    // The path is compared whole as well, so a request to a longer path below it does not count.
    // Without a query part every request to this path counts, as the empty text is found in any
    // target.
    for (const auto& r : requests_to("/v1/disk/resources"))
      if (r.path == "/v1/disk/resources" && r.target.find(query_part) != std::string::npos) ++n;
    return n;
  }
  std::vector<sarvel::test::request_record> picture_requests() const {
    return requests_to(sarvel::test::cloud_emulator::preview_link_prefix());
  }

  boost::filesystem::path cache() const { return local.path() / L"preview_cache"; }
  // Every file under the cache.
  std::vector<boost::filesystem::path> cache_files() const {
    std::vector<boost::filesystem::path> out;
    // The cache folder has to exist, since the iterator throws for a missing one. An empty result
    // therefore means an existing cache without files.
    for (boost::filesystem::recursive_directory_iterator it(cache()), end; it != end; ++it)
      if (boost::filesystem::is_regular_file(it->path())) out.push_back(it->path());
    return out;
  }

  // A picture file in the emulator's tree; answers its SHA-256.
  std::string put_picture(const std::string& path, const std::string& bytes) {
    emulator.tree().put_file(path, bytes);
    // This digest serves three ends in the tests: the content the caller names, a part of the
    // emulator's picture link, and the start of the cache file's name.
    return sha256_of(bytes);
  }

  preview_timing timing;
  boost::shared_ptr<plain_lister> lister = boost::make_shared<plain_lister>(pool.get_io_service());
  boost::shared_ptr<preview_manager> manager;
  mutable std::mutex mutex;
  std::vector<preview_info> heard;
};

// A preview is fetched once with the token into the cache and answered from
// it after that; a second call while the picture is on its way adds nothing.
TEST_F(preview_manager_test, fetches_a_preview_once_into_the_cache) {
  const std::string sha = put_picture("photos/cat.jpg", "cat picture");
  const std::string link = std::string(test::cloud_emulator::preview_link_prefix()) + sha + "/200x150";
  // The stall keeps the picture on its way for half a second, so that the second call below meets
  // a running download and not a finished one.
  test::fault slow;
  slow.kind = test::fault::stall;
  slow.duration = 500ms;
  slow.method = "GET";
  emulator.script_fault(link, slow);

  // No info in the answer means that the picture is not at hand and the listener will hear of it.
  // An info in the answer is the result itself, as the last call of this test shows.
  EXPECT_FALSE(manager->get_preview("/photos/cat.jpg", "200x150", sha, 200, 150, false));
  // The second call is made once the emulator has seen the picture request, when the metadata
  // answer is already behind and the download has begun.
  ASSERT_TRUE(test::wait_until([&] { return picture_requests().size() == 1; }, 30s));
  EXPECT_FALSE(manager->get_preview("/photos/cat.jpg", "200x150", sha, 200, 150, false))
      << "the picture is on its way: the listener hears of it";
  ASSERT_TRUE(wait_events("/photos/cat.jpg", 1));

  const auto heard_now = events_of("/photos/cat.jpg");
  ASSERT_EQ(1u, heard_now.size()) << "one notification for both calls";
  const preview_info& got = heard_now[0];
  EXPECT_EQ(0, got.status);
  EXPECT_EQ(200, got.width);
  EXPECT_EQ(150, got.height);
  // The first two digits of the digest name a subfolder, and the size follows the digest without a
  // separator: a digest that begins with 3f lies in the folder 3f as 3f...200x150.
  const boost::filesystem::path file = cache() / sha.substr(0, 2) / (sha + "200x150");
  EXPECT_EQ(file, got.local_path);
  const std::string bytes = test::temp_folder::read_file(file);
  // The source file holds the text "cat picture", while the cached one begins with the PNG
  // signature. So what is stored is the service's preview and not the file's own bytes.
  EXPECT_EQ(std::string("\x89PNG", 4), bytes.substr(0, 4));
  EXPECT_EQ(std::vector<boost::filesystem::path>{file}, cache_files()) << "no partial file stays behind";

  const auto metadata = requests_to("/v1/disk/resources");
  ASSERT_EQ(1u, metadata.size());
  // The colon of "disk:" is encoded as %3A while the slashes stay as they are. "limit=0" tells the
  // request for a single file from a folder's listing, and the folder test counts by it.
  for (const char* part : {"path=disk%3A/photos/cat.jpg", "preview_size=200x150", "preview_crop=false", "limit=0"})
    EXPECT_NE(std::string::npos, metadata[0].target.find(part)) << part << " in " << metadata[0].target;
  const auto pictures = picture_requests();
  ASSERT_EQ(1u, pictures.size());
  EXPECT_EQ(std::string("OAuth ") + token, pictures[0].header("Authorization"));
  EXPECT_EQ("gzip", pictures[0].header("Accept-Encoding"));

  const info_ptr cached = manager->get_preview("/photos/cat.jpg", "200x150", sha, 200, 150, false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(file, cached->local_path);
  EXPECT_EQ(1u, resource_requests()) << "the cache answered";
  EXPECT_EQ(1u, picture_requests().size());
}

// A picture's request goes out once the manager's lock is let go, whether a
// listing or a metadata answer started it: its send asks the system several
// times, and every other completion of the manager waited for it.
TEST_F(preview_manager_test, pictures_are_asked_for_with_the_lock_let_go) {
  struct row {
    const char* name;
    bool listed;
  } rows[] = {{"listed pictures", true}, {"pictures asked for one by one", false}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string folder = "/probed" + std::to_string(++n);
    auto probing = boost::make_shared<lock_probing_client>(client);
    auto probed = preview_manager::create(probing, token, pool.get_io_service(), lister, emulator.https_origin(), timing);
    // The client needs the manager to probe and the manager needs the client to be created, so the
    // pointer is filled in afterwards, before any picture is asked for.
    probing->manager = probed;
    std::mutex heard_mutex;
    std::vector<preview_info> got;
    probed->add_listener([&](const info_ptr& info) {
      std::lock_guard<std::mutex> lock(heard_mutex);
      got.push_back(*info);
    });
    // The leading slash is dropped, so "/probed1" becomes the plain name "probed1" below the
    // test's folder. Widening it character by character works because the name is ASCII. With a
    // cache of its own, a row finds nothing there from the row before.
    ASSERT_TRUE(probed->set_cache_folder(local.path() / std::wstring(folder.begin() + 1, folder.end())));
    std::vector<std::string> digests;
    // The bytes differ in folder and number, so each picture has its own digest. Equal bytes would
    // share a digest and a cache file, and four separate downloads could not be expected.
    for (int i = 0; i < 4; ++i)
      digests.push_back(put_picture(folder + "/p" + std::to_string(i) + ".jpg", folder + " picture " + std::to_string(i)));
    if (r.listed) {
      probed->request_folder_previews(folder, "32x32", 32, 32);
    } else {
      for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(probed->get_preview(folder + "/p" + std::to_string(i) + ".jpg", "32x32", digests[i], 32, 32, false));
    }
    // The limit leaves room for the failing case: four pictures asked for under the lock take the
    // probes 4 x 5 = 20 seconds, and the test still gets to the count that names the cause.
    ASSERT_TRUE(test::wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(heard_mutex);
          return got.size() >= 4;
        },
        60s));
    {
      std::lock_guard<std::mutex> lock(heard_mutex);
      for (const auto& info : got) {
        EXPECT_EQ(0, info.status) << info.path;
        EXPECT_TRUE(boost::filesystem::is_regular_file(info.local_path)) << info.path;
      }
    }
    EXPECT_EQ(4, probing->pictures.load());
    EXPECT_EQ(0, probing->under_lock.load()) << "pictures asked for under the manager's lock";
    // The listener writes to got and heard_mutex, which end with this row, so the manager is
    // stopped before the next one begins.
    probed->stop();
  }
}

// The cache's folders gone behind the manager's back (the user, another
// program): the next picture makes them again and lands in its place.
TEST_F(preview_manager_test, a_removed_cache_folder_is_made_again) {
  const std::string first = put_picture("photos/a.jpg", "picture a");
  EXPECT_FALSE(manager->get_preview("/photos/a.jpg", "200x150", first, 200, 150, false));
  ASSERT_TRUE(wait_events("/photos/a.jpg", 1));
  ASSERT_EQ(0, events_of("/photos/a.jpg")[0].status);
  // The whole "preview_cache" goes, not just the subfolder of the first digest, so both levels
  // have to be made for the second picture. The first one was awaited so that no download is still
  // writing there.
  boost::filesystem::remove_all(cache());
  const std::string second = put_picture("photos/b.jpg", "picture b");
  EXPECT_FALSE(manager->get_preview("/photos/b.jpg", "200x150", second, 200, 150, false));
  ASSERT_TRUE(wait_events("/photos/b.jpg", 1));
  const preview_info got = events_of("/photos/b.jpg")[0];
  EXPECT_EQ(0, got.status);
  const boost::filesystem::path file = cache() / second.substr(0, 2) / (second + "200x150");
  EXPECT_EQ(file, got.local_path);
  EXPECT_EQ(std::string("\x89PNG", 4), test::temp_folder::read_file(file).substr(0, 4));
}

// What the listener hears for each kind of metadata answer, and how many
// metadata requests it took.
TEST_F(preview_manager_test, metadata_answers) {
  // A row is one file and what the service is made to say about it. In the statuses, 0 is an
  // answer with or without a picture, 1 a file that is gone, 2 a content other than the one asked
  // for and 3 a failure.
  struct row {
    const char* name;
    const char* file;
    std::function<void(const std::string& path, const std::string& sha)> setup;
    bool stale_sha;  // the caller names an older content
    std::vector<std::int32_t> statuses;  // what the listener hears, in order
    bool picture;                        // the last one has a cache file
    bool no_preview;
    std::size_t metadata_requests;
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const std::string files = test::cloud_emulator::preview_link_prefix();
  const row rows[] = {
      {"a picture", "a.jpg", nothing, false, {0}, true, false, 1},
      {"the file is gone", "gone.jpg",
       [&](const std::string& path, const std::string&) { emulator.tree().remove(path); }, false, {1}, false, false,
       1},
      {"the service fails", "fails.jpg",
       [&](const std::string&, const std::string&) {
         // The fault hits the next metadata request. A 500 is reported at once as status 3: the
         // row expects a single request, so the retries belong to a missing picture and not to a
         // failing service.
         test::fault f;
         f.status_code = 500;
         f.method = "GET";
         f.path_prefix = "/v1/disk/resources";
         emulator.script_next_fault(f);
       },
       false, {3}, false, false, 1},
      {"a kind without pictures", "song.mp3", nothing, false, {0}, false, true, 1},
      {"no picture yet, changed two hours ago", "old.jpg",
       [&](const std::string& path, const std::string&) {
         // Ten answers without a picture are more than the manager asks for, so none comes in this
         // row. The change two hours back makes it give up after the first request, with status 0
         // and no file.
         emulator.script_preview_wait(path, 10);
         emulator.tree().set_modified(path, hours_ago(2));
       },
       false, {0}, false, false, 1},
      {"no picture yet, a change time that does not read", "undated.jpg",
       [&](const std::string& path, const std::string&) {
         // A change time that cannot be read is treated like a fresh one: one request and three
         // retries make the four expected. With a wait of two answers instead of ten, as in a
         // later row, the third request brings the link and the retries end there.
         emulator.script_preview_wait(path, 10);
         emulator.tree().set_modified(path, "last Tuesday");
       },
       false, {0}, false, false, 4},
      {"no picture yet, retried three times", "new.jpg",
       [&](const std::string& path, const std::string&) { emulator.script_preview_wait(path, 10); }, false, {0}, false,
       false, 4},
      {"the picture comes with the third answer", "late.jpg",
       [&](const std::string& path, const std::string&) { emulator.script_preview_wait(path, 2); }, false, {0}, true,
       false, 3},
      {"the picture link fails", "broken.jpg",
       [&](const std::string&, const std::string& sha) {
         // The metadata answer is good here and the picture link itself fails. That is status 3 as
         // well, with one metadata request, so the file is not asked about again.
         test::fault f;
         f.status_code = 404;
         f.method = "GET";
         emulator.script_fault(files + sha + "/64x64", f);
       },
       false, {3}, false, false, 1},
      {"the content changed", "changed.jpg", nothing, true, {2, 0}, true, false, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = std::string("/m/") + r.file;
    // The bytes hold the file's name, so a row's digest is its own and a picture cached by one row
    // cannot answer another.
    const std::string sha = put_picture(path, std::string("bytes of ") + r.file);
    // The file has to be in the tree before the setup removes it or changes its time. The requests
    // are cleared after that, so the count below belongs to this row.
    r.setup(path, sha);
    emulator.clear_requests();
    // With an older digest the listener hears twice from one metadata request: status 2 under the
    // digest asked for, then status 0 with the picture stored under the current one.
    const std::string asked = r.stale_sha ? sha256_of("older bytes") : sha;
    EXPECT_FALSE(manager->get_preview(path, "64x64", asked, 64, 64, false));
    ASSERT_TRUE(wait_events(path, r.statuses.size()));
    const auto got = events_of(path);
    ASSERT_EQ(r.statuses.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(r.statuses[i], got[i].status) << i;
    const preview_info& last = got.back();
    EXPECT_EQ(r.picture, !last.local_path.empty());
    if (r.picture) {
      EXPECT_EQ(sha, last.sha256);
      EXPECT_TRUE(boost::filesystem::is_regular_file(cache() / sha.substr(0, 2) / (sha + "64x64")));
    }
    if (r.stale_sha) {
      EXPECT_EQ(asked, got[0].sha256) << "the first snapshot tells of the old content";
    }
    EXPECT_EQ(r.no_preview, last.no_preview);
    EXPECT_EQ(r.metadata_requests, resource_requests());
    if (r.no_preview) {
      // That a file has no picture is remembered: the same question now gets its answer at once
      // and not through the listener.
      const info_ptr again = manager->get_preview(path, "64x64", sha, 64, 64, false);
      ASSERT_TRUE(again) << "known to have no picture";
      EXPECT_TRUE(again->no_preview);
    }
    // A scripted fault that was not reached would leave the row passing for the wrong reason, so
    // all of them must have been used up before they are cleared.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    emulator.clear_faults();
  }
  for (const auto& f : cache_files())
    EXPECT_EQ(std::wstring::npos, f.filename().native().find(L".part")) << f;
  // The failures are logged with the tag, and without the token.
  bool tagged = false;
  // The comparison covers the 12 characters of the tag, the status and the two spaces, at the
  // start of a line, so the same text further along a line does not count.
  for (const auto& line : http_log.lines()) tagged = tagged || line.compare(0, 12, "PREVIEW 404 ") == 0;
  EXPECT_TRUE(tagged) << http_log.text();
  EXPECT_EQ(std::string::npos, http_log.text().find(token));
}

// What a listener or a caller is given is its own: the manager goes on
// changing its entry for the same picture (asked again, fetched again, failed)
// on its own threads, while the listener reads what it was told on another.
TEST_F(preview_manager_test, listeners_and_callers_keep_what_they_were_told) {
  std::mutex kept_mutex;
  std::vector<info_ptr> kept;
  // This second listener keeps the pointers themselves. The fixture's listener copies the values,
  // and a copy could not show that an object was changed after it was handed out.
  manager->add_listener([&](const info_ptr& info) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept.push_back(info);
  });
  const std::string path = "/m/kept.jpg";
  const std::string sha = put_picture(path, "kept picture");
  EXPECT_FALSE(manager->get_preview(path, "64x64", sha, 64, 64, false));
  ASSERT_TRUE(wait_events(path, 1));
  const boost::filesystem::path file = cache() / sha.substr(0, 2) / (sha + "64x64");
  const info_ptr answered = manager->get_preview(path, "64x64", sha, 64, 64, false);
  ASSERT_TRUE(answered) << "answered from the cache";

  // The cache file goes, and fetching it again fails: the manager's entry ends
  // with no file and a failure.
  ASSERT_TRUE(boost::filesystem::remove(file));
  test::fault f;
  f.status_code = 404;
  f.method = "GET";
  emulator.script_fault(std::string(test::cloud_emulator::preview_link_prefix()) + sha + "/64x64", f);
  EXPECT_FALSE(manager->get_preview(path, "64x64", sha, 64, 64, false));
  // The count is two because the answer from the cache came as a return value and made no
  // notification.
  ASSERT_TRUE(wait_events(path, 2));
  EXPECT_EQ(3, events_of(path).back().status);

  std::lock_guard<std::mutex> lock(kept_mutex);
  ASSERT_FALSE(kept.empty());
  const info_ptr told = kept.front();
  for (const info_ptr& info : {told, answered}) {
    EXPECT_EQ(0, info->status);
    EXPECT_EQ(file, info->local_path);
    EXPECT_EQ(sha, info->sha256);
  }
  EXPECT_NE(told.get(), answered.get()) << "each its own copy";
  emulator.clear_faults();
}

// Only 64 hexadecimal digits and "<digits>x<digits>" become names in the
// cache: anything else, from the caller or from the service, is status 3 and
// writes nothing.
TEST_F(preview_manager_test, only_digests_and_sizes_name_cache_files) {
  const std::string sha = put_picture("/n/p.jpg", "picture");
  struct row {
    const char* name;
    std::string sha256;
    std::string size;
  };
  // The climbing digest is built to have the right length: 20 characters of path and the last 44
  // digits make 64, so it can be refused for its characters alone. "g" with 63 digits does the
  // same for a single wrong character.
  const row rows[] = {
      {"a climbing digest", "../../../../outside/" + sha.substr(20), "64x64"},
      {"63 digits", sha.substr(1), "64x64"},
      {"not hexadecimal", "g" + sha.substr(1), "64x64"},
      {"a size with a separator", sha, "64x64\\..\\x"},
      {"a size without height", sha, "64x"},
      {"a size of words", sha, "bigxsmall"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A bad name is answered on the spot with status 3, not through the listener, and the service
    // is not asked, as the request count below confirms.
    const info_ptr answered = manager->get_preview("/n/p.jpg", r.size, r.sha256, 64, 64, false);
    ASSERT_TRUE(answered);
    EXPECT_EQ(3, answered->status);
    EXPECT_TRUE(answered->local_path.empty());
  }
  EXPECT_EQ(0u, resource_requests());

  // The service's digest of a file and of a listed file.
  const std::string evil = "..\\\\..\\\\evil";
  // The link is a good one, so the digest beside it is the one thing in the answer to refuse. The
  // caller's digest is good too, so that the call gets as far as the service.
  const std::string link = emulator.https_origin() + test::cloud_emulator::preview_link_prefix() + sha + "/64x64";
  test::fault file_answer;
  file_answer.kind = test::fault::replace_body;
  file_answer.method = "GET";
  file_answer.path_prefix = "/v1/disk/resources";
  file_answer.body = R"({"type":"file","name":"p.jpg","media_type":"image","sha256":")" + evil +
                     R"(","preview":")" + link + R"("})";
  emulator.script_next_fault(file_answer);
  EXPECT_FALSE(manager->get_preview("/n/p.jpg", "64x64", sha, 64, 64, false));
  ASSERT_TRUE(wait_events("/n/p.jpg", 1));
  EXPECT_EQ(3, events_of("/n/p.jpg")[0].status);

  // The same fault with another body: a page with one item and a total of 1, which ends the
  // listing. The file q.jpg exists in this body and not in the emulator's tree.
  test::fault page = file_answer;
  page.body = R"({"type":"dir","name":"n","_embedded":{"items":[{"type":"file","name":"q.jpg","sha256":")" + evil +
              R"(","preview":")" + link + R"("}],"limit":1000,"offset":0,"total":1}})";
  emulator.script_next_fault(page);
  manager->request_folder_previews("/n", "64x64", 64, 64);
  ASSERT_TRUE(wait_events("/n/q.jpg", 1));
  EXPECT_EQ(3, events_of("/n/q.jpg")[0].status);
  // The digest is checked before the picture is asked for: no request goes out even though the
  // link would have worked.
  EXPECT_TRUE(picture_requests().empty());
  EXPECT_TRUE(cache_files().empty());
  EXPECT_TRUE(emulator.unfired_faults().empty());
}

// Folder listings: pages of 1000, what is skipped, and the answers that end a
// listing and let it be asked again.
TEST_F(preview_manager_test, folder_listings) {
  struct row {
    const char* name;
    std::function<void(const std::string& folder)> setup;
    // The offset moves by the page size and not by the number of items: with two files and an
    // endless total the second page is asked for at 1000. That page brings no items, and the
    // listing ends there.
    std::vector<std::string> offsets;  // of the pages asked, in order
    std::size_t previews;              // pictures heard of
  };
  const auto quirk = [&](test::listing_quirk q) {
    // The quirk is captured by value, because the inner function is stored in the row and runs
    // after this one has returned.
    return [&, q](const std::string& folder) { emulator.tree().script_listing(folder, q); };
  };
  const row rows[] = {
      {"one page", [](const std::string&) {}, {"0"}, 2},
      {"a total that never ends", quirk(test::listing_quirk::endless_total), {"0", "1000"}, 2},
      {"a page without items", quirk(test::listing_quirk::no_items), {"0"}, 0},
      {"an item without a name", quirk(test::listing_quirk::item_without_name), {"0"}, 0},
      {"a folder that is gone", [&](const std::string& folder) { emulator.tree().remove(folder); }, {"0"}, 0},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string folder = "/l" + std::to_string(++n);
    put_picture(folder + "/one.jpg", "one " + folder);
    put_picture(folder + "/two.png", "two " + folder);
    // The song and the inner folder are there to be skipped: neither adds to the pictures heard
    // of.
    emulator.tree().put_file(folder + "/song.mp3", "no picture");
    emulator.tree().make_folder(folder + "/inner");
    r.setup(folder);
    emulator.clear_requests();
    manager->request_folder_previews(folder, "32x32", 32, 32);
    // The "&preview_crop" that follows ends the path, so requests for the inner folder or for a
    // file below this one do not match.
    const std::string listed = "path=disk%3A" + folder + "&preview_crop";
    ASSERT_TRUE(test::wait_until([&] { return resource_requests(listed) >= r.offsets.size(); }, 30s));
    if (r.previews) {
      ASSERT_TRUE(wait_events(folder + "/one.jpg", 1));
      ASSERT_TRUE(wait_events(folder + "/two.png", 1));
      EXPECT_EQ(0, events_of(folder + "/one.jpg")[0].status);
      EXPECT_EQ(32, events_of(folder + "/two.png")[0].width);
    }
    // The listing's key is free again once it ended: a new request lists from the start again.
    const auto first_pages = [&] {
      std::size_t count = 0;
      for (const auto& q : requests_to("/v1/disk/resources"))
        count += q.target.find(listed) != std::string::npos && q.target.find("offset=0&") != std::string::npos;
      return count;
    };
    ASSERT_TRUE(test::wait_until(
        [&] {
          // Asked again on every poll, because a request made while the listing still runs starts
          // no second one. The wait ends when a second first page shows that the key was let go.
          manager->request_folder_previews(folder, "32x32", 32, 32);
          return first_pages() >= 2;
        },
        30s));
    std::vector<std::string> offsets;
    for (const auto& q : requests_to("/v1/disk/resources"))
      if (q.target.find(listed) != std::string::npos) offsets.push_back(*test::query_value(q.target.substr(q.target.find('?') + 1), "offset"));
    // The list also holds pages of the second listing, which began after the first had ended.
    // Cutting it to the expected length leaves the first listing's pages, and the wait above made
    // sure that there are enough of them.
    offsets.resize(r.offsets.size());
    EXPECT_EQ(r.offsets, offsets);
    if (!r.previews) {
      EXPECT_TRUE(events_of(folder + "/one.jpg").empty());
    }
    EXPECT_TRUE(events_of(folder + "/song.mp3").empty());
    // A page already carries digest and link for its files, so their pictures are asked for
    // directly.
    EXPECT_EQ(0u, resource_requests("limit=0")) << "listed files need no metadata";
    emulator.tree().clear_listing_quirks();
  }
}

// Background work leaves two of the ten places to what the user waits for:
// a request made while 20 listed pictures wait starts at once.
TEST_F(preview_manager_test, a_request_goes_ahead_of_the_listed_pictures) {
  for (int i = 0; i < 30; ++i) put_picture("/q/p" + std::to_string(i) + ".jpg", "picture " + std::to_string(i));
  const std::string sha = put_picture("/wanted.jpg", "the one the user looks at");
  // The first eight picture requests stall for five seconds each and fill the places open to
  // background work. The other 22 of the 30 have to wait meanwhile, and two of the ten places stay
  // free.
  for (int i = 0; i < 8; ++i) {
    test::fault slow;
    slow.kind = test::fault::stall;
    slow.duration = 5s;
    slow.method = "GET";
    slow.path_prefix = test::cloud_emulator::preview_link_prefix();
    emulator.script_next_fault(slow);
  }
  emulator.clear_requests();
  manager->request_folder_previews("/q", "32x32", 32, 32);
  ASSERT_TRUE(test::wait_until([&] { return picture_requests().size() >= 8; }, 30s));
  EXPECT_FALSE(manager->get_preview("/wanted.jpg", "32x32", sha, 32, 32, false));
  ASSERT_TRUE(wait_events("/wanted.jpg", 1));
  EXPECT_EQ(0, events_of("/wanted.jpg")[0].status);
  // The 30 listed pictures and the wanted one make 31, so those put behind are fetched in the end
  // too.
  ASSERT_TRUE(test::wait_until([&] { return events().size() >= 31; }, 60s));

  // In the order the emulator saw them: the wanted file's requests came
  // while the first eight pictures stalled.
  std::size_t pictures_before = 0;
  bool metadata_seen = false;
  // Counts the picture requests up to the first mention of the wanted file. That is its metadata
  // request, since a picture link holds a digest and no name. A count of 8 shows that no ninth
  // listed picture got ahead of it; filling all ten places would give 10.
  for (const auto& r : emulator.requests_seen()) {
    if (r.target.find("wanted.jpg") != std::string::npos) {
      metadata_seen = true;
      break;
    }
    if (r.path.rfind(test::cloud_emulator::preview_link_prefix(), 0) == 0) ++pictures_before;
  }
  EXPECT_TRUE(metadata_seen);
  EXPECT_EQ(8u, pictures_before) << "background requests never take the last two places";
  EXPECT_LE(emulator.max_in_flight(), 10u);
  EXPECT_EQ(31u, cache_files().size());
}

// The cleaner offers the largest files first, 20 a pass, only above
// 100,000,000 bytes, and the goal of 80,000,000 is checked between passes.
TEST_F(preview_manager_test, the_cleaner_trims_the_largest_files) {
  struct row {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::set<std::size_t> refused;       // by index into sizes
    std::vector<std::size_t> offered;    // in order, by index
  };
  std::vector<std::size_t> all45(45);
  for (std::size_t i = 0; i < 45; ++i) all45[i] = i;
  std::vector<std::uint64_t> sizes45;
  // Sizes that fall by one byte fix the order to that of the index. Together they are 134,999,010
  // bytes, above the limit, and as all are refused the total stays there: passes of 20, 20 and 5
  // offer each file once in a walk.
  for (std::size_t i = 0; i < 45; ++i) sizes45.push_back(3000000 - i);
  // One byte over, both files go: the first leaves 40,000,001, below the goal, but the pass is not
  // over. In the third row 110,000,000 falls to 50,000,000 after the first file, and the other two
  // still go in that pass.
  const row rows[] = {
      {"exactly at the limit", {60000000, 40000000}, {}, {}},
      {"one byte over", {60000000, 40000001}, {}, {0, 1}},
      {"the goal waits for the end of a pass", {60000000, 30000000, 20000000}, {}, {0, 1, 2}},
      {"a refused file makes way for the next", {70000000, 20000000, 20000000}, {0}, {0, 1, 2}},
      {"45 files, all refused, in passes", sizes45, std::set<std::size_t>(all45.begin(), all45.end()), all45},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const boost::filesystem::path root = local.path() / ("clean" + std::to_string(++n));
    std::vector<boost::filesystem::path> files;
    for (std::size_t i = 0; i < r.sizes.size(); ++i) {
      const boost::filesystem::path folder = root / (i % 2 ? L"ab" : L"cd");
      files.push_back(folder / ("f" + std::to_string(i)));
      sized_file(files.back(), r.sizes[i]);
    }
    std::mutex offered_mutex;
    std::vector<std::size_t> offered;
    // A lister of its own, so the count below holds the walks of this cleaner and not those of the
    // fixture's manager.
    auto walks = boost::make_shared<plain_lister>(pool.get_io_service());
    auto cleaner = boost::make_shared<preview_cleaner>(
        pool.get_io_service(), walks, root,
        [&](const boost::filesystem::path& file) {
          const auto at = std::find(files.begin(), files.end(), file) - files.begin();
          std::lock_guard<std::mutex> lock(offered_mutex);
          offered.push_back(static_cast<std::size_t>(at));
          // The callback does the deleting and its result tells the cleaner whether the file went.
          // A refusal frees nothing, and the cleaner goes on to the next largest.
          if (r.refused.count(static_cast<std::size_t>(at))) return false;
          boost::filesystem::remove(file);
          return true;
        },
        10ms);
    cleaner->start();
    // The second start must not set off a walk beside the first: two at once would mix their
    // offers and bring the count past three before either had ended.
    cleaner->start();
    // Three folders a walk: the second walk has begun when the first ended.
    ASSERT_TRUE(test::wait_until([&] { return walks->lists() > 3; }, 30s));
    cleaner->stop();
    std::lock_guard<std::mutex> lock(offered_mutex);
    // Walks follow each other 10 ms apart, and a refused file is offered again in the next, so the
    // comparison takes no more than the first walk's share.
    std::vector<std::size_t> first_walk(offered.begin(),
                                        offered.begin() + std::min(offered.size(), r.offered.size()));
    EXPECT_EQ(r.offered, first_walk);
    // A file must still exist if it was refused or not expected to be offered. For the row at the
    // limit this is the check that counts, as its list of offers was cut to nothing above.
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(r.refused.count(i) || std::find(r.offered.begin(), r.offered.end(), i) == r.offered.end(),
                boost::filesystem::exists(files[i]))
          << i;
  }
}

// Stopped during a walk, the cleaner deletes nothing more.
TEST_F(preview_manager_test, a_stopped_walk_deletes_nothing) {
  const boost::filesystem::path big = cache() / L"ab" / L"big";
  // One byte above the limit, so a walk that is allowed to finish has a reason to offer this file.
  sized_file(big, 100000001);
  auto walks = boost::make_shared<plain_lister>(pool.get_io_service());
  walks->close();
  std::atomic<int> offered{0};
  auto cleaner = boost::make_shared<preview_cleaner>(
      pool.get_io_service(), walks, cache(),
      [&](const boost::filesystem::path& file) {
        ++offered;
        return boost::filesystem::remove(file);
      },
      10ms);
  cleaner->start();
  // The walk now waits for its first listing, which is the point at which it is stopped. Opening
  // the gate afterwards delivers that listing to a cleaner that no longer wants it.
  ASSERT_TRUE(test::wait_until([&] { return walks->held() == 1; }, 30s));
  cleaner->stop();
  walks->open();
  // A start after the stop walks afresh and finds the file.
  cleaner->start();
  ASSERT_TRUE(test::wait_until([&] { return offered.load() > 0; }, 30s));
  cleaner->stop();
  // The file is gone after it was offered, so the walks that may follow before the stop have
  // nothing to offer again.
  EXPECT_EQ(1, offered.load()) << "the stopped walk offered nothing";
}

// The manager keeps what was asked for lately and deletes the rest, as the
// cleaner offers them.
TEST_F(preview_manager_test, the_cleaner_keeps_recently_asked_previews) {
  struct row {
    const char* name;
    std::chrono::milliseconds recent_use;
    bool asked_kept;
  };
  const row rows[] = {
      {"asked within the guard", std::chrono::minutes(10), true},
      {"asked longer ago than the guard", 1ms, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The old manager goes first, so that it does not work on the cache while the files of this
    // row are laid out by hand.
    manager.reset();
    boost::filesystem::remove_all(cache());
    ++n;
    const std::string asked_sha = put_picture("/c/asked" + std::to_string(n) + ".jpg", "asked " + std::to_string(n));
    const std::string other_sha = sha256_of("other " + std::to_string(n));
    const boost::filesystem::path asked = cache() / asked_sha.substr(0, 2) / (asked_sha + "8x8");
    const boost::filesystem::path other = cache() / other_sha.substr(0, 2) / (other_sha + "8x8");
    // The two make 110,000,000 bytes, above the limit, and the asked one is the larger, so it is
    // offered first.
    sized_file(asked, 90000000);
    sized_file(other, 20000000);
    preview_timing t = timing;
    t.recent_use = r.recent_use;
    t.walk_period = 50ms;
    manager = make_manager(t);
    // The path asked for is not in the emulator's tree: digest and size alone find the file in the
    // cache. This call is also the recent use that the guard measures from.
    ASSERT_TRUE(manager->get_preview("/c/asked.jpg", "8x8", asked_sha, 8, 8, false)) << "in the cache";
    manager->set_network_enabled(true);
    // The smaller file goes in the same pass as the larger, after it.
    ASSERT_TRUE(test::wait_until([&] { return !boost::filesystem::exists(other); }, 30s));
    // Within the guard the larger file is refused and 90,000,000 bytes stay, above the goal.
    // Outside it both go: 20,000,000 would already be below the goal, but the pass is finished
    // first.
    EXPECT_EQ(r.asked_kept, boost::filesystem::exists(asked));
    manager->stop();
  }
}

}  // namespace
}  // namespace sarvel::core::detail
