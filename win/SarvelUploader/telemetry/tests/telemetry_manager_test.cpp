// The front end inside a real frame window on this GUI thread, with the real
// invoker and the real facade, whose telemetry manager sends its click
// requests to the emulator's click counter.
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/text.hpp"
#include "platform/wtl_frame.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using sarvel::test::ui::pump_until;

// The hidden frame as the application builds it: the invoker first, then
// the telemetry start; the front end's map is consulted before the frame's.
class CTelemetryFrame : public WTL::CFrameWindowImpl<CTelemetryFrame>, public UploaderHolder {
public:
  BEGIN_MSG_MAP(CTelemetryFrame)
    CHAIN_MSG_MAP(TelemetryManager)
    if (GUIThreadInvoker::HandleFrameMessage(uMsg, wParam, lResult)) return TRUE;
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_TIMER, OnOtherTimer)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CTelemetryFrame>)
  END_MSG_MAP()

  HWND CreateHidden() { return Create(nullptr, nullptr, L"", WS_OVERLAPPEDWINDOW); }

  void OnRivuleNotification(const std::string&) override {}
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>&) override {}

  std::vector<UINT_PTR> other_timers;

protected:
  // The frame's part of the holder: nothing of it is looked at here.
  HWND GetFrameWindow() const { return m_hWnd; }
  void SetAppStatus(int) {}
  void RemoveAppStatus(int) {}
  int GetTopAppStatus() const { return 0; }
  void ShowLinkPublished(const std::wstring&, bool) {}
  void ShowLinkFailed(const std::wstring&, bool, const sarvel::core::detail::rest_api_result&) {}
  void RunMigrationWizard(HWND) {}
  void StartTaskBalloons() {}
  void StopTaskBalloons() {}
  MainWindowPtr MakeMainWindow(const MainWindowStartParams&) { return MainWindowPtr(); }
  bool ShowNewsInWindow(Uploader::IUploaderMainWindow&, const boost::shared_ptr<NewsItem>&) { return false; }
  void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow&) {}
  void NotifyNotesProxyChanged() {}
  std::wstring FormatSize(std::int64_t, bool) const { return std::wstring(); }

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    invoker_.reset(new GUIThreadInvoker(m_hWnd));
    SetMainHolder(this);
    MakeCore();
    TelemetryManager::Start(m_hWnd, GetCore());
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    invoker_.reset();
    SetMainHolder(nullptr);
    handled = FALSE;
    return 0;
  }
  LRESULT OnOtherTimer(UINT, WPARAM id, LPARAM, BOOL&) {
    other_timers.push_back(id);
    return 0;
  }

  std::unique_ptr<GUIThreadInvoker> invoker_;
};

// The version ladder's answer: Wine's default prefix is Windows 7 SP1; a copy
// of this program named for another version is told that one (the manifest
// lists Windows 10, so the answer is not capped at 8).
std::string WindowsVersionEvent() {
  if (const char* expected = std::getenv("SARVEL_EXPECTED_VERSION_EVENT")) return expected;
  const std::wstring name = Util::GetExecutableName();
  if (name.find(L"_win10") != std::wstring::npos) return "20007";
  return "20004";
}

using signed_in_test::RemoveState;

void WriteString(const wchar_t* name, const std::wstring& text) {
  Util::WriteRegistryString(name, text, AppRegistry::ApplicationKey);
}

class TelemetryFrontEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveState();
    signed_in_test::UseEmulatedCore(
        emulator, [this](sarvel::core::detail::core_application& facade) {
          signed_in_test::RouteTelemetryThroughEmulator(facade, emulator);
        });
    // The holder makes its facade when it is built.
    frame = std::make_unique<CTelemetryFrame>();
  }
  void TearDown() override {
    if (frame->m_hWnd) frame->DestroyWindow();
    frame.reset();
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // The counters of the next click request after a flush.
  std::map<std::string, std::string> Flushed() {
    const std::size_t before = emulator.clicks().requests().size();
    frame->GetCoreTelemetry()->send_now();
    EXPECT_TRUE(pump_until([&] { return emulator.clicks().requests().size() > before; }, 60s)) << Seen();
    std::map<std::string, std::string> counters;
    const auto requests = emulator.clicks().requests();
    if (requests.size() <= before) return counters;
    EXPECT_TRUE(requests.back().checksum_ok);
    for (const auto& [name, value] : requests.back().counters) counters[name] = value;
    return counters;
  }

  std::string Seen() const {
    std::string text;
    for (const auto& r : emulator.requests_seen()) text += r.method + " " + r.target + "\n";
    return text;
  }

  // The counters of the first click request after the first `before` that holds `name`.
  std::map<std::string, std::string> WaitRequestWith(std::size_t before, const std::string& name) {
    std::map<std::string, std::string> found;
    EXPECT_TRUE(pump_until(
        [&] {
          const auto requests = emulator.clicks().requests();
          for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].counter(name).empty()) continue;
            for (const auto& [key, value] : requests[i].counters) found[key] = value;
            return true;
          }
          return false;
        },
        60s))
        << name;
    return found;
  }

  sarvel::test::cloud_emulator emulator;
  std::unique_ptr<CTelemetryFrame> frame;
};

TEST_F(TelemetryFrontEndTest, counts_from_any_thread_reach_the_click_counter_in_the_window_range) {
  // Before the frame exists nothing is delivered, then or later.
  TelemetryManager::CountEvent(20002);
  ASSERT_TRUE(frame->CreateHidden());
  ASSERT_TRUE(frame->GetCoreTelemetry());

  struct Case {
    int id;
    bool counted;
  } cases[] = {{19999, false}, {20000, true}, {20501, true}, {20502, false}, {-20000, false}, {5396, false}};
  for (const Case& c : cases) TelemetryManager::CountEvent(c.id);
  TelemetryManager::CountEvent(20501);
  // A worker waits for the GUI thread to run its counts, which arrive in its order.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) TelemetryManager::CountEvent(20100);
    TelemetryManager::ReportParameter("quid", "a b");
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done.load(); }, 60s));
  worker.join();

  const auto counters = Flushed();
  EXPECT_EQ("2", counters.count("20501") ? counters.at("20501") : "");
  EXPECT_EQ("3", counters.count("20100") ? counters.at("20100") : "");
  EXPECT_EQ("a%20b", counters.count("quid") ? counters.at("quid") : "");
  for (const Case& c : cases)
    if (!c.counted) EXPECT_EQ(0u, counters.count(std::to_string(c.id))) << c.id;
  EXPECT_EQ(0u, counters.count("20002"));
}

TEST_F(TelemetryFrontEndTest, the_environment_report_runs_from_the_timers) {
  Util::WriteRegistryDword(L"ALState", 5, AppRegistry::ApplicationKey);
  WriteString(L"SetupID", L"q\"id\\1");
  WriteString(L"SetupDDate", L"2026-12-01");
  WriteString(L"SetupSrc", L"mail");
  auto& settings = Settings::SettingsManager::Instance();
  settings.General.AutoStart.Raw() = true;
  settings.General.ShowDropZone.Raw() = false;
  settings.General.RememberLoginAndToken.Raw() = true;
  settings.General.DefaultSection.Raw() = 2;
  settings.User.NewsEnabled.Raw() = false;
  settings.Notifications.Share.Raw() = true;
  settings.Notifications.RivuleAutoUpload.Raw() = true;
  settings.Notifications.RivuleComment.Raw() = false;
  settings.Notifications.RivuleLikes.Raw() = true;
  settings.Notifications.ApplicationUpdate.Raw() = true;
  settings.Notifications.FileChanges.Raw() = false;
  settings.Notifications.Default.Raw() = true;
  settings.Advanced.AutoUpdate.Raw() = false;
  settings.Advanced.HideExtensions.Raw() = false;

  sarvel::test::temp_folder folder;
  const fs::path updater_record = folder / L"updater.txt";
  ::SetEnvironmentVariableW(L"SARVEL_UPDATER_RECORD", updater_record.wstring().c_str());

  ASSERT_TRUE(frame->CreateHidden());
  const std::size_t before = emulator.clicks().requests().size();
  frame->SendMessage(WM_TIMER, TelemetryManager::FirstReportTimer);
  // The report ends with a flush.
  std::map<std::string, std::string> values = WaitRequestWith(before, "20441");
  std::set<std::string> ids;
  for (const auto& entry : values) ids.insert(entry.first);
  // EnableLUA is 0 in Wine's prefix: 20480.
  // Xvfb has no digitizer, so no 20205. A fresh display record has its three groups open.
  std::set<std::string> expected = {"20000", WindowsVersionEvent(), "20010", "20480", "20441", "20442", "quid", "date",  "src",
                                    "20098", "20127", "20128", "20435", "20228", "20232", "20101", "20431", "20432",
                                    "20433"};
  if (frame->GetQuickAccessItemsManager()) expected.insert("20425");
  EXPECT_EQ(expected, ids);
  EXPECT_EQ("DLLUsageReport|sarvel|\n", sarvel::test::temp_folder::read_file(updater_record));
  EXPECT_EQ("q%22id\\1", values["quid"]);
  EXPECT_EQ("2026-12-01", values["date"]);
  EXPECT_EQ("mail", values["src"]);
  DWORD state = 0;
  EXPECT_TRUE(Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"ALState", state));
  EXPECT_EQ(6u, state);
  // 3009 is gone once it fired; 3008 stays.
  EXPECT_FALSE(::KillTimer(frame->m_hWnd, TelemetryManager::FirstReportTimer));

  // The hourly report: "ALState" 6 gives 20442 alone; an empty "SpecSetupSrc" hides "SetupSrc".
  WriteString(L"SpecSetupSrc", L"");
  const std::size_t second = emulator.clicks().requests().size();
  frame->SendMessage(WM_TIMER, TelemetryManager::HourlyReportTimer);
  const auto hourly = WaitRequestWith(second, "20442");
  EXPECT_EQ(0u, hourly.count("20441"));
  EXPECT_EQ(0u, hourly.count("src"));
  EXPECT_EQ(1u, hourly.count("quid"));
  EXPECT_TRUE(::KillTimer(frame->m_hWnd, TelemetryManager::HourlyReportTimer));

  // A foreign timer passes on to the frame's own entries.
  frame->SendMessage(WM_TIMER, 4711);
  EXPECT_EQ(std::vector<UINT_PTR>{4711}, frame->other_timers);
}

TEST_F(TelemetryFrontEndTest, the_installer_state_is_reported_and_moved_on) {
  ASSERT_TRUE(frame->CreateHidden());
  struct Case {
    DWORD state;  // 0xFFFFFFFF: no value
    std::set<std::string> events;
    DWORD after;
  } cases[] = {
      {0xFFFFFFFFu, {}, 0xFFFFFFFFu}, {0, {}, 0},           {1, {"20443"}, 0},          {2, {"20444"}, 0},
      {3, {"20445"}, 0},              {4, {"20446"}, 0},    {5, {"20441", "20442"}, 6}, {6, {"20442"}, 6},
      {7, {}, 7},                     {0x80000001u, {}, 0x80000001u},
  };
  const std::set<std::string> all = {"20441", "20442", "20443", "20444", "20445", "20446"};
  for (const Case& c : cases) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"ALState");
    if (c.state != 0xFFFFFFFFu) Util::WriteRegistryDword(L"ALState", c.state, AppRegistry::ApplicationKey);
    const std::size_t before = emulator.clicks().requests().size();
    frame->ReportEnvironment();
    std::set<std::string> seen;
    for (const auto& entry : WaitRequestWith(before, "20000"))
      if (all.count(entry.first)) seen.insert(entry.first);
    EXPECT_EQ(c.events, seen) << c.state;
    DWORD after = 0xFFFFFFFFu;
    Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"ALState", after);
    EXPECT_EQ(c.after, after) << c.state;
  }
}

TEST(TelemetryEventIds, languages_and_sorting_columns) {
  EXPECT_EQ(20010, GetUiLanguageEventId()) << "the prefix's language is English";
  struct Case {
    std::wstring title;
    int folder, task;
  } cases[] = {{L"Name", 20049, 20065}, {L"Size", 20050, 20066}, {L"Type", 20051, 20069},
               {L"Date", 20052, 20069}, {L"#", 20053, 20064},    {L"Progress", 20053, 20067},
               {L"Status", 20053, 20068}, {L"name", 20053, 20069}, {L"", 20053, 20069}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.folder, GetFolderViewColumnEventId(c.title)) << sarvel::core::detail::wide_to_utf8(c.title);
    EXPECT_EQ(c.task, GetTaskViewColumnEventId(c.title));
  }
}

}  // namespace
