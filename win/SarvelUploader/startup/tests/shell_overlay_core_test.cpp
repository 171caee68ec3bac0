// The shell extension's questions answered from a running core: the real
// facade started on its sync folder against the emulator, its overlay cache
// behind the overlay manager and its sync switch behind the pipe, asked
// through the pipe one request per connection as the extension asks.
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/shell_overlay_manager.hpp"

#include "core/engine/tests/facade_fixture.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

Bytes Frame(std::uint32_t code, const std::wstring& text) {
  Bytes bytes(ControlPipe::MaxFrameSize);
  std::size_t size = bytes.size();
  if (!ControlPipe::WriteFrame(bytes.data(), size, text, code)) return Bytes();
  bytes.resize(size);
  return bytes;
}

// One request on a connection of its own; empty when the pipe cannot be had.
Bytes Ask(const Bytes& request) {
  const std::wstring name = ControlPipe::GetPipeName();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 100 && pipe == INVALID_HANDLE_VALUE; ++tries) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (::GetLastError() != ERROR_PIPE_BUSY) return Bytes();
    ::WaitNamedPipeW(name.c_str(), 20000);
  }
  if (pipe == INVALID_HANDLE_VALUE) return Bytes();
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  Bytes answer(ControlPipe::MaxFrameSize);
  DWORD written = 0, read = 0;
  const bool ok = ::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) &&
                  ::ReadFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr);
  ::CloseHandle(pipe);
  answer.resize(ok ? read : 0);
  return answer;
}

// The state text the extension reads for a path.
std::wstring OverlayOf(const fs::path& path) {
  const Bytes answer = Ask(Frame(ControlPipe::ShellOverlay, path.wstring()));
  std::uint32_t code = 0;
  std::wstring text;
  if (!ControlPipe::ReadFrame(answer.data(), answer.size(), code, text) || code != ControlPipe::ShellOverlay)
    return L"<no answer>";
  return text;
}

// The holder's side: only the telemetry counts of the switch are expected.
class CountingOwner : public ControlPipe::IServerOwner {
public:
  void OnPipePublicLink(const std::wstring&) override { Unexpected(); }
  void OnPipeUploadLogs(const std::wstring&) override { Unexpected(); }
  void StoreScreenshot(const std::wstring&, bool, bool) override { Unexpected(); }
  void OnPromoDialogResult(int) override { Unexpected(); }
  void OnAreaPromoDialogResult(int) override { Unexpected(); }
  void ShowAboutDialog(int) override { Unexpected(); }
  void ShowCopiedBalloon() override { Unexpected(); }
  void CountEvent(int id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_.push_back(id);
  }
  std::vector<int> Counted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
  }

private:
  static void Unexpected() { ADD_FAILURE() << "a GUI job for a request the test never sent"; }
  std::mutex mutex_;
  std::vector<int> counted_;
};

class ShellOverlayOfARunningCore : public sarvel::core::detail::facade_fixture {
protected:
  void SetUp() override {
    // Explorer is not there: the manager's notices go nowhere.
    ShellOverlayManager::SetNotifySink([](LONG, UINT, const std::wstring&) {});
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(root.wstring());
    // The sync's own transfers reach the emulator.
    hold_downloads = false;
  }
  void TearDown() override {
    server.reset();
    if (started) manager.Stop();
    emulator.clear_faults();
    emulator.release_held_answers();
    if (facade) facade->reset();
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(L"");
    ShellOverlayManager::SetNotifySink(nullptr);
  }

  void StartAll() {
    facade = make_facade();
    // Only the states the shell is told are checked, not when they come: the
    // engine's pauses between them run at a tenth, and so does the operations
    // list's own spacing, or every index read waits out the product's 5 s.
    facade->engine->test_clock_scale = 0.1;
    facade->operations_timing.list_spacing /= 10;
    facade->operations_timing.poll_period /= 10;
    facade->configure(start_values());
    facade->set_event_handler(boost::make_shared<sarvel::core::detail::recording_handler>());
    ASSERT_TRUE(sarvel::core::detail::migrate_emulated_state_files(facade, root));
    ASSERT_EQ(sarvel::core::detail::core_application::application_state_started, facade->start(true, true));
    manager.Start(facade->overlay_cache());
    started = true;
    server = std::make_unique<ControlPipe::Server>(nullptr, &owner, &manager, facade);
    ASSERT_TRUE(server->Start());
    server->SetOwnerReady();
    HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
    ASSERT_TRUE(ready && ::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0);
    ::CloseHandle(ready);
  }

  // Waits with a deadline a loaded machine meets; the last answer tells on failure.
  bool WaitForOverlay(const fs::path& path, const std::wstring& state, std::wstring& last) {
    return wait_until([&] { return (last = OverlayOf(path)) == state; }, 180s);
  }

  static void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file.c_str(), std::ios::binary) << bytes;
  }

  CountingOwner owner;
  ShellOverlayManager manager;
  bool started = false;
  boost::shared_ptr<sarvel::core::detail::core_application> facade;
  std::unique_ptr<ControlPipe::Server> server;
};

TEST_F(ShellOverlayOfARunningCore, SyncedStalledAndSwitchedOffThroughThePipe) {
  emulator.tree().make_folder("Album");
  emulator.tree().put_file("Album/inside.jpg", "a picture kept in the cloud");
  Write(root / L"synced.txt", "synced");
  // Every upload of this one file waits for its answer until the test lets it go.
  sarvel::test::fault held;
  held.kind = sarvel::test::fault::hold;
  held.method = "PUT";
  held.times = 0;
  emulator.script_fault("/disk/stalled.bin", held);
  StartAll();

  std::wstring last;
  // Uploaded and in the cloud: synced.
  ASSERT_TRUE(WaitForOverlay(root / L"synced.txt", L"2", last)) << "last answer " << last << "\n" << engine_log();
  EXPECT_TRUE(emulator.tree().content("synced.txt"));

  // Its upload held by the emulator: syncing, for as long as it is held.
  Write(root / L"stalled.bin", "stalled");
  ASSERT_TRUE(wait_until([&] { return emulator.held_answers() > 0; }, 180s)) << engine_log();
  ASSERT_TRUE(WaitForOverlay(root / L"stalled.bin", L"4", last)) << "last answer " << last;
  EXPECT_EQ(L"4", OverlayOf(root / L"stalled.bin"));
  emulator.clear_faults();
  emulator.release_held_answers();
  ASSERT_TRUE(WaitForOverlay(root / L"stalled.bin", L"2", last)) << "last answer " << last << "\n" << engine_log();

  // Switched off through the pipe: the local copy goes, the cloud keeps it.
  ASSERT_TRUE(wait_until([&] { return fs::exists(root / L"Album" / L"inside.jpg"); }, 180s)) << engine_log();
  ASSERT_TRUE(WaitForOverlay(root / L"Album" / L"inside.jpg", L"2", last)) << "last answer " << last;
  // StopSync answers the failure reply although it did its work: the extension relies on it.
  EXPECT_EQ(Bytes{0x00}, Ask(Frame(ControlPipe::StopSync, (root / L"Album").wstring())));
  EXPECT_EQ((std::vector<int>{20364, 20360}), owner.Counted());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root / L"Album"); }, 180s)) << engine_log();
  EXPECT_TRUE(emulator.tree().content("Album/inside.jpg"));
  EXPECT_TRUE(fs::exists(root / L"synced.txt"));
}

}  // namespace
