// bench_sync: the first sync of a fresh sync root into an empty account through
// the facade, next to rclone copying the same folder over WebDAV to an empty
// account of the same emulator, and the same tree down from a full account into
// an empty sync root; and the memory of the facade's registries
// holding the queued children of one folder upload.
#include "core/engine/tests/emulated_facade.hpp"

#include "core/engine/bench/bench_sync_steps.hpp"

#include "core/engine/tests/held_transfer_managers.hpp"
#include "core/managers/transfer_managers.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "core/util/url_escape.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/emulator_process.hpp"
#include "tools/test_support/host_command.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using bench_clock = std::chrono::steady_clock;

constexpr int bench_folders = 100;
// Small files of 1 to 16 KiB, each size fixed by its place in the tree.
constexpr std::size_t bench_smallest_file = 1024;
constexpr std::size_t bench_largest_file = 16384;
constexpr std::size_t bench_queued_children = 100000;
// Long enough for a slow machine; a run past it reports no figure.
constexpr auto bench_limit = std::chrono::minutes(90);

int bench_env_number(const char* name) {
  const char* given = std::getenv(name);
  return given ? std::atoi(given) : 0;
}

// 10,000 files by default; SARVEL_BENCH_SYNC_FILES takes up to 100,000 (spread over the 100
// folders), SARVEL_BENCH_SYNC_FILES_PER_FOLDER a smaller tree for a quick look.
int bench_files_per_folder() {
  static const int files = [] {
    const int total = std::min(bench_env_number("SARVEL_BENCH_SYNC_FILES"), 100000);
    if (total > 0) return std::max(1, total / bench_folders);
    const int n = bench_env_number("SARVEL_BENCH_SYNC_FILES_PER_FOLDER");
    return n > 0 ? n : 100;
  }();
  return files;
}

// SARVEL_BENCH_SYNC_RCLONE=0 leaves rclone out, for a quick look at the facade alone.
bool bench_with_rclone() {
  const char* given = std::getenv("SARVEL_BENCH_SYNC_RCLONE");
  return !given || std::string(given) != "0";
}

// SARVEL_BENCH_SYNC_DIRECTION=up or down runs that direction alone (with rclone and the
// ceiling): at 100,000 files each direction with its rclone copy takes most of an hour.
bool bench_runs_direction(bool up) {
  const char* given = std::getenv("SARVEL_BENCH_SYNC_DIRECTION");
  if (!given || !*given) return true;
  return std::string(given) == (up ? "up" : "down");
}

std::size_t bench_file_size(int f, int i) {
  std::uint32_t v = static_cast<std::uint32_t>(f * 100003 + i) * 2654435761u;
  v ^= v >> 15;
  return bench_smallest_file + v % (bench_largest_file - bench_smallest_file + 1);
}

std::uint64_t bench_total_bytes() {
  std::uint64_t total = 0;
  for (int f = 0; f < bench_folders; ++f)
    for (int i = 0; i < bench_files_per_folder(); ++i) total += bench_file_size(f, i);
  return total;
}

bool bench_wait(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  return sarvel::test::wait_until(done, bench_limit, step);
}

std::string bench_file_name(int f, int i) {
  return "folder " + std::to_string(f) + "/file " + std::to_string(i) + ".bin";
}

void bench_make_tree(const fs::path& top) {
  for (int f = 0; f < bench_folders; ++f) {
    const fs::path dir = top / (L"folder " + std::to_wstring(f));
    fs::create_directories(dir);
    for (int i = 0; i < bench_files_per_folder(); ++i) {
      const std::string bytes = sarvel::test::bench_noise(bench_file_size(f, i), static_cast<unsigned>(f * 1000 + i + 1));
      std::ofstream out((dir / (L"file " + std::to_wstring(i) + L".bin")).c_str(), std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

// Every file of the tree is in the cloud with its content (below the cloud's folder `under`
// when given); the server compares it with the files on disk.
bool bench_cloud_holds(sarvel::test::emulator_process& server, const fs::path& top, const std::string& under = {}) {
  const std::string folder = wide_to_utf8(top.wstring());
  return server.ask(under.empty() ? "holds " + folder : "holds-in " + under + " " + folder) == "yes";
}

// Every file of the source tree is in `copy` with its content.
bool bench_local_holds(const fs::path& copy, const fs::path& top) {
  for (int f = 0; f < bench_folders; ++f)
    for (int i = 0; i < bench_files_per_folder(); ++i) {
      const fs::path name = utf8_to_wide(bench_file_name(f, i));
      boost::system::error_code error;
      if (fs::file_size(copy / name, error) != bench_file_size(f, i) || error) return false;
      if (sarvel::test::temp_folder::read_file(copy / name) != sarvel::test::temp_folder::read_file(top / name))
        return false;
    }
  return true;
}

// SARVEL_BENCH_SYNC_KEEP names a folder that keeps the engine's and the facade's logs of each run for a look at its timing.
void bench_keep_log(const fs::path& settings, const std::string& run) {
  const char* keep = std::getenv("SARVEL_BENCH_SYNC_KEEP");
  if (!keep || !*keep || !fs::exists(settings / L"sync_core.log")) return;
  // The log writes its last lines on a timer.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The engine's log and the facade's, where the services beside the engine write.
  for (const char* name : {"sync_core", "core2"}) {
    boost::system::error_code error;
    fs::copy_file(settings / utf8_to_wide(std::string(name) + ".log"),
                  fs::path(utf8_to_wide(keep)) / utf8_to_wide(std::string(name) + "." + run + ".log"),
                  fs::copy_option::overwrite_if_exists, error);
  }
}

// The address space reserved or committed below 2 GB, the whole of a program that is not
// large-address-aware; above it Wine itself reserves most of what a large-address-aware one has.
std::uint64_t bench_reserved_low_bytes() {
  constexpr std::uintptr_t two_gb = std::uintptr_t(1) << 31;
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; reinterpret_cast<std::uintptr_t>(at) < two_gb &&
                                 ::VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    if (info.State != MEM_FREE) total += std::min<std::uint64_t>(info.RegionSize, two_gb - std::min(base, two_gb));
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// What Wine itself holds below 2 GB before the program has done anything (some 1.5 GB of
// reserved ranges in a program that is not large-address-aware): the figures above it are the
// program's.
std::uint64_t& bench_low_at_start() {
  static std::uint64_t bytes = 0;
  return bytes;
}

// The user part of the address space: 2 GB, 4 GB when the program is large-address-aware.
double bench_address_space() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ::GlobalMemoryStatusEx(&status);
  return static_cast<double>(status.ullTotalVirtual);
}

struct bench_sync_run {
  bench_sync_run() {
    // The server's log of every request would hold each file's content twice.
    emulator.ask("keep-requests 0");
    // The server of its own process pushes the disk's changes to the clients; the emulator that
    // the benchmark held in its own process did not, and the work stays what it was.
    emulator.ask("model-pushes 0");
    fs::create_directories(folder.path() / L"home");
    ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
    ::SetEnvironmentVariableW(L"HOMEPATH", (folder.path() / L"home").wstring().c_str());
    source = folder.path() / L"source";
    tmp = folder.path() / L"tmp";
    fs::create_directories(tmp);
    bench_make_tree(source);
    for (const char* name : {"up", "down", "rclone"})
      emulator.ask(std::string("account ") + name + " bench-token-" + name);
    const fs::path ca = folder.path() / L"ca.pem";
    std::ofstream out(ca.c_str(), std::ios::binary);
    out << sarvel::test::fixtures::ca_cert_pem();
    ca_file = sarvel::test::unix_path_of(ca);
  }

  // The model keeps one tree for every account: each run starts from an empty disk.
  void empty_cloud() { emulator.ask("empty"); }

  void fill_cloud() {
    empty_cloud();
    emulator.ask("fill " + wide_to_utf8(source.wstring()));
  }

  // From start to the engine's "Core IDLE" with every file in the cloud; `up`
  // starts on a full sync root and an empty disk, else on an empty sync root
  // and a full disk.
  double engine_seconds(bool up) {
    const std::string name = up ? "up" : "down";
    const fs::path root = up ? source : folder.path() / L"down";
    const fs::path settings = folder.path() / utf8_to_wide("settings " + name);
    fs::create_directories(root);
    if (up) empty_cloud(); else fill_cloud();
    auto facade = make_facade_at(emulator.https_origin(), settings, sarvel::test::emulator_trust());
    steps.attach(facade->engine->log, facade->engine->mutex);
    facade->configure(emulated_start_values("bench-token-" + name, name, root, settings, tmp));
    if (!migrate_emulated_state_files(facade, root)) return 0;
    const auto started = bench_clock::now();
    steps.start();
    peak_private = peak_reserved = peak_low = 0;
    int polls = 0;
    const auto sample_memory = [&] {
      peak_private = std::max<std::uint64_t>(peak_private, sarvel::test::bench_committed_private_bytes());
      peak_reserved = std::max(peak_reserved, sarvel::test::bench_reserved_bytes());
      peak_low = std::max(peak_low, bench_reserved_low_bytes());
    };
    facade->start(true, true);
    // The engine's own state files may reach the cloud too while the facade sets no exclusions.
    // The cloud's bytes are summed over its whole tree under the server's lock: only
    // once the engine is idle, or each poll would hold up the uploads more as the tree grows.
    const bool synced = bench_wait([&] {
      // The address space walk costs a little: every tenth poll.
      if (polls++ % 10 == 0) sample_memory();
      {
        boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
        if (facade->engine->public_status() != 1) return false;
      }
      if (up && std::strtoull(emulator.ask("used").c_str(), nullptr, 10) < bench_total_bytes()) return false;
      return up || bench_local_holds(root, source);
    });
    const double seconds = std::chrono::duration<double>(bench_clock::now() - started).count();
    sample_memory();
    steps.stop();
    facade->reset();
    bench_keep_log(settings, name);
    if (!synced || (up && !bench_cloud_holds(emulator, source))) return 0;
    return seconds;
  }

  // rclone copy of the same tree over WebDAV to an empty disk (up) or from a
  // full disk into an empty folder.
  double rclone_seconds(bool up, std::string& failure) {
    const fs::path local = up ? source : folder.path() / L"rclone down";
    fs::create_directories(local);
    if (up) empty_cloud(); else fill_cloud();
    const std::string path = sarvel::test::unix_path_of(local);
    if (path.empty()) {
      failure = "not under Wine: no host path";
      return 0;
    }
    const std::string remote = "':webdav,url=\"" + emulator.https_origin() + "/disk\",vendor=other:'";
    const std::string ends = up ? "'" + path + "' " + remote : remote + " '" + path + "'";
    const std::string log = sarvel::test::unix_path_of(folder.path() / utf8_to_wide("rclone " + std::string(up ? "up" : "down") + ".log"));
    const std::string command = "rclone copy " + ends + " --exclude '/.sync/**' --ca-cert '" + ca_file +
                                "' --header 'Authorization: OAuth bench-token-rclone' --config /dev/null -q > '" +
                                log + "' 2>&1";
    const auto started = bench_clock::now();
    const int exit_code = sarvel::test::run_host_command(
        command, folder.path(), std::chrono::duration_cast<std::chrono::seconds>(bench_limit));
    if (exit_code < 0) {
      failure = "rclone did not start or did not end";
      return 0;
    }
    const double seconds = std::chrono::duration<double>(bench_clock::now() - started).count();
    const bool holds = up ? bench_cloud_holds(emulator, source) : bench_local_holds(local, source);
    if (exit_code != 0 || !holds) {
      failure = "rclone exit code " + std::to_string(exit_code) + ": " +
                sarvel::test::temp_folder::read_file(folder.path() / utf8_to_wide(std::string("rclone ") + (up ? "up" : "down") + ".log"));
      return 0;
    }
    return seconds;
  }

  sarvel::test::temp_folder folder;
  // The test server and its copy of every file live in a process of their own: this
  // process holds the client only, in the product's own 2 GB.
  sarvel::test::emulator_process emulator{SARVEL_EMULATOR_SERVER_FROM_BENCH};
  fs::path source, tmp;
  std::string ca_file;
  // Where each file's time went in the last engine run.
  bench_sync_steps steps;
  // The most committed private bytes and used address space seen while the last engine run went on.
  std::uint64_t peak_private = 0, peak_reserved = 0, peak_low = 0;
};

// The facade's seconds; 0 when it did not end.
double bench_direction(bench_sync_run& run, bool up) {
  const int files = bench_folders * bench_files_per_folder();
  const char* title = up ? "up to an empty account" : "down from a full one";
  const double engine = run.engine_seconds(up);
  if (engine > 0)
    std::printf("first sync %s through the facade: %d files of %zu to %zu bytes in %d folders, %.2f s, %.0f files/s\n",
                title, files, bench_smallest_file, bench_largest_file, bench_folders, engine, files / engine);
  else
    std::printf("first sync %s through the facade: did not end with every file in place\n", title);
  std::printf("%s peak private bytes %.1f MiB, address space used at most %.1f MiB below 2 GB (%.1f MiB of the "
              "process's %.0f MiB), %.1f MiB of it beyond the %.1f MiB that Wine held at the program's start; "
              "the test server, with its %.1f MiB of file content, runs in a process of its own\n",
              up ? "up" : "down", run.peak_private / 1048576.0, run.peak_low / 1048576.0,
              run.peak_reserved / 1048576.0, bench_address_space() / 1048576.0,
              (static_cast<double>(run.peak_low) - static_cast<double>(bench_low_at_start())) / 1048576.0,
              bench_low_at_start() / 1048576.0, bench_total_bytes() / 1048576.0);
  std::fflush(stdout);
  run.steps.print(up, files);
  if (!bench_with_rclone()) return engine;
  std::string failure;
  const double rclone = run.rclone_seconds(up, failure);
  if (rclone > 0)
    std::printf("rclone copy %s over WebDAV: %.2f s, %.0f files/s\n", up ? "up" : "down", rclone, files / rclone);
  else
    std::printf("rclone copy %s over WebDAV: no figure (%s)\n", up ? "up" : "down", failure.c_str());
  if (engine > 0 && rclone > 0)
    std::printf("ratio facade / rclone %s (files/s): %.2f\n", up ? "up" : "down", rclone / engine);
  std::fflush(stdout);
  return engine;
}

// ---- the emulator's own ceiling: the facade's exchanges of each file from a bare client ----

constexpr int bench_ceiling_connections = 4;

// As the engine's WebDAV URLs escape a cloud path.
std::string bench_ceiling_target(const std::string& path) { return "/disk/" + url_escape(path, "/~"); }

struct bench_ceiling_item {
  std::string path, target;
  int folder = -1, file = -1;  // -1: a folder
  std::string md5, sha256;
};

// A file's bytes made again when sent: a large tree's contents are in the emulator already, and
// a second copy would not fit beside them in a 32-bit process.
std::string bench_ceiling_bytes(const bench_ceiling_item& item) {
  return sarvel::test::bench_noise(bench_file_size(item.folder, item.file),
                                   static_cast<unsigned>(item.folder * 1000 + item.file + 1));
}

// Why an exchange failed (empty: it did not); `keep` false when the server closed the connection.
using bench_ceiling_exchange =
    std::function<std::string(sarvel::test::test_client&, const bench_ceiling_item&, bool& keep)>;

// `exchange` for every item, spread over the connections, each a thread with its own kept
// connection: the seconds, or 0 with `failure` told.
double bench_ceiling_pass(bench_sync_run& run, const std::vector<bench_ceiling_item>& items,
                          const bench_ceiling_exchange& exchange, std::string& failure) {
  std::atomic<std::size_t> next{0};
  std::mutex failed;
  const auto started = bench_clock::now();
  std::vector<std::thread> connections;
  for (int c = 0; c < bench_ceiling_connections; ++c)
    connections.emplace_back([&] {
      std::optional<sarvel::test::test_client> client;
      for (std::size_t i = next++; i < items.size(); i = next++) {
        std::string why;
        try {
          if (!client) client.emplace(run.emulator.https_port(), sarvel::test::fixtures::ca_cert_pem());
          bool keep = true;
          why = client->handshake_error ? "TLS: " + client->handshake_error.message() : exchange(*client, items[i], keep);
          if (why.empty()) {
            if (!keep) client.reset();
            continue;
          }
        } catch (const std::exception& e) {
          why = e.what();
        }
        const std::lock_guard<std::mutex> lock(failed);
        if (failure.empty()) failure = items[i].target + ": " + why;
        next = items.size();
        return;
      }
    });
  for (auto& connection : connections) connection.join();
  const double seconds = std::chrono::duration<double>(bench_clock::now() - started).count();
  return failure.empty() ? seconds : 0;
}

std::string bench_ceiling_answer(const sarvel::test::test_client& client, const sarvel::test::response& r,
                                 unsigned expected, bool& keep) {
  if (client.last_error) return client.last_error.message();
  keep = !r.need_eof();
  if (r.result_int() != expected) return "status " + std::to_string(r.result_int());
  return {};
}

void bench_ceiling_line(const char* direction, double seconds, double facade_seconds, const std::string& failure) {
  const int files = bench_folders * bench_files_per_folder();
  if (seconds > 0)
    std::printf("emulator ceiling %s (bare client, %d connections): %.2f s, %.0f files/s\n", direction,
                bench_ceiling_connections, seconds, files / seconds);
  else
    std::printf("emulator ceiling %s (bare client, %d connections): no figure (%s)\n", direction,
                bench_ceiling_connections, failure.c_str());
  if (seconds > 0 && facade_seconds > 0)
    std::printf("ratio facade / emulator ceiling %s (files/s): %.2f\n", direction, seconds / facade_seconds);
  std::fflush(stdout);
}

// The same tree under a folder of its own on an emptied disk, as the facade met it: up, the
// folders' MKCOL and each file's PUT with the facade's head (Expect: 100-continue, ETag, Sha256,
// If-None-Match), its body after the interim answer; down, each file's GET.
void bench_emulator_ceiling(bench_sync_run& run, double facade_up, double facade_down) {
  const std::string top = "ceiling";
  const std::string authorization = "OAuth bench-token-up";
  std::vector<bench_ceiling_item> folders{{top, bench_ceiling_target(top)}}, files;
  std::string failure;
  for (int f = 0; f < bench_folders; ++f) {
    const std::string folder = top + "/folder " + std::to_string(f);
    folders.push_back({folder, bench_ceiling_target(folder)});
    for (int i = 0; i < bench_files_per_folder(); ++i) {
      const std::string name = bench_file_name(f, i);
      bench_ceiling_item item{top + "/" + name, bench_ceiling_target(top + "/" + name), f, i};
      const std::string bytes = bench_ceiling_bytes(item);
      if (failure.empty() && bytes != sarvel::test::temp_folder::read_file(run.source / utf8_to_wide(name)))
        failure = name + " is not made as the tree made it";
      item.md5 = sarvel::test::hex_digest(EVP_md5(), bytes);
      item.sha256 = sarvel::test::hex_digest(EVP_sha256(), bytes);
      files.push_back(std::move(item));
    }
  }
  if (!failure.empty()) {
    bench_ceiling_line("up", 0, facade_up, failure);
    return;
  }
  run.empty_cloud();
  namespace beast_http = boost::beast::http;
  // The top folder first: the others go below it.
  const std::vector<bench_ceiling_item> first(folders.begin(), folders.begin() + 1);
  const std::vector<bench_ceiling_item> below(folders.begin() + 1, folders.end());
  const auto make_folder = [&](sarvel::test::test_client& client, const bench_ceiling_item& item, bool& keep) {
    const auto r = client.exchange(beast_http::verb::mkcol, item.target, {}, {{"Authorization", authorization}});
    return bench_ceiling_answer(client, r, 201, keep);
  };
  double up = bench_ceiling_pass(run, first, make_folder, failure);
  if (up > 0) {
    const double rest = bench_ceiling_pass(run, below, make_folder, failure);
    up = rest > 0 ? up + rest : 0;
  }
  if (up > 0) {
    const double puts = bench_ceiling_pass(
        run, files,
        [&](sarvel::test::test_client& client, const bench_ceiling_item& item, bool& keep) {
          const auto r = client.exchange_continued(beast_http::verb::put, item.target, bench_ceiling_bytes(item),
                                                   {{"Authorization", authorization},
                                                    {"ETag", item.md5},
                                                    {"Sha256", item.sha256},
                                                    {"If-None-Match", "*"}});
          return bench_ceiling_answer(client, r, 201, keep);
        },
        failure);
    up = puts > 0 ? up + puts : 0;
  }
  // The bytes sent are the tree's own (checked above): the server compares them with its copy.
  if (up > 0 && !bench_cloud_holds(run.emulator, run.source, top)) {
    failure = "the files are not held as sent";
    up = 0;
  }
  bench_ceiling_line("up", up, facade_up, failure);
  if (up <= 0) return;
  const double down = bench_ceiling_pass(
      run, files,
      [&](sarvel::test::test_client& client, const bench_ceiling_item& item, bool& keep) {
        const auto r = client.exchange(beast_http::verb::get, item.target, {}, {{"Authorization", authorization}});
        std::string why = bench_ceiling_answer(client, r, 200, keep);
        if (why.empty() && sarvel::test::hex_digest(EVP_md5(), r.body()) != item.md5) why = "content differs";
        return why;
      },
      failure);
  bench_ceiling_line("down", down, facade_down, failure);
}

void bench_first_sync() {
  bench_sync_run run;
  const double up = bench_runs_direction(true) ? bench_direction(run, true) : 0;
  const double down = bench_runs_direction(false) ? bench_direction(run, false) : 0;
  bench_emulator_ceiling(run, up, down);
}

// Heap bytes of a text beyond the object itself: none while the short form holds it.
template <class Text>
std::size_t bench_text_bytes(const Text& text) {
  const Text empty;
  if (text.capacity() <= empty.capacity()) return 0;
  return (text.capacity() + 1) * sizeof(typename Text::value_type);
}

void bench_registry_memory() {
  sarvel::test::temp_folder folder;
  sarvel::test::cloud_emulator emulator;
  const fs::path settings = folder.path() / L"settings", tmp = folder.path() / L"tmp";
  auto facade = make_emulated_facade(emulator, settings);
  // The children are held as they are queued; none is sent.
  facade->upload_manager_for_test = [] { return boost::make_shared<held_upload_manager>(); };
  facade->configure(emulated_start_values("bench-token", "1", folder.path() / L"root", settings, tmp));
  facade->start(false, false);
  const fs::path source = folder.path() / L"big folder";
  const auto noop = [](const boost::system::error_code&) {};

  const std::uint64_t before = sarvel::test::bench_private_bytes();
  auto parent = boost::make_shared<task2>(4, facade->next_task_id());
  parent->path = source;
  parent->cloud_path = "disk:/Uploads/big folder";
  parent->state = 4;
  facade->add_task(parent, false);
  std::uint64_t path_bytes = 0;
  for (std::size_t i = 0; i < bench_queued_children; ++i) {
    auto child = boost::make_shared<task2>(4, facade->next_task_id());
    child->path = source / (L"file " + std::to_wstring(i) + L".bin");
    child->cloud_path = "disk:/Uploads/big folder/file " + std::to_string(i) + ".bin";
    child->parent_id = parent->id;
    child->set_parent(parent);
    child->state = 7;
    path_bytes += bench_text_bytes(child->path.native()) + bench_text_bytes(child->cloud_path);
    facade->add_task(child, false);
    facade->uploads->upload_file(child, boost::make_shared<progress_tracker>(), noop);
  }
  const std::uint64_t after = sarvel::test::bench_private_bytes();
  const double per_task =
      (static_cast<double>(after - before) - static_cast<double>(path_bytes)) / bench_queued_children;
  std::printf("registries at %zu queued child uploads: %.0f bytes per task beyond its two path texts "
              "(paths %.0f bytes per task); private bytes %.1f MiB\n",
              bench_queued_children, per_task, static_cast<double>(path_bytes) / bench_queued_children,
              after / 1048576.0);
  std::printf("  the children are made here as the folder upload's listing makes them, without the listing\n");
  std::fflush(stdout);
  facade->reset();
}

}  // namespace
}  // namespace sarvel::core::detail

int main() {
  sarvel::core::detail::bench_low_at_start() = sarvel::core::detail::bench_reserved_low_bytes();
  // The registry figure first: the heap the sync runs free would hide its growth.
  sarvel::core::detail::bench_registry_memory();
  sarvel::core::detail::bench_first_sync();
  return 0;
}
