#pragma once
// Runs a sync scenario through the real facade and engine against the
// emulator: an initial cloud tree and local tree, then steps on either side
// with faults in between, each window ending when the engine is idle and
// both sides agree. What the user wrote is kept for the no-loss check.
#include "core/engine/tests/facade_sync_fixture.hpp"
#include "core/engine/tests/scenario_check.hpp"

#include "core/engine/synchronization.hpp"
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/task_containers.hpp"
#include "tools/test_support/small_volume.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::core::detail::scenarios {

namespace check = sarvel::test::scenario;

enum class side { local, cloud, test };

enum class op {
  write,            // create or overwrite with `bytes`
  append,           // `bytes` added at the end
  truncate,         // cut to `count` bytes
  rename,           // `path` to `other` (any folder: also a move)
  remove,           // the item and all below
  make_folder,
  file_to_folder,   // the file is replaced by a folder holding `other` with `bytes`
  folder_to_file,   // the folder is replaced by a file with `bytes`
  hold_open,        // open without sharing until `release`
  release,
  read_only,        // the local file's read-only attribute
  fault,            // the emulator answers the next matching request with `fault`
  faults_off,       // every scripted fault is dropped
  network_off,
  network_on,
  settle,           // wait until the engine is idle and both sides agree
  settle_once,      // wait for one idle pass, not for agreement (a held file cannot agree)
  path_fault,       // the emulator answers requests of `fault.method` to exactly `path` with `fault`
  pause,            // `count` milliseconds for the engine to get a transfer under way
  wait_for,         // until the emulator saw a request of method `other` to `path`, or, without a
                    // method, the engine's log holds `bytes`: a transfer is under way
  grow_disk,        // the small sync folder's volume grows to `count` bytes
  grow_cloud,       // the cloud's total space grows by `count` bytes (the user bought more or freed some)
  body_stalled,     // until `count` request bodies in all met a stall_request_body fault: an upload is under way
  cloud_rename_at_request,  // the cloud renames `path` to `other` the moment a request of `fault.method` to
                            // exactly `fault.path_prefix` arrives, before that request meets the cloud: a
                            // change the engine has not heard of when it sent it (and hears of from no one)
};

struct step {
  side where = side::test;
  op what = op::settle;
  std::string path;
  std::string other;
  std::string bytes;
  std::size_t count = 0;
  sarvel::test::fault fault;
  // Steps that the engine cannot finish as asked, in words for the report of a failure.
  std::string note;
};

inline step local(op what, std::string path, std::string bytes = {}, std::string other = {}) {
  step s;
  s.where = side::local;
  s.what = what;
  s.path = std::move(path);
  s.bytes = std::move(bytes);
  s.other = std::move(other);
  return s;
}
inline step cloud(op what, std::string path, std::string bytes = {}, std::string other = {}) {
  step s = local(what, std::move(path), std::move(bytes), std::move(other));
  s.where = side::cloud;
  return s;
}
inline step renamed(side where, std::string from, std::string to) {
  step s = local(op::rename, std::move(from), {}, std::move(to));
  s.where = where;
  return s;
}
inline step truncated(side where, std::string path, std::size_t count) {
  step s = local(op::truncate, std::move(path));
  s.where = where;
  s.count = count;
  return s;
}
inline step test_step(op what) {
  step s;
  s.what = what;
  return s;
}
inline step with_fault(sarvel::test::fault f) {
  step s = test_step(op::fault);
  s.fault = std::move(f);
  return s;
}
inline step settle() { return test_step(op::settle); }
inline step waiting_for_request(std::string method, std::string path) {
  step s = test_step(op::wait_for);
  s.other = std::move(method);
  s.path = std::move(path);
  return s;
}
inline step waiting_for_log(std::string text) {
  step s = test_step(op::wait_for);
  s.bytes = std::move(text);
  return s;
}
// The engine logs a PUT before its request leaves: the stall of its body is the sign it is on the wire.
inline step waiting_for_stalled_bodies(std::size_t count) {
  step s = test_step(op::body_stalled);
  s.count = count;
  return s;
}
inline step cloud_renamed_when_request_arrives(std::string from, std::string to, std::string method,
                                              std::string request_path) {
  step s = test_step(op::cloud_rename_at_request);
  s.path = std::move(from);
  s.other = std::move(to);
  s.fault.method = std::move(method);
  s.fault.path_prefix = std::move(request_path);
  return s;
}
inline step pause_for(std::size_t milliseconds) {
  step s = test_step(op::pause);
  s.count = milliseconds;
  return s;
}

struct scenario {
  std::string name;  // a gtest name: letters, digits and '_'
  check::tree cloud_tree;
  check::tree local_tree;
  std::vector<step> steps;
  // Waits longer for agreement (retries after faults back off).
  int settle_seconds = 90;
  // A known fault the row still shows (the engine's, or Wine's where it differs from Windows):
  // the row runs only with SARVEL_SCENARIO_OPEN_FAULTS=1.
  std::string open_fault;
  // Shortens the engine's task time-outs, so a stall can outlast one in seconds.
  double timeout_scale = 1.0;
  // Engine log lines the row must have caused, at least so many times: proof that its faults hit.
  std::vector<std::pair<std::string, std::size_t>> logged;
  // Cloud changes reach the engine as between full listings: REST deltas after a refresh of the
  // cloud contents, instead of a new sync run.
  bool by_deltas = false;
  // When set, the sync folder is a volume of this many bytes (a memory file system the host
  // mounts there), so that the disk can fill up.
  std::size_t disk_bytes = 0;
  // Contents the engine may keep at a path as a second copy but need not (both sides moved one item).
  std::vector<std::pair<std::string, std::string>> may_keep;
  // Paths whose content may end at the second path instead (a folder above it renamed in a conflict).
  std::vector<std::pair<std::string, std::string>> may_move;
  // Contents that must survive at a path (or a numbered name of it) after the steps, where the model
  // of the steps lets a later one hide an earlier (a file of one side at a folder of the other).
  std::vector<std::pair<std::string, std::string>> must_keep;
  // Synced contents that the other side's edit may replace where it followed a move onto them.
  std::vector<std::pair<std::string, std::string>> may_be_replaced;
  // The operations list keeps the product's spacing, which the test clock otherwise shortens: an index
  // read then comes seconds after the disk's changes, as the row was written for.
  bool operations_at_product_spacing = false;
  // The engine's test clock: its pauses (delays, retries, back-off) take this share of their length.
  double clock_scale = 0.05;
};

// Rows and seeds with an open fault are named on every run; they run only when asked for.
inline bool runs_with_open_fault(const std::string& name, const std::string& fault) {
  if (fault.empty()) return true;
  std::printf("open fault: %s: %s\n", name.c_str(), fault.c_str());
  std::fflush(stdout);
  const char* asked = std::getenv("SARVEL_SCENARIO_OPEN_FAULTS");
  return asked && std::string(asked) == "1";
}

inline void PrintTo(const scenario& s, std::ostream* out) { *out << s.name; }

// A fault of `kind` for the next request of the method below the path prefix. A GET below
// "/disk/" is the file GET only: the download's "?digest" GET of the same path goes past it.
inline sarvel::test::fault fault_of(sarvel::test::fault::kind_type kind, const std::string& method,
                                    const std::string& prefix, unsigned status = 503, std::size_t bytes = 0) {
  sarvel::test::fault f;
  f.kind = kind;
  f.method = method;
  f.path_prefix = prefix;
  f.status_code = status;
  f.bytes = bytes;
  if (method == "GET" && prefix.rfind("/disk/", 0) == 0) f.query = "";
  return f;
}

class scenario_runner : public facade_sync_fixture {
protected:
  void TearDown() override {
    // A failed scenario leaves its engine log where SARVEL_SCENARIO_DUMP names, for a reader.
    if (HasFailure()) {
      wchar_t dump[1024];
      const DWORD n = ::GetEnvironmentVariableW(L"SARVEL_SCENARIO_DUMP", dump, 1024);
      if (n > 0 && n < 1024) ::CopyFileW((settings / L"sync_core.log").c_str(), dump, FALSE);
    }
    for (auto& [path, handle] : held) ::CloseHandle(handle);
    held.clear();
    if (facade) guarded("reset", [&] { facade->reset(); });
    small_disk.reset();
  }

  // A volume of `bytes` at the sync folder; the row is skipped where the host mounts none.
  void mount_small_disk(std::size_t bytes) {
    small_disk.emplace(root, folder.path(), bytes);
    if (!small_disk->mounted()) {
      const std::string why = small_disk->reason();
      small_disk.reset();
      GTEST_SKIP() << why;
    }
  }
  void grow_disk(std::size_t bytes) {
    ASSERT_TRUE(small_disk);
    ASSERT_TRUE(small_disk->resize(bytes));
  }

  // The initial trees, then the start and the first agreement.
  void begin(const scenario& s) {
    if (s.disk_bytes != 0) {
      mount_small_disk(s.disk_bytes);
      if (IsSkipped() || HasFatalFailure()) return;
    }
    for (const auto& [path, content] : s.cloud_tree) {
      if (content == check::folder_mark)
        emulator.tree().make_folder(path);
      else
        emulator.tree().put_file(path, content);
      if (content == check::folder_mark) expected.made_folder(path); else expected.wrote(path, content);
    }
    for (const auto& [path, content] : s.local_tree) {
      if (content == check::folder_mark)
        make_local_folder(path);
      else
        write_local(path, content, false);
      if (content == check::folder_mark) {
        if (!expected.has_file(path)) expected.made_folder(path);
      } else if (expected.has_file(path)) {
        expected.wrote_as_well(path, content);
      } else {
        expected.wrote(path, content);
      }
    }
    settle_seconds = s.settle_seconds;
    clock_scale = s.clock_scale;
    facade = make_facade();
    // The operations list is throttled on a clock of its own: the engine's test clock runs it too,
    // or every index read waits out the product's spacing since the last list.
    if (!s.operations_at_product_spacing) {
      facade->operations_timing.list_spacing = scaled(facade->operations_timing.list_spacing);
      facade->operations_timing.poll_period = scaled(facade->operations_timing.poll_period);
    }
    facade->configure(start_values());
    facade->engine->test_clock_scale = clock_scale;
    facade->engine->test_timeout_scale = s.timeout_scale;

    sync_the_whole_cloud(*facade);
    guarded("start", [&] { facade->start(true, true); });
    ASSERT_TRUE(wait_converged()) << report();
    // The start sets the switches from the service's configuration; the row's road comes after it.
    by_deltas = s.by_deltas;
    if (by_deltas) facade->engine->set_rest_switches(false, true);
  }

  void run(const scenario& s) {
    if (!runs_with_open_fault(s.name, s.open_fault)) return;
    begin(s);
    if (HasFatalFailure() || IsSkipped()) return;
    for (const auto& [path, content] : s.may_keep) expected.may_keep(path, content);
    for (const auto& [path, other] : s.may_move) expected.or_at(path, other);
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      apply(s.steps[i]);
      if (HasFatalFailure()) return;
    }
    for (const auto& [path, content] : s.must_keep) expected.wrote_as_well(path, content);
    for (const auto& [path, content] : s.may_be_replaced) expected.may_be_replaced(path, content);
    for (const auto& [line, times] : s.logged)
      EXPECT_GE(count_of(engine_log(), line), times) << line << "\n" << report();
    finish();
  }

  // Both checks after the last agreement. A scripted fault that never fired proves nothing
  // about the row, so each must have matched a request by now.
  void finish() {
    note_renames_made_at_request();
    std::string unfired;
    for (const auto& line : emulator.unfired_faults()) unfired += "  " + line + "\n";
    EXPECT_TRUE(unfired.empty()) << "faults no request matched:\n" << unfired << engine_tail();
    for (const auto& r : renames_at_request)
      ADD_FAILURE() << "the cloud's rename of " << r.from << " to " << r.to << " was never made (no request came)";
    emulator.clear_faults();
    if (emulator.offline()) set_network(true);
    for (auto& [path, handle] : held) ::CloseHandle(handle);
    held.clear();
    ASSERT_TRUE(wait_converged()) << report();
    const auto local = check::local_tree(root, keep_local());
    EXPECT_TRUE(check::same_trees(local, check::cloud_tree_as_local(emulator.tree()))) << engine_tail();
    EXPECT_TRUE(check::nothing_lost(check::cloud_tree(emulator.tree()), expected)) << "the cloud\n" << engine_tail();
    EXPECT_TRUE(check::nothing_lost(local, expected.as_local_names())) << "the disk\n" << engine_tail();
  }

  void apply(const step& s) {
    note_renames_made_at_request();
    switch (s.where) {
      case side::local: apply_local(s); break;
      case side::cloud: apply_cloud(s); break;
      case side::test: apply_test(s); break;
    }
  }

  // ---- the sides ----

  void apply_local(const step& s) {
    // Holding a file or marking it read-only changes no content: no side has edited it.
    if (s.what != op::hold_open && s.what != op::release && s.what != op::read_only) touch(s.path, side::local);
    switch (s.what) {
      case op::write:
        write_local(s.path, s.bytes, false);
        record_write(s.path, s.bytes, side::local);
        break;
      case op::append:
        write_local(s.path, s.bytes, true);
        record_write(s.path, current(s.path) + s.bytes, side::local);
        break;
      case op::truncate: {
        const HANDLE h = ::CreateFileW(long_path(s.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << s.path;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(s.count);
        ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        ::SetEndOfFile(h);
        ::CloseHandle(h);
        record_write(s.path, current(s.path).substr(0, s.count), side::local);
        break;
      }
      case op::rename:
        touch(s.other, side::local);
        make_local_folder(parent_of(s.other));
        ASSERT_TRUE(::MoveFileExW(long_path(s.path).c_str(), long_path(s.other).c_str(), 0))
            << s.path << " -> " << s.other << ": " << ::GetLastError();
        if (!spelled_on_disk(s.other)) {
          // Wine reports a case-only rename as done but keeps the old name; the user's new spelling is
          // made through a second name, as Windows would have it in one step.
          const std::wstring between = long_path(s.path) + L".case~";
          ASSERT_TRUE(::MoveFileExW(long_path(s.path).c_str(), between.c_str(), 0)) << s.path;
          ASSERT_TRUE(::MoveFileExW(between.c_str(), long_path(s.other).c_str(), 0)) << s.other;
        }
        moved(s.path, s.other, side::local);
        break;
      case op::remove: {
        boost::system::error_code error;
        boost::filesystem::remove_all(long_path(s.path), error);
        ASSERT_FALSE(error) << s.path << ": " << error.message();
        removed(s.path, side::local);
        break;
      }
      case op::make_folder:
        make_local_folder(s.path);
        expected.made_folder(s.path);
        break;
      case op::file_to_folder: {
        ASSERT_TRUE(::DeleteFileW(long_path(s.path).c_str())) << s.path;
        expected.deleted(s.path);
        make_local_folder(s.path);
        expected.made_folder(s.path);
        const std::string child = s.path + "/" + s.other;
        write_local(child, s.bytes, false);
        expected.wrote(child, s.bytes);
        break;
      }
      case op::folder_to_file: {
        boost::system::error_code error;
        boost::filesystem::remove_all(long_path(s.path), error);
        ASSERT_FALSE(error) << s.path;
        expected.deleted(s.path);
        write_local(s.path, s.bytes, false);
        expected.wrote(s.path, s.bytes);
        break;
      }
      case op::hold_open: {
        const HANDLE h = ::CreateFileW(long_path(s.path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << s.path;
        held[s.path] = h;
        break;
      }
      case op::release: {
        const auto it = held.find(s.path);
        ASSERT_NE(held.end(), it) << s.path;
        ::CloseHandle(it->second);
        held.erase(it);
        break;
      }
      case op::read_only:
        ASSERT_TRUE(::SetFileAttributesW(long_path(s.path).c_str(), FILE_ATTRIBUTE_READONLY)) << s.path;
        break;
      default:
        FAIL() << "not a local step";
    }
  }

  void apply_cloud(const step& s) {
    touch(s.path, side::cloud);
    cloud_changed = true;
    auto& tree = emulator.tree();
    switch (s.what) {
      case op::write:
        tree.put_file(s.path, s.bytes);
        record_write(s.path, s.bytes, side::cloud);
        break;
      case op::append: {
        const auto before = tree.content(s.path);
        ASSERT_TRUE(before) << s.path;
        tree.put_file(s.path, *before + s.bytes);
        record_write(s.path, *before + s.bytes, side::cloud);
        break;
      }
      case op::truncate: {
        const auto before = tree.content(s.path);
        ASSERT_TRUE(before) << s.path;
        tree.put_file(s.path, before->substr(0, s.count));
        record_write(s.path, before->substr(0, s.count), side::cloud);
        break;
      }
      case op::rename:
        touch(s.other, side::cloud);
        if (!parent_of(s.other).empty()) tree.make_folder(parent_of(s.other));
        ASSERT_EQ(sarvel::test::change_result::ok, tree.move(s.path, s.other)) << s.path << " -> " << s.other << "\n"
                                                                              << report();
        moved(s.path, s.other, side::cloud);
        break;
      case op::remove:
        ASSERT_TRUE(tree.remove(s.path)) << s.path;
        removed(s.path, side::cloud);
        break;
      case op::make_folder:
        tree.make_folder(s.path);
        expected.made_folder(s.path);
        break;
      case op::file_to_folder:
        ASSERT_TRUE(tree.remove(s.path)) << s.path;
        expected.deleted(s.path);
        tree.put_file(s.path + "/" + s.other, s.bytes);
        expected.made_folder(s.path);
        expected.wrote(s.path + "/" + s.other, s.bytes);
        break;
      case op::folder_to_file:
        ASSERT_TRUE(tree.remove(s.path)) << s.path;
        expected.deleted(s.path);
        tree.put_file(s.path, s.bytes);
        expected.wrote(s.path, s.bytes);
        break;
      default:
        FAIL() << "not a cloud step";
    }
  }

  void apply_test(const step& s) {
    switch (s.what) {
      case op::fault: emulator.script_next_fault(s.fault); break;
      case op::faults_off: emulator.clear_faults(); break;
      case op::network_off: set_network(false); break;
      case op::network_on: set_network(true); break;
      case op::settle: ASSERT_TRUE(wait_converged()) << report(); break;
      case op::settle_once: ASSERT_TRUE(wait_idle_pass()) << report(); break;
      case op::path_fault: emulator.script_fault(s.path, s.fault); break;
      case op::pause: std::this_thread::sleep_for(std::chrono::milliseconds(s.count)); break;
      case op::wait_for:
        pick_up_cloud_changes();
        ASSERT_TRUE(wait_until(
            [&] {
              if (s.other.empty()) return engine_log().find(s.bytes) != std::string::npos;
              for (const auto& r : emulator.requests_seen())
                if (r.method == s.other && r.path == s.path) return true;
              return false;
            },
            std::chrono::seconds(settle_seconds)))
            << "waiting for " << s.other << " " << s.path << s.bytes << "\n" << report();
        break;
      case op::body_stalled:
        ASSERT_TRUE(wait_until([&] { return emulator.request_body_stalls_begun() >= s.count; },
                               std::chrono::seconds(settle_seconds)))
            << "waiting for " << s.count << " stalled request bodies\n" << report();
        break;
      case op::cloud_rename_at_request: rename_when_request_arrives(s); break;
      case op::grow_disk: grow_disk(s.count); break;
      case op::grow_cloud: {
        auto& tree = emulator.tree();
        tree.set_total_space(tree.total_space_override().value_or(sarvel::test::cloud_account().total_space) + s.count);
        // The news reaches the engine as any cloud change's does.
        cloud_changed = true;
        break;
      }
      default: FAIL() << "not a test step";
    }
  }

  // Made by the emulator's thread once, and recorded for the checks by the next step after it was
  // made (it comes after the steps that caused the request). Later requests to the path meet the
  // cloud as the WebDAV endpoint would answer them for a missing source; one for a source that is
  // back is refused as a busy cloud's (the rows make none).
  void rename_when_request_arrives(const step& s) {
    const auto state = std::make_shared<rename_state>();
    renames_at_request.push_back({s.path, s.other, state});
    const std::string cloud_source = s.fault.path_prefix.substr(std::string("/disk/").size());
    auto* tree = &emulator.tree();
    emulator.route(s.fault.method, s.fault.path_prefix,
                   [tree, state, from = s.path, to = s.other, cloud_source](const sarvel::test::request_record&,
                                                                            const std::string&, sarvel::test::answer& a) {
                     {
                       std::lock_guard<std::mutex> lock(state->mutex);
                       if (!state->made) {
                         const auto slash = to.rfind('/');
                         if (slash != std::string::npos) tree->make_folder(to.substr(0, slash));
                         state->made = tree->move(from, to) == sarvel::test::change_result::ok;
                       }
                     }
                     a.status = tree->find(cloud_source) ? 503 : 404;
                     a.set_body(a.status == 404 ? "Not Found" : "Service Unavailable");
                   });
  }

  void note_renames_made_at_request() {
    for (auto it = renames_at_request.begin(); it != renames_at_request.end();) {
      bool made = false;
      {
        std::lock_guard<std::mutex> lock(it->state->mutex);
        made = it->state->made;
      }
      if (!made) {
        ++it;
        continue;
      }
      touch(it->from, side::cloud);
      touch(it->to, side::cloud);
      moved(it->from, it->to, side::cloud);
      it = renames_at_request.erase(it);
    }
  }

  std::chrono::milliseconds scaled(std::chrono::milliseconds product) const {
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(product.count()) * clock_scale));
  }

  // ---- waiting ----

  // The engine gathers its log lines and writes them out every half second: a wait for a line
  // reads every line logged so far.
  std::string engine_log() const {
    if (facade && facade->engine) facade->engine->log.write_out();
    return facade_fixture::engine_log();
  }

  // The engine's last published state is "Core IDLE".
  bool engine_idle() const {
    const std::string text = engine_log();
    const auto at = text.rfind(" Core ");
    return at != std::string::npos && text.compare(at, 11, " Core IDLE\n") == 0;
  }

  // A cloud change reaches the engine by a new sync run, as the push channel's news would start one,
  // or, for a row that asks for it, as a push of changed contents does: the REST tree's refresh and
  // the engine's own index request from its revision, which the deltas then answer.
  void pick_up_cloud_changes() {
    if (cloud_changed && by_deltas) {
      cloud_changed = false;
      guarded("refresh", [&] {
        facade->refresh_cloud_contents();
        boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
        if (facade->engine->trinity_index->loaded)
          facade->engine->queue_root_index_request(1, boost::posix_time::seconds(5));
      });
    } else if (cloud_changed) {
      cloud_changed = false;
      const auto sync = facade->synchronization();
      guarded("disable", [&] { sync->disable(); });
      guarded("enable", [&] { sync->enable(); });
    }
    touched.clear();
    unseen_edits.clear();
  }

  // A cloud change reaches the engine by a new sync run; then idle with both sides equal once the
  // monitor has caught up: a marker file written after the steps is reported only after every change
  // made before it, and the engine has filed no work since it agreed (a late change breaks it).
  bool wait_converged() {
    pick_up_cloud_changes();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(settle_seconds);
    const auto left = [&] {
      const auto rest = until - std::chrono::steady_clock::now();
      return std::chrono::duration_cast<std::chrono::seconds>(rest).count() > 0
                 ? std::chrono::duration_cast<std::chrono::seconds>(rest)
                 : std::chrono::seconds(0);
    };
    const auto agree = [&] {
      return engine_idle() &&
             check::same_trees(check::local_tree(root, keep_local()), check::cloud_tree_as_local(emulator.tree()));
    };
    while (std::chrono::steady_clock::now() < until) {
      if (!wait_until(agree, left())) return false;
      const std::size_t from = engine_log().size();
      if (!monitor_caught_up(std::min(left(), std::chrono::seconds(5)))) continue;
      if (engine_quiet_since(from) && agree()) return true;
    }
    return false;
  }

  // The monitor's events come in order: once the engine logs the marker's change, it has heard every
  // change made before it. The marker's name is one the engine never syncs; a marker lost to a watch
  // being set up again is written anew by the next round.
  bool monitor_caught_up(std::chrono::seconds limit) {
    static const char* const marker_line = " / \"thumbs.db\"\n";
    const std::size_t before = count_of(engine_log(), marker_line);
    write_local("thumbs.db", "marker " + std::to_string(++markers), false);
    if (HasFatalFailure()) return false;
    return wait_until([&] { return count_of(engine_log(), marker_line) > before; }, limit);
  }

  // Nothing queued since the log held `from` bytes and no change waits for its local status pass.
  bool engine_quiet_since(std::size_t from) const {
    if (engine_log().find("Queueing <", from) != std::string::npos) return false;
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->pending_local_status->empty();
  }

  // One more "Core IDLE" after now.
  bool wait_idle_pass() {
    pick_up_cloud_changes();
    const std::size_t from = engine_log().size();
    return wait_until(
        [&] {
          const std::string text = engine_log();
          return text.size() > from && text.find(" Core IDLE\n", from) != std::string::npos && engine_idle();
        },
        std::chrono::seconds(settle_seconds));
  }

  void set_network(bool up) {
    emulator.set_offline(!up);
    facade->connection_detector()->test_connection(3000, nullptr, true);
    const std::string line = up ? " Network enabled\n" : " Network disabled\n";
    const std::size_t before = count_of(engine_log(), line);
    ASSERT_TRUE(wait_until([&] { return count_of(engine_log(), line) > before || network_is(up); },
                           std::chrono::seconds(60)))
        << engine_tail();
  }
  bool network_is(bool up) {
    boost::recursive_mutex::scoped_lock lock(facade->engine->mutex);
    return facade->engine->network_enabled == up;
  }

  // ---- the disk ----

  std::wstring long_path(const std::string& relative) const {
    std::wstring text = check::detail::long_form(root);
    if (!relative.empty()) text += L"\\" + utf8_to_wide(relative);
    for (auto& c : text)
      if (c == L'/') c = L'\\';
    return text;
  }
  // The disk holds the path's last name in exactly this spelling.
  bool spelled_on_disk(const std::string& relative) const {
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW(long_path(relative).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    const auto slash = relative.rfind('/');
    return utf8_to_wide(slash == std::string::npos ? relative : relative.substr(slash + 1)) == found.cFileName;
  }
  static std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  void make_local_folder(const std::string& relative) {
    if (relative.empty()) return;
    make_local_folder(parent_of(relative));
    ::CreateDirectoryW(long_path(relative).c_str(), nullptr);
  }
  void write_local(const std::string& relative, const std::string& bytes, bool append) {
    make_local_folder(parent_of(relative));
    const HANDLE h = ::CreateFileW(long_path(relative).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << relative << ": " << ::GetLastError();
    DWORD written = 0;
    const BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
    ASSERT_TRUE(ok && written == bytes.size()) << relative;
  }
  // The content the scenario last recorded for the path.
  std::string current(const std::string& path) const {
    const auto it = expected.files().find(path);
    return it == expected.files().end() || it->second.empty() ? std::string() : it->second.back();
  }

  // ---- what must survive ----

  // A write on one side while the other side wrote the same path since the last agreement is a
  // conflict: both contents must survive.
  void record_write(const std::string& path, const std::string& content, side where) {
    const auto edit = unseen_edits.find(path);
    const std::string before = edit != unseen_edits.end() ? edit->second.before : current(path);
    unseen_edits[path] = {where, content, before};
    const auto other = touched.find(path);
    if (other != touched.end() && other->second == both) {
      expected.wrote_as_well(path, content);
      return;
    }
    expected.wrote(path, content);
  }
  // A delete on one side of a file the other side edited unseen: the edit survives at its path.
  void removed(const std::string& path, side where) {
    const auto edit = unseen_edits.find(path);
    if (edit != unseen_edits.end() && edit->second.where != where) return;
    expected.deleted(path);
  }
  // A move on one side of a file the other side edited unseen: the edit may follow the move or stay
  // where it was written, and the content before the edit may stay at the new place.
  void moved(const std::string& from, const std::string& to, side where) {
    const auto edit = unseen_edits.find(from);
    expected.moved(from, to);
    if (edit == unseen_edits.end() || edit->second.where == where) return;
    expected.or_at(to, from);
    if (!edit->second.before.empty()) expected.may_keep(to, edit->second.before);
  }
  static constexpr int both = 3;
  void touch(const std::string& path, side where) {
    if (path.empty()) return;
    touched[path] |= where == side::local ? 1 : 2;
  }

  // What the engine's exclusions keep on the disk.
  check::keep_local_test keep_local() const {
    const auto engine = facade ? facade->engine : boost::shared_ptr<core_impl>();
    return [engine](const std::string& relative, bool is_folder) {
      if (!engine) return false;
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      const boost::filesystem::path p(utf8_to_wide(relative));
      return is_folder ? engine->is_excluded_directory(p) : engine->is_excluded_file(p);
    };
  }

  std::string engine_tail() const {
    const std::string text = engine_log();
    return text.size() > 12000 ? text.substr(text.size() - 12000) : text;
  }
  // The engine's own view when it does not settle: its state and the tasks still filed.
  std::string engine_state() const {
    if (!facade || !facade->engine) return {};
    const auto engine = facade->engine;
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    std::string text = "engine state " + std::to_string(engine->internal_state) +
                       ", quota known " + std::to_string(engine->quota_known) +
                       ", pending local status " + std::to_string(engine->pending_local_status->size()) +
                       ", tasks:\n";
    for (const auto& t : *engine->tasks) text += "  " + t->key() + "\n";
    return text;
  }
  std::string report() {
    return engine_state() + "disk:\n" + check::described(check::local_tree(root, keep_local())) + "cloud:\n" +
           check::described(check::cloud_tree_as_local(emulator.tree())) + "watches:\n" + watch_lines() +
           "engine log tail:\n" + engine_tail();
  }
  // The watches of the whole run, begun, failed, overflowed: a change never seen is most often a watch
  // that ended or failed.
  std::string watch_lines() const {
    std::string out;
    std::istringstream lines(engine_log());
    for (std::string line; std::getline(lines, line);)
      for (const char* kind : {"MONITOR listening", "MONITOR add", "MONITOR failure", "MONITOR overflow"})
        if (line.find(kind) != std::string::npos) out += line.substr(0, 400) + "\n";
    return out.size() > 6000 ? out.substr(out.size() - 6000) : out;
  }

  boost::shared_ptr<core_application> facade;
  check::expected_contents expected;
  std::map<std::string, int> touched;
  // Writes since the last agreement: by which side, what, and what the path held before.
  struct unseen_edit {
    side where;
    std::string content;
    std::string before;
  };
  std::map<std::string, unseen_edit> unseen_edits;
  std::map<std::string, HANDLE> held;
  // Cloud renames waiting for their request, and whether the emulator has made each.
  struct rename_state {
    std::mutex mutex;
    bool made = false;
  };
  struct rename_at_request {
    std::string from, to;
    std::shared_ptr<rename_state> state;
  };
  std::vector<rename_at_request> renames_at_request;
  bool cloud_changed = false;
  int markers = 0;
  int settle_seconds = 90;
  double clock_scale = 0.05;
  std::optional<sarvel::test::small_volume> small_disk;
  bool by_deltas = false;
};

}  // namespace sarvel::core::detail::scenarios
