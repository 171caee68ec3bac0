// The engine killed at chosen points and started again on the same folders:
// a stalled download, a stalled upload body, random moments of a sync and of
// the stop's saving, and state files damaged between two runs. Each scenario
// ends with the sync folder and the cloud equal, nothing lost on either side
// and no partial file under a target's name.
#include "core/engine/tests/scenario_check.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;
using sarvel::test::temp_folder;
namespace scenario = sarvel::test::scenario;

const char host_token[] = "crash-token-93c1";
const char host_uid[] = "4711";

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file.c_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path beside_this_program(const wchar_t* name) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return fs::path(std::wstring(self, n)).parent_path() / name;
}

// A sync host in its own process.
class host_process {
public:
  host_process() = default;
  host_process(const host_process&) = delete;
  host_process& operator=(const host_process&) = delete;
  ~host_process() { kill(); }

  bool start(const std::wstring& command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return false;
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
  }
  // Ended at once, as a crash or the task manager ends it. The exit code is `killed_code` when the
  // kill ended it, its own when it had ended before.
  static constexpr DWORD killed_code = 9;
  DWORD kill() {
    if (!process_) return 0;
    ::TerminateProcess(process_, killed_code);
    ::WaitForSingleObject(process_, 60000);
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return code;
  }
  // The exit code once ended within the bound; STILL_ACTIVE otherwise.
  DWORD wait(std::chrono::seconds limit) {
    if (!process_) return 0;
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count() * 1000)) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return code;
  }
  bool running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

private:
  HANDLE process_ = nullptr;
};

// The account every host signs in with, and records of the common database,
// so that it has a file to keep.
void prepare_cloud(sarvel::test::cloud_emulator& emulator) {
  sarvel::test::cloud_account account;
  account.login = "user";
  account.uid = host_uid;
  account.token = host_token;
  emulator.tree().add_account(account);
  emulator.tree().require_token(host_token);
  emulator.datasync().set_client_configuration("", {{"StableBuild", "1"}, {"RestAPIRetryCount", "4"}});
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return sarvel::test::wait_until(done, limit, std::chrono::milliseconds(50));
}

// One run of hosts after another on one case's folders, against one cloud.
class host_lane {
public:
  host_lane(sarvel::test::cloud_emulator& cloud, const fs::path& authority) : emulator(cloud), ca_file(authority) {}
  host_lane(const host_lane&) = delete;
  host_lane& operator=(const host_lane&) = delete;

  // The folders of one case, apart from the other cases'.
  void use_case_folders(const fs::path& top, const std::wstring& name) {
    root = top / name / L"root \x0436";
    settings = top / name / L"settings";
    tmp = top / name / L"tmp";
    stop_file = top / name / L"stop";
    fs::create_directories(root);
    fs::create_directories(tmp);
  }

  std::wstring command_line() const {
    const auto quoted = [](const fs::path& p) { return L"\"" + p.wstring() + L"\""; };
    return quoted(beside_this_program(L"sync_host.exe")) + L" --sync " + quoted(root) + L" --settings " +
           quoted(settings) + L" --tmp " + quoted(tmp) + L" --origin " + utf8_to_wide(emulator.https_origin()) +
           L" --ca " + quoted(ca_file) + L" --token " + utf8_to_wide(host_token) + L" --uid " +
           utf8_to_wide(host_uid) + L" --stop " + quoted(stop_file) + L" --clock-scale 0.05" + extra_arguments;
  }

  // A new host on the case's folders; the logs it writes start at the returned offsets.
  void start_host() {
    boost::system::error_code ignored;
    fs::remove(stop_file, ignored);
    log_from = engine_log().size();
    host_log_from = host_log().size();
    ASSERT_TRUE(host.start(command_line())) << "the host cannot be started: " << ::GetLastError();
  }

  // The stop the application makes at exit, asked for; `wait_stopped` sees the host end cleanly.
  void request_stop() { write_file(stop_file, ""); }
  void wait_stopped() {
    EXPECT_EQ(0u, host.wait(std::chrono::seconds(120))) << "the host did not stop cleanly\n" << host_log();
    boost::system::error_code ignored;
    fs::remove(stop_file, ignored);
  }
  void stop_host() {
    request_stop();
    wait_stopped();
  }

  static std::string read(const fs::path& file) {
    std::string text = temp_folder::read_file(file);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  std::string engine_log() const { return read(settings / L"sync_core.log"); }
  std::string core_log() const { return read(settings / L"core2.log"); }
  std::string host_log() const { return read(settings / L"sync_host.log"); }
  // The task ids the last host held after its start.
  std::string host_tasks() const {
    const std::string text = host_log();
    const auto at = text.rfind("host tasks: ");
    if (at == std::string::npos) return "<none>";
    return text.substr(at + 12, text.find('\n', at) - at - 12);
  }
  std::string host_log_of_run() const {
    const std::string text = host_log();
    return host_log_from < text.size() ? text.substr(host_log_from) : std::string();
  }
  std::string engine_log_of_run() const {
    const std::string text = engine_log();
    return log_from < text.size() ? text.substr(log_from) : std::string();
  }

  // The running host's engine has begun to sync: it has taken a state past the paused one.
  bool sync_begun() const {
    const std::string text = host_log_of_run();
    for (const char* state : {"host status INDEX\n", "host status BUSY\n", "host status IDLE\n"})
      if (text.find(state) != std::string::npos) return true;
    return false;
  }
  // The running host's engine has synced and its last state is idle. The host notes each state
  // as the engine takes it; the engine's own log reaches the disk up to half a second late.
  bool engine_idle() const {
    const std::string text = host_log_of_run();
    const auto at = text.rfind("host status ");
    return at != std::string::npos && text.compare(at, 17, "host status IDLE\n") == 0;
  }

  // Both sides hold one tree that holds everything written on either side, and the engine rests.
  bool converged(const scenario::expected_contents& expected) const {
    if (!engine_idle()) return false;
    const scenario::tree local = scenario::local_tree(root);
    return local == scenario::cloud_tree(emulator.tree()) && scenario::nothing_lost(local, expected);
  }
  // After the host stopped: what `converged` asked, each part told apart.
  void check_converged(bool done, const scenario::expected_contents& expected) const {
    EXPECT_TRUE(done) << "no convergence\n" << engine_log_of_run();
    const scenario::tree local = scenario::local_tree(root);
    EXPECT_TRUE(scenario::same_trees(local, scenario::cloud_tree(emulator.tree())));
    EXPECT_TRUE(scenario::nothing_lost(local, expected));
  }

  void put_local(scenario::expected_contents& expected, const std::string& path, const std::string& content) {
    write_file(root / utf8_to_wide(path), content);
    expected.wrote(path, content);
  }
  void put_cloud(scenario::expected_contents& expected, const std::string& path, const std::string& content) {
    emulator.tree().put_file(path, content);
    expected.wrote(path, content);
  }

  sarvel::test::cloud_emulator& emulator;
  const fs::path ca_file;
  fs::path root, settings, tmp, stop_file;
  std::size_t log_from = 0;
  std::size_t host_log_from = 0;
  std::wstring extra_arguments;
  host_process host;
};

// A case of a table on a lane of its own: its cloud and folders, what it must keep.
struct lane_case {
  std::string label;
  std::unique_ptr<sarvel::test::cloud_emulator> cloud;
  std::unique_ptr<host_lane> lane;
  scenario::expected_contents expected;
};

// The running hosts of these cases bring both sides of each to one tree; each stops cleanly as
// soon as its own has converged, while the others go on.
void converge_side_by_side(std::vector<lane_case*> cases) {
  std::vector<char> done(cases.size(), 0);
  wait_until(
      [&] {
        bool all = true;
        for (std::size_t i = 0; i < cases.size(); ++i) {
          if (!done[i] && cases[i]->lane->converged(cases[i]->expected)) {
            done[i] = 1;
            cases[i]->lane->request_stop();
          }
          all = all && done[i];
        }
        return all;
      },
      std::chrono::seconds(180));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i]->label);
    if (!done[i]) cases[i]->lane->request_stop();
    cases[i]->lane->wait_stopped();
    cases[i]->lane->check_converged(done[i] != 0, cases[i]->expected);
  }
}

// A case of a table mostly waits for its hosts (their starts, the engine's
// delayed start of changes to the cloud, their stops): this many run side by
// side, each on a cloud of its own: on two cores the 15 damage cases take
// about 16 s so, against 70 s one after another.
constexpr std::size_t cases_side_by_side = 8;

// The cases in groups of at most `cases_side_by_side`, as even as they come.
std::vector<std::vector<lane_case*>> side_by_side_groups(std::vector<lane_case>& cases) {
  const std::size_t groups = (cases.size() + cases_side_by_side - 1) / cases_side_by_side;
  std::vector<std::vector<lane_case*>> out(groups);
  for (std::size_t i = 0; i < cases.size(); ++i) out[i * groups / cases.size()].push_back(&cases[i]);
  return out;
}

// The first run of a group: each case gets a cloud file and a local one,
// seeded by its number above these bases, and its host; the group converges.
void first_run_side_by_side(const std::vector<lane_case>& cases, const std::vector<lane_case*>& group,
                            unsigned cloud_seed, unsigned local_seed) {
  for (lane_case* c : group) {
    const unsigned n = static_cast<unsigned>(c - cases.data()) + 1;
    c->lane->put_cloud(c->expected, "Docs/cloud.txt", noise(4000, cloud_seed + n));
    c->lane->put_local(c->expected, "Notes/local.txt", noise(5000, local_seed + n));
    c->lane->start_host();
  }
  converge_side_by_side(group);
}

class crash_restart_test : public ::testing::Test {
protected:
  crash_restart_test() : lane(emulator, folder.path() / L"authority.pem") {
    // No marker of the machine decides the test mode; the host inherits this.
    fs::create_directories(folder.path() / L"home");
    ::SetEnvironmentVariableW(L"HOMEDRIVE", L"");
    ::SetEnvironmentVariableW(L"HOMEPATH", (folder.path() / L"home").wstring().c_str());
    folder.write_file(L"authority.pem", sarvel::test::fixtures::ca_cert_pem());
    prepare_cloud(emulator);
    lane.use_case_folders(folder.path(), L"case");
  }

  // A case of a table: a cloud of its own, empty but for the account, and fresh folders.
  lane_case make_case(const std::string& label, const std::wstring& folders, const std::wstring& extra_arguments) {
    lane_case c;
    c.label = label;
    c.cloud = std::make_unique<sarvel::test::cloud_emulator>();
    prepare_cloud(*c.cloud);
    c.lane = std::make_unique<host_lane>(*c.cloud, lane.ca_file);
    c.lane->use_case_folders(folder.path(), folders);
    c.lane->extra_arguments = extra_arguments;
    return c;
  }

  void converge(const scenario::expected_contents& expected) {
    const bool done = wait_until([&] { return lane.converged(expected); }, std::chrono::seconds(180));
    lane.stop_host();
    lane.check_converged(done, expected);
  }

  // A few files on each side, some in folders.
  scenario::expected_contents small_trees(std::size_t count) {
    scenario::expected_contents expected;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      lane.put_cloud(expected, "cloud " + std::to_string(i % 3) + "/c" + n + ".txt", "cloud file " + n + noise(200 + i, 7 + static_cast<unsigned>(i)));
      lane.put_local(expected, "local " + std::to_string(i % 3) + "/l" + n + ".txt", "local file " + n + noise(300 + i, 70 + static_cast<unsigned>(i)));
    }
    return expected;
  }

  // The body's own progress line of the file's PUT: "PUT "<name>" <sent> / <total>".
  static bool has_put_progress(const std::string& text, const std::string& name) {
    const std::string head = "PUT \"" + name + "\" ";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      std::size_t i = at + head.size();
      const std::size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i > digits && text.compare(i, 3, " / ") == 0) return true;
    }
    return false;
  }

  // Files under the data folder and the temporary folder whose size is at least `size`.
  bool partial_written(std::uintmax_t size) const {
    for (const fs::path& top : {lane.root / L".sync", lane.tmp}) {
      boost::system::error_code error;
      for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        boost::system::error_code e;
        if (fs::is_regular_file(it->path(), e) && it->path().filename().wstring().rfind(L"~", 0) == 0 &&
            fs::file_size(it->path(), e) >= size && !e && it->path().filename().wstring().find(L"state") == std::wstring::npos)
          return true;
      }
    }
    return false;
  }

  temp_folder folder;
  sarvel::test::cloud_emulator emulator;
  host_lane lane;
};

// Killed while a PUT's body stalls half-way: the cloud never shows the part
// under the file's name; the next run sends the file whole.
TEST_F(crash_restart_test, killed_mid_upload_leaves_no_partial_cloud_file_and_converges) {
  scenario::expected_contents expected = small_trees(4);
  const std::string big = noise(6u << 20, 12);
  lane.put_local(expected, "big up.bin", big);
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall_request_body;
  stall.bytes = 1u << 20;
  stall.duration = std::chrono::minutes(10);
  stall.method = "PUT";
  emulator.script_fault("/disk/big up.bin", stall);
  emulator.script_fault("/disk/big%20up.bin", stall);

  lane.start_host();
  ASSERT_TRUE(wait_until([&] { return lane.engine_log_of_run().find("PUT \"big up.bin\" ") != std::string::npos; },
                         std::chrono::seconds(120)))
      << "the upload never started\n" << lane.engine_log_of_run();
  // The body has started to flow into the stall: its own progress line, not any " / " after the PUT.
  ASSERT_TRUE(wait_until([&] { return has_put_progress(lane.engine_log_of_run(), "big up.bin"); })) << lane.engine_log_of_run();
  ASSERT_EQ(host_process::killed_code, lane.host.kill()) << "the host ended before the kill\n" << lane.host_log_of_run();
  ASSERT_EQ(std::string::npos, lane.engine_log_of_run().find("PUT \"big up.bin\" receiving response"))
      << "the body was sent whole before the kill\n" << lane.engine_log_of_run();
  const auto content = emulator.tree().content("big up.bin");
  if (content) {
    EXPECT_EQ(big.size(), content->size()) << "a partial file under the cloud name";
  }

  emulator.clear_faults();
  lane.start_host();
  converge(expected);
}

// Killed again and again at random moments of a sync (the index state file
// is written all along), then at random moments of the stop's saving of the
// facade's files; one run after that brings both sides together.
TEST_F(crash_restart_test, killed_at_random_moments_of_the_sync_and_of_the_stop_converges) {
  scenario::expected_contents expected = small_trees(24);
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("sync round " + std::to_string(round));
    // Between runs both sides change, as they do while the program is down.
    lane.put_local(expected, "between/l" + std::to_string(round) + ".txt", noise(1000 + round, 100 + round));
    lane.put_cloud(expected, "between/c" + std::to_string(round) + ".txt", noise(1000 + round, 200 + round));
    lane.start_host();
    // Killed while it syncs: the sync has begun and the host is not stopping.
    ASSERT_TRUE(wait_until([&] { return lane.sync_begun(); }, std::chrono::seconds(120)))
        << "the sync never began\n" << lane.host_log_of_run() << lane.engine_log_of_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ASSERT_EQ(std::string::npos, lane.host_log_of_run().find("host stopping")) << lane.host_log_of_run();
    ASSERT_EQ(host_process::killed_code, lane.host.kill()) << "the host ended before the kill\n" << lane.host_log_of_run();
  }
  const auto archive_left = [&] {
    return fs::exists(lane.settings / L"~core_application") || fs::exists(lane.settings / L"~core_application.bak");
  };
  bool archive_seen = false;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("stop round " + std::to_string(round));
    // Killed while it saves: after "host stopping", before the process ends on its own. The save of an
    // idle host is short, so the log is watched closely and the kill follows the line at once; a
    // stop that ends before the kill lands proves nothing and is run again, a bounded number of times.
    bool hit = false;
    std::string missed;
    archive_seen = archive_seen || archive_left();
    for (int attempt = 0; attempt < 6 && !hit; ++attempt) {
      lane.start_host();
      ASSERT_TRUE(wait_until([&] { return lane.host_log_of_run().find("host started\n") != std::string::npos && lane.engine_idle(); },
                             std::chrono::seconds(180)))
          << lane.engine_log_of_run();
      write_file(lane.stop_file, "");
      const bool stopping = sarvel::test::wait_until(
          [&] { return lane.host_log_of_run().find("host stopping\n") != std::string::npos || !lane.host.running(); },
          std::chrono::seconds(30), std::chrono::milliseconds(1));
      const DWORD code = lane.host.kill();
      hit = stopping && code == host_process::killed_code;
      if (!hit) missed += "attempt " + std::to_string(attempt) + ": ended on its own with " + std::to_string(code) + "\n";
    }
    ASSERT_TRUE(hit) << "no kill landed while the host was saving\n" << missed << lane.host_log();
    // A save cut short keeps the last complete archive: once one was there, it or its backup stays.
    ASSERT_TRUE(!archive_seen || archive_left()) << "neither the task archive nor its backup is left";
    archive_seen = archive_left();
  }
  lane.start_host();
  converge(expected);
  EXPECT_EQ(std::string::npos, lane.core_log().find("ERROR in core_application::load")) << lane.core_log();
}

// A state file damaged between two runs: the next start reads what it can,
// drops the rest as its owner does, and both sides converge with nothing lost.
TEST_F(crash_restart_test, damaged_state_files_between_runs_lose_nothing) {
  enum damage_kind { cut, flipped, emptied };
  const struct {
    const char* name;
    bool engine_file;  // in the sync folder's data folder, else in the settings folder
    const wchar_t* leaf;
  } files[] = {
      {"task archive", false, L"~core_application"},
      {"cloud snapshot", false, L"~core_snapshot3"},
      {"disk information", false, L"~core_info"},
      {"common database", false, L"~db_common"},
      {"index state", true, L"~state2"},
  };
  const struct {
    const char* name;
    damage_kind kind;
  } damages[] = {{"cut", cut}, {"flipped byte", flipped}, {"zero length", emptied}};
  struct damage_case {
    fs::path target;
    damage_kind kind;
    bool task_archive;
    std::string tasks;  // held before the damage
  };
  std::vector<lane_case> cases;
  std::vector<damage_case> damaged;
  for (const auto& file : files)
    for (const auto& damage : damages) {
      const int n = static_cast<int>(cases.size()) + 1;
      cases.push_back(make_case(std::string(file.name) + ", " + damage.name, L"damage " + std::to_wstring(n),
                                L" --hold-download /Outside/held.bin --list-cloud 1"));
      const host_lane& made = *cases.back().lane;
      damaged.push_back({file.engine_file ? made.root / L".sync" / L"abcd" / file.leaf : made.settings / file.leaf,
                         damage.kind, std::wstring(file.leaf) == L"~core_application", ""});
    }
  for (const auto& group : side_by_side_groups(cases)) {
    first_run_side_by_side(cases, group, 300, 400);
    if (HasFailure()) return;

    for (lane_case* c : group) {
      SCOPED_TRACE(c->label);
      const int n = static_cast<int>(c - cases.data()) + 1;
      damage_case& d = damaged[n - 1];
      ASSERT_TRUE(fs::is_regular_file(d.target)) << "no file to damage: " << d.target.string();
      std::string bytes = temp_folder::read_file(d.target);
      ASSERT_FALSE(bytes.empty()) << d.target.string();
      d.tasks = c->lane->host_tasks();
      if (d.kind == cut) bytes.resize(bytes.size() / 2);
      if (d.kind == flipped) bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]);
      if (d.kind == emptied) bytes.clear();
      write_file(d.target, bytes);
      // Both sides change while the program is down.
      c->lane->put_cloud(c->expected, "Docs/cloud later.txt", noise(3000, 500 + n));
      c->lane->put_local(c->expected, "Notes/local later.txt", noise(3000, 600 + n));
      c->lane->start_host();
    }
    converge_side_by_side(group);
    for (lane_case* c : group) {
      SCOPED_TRACE(c->label);
      const damage_case& d = damaged[c - cases.data()];
      const host_lane& ran = *c->lane;
      // Only a damaged task archive may lose the transfer list, and it says so.
      if (!d.task_archive) EXPECT_EQ(d.tasks, ran.host_tasks()) << "the transfer list changed";
      if (d.task_archive && d.kind != flipped)
        EXPECT_NE(std::string::npos, ran.core_log().find("ERROR in core_application::load - ")) << ran.core_log();
      // A flipped byte may still read as an archive; then the list is the one saved, else the loss is said.
      if (d.task_archive && d.kind == flipped)
        EXPECT_TRUE(d.tasks == ran.host_tasks() ||
                    ran.core_log().find("ERROR in core_application::load - ") != std::string::npos)
            << "the transfer list changed without a word: " << d.tasks << " -> " << ran.host_tasks() << "\n"
            << ran.core_log();
    }
    if (HasFailure()) return;
  }
}

// A replacement of a facade file cut short by a kill leaves one of three
// states: the new file half written beside the old one, the old file moved to
// its backup beside the half-written new one, or the file and its backup both.
// The next start reads the last complete content: the transfer list survives
// and both sides converge.
TEST_F(crash_restart_test, a_replacement_cut_short_keeps_the_last_complete_file) {
  enum broken_state { new_half_written, backup_and_new_half, file_and_backup };
  const wchar_t* const leaves[] = {L"~core_application", L"~core_snapshot3", L"~core_info", L"~db_common"};
  const struct {
    const char* name;
    broken_state state;
  } states[] = {{"new file half written", new_half_written},
                {"only the backup and the half-written new file", backup_and_new_half},
                {"the file and its backup", file_and_backup}};
  struct replacement_case {
    const wchar_t* leaf;
    broken_state state;
    std::string tasks;  // held before the replacement was cut short
  };
  std::vector<lane_case> cases;
  std::vector<replacement_case> replaced;
  for (const wchar_t* leaf : leaves)
    for (const auto& state : states) {
      const int n = static_cast<int>(cases.size()) + 1;
      cases.push_back(make_case(wide_to_utf8(leaf) + ", " + state.name, L"replacement " + std::to_wstring(n),
                                L" --hold-download /Outside/held.bin --list-cloud 1"));
      replaced.push_back({leaf, state.state, ""});
    }
  for (const auto& group : side_by_side_groups(cases)) {
    first_run_side_by_side(cases, group, 700, 800);
    if (HasFailure()) return;

    for (lane_case* c : group) {
      SCOPED_TRACE(c->label);
      const int n = static_cast<int>(c - cases.data()) + 1;
      replacement_case& r = replaced[n - 1];
      host_lane& ran = *c->lane;
      r.tasks = ran.host_tasks();
      ASSERT_NE("", r.tasks) << "the host holds no transfer task\n" << ran.host_log();
      const fs::path file = ran.settings / r.leaf;
      fs::path backup = file, partial = file;
      backup += L".bak";
      partial += L"0123456789abcdef0123456789abcdef";
      const std::string bytes = temp_folder::read_file(file);
      ASSERT_FALSE(bytes.empty()) << file.string();
      if (r.state == backup_and_new_half) fs::rename(file, backup);
      if (r.state == file_and_backup) fs::copy_file(file, backup);
      if (r.state != file_and_backup) write_file(partial, bytes.substr(0, bytes.size() / 2));
      ran.put_cloud(c->expected, "Docs/cloud later.txt", noise(3000, 900 + n));
      ran.put_local(c->expected, "Notes/local later.txt", noise(3000, 1000 + n));
      ran.start_host();
    }
    converge_side_by_side(group);
    for (lane_case* c : group) {
      SCOPED_TRACE(c->label);
      const replacement_case& r = replaced[c - cases.data()];
      const host_lane& ran = *c->lane;
      const fs::path file = ran.settings / r.leaf;
      fs::path backup = file;
      backup += L".bak";
      EXPECT_EQ(r.tasks, ran.host_tasks()) << "the transfer list changed";
      EXPECT_EQ(std::string::npos, ran.core_log().find("ERROR in core_application::load")) << ran.core_log();
      // A save with nothing new leaves a lone backup as it is: the next load reads it.
      EXPECT_TRUE(fs::is_regular_file(file) || fs::is_regular_file(backup)) << "neither the file nor its backup is left";
    }
    if (HasFailure()) return;
  }
}

// Killed while a GET's body stalls half-way: the target's name never holds
// the part; the next run fetches the file whole.
TEST_F(crash_restart_test, killed_mid_download_leaves_no_partial_target_and_converges) {
  scenario::expected_contents expected = small_trees(4);
  const std::string big = noise(6u << 20, 11);
  lane.put_cloud(expected, "big.bin", big);
  sarvel::test::fault stall;
  stall.kind = sarvel::test::fault::stall;
  stall.bytes = 1u << 20;
  stall.duration = std::chrono::minutes(10);
  stall.method = "GET";
  emulator.script_fault("/disk/big.bin", stall);

  lane.start_host();
  ASSERT_TRUE(wait_until([&] { return partial_written(256u << 10); }, std::chrono::seconds(120)))
      << "no part of the stalled body reached the disk\n" << lane.engine_log_of_run();
  ASSERT_EQ(host_process::killed_code, lane.host.kill()) << "the host ended before the kill\n" << lane.host_log_of_run();
  boost::system::error_code error;
  if (fs::exists(lane.root / L"big.bin", error)) {
    EXPECT_EQ(big.size(), fs::file_size(lane.root / L"big.bin", error)) << "a partial file under the target's name";
  }

  emulator.clear_faults();
  lane.start_host();
  converge(expected);
  // The part fetched before the kill was kept under its temporary name.
  EXPECT_NE(std::string::npos, lane.engine_log_of_run().find("GET \"big.bin\" continuing unfinished download"))
      << lane.engine_log_of_run();
}

}  // namespace
}  // namespace sarvel::core::detail
