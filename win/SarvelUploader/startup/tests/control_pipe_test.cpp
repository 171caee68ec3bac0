#include "win/SarvelUploader/startup/control_pipe_client.hpp"
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"
#include "win/SarvelUploader/startup/control_pipe_server.hpp"
#include "win/SarvelUploader/startup/crash_handler.hpp"
#include "win/SarvelUploader/startup/pipes.hpp"

#include "core/engine/synchronization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/invoker_frame_window.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sarvel::test::ui::pump_until;
using PipeBytes = std::vector<unsigned char>;

PipeBytes PeerFrame(std::uint32_t code, const std::wstring& text) {
  PipeBytes bytes(2 * text.size() + 10, 0);
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &size, 4);
  std::memcpy(bytes.data() + 4, &code, 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[8 + 2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    bytes[9 + 2 * i] = static_cast<unsigned char>(text[i] >> 8);
  }
  return bytes;
}

const std::wstring ArchiveHead = L"22 serialization::archive 14";

std::wstring AnswerText(const PipeBytes& answer) {
  std::uint32_t code = 0;
  std::wstring text;
  if (!ControlPipe::ReadFrame(answer.data(), answer.size(), code, text)) return L"<no frame>";
  return text;
}

std::uint32_t AnswerCode(const PipeBytes& answer) {
  return answer.size() < 8 ? 0xFFFFFFFF : answer[4] | answer[5] << 8 | answer[6] << 16 | std::uint32_t(answer[7]) << 24;
}

const PipeBytes FailureReply = {0x00};

// The companion programs are built beside this one.
std::wstring PeerPath() { return Util::GetExecutableFolder() + L"pipe_peer.exe"; }

// A client connection of the test: blocking calls, run off the GUI thread.
class Connection {
public:
  Connection() {
    const std::wstring name = ControlPipe::GetPipeName();
    for (int tries = 0; tries < 100 && pipe_ == INVALID_HANDLE_VALUE; ++tries) {
      pipe_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(name.c_str(), 20000);
      else if (pipe_ == INVALID_HANDLE_VALUE) break;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_ != INVALID_HANDLE_VALUE) ::SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
  }
  ~Connection() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
  }
  bool open() const { return pipe_ != INVALID_HANDLE_VALUE; }
  bool Write(const PipeBytes& bytes) {
    DWORD written = 0;
    return ::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  PipeBytes Read() {
    PipeBytes answer(65536);
    DWORD read = 0;
    if (!::ReadFile(pipe_, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr)) return PipeBytes();
    answer.resize(read);
    return answer;
  }
  PipeBytes Ask(const PipeBytes& request) { return Write(request) ? Read() : PipeBytes(); }

private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// Runs the work on a thread of its own while this thread, the GUI thread,
// keeps dispatching: the server's jobs and telemetry counts come here.
template <typename Work>
auto OffGuiThread(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(pump_until([&] { return result.wait_for(0ms) == std::future_status::ready; }, 60000ms));
  return result.get();
}

PipeBytes Ask(const PipeBytes& request) {
  return OffGuiThread([request] {
    Connection connection;
    return connection.open() ? connection.Ask(request) : PipeBytes();
  });
}

struct FrameWindow : InvokerFrameWindow {
  FrameWindow() : InvokerFrameWindow(L"SarvelPipeTestFrame") {}
};

// The holder's side: what the jobs did, as the GUI thread saw it.
class RecordingOwner : public ControlPipe::IServerOwner {
public:
  void OnPipePublicLink(const std::wstring& path) override { Add(L"PublicLink " + path); }
  void OnPipeUploadLogs(const std::wstring& path) override { Add(L"UploadLogs " + path); }
  void StoreScreenshot(const std::wstring& path, bool publish, bool after_copy) override {
    Add(L"StoreScreenshot " + path + L" " + std::to_wstring(publish) + std::to_wstring(after_copy));
  }
  void OnPromoDialogResult(int result) override { Add(L"Promo " + std::to_wstring(result)); }
  void OnAreaPromoDialogResult(int result) override { Add(L"AreaPromo " + std::to_wstring(result)); }
  void ShowAboutDialog(int source) override { Add(L"About " + std::to_wstring(source)); }
  void ShowCopiedBalloon() override { Add(L"Copied"); }
  // As telemetry counts: on the GUI thread, and the caller waits for it.
  void CountEvent(int id) override {
    if (count_started) count_started();
    GUIThreadInvoker::Invoke([this, id] { Add(L"Count " + std::to_wstring(id)); });
  }

  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  std::function<void()> count_started;

private:
  void Add(const std::wstring& call) {
    EXPECT_EQ(gui_thread_, ::GetCurrentThreadId()) << "a job ran off the GUI thread";
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  const DWORD gui_thread_ = ::GetCurrentThreadId();
  std::mutex mutex_;
  std::vector<std::wstring> calls_;
};

class RecordingOverlays : public ControlPipe::IOverlayStateSource {
public:
  int GetOverlayState(const std::wstring& path) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(path);
    return 2;
  }
  std::mutex mutex;
  std::vector<std::wstring> asked;
};

using sarvel::core::detail::aggregate_sync_state;

// The core's switch as the requests see it: answers by cloud path and
// records the changes asked for.
struct SyncIo {
  boost::asio::io_service io;
};

class RecordingSync : private SyncIo, public sarvel::core::detail::synchronization {
public:
  RecordingSync() : synchronization(SyncIo::io) {}
  void enable() override {}
  void disable() override {}
  bool is_enabled() override { return true; }
  boost::shared_ptr<sarvel::core::detail::core_impl::sync_status> status() override { return nullptr; }
  boost::shared_ptr<sarvel::core::detail::synchronization_state> state() override { return nullptr; }
  aggregate_sync_state aggregate_state(const std::vector<std::string>& urls, bool check_local) override {
    std::lock_guard<std::mutex> lock(mutex);
    queried.push_back(urls);
    EXPECT_FALSE(check_local);
    aggregate_sync_state answer;
    for (const std::string& url : urls) {
      if (url.find("ynced") != std::string::npos) answer.has_partial = 1;
      if (url.find("cloud") != std::string::npos) answer.has_unsynced = 1;
    }
    return answer;
  }
  std::int32_t set_sync(const std::string& url, bool on) override {
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back((on ? "on " : "off ") + url);
    return 1;
  }
  std::int32_t path_state(const std::string&) override { return 1; }
  std::int32_t invert_sync(const std::string&, bool) override { return 1; }
  boost::filesystem::path local_path_of_url(const std::string&, bool) override { return {}; }
  std::string url_of_local_path(const boost::filesystem::path&) override { return {}; }
  void refresh_local_path(const boost::filesystem::path&, bool) override {}
  void rescan_cloud_path(const std::string&) override {}

  std::mutex mutex;
  std::vector<std::vector<std::string>> queried;
  std::vector<std::string> changes;
};

// A running server on a fresh sync folder, with the GUI thread here.
class ControlPipeServer : public ::testing::Test {
protected:
  void SetUp() override {
    sync_folder = (folder.path() / L"Sarvel").wstring();
    boost::filesystem::create_directories(sync_folder);
    Settings::SettingsManager::Instance().User.SyncFolder.Assign(sync_folder);
    Settings::SettingsManager::Instance().User.NotifyListeners();
    sync = boost::make_shared<RecordingSync>();
  }
  void TearDown() override {
    server.reset();
    invoker.reset();
  }

  void Start(bool with_sync = true) {
    auto source = [this, with_sync]() -> boost::shared_ptr<sarvel::core::detail::synchronization> {
      if (with_sync) return sync;
      return nullptr;
    };
    server = std::make_unique<ControlPipe::Server>(frame.get(), &owner, &overlays, source);
    ASSERT_TRUE(server->Start());
    server->SetOwnerReady();
    ASSERT_TRUE(WaitReady(server.get()));
  }
  static bool WaitReady(ControlPipe::Server*) {
    HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
    const bool signalled = ready && ::WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0;
    if (ready) ::CloseHandle(ready);
    return signalled;
  }
  std::vector<std::wstring> CallsAfterJobs(std::size_t count) {
    pump_until([&] { return owner.Calls().size() >= count; }, 30000ms);
    sarvel::test::ui::pump_pending();
    return owner.Calls();
  }

  sarvel::test::temp_folder folder;
  std::wstring sync_folder;
  FrameWindow frame;
  std::unique_ptr<GUIThreadInvoker> invoker{new GUIThreadInvoker(frame.get())};
  RecordingOwner owner;
  RecordingOverlays overlays;
  boost::shared_ptr<RecordingSync> sync;
  std::unique_ptr<ControlPipe::Server> server;
};

TEST_F(ControlPipeServer, AnswersEachCodeAsThePeersExpect) {
  Start();
  const std::wstring file = (folder.path() / L"shot.png").wstring();
  std::ofstream(file.c_str()) << "png";
  const struct {
    const char* name;
    PipeBytes request;
    std::uint32_t code;
    std::wstring text;
  } cases[] = {
      {"ShareSync", PeerFrame(0x9017, ArchiveHead + L" 1 a\n"), 0x9017, ArchiveHead + L" 0 0 \n"},
      {"UnshareSync", PeerFrame(0x9018, ArchiveHead + L" 1 a\n"), 0x9017, ArchiveHead + L" 2\n"},
      {"GetPublicLink", PeerFrame(0x9019, ArchiveHead + L" 1 a\n"), 0x9019, ArchiveHead + L" 0 \n"},
      {"StoreScreenshot", PeerFrame(0x901B, ArchiveHead + L" " + std::to_wstring(file.size()) + L" " + file + L" 1 1 0\n"),
       0, ArchiveHead + L" 1\n"},
      {"StoreScreenshot of no file", PeerFrame(0x901B, ArchiveHead + L" 9 C:\\none.x 1 1 0\n"), 0, ArchiveHead + L" 0\n"},
      {"generic echo", PeerFrame(0x9014, L"any text"), 0x9014, L"any text"},
      {"ShowAbout", PeerFrame(0x9011, L"x"), 0x9011, L"x"},
      {"Promo 7", PeerFrame(0x900F, L"7"), 0x900F, L"7"},
      {"Promo blank", PeerFrame(0x900F, L"  "), 0x900F, L"  "},
      {"AreaPromo x", PeerFrame(0x9010, L"x"), 0x9010, L"x"},
      {"Copied", PeerFrame(0x9013, L""), 0x9013, L""},
      {"StartSync", PeerFrame(0x9020, sync_folder + L"\\a"), 0x9020, L"0"},
  };
  for (const auto& c : cases) {
    const PipeBytes answer = Ask(c.request);
    EXPECT_EQ(c.code, AnswerCode(answer)) << c.name;
    EXPECT_EQ(c.text, AnswerText(answer)) << c.name;
  }
  const auto calls = CallsAfterJobs(8);
  const std::vector<std::wstring> expected = {
      L"StoreScreenshot " + file + L" 10", L"About 0", L"Promo 7", L"Promo 2", L"AreaPromo 0", L"Copied",
      L"Count 20363", L"Count 20360"};
  EXPECT_EQ(expected, calls);
  // The failure reply, whatever the work was.
  for (const auto& request : {PeerFrame(0x9021, sync_folder + L"\\a"), PeerFrame(0x901D, ArchiveHead + L" 1 a\n"),
                              PeerFrame(0x9003, ArchiveHead + L" 1 a\n")})
    EXPECT_EQ(FailureReply, Ask(request));
}

PipeBytes Cut(PipeBytes bytes) {
  bytes.pop_back();
  return bytes;
}

TEST_F(ControlPipeServer, RefusesHostileFramesWithTheFailureReply) {
  Start();
  PipeBytes odd = PeerFrame(0x901E, L"C:\\a");
  odd[0] = 13;
  PipeBytes unterminated = PeerFrame(0x9014, L"ab");
  unterminated.back() = 1;
  PipeBytes past = PeerFrame(0x9014, L"ab");
  past[0] = 200;
  PipeBytes giant = PeerFrame(0x9014, L"");
  giant[3] = 0x80;
  const struct {
    const char* name;
    PipeBytes request;
  } cases[] = {
      {"one byte", {0x01}},
      {"seven bytes", {10, 0, 0, 0, 0x14, 0x90, 0}},
      {"nine bytes", {10, 0, 0, 0, 0x14, 0x90, 0, 0, 0}},
      {"odd size", odd},
      {"no final 0x0000", unterminated},
      {"size past the bytes", past},
      {"size 2^31", giant},
      {"StoreScreenshot as 0x901C is generic, echoed", {}},
      {"archive of version 15", PeerFrame(0x9017, L"22 serialization::archive 15 1 a\n")},
      {"bad signature", PeerFrame(0x9019, L"22 serialization::archivX 14 1 a\n")},
      {"length past the end", PeerFrame(0x901D, ArchiveHead + L" 50 a\n")},
      {"negative length", PeerFrame(0x9018, ArchiveHead + L" -1 a\n")},
      {"flag 2", PeerFrame(0x901B, ArchiveHead + L" 1 a 0 2 0\n")},
      {"QuerySyncConfigState cut", Cut(PeerFrame(0x901F, L"C:\\a"))},
      {"echo too long for an answer", PeerFrame(0x9014, std::wstring(5000, L'x'))},
  };
  for (const auto& c : cases) {
    if (c.request.empty()) continue;
    EXPECT_EQ(FailureReply, Ask(c.request)) << c.name;
  }
  // Nothing was handed on, and the server still serves.
  EXPECT_EQ(std::vector<std::wstring>(), CallsAfterJobs(0));
  EXPECT_EQ(L"x", AnswerText(Ask(PeerFrame(0x9014, L"x"))));
  // A client that connects and sends nothing, and one that vanishes mid-message.
  OffGuiThread([] {
    { Connection idle; }
    Connection cut;
    PipeBytes half = PeerFrame(0x9014, std::wstring(6000, L'y'));
    half.resize(8192);
    cut.Write(half);
    return 0;
  });
  EXPECT_EQ(L"still", AnswerText(Ask(PeerFrame(0x9014, L"still"))));
}

TEST_F(ControlPipeServer, ChecksThePathsOfRequests) {
  Start();
  const std::wstring inside = sync_folder + L"\\docs";
  boost::filesystem::create_directories(inside);
  const std::wstring file = inside + L"\\a.txt";
  std::ofstream(file.c_str()) << "a";
  std::wstring upper = sync_folder;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  const struct {
    const char* name;
    std::wstring path;
    std::wstring state;
    std::wstring asked;
  } overlays_cases[] = {
      {"inside", file, L"2", file},
      {"inside, other case", upper + L"\\docs\\a.txt", L"2", upper + L"\\docs\\a.txt"},
      {"dots resolved", sync_folder + L"\\docs\\.\\..\\docs\\a.txt", L"2", file},
      {"climbing out", sync_folder + L"\\..\\x", L"0", L""},
      {"outside", (folder.path() / L"other").wstring(), L"0", L""},
      {"device form", L"\\\\.\\pipe\\x", L"0", L""},
      {"NT form", L"\\\\?\\GLOBALROOT\\Device\\x", L"0", L""},
      {"volume form", L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x", L"0", L""},
      {"relative", L"docs\\a.txt", L"0", L""},
  };
  for (const auto& c : overlays_cases) {
    {
      std::lock_guard<std::mutex> lock(overlays.mutex);
      overlays.asked.clear();
    }
    const PipeBytes answer = Ask(PeerFrame(0x901E, c.path));
    EXPECT_EQ(0x901Eu, AnswerCode(answer)) << c.name;
    EXPECT_EQ(c.state, AnswerText(answer)) << c.name;
    std::lock_guard<std::mutex> lock(overlays.mutex);
    EXPECT_EQ(c.asked.empty() ? std::vector<std::wstring>() : std::vector<std::wstring>{c.asked}, overlays.asked)
        << c.name;
  }
  // A text longer than any path gives 0 before anything is asked.
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x901E, L"C:\\" + std::wstring(40000, L'a')))));
  EXPECT_TRUE(overlays.asked.empty());

  // Sync requests: the folder's case does not matter, the rest goes on as given.
  const std::wstring list = upper + L"\\Synced\n" + sync_folder + L"\\cloud\\Deep\nrelative\\x\n" + sync_folder +
                            L"\\..\\x\n" + sync_folder + L"\\.\\y\n\\\\?\\C:\\z\n" + (folder.path() / L"out").wstring();
  EXPECT_EQ(L"3", AnswerText(Ask(PeerFrame(0x901F, list))));
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x901F, (folder.path() / L"out").wstring()))));
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x9020, list))));
  EXPECT_EQ(FailureReply, Ask(PeerFrame(0x9021, sync_folder + L"\\cloud")));
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Synced", "cloud/Deep"}}), sync->queried);
    EXPECT_EQ((std::vector<std::string>{"on Synced", "on cloud/Deep", "off cloud"}), sync->changes);
  }

  // Uploads: a regular file by an absolute plain path; PublicLink also a folder of the sync folder.
  const std::wstring report = Util::GetTempFolder() + L"sarvel-report-test.zip";
  std::ofstream(report.c_str()) << "zip";
  const std::wstring elsewhere = (folder.path() / L"report.zip").wstring();
  std::ofstream(elsewhere.c_str()) << "zip";
  auto path_record = [](std::uint32_t code, const std::wstring& path) {
    return PeerFrame(code, ArchiveHead + L" " + std::to_wstring(path.size()) + L" " + path + L"\n");
  };
  owner.Clear();
  for (const std::wstring& path : {file, inside, folder.path().wstring(), inside + L"\\..\\docs\\a.txt",
                                   std::wstring(L"docs\\a.txt"), L"\\\\?\\" + file})
    EXPECT_EQ(FailureReply, Ask(path_record(0x901D, path)));
  for (const std::wstring& path : {report, elsewhere, inside})
    EXPECT_EQ(FailureReply, Ask(path_record(0x9003, path)));
  const auto calls = CallsAfterJobs(3);
  EXPECT_EQ((std::vector<std::wstring>{L"PublicLink " + file, L"PublicLink " + inside, L"UploadLogs " + report}),
            calls);
  ::DeleteFileW(report.c_str());
}

TEST_F(ControlPipeServer, WithoutTheCoresSwitchNothingChanges) {
  Start(false);
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x901F, sync_folder + L"\\a"))));
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x9020, sync_folder + L"\\a"))));
  EXPECT_EQ(FailureReply, Ask(PeerFrame(0x9021, sync_folder + L"\\a")));
  EXPECT_EQ((std::vector<std::wstring>{L"Count 20363", L"Count 20360", L"Count 20364", L"Count 20360"}),
            CallsAfterJobs(4));
}

TEST_F(ControlPipeServer, ANewSyncFolderCountsFromTheNextRequest) {
  Start();
  EXPECT_EQ(L"1", AnswerText(Ask(PeerFrame(0x901F, sync_folder + L"\\synced"))));
  const std::wstring moved = (folder.path() / L"Moved").wstring();
  Settings::SettingsManager::Instance().User.SyncFolder.Assign(moved);
  EXPECT_EQ(L"1", AnswerText(Ask(PeerFrame(0x901F, sync_folder + L"\\synced")))) << "not saved yet";
  Settings::SettingsManager::Instance().User.NotifyListeners();
  EXPECT_EQ(L"0", AnswerText(Ask(PeerFrame(0x901F, sync_folder + L"\\synced"))));
  EXPECT_EQ(L"1", AnswerText(Ask(PeerFrame(0x901F, moved + L"\\synced"))));
  EXPECT_EQ(moved, server->GetSyncFolder());
}

TEST_F(ControlPipeServer, ServesEightClientsAtOnceAndTheNinthAfterWaiting) {
  Start();
  // Eight connections held open, each with a request answered.
  std::vector<std::unique_ptr<Connection>> held;
  OffGuiThread([&held] {
    for (int i = 0; i < 8; ++i) {
      held.push_back(std::make_unique<Connection>());
      EXPECT_TRUE(held.back()->open());
      EXPECT_EQ(L"held", AnswerText(held.back()->Ask(PeerFrame(0x9014, L"held"))));
    }
    return 0;
  });
  // The ninth waits in WaitNamedPipeW until one of the eight leaves.
  std::atomic<bool> ninth_answered{false};
  auto ninth = std::async(std::launch::async, [&ninth_answered] {
    Connection connection;
    const bool ok = connection.open() && AnswerText(connection.Ask(PeerFrame(0x9014, L"ninth"))) == L"ninth";
    ninth_answered = ok;
    return ok;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ninth_answered) << "all eight instances are taken";
  held.front().reset();
  EXPECT_TRUE(pump_until([&] { return ninth.wait_for(0ms) == std::future_status::ready; }, 60000ms));
  EXPECT_TRUE(ninth.get());
  // Several requests on one connection, and one longer than a read.
  OffGuiThread([&held] {
    Connection& connection = *held.back();
    EXPECT_EQ(L"one", AnswerText(connection.Ask(PeerFrame(0x9014, L"one"))));
    EXPECT_EQ(L"two", AnswerText(connection.Ask(PeerFrame(0x9014, L"two"))));
    PipeBytes large = PeerFrame(0x901F, std::wstring(3000, L'a') + L"\n" + std::wstring(3000, L'b'));
    EXPECT_GT(large.size(), 8192u);
    EXPECT_EQ(L"0", AnswerText(connection.Ask(large)));
    EXPECT_EQ(L"three", AnswerText(connection.Ask(PeerFrame(0x9014, L"three"))));
    return 0;
  });
  // A message growing past 1 MiB costs only its own connection.
  OffGuiThread([&held] {
    Connection huge;
    PipeBytes bytes = PeerFrame(0x9014, std::wstring((1 << 19) + 16, L'z'));
    huge.Write(bytes);
    EXPECT_EQ(PipeBytes(), huge.Read()) << "disconnected, no answer";
    EXPECT_EQ(L"after", AnswerText(held[1]->Ask(PeerFrame(0x9014, L"after"))));
    return 0;
  });
  held.clear();
}

TEST_F(ControlPipeServer, PeerProgramsAtOnceAndAFuzzLoop) {
  Start();
  const std::wstring peer = PeerPath();
  auto run = [&peer](const std::wstring& arguments) {
    return OffGuiThread([&] {
      STARTUPINFOW startup{sizeof startup};
      PROCESS_INFORMATION process{};
      std::wstring line = L"\"" + peer + L"\" " + arguments;
      if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return DWORD(100);
      ::WaitForSingleObject(process.hProcess, 120000);
      DWORD code = 101;
      ::GetExitCodeProcess(process.hProcess, &code);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
      return code;
    });
  };
  EXPECT_EQ(0u, run(L"many 12 \"" + sync_folder + L"\\a\""));
  EXPECT_EQ(0u, run(L"fuzz 17 400"));
  const std::wstring answer = (folder.path() / L"answer.txt").wstring();
  EXPECT_EQ(0u, run(L"frame \"" + answer + L"\" 9017 \"" + ArchiveHead + L" 1 a\""));
  EXPECT_EQ("4e00000017900000" + std::string(), sarvel::test::temp_folder::read_file(answer).substr(0, 16));
  EXPECT_EQ(0u, run(L"raw \"" + answer + L"\" 0b000000"));
  EXPECT_EQ("00", sarvel::test::temp_folder::read_file(answer));
}

TEST_F(ControlPipeServer, TheReadyEventWaitsForOwnerAndInstancesInEitherOrder) {
  for (const bool owner_first : {true, false}) {
    server = std::make_unique<ControlPipe::Server>(frame.get(), &owner, &overlays,
                                                   ControlPipe::Server::SyncSource());
    HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
    ASSERT_TRUE(ready);
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(ready, 0)) << owner_first;
    if (owner_first) {
      server->SetOwnerReady();
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(ready, 0)) << "instances not made yet";
      ASSERT_TRUE(server->Start());
    } else {
      ASSERT_TRUE(server->Start());
      EXPECT_TRUE(sarvel::test::wait_until([&] { return Ask(PeerFrame(0x9014, L"x")).size() > 1; }, 30000ms));
      EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(ready, 0)) << "the owner is not ready";
      server->SetOwnerReady();
    }
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready, 30000)) << owner_first;
    server.reset();
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(ready, 0)) << "reset by the destructor";
    ::CloseHandle(ready);
  }
}

// StopSync counts telemetry on the GUI thread and waits for it; the GUI
// thread destroys the server meanwhile. The destructor must let the count
// through instead of waiting for a thread that waits for it.
TEST_F(ControlPipeServer, DestroyedWithAStopSyncInFlight) {
  Start();
  std::atomic<bool> counting{false};
  owner.count_started = [&counting] { counting = true; };
  auto client = std::async(std::launch::async, [this] {
    Connection connection;
    return connection.Ask(PeerFrame(0x9021, sync_folder + L"\\cloud"));
  });
  // Wait without dispatching, so that the count is still pending when the server goes.
  ASSERT_TRUE(sarvel::test::wait_until([&] { return counting.load(); }, 30000ms));
  server.reset();
  EXPECT_EQ(FailureReply, client.get());
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    EXPECT_EQ((std::vector<std::string>{"off cloud"}), sync->changes);
  }
}

TEST_F(ControlPipeServer, DestroyedWithClientsConnected) {
  Start();
  Connection one, two;
  ASSERT_TRUE(one.open() && two.open());
  server.reset();
  EXPECT_EQ(PipeBytes(), OffGuiThread([&one] { return one.Ask(PeerFrame(0x9014, L"x")); }))
      << "the instances are closed with the server";
}

// A program that took the pipe's name first never sees our requests: the
// server does not serve under a name it does not own.
TEST_F(ControlPipeServer, ASquatterOfTheNameGetsNothing) {
  const std::wstring record = (folder.path() / L"squat.txt").wstring();
  HANDLE squatting = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\SarvelPipeTestSquatting");
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\SarvelPipeTestStop");
  const std::wstring peer = PeerPath();
  std::wstring line = L"\"" + peer + L"\" squat Local\\SarvelPipeTestSquatting Local\\SarvelPipeTestStop \"" + record + L"\"";
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(squatting, 60000));

  server = std::make_unique<ControlPipe::Server>(frame.get(), &owner, &overlays, ControlPipe::Server::SyncSource());
  ASSERT_TRUE(server->Start());
  server->SetOwnerReady();
  HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, ControlPipe::ReadyEventName);
  if (sarvel::test::running_under_wine()) {
    // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: our instances are made
    // beside the squatter's and the server becomes ready.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready, 30000));
  } else {
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(server->handle, 30000)) << "the server thread gave up";
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(ready, 0)) << "never ready";
  }
  ::CloseHandle(ready);

  ::SetEvent(stop);
  ::WaitForSingleObject(process.hProcess, 60000);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(squatting);
  ::CloseHandle(stop);
  EXPECT_EQ("nothing", sarvel::test::temp_folder::read_file(record));
}

TEST(ControlPipeSecurity, ComparesTheClientsUser) {
  const std::vector<BYTE> own = Pipes::GetProcessUserSid(::GetCurrentProcess());
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(Pipes::ProcessHasUser(::GetCurrentProcessId(), own));
  PSID system = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", &system));
  const BYTE* bytes = static_cast<const BYTE*>(system);
  const std::vector<BYTE> foreign(bytes, bytes + ::GetLengthSid(system));
  ::LocalFree(system);
  EXPECT_FALSE(Pipes::ProcessHasUser(::GetCurrentProcessId(), foreign));
  EXPECT_FALSE(Pipes::ProcessHasUser(::GetCurrentProcessId(), {}));
  EXPECT_FALSE(Pipes::ProcessHasUser(0x7FFFFFF0, own)) << "no such process";
}

// A later start: no instance runs, so the program is started once with
// "-silent", and the request reaches it after its server is ready.
TEST(ControlPipeClient, StartsTheProgramOnceAndHandsTheRequestOver) {
  sarvel::test::temp_folder folder;
  const std::wstring record = (folder.path() / L"record.txt").wstring();
  ::SetEnvironmentVariableW(L"SARVEL_PEER_RECORD", record.c_str());
  const std::wstring peer = PeerPath();

  auto client = ControlPipe::CreateClient(peer);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->RequestPublicLink(L"C:\\a.txt")) << "the failure reply counts as success";
  EXPECT_TRUE(client->RequestUploadLogs(L"C:\\r.zip"));
  auto again = ControlPipe::CreateClient(peer);
  EXPECT_TRUE(again->RequestPublicLink(L"C:\\b.txt"));

  const std::string recorded = sarvel::test::temp_folder::read_file(record);
  EXPECT_EQ(0u, recorded.find("5a0000001d900000")) << recorded;
  EXPECT_NE(std::string::npos, recorded.find("03900000"));
  EXPECT_EQ("started\n", sarvel::test::temp_folder::read_file(record + L".starts")) << "started once";

  // The stand-in ends after its third request; a new start would make a second ".starts" line.
  HANDLE mutex = nullptr;
  EXPECT_TRUE(sarvel::test::wait_until(
      [&mutex] {
        mutex = ::CreateMutexW(nullptr, FALSE, ControlPipe::GetInstanceMutexName().c_str());
        const bool gone = ::GetLastError() != ERROR_ALREADY_EXISTS;
        ::CloseHandle(mutex);
        return gone;
      },
      60000ms));
  ::SetEnvironmentVariableW(L"SARVEL_PEER_RECORD", nullptr);
}

TEST(ControlPipeClient, NoPipeNoSuccess) {
  ControlPipe::Client client;
  EXPECT_FALSE(client.RequestPublicLink(L"C:\\a.txt"));
}

}  // namespace
