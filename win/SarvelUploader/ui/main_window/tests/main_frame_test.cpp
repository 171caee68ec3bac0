// The hidden frame's part of the control pipe and of the later starts: its
// window carries the pipe server from WM_CREATE to WM_DESTROY, the
// companions' requests reach the service layer and, through the core, the
// emulator; the messages a later start posts are answered.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/state/disk_info.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::ui::pump_until;
using Bytes = std::vector<unsigned char>;

// One request on a connection of its own, as a companion sends it; empty when no answer came.
Bytes Exchange(const Bytes& request) {
  const std::wstring name = ControlPipe::GetPipeName();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 30 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(name.c_str(), 2000);
  }
  if (pipe == INVALID_HANDLE_VALUE) return Bytes();
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD written = 0;
  Bytes answer(65536);
  DWORD read = 0;
  if (!::WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
      !::ReadFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr))
    read = 0;
  ::CloseHandle(pipe);
  answer.resize(read);
  return answer;
}

Bytes Serialized(const ControlPipe::PipeMessageData& message) {
  Bytes bytes(65536);
  std::size_t capacity = bytes.size();
  if (!message.Serialize(bytes.data(), capacity)) return Bytes();
  bytes.resize(capacity);
  return bytes;
}

// The exchange runs beside the GUI thread, which keeps pumping for the frame.
Bytes ExchangeWhilePumping(const Bytes& request) {
  auto answer = std::async(std::launch::async, [request] { return Exchange(request); });
  EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(120)));
  return answer.get();
}

bool ReadyEventSignalled() {
  const HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
  const bool signalled = ready && ::WaitForSingleObject(ready, 0) == WAIT_OBJECT_0;
  if (ready) ::CloseHandle(ready);
  return signalled;
}

class FrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    sarvel::test::cloud_account account;
    account.login = "ann";
    account.password = "pw";
    account.uid = "4001";
    account.token = "tok-frame";
    account.unlimited_upload = true;
    emulator.tree().add_account(account);
    emulator.tree().put_file("a.txt", "12345");
    UploaderHolder::SetCoreFactory([this](const fs::path& folder, bool) {
      return sarvel::core::detail::make_emulated_facade(emulator, folder);
    });
    sync_folder = temp.path() / L"Sync Ann";
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync_folder.wstring());
  }
  void TearDown() override {
    UploaderHolder::SetCoreFactory([](const fs::path& folder, bool test_mode) {
      return sarvel::core::detail::core_application::create(folder, test_mode);
    });
    RemoveState();
  }
  static void RemoveState() {
    boost::system::error_code ignored;
    const fs::path folder = Settings::GetSettingsFolder();
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
      fs::remove_all(it->path(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorin");
  }
  void SignInAndSync(CMainFrame& frame) {
    frame.OnLoggedIn("tok-frame", "4001", "ann");
    const fs::path synced = sync_folder / L"a.txt";
    ASSERT_TRUE(pump_until([&] { return frame.GetSyncedCloudPath(synced.wstring(), nullptr, nullptr); },
                           std::chrono::seconds(120)))
        << "a.txt was never synced";
  }

  static std::string UserLog() {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  fs::path sync_folder;
};

TEST_F(FrameTest, WindowCarriesThePipeServerFromCreateToDestroy) {
  {
    CMainFrame frame;
    EXPECT_FALSE(frame.GetPipeServer());
    const HWND window = frame.Create();
    ASSERT_TRUE(window);
    ASSERT_TRUE(frame.GetPipeServer());
    wchar_t class_name[256] = {};
    ::GetClassNameW(window, class_name, 256);
    EXPECT_STREQ(WindowNames::MainFrameClassName, class_name);
    // The owner is ready at once; the server once its eight instances wait.
    EXPECT_TRUE(pump_until(&ReadyEventSignalled, std::chrono::seconds(60)));
    // A companion's request is answered by this window's server and its overlay manager.
    const ControlPipe::MessageWithPath overlay(ControlPipe::ShellOverlay, (temp.path() / L"elsewhere.txt").wstring());
    const Bytes answer = ExchangeWhilePumping(Serialized(overlay));
    ControlPipe::MessageWithPath state;
    ASSERT_TRUE(state.Parse(answer.data(), answer.size()));
    EXPECT_EQ(L"0", state.text);
    ::DestroyWindow(window);
    EXPECT_FALSE(frame.GetPipeServer());
    EXPECT_FALSE(ReadyEventSignalled());
    // Released with the window: the pipe name is gone.
    const HANDLE pipe = ::CreateFileW(ControlPipe::GetPipeName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe);
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
  }
}

TEST_F(FrameTest, PipePublicLinkAndScreenshotReachTheCloud) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  SignInAndSync(frame);

  // The shell extension's copy-link item on a synced file; the pipe asks for a
  // regular file, so its local copy is made with the cloud's content where the
  // core has not written it yet.
  const fs::path local = sync_folder / L"a.txt";
  if (!fs::is_regular_file(local)) std::ofstream(local.string(), std::ios::binary) << "12345";
  ControlPipe::PublicLinkRequest link(local.wstring());
  EXPECT_FALSE(ExchangeWhilePumping(Serialized(link)).empty());
  EXPECT_TRUE(pump_until(
      [&] {
        const auto entry = emulator.tree().find("a.txt");
        return entry && !entry->public_url.empty();
      },
      std::chrono::seconds(120)))
      << "a.txt was never published; link balloons: " << frame.GetBalloonDisplayer().LinkBalloons().size()
      << "; gui.log:\n" << UserLog();

  // The screenshot editor's saved picture goes into the account's screenshots folder.
  const fs::path shot = temp.path() / L"shot 1.png";
  std::ofstream(shot.string(), std::ios::binary) << "png bytes";
  ASSERT_TRUE(pump_until([&] { const auto disk = frame.GetDiskInfo();
    return disk && disk->screenshots_folder().has_value(); },
                         std::chrono::seconds(60)));
  ControlPipe::StoreScreenshotRequest store;
  store.path = shot.wstring();
  store.editorFlag = true;
  const Bytes answer = ExchangeWhilePumping(Serialized(store));
  ControlPipe::StoreScreenshotResponse accepted;
  ASSERT_TRUE(accepted.Parse(answer.data(), answer.size()));
  EXPECT_TRUE(accepted.accepted);
  EXPECT_TRUE(pump_until([&] { return static_cast<bool>(emulator.tree().find("Screenshots/shot 1.png")); },
                         std::chrono::seconds(120)))
      << "the screenshot never reached the screenshots folder";
  ::DestroyWindow(frame.GetWindow());
}

TEST_F(FrameTest, LaterStartsMessagesAreAnswered) {
  CMainFrame frame;
  const HWND window = frame.Create();
  ASSERT_TRUE(window);
  // Without a login there is no main window to show.
  ::SendMessageW(window, WindowNames::ShowMainWindow, 0, 0);
  EXPECT_TRUE(frame.GetMainWindows().empty());
  SignInAndSync(frame);
  ::SendMessageW(window, WindowNames::ShowMainWindow, 0, 0);
  EXPECT_TRUE(pump_until([&] { return !frame.GetMainWindows().empty(); }, std::chrono::seconds(60)));

  // A log-out asked for by a later start: the core stops, the login is forgotten, the frame stays.
  ::SendMessageW(window, WindowNames::ExternalLogout, 0, 0);
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_FALSE(frame.IsCoreStarted());
  EXPECT_EQ("", Settings::SettingsManager::Instance().LastAuth.LastUserID.Get());
  ::DestroyWindow(window);
}

}  // namespace
