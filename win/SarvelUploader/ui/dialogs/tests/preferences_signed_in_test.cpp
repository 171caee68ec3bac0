// The Auto-upload, Advanced and Proxy tabs with a signed-in user: the real
// main frame, service layer and core facade against the emulator, the sheet
// opened as the program opens it. Each case ends with the emulator's model or
// its requests checked.
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"
#include "win/SarvelUploader/ui/dialogs/autoupload_page.hpp"
#include "win/SarvelUploader/ui/dialogs/preferences_dialog.hpp"
#include "win/SarvelUploader/ui/dialogs/proxy_page.hpp"

#include "core/protocol/oauth_manager.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/modal_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/signed_in_frame_fixture.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ui = sarvel::test::ui;
using namespace std::chrono_literals;
using dialogs_test::ModalDriver;
using Page = Settings::PreferencesPage;

// Upper limit for a single wait on the emulator; a wait that runs out makes the surrounding check
// fail.
const auto SignedInPatience = 60s;
// The fixture adds the account under this token and compares the sign-in's answer with it, and
// Unlimited() looks the account up by it, so all three have to use the same string.
const char* const Token = "tok-prefs";

Settings::SettingsManager& PagesStore() { return Settings::SettingsManager::Instance(); }

// Callback for EnumChildWindows: `texts` carries a pointer to the caller's vector, and TRUE keeps
// the enumeration going to the next child.
BOOL CALLBACK CollectBoxTexts(HWND child, LPARAM texts) {
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(ui::window_text(child));
  return TRUE;
}

// The base class's SetUp calls PrepareCloud() before it creates the frame and LoginToken() after,
// then waits for the core to start. A test body therefore begins signed in, with no sheet open
// yet: OpenPage() comes first, since Apply() and Shot() work on the `sheet` it stores.
class SignedInPagesTest : public dialogs_test::SignedInFrameTest {
protected:
  SignedInPagesTest() : SignedInFrameTest(Token) {}

  void PrepareCloud() override { emulator.tree().put_file("a.txt", "12345"); }
  // Signed in by password through the emulator's tunnel, as the login does.
  std::string LoginToken() override { return TokenByPassword(); }

  // Makes the asynchronous token request look synchronous by pumping messages until the callback
  // has run. Without a core or an answer the returned string is empty, and SetUp's comparison with
  // the expected token stops the test.
  std::string TokenByPassword() {
    using sarvel::core::detail::oauth_token_result;
    const auto core = frame->GetCore();
    if (!core) return std::string();
    core->set_proxy({"http://127.0.0.1:" + std::to_string(emulator.proxy_port()), "", ""});
    // Shared with the callback by value, so an answer that comes after the wait has given up still
    // writes into live memory.
    auto answer = std::make_shared<oauth_token_result>();
    // Atomic, and set after the answer is stored: whoever reads true here also sees the complete
    // result, whichever thread the callback runs on.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto manager = core->make_oauth_manager();
    const auto pending = manager->request_token(
        {signed_in_test::Login, signed_in_test::Password, sarvel::util::build_values::oauth_client_id(),
         sarvel::util::build_values::oauth_client_secret(), "", ""},
        [answer, done](const oauth_token_result& result) {
          *answer = result;
          *done = true;
        });
    // EXPECT and not ASSERT: gtest's ASSERT needs a function returning void, and the proxy below
    // has to be taken off after a timeout too.
    EXPECT_TRUE(ui::pump_until([&] { return done->load(); }, SignedInPatience)) << "no token answer";
    // Without this the core would keep the emulator's tunnel, and the proxy test could see a new
    // CONNECT that its page did not cause.
    core->set_no_proxy();
    return answer->access_token;
  }

  // The sheet opened and the tab of that caption shown.
  HWND OpenPage(const wchar_t* caption) {
    // The sheet opens on General and the wanted tab is then picked by its caption, so a test
    // doesn't depend on the order of the tabs.
    PagesStore().ShowSettingsDialog(Page::General);
    ui::pump_pending();
    sheet = PagesStore().SettingsDialog() ? PagesStore().SettingsDialog()->Window() : nullptr;
    if (!sheet) return nullptr;
    const std::vector<std::wstring> tabs = dialogs_test::SheetTabs(sheet);
    // The position among the captions serves as the page index for PSM_SETCURSEL. An unknown
    // caption falls through to the null return, which the tests catch with ASSERT_TRUE(page).
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i] != caption) continue;
      ::SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
      ui::pump_pending();
      return reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    }
    return nullptr;
  }
  // PSM_APPLY answers TRUE when the pages have accepted the changes; a page that refuses makes
  // this false.
  bool Apply() { return ::SendMessageW(sheet, PSM_APPLY, 0, 0) != FALSE; }
  // Repaints the whole sheet before the picture is taken. An empty result of the misfit check
  // means that no text was reported, and a failure here lets the test go on.
  void Shot(const std::string& state) {
    ::RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ui::pump_pending();
    ui::save_screenshot(sheet, "Preferences", state);
    EXPECT_EQ("", ui::text_misfits(sheet)) << state;
  }
  // The emulator is asked with scheme and token in one string, here "OAuth tok-prefs".
  bool Unlimited() { return emulator.tree().unlimited_autoupload(std::string("OAuth ") + Token); }
  // Counts requests by method and path, whatever their answer, so a PUT refused with 500 counts as
  // well.
  std::size_t SetStateRequests() const {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "PUT" && r.path == "/v1/case/disk/unlimited-autoupload/set-state") ++n;
    return n;
  }

  // Null until OpenPage() finds the dialog. The tests don't destroy it; the fixture's TearDown
  // closes it through the settings manager.
  HWND sheet = nullptr;
};

// The cases share one page and build on each other: "on" starts from the unticked box, "off"
// undoes it, and "refused" ticks it again while the service stays off. Reordering them changes
// what a click does.
TEST_F(SignedInPagesTest, AutouploadSwitchFollowsOnTheServiceAndAFailureIsShown) {
  const HWND page = OpenPage(L"Auto-upload");
  ASSERT_TRUE(page);
  Shot("autoupload");
  const HWND box = ::GetDlgItem(page, CAutouploadPage::UnlimitedId);
  EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(page, CAutouploadPage::OpenFolderId))) << "no folder yet";
  const struct {
    const char* name;
    bool server_fails;
    bool expected;
  } cases[] = {
      {"on", false, true},
      {"off", false, false},
      {"refused", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.clear_faults();
    if (c.server_fails) {
      sarvel::test::fault f;
      f.kind = sarvel::test::fault::status;
      f.status_code = 500;
      f.method = "PUT";
      emulator.script_fault("/v1/case/disk/unlimited-autoupload/set-state", f);
    }
    const std::size_t before = SetStateRequests();
    ::SendMessageW(box, BM_CLICK, 0, 0);
    // The box shows the user's choice before Apply, not the service's state. In "refused" the
    // service ends off (expected is false), yet the click has ticked the box, hence the second
    // operand.
    EXPECT_EQ(c.expected || c.server_fails, ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
    std::vector<std::wstring> texts;
    bool warned = false;
    {
      // Set up before Apply(), so that a message box that holds up the call can still be answered.
      // The callback reports true once the PUT is seen, or in "refused" once the box is found and
      // told to close.
      ModalDriver driver([&](HWND) {
        if (!c.server_fails) return SetStateRequests() > before;
        // The page's message box, wherever it lies among the thread's dialogs
        // (the frame's login window stays topmost).
        for (const HWND dialog : dialogs_test::ThreadDialogs()) {
          if (dialog == sheet || ui::window_text(dialog) != L"Sarvel") continue;
          // The callback can look at several dialogs and run many times, and the enumeration
          // appends, so old texts have to go first.
          texts.clear();
          ::EnumChildWindows(dialog, &CollectBoxTexts, reinterpret_cast<LPARAM>(&texts));
          if (std::find(texts.begin(), texts.end(), L"Server connection error.") == texts.end()) continue;
          warned = true;
          // Pictured before OK is posted, since that closes the box. Posting leaves the click to
          // the box's own message loop after this callback has returned.
          ui::save_screenshot(dialog, "Preferences", "autoupload-server-error");
          ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
          return true;
        }
        return false;
      });
      ASSERT_TRUE(Apply());
      ASSERT_TRUE(ui::pump_until([&] { return driver.Done(); }, SignedInPatience));
    }
    // One Apply makes exactly one PUT, so a repeat after the 500 would fail here.
    EXPECT_EQ(before + 1, SetStateRequests());
    EXPECT_EQ(c.server_fails, warned);
    EXPECT_TRUE(ui::pump_until([&] { return Unlimited() == c.expected; }, SignedInPatience));
  }
}

TEST_F(SignedInPagesTest, SyncLinkTurnsSyncingOffAndOn) {
  const HWND page = OpenPage(L"Advanced");
  ASSERT_TRUE(page);
  const HWND link = ::GetDlgItem(page, CAdvancedPage::SyncLinkId);
  EXPECT_EQ(L"Turn syncing off", ui::window_text(link));
  EXPECT_TRUE(::IsWindowEnabled(link));
  const struct {
    const char* name;
    bool enabled_after;
    const wchar_t* text_after;
  } cases[] = {
      {"off", false, L"Enable syncing"},
      {"on", true, L"Turn syncing off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is checked straight after the command, without a wait, while the link's caption
    // may follow later.
    ui::send_command(page, CAdvancedPage::SyncLinkId);
    EXPECT_EQ(c.enabled_after, PagesStore().Advanced.SyncEnabled.Get());
    // The text follows when the stored change reaches the listeners.
    EXPECT_TRUE(ui::pump_until(
        [&] {
          // Save() sits inside the condition, so it is repeated with each poll until the caption
          // has changed.
          PagesStore().Save();
          return ui::window_text(link) == c.text_after;
        },
        SignedInPatience))
        << ui::window_text(link).size();
    // The link changes the setting at once, leaving nothing pending on the sheet, so this control
    // has to stay disabled.
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(sheet, 0x3021))) << "the click does not mark the page changed";
  }
  Shot("advanced-signed-in");
}

TEST_F(SignedInPagesTest, ManualProxyCarriesTheRequestsThroughTheTunnel) {
  // The sign-in's token request went through the tunnel too; the count has to grow.
  const auto tunnelled = [&] {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "CONNECT") ++n;
    return n;
  };
  // Taken after the sign-in: if that left the count at 1, the last check needs at least 2.
  const std::size_t before = tunnelled();
  const HWND page = OpenPage(L"Proxy");
  ASSERT_TRUE(page);
  ::SendMessageW(::GetDlgItem(page, CProxyPage::ManualId), BM_CLICK, 0, 0);
  ::SetWindowTextA(::GetDlgItem(page, CProxyPage::ServerId), "127.0.0.1");
  ::SetWindowTextA(::GetDlgItem(page, CProxyPage::PortId), std::to_string(emulator.proxy_port()).c_str());
  ASSERT_TRUE(Apply());
  // Checks the stored choice before the network is involved, which tells a page that did not save
  // from a core that did not take the proxy over.
  EXPECT_EQ(2u, PagesStore().Proxy.Config.Get());
  // Any request of the core now goes through the tunnel; asking for the disk's figures is one.
  const auto info = frame->GetCore() ? frame->GetCore()->disk_info() : nullptr;
  ASSERT_TRUE(info);
  info->refresh({}, true);
  EXPECT_TRUE(ui::pump_until([&] { return tunnelled() > before; }, SignedInPatience));
}

}  // namespace
