// The status registry, the balloon displayer and its producers inside a
// hidden frame on this GUI thread: the real service layer with the real
// facade against the emulator, telemetry counted through the emulator's
// click counter, and the tray's one call site recording what it is handed.
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/tasks/task2.hpp"
#include "core/telemetry/telemetry_manager.hpp"
#include "core/util/text.hpp"
#include "platform/wtl_frame.hpp"
#include "tools/cloud_emulator/click_counter_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/test_support/log_text.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "core/push/share_notification.hpp"
#include "win/SarvelUploader/services/uploader_core_listener.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <thread>

namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using namespace std::chrono_literals;
using sarvel::core::detail::utf8_to_wide;
using sarvel::test::ui::pump_pending;
using sarvel::test::ui::pump_until;
using sarvel::test::ui::clipboard_comes_to_hold;
using sarvel::test::ui::clipboard_text;
using sarvel::test::ui::put_clipboard_text;

// What the frame's one call site of Shell_NotifyIconW was handed.
struct TrayCall {
  DWORD message = 0;
  // Held by value, so the title, text and flags stay readable after the caller's structure is
  // gone. The icon fields are mere handles whose icons may since have been destroyed, so a test
  // should do no more than compare them with null.
  NOTIFYICONDATAW data = {};
};

// The hidden frame as the application builds it, reduced to what the
// balloons use: the holder, the displayer chained ahead of the frame's own
// entries, and the tray's data and call site.
class CBalloonFrame : public WTL::CFrameWindowImpl<CBalloonFrame>,
                      public UploaderHolder,
                      public BalloonDisplayer,
                      public IBalloonTray,
                      public IApplicationStateListener {
public:
  // The entries are tried from top to bottom, and the first one that takes a message ends the
  // search. The invoker's messages return TRUE at once, so neither the handlers below nor the base
  // frame's map sees them.
  BEGIN_MSG_MAP(CBalloonFrame)
    CHAIN_MSG_MAP(TelemetryManager)
    CHAIN_MSG_MAP(BalloonDisplayer)
    if (GUIThreadInvoker::HandleFrameMessage(uMsg, wParam, lResult)) return TRUE;
    // Both handlers set handled to FALSE, so WM_CREATE and WM_DESTROY go on to the chained
    // CFrameWindowImpl map, which does the base frame's own work for them.
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(WTL::CFrameWindowImpl<CBalloonFrame>)
  END_MSG_MAP()

  HWND CreateHidden() { return Create(nullptr, nullptr, L"", WS_OVERLAPPEDWINDOW); }
  // Forwards to whichever listener the displayer holds at that moment and drops the text if there
  // is none. OnShareEvent below follows the same rule.
  void OnRivuleNotification(const std::string& text) override {
    if (GetRivuleListener()) GetRivuleListener()->OnRivuleNotification(text);
  }
  void OnShareEvent(const boost::shared_ptr<Uploader::CSharedEventInfo>& info) override {
    if (GetSharedListener()) GetSharedListener()->OnShareNotification(info);
  }
  // Records the kinds in the order they are told, so a test can check how many notifications came
  // as well as their values.
  void OnApplicationStateChanged(std::int32_t kind) override { told.push_back(kind); }

  HWND GetBalloonWindow() const override { return m_hWnd; }
  void FillTrayIconData(NOTIFYICONDATAW& data) override {
    data.cbSize = sizeof data;
    data.hWnd = m_hWnd;
    data.uID = 10000;
    // NIF_INFO is left out on purpose: this is the plain icon's data. The tests expect the flag in
    // what NotifyTrayIcon receives, so it has to be added between the two calls.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TrayCallbackMessage;
    wcscpy_s(data.szTip, L"Sarvel");
  }
  BOOL NotifyTrayIcon(DWORD message, NOTIFYICONDATAW& data) override {
    // Nothing reaches the shell, so no balloon appears and no reply comes back. A test plays the
    // shell's side itself by sending notifications through Tray().
    calls.push_back(TrayCall{message, data});
    return TRUE;
  }

  // An index past the end gives a readable marker, so a balloon that never came shows up as a
  // failed comparison and not as an access outside the vector.
  std::wstring ShownTitle(std::size_t i) const { return i < calls.size() ? calls[i].data.szInfoTitle : L"(none)"; }

  // Grows with each balloon shown. Tests that clear it before a step count that step alone; the
  // others compare running totals.
  std::vector<TrayCall> calls;
  std::vector<std::int32_t> told;

protected:
  HWND GetFrameWindow() const override { return m_hWnd; }
  void SetAppStatus(int kind) override { AppStatusRegistry::Instance().Set(kind, nullptr); }
  void RemoveAppStatus(int kind) override { AppStatusRegistry::Instance().Remove(kind); }
  int GetTopAppStatus() const override { return AppStatusRegistry::Instance().GetTopKind(); }
  void ShowLinkPublished(const std::wstring& link, bool file) override {
    // The holder passes wide strings while the displayer takes UTF-8, so both link overrides
    // convert before handing over.
    OnPublishSucceeded(sarvel::core::detail::wide_to_utf8(link), file);
  }
  void ShowLinkFailed(const std::wstring& link, bool file, const sarvel::core::detail::rest_api_result& result) override {
    OnPublishFailed(sarvel::core::detail::wide_to_utf8(link), file, result);
  }
  // This override and the window, news, overlay, proxy and size ones below satisfy the holder's
  // interface with no effect: the fixture has no main window, and MakeMainWindow answers with a
  // null pointer.
  void RunMigrationWizard(HWND) override {}
  void StartTaskBalloons() override { BalloonDisplayer::Start(); }
  void StopTaskBalloons() override { BalloonDisplayer::Stop(); }
  void ShowTrashEmptiedBalloon() override { ShowTrashEmptied(); }
  MainWindowPtr MakeMainWindow(const MainWindowStartParams&) override { return MainWindowPtr(); }
  bool ShowNewsInWindow(Uploader::IUploaderMainWindow&, const boost::shared_ptr<NewsItem>&) override { return false; }
  void SyncWindowOverlayRegistration(Uploader::IUploaderMainWindow&) override {}
  void NotifyNotesProxyChanged() override {}
  std::wstring FormatSize(std::int64_t, bool) const override { return std::wstring(); }

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The invoker needs the window handle, which exists from WM_CREATE on, so it is made here and
    // not in a constructor. It comes first so that work handed to the GUI thread during the steps
    // below already has a window to go to.
    invoker_.reset(new GUIThreadInvoker(m_hWnd));
    MainFrameRegistry::Set(m_hWnd, this);
    SetMainHolder(this);
    Initialize();
    SetTray(this);
    // Added last, once the holder, the displayer and the tray are in place, so no status change
    // reaches a half-built frame.
    AppStatusRegistry::Instance().AddListener(this);
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // The frame leaves the status registry first, so changes made while the rest shuts down are no
    // longer recorded. The tray goes next, then the invoker while its window still exists, and the
    // global pointers to this frame are cleared before the object can be deleted.
    AppStatusRegistry::Instance().RemoveListener(this);
    SetTray(nullptr);
    invoker_.reset();
    Shutdown();
    SetMainHolder(nullptr);
    MainFrameRegistry::Clear();
    handled = FALSE;
    return 0;
  }

  // Lives from WM_CREATE to WM_DESTROY, within the life of the window handle it was given.
  std::unique_ptr<GUIThreadInvoker> invoker_;
};

using signed_in_test::RemoveState;

// Gives each test a fresh emulator, temporary folder, hidden frame and hand-moved clock. The
// registry, the settings, the page opener and the system version are process-wide, so SetUp and
// TearDown put them back by hand; a test that changes other global state has to restore it itself.
class BalloonTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Old state goes before the account is added and before the frame exists, so nothing left by
    // an earlier test is read during start-up.
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-balloons");
    // Has to come before CreateHidden, because the frame initializes its holder in WM_CREATE and
    // the test then uses the core found there.
    signed_in_test::UseEmulatedCore(
        emulator, [this](sarvel::core::detail::core_application& facade) {
          signed_in_test::RouteTelemetryThroughEmulator(facade, emulator);
        });
    // Points the sync folder into the temporary folder, so the tests stay away from the user's own
    // files. The space in the name is a legal path character that the code has to cope with.
    Settings::SettingsManager::Instance().User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    // The registry is a singleton and keeps its kinds between tests. It is emptied before the
    // frame registers as a listener, so these removals are not recorded. The loop covers 1 to 9;
    // any other kind must be removed by the test that set it.
    for (int kind = 1; kind <= 9; ++kind) AppStatusRegistry::Instance().Remove(kind);
    frame = std::make_unique<CBalloonFrame>();
    // A fatal failure in SetUp makes the framework skip the test body but still run TearDown,
    // which is why TearDown checks the window handle before destroying it.
    ASSERT_TRUE(frame->CreateHidden());
    // The holder's own proxy settings replaced the test's: the click host is reached through the tunnel again.
    signed_in_test::RouteTelemetryThroughEmulator(*frame->GetCore(), emulator);
    // Drops whatever the creation of the frame reported, so each test starts from an empty record.
    frame->told.clear();
    // The test's own clock: every step says how far it moved.
    now = pt::microsec_clock::universal_time();
    // The displayer reads the fixture's clock through this lambda, so time stands still until a
    // test moves it. It captures the fixture itself, which is why the frame must be gone before
    // the fixture is.
    frame->SetClock([this] { return now; });
  }

  void TearDown() override {
    // DestroyWindow runs OnDestroy before it returns, while the C++ object is still whole.
    // Deleting the frame first would leave a window whose procedure points at freed memory.
    if (frame->m_hWnd) frame->DestroyWindow();
    frame.reset();
    for (int kind = 1; kind <= 9; ++kind) AppStatusRegistry::Instance().Remove(kind);
    SetWebPageOpener(nullptr);
    Util::ResetSystemVersion();
    // The real core returns after the frame that used the emulated one has been destroyed, and the
    // state on disk is removed last, when nothing here is left to write to it.
    signed_in_test::UseRealCore();
    RemoveState();
  }

  void SignIn() {
    // The second argument is also the name of the settings subfolder that UserLog reads, so the
    // two must change together. A failed assertion below ends this helper, not the test body that
    // called it.
    frame->StartCore("tok-balloons", "4001", "ann");
    ASSERT_TRUE(frame->IsCoreStarted());
  }

  // The counters of the next click request after a flush.
  std::map<std::string, std::string> Flushed() {
    // The number of requests is noted before the flush, so a click request that had already
    // arrived is not mistaken for the answer to this one.
    const std::size_t before = emulator.clicks().requests().size();
    frame->GetCoreTelemetry()->send_now();
    EXPECT_TRUE(pump_until([&] { return emulator.clicks().requests().size() > before; }, 60s));
    std::map<std::string, std::string> counters;
    const auto requests = emulator.clicks().requests();
    // After a timeout the map stays empty and Count then answers "0" for each id, so a check that
    // expects "0" proves something only together with the failed wait reported above.
    if (requests.size() <= before) return counters;
    for (const auto& [name, value] : requests.back().counters) counters[name] = value;
    return counters;
  }

  static std::string Count(const std::map<std::string, std::string>& counters, int id) {
    // The emulator keeps values as text, so counts are compared as strings. A counter absent from
    // the request reads as "0", the same as one that was never raised.
    const auto found = counters.find(std::to_string(id));
    return found == counters.end() ? "0" : found->second;
  }

  std::string UserLog() const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / L"gui.log");
  }

  // SendMessage returns after the handler has finished, so the result can be checked on the next
  // line. The timer's real ten seconds play no part; the displayer goes by the fixture's clock.
  void Tick() { frame->SendMessageW(WM_TIMER, BalloonDisplayer::BalloonTimer, 0); }
  // Follows the shell's callback layout, with the icon's id in wParam and the event in lParam. The
  // id equals the uID set by FillTrayIconData. Nothing in the message says which balloon is meant.
  void Tray(WORD notification) { frame->SendMessageW(BalloonDisplayer::TrayCallbackMessage, 10000, notification); }

  // Declared ahead of the frame, so it is destroyed after it: members go in reverse order, and the
  // core held by the frame may talk to the emulator until the end.
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CBalloonFrame> frame;
  pt::ptime now;
};

// ---- the status registry ----

class StatusItem : public IApplicationStateHandler {
public:
  explicit StatusItem(std::wstring text) : text_(std::move(text)) {}
  bool AppendMenuItems(HMENU) override { return false; }
  bool OnMenuCommand(std::int32_t) override { return false; }
  std::wstring GetStatusText() override { return text_; }
  // The registry tests need the text alone, so the item offers neither menu entries nor a balloon.
  boost::shared_ptr<CBalloonInfo> GetBalloon() override { return nullptr; }

private:
  std::wstring text_;
};

// The steps show that priority does not follow the numbers: 7 stands above 5, 5 above 6 and 6
// above 8, while 1 stands above 9 and 9 above 8. A kind outside 1 to 9 is stored but never becomes
// top, so the top is 0 when 42 alone is left.
TEST_F(BalloonTest, the_registry_reduces_the_kinds_to_one_top_kind_and_tells_each_change_once) {
  AppStatusRegistry& registry = AppStatusRegistry::Instance();
  const auto item = boost::make_shared<StatusItem>(L"Item text");
  struct Step {
    const char* name;
    bool set;
    std::int32_t kind;
    boost::shared_ptr<IApplicationStateHandler> handler;
    std::int32_t top;
    // The exact notifications this step must cause. An empty list means that the set changed but
    // the top kind did not, as when 8 is set while 5 is on top.
    std::vector<std::int32_t> told;
    // The text follows the top kind, with two exceptions the steps pin down: under 9 it reads
    // "Synced" even after 8 has been removed, and under 1 or with no top kind it is empty. A
    // handler's own text replaces the default, as "Item text" does for 6.
    std::wstring text;
  };
  const Step steps[] = {
      {"set 5", true, AppStatusKind::Syncing, nullptr, 5, {5}, L"Syncing"},
      {"set 8 below 5", true, AppStatusKind::Synced, nullptr, 5, {}, L"Syncing"},
      {"set 6 below 5 with an item", true, AppStatusKind::FileSyncError, item, 5, {}, L"Syncing"},
      {"set 7 above 5 and 6", true, AppStatusKind::SyncOff, nullptr, 7, {7}, L"Syncing turned off"},
      {"remove 7: 5 again", false, AppStatusKind::SyncOff, nullptr, 5, {5}, L"Syncing"},
      {"remove 5: the error item", false, AppStatusKind::Syncing, nullptr, 6, {6}, L"Item text"},
      {"replace the top item: nobody told", true, AppStatusKind::FileSyncError, nullptr, 6, {}, L"File sync error"},
      {"remove absent 3", false, AppStatusKind::SyncFolderUnavailable, nullptr, 6, {}, L"File sync error"},
      {"remove 6: synced", false, AppStatusKind::FileSyncError, nullptr, 8, {8}, L"Synced"},
      {"set 9 above 8", true, AppStatusKind::NewsAvailable, nullptr, 9, {9}, L"Synced"},
      {"remove 8 below 9", false, AppStatusKind::Synced, nullptr, 9, {}, L"Synced"},
      {"a kind outside 1 to 9", true, 42, nullptr, 9, {}, L"Synced"},
      {"set 1", true, AppStatusKind::ShuttingDown, nullptr, 1, {1}, L""},
      {"remove 1: news", false, AppStatusKind::ShuttingDown, nullptr, 9, {9}, L"Synced"},
      {"remove 9: only 42 is left", false, AppStatusKind::NewsAvailable, nullptr, 0, {0}, L""},
  };
  for (const Step& step : steps) {
    // The registry carries its state from step to step while the record starts afresh, so the
    // steps depend on their order and cannot be shuffled.
    frame->told.clear();
    if (step.set)
      registry.Set(step.kind, step.handler);
    else
      registry.Remove(step.kind);
    EXPECT_EQ(step.top, registry.GetTopKind()) << step.name;
    EXPECT_EQ(step.told, frame->told) << step.name;
    EXPECT_EQ(step.text, registry.GetStatusText()) << step.name;
  }
  EXPECT_EQ(1, registry.Contains(42));
  EXPECT_EQ(0, registry.Contains(9));
  registry.Remove(42);

  // Removals counted the states they led to: 5, 6 (twice filed), 8, and
  // none for the news, the shutdown or no status; sets count nothing.
  const auto counters = Flushed();
  EXPECT_EQ("1", Count(counters, 20493));
  EXPECT_EQ("1", Count(counters, 20494));
  EXPECT_EQ("1", Count(counters, 20501));
  EXPECT_EQ("1", Count(counters, 20496));
  EXPECT_EQ("0", Count(counters, 20495)) << "7 became top by a set";
}

// The frame registered first, then the remover, then the counter. The remover therefore runs while
// the counter's turn is still ahead, which is the case where a walk over a fixed copy of the list
// would still call it.
TEST_F(BalloonTest, a_listener_that_removes_another_while_told_leaves_it_untold) {
  struct Remover : IApplicationStateListener {
    IApplicationStateListener* other = nullptr;
    void OnApplicationStateChanged(std::int32_t) override { AppStatusRegistry::Instance().RemoveListener(other); }
  } remover;
  struct Counter : IApplicationStateListener {
    int calls = 0;
    void OnApplicationStateChanged(std::int32_t) override { ++calls; }
  } counter;
  remover.other = &counter;
  AppStatusRegistry::Instance().AddListener(&remover);
  AppStatusRegistry::Instance().AddListener(&counter);
  // Added twice on purpose. The remover takes the counter out with one call, so a count of 0 also
  // shows that a repeated AddListener leaves no second entry behind.
  AppStatusRegistry::Instance().AddListener(&counter);
  AppStatusRegistry::Instance().Set(AppStatusKind::Synced, nullptr);
  // The remover is a local object and must leave the registry before it goes out of scope. The
  // counter has already been taken out during Set.
  AppStatusRegistry::Instance().RemoveListener(&remover);
  EXPECT_EQ(0, counter.calls);
  EXPECT_EQ(std::vector<std::int32_t>{8}, frame->told);
}

// ---- the displayer ----

TEST_F(BalloonTest, the_tray_data_sizes_hold_on_this_build) {
#ifdef _WIN64
  // The structure's size goes to the shell in cbSize, so a packing change would alter what the
  // shell understands. hBalloonIcon is the last field, which the sums confirm: 968 + 8 = 976 with
  // 64-bit handles and 952 + 4 = 956 with 32-bit ones.
  EXPECT_EQ(976u, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(968u, offsetof(NOTIFYICONDATAW, hBalloonIcon));
#else
  EXPECT_EQ(956u, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(952u, offsetof(NOTIFYICONDATAW, hBalloonIcon));
#endif
  // One character of each field is taken by the terminating zero, which leaves the 63 and 255
  // characters that the cutting cases in a later test expect.
  EXPECT_EQ(64u, sizeof(NOTIFYICONDATAW::szInfoTitle) / sizeof(wchar_t));
  EXPECT_EQ(256u, sizeof(NOTIFYICONDATAW::szInfo) / sizeof(wchar_t));
}

TEST_F(BalloonTest, the_queue_shows_one_balloon_per_ten_seconds_and_drops_the_stale_and_the_same) {
  const auto make = [this](const wchar_t* title, const wchar_t* text, int expiry_seconds) {
    auto balloon = CBalloonInfo::Make(title, text, -1, -1, 0);
    // Counted from the clock at the moment the balloon is made, so the step's advance has to be
    // applied first. The value replaces whatever Make set.
    balloon->expiry = now + pt::seconds(expiry_seconds);
    return balloon;
  };
  struct Step {
    const char* name;
    long advance_ms;  // before the step
    const wchar_t* title;  // null: a timer tick
    const wchar_t* text;
    int expiry_seconds;
    std::size_t shown;  // tray calls after the step
    std::size_t pending;
    bool timer;
  };
  // In milliseconds from the start, B is queued at 1100 and expires at 3100. The equal B at 1300
  // has a longer life but does not extend the first one, so the tick at 10000 drops B and shows C.
  // The tick at 20000 shows "c", and A, last shown at 0, shows again at 30100.
  const Step steps[] = {
      {"the first shows at once", 0, L"A", L"a", 2, 1, 0, false},
      {"the same within 10 s is dropped", 1000, L"A", L"a", 2, 1, 0, false},
      {"another waits; the timer starts", 100, L"B", L"b", 2, 1, 1, true},
      {"a third waits behind it", 100, L"C", L"c", 120, 1, 2, true},
      {"one equal to a waiting one is not queued twice", 100, L"B", L"b", 120, 1, 2, true},
      {"a title that differs in case is another balloon", 100, L"c", L"c", 120, 1, 3, true},
      {"the tick drops B (expired) and shows C", 8600, nullptr, nullptr, 0, 2, 1, true},
      {"10 s later the last shows and the timer stops", 10000, nullptr, nullptr, 0, 3, 0, false},
      {"after more than 10 s the same shows again", 10100, L"A", L"a", 2, 4, 0, false},
  };
  for (const Step& step : steps) {
    now += pt::milliseconds(step.advance_ms);
    if (step.title)
      frame->ShowOrQueue(make(step.title, step.text, step.expiry_seconds));
    else
      Tick();
    // The calls are not cleared in this test, so the expected figure is a running total. A dropped
    // or queued balloon leaves it unchanged.
    EXPECT_EQ(step.shown, frame->calls.size()) << step.name;
    EXPECT_EQ(step.pending, frame->GetPending().size()) << step.name;
    EXPECT_EQ(step.timer, frame->IsTimerRunning()) << step.name;
  }
  EXPECT_EQ(L"A", frame->ShownTitle(0));
  EXPECT_EQ(L"C", frame->ShownTitle(1));
  EXPECT_EQ(L"c", frame->ShownTitle(2));
  EXPECT_EQ(L"A", frame->ShownTitle(3));
  // KillTimer succeeds for a timer that exists, so FALSE comes from the system itself and does not
  // rest on the displayer's own flag.
  EXPECT_FALSE(::KillTimer(frame->m_hWnd, BalloonDisplayer::BalloonTimer)) << "the window's timer is gone too";
}

TEST_F(BalloonTest, the_shell_gets_the_tray_data_with_the_balloon_cut_to_its_fields) {
  // A shared system icon belongs to Windows and must not be destroyed, so it serves purely as the
  // source for the copies.
  const HICON own_icon = static_cast<HICON>(::LoadImageW(nullptr, IDI_WARNING, IMAGE_ICON, 0, 0, LR_SHARED));
  Util::SystemVersion xp;
  xp.major = 5;
  xp.minor = 1;
  xp.platform = VER_PLATFORM_WIN32_NT;
  struct Case {
    const char* name;
    std::wstring title, text;
    std::uint32_t icon_resource;
    bool own_icon;
    bool before_vista;
    std::wstring shown_title, shown_text;
    DWORD flags;
    bool balloon_icon;
  };
  // Both strings are longer than the shell's fields, so an unbounded copy would overrun them or
  // lose the terminating zero.
  const std::wstring t70(70, L'T'), x300(300, L'x');
  // The expected flags differ between no icon and an icon that cannot be loaded: resource 0 keeps
  // NIIF_INFO, while the missing 399 still gets the flags of 400 but a null handle. Before Vista
  // even the existing 400 is ignored. Placeholder-like names must pass through unchanged.
  const Case cases[] = {
      {"info", L"Title", L"Text", 0, false, false, L"Title", L"Text", NIIF_INFO, false},
      {"an empty text is one space", L"Empty", L"", 0, false, false, L"Empty", L" ", NIIF_INFO, false},
      {"70 and 300 characters are cut to 63 and 255", t70, x300, 0, false, false, t70.substr(0, 63),
       x300.substr(0, 255), NIIF_INFO, false},
      {"a resource icon replaces the info icon", L"Icon", L"400", 400, false, false, L"Icon", L"400", 0x24, true},
      {"a missing resource keeps the flags without an icon", L"Icon", L"399", 399, false, false, L"Icon", L"399",
       0x24, false},
      {"an owned icon handle", L"Own", L"icon", 0, true, false, L"Own", L"icon", 0x24, true},
      {"before Vista the info icon stays", L"Old", L"400", 400, false, true, L"Old", L"400", NIIF_INFO, false},
      {"placeholders in names stay literal", L"File \"%{url}@\u200F\"", L"\"%{file_name}@\"\t", 0, false, false,
       L"File \"%{url}@\u200F\"", L"\"%{file_name}@\"\t", NIIF_INFO, false},
  };
  for (const Case& c : cases) {
    // Eleven seconds take the clock past the ten-second spacing, so each case shows at once and is
    // not queued behind the one before. Later tests use the same step for the same reason.
    now += pt::seconds(11);
    frame->calls.clear();
    Util::OverrideSystemVersion(c.before_vista ? &xp : nullptr);
    // The override is process-wide, so it is lifted for each case that does not ask for the old
    // version; the one before may have set it.
    if (!c.before_vista) Util::ResetSystemVersion();
    auto balloon = CBalloonInfo::Make(c.title, c.text, -1, -1, c.icon_resource);
    // A copy: the balloon destroys the handle it owns.
    if (c.own_icon) balloon->icon = ::CopyIcon(own_icon);
    frame->ShowOrQueue(balloon);
    // Has to be fatal, because the next line takes a reference to the first element. That
    // reference holds until calls is cleared for the next case.
    ASSERT_EQ(1u, frame->calls.size()) << c.name;
    const NOTIFYICONDATAW& data = frame->calls[0].data;
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), frame->calls[0].message) << c.name;
    EXPECT_EQ(sizeof(NOTIFYICONDATAW), data.cbSize) << c.name;
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO), data.uFlags) << c.name;
    EXPECT_EQ(10000u, data.uID) << c.name;
    EXPECT_EQ(std::wstring(L"Sarvel"), data.szTip) << c.name;
    // The field is read up to its terminating zero, so this comparison also proves that the cut
    // title is properly ended.
    EXPECT_EQ(c.shown_title, data.szInfoTitle) << c.name;
    EXPECT_EQ(c.shown_text, data.szInfo) << c.name;
    EXPECT_EQ(c.flags, data.dwInfoFlags) << c.name;
    EXPECT_EQ(c.balloon_icon, data.hBalloonIcon != nullptr) << c.name;
  }
}

// Event 20140 is raised by the shell's report that the balloon appeared, not by the request to
// show it. The second balloon gets no such report, and its 20160 stays at 0 although it was handed
// to the tray.
TEST_F(BalloonTest, show_reports_and_clicks_count_and_act_on_the_current_balloon) {
  int first_clicks = 0, second_clicks = 0;
  auto first = CBalloonInfo::Make(L"First", L"one", 20140, 20141, 0);
  first->onClick = [&] { ++first_clicks; };
  frame->ShowOrQueue(first);
  Tray(NIN_BALLOONSHOW);

  // Refused by its beforeShow: neither current nor a reason for the next to wait.
  now += pt::seconds(11);
  // Uses its own event ids, so a count on 20150 would reveal that the refused balloon had been
  // treated as shown.
  auto refused = CBalloonInfo::Make(L"Refused", L"no", 20150, 20151, 0);
  refused->beforeShow = [] { return false; };
  frame->ShowOrQueue(refused);
  EXPECT_EQ(first, frame->GetCurrent());

  bool in_progress = false;
  auto second = CBalloonInfo::Make(L"Second", L"two", 20160, -1, 0);
  second->onClick = [&] {
    ++second_clicks;
    // Read inside the handler, because the flag holds during the click alone; after Tray returns
    // it must be false again.
    in_progress = frame->IsClickInProgress();
  };
  // The clock has not moved since the refusal. Had the refused balloon started a new ten-second
  // wait, this one would be queued and the assertion below would find one call.
  frame->ShowOrQueue(second);
  ASSERT_EQ(2u, frame->calls.size()) << "the refused one took no turn";
  // The click of the first balloon arrives after the second replaced it.
  Tray(NIN_BALLOONUSERCLICK);
  // A timeout and a hide after the click must not run the handler again, so second_clicks stays at
  // 1.
  Tray(NIN_BALLOONTIMEOUT);
  Tray(NIN_BALLOONHIDE);
  EXPECT_EQ(0, first_clicks);
  EXPECT_EQ(1, second_clicks);
  EXPECT_TRUE(in_progress);
  EXPECT_FALSE(frame->IsClickInProgress());

  const auto counters = Flushed();
  EXPECT_EQ("1", Count(counters, 20140));
  EXPECT_EQ("0", Count(counters, 20141));
  EXPECT_EQ("0", Count(counters, 20150));
  EXPECT_EQ("0", Count(counters, 20160)) << "its show was never reported";
}

TEST_F(BalloonTest, stop_drops_what_waits_with_its_timer_and_a_later_balloon_still_shows) {
  frame->ShowOrQueue(CBalloonInfo::Make(L"Shown", L"1", -1, -1, 0));
  auto waiting = CBalloonInfo::Make(L"Waiting", L"2", -1, -1, 0);
  // A long life makes sure that the waiting balloon disappears because of Stop and not because it
  // expired.
  waiting->expiry = now + pt::minutes(2);
  frame->ShowOrQueue(waiting);
  ASSERT_TRUE(frame->IsTimerRunning());
  frame->Stop();
  EXPECT_FALSE(frame->HasPending());
  EXPECT_FALSE(frame->IsTimerRunning());
  EXPECT_FALSE(::KillTimer(frame->m_hWnd, BalloonDisplayer::BalloonTimer));
  EXPECT_EQ(L"Shown", frame->GetCurrent()->title) << "the current balloon stays";

  // One second after "Shown" is still inside its ten seconds, so "Later" has to wait: Stop empties
  // the queue but does not reset the spacing. At eleven seconds the tick shows it.
  now += pt::seconds(1);
  auto later = CBalloonInfo::Make(L"Later", L"3", -1, -1, 0);
  later->expiry = now + pt::minutes(2);
  frame->ShowOrQueue(later);
  EXPECT_TRUE(frame->IsTimerRunning());
  now += pt::seconds(10);
  Tick();
  // Index 1 is the second balloon ever shown, so this also proves that "Waiting" did not slip out
  // between the two.
  EXPECT_EQ(L"Later", frame->ShownTitle(1));
}

// ---- links ----

TEST_F(BalloonTest, only_web_addresses_from_peers_are_opened) {
  std::vector<std::wstring> opened;
  SetWebPageOpener([&](const std::wstring& address) { opened.push_back(address); });
  // The log checked at the end lies in the signed-in user's folder, so the user must be there
  // before the first link is refused.
  SignIn();
  struct Case {
    std::wstring link;
    bool opened;
  };
  // The scheme is matched without regard to case, and http is as good as https. A web address with
  // a space in it is refused like a local path, and so is an empty link.
  const Case cases[] = {
      {L"https://disk.example/d/abc", true},
      {L"HTTP://disk.example/d/abc", true},
      {L"file:///C:/Windows/System32/calc.exe", false},
      {L"C:\\Windows\\System32\\calc.exe", false},
      {L"\\\\server\\share\\run.exe", false},
      {L"mailto:ann@example.com", false},
      {L"javascript:alert(1)", false},
      {L"https://disk.example/a b", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    opened.clear();
    Balloons::OpenLink(c.link);
    EXPECT_EQ(c.opened ? std::vector<std::wstring>{c.link} : std::vector<std::wstring>{}, opened)
        << sarvel::core::detail::wide_to_utf8(c.link);
  }
  // Nine cases less the two that open leave seven refusals, the empty link among them, and each
  // writes one line. The log may reach the disk later, hence the wait.
  EXPECT_TRUE(pump_until(
      [&] { return sarvel::test::count_of(UserLog(), "Balloon link skipped, not an http or https address: \"") == 7; },
      30s))
      << UserLog();
}

// ---- public links ----

TEST_F(BalloonTest, a_published_link_waits_its_turn_and_reaches_the_clipboard_only_when_shown) {
  std::vector<std::wstring> opened;
  SetWebPageOpener([&](const std::wstring& address) { opened.push_back(address); });
  // A known starting text makes it possible to tell "not copied yet" from "copied" while the
  // balloon waits.
  ASSERT_TRUE(put_clipboard_text(L"before"));
  // Takes the current ten seconds, so both published links must queue behind it.
  frame->ShowOrQueue(CBalloonInfo::Make(L"Other", L"first", -1, -1, 0));
  // The two bytes D1 84 are the UTF-8 form of U+0444, so the wide text expected below also checks
  // the conversion to UTF-16.
  frame->OnPublishSucceeded("https://disk.example/d/\xD1\x84", true);
  frame->OnPublishSucceeded("https://disk.example/d/folder", false);
  ASSERT_EQ(2u, frame->GetPending().size());
  // The test's own ticks stand for the window's 10-second timer, which would
  // otherwise fire during the waits below on a loaded machine.
  EXPECT_TRUE(::KillTimer(frame->m_hWnd, BalloonDisplayer::BalloonTimer));
  const auto file_balloon = frame->GetPending().front();
  EXPECT_EQ(L"This file is now public.", file_balloon->title);
  EXPECT_EQ(L"Link copied to clipboard.\n" + std::wstring(L"https://disk.example/d/\u0444"), file_balloon->text);
  EXPECT_EQ(20172, file_balloon->shownEventId);
  EXPECT_EQ(20173, file_balloon->clickEventId);
  EXPECT_EQ(L"This folder is now public.", frame->GetPending().back()->title);
  EXPECT_EQ(20174, frame->GetPending().back()->shownEventId);
  EXPECT_EQ(now + pt::minutes(2), file_balloon->expiry);

  // Well within the two minutes: shown at the next tick, and only then copied.
  now += pt::seconds(70);
  pump_pending();
  EXPECT_EQ(L"before", clipboard_text());
  // Taken right before the tick, so the wait below can tell a change made by this balloon from an
  // earlier one.
  const DWORD sequence = ::GetClipboardSequenceNumber();
  Tick();
  EXPECT_EQ(L"This file is now public.", frame->ShownTitle(1));
  EXPECT_TRUE(clipboard_comes_to_hold(L"https://disk.example/d/\u0444", sequence, 30s)) << clipboard_text();
  Tray(NIN_BALLOONUSERCLICK);
  EXPECT_EQ(std::vector<std::wstring>{L"https://disk.example/d/\u0444"}, opened);
  // The folder's balloon is past its two minutes at the tick after that.
  now += pt::seconds(60);
  Tick();
  EXPECT_EQ(2u, frame->calls.size());
  EXPECT_FALSE(frame->HasPending());
}

TEST_F(BalloonTest, a_failed_publish_explains_a_read_only_folder) {
  struct Case {
    const char* error;
    bool file;
    std::wstring text;
    std::int32_t shown, clicked;
  };
  // The error code is compared exactly, as the lower-case variant shows by getting the general
  // text. A read-only error has one text for files and another for folders, while the event ids
  // depend on file or folder alone and not on the error.
  const Case cases[] = {
      {"DiskReadOnlyError", true,
       L"Unable to generate public link. The file is located in a folder that you are only authorized to view.", 20383,
       20384},
      {"DiskReadOnlyError", false, L"Requested resource is read-only.", 20385, 20386},
      {"DiskNotFoundError", true, L"Unable to share", 20383, 20384},
      {"diskreadonlyerror", false, L"Unable to share", 20385, 20386},
  };
  for (const Case& c : cases) {
    now += pt::seconds(11);
    sarvel::core::detail::rest_api_result result(403, 2);
    result.error = c.error;
    // The link is empty, so there is nothing a click could lead to and the balloon must come
    // without a handler.
    frame->OnPublishFailed("", c.file, result);
    const auto balloon = frame->GetCurrent();
    ASSERT_TRUE(balloon) << c.error;
    EXPECT_EQ(L"Unable to generate download link", balloon->title) << c.error;
    EXPECT_EQ(c.text, balloon->text) << c.error;
    EXPECT_EQ(c.shown, balloon->shownEventId) << c.error;
    EXPECT_EQ(c.clicked, balloon->clickEventId) << c.error;
    EXPECT_FALSE(balloon->onClick) << "no path to show";
  }
}

// ---- shared folders ----

TEST_F(BalloonTest, share_notifications_by_type_and_the_share_switch) {
  SignIn();
  auto& share = Settings::SettingsManager::Instance().Notifications.Share;
  struct Case {
    int type;
    int action;
    bool share_on;
    std::wstring text;  // empty: no balloon
    std::int32_t shown, clicked;
  };
  // Types 0 and 4 show even with the switch off, while 5 and -1 need it on. The sharer's name
  // contains placeholder characters that must appear as they are. An empty text means no balloon,
  // whereas a single space is a balloon without wording.
  const Case cases[] = {
      {0, 1, false,
       L"Ann \"%{url}@\" has given you full access to their \"Docs\" folder on Sarvel.\nClick here to accept the invite.",
       20243, 20242},
      {4, 0, false,
       L"The owner has modified the access rights to \"Docs\". You can now only view this folder.\nClick here to open "
       L"the folder.",
       20251, 20250},
      {5, 2, false, L"", 0, 0},
      {5, 2, true, L"\"a.txt\" has been added to \"Docs\".\nClick here to view the file.", 20253, 20252},
      {15, 3, true, L"The contents of \"Docs\" have been modified by Ann \"%{url}@\".", 20273, 20272},
      {16, 2, true, L" ", 0, 0},
      {-1, 2, true, L" ", 0, 0},
      {-1, 2, false, L"", 0, 0},
  };
  for (const Case& c : cases) {
    share.Assign(c.share_on);
    now += pt::seconds(11);
    frame->calls.clear();
    // Called directly on the GUI thread, so the balloon is there when the call returns and no
    // messages need pumping.
    frame->GetSharedListener()->OnShareNotification(boost::make_shared<Uploader::CSharedEventInfo>(
        c.type, c.action, "Docs", "Ann \"%{url}@\"", "disk:/Docs/a.txt", "/disk/Docs", "a.txt"));
    if (c.text.empty()) {
      EXPECT_TRUE(frame->calls.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(1u, frame->calls.size()) << c.type;
    const auto balloon = frame->GetCurrent();
    EXPECT_EQ(L"Sarvel", balloon->title) << c.type;
    EXPECT_EQ(c.text, balloon->text) << c.type;
    EXPECT_EQ(401u, balloon->iconResourceId) << c.type;
    EXPECT_EQ(c.shown, balloon->shownEventId) << c.type;
    EXPECT_EQ(c.clicked, balloon->clickEventId) << c.type;
    // Action 0 gives a balloon that leads nowhere; the other actions in the table come with a
    // click handler.
    EXPECT_EQ(c.action != 0, static_cast<bool>(balloon->onClick)) << c.type;
  }
  // Nothing is checked afterwards: a null event merely has to be survived.
  frame->GetSharedListener()->OnShareNotification(nullptr);
}

TEST_F(BalloonTest, an_item_of_the_disks_root_is_added_to_the_disk_not_to_itself) {
  SignIn();
  Settings::SettingsManager::Instance().Notifications.Share.Assign(true);
  using kind = sarvel::core::detail::share_notification_type;
  struct Case {
    kind type;
    const char* folder;  // as the core names it
    const char* action_path;
    const char* name;
    std::wstring text;
  };
  // For an item in the root the core names the item itself as the folder, so folder and action
  // path are equal: "a.txt" with "a.txt" must read as added to "Sarvel". With "Docs" and
  // "Docs/a.txt" they differ, and the folder's own name is used.
  const Case cases[] = {
      {kind::file_created, "a.txt", "a.txt", "a.txt", L"\"a.txt\" has been added to \"Sarvel\".\nClick here to view the file."},
      {kind::file_created, "Docs", "Docs/a.txt", "a.txt", L"\"a.txt\" has been added to \"Docs\".\nClick here to view the file."},
      {kind::folder_created, "New", "New", "New", L"\"New\" has been added to \"Sarvel\".\nClick here to view the folder."},
      {kind::file_moved, "b.txt", "b.txt", "b.txt", L"\"b.txt\" been moved to \"Sarvel\" by Ann.\nClick here view the file."},
      {kind::folder_moved, "Docs", "Docs/Old", "Old", L"\"Old\" has been moved to \"Docs\" by Ann.\nClick here to view the folder."},
      {kind::file_changed, "c.txt", "c.txt", "c.txt", L"\"c.txt\" has been modified by Ann.\nClick here to see the file."},
  };
  for (const Case& c : cases) {
    now += pt::seconds(11);
    frame->calls.clear();
    frame->GetCoreListener()->on_share_notification_event(
        c.folder, c.type, "Ann", sarvel::core::detail::share_notification_action_type(2), c.action_path, "/disk", c.name);
    // The event enters through the core's listener and reaches the displayer by way of the message
    // queue, so the test has to pump until the balloon comes.
    ASSERT_TRUE(pump_until([&] { return !frame->calls.empty(); })) << c.action_path;
    EXPECT_EQ(c.text, std::wstring(frame->calls.back().data.szInfo)) << c.action_path;
  }
}

// ---- feed notifications ----

TEST_F(BalloonTest, feed_documents_that_qualify_show_and_every_bad_one_leaves_only_its_log_line) {
  std::vector<std::wstring> opened;
  SetWebPageOpener([&](const std::wstring& address) { opened.push_back(address); });
  SignIn();
  // Comments on, likes off and the default on: this way a group that has its own switch can be
  // told apart from one that falls back to the default.
  Settings::SettingsManager::Instance().Notifications.RivuleComment.Assign(true);
  Settings::SettingsManager::Instance().Notifications.RivuleLikes.Assign(false);
  Settings::SettingsManager::Instance().Notifications.Default.Assign(true);
  // Titles and texts are keyed by language, so the documents are built with the language in use
  // and the test holds for whichever one the program runs in.
  const std::string language = GetApplicationLanguage();
  const auto doc = [&](const std::string& group, const std::string& icon, const std::string& link) {
    // An empty icon leaves the member out altogether, which is a different case from an unknown
    // icon name. Group, icon and link are pasted in without escaping, so they must contain no
    // quotes or backslashes.
    return "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":{\"group_type\":\"" + group + "\"," +
           (icon.empty() ? std::string() : "\"icon\":\"" + icon + "\",") + "\"link\":\"" + link +
           "\",\"titles\":{\"" + language + "\":\"New comment\"},\"texts\":{\"" + language +
           "\":\"Ann wrote \\\"%{url}@\\\"\"}}}}";
  };
  // The brackets are balanced, so it is the depth that must make the reader give up, and it must
  // do so before the recursion uses up the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    std::string json;
    const char* log;  // the line after "received", or null
    std::int32_t shown;  // 0: no balloon
    std::uint32_t icon;
  };
  // The group is matched regardless of case, and common_folders is refused although the default
  // switch is on. A document without a root or with another tag is ignored without a complaint,
  // while one with the right shape but a missing or mistyped part leaves the "Bad" line. No icon
  // gives 0, an unknown one 407.
  const Case cases[] = {
      {"comments in capitals", doc("COMMENTS", "reply", "https://feed.example/1"), nullptr, 20234, 406},
      {"likes switched off", doc("likes", "like", "https://feed.example/2"), "Rivule notification has prohibited group type.", 0, 0},
      {"shared folders never", doc("common_folders", "", "https://feed.example/3"), "Rivule notification has prohibited group type.", 0, 0},
      {"another group by the default switch, no icon", doc("photos", "", "https://feed.example/4"), nullptr, 20240, 0},
      {"an unknown icon", doc("autoupload_x", "Sparkle", "https://feed.example/5"), nullptr, 20240, 407},
      {"not JSON", "{\"root\":", "Rivule notification json cannot be read.", 0, 0},
      {"nested 100,000 levels", deep, "Rivule notification json cannot be read.", 0, 0},
      {"no root", "{\"other\":{}}", nullptr, 0, 0},
      {"another tag", "{\"root\":{\"tag\":\"notification_web_desktop_v2\",\"parameters\":{}}}", nullptr, 0, 0},
      {"no tag", "{\"root\":{\"parameters\":{}}}", "Bad Rivule notification json", 0, 0},
      {"no parameters", "{\"root\":{\"tag\":\"notification_web_desktop_v1\"}}", "Bad Rivule notification json", 0, 0},
      {"titles as an array",
       "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":{\"group_type\":\"comments\",\"link\":"
       "\"https://feed.example/6\",\"titles\":[\"" + language + "\"],\"texts\":{\"" + language + "\":\"t\"}}}}",
       "Bad Rivule notification json", 0, 0},
      {"no title in the UI language",
       "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":{\"group_type\":\"comments\",\"link\":"
       "\"https://feed.example/7\",\"titles\":{\"xx\":\"t\"},\"texts\":{\"" + language + "\":\"t\"}}}}",
       "Bad Rivule notification json", 0, 0},
      {"no link",
       "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":{\"group_type\":\"comments\",\"titles\":{\"" +
           language + "\":\"t\"},\"texts\":{\"" + language + "\":\"t\"}}}}",
       "Bad Rivule notification json", 0, 0},
  };
  for (const Case& c : cases) {
    now += pt::seconds(11);
    frame->calls.clear();
    // The log keeps growing through the whole test, so its length before the document marks where
    // this case's lines begin.
    const std::string log_before = UserLog();
    frame->GetRivuleListener()->OnRivuleNotification(c.json);
    // The log is written out in blocks: wait for this document's lines.
    std::string log;
    EXPECT_TRUE(pump_until([&] {
      log = UserLog().substr(log_before.size());
      return sarvel::test::count_of(log, "Rivule notification is received.") == 1 &&
             (!c.log || sarvel::test::count_of(log, c.log) == 1);
    }, 30s)) << c.name << "\n" << log;
    // Goes through all three complaints, so a case must produce its own line once and neither of
    // the others; with a null log it must produce none.
    for (const char* line : {"Rivule notification has prohibited group type.", "Rivule notification json cannot be read.",
                             "Bad Rivule notification json"})
      EXPECT_EQ(c.log && std::string(c.log) == line ? 1u : 0u, sarvel::test::count_of(log, line)) << c.name << ": " << line;
    if (!c.shown) {
      EXPECT_TRUE(frame->calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, frame->calls.size()) << c.name;
    const auto balloon = frame->GetCurrent();
    EXPECT_EQ(L"New comment", balloon->title) << c.name;
    EXPECT_EQ(L"Ann wrote \"%{url}@\"", balloon->text) << c.name;
    EXPECT_EQ(c.shown, balloon->shownEventId) << c.name;
    EXPECT_EQ(c.shown + 1, balloon->clickEventId) << c.name;
    EXPECT_EQ(c.icon, balloon->iconResourceId) << c.name;
  }
  // A pushed link that is not a web address is never opened.
  now += pt::seconds(11);
  // This document shows a balloon like any other comment, and the refusal comes at the click. The
  // second click, on a web address, proves that the clicks do arrive, so the single entry in
  // opened is meaningful.
  frame->GetRivuleListener()->OnRivuleNotification(doc("comments", "", "file:///C:/run.exe"));
  Tray(NIN_BALLOONUSERCLICK);
  now += pt::seconds(11);
  frame->GetRivuleListener()->OnRivuleNotification(doc("comments", "comment", "https://feed.example/8"));
  Tray(NIN_BALLOONUSERCLICK);
  EXPECT_EQ(std::vector<std::wstring>{L"https://feed.example/8"}, opened);
}

// ---- cloud operations ----

TEST_F(BalloonTest, cloud_operations_from_a_core_thread_show_on_the_gui_thread_by_the_file_changes_switch) {
  SignIn();
  const auto listener = frame->GetCloudListener();
  ASSERT_TRUE(listener);
  // An id other than 0 shows that signing in has subscribed the listener, which the direct calls
  // below would not reveal.
  EXPECT_NE(0u, listener->GetSubscriptionId());
  auto& file_changes = Settings::SettingsManager::Instance().Notifications.FileChanges;
  using sarvel::core::detail::operation_info;
  // As the case names show, kinds 0, 1 and 2 are trash, move or rename, and copy, and status 1 is
  // a success and 2 a failure. Upload, clean trash, progress and not found must stay silent.
  const auto op = [](std::int32_t kind, const char* from, const char* to, const char* type, std::int32_t status) {
    operation_info info("", "", kind, from, to, status);
    info.type = type;
    return info;
  };
  struct Case {
    const char* name;
    operation_info operation;
    bool file_changes;
    std::wstring title;  // empty: no balloon
    std::wstring text;
    std::int32_t shown;
  };
  // Kind 1 is a rename if the parent folder stays the same, as from /D/old.txt to /D/new.txt, and
  // a move otherwise. Failures show even with the switch off. A failure equal to the last one is
  // held back although eleven seconds have passed, and shows again once another has come between.
  const Case cases[] = {
      {"trash", op(0, "disk:/a.txt", "", "file", 1), true, L"File \"a.txt\" moved to Trash", L" ", 20140},
      {"rename in place", op(1, "disk:/D/old.txt", "disk:/D/new.txt", "file", 1), true, L"File \"old.txt\" renamed",
       L"Click here to go to it.", 20148},
      {"move to another folder", op(1, "disk:/D/f", "disk:/E/f", "dir", 1), true, L"Folder \"f\" moved",
       L"Click here to go to it.", 20154},
      {"copy", op(2, "disk:/D/a.txt", "disk:/E/a.txt", "file", 1), true, L"File \"a.txt\" copied",
       L"Click here to go to it.", 20164},
      {"a success with file changes off", op(2, "disk:/D/b.txt", "disk:/E/b.txt", "file", 1), false, L"", L"", 0},
      {"a failure with file changes off", op(1, "disk:/D/c.txt", "disk:/E/c.txt", "file", 2), false,
       L"Unable to move file \"c.txt\"", L" ", 20160},
      {"the same failure again", op(1, "disk:/D/c.txt", "disk:/E/c.txt", "file", 2), true, L"", L"", 0},
      {"another failure in between", op(1, "disk:/D/d.txt", "disk:/D/e.txt", "file", 2), true,
       L"Unable to rename file \"d.txt\"", L" ", 20156},
      {"the first failure shows again", op(1, "disk:/D/c.txt", "disk:/E/c.txt", "file", 2), true,
       L"Unable to move file \"c.txt\"", L" ", 20160},
      {"a trash failure", op(0, "disk:/g", "", "dir", 2), true, L"Unable to move folder \"g\" to Trash", L" ", 20146},
      {"an upload", op(3, "disk:/u.txt", "", "file", 1), true, L"", L"", 0},
      {"clean trash", op(4, "", "", "", 1), true, L"", L"", 0},
      {"in progress", op(0, "disk:/p.txt", "", "file", 0), true, L"", L"", 0},
      {"not found", op(0, "disk:/n.txt", "", "file", 3), true, L"", L"", 0},
  };
  for (const Case& c : cases) {
    file_changes.Assign(c.file_changes);
    now += pt::seconds(11);
    frame->calls.clear();
    // As the core delivers it: on a thread of its own.
    std::thread core_thread([&] { listener->OnOperationEvent(c.operation); });
    core_thread.join();
    pump_pending();
    if (c.title.empty()) {
      EXPECT_TRUE(frame->calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, frame->calls.size()) << c.name;
    const auto balloon = frame->GetCurrent();
    EXPECT_EQ(c.title, balloon->title) << c.name;
    EXPECT_EQ(c.text, balloon->text) << c.name;
    EXPECT_EQ(c.shown, balloon->shownEventId) << c.name;
    EXPECT_EQ(c.shown + 1, balloon->clickEventId) << c.name;
  }
  // Sign-out releases the listener.
  frame->StopCore();
  EXPECT_FALSE(frame->GetCloudListener());
}

// ---- transfers ----

boost::shared_ptr<sarvel::core::detail::task2> MakeTask(std::int32_t type, std::int32_t state, std::uint32_t id,
                                                       const std::wstring& local, const std::string& cloud) {
  auto task = boost::make_shared<sarvel::core::detail::task2>(type, id);
  // The cases below use 5 for a finished task and 6 for a failed one; types 2 and 4 stand for a
  // download and an upload, and 9 for the upload of a screenshot.
  task->state = state;
  task->path = local;
  task->cloud_path = cloud;
  return task;
}

TEST_F(BalloonTest, finished_and_failed_transfers_give_their_balloons_and_one_summary_per_burst) {
  SignIn();
  CBalloonDisplayerTaskListener* listener = frame->GetTransferListener();
  ASSERT_TRUE(listener);
  const std::wstring folder = temp.path().wstring();
  using Map = Uploader::ITaskListener::TaskMap;
  struct Case {
    const char* name;
    std::vector<boost::shared_ptr<sarvel::core::detail::task2>> tasks;
    std::int32_t flag;
    std::vector<std::wstring> titles;  // shown, in order
    std::wstring last_text;
  };
  auto child = MakeTask(2, 5, 7, folder + L"\\dir\\inner.txt", "disk:/dir/inner.txt");
  // A parent id marks the file as part of a larger task, so it must give no balloon of its own
  // even when the burst ends.
  child->parent_id = 6;
  auto screenshot = MakeTask(9, 6, 8, folder + L"\\shot.png", "disk:/Screenshots/shot.png");
  auto failed_upload = MakeTask(4, 6, 9, folder + L"\\up.txt", "disk:/up.txt");
  sarvel::core::detail::rest_api_result server(500, 2);
  server.message = "\xD0\xA1\xD0\xB1\xD0\xBE\xD0\xB9";
  server.description = "The server failed";
  // The error carries both a localized message and a description. The balloon must show what
  // user_message picks for the interface language, which the checks below first prove to be
  // non-empty and different from the Russian one.
  failed_upload->set_error(sarvel::core::detail::core2_error("put", server));
  auto quota = MakeTask(4, 6, 10, folder + L"\\shared.txt", "disk:/Shared/shared.txt");
  sarvel::core::detail::rest_api_result full(507, 2);
  full.error = "DiskOwnerStorageQuotaExhaustedError";
  quota->set_error(sarvel::core::detail::core2_error("put", full));
  auto published = MakeTask(4, 5, 11, folder + L"\\pub.txt", "disk:/pub.txt");
  // Asks for the link as well as the upload, so the balloon's text has to announce the copied link
  // and name public_url in place of the usual hint.
  published->publish_after_upload = true;
  published->public_url = "https://disk.example/d/pub";
  // The error text is the one of the interface language, which the test profile does not have in Russian.
  const std::wstring error_text = utf8_to_wide(failed_upload->get_error().user_message(GetApplicationLanguage()));
  EXPECT_NE(utf8_to_wide(failed_upload->get_error().user_message("ru")), error_text);
  EXPECT_FALSE(error_text.empty());
  // Flag 1 ends a burst. The upload of c.txt with flag 0 shows nothing but is remembered, so d.txt
  // with flag 1 makes two successes and gives the summary. Failures show at once and do not count:
  // after three of them, pub.txt is still a single success and is shown by name.
  const Case cases[] = {
      {"one download and the flag", {MakeTask(2, 5, 1, folder + L"\\one.txt", "disk:/one.txt")}, 1,
       {L"File \"one.txt\" downloaded"}, L"Click here to go to it."},
      {"two downloads", {MakeTask(2, 5, 2, folder + L"\\a.txt", "disk:/a.txt"),
                         MakeTask(2, 5, 3, folder + L"\\b.txt", "disk:/b.txt")}, 1,
       {L"All tasks completed"}, L"Click here to go to Explorer"},
      {"an upload, a download, no flag yet", {MakeTask(4, 5, 4, folder + L"\\c.txt", "disk:/c.txt")}, 0, {}, L""},
      {"then the flag with a download last", {MakeTask(2, 5, 5, folder + L"\\d.txt", "disk:/d.txt")}, 1,
       {L"All tasks completed"}, L"Click here to go to Explorer"},
      {"a child task shows nothing", {child}, 1, {}, L""},
      {"a failed screenshot upload without an error", {screenshot}, 0, {L"Unable to upload file \"shot.png\""}, L" "},
      {"a failed upload", {failed_upload}, 0, {L"Unable to upload file \"up.txt\""}, error_text},
      {"the owner's space is full", {quota}, 0, {L"Unable to upload file \"shared.txt\""},
       L"File \"shared.txt\" was not uploaded. No space in shared folder."},
      {"a published upload", {published}, 1, {L"File \"pub.txt\" uploaded"},
       L"Link copied to clipboard. \nhttps://disk.example/d/pub"},
  };
  for (const Case& c : cases) {
    frame->calls.clear();
    Map tasks;
    // The listener takes its tasks as a map by id, so every task in a case needs an id of its own
    // or one would replace the other.
    for (const auto& task : c.tasks) tasks[task->id] = task;
    std::vector<std::wstring> titles;
    now += pt::seconds(11);
    listener->OnTasksStateChanged(tasks, c.flag);
    for (std::size_t i = 0; i < frame->calls.size(); ++i) titles.push_back(frame->ShownTitle(i));
    EXPECT_EQ(c.titles, titles) << c.name;
    // Skipped where no balloon is expected, because the current one would then still be that of an
    // earlier case.
    if (!c.titles.empty() && !c.last_text.empty()) EXPECT_EQ(c.last_text, frame->GetCurrent()->text) << c.name;
  }
}

// ---- end to end ----

TEST_F(BalloonTest, pushed_share_feed_and_trash_notices_reach_the_balloons) {
  Settings::SettingsManager::Instance().Notifications.Default.Assign(true);
  SignIn();
  // The subscription must be live before a message is sent, or the wait for a balloon could fail
  // for a reason unrelated to balloons.
  ASSERT_TRUE(emulator.push().wait_for_live(1, 60000ms)) << "the core never subscribed";
  const std::string language = GetApplicationLanguage();
  const auto shown = [this](const std::wstring& text) {
    return pump_until([&] {
      // Searches all the recorded calls, which are not cleared in this test. That works because
      // the three expected texts differ from one another.
      for (const TrayCall& call : frame->calls)
        if (text == call.data.szInfo) return true;
      return false;
    }, 60s);
  };

  emulator.push().notifier_message(
      "{\"root\":{\"tag\":\"share\",\"parameters\":{\"type\":\"invite_new\",\"for\":\"actor\"}},\"values\":["
      "{\"tag\":\"owner\",\"parameters\":{\"name\":\"Bob\",\"uid\":\"4002\"}},{\"tag\":\"folder\",\"parameters\":"
      "{\"name\":\"Team\",\"path\":\"/disk/Team\",\"rights\":\"660\"}}]}");
  EXPECT_TRUE(shown(L"Bob has given you full access to their \"Team\" folder on Sarvel.\nClick here to accept the "
                    L"invite."));

  now += pt::seconds(11);
  emulator.push().notifier_message(
      "{\"root\":{\"tag\":\"notification_web_desktop_v1\",\"parameters\":{\"group_type\":\"other\",\"icon\":"
      "\"like\",\"link\":\"https://feed.example/x\",\"titles\":{\"" + language + "\":\"Liked\"},\"texts\":{\"" +
      language + "\":\"Bob liked your photo\"}}}}");
  EXPECT_TRUE(shown(L"Bob liked your photo"));

  now += pt::seconds(11);
  // Emptying the trash arrives as a "clean" operation in a diff message. It leads to a balloon
  // with an empty title, so the text alone identifies it.
  emulator.push().notifier_message(
      "{\"root\":{\"tag\":\"diff\",\"parameters\":{}},\"values\":[{\"tag\":\"op\",\"parameters\":{\"type\":\"clean\","
      "\"key\":\"\"}}]}");
  ASSERT_TRUE(shown(L"Trash emptied."));
  const auto trash = frame->GetCurrent();
  EXPECT_EQ(L"", trash->title);
  EXPECT_EQ(20275, trash->shownEventId);
  EXPECT_EQ(20276, trash->clickEventId);
  // Exact equality is possible because the clock has not moved since the message was sent, however
  // long the delivery took in real time.
  EXPECT_EQ(now + pt::seconds(10), trash->expiry);
}

}  // namespace
