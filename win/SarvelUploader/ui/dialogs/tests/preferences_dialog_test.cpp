// The preferences sheet: its tabs, its buttons, one sheet at a time, the
// Auto-upload tab following the login, and the page a request selects.
#include "win/SarvelUploader/ui/dialogs/tests/preferences_fixture.hpp"

#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

namespace {

using preferences_test::PreferencesFixture;
using preferences_test::Store;
using Page = Settings::PreferencesPage;
namespace ui = sarvel::test::ui;

const std::vector<std::wstring> SignedOutTabs = {L"General", L"Screenshots", L"Notes", L"Proxy", L"Advanced"};
const std::vector<std::wstring> SignedInTabs = {L"General", L"Screenshots", L"Notes", L"Proxy", L"Auto-upload",
                                                L"Advanced"};
// A login while the sheet is open adds its tab last.
const std::vector<std::wstring> LoggedInLaterTabs = {L"General", L"Screenshots", L"Notes", L"Proxy", L"Advanced",
                                                     L"Auto-upload"};

class PreferencesSheet : public PreferencesFixture {};

TEST_F(PreferencesSheet, each_tab_opens_its_page) {
  SignIn();
  const struct {
    Page page;
    const wchar_t* tab;
  } cases[] = {
      {Page::General, L"General"},         {Page::Screenshots, L"Screenshots"}, {Page::Notes, L"Notes"},
      {Page::Proxy, L"Proxy"},             {Page::Autoupload, L"Auto-upload"},  {Page::Advanced, L"Advanced"},
  };
  const HWND sheet = Open(Page::General);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(L"Sarvel settings", ui::window_text(sheet));
  EXPECT_EQ(SignedInTabs, Tabs(sheet));
  EXPECT_TRUE(Counted(20088)) << "the opening is counted";
  for (const auto& c : cases) {
    EXPECT_EQ(sheet, Open(c.page)) << c.tab;
    EXPECT_EQ(std::wstring(c.tab), CurrentTab(sheet));
    const HWND page = CurrentPage(sheet);
    ASSERT_TRUE(page) << c.tab;
    EXPECT_TRUE(::IsWindowVisible(page)) << c.tab;
    // At least 258 x 178 of its own dialog units: the sheet sizes every page to its page area.
    RECT units = {0, 0, 258, 178};
    ::MapDialogRect(page, &units);
    RECT client = {};
    ::GetClientRect(page, &client);
    EXPECT_GE(client.right, units.right) << c.tab;
    EXPECT_GE(client.bottom, units.bottom) << c.tab;
    ui::save_screenshot(sheet, "preferences", std::string("tab_") + std::to_string(static_cast<int>(c.page)));
    EXPECT_EQ("", ui::text_misfits(sheet)) << c.tab;
  }
}

TEST_F(PreferencesSheet, buttons_count_and_close_or_keep_the_sheet) {
  const struct {
    const char* name;
    int button;
    int event;
    bool stays_open;
    bool written;
  } cases[] = {
      {"apply", preferences_test::ApplyButtonId, 20091, true, true},
      {"ok", IDOK, 20089, false, true},
      {"cancel", IDCANCEL, 20090, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store().General.AutoStart.Assign(true);
    Store().Save();
    const HWND sheet = Open(Page::General);
    ASSERT_TRUE(sheet);
    const HWND page = CurrentPage(sheet);
    ::SendMessageW(::GetDlgItem(page, CGeneralPage::AutoStartId), BM_CLICK, 0, 0);
    EXPECT_TRUE(ui::is_enabled(::GetDlgItem(sheet, preferences_test::ApplyButtonId))) << "a change enables Apply";
    events.clear();
    Press(sheet, c.button);
    ui::pump_until([&] { return c.stays_open || !::IsWindow(sheet); });
    EXPECT_EQ(c.stays_open, ::IsWindow(sheet) != FALSE);
    if (sarvel::test::running_under_wine())
      EXPECT_FALSE(Counted(c.event)) << "Wine's sheet sends no PSCB_BUTTONPRESSED; Windows counts " << c.event;
    else
      EXPECT_TRUE(Counted(c.event)) << "counted " << c.event;
    EXPECT_EQ(!c.written, Store().General.AutoStart.Get()) << "the unticked box stored only by Apply and OK";
    Store().CloseSettingsDialog();
  }
}

TEST_F(PreferencesSheet, a_second_request_activates_the_same_sheet_on_its_page) {
  const HWND sheet = Open(Page::General);
  ASSERT_TRUE(sheet);
  const auto held = Store().SettingsDialog();
  EXPECT_EQ(sheet, Open(Page::Proxy));
  EXPECT_EQ(held, Store().SettingsDialog()) << "no second sheet";
  EXPECT_EQ(L"Proxy", CurrentTab(sheet));
  EXPECT_EQ(sheet, ::GetForegroundWindow());
  // Once the window is gone the next request makes a new sheet.
  Press(sheet, IDCANCEL);
  ASSERT_TRUE(ui::pump_until([&] { return !::IsWindow(sheet); }));
  const HWND next = Open(Page::Advanced);
  ASSERT_TRUE(next);
  EXPECT_NE(held, Store().SettingsDialog());
  EXPECT_EQ(L"Advanced", CurrentTab(next));
}

TEST_F(PreferencesSheet, the_auto_upload_tab_follows_the_login) {
  const struct {
    const char* name;
    bool shown_first;  // the Auto-upload page's window made before the logout
  } cases[] = {{"never_shown", false}, {"shown", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND sheet = Open(Page::Advanced);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(SignedOutTabs, Tabs(sheet));
    SignIn();
    EXPECT_EQ(LoggedInLaterTabs, Tabs(sheet)) << "added as the last tab, after Advanced";
    EXPECT_EQ(L"Advanced", CurrentTab(sheet)) << "the shown page stays";
    if (c.shown_first) {
      Open(Page::Autoupload);
      EXPECT_EQ(L"Auto-upload", CurrentTab(sheet));
    }
    SignOut();
    EXPECT_EQ(SignedOutTabs, Tabs(sheet));
    Open(Page::Autoupload);
    EXPECT_EQ(L"General", CurrentTab(sheet)) << "an absent page selects General";
    Store().CloseSettingsDialog();
  }
}

TEST_F(PreferencesSheet, a_request_selects_the_page_it_names) {
  const struct {
    const char* name;
    bool signed_in;
    Page page;
    const wchar_t* tab;
  } cases[] = {
      {"signed_out_autoupload", false, Page::Autoupload, L"General"},
      {"signed_out_advanced", false, Page::Advanced, L"Advanced"},
      {"signed_in_autoupload", true, Page::Autoupload, L"Auto-upload"},
      {"signed_in_advanced", true, Page::Advanced, L"Advanced"},
      {"signed_in_proxy", true, Page::Proxy, L"Proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signed_in) SignIn();
    // First as the start page of a new sheet, then on the open one.
    const HWND sheet = Open(c.page);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(std::wstring(c.tab), CurrentTab(sheet)) << "new sheet";
    // The page is found by its handle; Wine's sheet does not answer PSM_PAGETOINDEX.
    const LPARAM first = ::SendMessageW(sheet, PSM_INDEXTOPAGE, 0, 0);
    EXPECT_EQ(sarvel::test::running_under_wine() ? -1 : 0, ::SendMessageW(sheet, PSM_PAGETOINDEX, 0, first));
    Open(Page::Screenshots);
    Open(c.page);
    EXPECT_EQ(std::wstring(c.tab), CurrentTab(sheet)) << "open sheet";
    Store().CloseSettingsDialog();
    SignOut();
  }
}

TEST_F(PreferencesSheet, before_windows_7_there_is_no_notes_tab) {
  Util::SystemVersion vista;
  vista.major = 6;
  vista.minor = 0;
  vista.platform = VER_PLATFORM_WIN32_NT;
  Util::OverrideSystemVersion(&vista);
  const struct {
    Page page;
    const wchar_t* tab;
  } cases[] = {
      {Page::Notes, L"General"},
      {Page::Proxy, L"Proxy"},
      {Page::Advanced, L"Advanced"},
      {Page::Screenshots, L"Screenshots"},
  };
  const HWND sheet = Open(Page::General);
  Util::ResetSystemVersion();
  ASSERT_TRUE(sheet);
  EXPECT_EQ((std::vector<std::wstring>{L"General", L"Screenshots", L"Proxy", L"Advanced"}), Tabs(sheet));
  for (const auto& c : cases) {
    Open(c.page);
    EXPECT_EQ(std::wstring(c.tab), CurrentTab(sheet)) << static_cast<int>(c.page);
  }
}

}  // namespace
