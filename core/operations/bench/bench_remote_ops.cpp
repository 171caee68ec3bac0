// Benchmarks of the DELETE task against the emulator: a synced folder of N
// files (1,000 and 10,000) deleted locally. Figures: DELETEs per second from
// the first request to the last answer, next to a minimal Boost.Beast client
// sending the same N DELETEs over 3 kept-alive connections (HTTPS, and plain
// HTTP as the core uses here); the start step's own time per DELETE; private
// bytes per deleted path; the time-out walk over a folder of 10,000 items.
#include "core/digest/md5.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/progress_totals.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <windows.h>
#include <psapi.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sarvel::core::detail;
using bench_clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// The structure starts zeroed, so a failed GetProcessMemoryInfo call makes this return 0 and not
// stack garbage. Callers use the difference between two readings, not a reading by itself.
std::uint64_t bench_private_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  // The API tells the plain structure from the EX one by the size passed. With the size of the
  // plain one, PrivateUsage would not be filled in.
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Wine 8 leaves PrivateUsage at 0; the page-file usage is the same commit charge on Windows.
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

double bench_seconds(bench_clock::time_point from, bench_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The anchor: N DELETEs spread over `connections` kept-alive connections, one thread each.
double beast_deletes(std::uint16_t port, bool tls, const std::vector<std::string>& targets, std::size_t connections) {
  std::vector<std::thread> threads;
  // The clock starts before the threads exist, so connecting and the TLS handshakes count in the
  // anchor's time. Per request they weigh ten times as much at 1,000 DELETEs as at 10,000.
  const auto start = bench_clock::now();
  for (std::size_t c = 0; c < connections; ++c) {
    // The index c is captured by value because the loop goes on changing it. Everything else is
    // captured by reference, which holds because all threads are joined before the function
    // returns.
    threads.emplace_back([&, c] {
      boost::asio::io_context io;
      boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
      // Both settings must be on the context before the stream is built from it: the stream takes
      // over the verify mode at creation, and a later change to the context would not reach it.
      sarvel::test::fixtures::trust_authority(context.native_handle());
      context.set_verify_mode(boost::asio::ssl::verify_peer);
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
      beast::ssl_stream<boost::asio::ip::tcp::socket&> secure(socket, context);
      if (tls) secure.handshake(boost::asio::ssl::stream_base::client);
      // One buffer serves the whole connection. A read may take in bytes beyond its own response,
      // and these must be there for the next read.
      beast::flat_buffer buffer;
      // Connection c takes every connections-th target: with 3 connections, c = 1 sends targets 1,
      // 4, 7 and so on. Each target is sent by exactly one thread, without a shared queue or lock.
      for (std::size_t i = c; i < targets.size(); i += connections) {
        http::request<http::empty_body> req(http::verb::delete_, targets[i], 11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::authorization, "OAuth token");
        http::response<http::string_body> res;
        if (tls) {
          http::write(secure, req);
          http::read(secure, buffer, res);
        } else {
          http::write(socket, req);
          http::read(socket, buffer, res);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return bench_seconds(start, bench_clock::now());
}

// Members are destroyed in reverse order, so the folder goes last, after the log that writes into
// it, and core goes before the io service and log it was built on. The timing wrapper captures
// this, so a bench_setup must stay where it was constructed.
struct bench_setup {
  bench_setup() : log(1u << 30, 1u << 30, 1) {
    log.open(folder.path() / L"core.log");
    core = boost::make_shared<core_impl>(io, log);
    core->sync_folder = folder.path() / L"root";
    core->credentials = "token";
    core->internal_state = 1;
    core->sync_enabled_flag = true;
    core->hardware_threads_override = 4;
    core->webdav_base = emulator.http_origin();
    // This must equal core->credentials and the token in the anchor's authorization header, as all
    // three clients talk to the same tree.
    emulator.tree().require_token("token");
    boost::filesystem::create_directories(core->sync_folder);
    core->data_path = folder.path() / L"data";
    core->setup_trinity();
    core->setup_local_effects();
    core->setup_remote_changes();
    core->trinity_index->loaded = true;
    // Every start step of a DELETE is timed; the network wait is not in it.
    const core_impl::start_function real = core->start_remote_delete;
    // The wrapper holds a copy of the earlier start function. Calling core->start_remote_delete by
    // name here would call the wrapper itself without end. If a task is started more than once,
    // each start adds to the sum.
    core->start_remote_delete = [this, real](const std::string& key) {
      const auto t0 = bench_clock::now();
      real(key);
      start_seconds += bench_seconds(t0, bench_clock::now());
    };
  }
  ~bench_setup() {
    core->cancel_tasks(true);
    io.poll();
  }
  // A synced entry whose local copy is gone; files carry content digests.
  void add_gone(const boost::filesystem::path& path, bool directory) {
    trinity_item item;
    trinity_item::local_item local;
    // The cast selects the size constructor over the bool one used for directories. Size 3 and
    // both digests belong to "abc", the content bench_deletes puts into the emulator.
    local.record = directory ? file_record(true) : file_record(std::uint64_t(3));
    if (!directory) local.digests = digests_ptr(content_digests{md5_of_data("abc", 3), sha256_hash("abc")});
    remote_identity id;
    const std::string text = path.generic_string();
    // The key is the MD5 of the path, which gives each entry a different file key without asking
    // the emulator.
    id.file_key = md5_of_data(text.data(), text.size());
    item.synced.reset(new trinity_item::synced_item(local, id));
    item.remote.set_marker();
    item.flags = 0x3;
    core->trinity_index->insert_path(path, item);
  }
  // The wait loop in bench_deletes polls this count and ends when it reaches 0, so it has to cover
  // tasks that are waiting as well as those in flight.
  std::size_t delete_tasks() const {
    const auto range = core->tasks->get<task_by_kind>().equal_range(core_impl::remote_delete_task::kind_tag());
    return static_cast<std::size_t>(std::distance(range.first, range.second));
  }
  // Returns the time of day, in milliseconds, of the log line holding the first or last occurrence
  // of the marker, or 0 if there is none. A stamp ending in "-010203.004" gives ((1 * 60 + 2) * 60
  // + 3) * 1000 + 4 = 3723004. The date is parsed but left out of the result.
  double log_ms(const std::string& marker, bool last) {
    log.flush();
    std::string text = sarvel::test::temp_folder::read_file(folder.path() / L"core.log");
    // Markers end in a line feed, so carriage returns are dropped first; otherwise they would not
    // match lines ending in CR LF.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const auto at = last ? text.rfind(marker) : text.find(marker);
    if (at == std::string::npos) return 0;
    const auto line = text.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    int date, h, m, s, ms;
    if (std::sscanf(text.c_str() + start, "%d-%2d%2d%2d.%3d", &date, &h, &m, &s, &ms) != 5) return 0;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
  }

  sarvel::test::temp_folder folder;
  boost::asio::io_service io;
  sarvel::core::logging::log_stream log;
  boost::shared_ptr<core_impl> core;
  sarvel::test::cloud_emulator emulator;
  double start_seconds = 0;
};

struct bench_figures {
  double core_rate = 0, https_rate = 0, http_rate = 0, start_ms_per_delete = 0, bytes_per_path = 0;
  double emulator_bytes_per_request = 0;
  std::size_t sent = 0;
};

// Each client gets its own copy of the files: for n = 1000 the core deletes from d1000, the HTTPS
// anchor from ad1000 and the HTTP anchor from pd1000. No run finds its targets already removed by
// another.
bench_figures bench_deletes(std::size_t n) {
  bench_setup b;
  bench_figures f;
  const std::string folder = "d" + std::to_string(n);
  std::vector<std::string> anchor_https, anchor_http;
  b.emulator.tree().make_folder(folder);
  b.emulator.tree().make_folder("a" + folder);
  b.emulator.tree().make_folder("p" + folder);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    b.emulator.tree().put_file(folder + "/" + name, "abc");
    b.emulator.tree().put_file("a" + folder + "/" + name, "abc");
    b.emulator.tree().put_file("p" + folder + "/" + name, "abc");
    anchor_https.push_back("/disk/a" + folder + "/" + name);
    anchor_http.push_back("/disk/p" + folder + "/" + name);
  }
  f.https_rate = n / beast_deletes(b.emulator.https_port(), true, anchor_https, 3);
  // The emulator runs in this process and keeps a record of every request: its
  // share per request, measured over the anchor, is taken off the core's figure.
  const std::uint64_t anchor_before = bench_private_bytes();
  f.http_rate = n / beast_deletes(b.emulator.http_port(), false, anchor_http, 3);
  f.emulator_bytes_per_request = double(bench_private_bytes() - anchor_before) / n;

  const boost::filesystem::path root(std::wstring(folder.begin(), folder.end()));
  {
    boost::recursive_mutex::scoped_lock lock(b.core->mutex);
    b.add_gone(root, true);
    b.core->trinity_index->store.find(root)->second.local.set_marker();
    for (std::size_t i = 0; i < n; ++i) b.add_gone(root / (L"f" + std::to_wstring(i) + L".txt"), false);
  }
  // Read after the index is filled, so that the entries themselves do not count; what grows from
  // here on is the cost of the deletions. Starting peak at the same value keeps the later
  // difference from going below zero.
  const std::uint64_t before = bench_private_bytes();
  std::uint64_t peak = before;
  {
    boost::recursive_mutex::scoped_lock lock(b.core->mutex);
    for (std::size_t i = 0; i < n; ++i) b.core->request_remote_delete(root / (L"f" + std::to_wstring(i) + L".txt"), false);
  }
  const auto until = bench_clock::now() + std::chrono::minutes(20);
  while (b.delete_tasks() != 0 && bench_clock::now() < until) {
    // When run_for runs out of work the io service is left stopped, and without restart the next
    // call would return at once without running a handler.
    b.io.restart();
    // Short slices let the loop sample memory and recount the tasks between them. The 20-minute
    // limit ends the wait if some task never finishes.
    b.io.run_for(std::chrono::milliseconds(2));
    peak = std::max(peak, bench_private_bytes());
  }
  f.sent = b.emulator.tree().children(folder).empty() ? n : n - b.emulator.tree().children(folder).size();
  // The line feed in the first marker keeps it from matching " DELETE OK" lines, so the span runs
  // from the first request to the last success. Without any success last is 0 and the rate stays
  // 0.
  const double first = b.log_ms(" DELETE\n", false), last = b.log_ms(" DELETE OK\n", true);
  f.core_rate = last > first ? n / ((last - first) / 1000.0) : 0;
  f.start_ms_per_delete = 1000.0 * b.start_seconds / n;
  // Uses the highest sample and not the last one, since memory held by tasks may be released again
  // before the loop ends.
  f.bytes_per_path = double(peak - before) / n;
  return f;
}

// Times the index walk alone: no DELETE is requested and the io service is not run. The figure is
// the mean of 50 walks over the folder and its 10,000 files.
void bench_timeout_walk() {
  bench_setup b;
  const boost::filesystem::path root(L"t");
  b.add_gone(root, true);
  for (int i = 0; i < 10000; ++i) b.add_gone(root / (L"f" + std::to_wstring(i)), false);
  const int rounds = 50;
  core_impl::duration timeout;
  const auto t0 = bench_clock::now();
  for (int i = 0; i < rounds; ++i) timeout = b.core->operation_timeout(root);
  const double each = bench_seconds(t0, bench_clock::now()) / rounds;
  std::printf("(d) operation_timeout of a folder of 10,000 items: %.2f ms per walk (time-out %ld s)\n", each * 1000.0,
              static_cast<long>(timeout.total_seconds()));
}

}  // namespace

int main() {
  const bench_figures small = bench_deletes(1000);
  const bench_figures large = bench_deletes(10000);
  for (const auto* f : {&small, &large}) {
    // The figures do not carry their n, so it is recovered from which of the two objects f points
    // to.
    const std::size_t n = f == &small ? 1000 : 10000;
    std::printf("(a) %zu DELETEs: core %.0f/s; Beast anchor on 3 kept-alive connections: HTTPS %.0f/s (%.0f %%), "
                "HTTP %.0f/s (%.0f %%); %zu sent\n",
                n, f->core_rate, f->https_rate, 100.0 * f->core_rate / f->https_rate, f->http_rate,
                100.0 * f->core_rate / f->http_rate, f->sent);
    std::printf("(b) %zu DELETEs: start step %.3f ms per DELETE; private bytes %.0f per deleted path "
                "(%.0f without the emulator's %.0f per request record)\n",
                n, f->start_ms_per_delete, f->bytes_per_path, f->bytes_per_path - f->emulator_bytes_per_request,
                f->emulator_bytes_per_request);
  }
  // A ratio near 1 means the start step costs the same however many deletions are queued; near 10
  // it would grow in line with their number. A zero divisor prints 0.
  std::printf("(c) start step time per DELETE at 10,000 / at 1,000: %.2f\n",
              small.start_ms_per_delete > 0 ? large.start_ms_per_delete / small.start_ms_per_delete : 0.0);
  bench_timeout_walk();
  return 0;
}
