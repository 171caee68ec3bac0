// bench_transfers: the transfer managers next to a minimal Boost.Beast client
// in the same run, against one emulator in a process of its own, so that the
// private bytes are the client's only. 2,000 files of 4 KiB in 20 folders and
// one 512 MiB incompressible file go up through upload_manager_impl and come
// down through download_manager_impl, five transfers at a time (the facade's
// limit). The Beast client makes the same exchanges (link request, PUT,
// read-back GET; metadata GET, link GET, content GET) on five kept-alive
// connections with the same hashing (OpenSSL SHA-256 and MD5). Each side moves
// content of its own: the emulator links an upload whose content it already
// holds instead of taking its body.
//
// Figures: files/s and MiB/s each way with their ratio to Beast; private bytes
// at idle and their peak during each large transfer of the managers.
// SARVEL_BENCH_TRANSFER_FILES (2,000, spread over the 20 folders) and
// SARVEL_BENCH_TRANSFER_MIB (512) scale the run down; the arguments "small" or
// "large" run that part alone. SARVEL_BENCH_TRANSFER_CALLS=1 counts the system
// calls of each side's small files by function and caller (slowing both).
#include "core/http/http_client.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/tasks/task2.hpp"
#include "core/tasks/thread_pool.hpp"
#include "core/util/errors.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/test_support/bench_calls.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/emulator_process.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace http = boost::beast::http;
using namespace sarvel::core::detail;
using bench_clock = std::chrono::steady_clock;

constexpr int bench_folders = 20;
constexpr std::size_t bench_small_size = 4096;
// The facade runs this many transfers of a direction at once.
constexpr std::size_t bench_width = 5;
const char* const bench_token = "bench-token";

// Unset, non-numeric, zero and negative values all give the fallback, so the environment cannot
// ask for 0 files; main uses 0 itself for a part that does not run.
std::size_t bench_env(const char* name, std::size_t fallback) {
  const char* given = std::getenv(name);
  const long value = given ? std::atol(given) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

double seconds_since(bench_clock::time_point t) { return std::chrono::duration<double>(bench_clock::now() - t).count(); }

// One file of a side: where it is, where it goes in the cloud, where it comes back.
struct bench_file {
  // The source of the upload and, after the run, the reference that `back` is compared with.
  fs::path local;
  std::string cloud;  // "bench-m/folder 03/file 0007.bin"
  fs::path back;
  // The Beast upload announces this number in the link request and sends that many bytes; the
  // managers are given the path alone.
  std::uint64_t size = 0;
};

struct bench_side_files {
  // folders[0] is the top folder. Both make_folders functions rely on that and finish it before
  // they start the others, which run in parallel.
  std::vector<std::string> folders;  // cloud folders, parents first
  std::vector<bench_file> small;
  bench_file large;
};

// Incompressible bytes from a seed, written in pieces so that the large file never sits in memory.
void write_noise(const fs::path& file, std::uint64_t size, unsigned seed) {
  fs::create_directories(file.parent_path());
  std::FILE* out = _wfopen(file.c_str(), L"wb");
  if (!out) return;
  // 16 MiB a piece: 512 MiB takes 32 rounds, a 4 KiB file one round of 4,096 bytes.
  const std::uint64_t piece = 16u << 20;
  for (std::uint64_t at = 0; at < size; at += piece) {
    // The last piece is cut to what is left. The piece's index goes into its seed, so the pieces
    // of one file are not made from the same seed.
    const std::string bytes = sarvel::test::bench_noise(static_cast<std::size_t>(std::min(piece, size - at)),
                                                        seed * 7919u + static_cast<unsigned>(at / piece));
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  }
  std::fclose(out);
}

// Pads with zeros on the left: 3 with two digits gives "folder 03", 7 with four gives "file 0007".
// A number already wider than `digits` stays whole; without that test the unsigned subtraction
// would wrap round to a huge length.
std::wstring numbered(const wchar_t* stem, std::size_t n, int digits) {
  std::wstring text = std::to_wstring(n);
  return stem + std::wstring(text.size() < static_cast<std::size_t>(digits) ? digits - text.size() : 0, L'0') + text;
}

// Cuts each wide character down to one char, which keeps the text intact for ASCII only. The names
// built here are ASCII.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bench_side_files make_side(const fs::path& top, const std::string& name, unsigned seed, std::size_t files,
                           std::uint64_t large_size) {
  bench_side_files side;
  const std::wstring wide(name.begin(), name.end());
  side.folders.push_back("bench-" + name);
  for (int f = 0; f < bench_folders; ++f)
    side.folders.push_back("bench-" + name + "/" + narrow(numbered(L"folder ", f, 2)));
  // Files are dealt round the folders: file 43 goes to folder 43 % 20 = 3 under the number 43 / 20
  // = 2, so "folder 03/file 0002.bin". With 2,000 files each folder gets 0000 to 0099.
  for (std::size_t i = 0; i < files; ++i) {
    const std::wstring folder = numbered(L"folder ", i % bench_folders, 2);
    const std::wstring file = numbered(L"file ", i / bench_folders, 4) + L".bin";
    bench_file b;
    b.local = top / (L"up-" + wide) / folder / file;
    b.cloud = "bench-" + name + "/" + narrow(folder) + "/" + narrow(file);
    b.back = top / (L"down-" + wide) / folder / file;
    b.size = bench_small_size;
    // The multiplier keeps the seeds of the two sides apart: side 1 starts at 100003 and side 2 at
    // 200006, so the ranges do not meet until a side has more than 100,003 files.
    write_noise(b.local, b.size, seed * 100003u + static_cast<unsigned>(i));
    side.small.push_back(b);
  }
  side.large.local = top / (L"up-" + wide) / L"large.bin";
  side.large.cloud = "bench-" + name + "/large.bin";
  side.large.back = top / (L"down-" + wide) / L"large.bin";
  side.large.size = large_size;
  // With a size of 0 the large part is off: the paths are filled in but no file is written, and
  // main does not transfer or compare the entry.
  if (large_size) write_noise(side.large.local, large_size, seed * 31u + 1);
  return side;
}

// Compares in blocks of 1 MiB, so the large file is not loaded whole. A file that cannot be opened
// makes the answer false, and two empty files are equal.
bool same_files(const fs::path& a, const fs::path& b) {
  std::FILE* x = _wfopen(a.c_str(), L"rb");
  std::FILE* y = _wfopen(b.c_str(), L"rb");
  bool same = x && y;
  std::vector<char> p(1 << 20), q(1 << 20);
  while (same) {
    const std::size_t n = std::fread(p.data(), 1, p.size(), x), m = std::fread(q.data(), 1, q.size(), y);
    // The lengths are compared before the bytes and before the test for the end. If one file ends
    // first, n is 0 while m is not, and the result is false rather than a match of the common
    // part.
    same = n == m && std::memcmp(p.data(), q.data(), n) == 0;
    if (n == 0) break;
  }
  if (x) std::fclose(x);
  if (y) std::fclose(y);
  return same;
}

struct run_result {
  double seconds = 0;
  std::size_t failed = 0;
  std::string failure;  // the first one
  bool ok() const { return failed == 0; }
};

// For two phases run one after the other: 0.5 s and 2.0 s become 2.5 s, the failures add up, and
// the text of the earlier phase wins if it has one.
run_result combined(const run_result& a, const run_result& b) {
  run_result r = a;
  r.seconds += b.seconds;
  r.failed += b.failed;
  if (r.failure.empty()) r.failure = b.failure;
  return r;
}

// The process's private bytes sampled every 50 ms while it lives; asked more
// often, the query's server calls slow file writes under Wine.
class peak_sampler {
public:
  // The peak begins at the caller's idle figure and can only rise, so the unsigned `peak - idle`
  // in main cannot wrap below zero.
  explicit peak_sampler(std::uint64_t start) : peak_(start), thread_([this] { run(); }) {}
  ~peak_sampler() {
    {
      // The flag changes under the mutex the thread waits with; otherwise the change could fall
      // between its test of the flag and its wait, and the wake-up would be lost until the
      // timeout.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // main calls this while the thread is still sampling, which is why peak_ is atomic.
  std::uint64_t peak() const { return peak_.load(); }

private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value: false after a quiet 50 ms, which takes a sample, and
    // true once stop_ is set, which ends the loop without waiting out the interval. This thread is
    // the only writer of peak_, so the separate load and store lose no update.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; }))
      peak_ = std::max(peak_.load(), sarvel::test::bench_private_bytes());
    peak_ = std::max(peak_.load(), sarvel::test::bench_private_bytes());
  }
  std::atomic<std::uint64_t> peak_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Declared last because the thread starts in the constructor's initializer list and uses the
  // members above at once; they have to be constructed by then.
  std::thread thread_;
};

// ---- the managers, as the facade makes them ---------------------------------

class managers_side {
public:
  // Two pool threads serve the client and both managers. The origin goes to both managers so that
  // their requests reach the emulator.
  explicit managers_side(const std::string& origin) {
    pool_.add_thread();
    pool_.add_thread();
    client_ = http_client::create(pool_, {}, {});
    ClientInfo info;
    info.token = bench_token;
    uploads_ = boost::make_shared<upload_manager_impl>(pool_.get_io_service(), client_, info,
                                                       boost::shared_ptr<public_url_manager>(), log_, origin);
    downloads_ = boost::make_shared<download_manager_impl>(pool_.get_io_service(), client_, info, origin);
  }
  // Runs before the members go. They are then destroyed in reverse order: the managers, the
  // client, the pool, and the log last.
  ~managers_side() { client_->cancel_all(); }

  run_result make_folders(const std::vector<std::string>& folders) {
    std::vector<boost::shared_ptr<task2>> tasks;
    for (const auto& folder : folders) {
      // Folders, uploads and downloads draw on one counter, so no two tasks of this side share an
      // id.
      auto task = boost::make_shared<task2>(4, ++last_id_);
      task->cloud_path = folder;
      task->set_directory(true);
      tasks.push_back(task);
    }
    // The parent first, as a folder upload makes it before its children.
    const run_result first = run(tasks, 0, 1, &managers_side::start_upload);
    // With a single folder the range [1, 1) is empty and run returns a zero result at once; main
    // uses this when just the large part runs.
    return combined(first, run(tasks, 1, tasks.size(), &managers_side::start_upload));
  }

  run_result upload(const std::vector<bench_file>& files) {
    std::vector<boost::shared_ptr<task2>> tasks;
    for (const auto& f : files) {
      auto task = boost::make_shared<task2>(4, ++last_id_);
      task->cloud_path = f.cloud;
      task->path = f.local;
      tasks.push_back(task);
    }
    return run(tasks, 0, tasks.size(), &managers_side::start_upload);
  }

  run_result download(const std::vector<bench_file>& files) {
    std::vector<boost::shared_ptr<task2>> tasks;
    for (const auto& f : files) {
      auto task = boost::make_shared<task2>(2, ++last_id_);
      task->cloud_path = f.cloud;
      // The content lands in the separate "down-" tree, which leaves the uploaded source untouched
      // for the comparison afterwards.
      task->path = f.back;
      task->state = 2;
      tasks.push_back(task);
    }
    return run(tasks, 0, tasks.size(), &managers_side::start_download);
  }

private:
  // A pointer to member lets run drive both directions with the same scheduling.
  typedef void (managers_side::*start_function)(const boost::shared_ptr<task2>&, const transfer_completion&);

  void start_upload(const boost::shared_ptr<task2>& task, const transfer_completion& done) {
    uploads_->upload_file(task, boost::make_shared<progress_tracker>(), done);
  }
  void start_download(const boost::shared_ptr<task2>& task, const transfer_completion& done) {
    downloads_->download(task, boost::make_shared<progress_tracker>(), done);
  }

  // Tasks [from, to), `bench_width` at a time: each completion starts the next, as the facade's does.
  run_result run(const std::vector<boost::shared_ptr<task2>>& tasks, std::size_t from, std::size_t to,
                 start_function start) {
    // Shared with the completions rather than kept on the stack: the last one may still be leaving
    // its lock or notify when run has already woken up and returned.
    struct state {
      std::mutex mutex;
      std::condition_variable ended;
      // `next` is the index of the next task to start, `left` the number of tasks whose completion
      // has not been counted yet. Both are guarded by `mutex`.
      std::size_t next = 0, left = 0;
      run_result result;
    };
    auto s = std::make_shared<state>();
    s->next = from;
    s->left = to - from;
    if (s->left == 0) return s->result;
    // The function has to call itself from the completions. It holds itself through a weak
    // pointer, as a shared one would be a cycle that is never freed; run's own `launch` keeps it
    // alive until the last task is counted.
    auto launch = std::make_shared<std::function<void()>>();
    *launch = [this, s, &tasks, to, start, launch_ref = std::weak_ptr<std::function<void()>>(launch)] {
      std::size_t index;
      {
        // The index is claimed under the lock but the task starts after it is released. The
        // completion takes the same mutex, so holding it would deadlock if a transfer completed
        // before its start call returned.
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->next >= to) return;
        index = s->next++;
      }
      const auto task = tasks[index];
      (this->*start)(task, [s, task, launch_ref](const boost::system::error_code& error) {
        if (error) {
          std::lock_guard<std::mutex> lock(s->mutex);
          // The post-increment is 0 for the first failure alone, so later ones are counted without
          // replacing its text.
          if (s->result.failed++ == 0)
            s->result.failure = task->cloud_path + ": " + task->get_error().to_string() + " (" + error.message() + ")";
        }
        // The next task is started before this one is counted off. As `left` is still above 0, run
        // has not returned, and `tasks`, held by reference, and `launch` still exist. With 6 tasks
        // the first launches take 0 to 4, the first completion takes 5, and later completions find
        // nothing to start.
        if (const auto next = launch_ref.lock()) (*next)();
        std::lock_guard<std::mutex> lock(s->mutex);
        if (--s->left == 0) s->ended.notify_all();
      });
    };
    const auto t0 = bench_clock::now();
    // With fewer tasks than the width, the surplus calls find `next` at `to` and return.
    for (std::size_t i = 0; i < bench_width; ++i) (*launch)();
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->ended.wait(lock, [&] { return s->left == 0; });
    }
    // All completions have been counted, so nothing writes the result any more and it is read here
    // without the lock.
    s->result.seconds = seconds_since(t0);
    return s->result;
  }

  // Before the pool: a handler still running on its threads may write a line.
  sarvel::test::bench_counting_buffer log_buffer_;
  // Built on log_buffer_, so it must stay declared after it. The upload manager is given this
  // stream.
  std::ostream log_{&log_buffer_};
  // Must stay declared before the client and the managers, which are built on it, so that it is
  // destroyed after them.
  thread_pool pool_;
  boost::shared_ptr<http_client> client_;
  boost::shared_ptr<upload_manager_impl> uploads_;
  boost::shared_ptr<download_manager_impl> downloads_;
  std::uint32_t last_id_ = 0;
};

// ---- the anchor: Boost.Beast on kept-alive connections -----------------------

// SHA-256 and MD5 of what it is fed, as lower-case hex.
class both_digests {
public:
  // One object feeds both algorithms, so the content is passed through once for the two digests.
  both_digests() : sha256_(EVP_MD_CTX_new()), md5_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha256_, EVP_sha256(), nullptr);
    EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  }
  ~both_digests() {
    EVP_MD_CTX_free(sha256_);
    EVP_MD_CTX_free(md5_);
  }
  // A copy would hold the same two contexts, and both destructors would free them.
  both_digests(const both_digests&) = delete;
  both_digests& operator=(const both_digests&) = delete;
  void update(const char* p, std::size_t n) {
    EVP_DigestUpdate(sha256_, p, n);
    EVP_DigestUpdate(md5_, p, n);
  }
  // Call it once, after the last update: finalizing ends the contexts, and they take no more data
  // without a new init.
  void finish(std::string& sha256, std::string& md5) {
    sha256 = hex(sha256_);
    md5 = hex(md5_);
  }

private:
  static std::string hex(EVP_MD_CTX* context) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, value, &length);
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first: the byte 0xAF gives "a" and then "f". SHA-256 comes to 64 characters, MD5
      // to 32.
      text += digits[value[i] >> 4];
      text += digits[value[i] & 15];
    }
    return text;
  }
  EVP_MD_CTX* sha256_;
  EVP_MD_CTX* md5_;
};

class beast_side {
public:
  explicit beast_side(unsigned port) : port_(port) {}

  run_result make_folders(const std::vector<std::string>& folders) {
    // The same exchanges as the managers' folder tasks: each makes the chain from the top.
    const run_result first =
        run(1, [&](sarvel::test::test_client& c, std::size_t) { return make_folder(c, folders[0]); });
    // The i + 1 skips the top folder, which is already made; a list of one gives 0 jobs and no
    // threads. The two answers are joined, and the job succeeds when both are empty. The list must
    // hold at least one folder.
    return combined(first, run(folders.size() - 1, [&](sarvel::test::test_client& c, std::size_t i) {
                      return make_folder(c, folders[0]) + make_folder(c, folders[i + 1]);
                    }));
  }
  run_result upload(const std::vector<bench_file>& files) {
    return run(files.size(), [&](sarvel::test::test_client& c, std::size_t i) { return upload_one(c, files[i]); });
  }
  run_result download(const std::vector<bench_file>& files) {
    return run(files.size(), [&](sarvel::test::test_client& c, std::size_t i) { return download_one(c, files[i]); });
  }

private:
  // A job gets its thread's client and an index, and returns the text of its failure, or an empty
  // string for success.
  typedef std::function<std::string(sarvel::test::test_client&, std::size_t)> job_function;

  // `count` jobs on `bench_width` connections, one blocking thread each.
  run_result run(std::size_t count, const job_function& job) {
    std::mutex mutex;
    std::size_t next = 0;
    run_result result;
    const auto t0 = bench_clock::now();
    std::vector<std::thread> threads;
    // No more connections than jobs: the one large file uses a single thread.
    for (std::size_t t = 0; t < std::min(bench_width, count); ++t)
      threads.emplace_back([&] {
        // One client per thread, used for all the jobs it claims. It is made after t0, so setting
        // up the connection is part of the measured time.
        sarvel::test::test_client client(static_cast<std::uint16_t>(port_), sarvel::test::fixtures::ca_cert_pem());
        client.set_read_timeout(0);  // a slow run is a figure, not a failure
        for (;;) {
          std::size_t index;
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (next >= count) return;
            index = next++;
          }
          // If the handshake failed the job is not tried. The thread goes on claiming indexes and
          // counts each as failed, so the total still covers all jobs.
          const std::string failure =
              client.handshake_error ? "handshake: " + client.handshake_error.message() : job(client, index);
          if (!failure.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            if (result.failed++ == 0) result.failure = failure;
          }
        }
      });
    // The threads refer to this function's locals, so they must end before it returns; after the
    // joins the result needs no lock.
    for (auto& t : threads) t.join();
    result.seconds = seconds_since(t0);
    return result;
  }

  // The folder and file names contain spaces, so the path has to be escaped before it goes into a
  // request target.
  static std::string disk(const std::string& cloud) { return url_escape_path("disk:/" + cloud); }

  static std::vector<std::pair<std::string, std::string>> authorization() {
    return {{"Authorization", std::string("OAuth ") + bench_token}};
  }

  // An exchange without a request body whose answer is JSON: its status and tree.
  static std::string json_exchange(sarvel::test::test_client& c, http::verb verb, const std::string& target,
                                   unsigned& status, boost::property_tree::ptree& tree) {
    const sarvel::test::response answer = c.exchange(verb, target, {}, authorization());
    // A transport error is reported first, because there is then no valid status or body to look
    // at.
    if (c.last_error) return target + ": " + c.last_error.message();
    status = answer.result_int();
    try {
      // read_json throws on an empty or malformed body, and that becomes a failure text with the
      // status in it. An error status with a JSON body is no failure here; judging the status is
      // left to the caller.
      std::istringstream in(answer.body());
      boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
      return target + ": no JSON answer (" + std::to_string(status) + ")";
    }
    return {};
  }

  static std::string make_folder(sarvel::test::test_client& c, const std::string& folder) {
    unsigned status = 0;
    boost::property_tree::ptree answer;
    const std::string failure =
        json_exchange(c, http::verb::put, "/v1/disk/resources?path=" + disk(folder), status, answer);
    if (!failure.empty()) return failure;
    // An existing folder counts as made, since the job for each subfolder asks for the top folder
    // again.
    if (status == 201 || answer.get("error", "") == "DiskPathPointsToExistentDirectoryError") return {};
    return folder + ": folder answer " + std::to_string(status);
  }

  // The link's target on the one origin the client talks to.
  static std::string link_target(const std::string& href) {
    // Searches for the first slash after the scheme: in an https link "://" stands at 5, so the
    // search starts at 8, past its two slashes, and the path and query from there are kept. A link
    // without a scheme or a path gives an empty string, which the callers report as a bad link
    // answer.
    const auto scheme = href.find("://");
    const auto slash = scheme == std::string::npos ? std::string::npos : href.find('/', scheme + 3);
    return slash == std::string::npos ? std::string() : href.substr(slash);
  }

  static std::string upload_one(sarvel::test::test_client& c, const bench_file& f) {
    // The digests are part of the link request, so the file is read once to hash it and a second
    // time to send it.
    std::string sha256, md5;
    {
      both_digests digests;
      std::FILE* in = _wfopen(f.local.c_str(), L"rb");
      if (!in) return f.cloud + ": unreadable";
      std::vector<char> chunk(1 << 20);
      for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) digests.update(chunk.data(), n);
      std::fclose(in);
      digests.finish(sha256, md5);
    }
    unsigned status = 0;
    boost::property_tree::ptree link;
    std::string failure = json_exchange(c, http::verb::put,
                                        "/v1/disk/resources/upload?md5=" + md5 + "&path=" + disk(f.cloud) +
                                            "&sha256=" + sha256 + "&size=" + std::to_string(f.size),
                                        status, link);
    if (!failure.empty()) return failure;
    const std::string target = link_target(link.get("upload_link.href", ""));
    if (status != 200 || target.empty()) return f.cloud + ": link answer " + std::to_string(status);
    {
      std::FILE* in = _wfopen(f.local.c_str(), L"rb");
      if (!in) return f.cloud + ": unreadable";
      // buffer_body holds no content of its own, so the body can be handed over in pieces and a
      // large file does not have to be in memory. The 11 means HTTP/1.1.
      http::request<http::buffer_body> req(http::verb::put, target, 11);
      req.set(http::field::host, "127.0.0.1");
      req.set(http::field::authorization, authorization()[0].second);
      boost::beast::error_code ec;
      // The callback reads on from where the last call stopped, so the file stays open until
      // send_streamed has returned.
      c.send_streamed(req, f.size, [in](char* p, std::size_t n) { return std::fread(p, 1, n, in); }, ec);
      std::fclose(in);
      std::string answer;
      // After a failed send no answer is awaited, and `ec` still holds the send error for the
      // message below.
      const auto stored =
          ec ? http::response_header<>() : c.receive_streamed([&](const char* p, std::size_t n) { answer.append(p, n); }, ec);
      if (ec) return f.cloud + ": PUT " + ec.message();
      if (stored.result_int() != 201) return f.cloud + ": PUT answer " + std::to_string(stored.result_int());
    }
    boost::property_tree::ptree item;
    failure = json_exchange(c, http::verb::get, "/v1/disk/resources?limit=0&path=" + disk(f.cloud), status, item);
    if (!failure.empty()) return failure;
    // No separate status check is needed: an answer without the field reads as an empty string,
    // which cannot equal the 64 digits.
    if (item.get("sha256", "") != sha256) return f.cloud + ": the cloud's SHA-256 differs";
    return {};
  }

  static std::string download_one(sarvel::test::test_client& c, const bench_file& f) {
    unsigned status = 0;
    boost::property_tree::ptree item, link;
    std::string failure =
        json_exchange(c, http::verb::get, "/v1/disk/resources?limit=0&path=" + disk(f.cloud), status, item);
    if (!failure.empty()) return failure;
    // The digest the cloud reports is kept to check the received bytes against at the end.
    const std::string expected = item.get("sha256", "");
    if (status != 200 || expected.empty()) return f.cloud + ": metadata answer " + std::to_string(status);
    failure = json_exchange(c, http::verb::get, "/v1/disk/resources/download?path=" + disk(f.cloud), status, link);
    if (!failure.empty()) return failure;
    const std::string target = link_target(link.get("href", ""));
    if (status != 200 || target.empty()) return f.cloud + ": link answer " + std::to_string(status);
    fs::create_directories(f.back.parent_path());
    std::FILE* out = _wfopen(f.back.c_str(), L"wb");
    if (!out) return f.cloud + ": cannot write";
    // Fed as the bytes arrive, so the file need not be read back for the check. MD5 is computed
    // for equal work, but just the SHA-256 is compared.
    both_digests digests;
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, authorization()[0].second);
    c.send(std::move(req));
    boost::beast::error_code ec;
    const auto answer = c.receive_streamed(
                                                             [&](const char* p, std::size_t n) {
                                                               digests.update(p, n);
                                                               std::fwrite(p, 1, n, out);
                                                             },
                                                             ec);
    // Closed ahead of the checks, so the returns below cannot leave the file open.
    std::fclose(out);
    if (ec) return f.cloud + ": GET " + ec.message();
    if (answer.result_int() != 200) return f.cloud + ": GET answer " + std::to_string(answer.result_int());
    std::string sha256, md5;
    digests.finish(sha256, md5);
    if (sha256 != expected) return f.cloud + ": the bytes' SHA-256 differs";
    return {};
  }

  unsigned port_;
};

// ---- the run -------------------------------------------------------------------

struct side_figures {
  // The folder time is kept apart from small_up; main adds the two for the upload row and also
  // prints it by itself.
  run_result folders, small_up, small_down, large_up, large_down;
};

std::uint64_t mib_of(std::uint64_t bytes) { return bytes >> 20; }

void print_row(const char* what, const char* unit, bool ran, const run_result& m, const run_result& b, double amount,
               double goal) {
  if (!ran) return;
  // If either side had a failure the row shows the counts and the first text instead of rates,
  // since a time with failed transfers in it is not comparable.
  if (!m.ok() || !b.ok()) {
    std::printf("%-14s managers %s   Beast %s\n", what,
                m.ok() ? "ok" : (std::to_string(m.failed) + " failed, first: " + m.failure).c_str(),
                b.ok() ? "ok" : (std::to_string(b.failed) + " failed, first: " + b.failure).c_str());
    return;
  }
  // 2,000 files in 10 s against 8 s are 200 and 250 files/s, a ratio of 80 %, which meets a goal
  // of 70. The goal is compared with the unrounded ratio, so 69.96 prints as 70.0 and is still
  // MISSED.
  const double mine = amount / m.seconds, theirs = amount / b.seconds;
  std::printf("%-14s managers %8.1f %s (%6.2f s)   Beast %8.1f %s (%6.2f s)   managers/Beast %5.1f %%  (goal %.0f %%: %s)\n",
              what, mine, unit, m.seconds, theirs, unit, b.seconds, 100.0 * mine / theirs, goal,
              100.0 * mine / theirs >= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // No argument selects both parts. Once there are arguments, just the parts named run, so an
  // unknown word alone selects neither.
  const auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  const bool run_small = wanted("small"), run_large = wanted("large");
  const std::size_t files = run_small ? bench_env("SARVEL_BENCH_TRANSFER_FILES", 2000) : 0;
  // Widened to 64 bits before the shift; where size_t has 32 bits, 4,096 MiB and more would
  // otherwise overflow.
  const std::uint64_t large_size = run_large ? static_cast<std::uint64_t>(bench_env("SARVEL_BENCH_TRANSFER_MIB", 512)) << 20 : 0;

  sarvel::test::bench_calls::install("SARVEL_BENCH_TRANSFER_CALLS");
  sarvel::test::temp_folder work;
  const auto t_make = bench_clock::now();
  const bench_side_files mine = make_side(work.path(), "m", 1, files, large_size);
  const bench_side_files theirs = make_side(work.path(), "b", 2, files, large_size);
  std::printf("bench_transfers: %zu files of %zu KiB in %d folders, one %llu MiB incompressible file, %zu at a time "
              "(local trees made in %.1f s)\n",
              files, bench_small_size / 1024, bench_folders, static_cast<unsigned long long>(mib_of(large_size)),
              bench_width, seconds_since(t_make));

  sarvel::test::emulator_process server(SARVEL_EMULATOR_SERVER_FROM_BENCH);
  std::unique_ptr<sarvel::test::cloud_emulator> in_process;
  std::string origin = server.https_origin();
  unsigned port = server.https_port();
  // An empty origin means that the server process did not start. The replacement is held outside
  // this block because it has to serve until the transfers end.
  if (origin.empty()) {
    in_process = std::make_unique<sarvel::test::cloud_emulator>();
    origin = in_process->https_origin();
    port = in_process->https_port();
    std::printf("the emulator process did not start: the in-process emulator serves, and its memory counts too\n");
  }

  side_figures m, b;
  std::uint64_t idle_up = 0, peak_up = 0, idle_down = 0, peak_down = 0;
  {
    // Both sides live in this block and are gone before the files are compared.
    managers_side managers(origin);
    beast_side anchor(port);
    const int counted = static_cast<int>(files);
    if (run_small) {
      // The folders are made before the counting starts, so the printed calls belong to the file
      // transfers.
      b.folders = anchor.make_folders(theirs.folders);
      sarvel::test::bench_calls::start();
      b.small_up = anchor.upload(theirs.small);
      sarvel::test::bench_calls::print("up Beast", counted);
      m.folders = managers.make_folders(mine.folders);
      sarvel::test::bench_calls::start();
      m.small_up = managers.upload(mine.small);
      sarvel::test::bench_calls::print("up managers", counted);
    }
    if (run_large) {
      // The small part would have made the top folder; without it, just that one is needed as the
      // parent of large.bin. These results are not part of the figures.
      if (!run_small) {
        anchor.make_folders({theirs.folders[0]});
        managers.make_folders({mine.folders[0]});
      }
      b.large_up = anchor.upload({theirs.large});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // Read right before the managers' transfer, after the Beast one and a pause, so that memory
      // still held from earlier work belongs to the baseline and not to the growth.
      idle_up = sarvel::test::bench_private_bytes();
      {
        // The block stops the sampler's thread before the small downloads begin, so it does not
        // run during their timing.
        peak_sampler sampler(idle_up);
        m.large_up = managers.upload({mine.large});
        peak_up = sampler.peak();
      }
    }
    // The downloads come after all uploads because they fetch the files those stored.
    if (run_small) {
      sarvel::test::bench_calls::start();
      b.small_down = anchor.download(theirs.small);
      sarvel::test::bench_calls::print("down Beast", counted);
      sarvel::test::bench_calls::start();
      m.small_down = managers.download(mine.small);
      sarvel::test::bench_calls::print("down managers", counted);
    }
    if (run_large) {
      b.large_down = anchor.download({theirs.large});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // A baseline of its own, since the uploads and small downloads may have changed what the
      // process holds at rest.
      idle_down = sarvel::test::bench_private_bytes();
      peak_sampler sampler(idle_down);
      m.large_down = managers.download({mine.large});
      peak_down = sampler.peak();
    }
  }

  // Checked after the clocks stopped: every file came back equal to what went up.
  std::size_t equal_m = 0, equal_b = 0;
  for (std::size_t i = 0; i < mine.small.size(); ++i) {
    // A match adds 1. Both sides were made with the same number of files, so one index serves both
    // lists.
    equal_m += same_files(mine.small[i].local, mine.small[i].back);
    equal_b += same_files(theirs.small[i].local, theirs.small[i].back);
  }
  // A part that did not run counts as equal; the report then leaves the large file out.
  const bool large_m = !run_large || same_files(mine.large.local, mine.large.back);
  const bool large_b = !run_large || same_files(theirs.large.local, theirs.large.back);

  std::printf("HTTPS on 127.0.0.1, the emulator %s\n", in_process ? "in this process" : "in a process of its own");
  // Either amount is 0 when its part is off, but print_row then returns before it divides.
  const double n = static_cast<double>(files), mib = static_cast<double>(large_size) / 1048576.0;
  print_row("files/s up", "files/s", run_small, combined(m.folders, m.small_up), combined(b.folders, b.small_up), n, 70);
  print_row("files/s down", "files/s", run_small, m.small_down, b.small_down, n, 70);
  print_row("MiB/s up", "MiB/s  ", run_large, m.large_up, b.large_up, mib, 80);
  print_row("MiB/s down", "MiB/s  ", run_large, m.large_down, b.large_down, mib, 80);
  if (run_small)
    std::printf("               (files/s up includes the %zu folders: managers %.2f s, Beast %.2f s)\n",
                mine.folders.size(), m.folders.seconds, b.folders.seconds);
  if (run_large) {
    const auto text = [](std::uint64_t v) { return static_cast<double>(v) / 1048576.0; };
    // Both directions have to stay within it: from 30 MiB idle to a peak of 45 is +15 and passes,
    // but the verdict is still MISSED if the other direction grows by 17.
    const std::uint64_t goal = 16u << 20;
    std::printf("private bytes, the managers' %llu MiB transfers: upload idle %.1f MiB, peak %.1f MiB (+%.1f); "
                "download idle %.1f MiB, peak %.1f MiB (+%.1f); goal at most +16 MiB: %s\n",
                static_cast<unsigned long long>(mib_of(large_size)), text(idle_up), text(peak_up),
                text(peak_up - idle_up), text(idle_down), text(peak_down), text(peak_down - idle_down),
                peak_up - idle_up <= goal && peak_down - idle_down <= goal ? "met" : "MISSED");
  }
  std::printf("came back equal: managers %zu/%zu small%s, Beast %zu/%zu small%s\n", equal_m, mine.small.size(),
              run_large ? (large_m ? " and the large one" : ", the large one NOT") : "", equal_b, theirs.small.size(),
              run_large ? (large_b ? " and the large one" : ", the large one NOT") : "");
  // The exit code does not carry the outcome; missed goals, failed transfers and unequal files are
  // told by the printed lines.
  return 0;
}
