// The Screenshots, Notes, Proxy and Advanced tabs as real windows: driven
// with the messages a user's clicks and typing send, read back from the
// controls, the settings and settings.xml.
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"
#include "win/SarvelUploader/ui/dialogs/autoupload_page.hpp"
#include "win/SarvelUploader/ui/dialogs/proxy_page.hpp"
#include "win/SarvelUploader/ui/dialogs/screenshots_notes_pages.hpp"

#include "platform/wtl_propsheet.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/preferences_fixture.hpp"
#include "win/SarvelUploader/ui/toolkit/hot_key.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <shlobj.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
using dialogs_test::ModalDriver;
using preferences_test::Store;
using Page = Settings::PreferencesPage;

fs::path SettingsFile() { return fs::path(Settings::GetSettingsFolder()) / L"settings.xml"; }

BOOL CALLBACK CollectTexts(HWND child, LPARAM texts) {
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(ui::window_text(child));
  return TRUE;
}

// What a message box over the sheet said; it is closed with OK.
struct SeenBox {
  bool seen = false;
  std::wstring caption;
  std::vector<std::wstring> texts;
};

std::function<bool(HWND)> CloseBoxOver(HWND sheet, SeenBox& box) {
  return [sheet, &box](HWND dialog) {
    if (!dialog || dialog == sheet) return false;
    box.seen = true;
    box.caption = ui::window_text(dialog);
    ::EnumChildWindows(dialog, &CollectTexts, reinterpret_cast<LPARAM>(&box.texts));
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return true;
  };
}

bool Holds(const std::vector<std::wstring>& texts, const std::wstring& text) {
  for (const std::wstring& t : texts)
    if (t == text) return true;
  return false;
}

void SetText(HWND page, int id, const std::string& text) { ::SetWindowTextA(::GetDlgItem(page, id), text.c_str()); }
bool Checked(HWND page, int id) { return ::IsDlgButtonChecked(page, id) == BST_CHECKED; }
bool Enabled(HWND page, int id) { return ::IsWindowEnabled(::GetDlgItem(page, id)) != FALSE; }
void Click(HWND page, int id) { ::SendMessageW(::GetDlgItem(page, id), BM_CLICK, 0, 0); }
bool ApplyEnabled(HWND sheet) { return Enabled(sheet, preferences_test::ApplyButtonId); }
// What OK and Apply do: every created page is asked; false when one refused.
bool Apply(HWND sheet) { return ::SendMessageW(sheet, PSM_APPLY, 0, 0) != FALSE; }

// Runs the sheet's apply, answering any message box over it.
bool ApplyAnswering(HWND sheet, SeenBox& box) {
  ModalDriver driver(CloseBoxOver(sheet, box));
  return Apply(sheet);
}

void Shot(HWND sheet, const std::string& state) {
  ::RedrawWindow(sheet, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  ui::pump_pending();
  ui::save_screenshot(sheet, "Preferences", state);
  EXPECT_EQ("", ui::text_misfits(sheet)) << state;
}

std::string ReadFile(const fs::path& path) { return sarvel::test::temp_folder::read_file(path); }

void WriteFile(const fs::path& path, const std::string& text) {
  boost::filesystem::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// settings.xml as the program wrote it, with one value replaced as a damaged file holds it.
void DamageSettingsFile(const std::regex& value, const std::string& replacement) {
  Store().Save();
  const std::string file = ReadFile(SettingsFile());
  ASSERT_TRUE(std::regex_search(file, value)) << file;
  WriteFile(SettingsFile(), std::regex_replace(file, value, replacement));
  Store().LoadCommon();
}

class PreferencesPagesTest : public preferences_test::PreferencesFixture {
protected:
  // The sheet opened and the tab of that caption shown (the sheet's own
  // selection of a requested page is the sheet's tests' business).
  HWND OpenPage(const wchar_t* tab) {
    sheet = Open(Page::General);
    if (!sheet) return nullptr;
    const std::vector<std::wstring> tabs = Tabs(sheet);
    const auto found = std::find(tabs.begin(), tabs.end(), tab);
    if (found == tabs.end()) return nullptr;
    ::SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(found - tabs.begin()), 0);
    ui::pump_pending();
    return CurrentPage(sheet);
  }
  HWND sheet = nullptr;
};

// ---------------------------------------------------------------- Proxy

TEST_F(PreferencesPagesTest, ProxyPortIsCheckedForTheManualProxyOnly) {
  const HWND page = OpenPage(L"Proxy");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Checked(page, CProxyPage::NoProxyId));
  EXPECT_FALSE(Enabled(page, CProxyPage::AutoDetectId));
  EXPECT_FALSE(Enabled(page, CProxyPage::ServerId));
  EXPECT_FALSE(Enabled(page, CProxyPage::PasswordId));
  EXPECT_EQ(L"HTTPS", ui::window_text(::GetDlgItem(page, CProxyPage::TypeId)));
  EXPECT_FALSE(ApplyEnabled(sheet)) << "filling the fields is not the user's change";
  Shot(sheet, "proxy");

  const struct {
    const char* name;
    int radio;
    const char* port;
    bool refused;
    std::uint32_t config;
    std::uint32_t stored_port;
  } cases[] = {
      {"manual-0", CProxyPage::ManualId, "0", true, 0, 0},
      {"manual-65536", CProxyPage::ManualId, "65536", true, 0, 0},
      {"manual-negative", CProxyPage::ManualId, "-1", true, 0, 0},
      {"manual-empty", CProxyPage::ManualId, "", true, 0, 0},
      {"manual-text", CProxyPage::ManualId, "80a", true, 0, 0},
      {"manual-65535", CProxyPage::ManualId, "65535", false, 2, 65535},
      {"none-with-text", CProxyPage::NoProxyId, "80a", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reset underneath reloads the page.
    Store().Proxy.Reset();
    Store().Save();
    ASSERT_TRUE(Checked(page, CProxyPage::NoProxyId));
    ASSERT_EQ(L"", ui::window_text(::GetDlgItem(page, CProxyPage::ServerId)));
    Click(page, c.radio);
    EXPECT_EQ(c.radio == CProxyPage::ManualId, Enabled(page, CProxyPage::ServerId));
    SetText(page, CProxyPage::ServerId, "proxy.local");
    SetText(page, CProxyPage::PortId, c.port);
    SeenBox box;
    EXPECT_EQ(!c.refused, ApplyAnswering(sheet, box));
    EXPECT_EQ(c.refused, box.seen);
    if (c.refused) {
      EXPECT_EQ(L"Sarvel", box.caption);
      EXPECT_TRUE(Holds(box.texts, L"Invalid port number."));
      EXPECT_EQ("", Store().Proxy.Server.Get()) << "a refused page stores nothing";
    } else {
      EXPECT_EQ("proxy.local", Store().Proxy.Server.Get());
    }
    EXPECT_EQ(c.config, Store().Proxy.Config.Get());
    EXPECT_EQ(c.stored_port, Store().Proxy.Port.Get());
  }
}

TEST_F(PreferencesPagesTest, ProxyCredentialsAreStoredAndTheFileHoldsNoPassword) {
  const HWND page = OpenPage(L"Proxy");
  ASSERT_TRUE(page);
  Click(page, CProxyPage::ManualId);
  EXPECT_FALSE(Enabled(page, CProxyPage::UsernameId)) << "authentication stays off until its box is ticked";
  Click(page, CProxyPage::UseAuthId);
  EXPECT_TRUE(Enabled(page, CProxyPage::UsernameId));
  EXPECT_TRUE(Enabled(page, CProxyPage::PasswordId));
  SetText(page, CProxyPage::ServerId, "127.0.0.1");
  SetText(page, CProxyPage::PortId, "3128");
  SetText(page, CProxyPage::UsernameId, "proxyuser");
  SetText(page, CProxyPage::PasswordId, "s3cret-proxy-pw");
  SeenBox box;
  ASSERT_TRUE(ApplyAnswering(sheet, box));
  EXPECT_FALSE(box.seen);
  EXPECT_EQ(2u, Store().Proxy.Config.Get());
  EXPECT_EQ(3128u, Store().Proxy.Port.Get());
  EXPECT_TRUE(Store().Proxy.UseAuth.Get());
  EXPECT_EQ("proxyuser", Store().Proxy.Username.Get());
  EXPECT_EQ("s3cret-proxy-pw", Store().Proxy.Password.Get());
  // Apply saved at once: the file has the proxy, the password only in its protected form.
  const std::string file = ReadFile(SettingsFile());
  EXPECT_NE(std::string::npos, file.find("proxyuser"));
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(file, {"s3cret-proxy-pw"}));
  Store().Proxy.Password.Raw().clear();
  ASSERT_TRUE(Store().LoadCommon());
  EXPECT_EQ("s3cret-proxy-pw", Store().Proxy.Password.Get());
}

// Values a damaged or older settings.xml holds, as the page shows and keeps them.
TEST_F(PreferencesPagesTest, ProxyShowsStoredValuesAndKeepsAStoredAutoDetect) {
  const struct {
    const char* name;
    const char* config;
    const char* port;
    bool none_selected;
    const wchar_t* shown_port;
    std::uint32_t config_after_apply;
  } cases[] = {
      {"port-negative", "2", "-1", false, L"0", 2},
      {"port-text", "2", "eighty", false, L"0", 2},
      // Auto-detect shows no radio; applying keeps it instead of storing an unchecked manual proxy.
      {"auto-detect", "1", "8080", true, L"8080", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store().CloseSettingsDialog();
    Store().Proxy.Config.Assign(2);
    Store().Proxy.Server.Assign("proxy.local");
    Store().Proxy.Port.Assign(1234);
    DamageSettingsFile(std::regex("<Config>2</Config>"), std::string("<Config>") + c.config + "</Config>");
    DamageSettingsFile(std::regex("<Port>1234</Port>"), std::string("<Port>") + c.port + "</Port>");
    ASSERT_EQ("proxy.local", Store().Proxy.Server.Get()) << "the file was read";

    const HWND page = OpenPage(L"Proxy");
    ASSERT_TRUE(page);
    EXPECT_EQ(c.shown_port, ui::window_text(::GetDlgItem(page, CProxyPage::PortId)));
    EXPECT_EQ(L"proxy.local", ui::window_text(::GetDlgItem(page, CProxyPage::ServerId)));
    EXPECT_EQ(!c.none_selected, Checked(page, CProxyPage::ManualId));
    EXPECT_FALSE(Checked(page, CProxyPage::NoProxyId));
    EXPECT_TRUE(Enabled(page, CProxyPage::ServerId));
    SeenBox box;
    // A manual proxy with the damaged port must be corrected before anything is stored.
    EXPECT_EQ(c.none_selected, ApplyAnswering(sheet, box));
    EXPECT_EQ(!c.none_selected, box.seen);
    EXPECT_EQ(c.config_after_apply, Store().Proxy.Config.Get());
  }
}

// ---------------------------------------------------------------- Screenshots and Notes

// The two hot-key pages linked in a sheet of the platform's classes, so that
// a test can type into their fields.
class HotKeySheet : public WTL::CPropertySheetImpl<HotKeySheet> {
public:
  HotKeySheet(CScreenshotsPage& screenshots, CNotesPage& notes, int start_page) {
    screenshots.LinkTo(&notes);
    notes.LinkTo(&screenshots);
    AddPage(screenshots.CreatePage());
    AddPage(notes.CreatePage());
    m_psh.nStartPage = static_cast<UINT>(start_page);
    Create();
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  }
  // Made after its pages, so their windows go before the page objects do.
  ~HotKeySheet() override {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
  }
  HWND Show(int index) {
    SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ui::pump_pending();
    return GetActivePage();
  }
};

// A shortcut typed into the field: Enter starts the capture, and the key
// comes as the GUI thread's WM_HOTKEY does while it captures.
void TypeKey(HotKeyEdit& edit, const HotKey& key) {
  edit.SendMessage(WM_KEYDOWN, VK_RETURN, 0);
  MSG message = {edit.m_hWnd, WM_HOTKEY, 7, MAKELPARAM(key.modifiers, key.key_code)};
  edit.PreTranslateMessage(&message);
}

using HotKeyPagesTest = PreferencesPagesTest;

TEST_F(HotKeyPagesTest, AKeyGivenToASecondActionIsTakenFromTheFirst) {
  using Keys = Settings::HotKeysInfo;
  const HotKey CtrlShift2{MOD_CONTROL | MOD_SHIFT, '2'};
  const HotKey CtrlShift3{MOD_CONTROL | MOD_SHIFT, '3'};
  const HotKey CtrlAltF{MOD_CONTROL | MOD_ALT, 'F'};
  const struct {
    const char* name;
    bool show_screenshots;
    bool on_notes;
    int edit;
    HotKey key;
    std::function<void(const Keys&)> check;
  } cases[] = {
      {"region-takes-publish", true, false, 0, CtrlShift2,
       [&](const Keys& k) {
         EXPECT_EQ(CtrlShift2, k.CaptureRegion.Get());
         EXPECT_EQ(HotKey(), k.CaptureAndPublish.Get());
       }},
      {"notes-take-full-screen", true, true, 0, CtrlShift3,
       [&](const Keys& k) {
         EXPECT_EQ(CtrlShift3, k.OpenNotes.Get());
         EXPECT_EQ(HotKey(), k.CaptureFullScreen.Get());
         EXPECT_TRUE(k.HandleDesktopSnapshot.Get()) << "only the taken key goes, PrtScr stays";
       }},
      // A page never shown keeps what the settings hold.
      {"notes-with-screenshots-never-shown", false, true, 0, CtrlShift3,
       [&](const Keys& k) {
         EXPECT_EQ(CtrlShift3, k.OpenNotes.Get());
         EXPECT_EQ(CtrlShift3, k.CaptureFullScreen.Get());
       }},
      {"new-full-screen-key-ends-print-screen", true, false, 2, CtrlAltF,
       [&](const Keys& k) {
         EXPECT_EQ(CtrlAltF, k.CaptureFullScreen.Get());
         EXPECT_FALSE(k.HandleDesktopSnapshot.Get());
         EXPECT_TRUE(k.HandleWindowSnapshot.Get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (Settings::SettingsBase* section : Store().GetSections()) section->Reset();
    Store().Save();
    CScreenshotsPage shots;
    CNotesPage notesPage;
    // A case that never shows the Screenshots page starts on Notes.
    HotKeySheet one(shots, notesPage, c.show_screenshots ? 0 : 1);
    ASSERT_TRUE(one.m_hWnd);
    one.Show(1);
    if (c.show_screenshots) one.Show(0);
    ASSERT_EQ(c.show_screenshots, shots.m_hWnd != nullptr);
    HotKeyEdit& edit = c.on_notes ? notesPage.Edit(c.edit) : shots.Edit(c.edit);
    TypeKey(edit, c.key);
    EXPECT_EQ(c.key, edit.primary);
    EXPECT_TRUE(ApplyEnabled(one.m_hWnd)) << "a new key marks the page changed";
    if (c.show_screenshots && c.on_notes) {
      EXPECT_EQ(HotKey(), shots.Edit(2).primary) << "taken from the other page at once";
    }
    EXPECT_TRUE(Apply(one.m_hWnd));
    c.check(Store().HotKeys);
  }
}

TEST_F(HotKeyPagesTest, SwitchAndDamagedKeysShowWhatIsStored) {
  // A key code no keyboard has, as a damaged file may hold it.
  DamageSettingsFile(std::regex("(Action=\"CaptureRegion\"[^/]*KeyCode=\")49\""), "$017\"");
  ASSERT_EQ(7, Store().HotKeys.CaptureRegion.Get().key_code);
  const HotKey damaged{MOD_CONTROL | MOD_SHIFT, 7};

  const HWND page = OpenPage(L"Screenshots");
  ASSERT_TRUE(page);
  Shot(sheet, "screenshots");
  EXPECT_EQ(L"Screenshots", CurrentTab(sheet));
  EXPECT_EQ(L"Date + Time", ui::window_text(::GetDlgItem(page, CScreenshotsPage::NameComboId)));
  EXPECT_EQ(L"PNG", ui::window_text(::GetDlgItem(page, CScreenshotsPage::TypeComboId)));
  // Unticking "Hotkeys" disables the fields and keeps their values.
  Click(page, CScreenshotsPage::EnableId);
  EXPECT_FALSE(Enabled(page, CScreenshotsPage::PublishEditId));
  EXPECT_FALSE(Enabled(page, CScreenshotsPage::PublishLabelId));
  EXPECT_TRUE(ApplyEnabled(sheet));
  const HWND notes_page = OpenPage(L"Notes");
  ASSERT_TRUE(notes_page);
  EXPECT_EQ(L"Notes", CurrentTab(sheet)) << "the system reports Windows 10 here";
  Shot(sheet, "notes");
  EXPECT_TRUE(Checked(notes_page, CNotesPage::EnableId));
  EXPECT_TRUE(Enabled(notes_page, CNotesPage::OpenEditId));
  ASSERT_TRUE(Apply(sheet));
  EXPECT_FALSE(Store().HotKeys.ScreenshotsHotKeysEnabled.Get());
  EXPECT_EQ(damaged, Store().HotKeys.CaptureRegion.Get()) << "nothing lost";
  EXPECT_EQ((HotKey{MOD_CONTROL | MOD_SHIFT, '2'}), Store().HotKeys.CaptureAndPublish.Get());
  EXPECT_TRUE(Store().HotKeys.HandleDesktopSnapshot.Get());

  // The field names the damaged key as the system names it.
  Store().CloseSettingsDialog();
  CScreenshotsPage shots;
  CNotesPage notesPage;
  HotKeySheet own(shots, notesPage, 0);
  ASSERT_TRUE(shots.m_hWnd);
  EXPECT_EQ(HotKeys::GetText(damaged), shots.Edit(0).DisplayText());
  EXPECT_EQ(0u, shots.Edit(0).DisplayText().find(HotKeys::GetModifierPrefix(MOD_CONTROL | MOD_SHIFT)));
  EXPECT_NE(std::wstring::npos, shots.Edit(2).DisplayText().find(L"PrtScr"));
}

// A refused registration is reported once the page is on screen, unless the user turned the warning off.
TEST_F(HotKeyPagesTest, RegistrationFailureWarnsOncePageIsShown) {
  const struct {
    const char* name;
    const wchar_t* tab;
    bool screenshots_failed;
    bool notes_failed;
    bool warning_on;
    bool shown;
  } cases[] = {
      {"screenshots", L"Screenshots", true, false, true, true},
      {"notes", L"Notes", false, true, true, true},
      {"other-page-failed", L"Notes", true, false, true, false},
      {"warning-off", L"Screenshots", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store().CloseSettingsDialog();
    ui::pump_pending();
    Store().HotKeys.ScreenshotHotKeysFailed.Assign(c.screenshots_failed);
    Store().HotKeys.NotesHotKeysFailed.Assign(c.notes_failed);
    Store().HotKeys.ShowHotKeyRegFailureWarning.Assign(c.warning_on);
    Store().Save();
    bool shown = false;
    {
      ModalDriver driver([&](HWND dialog) {
        if (!dialog || dialog == SheetWindow()) return false;
        shown = true;
        ui::save_screenshot(dialog, "Preferences", "hot-key-warning");
        EXPECT_EQ("", ui::text_misfits(dialog));
        dialogs_test::Click(dialog, 1);
        return true;
      });
      // The check is posted at the page's start and runs with the messages pending after it.
      ASSERT_TRUE(OpenPage(c.tab));
      ui::pump_pending();
    }
    EXPECT_EQ(c.shown, shown);
  }
}

// ---------------------------------------------------------------- Advanced

TEST_F(PreferencesPagesTest, AdvancedExtensionsReachSettingsXml) {
  const HWND page = OpenPage(L"Advanced");
  ASSERT_TRUE(page);
  Shot(sheet, "advanced");
  EXPECT_FALSE(Checked(page, CAdvancedPage::ShowExtensionsId)) << "extensions are hidden by default";
  EXPECT_TRUE(Checked(page, CAdvancedPage::AutoUpdateId));
  EXPECT_EQ(L"Reset to default settings", ui::window_text(::GetDlgItem(page, CAdvancedPage::ResetLinkId)));
  EXPECT_EQ(L"", ui::window_text(::GetDlgItem(page, CAdvancedPage::SyncLinkId))) << "no main frame, no sync link";
  Click(page, CAdvancedPage::ShowExtensionsId);
  EXPECT_TRUE(Counted(20095));
  EXPECT_TRUE(ApplyEnabled(sheet));
  ASSERT_TRUE(Apply(sheet));
  EXPECT_FALSE(Store().Advanced.HideExtensions.Get());
  Store().Save();
  Store().Advanced.HideExtensions.Raw() = true;
  ASSERT_TRUE(Store().LoadCommon());
  EXPECT_FALSE(Store().Advanced.HideExtensions.Get()) << ReadFile(SettingsFile());
}

TEST_F(PreferencesPagesTest, AdvancedResetAsksFirst) {
  const struct {
    const char* name;
    int press;
    bool reset;
  } cases[] = {
      {"cancelled", 2, false},
      {"confirmed", 1, true},
  };
  // Shown before: the cancelled question keeps it, the reset hides extensions again.
  Store().Advanced.HideExtensions.Assign(false);
  Store().Save();
  const HWND page = OpenPage(L"Advanced");
  ASSERT_TRUE(page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store().Proxy.Server.Assign("proxy.local");
    Store().Save();
    Click(page, CAdvancedPage::AutoUpdateId);
    ASSERT_TRUE(ApplyEnabled(sheet));
    events.clear();
    bool asked = false;
    {
      ModalDriver driver([&](HWND dialog) {
        if (!dialog || dialog == sheet) return false;
        asked = true;
        ui::save_screenshot(dialog, "Preferences", "advanced-reset-question");
        EXPECT_EQ("", ui::text_misfits(dialog));
        dialogs_test::Click(dialog, c.press);
        return true;
      });
      ui::send_command(page, CAdvancedPage::ResetLinkId);
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(c.reset, Store().Advanced.HideExtensions.Get());
    EXPECT_TRUE(Store().Advanced.AutoUpdate.Get()) << "the unapplied box is not stored";
    EXPECT_EQ(c.reset ? "" : "proxy.local", Store().Proxy.Server.Get()) << "every section is reset";
    EXPECT_EQ(!c.reset, Checked(page, CAdvancedPage::ShowExtensionsId));
    EXPECT_EQ(c.reset, Checked(page, CAdvancedPage::AutoUpdateId));
    EXPECT_EQ(!c.reset, ApplyEnabled(sheet)) << "a reset page is not marked changed";
    EXPECT_TRUE(Counted(20097));
    EXPECT_EQ(c.reset, Counted(20389));
    EXPECT_EQ(!c.reset, Counted(20390));
  }
}

// ---------------------------------------------------------------- Auto-upload

class AutouploadCopyTest : public PreferencesPagesTest {
protected:
  void SetUp() override {
    // The folder browser needs OLE on the thread, as the program has it.
    ::OleInitialize(nullptr);
    PreferencesPagesTest::SetUp();
    SignIn();
    fs::create_directories(temp.path() / L"sync");
    fs::create_directories(temp.path() / L"target");
    Store().User.SyncFolder.Assign((temp.path() / L"sync").wstring());
    Store().Save();
  }
  void TearDown() override {
    PreferencesPagesTest::TearDown();
    ::OleUninitialize();
  }
  static bool IsBrowser(HWND dialog) { return dialog && ui::find_window(dialog, L"SysTreeView32", nullptr) != nullptr; }
  sarvel::test::temp_folder temp;
};

TEST_F(AutouploadCopyTest, CopyingAsksForAFolderAndWhatToDownload) {
  const std::wstring target = (temp.path() / L"target").wstring();
  const std::wstring copies = target + L"\\Photos and videos from Sarvel";
  const struct {
    const char* name;
    bool choose;   // OK in the browser, else Cancel
    int answer;    // the question's button
    bool enabled;  // stored at apply
    bool all;
    std::wstring path;
  } cases[] = {
      {"browser-cancelled", false, 0, false, false, L""},
      {"question-cancelled", true, IDCANCEL, false, false, copies},  // the chosen folder stays
      {"only-new", true, 7, true, false, copies},
      {"download-all", true, 6, true, true, copies},
  };
  const HWND page = OpenPage(L"Auto-upload");
  ASSERT_TRUE(page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store().User.PhotoDownloadEnable.Assign(false);
    Store().User.PhotoDownloadAll.Assign(false);
    Store().User.PhotoDownloadPath.Assign(L"");
    Store().Save();
    ASSERT_FALSE(Checked(page, CAutouploadPage::PhotoCopyId));
    const std::size_t log_start = Log().size();
    int stage = 0;
    std::wstring question;
    {
      ModalDriver driver([&](HWND dialog) {
        if (stage == 0 && IsBrowser(dialog)) {
          if (!c.choose) {
            dialogs_test::Click(dialog, IDCANCEL);
            return true;
          }
          if (!dialogs_test::SelectInFolderBrowser(dialog, target)) return false;
          dialogs_test::Click(dialog, IDOK);
          stage = 1;
          return false;
        }
        if (stage != 1 || !dialog || dialog == sheet || IsBrowser(dialog)) return false;
        std::vector<std::wstring> texts;
        ::EnumChildWindows(dialog, &CollectTexts, reinterpret_cast<LPARAM>(&texts));
        if (!Holds(texts, L"Download all photos and videos that are automatically uploaded to Disk?")) return false;
        question = L"asked";
        ui::save_screenshot(dialog, "Preferences", "autoupload-question");
        EXPECT_EQ("", ui::text_misfits(dialog));
        dialogs_test::Click(dialog, c.answer);
        return true;
      });
      Click(page, CAutouploadPage::PhotoCopyId);
      EXPECT_TRUE(driver.Done());
    }
    EXPECT_EQ(c.choose, !question.empty());
    EXPECT_EQ(c.enabled, Checked(page, CAutouploadPage::PhotoCopyId));
    EXPECT_TRUE(ApplyEnabled(sheet));
    ASSERT_TRUE(Apply(sheet));
    EXPECT_EQ(c.enabled, Store().User.PhotoDownloadEnable.Get());
    EXPECT_EQ(c.all, Store().User.PhotoDownloadAll.Get());
    EXPECT_EQ(c.path, Store().User.PhotoDownloadPath.Get());
    const std::string log = Log().substr(log_start);
    EXPECT_NE(std::string::npos, log.find("Gallerix download settings changed:")) << log;
    EXPECT_NE(std::string::npos, log.find(std::string("Gallerix download: ") + (c.enabled ? "1" : "0"))) << log;
    EXPECT_NE(std::string::npos, log.find(std::string("Gallerix download all: ") + (c.all ? "1" : "0"))) << log;
    // The folder is shown only while copying is on and a folder is set.
    EXPECT_EQ(c.enabled, ui::is_visible(::GetDlgItem(page, CAutouploadPage::OpenFolderId)));
  }
}

}  // namespace
