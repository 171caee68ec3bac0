// A console host of the real facade on given folders, against a cloud that
// runs in another process: the crash tests start it, kill it and start it
// again. It runs until killed, or until the stop file appears, when it stops
// the facade as the application does at exit.
//
//   sync_host --sync DIR --settings DIR --tmp DIR --origin https://127.0.0.1:PORT
//             --ca FILE --token TOKEN --uid UID --stop FILE [--hold-download CLOUD_PATH]
//             [--clock-scale FACTOR]
//             [--list-cloud 1]
//
// --hold-download: with no transfer task loaded, a deferred download of that
// cloud path is requested, so that the task archive has a task to keep. The
// ids of the tasks the facade holds after the start go to "sync_host.log",
// and so does each state the engine takes ("host status IDLE").
// --list-cloud: the REST view of the tree fetches the cloud's snapshot and
// the common database its records, so that "~core_snapshot3" and the
// database's file have something to keep.
//
// Exit codes: 0 stopped by the stop file, 2 bad arguments, 3 the start failed.
#include "core/engine/core_event_handler.hpp"
#include "core/engine/tests/facade_at_origin.hpp"
#include "core/state/common_db.hpp"
#include "core/state/directory_contents_getter.hpp"
#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/filesystem/operations.hpp>
#include <openssl/ssl.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace sarvel::core::detail;
namespace fs = boost::filesystem;


std::string read_all(const fs::path& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line in the settings folder's "sync_host.log", so the test can tell how far a run got.
// The engine's thread notes its states beside the main thread: appends never interleave.
void note(const fs::path& settings, const std::string& line) {
  static std::mutex writing;
  const std::lock_guard<std::mutex> lock(writing);
  std::ofstream out((settings / L"sync_host.log").c_str(), std::ios::binary | std::ios::app);
  out << line << "\n";
}

// The engine's state names, as its own log writes them.
std::string status_name(std::int32_t status) {
  switch (status) {
    case 0: return "PAUSED";
    case 1: return "IDLE";
    case 2: return "INDEX";
    case 3: return "BUSY";
    case 4: return "ERROR";
    default: return std::to_string(status);
  }
}

}  // namespace

int main() {
  // The folders' names are wide: the arguments are read as the system holds them.
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::map<std::wstring, std::wstring> args;
  for (int i = 1; argv && i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const wchar_t* key : {L"--sync", L"--settings", L"--tmp", L"--origin", L"--ca", L"--token", L"--uid", L"--stop"})
    if (args[key].empty()) {
      std::fwprintf(stderr, L"sync_host: %ls missing\n", key);
      return 2;
    }
  const fs::path sync = args[L"--sync"], settings = args[L"--settings"], tmp = args[L"--tmp"];
  const fs::path stop_file = args[L"--stop"];
  const std::string origin = wide_to_utf8(args[L"--origin"]);
  const std::string ca_pem = read_all(args[L"--ca"]);
  if (ca_pem.empty()) {
    std::fwprintf(stderr, L"sync_host: the authority file cannot be read\n");
    return 2;
  }
  fs::create_directories(settings);
  note(settings, "host " + std::to_string(::GetCurrentProcessId()) + " starting");
  // The cloud's authority, and a peer verified against it, as the product verifies the service.
  const sarvel::core::http::prepare_tls_function trust = [ca_pem](sarvel::core::http::tls_stream* stream) {
    sarvel::test::fixtures::trust_authority(SSL_get_SSL_CTX(stream->native_handle()), ca_pem);
    stream->set_verify_mode(boost::asio::ssl::verify_peer);
  };
  auto facade = make_facade_at(origin, settings, trust);
  // The user interface is absent: the host only keeps the folders in sync.
  const auto handler = boost::make_shared<quiet_event_handler>();
  // The engine's own pauses (retries, spacing of index requests, state writes)
  // shortened by the factor the tests give, as the scenario tests run them;
  // the facade's spacing of operation lists with them, since every index
  // request waits for a list: set before the configure that makes the tracker.
  double scale = 1;
  if (!args[L"--clock-scale"].empty()) {
    const double given = std::wcstod(args[L"--clock-scale"].c_str(), nullptr);
    if (given > 0 && given <= 1) scale = given;
  }
  if (scale != 1) {
    auto& timing = facade->operations_timing;
    timing.list_spacing = std::chrono::milliseconds(static_cast<std::int64_t>(timing.list_spacing.count() * scale));
    timing.poll_period = std::chrono::milliseconds(static_cast<std::int64_t>(timing.poll_period.count() * scale));
  }
  facade->configure(emulated_start_values(wide_to_utf8(args[L"--token"]), wide_to_utf8(args[L"--uid"]), sync,
                                          settings, tmp));
  facade->set_event_handler(handler);
  if (scale != 1) facade->engine->test_clock_scale = scale;
  // Each state at once: the engine's log reaches its file up to half a second
  // late, and the tests wait for these states.
  facade->engine->status_callback = [settings](const core_impl::status_record& record) {
    note(settings, "host status " + status_name(record.status));
  };
  if (!migrate_emulated_state_files(facade, sync)) {
    note(settings, "host state files not migrated");
    return 3;
  }
  if (facade->start(true, true) != core_application::application_state_started) {
    note(settings, "host start failed");
    return 3;
  }
  {
    boost::recursive_mutex::scoped_lock lock(facade->mutex);
    const std::wstring held = args[L"--hold-download"];
    if (!held.empty() && facade->tasks.empty())
      facade->download_to(wide_to_utf8(held), tmp / L"held download", true, false, true);
    std::string ids;
    for (const auto& task : facade->tasks) ids += (ids.empty() ? "" : ",") + std::to_string(task.first);
    note(settings, "host tasks: " + ids);
  }
  if (!args[L"--list-cloud"].empty() && facade->contents_getter) {
    // As news of a new cloud revision does: the reader fetches the snapshot of the whole tree.
    const boost::shared_ptr<directory_contents_getter> getter = facade->contents_getter;
    getter->on_cloud_revision(0, getter);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (getter->revision_text().empty() && std::chrono::steady_clock::now() < until) ::Sleep(50);
    note(settings, "host cloud revision: " + getter->revision_text());
  }
  if (!args[L"--list-cloud"].empty() && facade->database) {
    // As the push channel's news does: the common database reads the service's records.
    const auto cycles = std::make_shared<std::atomic<int>>(0);
    const std::uint64_t listening =
        facade->database->add_listener([cycles](const boost::shared_ptr<common_db>&) { ++*cycles; });
    facade->reload_remote_config();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (*cycles == 0 && std::chrono::steady_clock::now() < until) ::Sleep(50);
    facade->database->remove_listener(listening);
    note(settings, *cycles ? "host common database read" : "host common database not read");
  }
  note(settings, "host started");
  boost::system::error_code error;
  while (!fs::exists(stop_file, error)) ::Sleep(50);
  note(settings, "host stopping");
  facade->reset();
  note(settings, "host stopped");
  return 0;
}
