// bench_feature_managers: the feature managers next to plain anchors in the
// same run.
//   (a) previews of one cloud folder of 10,000 pictures from an empty cache:
//       request_folder_previews to the last listener event, next to a
//       minimal Boost.Beast client that lists the same 10 pages and fetches
//       the same pictures into files on 10 kept-alive connections;
//       goal at least 70 %.
//   (b) 2,000 cloud deletions through delete_items, next to 2,000 DELETEs
//       of the same Beast client on 10 kept-alive connections; goal at
//       least 70 %.
//   (c) the preview cleaner's walk of a cache of 100,000 files, through the
//       core's own folder listing, next to a plain FindFirstFileW walk of the
//       same tree; goal at most 2 times its time.
//   memory: the preview manager holding 100,000 cached previews, private
//       bytes beyond the texts it keeps; goal at most 1 KiB a preview.
// The emulator serves in this process: (a) compares two clients of it. The
// memory figure is taken before the walks, on a heap that has not yet been
// grown and freed; run "memory" alone for the cleanest figure. SARVEL_BENCH_PREVIEWS (10,000),
// SARVEL_BENCH_CACHE_FILES (100,000) and SARVEL_BENCH_DELETIONS (2,000) scale the run down; the arguments
// "previews", "deletions", "cleaner" or "memory" run that part alone.
#include <windows.h>

#include "core/engine/trinity_folder_lister.hpp"
#include "core/http/http_client.hpp"
#include "core/managers/files_actions_manager.hpp"
#include "core/managers/preview_manager.hpp"
#include "core/managers/tests/cloud_only_hooks.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/protocol/telemetry_events.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/hash.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace http = boost::beast::http;
using namespace sarvel::core::detail;
using bench_clock = std::chrono::steady_clock;

// Both clients put this token after "OAuth " in their requests, and the deletions emulator is told
// to require it, so the two sides must keep using the same constant.
const char* const bench_token = "bench-token";
const char* const bench_folder = "bench-previews";
const char* const bench_size = "100x100";
// The Beast client's connections; the manager runs at most 10 requests, of
// which 8 for listed files.
constexpr std::size_t bench_connections = 10;
// Used as the page's limit and as the step of the offset, so pages neither overlap nor leave gaps:
// 10,000 pictures come as offsets 0 to 9,000, ten pages.
constexpr std::size_t bench_page = 1000;

// Reads a positive count from the environment. atol gives 0 for text without a leading number, so
// an unset name, "abc", "0" and "-5" all end in the fallback, while "250" gives 250. A caller
// therefore never gets 0 as long as its fallback is not 0, and the later divisions by the count
// rely on that.
std::size_t bench_env(const char* name, std::size_t fallback) {
  const char* given = std::getenv(name);
  const long value = given ? std::atol(given) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

double seconds_since(bench_clock::time_point t) { return std::chrono::duration<double>(bench_clock::now() - t).count(); }

// Pads to five digits, so 7 becomes IMG_00007.jpg. Beyond 99,999 the number just grows wider; even
// 20 digits with the 8 fixed characters and the final zero fit into the 32 bytes.
std::string picture_name(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
  return name;
}

// ---- (a) the preview manager -------------------------------------------------

struct preview_run {
  double seconds = 0;
  // Counts each ended preview, the failed ones too; failed is a part of got and not an addition to
  // it.
  std::size_t got = 0;
  std::size_t failed = 0;
};

// Runs the real preview manager against the emulator and blocks until count listener events have
// come. The clock starts once the pool, client, lister and manager exist, so their construction is
// not part of the time.
preview_run manager_previews(const std::string& origin, const fs::path& cache_parent, std::size_t count) {
  thread_pool pool;
  pool.add_thread();
  pool.add_thread();
  auto client = http_client::create(pool, {}, {});
  auto lister = boost::make_shared<trinity_folder_lister>(pool.get_io_service(), std::cerr);
  auto manager = preview_manager::create(client, bench_token, pool.get_io_service(), lister, origin);
  manager->set_cache_folder(cache_parent);
  std::mutex mutex;
  std::condition_variable ended;
  preview_run run;
  // Registered before the request, so that no early event is missed. The events arrive while this
  // thread waits, hence the lock around the counters.
  manager->add_listener([&](const preview_manager::info_ptr& info) {
    std::lock_guard<std::mutex> lock(mutex);
    if (info->status != 0 || info->local_path.empty()) ++run.failed;
    // At least count, not exactly count: an event beyond the expected number must not make the
    // waiting condition false again.
    if (++run.got >= count) ended.notify_all();
  });
  const auto t0 = bench_clock::now();
  manager->request_folder_previews(std::string("/") + bench_folder, bench_size, 100, 100);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested under the same mutex the listener takes, so events that came before
    // the wait began still count and no wake-up is lost.
    ended.wait(lock, [&] { return run.got >= count; });
  }
  run.seconds = seconds_since(t0);
  client->cancel_all();
  return run;
}

// ---- (a) the anchor: Boost.Beast on kept-alive connections -------------------

std::string link_target(const std::string& href) {
  const auto scheme = href.find("://");
  const auto slash = scheme == std::string::npos ? std::string::npos : href.find('/', scheme + 3);
  return slash == std::string::npos ? std::string() : href.substr(slash);
}

// A producer and its consumers: one thread lists the pages and queues pictures, and
// bench_connections threads take them from the queue and write the files. Every thread has a
// client of its own, so the threads share only jobs, listed and run, all guarded by mutex.
preview_run beast_previews(unsigned port, const fs::path& cache, std::size_t count) {
  struct picture {
    std::string target;
    fs::path file;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<picture> jobs;
  // Tells the fetchers that no more jobs will come. An empty queue alone does not mean the end,
  // since the next page may still be on its way.
  bool listed = false;
  preview_run run;
  const std::vector<std::pair<std::string, std::string>> authorization = {
      {"Authorization", std::string("OAuth ") + bench_token}};

  const auto t0 = bench_clock::now();
  // The pages one after another, as the manager lists them; the pictures of a page start as it comes.
  std::thread lister([&] {
    sarvel::test::test_client c(static_cast<std::uint16_t>(port), sarvel::test::fixtures::ca_cert_pem());
    c.set_read_timeout(0);
    // Ends in one of three ways: a body that is not JSON, a page without items, or a page that
    // reaches the total.
    for (std::size_t offset = 0;; offset += bench_page) {
      const std::string target = "/v1/disk/resources?limit=" + std::to_string(bench_page) +
                                 "&offset=" + std::to_string(offset) + "&path=" +
                                 url_escape_path(std::string("disk:/") + bench_folder) +
                                 "&preview_crop=false&preview_size=" + bench_size;
      const auto answer = c.exchange(http::verb::get, target, {}, authorization);
      boost::property_tree::ptree tree;
      try {
        std::istringstream in(answer.body());
        boost::property_tree::read_json(in, tree);
      } catch (const std::exception&) {
        // Leaves only the loop, not the thread: listed must still be set below, or the fetchers
        // would wait for ever.
        break;
      }
      const auto items = tree.get_child_optional("_embedded.items");
      if (!items || items->empty()) break;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& item : *items) {
          const std::string sha = item.second.get("sha256", "");
          const std::string link = link_target(item.second.get("preview", ""));
          // The first two characters of the hash name the subfolder, so a shorter hash has no
          // place in the cache. A picture skipped here is never fetched and turns up as failed in
          // the final count.
          if (sha.size() < 2 || link.empty()) continue;
          // The file is named by the hash followed by the size, in a subfolder of the first two
          // characters: a hash beginning ab12 goes to ab/ab12...100x100. make_cache builds the
          // same layout.
          jobs.push_back({link, cache / sha.substr(0, 2) / (sha + bench_size)});
        }
      }
      // Wakes all fetchers, as one page can bring work for each of them. The lock is already
      // released, so they do not wake only to wait for it.
      changed.notify_all();
      // Saves a request for an empty page at the end: with a total of 10,000 the page at offset
      // 9,000 gives 9,000 + 1,000 >= 10,000 and is the last. Fields absent from the answer count
      // as 0.
      if (tree.get("_embedded.offset", 0ll) + tree.get("_embedded.limit", 0ll) >= tree.get("_embedded.total", 0ll))
        break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    listed = true;
    changed.notify_all();
  });
  std::vector<std::thread> fetchers;
  for (std::size_t t = 0; t < bench_connections; ++t)
    fetchers.emplace_back([&] {
      sarvel::test::test_client c(static_cast<std::uint16_t>(port), sarvel::test::fixtures::ca_cert_pem());
      c.set_read_timeout(0);
      for (;;) {
        picture job;
        {
          std::unique_lock<std::mutex> lock(mutex);
          // Wakes for a job or for the end of the listing; both are changed under this mutex, so
          // neither change can slip in between the test and the sleep.
          changed.wait(lock, [&] { return !jobs.empty() || listed; });
          // Looks at the queue and not at listed, so that jobs still queued after the last page
          // are fetched before the threads end.
          if (jobs.empty()) return;
          job = jobs.front();
          jobs.pop_front();
        }
        // The exchange and the file's writing run without the lock; held here, it would let only
        // one picture through at a time.
        const auto answer = c.exchange(http::verb::get, job.target, {}, authorization);
        bool good = !c.last_error && answer.result_int() == 200;
        if (good) {
          boost::system::error_code ignored;
          // The error is ignored because a folder that could not be made shows at once in the
          // failed open below. Several fetchers may ask for the same folder.
          fs::create_directories(job.file.parent_path(), ignored);
          std::FILE* out = _wfopen(job.file.c_str(), L"wb");
          // A file that did not open or took fewer bytes than the body counts as a failed preview,
          // so a full disk does not pass for speed.
          good = out && std::fwrite(answer.body().data(), 1, answer.body().size(), out) == answer.body().size();
          if (out) std::fclose(out);
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++run.got;
        if (!good) ++run.failed;
      }
    });
  // The lister has set listed by the time it is joined, and the fetchers need that to end.
  lister.join();
  for (auto& f : fetchers) f.join();
  run.seconds = seconds_since(t0);
  // Pictures that were never queued count as failed: with count 10,000 and got 9,990, ten are
  // added. got stays as it is, so the rate covers only what was really tried.
  if (run.got < count) run.failed += count - run.got;
  return run;
}

// ---- (b) cloud deletions: the manager and the Beast client ---------------------

const char* const bench_deletions_folder = "bench-deletions";

// Has no leading slash: the manager's caller puts "/" before it and the Beast client "disk:/". The
// name holds a space, so it must be escaped before it goes into a request target.
std::string deletion_target(std::size_t i) {
  return std::string(bench_deletions_folder) + "/file " + std::to_string(i) + ".txt";
}

// Nothing of the cloud is on this disk: every action goes to the REST API.
class cloud_only_core : public files_actions_core {
public:
  bool has_local_copy(const std::string&, bool) override { return false; }
  bool is_cloud_path_synced(const std::string&, bool, bool, bool) override { return false; }
  fs::path local_sync_path(const std::string&) override { return fs::path(); }
  void refresh_local_path(const fs::path&, bool, bool) override {}
};

// Drops all events, so the listing and the manager, which share one object, can be built without
// real telemetry.
class quiet_telemetry : public telemetry_events {
public:
  void count_event_id(std::uint64_t) override {}
  void report_event_id_with_param(std::uint64_t, const std::string&) override {}
};

struct deletion_run {
  double seconds = 0;
  // Like got above, includes the failed ones.
  std::size_t done = 0;
  std::size_t failed = 0;
};

// Builds the files actions manager with its REST stub, operations and listing, asks for all the
// deletions at once and blocks until count of them have reported back. The clock covers the asking
// and the waiting but not the construction.
deletion_run manager_deletions(const std::string& origin, std::size_t count) {
  thread_pool pool;
  pool.add_thread();
  pool.add_thread();
  auto client = http_client::create(pool, {}, {});
  auto stub = make_rest_api_stub(client, bench_token, origin);
  auto telemetry = boost::make_shared<quiet_telemetry>();
  std::ostringstream operations_log, listing_log, actions_log;
  auto operations = make_cloud_operations(pool.get_io_service(), client, stub, bench_token, operations_log,
                                          cloud_operations_timing());
  auto listing = boost::make_shared<directory_contents_getter_impl>(
      pool.get_io_service(), stub, telemetry, &listing_log, boost::make_shared<cloud_only_hooks>());
  // Atomic because the manager may ask for an id from any thread. The increment comes first, so
  // the first id is 1.
  std::atomic<std::uint32_t> ids{0};
  auto manager = files_actions_manager::create(
      stub, operations, listing, telemetry, &actions_log, boost::make_shared<cloud_only_core>(), pool.get_io_service(),
      [](const boost::system::error_code&, const std::string&) {}, [&ids] { return ++ids; },
      boost::shared_ptr<space_monitors_manager>());
  std::mutex mutex;
  std::condition_variable ended;
  deletion_run run;
  const auto t0 = bench_clock::now();
  // Does not wait for one deletion before asking for the next; how many run side by side is left
  // to the manager, while the Beast client is held to its ten threads.
  for (std::size_t i = 0; i < count; ++i)
    manager->delete_items("/" + deletion_target(i),
                          [&](const boost::shared_ptr<action_base_result>& result,
                              const boost::shared_ptr<files_actions_manager::file_action>&) {
                            std::lock_guard<std::mutex> lock(mutex);
                            // A missing result counts as a failure, and the test for it must come
                            // first as the result is used right after.
                            if (!result || !result->succeeded()) ++run.failed;
                            if (++run.done >= count) ended.notify_all();
                          });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] { return run.done >= count; });
  }
  run.seconds = seconds_since(t0);
  client->cancel_all();
  operations->stop();
  return run;
}

// Ten threads, each with its own client, share one counter instead of a queue, since a target can
// be worked out from its number alone.
deletion_run beast_deletions(unsigned port, std::size_t count) {
  std::atomic<std::size_t> next{0}, failed{0};
  const std::vector<std::pair<std::string, std::string>> authorization = {
      {"Authorization", std::string("OAuth ") + bench_token}};
  const auto t0 = bench_clock::now();
  std::vector<std::thread> senders;
  for (std::size_t t = 0; t < bench_connections; ++t)
    senders.emplace_back([&] {
      sarvel::test::test_client c(static_cast<std::uint16_t>(port), sarvel::test::fixtures::ca_cert_pem());
      c.set_read_timeout(0);
      // Each next++ hands out a number once, so no file is deleted twice. With count 2,000 the
      // numbers 0 to 1,999 are used, and each of the ten threads draws one number more and ends on
      // it.
      for (std::size_t i = next++; i < count; i = next++) {
        const std::string target = "/v1/disk/resources?path=" + url_escape_path("disk:/" + deletion_target(i));
        const auto answer = c.exchange(http::verb::delete_, target, {}, authorization);
        // Any answer from 200 to 299 is a success, as the whole-number division gives 2 for all of
        // them.
        if (c.last_error || answer.result_int() / 100 != 2) ++failed;
      }
    });
  for (auto& s : senders) s.join();
  deletion_run run;
  run.seconds = seconds_since(t0);
  // True once the threads are joined: every number below count has been tried, whether it
  // succeeded or not.
  run.done = count;
  run.failed = failed;
  return run;
}

// ---- (c) the cleaner's walk and the plain one --------------------------------

std::string cache_key_of(std::size_t i) { return sha256_hash::of_data("cached " + std::to_string(i)).to_hex(); }

// 100,000 small files spread as the manager spreads them.
void make_cache(const fs::path& root, std::size_t files) {
  for (std::size_t i = 0; i < files; ++i) {
    // 64 hex digits of the hash and then the size, so the names are as long as those of real
    // cached previews.
    const std::string key = cache_key_of(i) + bench_size;
    const fs::path folder = root / key.substr(0, 2);
    // Two hex digits allow 256 subfolders. The first 1,024 files make nearly all of them, and the
    // others are spared a needless call each; a folder still absent later is made when the file's
    // creation fails.
    if (i < 256 * 4) fs::create_directories(folder);
    const fs::path file = folder / key;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      fs::create_directories(folder);
      h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // A file that fails twice is left out, so the cache can hold fewer than asked. The walks print
    // the number they really counted.
    if (h == INVALID_HANDLE_VALUE) continue;
    DWORD written = 0;
    // Writes the 64 hash digits without the size text, so every file is 64 bytes long.
    WriteFile(h, key.data(), 64, &written, nullptr);
    CloseHandle(h);
  }
}

// What one walk cost and saw. The cleaner's walk leaves bytes at 0, as it is only timed and its
// files counted.
struct walk_figures {
  double seconds = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Goes through the tree breadth first with a queue instead of recursion. Sizes come from the find
// data itself, so no file is opened.
walk_figures plain_walk(const fs::path& root) {
  walk_figures w;
  const auto t0 = bench_clock::now();
  std::deque<std::wstring> folders{root.wstring()};
  while (!folders.empty()) {
    // A copy, because the next line destroys the queue's element.
    const std::wstring folder = folders.front();
    folders.pop_front();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = data.cFileName;
      // These two entries must be left out: queued as folders, they would lead the walk back to
      // where it has been, without end.
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(folder + L"\\" + name);
      } else {
        ++w.files;
        // Windows gives the size in two 32-bit halves. The high one is widened before the shift,
        // or its bits would be lost: high 1 and low 5 make 4,294,967,301.
        w.bytes += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  w.seconds = seconds_since(t0);
  return w;
}

// The lister the cleaner is given, timing each walk: a walk begins with the
// root's listing and has ended when the next one begins.
class timed_lister : public preview_folder_lister, public boost::enable_shared_from_this<timed_lister> {
public:
  timed_lister(boost::shared_ptr<preview_folder_lister> inner, fs::path root)
      : inner_(std::move(inner)), root_(std::move(root)) {}

  void list(const fs::path& folder, completion done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The root is asked for once a walk, so its listing marks the start. The folder must compare
      // equal to root_, which is why the cleaner and this lister are given the same path.
      if (folder == root_) {
        starts_.push_back(bench_clock::now());
        changed_.notify_all();
      }
    }
    // Keeps this object alive until the listing's answer has come, even if its owner lets go of it
    // earlier. It works only for an object held by a shared_ptr, as make_shared gives.
    const boost::shared_ptr<timed_lister> self = shared_from_this();
    inner_->list(folder, [self, done](const boost::system::error_code& error,
                                      const boost::shared_ptr<const listing>& entries) {
      {
        // Locked in a block of its own and released before done is called: done may ask for the
        // next folder straight away, and list takes the same mutex, which cannot be locked twice
        // by one thread.
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Counted for the first walk only.
        if (entries && self->starts_.size() < 2)
          for (const auto& e : *entries) self->files_ += e.second.directory ? 0 : 1;
      }
      done(error, entries);
    });
  }
  // The first walk's time and the files it saw.
  walk_figures first_walk(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return starts_.size() >= 2; });
    walk_figures w;
    w.seconds = std::chrono::duration<double>(starts_[1] - starts_[0] - pause).count();
    w.files = files_;
    return w;
  }

private:
  boost::shared_ptr<preview_folder_lister> inner_;
  fs::path root_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // One time for each listing of the root. Its size also tells the phase: 1 during the first walk,
  // 2 or more once that walk is over.
  std::vector<bench_clock::time_point> starts_;
  std::uint64_t files_ = 0;
};

walk_figures cleaner_walk(const fs::path& root) {
  // Before the pool: a listing still on its threads may write a line.
  std::ostringstream log;
  thread_pool pool;
  pool.add_thread();
  pool.add_thread();
  // Goes both to the cleaner and to first_walk, which subtracts it, so the two must get the same
  // value. Kept short, as the measurement lasts until the second walk begins.
  const auto pause = std::chrono::milliseconds(1);
  auto lister = boost::make_shared<timed_lister>(boost::make_shared<trinity_folder_lister>(pool.get_io_service(), log),
                                                 root);
  auto cleaner = boost::make_shared<preview_cleaner>(
      pool.get_io_service(), lister, root, [](const fs::path&) { return false; }, pause);
  cleaner->start();
  const walk_figures w = lister->first_walk(pause);
  // The second walk has begun by now and would otherwise run on beside the walks measured next.
  cleaner->stop();
  return w;
}

// The same walk through the core's listing alone, one folder at a time: what
// of the cleaner's time is the listing's.
walk_figures listing_walk(const fs::path& root) {
  std::ostringstream log;
  thread_pool pool;
  pool.add_thread();
  trinity_folder_lister lister(pool.get_io_service(), log);
  walk_figures w;
  const auto t0 = bench_clock::now();
  std::deque<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = folders.front();
    folders.pop_front();
    std::mutex mutex;
    std::condition_variable done;
    boost::shared_ptr<const preview_folder_lister::listing> got;
    // Kept apart from got, because a failed listing may end with no entries at all, and the wait
    // must end then too.
    bool ended = false;
    lister.list(folder, [&](const boost::system::error_code&, const boost::shared_ptr<const preview_folder_lister::listing>& e) {
      std::lock_guard<std::mutex> lock(mutex);
      got = e;
      ended = true;
      // Notified while the lock is held: the waiting thread cannot go on and destroy this pass's
      // condition variable before the call is over.
      done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return ended; });
    // A folder that gave no listing is passed over, as plain_walk does with one it cannot open.
    if (!got) continue;
    for (const auto& [name, entry] : *got) {
      if (entry.directory) {
        folders.push_back(folder / name);
      } else {
        ++w.files;
        w.bytes += entry.size;
      }
    }
  }
  w.seconds = seconds_since(t0);
  return w;
}

// ---- memory at 100,000 cached previews ---------------------------------------

void memory_figure(const fs::path& parent, std::size_t files) {
  thread_pool pool;
  pool.add_thread();
  auto client = http_client::create(pool, {}, {});
  auto lister = boost::make_shared<trinity_folder_lister>(pool.get_io_service(), std::cerr);
  std::uint64_t before = 0;
  std::uint64_t texts = 0;
  std::size_t cached = 0;
  {
    auto manager = preview_manager::create(client, bench_token, pool.get_io_service(), lister, "https://127.0.0.1:1");
    manager->set_cache_folder(parent);
    // The keys and paths made before the count, so that only the manager's own keeping counts.
    std::vector<std::string> paths(files), keys(files);
    for (std::size_t i = 0; i < files; ++i) {
      paths[i] = "/" + std::string(bench_folder) + "/" + picture_name(i);
      keys[i] = cache_key_of(i);
    }
    before = sarvel::test::bench_private_bytes();
    for (std::size_t i = 0; i < files; ++i) {
      const auto info = manager->get_preview(paths[i], bench_size, keys[i], 100, 100, true);
      // Only previews the manager returned are counted, so both the texts and the average refer to
      // cached and not to files.
      if (!info) continue;
      ++cached;
      // Each text's characters, kept once in the record and once more as the
      // key of each of its two maps.
      texts += info->path.size() + info->sha256.size() + info->preview_size.size() + 3 * info->key.size() +
               info->local_path.native().size() * sizeof(wchar_t) + info->preview_url.size();
    }
    // Subtracted as doubles, since the unsigned difference would wrap to a huge number if the
    // process had shrunk; the output shows the sign.
    const double grown = static_cast<double>(sarvel::test::bench_private_bytes()) - static_cast<double>(before);
    // The growth less the texts, shared out over the previews: 150,000,000 bytes grown with
    // 60,000,000 of texts over 100,000 previews make 900 bytes each, within the goal. With nothing
    // cached it gives 0 rather than a division by zero.
    const double beyond = cached ? (grown - static_cast<double>(texts)) / cached : 0;
    std::printf("memory         %zu cached previews: private bytes %+.1f MiB, texts %.1f MiB, beyond the texts "
                "%.0f bytes a preview (goal at most 1024: %s)\n",
                cached, grown / 1048576.0, static_cast<double>(texts) / 1048576.0, beyond,
                beyond <= 1024 ? "met" : "MISSED");
  }
  client->cancel_all();
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments every part runs. Otherwise a part runs only if its exact name is among them,
  // so a misspelt name alone runs nothing.
  const auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  const std::size_t pictures = bench_env("SARVEL_BENCH_PREVIEWS", 10000);
  const std::size_t cache_files = bench_env("SARVEL_BENCH_CACHE_FILES", 100000);
  sarvel::test::temp_folder work;

  if (wanted("previews")) {
    sarvel::test::cloud_emulator emulator;
    // Each picture gets a text of its own and so a hash of its own; equal contents would share one
    // cache file and there would be fewer files to write.
    for (std::size_t i = 0; i < pictures; ++i)
      emulator.tree().put_file(std::string(bench_folder) + "/" + picture_name(i), "picture number " + std::to_string(i));
    const preview_run b = beast_previews(emulator.https_port(), work.path() / L"beast" / L"preview_cache", pictures);
    // Forgets the Beast client's requests, so the connections gathered below are the manager's
    // alone. The handshake count is compared with a reading taken here instead.
    emulator.clear_requests();
    const auto handshakes_before = emulator.tls_handshakes();
    const preview_run m = manager_previews(emulator.https_origin(), work.path() / L"manager", pictures);
    const auto handshakes = emulator.tls_handshakes() - handshakes_before;
    // A set, because many requests share a connection: its size is the number of distinct ones.
    std::set<std::uint64_t> connections;
    for (const auto& r : emulator.requests_seen()) connections.insert(r.connection);
    std::printf("               the manager's requests came on %zu connections, %llu TLS handshakes: %.1f per "
                "1,000 previews (goal at most 20: %s)\n",
                connections.size(), static_cast<unsigned long long>(handshakes), 1000.0 * handshakes / pictures,
                1000.0 * handshakes / pictures <= 20 ? "met" : "MISSED");
    // Rates over everything that ended, failures included, so a rate means something only together
    // with the failed count printed beside it.
    const double mine = m.got / m.seconds, theirs = b.got / b.seconds;
    std::printf("(a) previews   %zu pictures of one folder from an empty cache: manager %.1f previews/s (%.2f s, %zu "
                "failed)   Beast %.1f previews/s (%.2f s, %zu failed, %zu connections)   manager/Beast %.1f %%  "
                "(goal 70 %%: %s)\n",
                pictures, mine, m.seconds, m.failed, theirs, b.seconds, b.failed, bench_connections,
                100.0 * mine / theirs, 100.0 * mine / theirs >= 70 ? "met" : "MISSED");
  }

  if (wanted("deletions")) {
    const std::size_t deletions = bench_env("SARVEL_BENCH_DELETIONS", 2000);
    sarvel::test::cloud_emulator emulator;
    emulator.tree().require_token(bench_token);
    // Called before each of the two runs, because the first one deletes the files the second one
    // needs.
    const auto fill = [&] {
      for (std::size_t i = 0; i < deletions; ++i) emulator.tree().put_file(deletion_target(i), "to be deleted");
    };
    fill();
    const deletion_run b = beast_deletions(emulator.https_port(), deletions);
    fill();
    emulator.clear_requests();
    const auto handshakes_before = emulator.tls_handshakes();
    const deletion_run m = manager_deletions(emulator.https_origin(), deletions);
    // The listing's refresh after each deletion folds into one run at a time:
    // its pages are the work beside the deletions.
    std::size_t deletes = 0, deltas = 0, snapshots = 0;
    for (const auto& r : emulator.requests_seen()) {
      // The comparison adds 1 or 0. The method is tested too, as the same path also serves the
      // listing of a folder.
      deletes += r.path == "/v1/disk/resources" && r.method == "DELETE";
      deltas += r.path == "/v1/disk/resources/deltas";
      snapshots += r.path == "/v1/disk/resources/snapshot";
    }
    std::printf("               the manager's deletions made %llu TLS handshakes; %zu DELETEs, and for the listing "
                "%zu snapshot and %zu deltas pages\n",
                static_cast<unsigned long long>(emulator.tls_handshakes() - handshakes_before), deletes, snapshots,
                deltas);
    const double mine = m.done / m.seconds, theirs = b.done / b.seconds;
    std::printf("(b) deletions  %zu cloud files: manager %.1f deletions/s (%.2f s, %zu failed)   Beast %.1f "
                "deletions/s (%.2f s, %zu failed, %zu connections)   manager/Beast %.1f %%  (goal 70 %%: %s)\n",
                deletions, mine, m.seconds, m.failed, theirs, b.seconds, b.failed, bench_connections,
                100.0 * mine / theirs, 100.0 * mine / theirs >= 70 ? "met" : "MISSED");
  }

  const bool cleaner = wanted("cleaner"), memory = wanted("memory");
  if (cleaner || memory) {
    // The manager is given the parent, while the walks are given the preview_cache folder below
    // it, where make_cache puts the files. One cache serves both parts, so it is made only once.
    const fs::path parent = work.path() / L"cache";
    const fs::path root = parent / L"preview_cache";
    const auto t_make = bench_clock::now();
    make_cache(root, cache_files);
    std::printf("cache of %zu files made in %.1f s\n", cache_files, seconds_since(t_make));
    // First, before the walks' memory is free again for the manager to reuse.
    if (memory) memory_figure(parent, cache_files);
    if (cleaner) {
      plain_walk(root);  // both walks find the folder's records warm
      const walk_figures plain = plain_walk(root);
      const walk_figures walk = cleaner_walk(root);
      const walk_figures listing = listing_walk(root);
      // Cleaner 0.5 s against plain 0.3 s is 1.67 times and meets the goal; 0.7 s would be 2.33
      // times and miss it.
      std::printf("(c) cleaner    walk of %llu files: cleaner %.2f s (%llu files)   FindFirstFileW %.2f s   "
                  "cleaner/plain %.2f times  (goal at most 2: %s)\n",
                  static_cast<unsigned long long>(plain.files), walk.seconds,
                  static_cast<unsigned long long>(walk.files), plain.seconds, walk.seconds / plain.seconds,
                  walk.seconds <= 2 * plain.seconds ? "met" : "MISSED");
      std::printf("               the core's folder listing alone, folder by folder: %.2f s (%llu files)\n",
                  listing.seconds, static_cast<unsigned long long>(listing.files));
    }
  }
  // Also returned when a goal is missed: the outcome stands only in the printed lines, not in the
  // exit code.
  return 0;
}
