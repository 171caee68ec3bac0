// The login in the test process with the real main frame, service layer and
// core facade against the emulator: the dialog is driven with messages (texts
// into the edit fields, clicks on "Log in", the cancel command) and read back
// (texts, visibility, enabled states), with the log, the stored settings and
// the emulator's requests checked afterwards.
#include "win/SarvelUploader/ui/dialogs/login_controller.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/settings/legacy_settings.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/settings/tests/legacy_archive.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/login_dialog.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/protected_string.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <objidl.h>
#include <gdiplus.h>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::ui::pump_until;
using namespace std::chrono_literals;

// The upper limit of a wait, not a delay: a wait ends as soon as its condition holds, so only a
// failing test takes this long.
const auto Patience = 60s;

// Puts the test on an empty settings folder. The log is closed first, so that its open file does
// not stand in the way of the removal, and it is open again on return; a caller that wants it
// closed has to do that itself afterwards.
void RemoveState() {
  // The program's common log is open from its start; it is reopened over the emptied folder.
  Logging::CloseGuiLog();
  // The qualified name matters: without it this function would call itself.
  signed_in_test::RemoveState();
  Logging::OpenGuiLog(Settings::GetSettingsFolder());
}

// Every gui.log of the settings folder: the common one and the user's.
std::string AllLogs() {
  // The error code overloads keep a missing folder or a failed step from throwing; the loop then
  // ends and the text gathered so far is returned.
  std::string text;
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(Settings::GetSettingsFolder(), ignored), end; !ignored && it != end;
       it.increment(ignored))
    if (it->path().filename() == "gui.log") text += sarvel::test::temp_folder::read_file(it->path());
  return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The log without the sign-in's own line, whose "oauth " the secret check would take for a header.
std::string WithoutSignInLines(std::string logs) {
  const std::string line = " oauth successfully complete";
  // The search goes on from the place of the replacement. The new text does not contain the
  // searched one, so the loop comes to an end.
  for (std::size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at))
    logs.replace(at, line.size(), " signed in");
  return logs;
}

// A log line that ends with this text.
bool HasLineEnding(const std::string& logs, const std::string& end) {
  // An occurrence in the middle of a line does not count and the search goes on behind it. With an
  // end of "message: " a line "message: down" is no match, because a 'd' follows, while a line
  // that stops right after the blank is one.
  for (std::size_t at = logs.find(end); at != std::string::npos; at = logs.find(end, at + 1)) {
    const std::size_t next = at + end.size();
    if (next == logs.size() || logs[next] == '\r' || logs[next] == '\n') return true;
  }
  return false;
}

// Each test gets its own emulator with the account "ann" and its own temporary folder, while the
// settings singleton and GDI+ are shared by the whole process. SetUp therefore writes the settings
// that steer the start of the frame, and a test that needs another start changes them before it
// creates the frame.
class LoginTest : public ::testing::Test {
protected:
  // GDI+ must be running before a page loads its logo or a captcha picture. Once for the suite is
  // enough; the token is kept for the shutdown.
  static void SetUpTestSuite() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
  }
  static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(gdiplus_); }

  void SetUp() override {
    // The files go first. The singleton still holds the values of the test before, so the ones
    // that matter are set by hand after it.
    RemoveState();
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.LastAuth.Clear();
    // With this set the frame goes straight to the login and skips the start-up migration; the
    // migration test turns it off again.
    settings.General.Migrated.Assign(true);
    settings.General.RememberLoginAndToken.Assign(true);
    settings.Migration.users.clear();
    AppStatusRegistry::Instance().Remove(1);
    AddAccount("ann", "pw", "4001", "tok-login", false);
    emulator.tree().put_file("a.txt", "12345");
    // Puts the emulator under the core before a test creates its frame, so that the core of the
    // frame talks to it.
    signed_in_test::UseEmulatedCore(emulator);
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
  }
  void TearDown() override {
    boost::system::error_code ignored;
    fs::remove_all(LegacySettings::GetLegacySettingsFolder(), ignored);
    signed_in_test::UseRealCore();
    RemoveState();
    // RemoveState has just opened the log again, so it is closed once more here.
    Logging::CloseGuiLog();
  }

  void AddAccount(const std::string& login, const std::string& password, const std::string& uid,
                  const std::string& token, bool blocked) {
    sarvel::test::cloud_account account;
    account.login = login;
    account.password = password;
    account.uid = uid;
    account.token = token;
    account.blocked = blocked;
    emulator.tree().add_account(account);
  }

  // The token host is reached through the emulator's proxy, as a value of the build.
  void RouteTokenHost(CMainFrame& frame) {
    // The core is taken from the frame, so this comes after Create, and it must come before the
    // first click on "Log in".
    frame.GetCore()->set_proxy({"http://127.0.0.1:" + std::to_string(emulator.proxy_port()), "", ""});
  }

  // The window shown in the dialog, or null. Both the dialog object and its window are asked for,
  // because after a cancel the window is destroyed at once while the object lives on until a
  // queued reset. The page can be replaced by another one, so a test that expects that has to ask
  // again.
  static HWND Page(CMainFrame& frame) {
    const auto& dialog = frame.GetLoginController().Dialog();
    return dialog && frame.GetLoginController().GetDialogWindow() ? dialog->ShownPage() : nullptr;
  }
  static HWND Item(HWND page, int id) { return ::GetDlgItem(page, id); }
  static void SetText(HWND page, int id, const std::wstring& text) {
    ::SendMessageW(Item(page, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Returns when the page has sent off the request. The answer is handled later from the message
  // queue, so the tests pump messages before they look at the result.
  static void ClickLogin(HWND page) { ::SendMessageW(Item(page, LoginPageAuth::LoginId), BM_CLICK, 0, 0); }
  static std::wstring Message(HWND page) { return sarvel::test::ui::window_text(Item(page, LoginPageAuth::MessageId)); }
  static bool LoginEnabled(HWND page) { return ::IsWindowEnabled(Item(page, LoginPageAuth::LoginId)) != FALSE; }

  // The password sign-ins the emulator has seen so far, in a list of its own: later requests do
  // not show up in it, and a waiting condition has to call this again each time.
  std::vector<sarvel::test::request_record> TokenRequests() const {
    std::vector<sarvel::test::request_record> found;
    for (const auto& r : emulator.requests_seen())
      if (r.method == "POST" && r.path == "/token") found.push_back(r);
    return found;
  }

  // Static, because the suite's set-up and tear-down are static and share it.
  static ULONG_PTR gdiplus_;
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
};

ULONG_PTR LoginTest::gdiplus_ = 0;

TEST_F(LoginTest, right_password_completes_once_and_keeps_no_secret) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  // Without a stored login the page is there as soon as Create returns, with no messages pumped.
  const HWND page = Page(frame);
  ASSERT_TRUE(page) << "no login page at the start without a stored login";
  const HWND dialog = frame.GetLoginController().GetDialogWindow();
  EXPECT_EQ(L"Configure Sarvel", sarvel::test::ui::window_text(dialog));
  EXPECT_TRUE(::GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_FALSE(::IsWindowVisible(Item(page, LoginPageAuth::CaptchaId)));
  EXPECT_FALSE(::IsWindowVisible(Item(page, LoginPageAuth::MessageId)));
  // Lets the pending paint messages run, so the picture shows the finished dialog.
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(dialog, "login", "empty");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(dialog));
  RouteTokenHost(frame);
  SetText(page, LoginPageAuth::UserNameId, L"ann");
  SetText(page, LoginPageAuth::PasswordId, L"pw");
  ClickLogin(page);
  ASSERT_TRUE(pump_until([&] { return frame.IsCoreStarted(); }, Patience));
  EXPECT_EQ(nullptr, frame.GetLoginController().GetDialogWindow());
  EXPECT_TRUE(pump_until([&] { return !frame.GetMainWindows().empty(); }, Patience)) << "dialog shown: main window opens";
  DWORD logged_in = 0;
  // The sign-in also leaves a mark in the registry, outside the settings file.
  EXPECT_TRUE(Util::ReadDwordValue(L"Software\\Quorin\\Sarvel.2", HKEY_CURRENT_USER, L"LoggedIn", logged_in));
  EXPECT_EQ(1u, logged_in);
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  EXPECT_EQ("4001", settings.LastAuth.LastUserID.Get());
  EXPECT_EQ("ann", settings.LastAuth.LastUserName.Get());
  // One click means one request, so the sign-in is neither repeated nor sent twice.
  ASSERT_EQ(1u, TokenRequests().size());
  EXPECT_TRUE(Contains(TokenRequests()[0].body, "username=ann"));
  // The attempt is over: a second completion cannot come from it.
  EXPECT_FALSE(frame.GetLoginController().CompleteSignIn("4001", "ann", "tok-login"));
  // Writes the settings out, so that the file read below holds the state after the sign-in.
  settings.Save();
  const std::string logs = AllLogs();
  EXPECT_TRUE(Contains(logs, "Login: login auth dialog showed")) << logs;
  EXPECT_TRUE(Contains(logs, "Login: ann oauth successfully complete")) << logs;
  // The log has just been shown to hold the user's name, and now it must hold neither the token
  // nor the password.
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(WithoutSignInLines(logs), {"tok-login", "pw"}));
  const std::string stored =
      sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"settings.xml");
  // An empty or missing file would pass the search for the token without proving anything.
  EXPECT_FALSE(stored.empty());
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(stored, {"tok-login"}));
  ::DestroyWindow(frame.GetWindow());
}

// The columns a text really inks in the control's font, from the left edge: a
// glyph may reach past its advance width, which the measured size leaves out.
LONG InkedWidth(HWND control) {
  // The text is drawn into a bitmap in memory with the control's own font, and the pixels are then
  // searched for ink. What lies beyond the bitmap's 600 columns is cut off, so the result is never
  // more than 600; an empty text gives 0.
  const std::wstring text = sarvel::test::ui::window_text(control);
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  const HDC screen = ::GetDC(nullptr);
  const HDC dc = ::CreateCompatibleDC(screen);
  const int width = 600, height = 60;
  // Made from the screen's DC on purpose: a new memory DC holds a monochrome bitmap, and one made
  // compatible with it would lose the grey edge pixels of antialiased text.
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
  // A control without a font of its own answers null and uses the system font, which a new DC has
  // selected already.
  const HGDIOBJ old_font = font ? ::SelectObject(dc, font) : nullptr;
  RECT all = {0, 0, width, height};
  ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &all, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
  LONG inked = 0;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      if (::GetPixel(dc, x, y) != RGB(255, 255, 255)) {
        // The column's number plus one is the width up to and including it: ink last seen in
        // column 41 gives 42. One dark pixel settles a column, and columns further right overwrite
        // the result.
        inked = x + 1;
        break;
      }
  // The old objects go back before the bitmap and the DC are deleted, because an object still
  // selected into a DC cannot be deleted properly.
  if (old_font) ::SelectObject(dc, old_font);
  ::SelectObject(dc, old_bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return inked;
}

// Each label is as wide as its text measures in the page's font and the column an
// antialiased last glyph inks past it, so nothing of it is cut.

TEST_F(LoginTest, labels_show_their_whole_text) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const HWND page = Page(frame);
  ASSERT_TRUE(page);
  const struct {
    const char* what;
    int id;
  } labels[] = {{"user name", LoginPageAuth::UserNameLabelId}, {"password", LoginPageAuth::PasswordLabelId}};
  for (const auto& label : labels) {
    SCOPED_TRACE(label.what);
    const HWND control = Item(page, label.id);
    ASSERT_TRUE(control);
    RECT client = {};
    ::GetClientRect(control, &client);
    const LONG inked = InkedWidth(control);
    // Guards the comparison below: a label with no ink at all would fit any width.
    EXPECT_LT(0, inked);
    SIZE measured = {};
    {
      const std::wstring text = sarvel::test::ui::window_text(control);
      const HDC dc = ::GetDC(control);
      // A DC starts with the system font, so the control's font is selected for measuring, and the
      // old one is put back before the DC is released.
      const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
      ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &measured);
      ::SelectObject(dc, old);
      ::ReleaseDC(control, dc);
    }
    EXPECT_LE(measured.cx, client.right) << "the label is narrower than its text";
    EXPECT_LE(inked, client.right) << "inked " << inked << " of " << client.right << " pixels";
    // Leaves the three widths in the test's output, also when it passes.
    std::printf("%s: %ld pixels wide, text measures %ld, inks %ld\n", label.what, client.right, measured.cx, inked);
  }
  ::DestroyWindow(frame.GetWindow());
}

// The user name field has the keyboard at the start; Tab then walks every field,
// link and button in the page's order and comes back; no empty band stays below
// the last control.
TEST_F(LoginTest, keyboard_reaches_every_control_and_the_page_fits_its_content) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const HWND page = Page(frame);
  ASSERT_TRUE(page);
  // The focus may still be on its way through the queue when Create returns.
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(Item(page, LoginPageAuth::UserNameId), ::GetFocus());
  // The stops after the user name, which comes last because the order wraps around. The captcha
  // field is missing here, as hidden controls are skipped by Tab.
  const int order[] = {LoginPageAuth::PasswordId, LoginPageAuth::ForgotId, LoginPageAuth::RememberId,
                       LoginPageAuth::LoginId,    LoginPageAuth::RegisterId, LoginPageAuth::UserNameId};
  HWND at = Item(page, LoginPageAuth::UserNameId);
  for (const int id : order) {
    // Each search starts from the control found before, so one wrong stop also shifts the ones
    // behind it.
    at = ::GetNextDlgTabItem(page, at, FALSE);
    EXPECT_EQ(Item(page, id), at) << "after Tab expected control " << id << ", got " << ::GetDlgCtrlID(at);
  }
  // Tab as the program's message loop hands it to the dialog's filter.
  ::SetFocus(Item(page, LoginPageAuth::PasswordId));
  for (const int id : {LoginPageAuth::ForgotId, LoginPageAuth::RememberId, LoginPageAuth::LoginId,
                       LoginPageAuth::RegisterId}) {
    MSG tab = {::GetFocus(), WM_KEYDOWN, VK_TAB, 0x000F0001};
    // True means that the dialog has used the key itself and the message loop must not dispatch it
    // any more. The focus is read after pumping.
    EXPECT_TRUE(frame.GetLoginController().Dialog()->PreTranslateMessage(&tab));
    sarvel::test::ui::pump_pending();
    EXPECT_EQ(Item(page, id), ::GetFocus()) << "after Tab expected control " << id << ", got "
                                            << ::GetDlgCtrlID(::GetFocus());
  }
  RECT client = {};
  ::GetClientRect(page, &client);
  LONG lowest = 0;
  // Walks the direct children of the page, hidden ones included, and keeps the lowest bottom edge
  // in the page's own coordinates.
  for (HWND child = ::GetWindow(page, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    RECT r = sarvel::test::ui::rect_in_parent(child);
    lowest = std::max(lowest, r.bottom);
  }
  // The page's bottom margin below the lowest control, the licence note's place included.
  DpiScale scale;
  // The margin grows with the screen's DPI; the extra pixel allows for rounding.
  EXPECT_LE(client.bottom - lowest, scale.ScaleY(16) + 1) << client.bottom << " high, lowest control at " << lowest;
  ::DestroyWindow(frame.GetWindow());
}

// Each refused answer: its message, "Log in" enabled again, the typed texts kept, no sign-in.
TEST_F(LoginTest, refused_answers_show_their_message_and_keep_the_page) {
  // A second account that exists but is blocked, so its right password is still answered with 403.
  AddAccount("bob", "pw2", "4002", "tok-bob", true);
  using sarvel::test::fault;
  // Builds a scripted answer to the sign-in. With 200 only the body is replaced and the answer
  // stays a success; with any other number the status is replaced too.
  const auto body_fault = [](unsigned status, const std::string& body) {
    fault f;
    f.kind = status == 200 ? fault::replace_body : fault::status;
    f.status_code = status;
    f.method = "POST";
    f.body = body;
    return f;
  };
  const struct {
    const char* name;
    const wchar_t* login;
    const wchar_t* password;
    // Null where the emulator's own answer is already the wanted refusal.
    std::function<void(sarvel::test::cloud_emulator&)> script;
    const wchar_t* message;
    // Must stand at the end of a log line. For the cases with an empty server message the text
    // stops after "message: ", so anything logged behind it fails the test.
    const char* log;
  } cases[] = {
      {"wrong-password", L"ann", L"nope", nullptr, L"Invalid username and/or password.", "Login auth denied"},
      {"blocked", L"bob", L"pw2", nullptr, L"Login error",
       "Login auth error: 5, HTTP status: 403, message: account is blocked"},
      // A success without a token would start the core signed in with nothing.
      {"no-token", L"ann", L"pw",
       [&](sarvel::test::cloud_emulator& e) { e.script_fault("/token", body_fault(200, "{\"uid\":\"4001\"}")); },
       L"Login error", "Login auth error: 4, HTTP status: 200, message: "},
      {"no-uid", L"ann", L"pw",
       [&](sarvel::test::cloud_emulator& e) {
         e.script_fault("/token", body_fault(200, "{\"access_token\":\"tok-login\"}"));
       },
       L"Login error", "Login auth error: 4, HTTP status: 200, message: "},
      {"not-json", L"ann", L"pw",
       [&](sarvel::test::cloud_emulator& e) { e.script_fault("/token", body_fault(200, "<html>")); }, L"Login error",
       "Login auth error: 4, HTTP status: 200, message: "},
      // The server's text cannot start a line of its own in the log.
      {"server-error", L"ann", L"pw",
       [&](sarvel::test::cloud_emulator& e) {
         e.script_fault("/token", body_fault(500, "{\"error\":\"x\",\"error_description\":\"down\\nLogin: forged\"}"));
       },
       L"Login error", "Login auth error: 5, HTTP status: 500, message: down\\x0ALogin: forged"},
  };
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const HWND page = Page(frame);
  ASSERT_TRUE(page);
  RouteTokenHost(frame);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the script of the case before, so that it cannot answer this one.
    emulator.clear_faults();
    if (c.script) c.script(emulator);
    // Two conditions make up the wait below. The higher count proves that this click reached the
    // emulator, and the enabled button proves that the answer was handled; the button alone could
    // not tell the state before the request from the one after it.
    const std::size_t before = TokenRequests().size();
    SetText(page, LoginPageAuth::UserNameId, c.login);
    SetText(page, LoginPageAuth::PasswordId, c.password);
    ClickLogin(page);
    ASSERT_TRUE(pump_until([&] { return TokenRequests().size() > before && LoginEnabled(page); }, Patience));
    EXPECT_EQ(c.message, Message(page));
    EXPECT_TRUE(::IsWindowVisible(Item(page, LoginPageAuth::MessageId)));
    EXPECT_EQ(c.login, sarvel::test::ui::window_text(Item(page, LoginPageAuth::UserNameId)));
    EXPECT_EQ(c.password, sarvel::test::ui::window_text(Item(page, LoginPageAuth::PasswordId)));
    EXPECT_FALSE(frame.IsCoreStarted());
    // Still the same window, so the page was kept and not built again with the old texts filled
    // in.
    EXPECT_EQ(page, Page(frame));
    const std::string logs = AllLogs();
    EXPECT_TRUE(HasLineEnding(logs, c.log)) << logs;
    // The server's text holds a line break. It must appear in the log as the characters \x0A, so
    // that no line begins with the words behind it.
    EXPECT_FALSE(Contains(logs, "\nLogin: forged"));
    sarvel::test::ui::save_screenshot(frame.GetLoginController().GetDialogWindow(), "login", c.name);
    EXPECT_EQ("", sarvel::test::ui::text_misfits(frame.GetLoginController().GetDialogWindow()));
  }
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(WithoutSignInLines(AllLogs()), {"pw2", "nope"}));
  // Typing removes the message at once.
  SetText(page, LoginPageAuth::PasswordId, L"pw");
  // Checked without pumping: the page reacts to the field's change notification, which arrives
  // within the sent message.
  EXPECT_FALSE(::IsWindowVisible(Item(page, LoginPageAuth::MessageId)));
  ::DestroyWindow(frame.GetWindow());
}

// At 96 DPI the page shows the small logo as it is; at any other DPI the large
// one at half its size for the screen.
TEST_F(LoginTest, the_logo_is_the_small_picture_at_96_dpi) {
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  ASSERT_TRUE(Page(frame));
  Gdiplus::Image* logo = frame.GetLoginController().Dialog()->AuthPage().Logo();
  ASSERT_TRUE(logo);
  // The logo exists in two versions, and Russian and Ukrainian share one of them. The test makes
  // the same choice, so it works in whatever language the program runs.
  const std::string language = GetApplicationLanguage();
  const bool cyrillic = language == "ru" || language == "uk";
  const Gdi::BitmapPtr small = Gdi::LoadPngResource(cyrillic ? 554 : 553);
  const Gdi::BitmapPtr large = Gdi::LoadPngResource(cyrillic ? 556 : 555);
  ASSERT_TRUE(small && large);
  // If both pictures had the same size, the comparison of sizes could not tell which one is shown.
  ASSERT_GT(large->GetWidth(), small->GetWidth()) << "two pictures of the logo";
  DpiScale scale;
  // At another DPI only the size is compared, as the pixels depend on the scaling. A large picture
  // 300 pixels wide counts as 150 and is expected 225 wide at 144 DPI.
  if (scale.DpiX() != 96) {
    SIZE size = {static_cast<LONG>(large->GetWidth() / 2), static_cast<LONG>(large->GetHeight() / 2)};
    scale.ScaleSize(size);
    EXPECT_EQ(static_cast<UINT>(size.cx), logo->GetWidth());
    EXPECT_EQ(static_cast<UINT>(size.cy), logo->GetHeight());
    return;
  }
  ASSERT_EQ(small->GetWidth(), logo->GetWidth());
  ASSERT_EQ(small->GetHeight(), logo->GetHeight());
  // Both drawn the same way into bitmaps of their own, so that only their pixels count.
  const auto drawn = [&](Gdiplus::Image* image) {
    auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(image->GetWidth()),
                                                  static_cast<INT>(image->GetHeight()), PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(copy.get());
    // Source copy writes the pixels with their alpha as they are; the default mode would blend
    // half-transparent ones with the empty bitmap.
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    // Width and height are given explicitly, because otherwise GDI+ scales a picture by the
    // resolution stored in it, and two equal pictures could come out different.
    graphics.DrawImage(image, 0, 0, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
    return copy;
  };
  const auto expected = drawn(small.get());
  const auto shown = drawn(logo);
  int differing = 0;
  for (UINT y = 0; y < small->GetHeight(); ++y)
    for (UINT x = 0; x < small->GetWidth(); ++x) {
      Gdiplus::Color a, b;
      expected->GetPixel(static_cast<INT>(x), static_cast<INT>(y), &a);
      shown->GetPixel(static_cast<INT>(x), static_cast<INT>(y), &b);
      // Compares all four channels at once, alpha included.
      if (a.GetValue() != b.GetValue()) ++differing;
    }
  EXPECT_EQ(0, differing) << "the small picture is shown as it is, not the large one scaled down";
}

// The run takes three requests. The first has no answer and brings challenge-1, "wrong" brings
// challenge-2, and "42" signs in. The key sent must belong to the latest challenge, not to the
// first one.
TEST_F(LoginTest, captcha_answered_wrong_then_right_sends_the_last_key) {
  emulator.tree().script_captcha_challenges("ann", 1, "42");
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const HWND page = Page(frame);
  ASSERT_TRUE(page);
  RouteTokenHost(frame);
  // Taken before the first challenge, to be compared with the button's place once the captcha is
  // shown.
  const RECT without = sarvel::test::ui::rect_in_parent(Item(page, LoginPageAuth::LoginId));
  SetText(page, LoginPageAuth::UserNameId, L"ann");
  SetText(page, LoginPageAuth::PasswordId, L"pw");
  const auto& auth = frame.GetLoginController().Dialog()->AuthPage();
  // The empty answer is the first round, in which there is no captcha to fill in yet.
  for (const wchar_t* answer : {L"", L"wrong"}) {
    const unsigned challenges = emulator.tree().captcha_challenges_given();
    if (*answer) SetText(page, LoginPageAuth::CaptchaId, answer);
    ClickLogin(page);
    // All three are needed: the new challenge was given out, the page has handled it, and the
    // field is there to type into. In the second round the field is visible from before, so it
    // would not do alone.
    ASSERT_TRUE(pump_until([&] { return emulator.tree().captcha_challenges_given() > challenges && LoginEnabled(page) &&
                                        ::IsWindowVisible(Item(page, LoginPageAuth::CaptchaId)); },
                           Patience));
    EXPECT_TRUE(::IsWindowEnabled(Item(page, LoginPageAuth::CaptchaId)));
    EXPECT_TRUE(::IsWindowVisible(Item(page, LoginPageAuth::CaptchaLabelId)));
    // After "wrong" the old answer must be gone, since it belonged to the challenge before.
    EXPECT_EQ(L"", sarvel::test::ui::window_text(Item(page, LoginPageAuth::CaptchaId)));
    EXPECT_TRUE(auth.HasCaptchaImage()) << "the emulator's picture decodes";
  }
  const RECT with = sarvel::test::ui::rect_in_parent(Item(page, LoginPageAuth::LoginId));
  EXPECT_GT(with.top, without.top) << "the captcha's picture, label and field come above \"Log in\"";
  sarvel::test::ui::save_screenshot(frame.GetLoginController().GetDialogWindow(), "login", "captcha");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(frame.GetLoginController().GetDialogWindow()));
  EXPECT_EQ(2u, emulator.tree().captcha_challenges_given());
  SetText(page, LoginPageAuth::CaptchaId, L"42");
  ClickLogin(page);
  ASSERT_TRUE(pump_until([&] { return frame.IsCoreStarted(); }, Patience));
  const auto requests = TokenRequests();
  ASSERT_EQ(3u, requests.size());
  // No key before the first challenge. The two requests after it carry the key together with the
  // answer typed for it.
  EXPECT_FALSE(Contains(requests[0].body, "x_captcha_key"));
  EXPECT_TRUE(Contains(requests[1].body, "x_captcha_key=challenge-1&x_captcha_answer=wrong")) << requests[1].body;
  EXPECT_TRUE(Contains(requests[2].body, "x_captcha_key=challenge-2&x_captcha_answer=42")) << requests[2].body;
  const std::string logs = AllLogs();
  EXPECT_TRUE(Contains(logs, "Login captcha recived")) << logs;
  EXPECT_TRUE(sarvel::test::log_holds_no_secret(WithoutSignInLines(logs), {"tok-login", "x_captcha_answer=42"}));
  ::DestroyWindow(frame.GetWindow());
}

// The dialog closed while the answer is held back: the answer that then comes touches nothing and signs nobody in.
TEST_F(LoginTest, cancel_with_the_answer_stalled_drops_the_late_answer) {
  // The emulator takes the request but keeps its answer back until it is released, so the cancel
  // falls surely between the two.
  sarvel::test::fault hold;
  hold.kind = sarvel::test::fault::hold;
  hold.method = "POST";
  emulator.script_fault("/token", hold);
  CMainFrame frame;
  ASSERT_TRUE(frame.Create());
  const HWND page = Page(frame);
  ASSERT_TRUE(page);
  RouteTokenHost(frame);
  SetText(page, LoginPageAuth::UserNameId, L"ann");
  SetText(page, LoginPageAuth::PasswordId, L"pw");
  ClickLogin(page);
  // From here on the request has arrived and its answer is waiting.
  ASSERT_TRUE(pump_until([&] { return emulator.held_answers() == 1; }, Patience));
  EXPECT_FALSE(LoginEnabled(page)) << "disabled while the request is pending";
  EXPECT_TRUE(frame.GetLoginController().HasPendingRequest());
  const HWND dialog = frame.GetLoginController().GetDialogWindow();
  ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  // The window is destroyed within the sent command, but the dialog object is not: it is released
  // later from the message queue, so the test pumps until it is gone.
  EXPECT_FALSE(::IsWindow(dialog));
  ASSERT_TRUE(pump_until([&] { return !frame.GetLoginController().Dialog(); }, Patience)) << "the reset ran";
  EXPECT_FALSE(frame.GetLoginController().HasPendingRequest());
  // Released only after the reset, so the answer finds neither a dialog nor a pending request.
  emulator.release_held_answers();
  ASSERT_TRUE(pump_until([&] { return emulator.held_answers() == 0; }, Patience));
  // What the core may still post for the request comes through the GUI queue: let it run out.
  bool drained = false;
  // A marker at the end of the GUI queue: when it runs, whatever was posted before it has run too,
  // and the checks below no longer come too early.
  ASSERT_TRUE(GUIThreadInvoker::Post([&] { drained = true; }, std::string()));
  EXPECT_TRUE(pump_until([&] { return drained; }, Patience));
  EXPECT_FALSE(frame.IsCoreStarted());
  const std::string logs = AllLogs();
  EXPECT_TRUE(Contains(logs, "Login auth dialog canceled")) << logs;
  EXPECT_FALSE(Contains(logs, "oauth successfully complete")) << logs;
  // A new start shows a new dialog.
  frame.StartLogin(false, false);
  EXPECT_TRUE(Page(frame));
  ::DestroyWindow(frame.GetWindow());
}

// Stored sign-ins, before the frame exists: the stored login is used without a request, a token
// without a user id asks the account service, and an account answer without use asks for the password;
// a service that cannot be reached says nothing of the token, which is kept for the next start.
TEST_F(LoginTest, stored_logins_and_the_autologin) {
  // How the emulator treats the request for the account: its normal answer, a 401, or a connection
  // cut before the first byte.
  enum DiskAnswer { answered, refused, unreached };
  const struct {
    const char* name;
    // Empty means that the token is stored without its user, which is what makes the frame ask the
    // account service.
    std::string user_id;
    DiskAnswer disk;
    bool signed_in;
    const char* log;
    const char* absent_log;
  } cases[] = {
      {"stored-login", "4001", answered, true, "Login: login using last auth settings", "Login: autologin started"},
      {"autologin", "", answered, true, "Login: ann autologin successfully complete",
       "Login: login using last auth settings"},
      {"autologin-refused", "", refused, false, "Login: autologin failed", "autologin successfully complete"},
      {"autologin-offline", "", unreached, false, "Login: autologin failed", "autologin successfully complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run in one test, so files, faults and recorded requests are cleared here;
    // otherwise the log and request checks would see the case before.
    RemoveState();
    emulator.clear_faults();
    emulator.clear_requests();
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.LastAuth.Clear();
    settings.LastAuth.LastUserID.Assign(c.user_id);
    settings.LastAuth.LastUserName.Assign("ann");
    settings.LastAuth.SetToken("tok-login");
    if (c.disk == refused) {
      sarvel::test::fault refusal;
      refusal.kind = sarvel::test::fault::status;
      refusal.status_code = 401;
      refusal.method = "GET";
      refusal.times = 0;
      emulator.script_fault("/v1/disk", refusal);
    } else if (c.disk == unreached) {
      // The connection ends before any answer, as without a network.
      sarvel::test::fault cut;
      cut.kind = sarvel::test::fault::close_after;
      cut.bytes = 0;
      cut.method = "GET";
      cut.times = 0;
      emulator.script_fault("/v1/disk", cut);
    }
    // Created after the login is stored and the fault is scripted, because Create already starts
    // the sign-in.
    CMainFrame frame;
    ASSERT_TRUE(frame.Create());
    if (c.signed_in) {
      ASSERT_TRUE(pump_until([&] { return frame.IsCoreStarted(); }, Patience));
      EXPECT_FALSE(frame.GetLoginController().DialogShown());
      // For "autologin" the id was stored empty, so this value must have come from the account
      // service.
      EXPECT_EQ("4001", settings.LastAuth.LastUserID.Get());
    } else {
      // A failed autologin ends at the password page. It comes after the answer, so the test waits
      // for it.
      ASSERT_TRUE(pump_until([&] { return Page(frame) != nullptr; }, Patience));
      EXPECT_FALSE(frame.IsCoreStarted());
      // The two failures differ in what they say of the token. A 401 refuses it, so token and name
      // are forgotten; a cut connection proves nothing, and the token must still decrypt to the
      // same text.
      if (c.disk == unreached) {
        EXPECT_TRUE(settings.LastAuth.HasToken()) << "an autologin without a network keeps the stored login";
        EXPECT_EQ("tok-login", SecureString::Decrypt(settings.LastAuth.LastUserToken));
      } else {
        EXPECT_FALSE(settings.LastAuth.HasToken()) << "a failed autologin forgets the stored login";
        EXPECT_EQ("", settings.LastAuth.LastUserName.Get());
      }
    }
    // Neither a stored login nor an autologin may fall back to the password request by itself.
    EXPECT_TRUE(TokenRequests().empty());
    const std::string logs = AllLogs();
    EXPECT_TRUE(Contains(logs, c.log)) << logs;
    EXPECT_FALSE(Contains(logs, c.absent_log)) << logs;
    EXPECT_TRUE(sarvel::test::log_holds_no_secret(WithoutSignInLines(logs), {"tok-login"}));
    ::DestroyWindow(frame.GetWindow());
  }
}

// The frame with the migration wizard recorded instead of run: it is modal.
class WizardRecordingFrame : public CMainFrame {
public:
  // Counts the call and returns at once. The real wizard would wait for a user and block the test.
  void RunMigrationWizard(HWND) override { ++wizard_runs; }
  int wizard_runs = 0;
};

// The first generation's files as its writer left them: the users archive with one
// user and its sync folder, and config.xml with the last login.
void WriteV1Settings(const std::string& user, const std::wstring& folder, const std::string& login,
                     const std::string& uid, const std::string& token) {
  const fs::path older = LegacySettings::GetLegacySettingsFolder();
  fs::create_directories(older);
  settings_test::ArchiveBytes a;
  // Widens byte by byte, which is right for the plain ASCII names used here.
  const std::wstring wide_user(user.begin(), user.end());
  // The reader takes the values by their position, so the order and the types of these calls are
  // the format; a value left out or moved shifts everything behind it.
  a.Class(0).Count(1).Class(0).Wide(wide_user).Class(2).Class(0).Count(1).Class(1);
  a.Text("/disk/x").Wide(L"C:\\x").Bool(true);
  a.Wide(folder).Bool(false).Bool(false).I32(0);
  // Binary, so that no byte of the archive is changed as a line end. The temporary stream closes
  // the file at the end of the statement, before the frame reads it.
  std::ofstream((older / L"users_settings.dat").string(), std::ios::binary) << a.bytes;
  // The token is stored encrypted, while login and uid go in as they are, so they must not hold
  // characters with a meaning in XML.
  std::ofstream((older / L"config.xml").string(), std::ios::binary)
      << "<Sarvel><User><Login>" << login << "</Login><Uid>" << uid << "</Uid><Token>"
      << SecureString::Encrypt(token) << "</Token></User></Sarvel>";
}

// The start-up migration: a v1 login taken without a page when the v2 login is unusable, and the
// pages of kinds 1 and 2 with a choice each; the record's folder loses its owner where asked.
TEST_F(LoginTest, older_settings_at_the_first_start) {
  const fs::path old_folder = temp.path() / L"Old Sync";
  fs::create_directories(old_folder);
  const struct {
    const char* name;
    std::string v1_login;
    bool v2_login;
    int kind;       // 0: no page
    int choice_id;  // the radio button pressed before "Continue"
    const char* log;
    // True only for "other-login-v2": ann signs in there, so the record of "old" is not used and
    // stays for a later login.
    bool record_left;  // the core start applies and drops an imported record
    bool marker;       // the old folder's owner marker released
  } cases[] = {
      {"v1-only", "ann", false, 0, 0, "Login: v2 login not valid. Applying login from v1: ann", false, false},
      {"same-login-v2", "ann", true, 2, LoginPageMigration::ImportV2Id,
       "Login: user chose to migrate general settings from v2", false, true},
      {"other-login-v2", "old", true, 1, LoginPageMigration::ImportV2Id,
       "Login: migration conflict old (v1) vs ann (v2)", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveState();
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.LastAuth.Clear();
    settings.Migration.users.clear();
    // The fixture marks the migration as done; this makes it due again, and the start has to set
    // it back, which is checked below.
    settings.General.Migrated.Assign(false);
    // An imported record of an earlier case moved the sync folder to the old one.
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    if (c.v2_login) {
      settings.LastAuth.LastUserID.Assign("4001");
      settings.LastAuth.LastUserName.Assign("ann");
      settings.LastAuth.SetToken("tok-login");
    }
    // The old folder still names its user.
    fs::create_directories(old_folder / L".sync");
    // The marker carries the uid of the v1 user, 4001 for ann and 1234 for "old", matching the
    // config.xml written next.
    SyncFolder::WriteOwnerMarker(old_folder.wstring(), c.v1_login == "ann" ? "4001" : "1234");
    WriteV1Settings(c.v1_login, old_folder.wstring(), c.v1_login, c.v1_login == "ann" ? "4001" : "1234",
                    c.v1_login == "ann" ? "tok-login" : "tok-old");
    WizardRecordingFrame frame;
    ASSERT_TRUE(frame.Create());
    if (c.kind != 0) {
      const HWND page = Page(frame);
      ASSERT_TRUE(page);
      EXPECT_FALSE(frame.IsCoreStarted());
      // The account lines exist only where two different logins meet; with the same login in both
      // versions there is nothing to tell apart.
      EXPECT_EQ(c.kind == 1, ::IsWindow(Item(page, LoginPageMigration::AccountV1Id)) != FALSE);
      EXPECT_TRUE(sarvel::test::ui::is_checked(Item(page, LoginPageMigration::ImportV2Id))) << "the preset choice";
      if (c.kind == 1) {
        EXPECT_EQ(L"Account: old", sarvel::test::ui::window_text(Item(page, LoginPageMigration::AccountV1Id)));
        EXPECT_EQ(L"Account: ann", sarvel::test::ui::window_text(Item(page, LoginPageMigration::AccountV2Id)));
      }
      sarvel::test::ui::pump_pending();
      sarvel::test::ui::save_screenshot(frame.GetLoginController().GetDialogWindow(), "login-migration",
                                        "kind" + std::to_string(c.kind));
      EXPECT_EQ("", sarvel::test::ui::text_misfits(frame.GetLoginController().GetDialogWindow())) << c.kind;
      ::SendMessageW(Item(page, c.choice_id), BM_CLICK, 0, 0);
      // The choices form one group: after the click the chosen button is checked and the two
      // others are not.
      for (const int id : {LoginPageMigration::ImportV1Id, LoginPageMigration::ImportV2Id, LoginPageMigration::CreateNewId})
        EXPECT_EQ(id == c.choice_id, sarvel::test::ui::is_checked(Item(page, id))) << id;
      ::SendMessageW(Item(page, LoginPageMigration::ContinueId), BM_CLICK, 0, 0);
    }
    ASSERT_TRUE(pump_until([&] { return frame.IsCoreStarted(); }, Patience));
    EXPECT_EQ(nullptr, frame.GetLoginController().GetDialogWindow());
    EXPECT_TRUE(settings.General.Migrated.Get());
    Settings::MigrationInfo::UserRecord record;
    // Looked up by the v1 login, under which the migration keeps its record.
    EXPECT_EQ(c.record_left, settings.Migration.FindUser(c.v1_login, record));
    std::string owner;
    // Released means that the marker file is still there but no longer names a user. For "old" it
    // keeps 1234, so the folder remains his.
    const bool marked =
        SyncFolder::ReadMarkerFile((old_folder / L".sync" / L"~uid2").wstring(), owner) && owner == "0000000";
    EXPECT_EQ(c.marker, marked) << owner;
    // The imported record brings the wizard once the main window shows.
    if (c.kind == 0) EXPECT_TRUE(pump_until([&] { return frame.wizard_runs == 1; }, Patience));
    const std::string logs = AllLogs();
    EXPECT_TRUE(Contains(logs, c.log)) << logs;
    EXPECT_TRUE(sarvel::test::log_holds_no_secret(WithoutSignInLines(logs), {"tok-login", "tok-old"}));
    ::DestroyWindow(frame.GetWindow());
    boost::system::error_code ignored;
    // Removes the marker, so the next case starts from the one it writes itself.
    fs::remove_all(old_folder / L".sync", ignored);
  }
}

// A password login whose login has a migration record asks once more (kind 4: no core state of
// the user yet, "Create new" preset); the answer releases the old folder and drops the record.
TEST_F(LoginTest, a_login_with_a_migration_record_asks_which_settings) {
  const fs::path old_folder = temp.path() / L"Old Sync";
  fs::create_directories(old_folder / L".sync");
  // The folder belongs to the same user who is about to log in, so releasing it is a visible
  // change.
  SyncFolder::WriteOwnerMarker(old_folder.wstring(), "4001");
  Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
  Settings::MigrationInfo::UserRecord record;
  record.SyncFolder = old_folder.wstring();
  // Placed in the settings directly, under the login name. The start-up migration is marked as
  // done by the fixture, so the record is first noticed after the password login.
  settings.Migration.users["ann"] = record;
  WizardRecordingFrame frame;
  ASSERT_TRUE(frame.Create());
  HWND page = Page(frame);
  ASSERT_TRUE(page);
  RouteTokenHost(frame);
  SetText(page, LoginPageAuth::UserNameId, L"ann");
  SetText(page, LoginPageAuth::PasswordId, L"pw");
  ClickLogin(page);
  // Waits for a different page that has the migration's "Continue" button. The old handle alone
  // would not do, since the login page stays up while the request runs.
  ASSERT_TRUE(pump_until(
      [&] { return Page(frame) && Page(frame) != page && ::GetDlgItem(Page(frame), LoginPageMigration::ContinueId); },
      Patience));
  // The login page has been replaced, so its handle must not be used any more.
  page = Page(frame);
  EXPECT_FALSE(frame.IsCoreStarted()) << "the login waits for the answer";
  EXPECT_EQ(L"You are logged in as ann in Sarvel 1.0. Do you want to import settings from that version or start over?",
            sarvel::test::ui::window_text(Item(page, LoginPageMigration::QuestionId)));
  EXPECT_TRUE(sarvel::test::ui::is_checked(Item(page, LoginPageMigration::CreateNewId)));
  // There are no newer settings to import for this user, so that choice is left out of the page.
  EXPECT_FALSE(::IsWindow(Item(page, LoginPageMigration::ImportV2Id)));
  sarvel::test::ui::pump_pending();
  sarvel::test::ui::save_screenshot(frame.GetLoginController().GetDialogWindow(), "login-migration", "kind4");
  EXPECT_EQ("", sarvel::test::ui::text_misfits(frame.GetLoginController().GetDialogWindow()));
  ::SendMessageW(Item(page, LoginPageMigration::ContinueId), BM_CLICK, 0, 0);
  ASSERT_TRUE(pump_until([&] { return frame.IsCoreStarted(); }, Patience));
  // The answer has used up the record, so the question does not come again at the next login.
  EXPECT_FALSE(settings.Migration.FindUser("ann", record));
  std::string owner;
  EXPECT_TRUE(SyncFolder::ReadMarkerFile((old_folder / L".sync" / L"~uid2").wstring(), owner));
  EXPECT_EQ("0000000", owner);
  // Starting over imports nothing, and the wizard belongs to an import.
  EXPECT_EQ(0, frame.wizard_runs);
  const std::string logs = AllLogs();
  EXPECT_TRUE(Contains(logs, "Login: migration user settings v1 only")) << logs;
  EXPECT_TRUE(Contains(logs, "Login: no user settings migrated")) << logs;
  ::DestroyWindow(frame.GetWindow());
}

}  // namespace
