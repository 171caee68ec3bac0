#include "win/SarvelUploader/services/web_links.hpp"

#include "core/util/build_values.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/wine.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <windows.h>

namespace {

namespace fs = boost::filesystem;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The stored user of these tests, removed again at the end.
struct StoredUser {
  StoredUser(const std::string& uid, const std::string& login) {
    auth().LastUserID.Assign(uid);
    auth().LastUserName.Assign(login);
  }
  ~StoredUser() {
    auth().LastUserID.Assign(std::string());
    auth().LastUserName.Assign(std::string());
  }
  static Settings::LastAuthInfo& auth() { return Settings::SettingsManager::Instance().LastAuth; }
};

TEST(web_links, url_encoding_and_user_queries) {
  const struct {
    const wchar_t* text;
    const wchar_t* encoded;
  } encodings[] = {
      {L"a b#c", L"a%20b%23c"},
      {L"tab\there", L"tab%09here"},
      {L"/path=x/\x0414\x0438\x0441\x043A", L"/path=x/\x0414\x0438\x0441\x043A"},
      {L" \"#%&'*+,:;<>?[]^`{|}", L"%20%22%23%25%26%27%2A%2B%2C%3A%3B%3C%3E%3F%5B%5D%5E%60%7B%7C%7D"},
      {L"", L""},
  };
  for (const auto& c : encodings) EXPECT_EQ(c.encoded, UrlEncodeReserved(c.text)) << c.text;

  const struct {
    const wchar_t* address;
    const wchar_t* uid;
    const wchar_t* login;
    const wchar_t* result;
  } queries[] = {
      {L"https://a/", L"", L"", L"https://a/"},
      {L"https://a/", L"42", L"", L"https://a/?uid=42"},
      {L"https://a/?x=1", L"42", L"user", L"https://a/?x=1?uid=42&login=user"},
      // Reserved characters of a login stay inside its value.
      {L"https://a/", L"42", L"a&b c+d#e", L"https://a/?uid=42&login=a%26b%20c%2Bd%23e"},
  };
  for (const auto& c : queries) EXPECT_EQ(c.result, AppendUserQuery(c.address, c.uid, c.login)) << c.login;
}

TEST(web_links, click_counter_and_stored_user) {
  const std::wstring counter = L"https://" + Widen(sarvel::util::build_values::click_host()) +
                               L"/redir/dtype=stred/pid=2/cid=72021/path=";
  const std::wstring language = Widen(GetApplicationLanguage());
  EXPECT_EQ(counter + L"trash.win." + language + L"/*data=url=https%253A//disk.example/client/trash/",
            WrapInClickCounter(L"trash https://disk.example/client/trash/"));
  EXPECT_EQ(L"https://disk.example/plain", WrapInClickCounter(L"https://disk.example/plain"));
  // An http address gets the counter over http.
  EXPECT_EQ(0u, WrapInClickCounter(L"promo-auth http://disk.example/auth/").find(L"http://"));

  EXPECT_EQ(L"tag https://disk.example/p#section", AddUserToWebUrl(L"tag https://disk.example/p#section"))
      << "no stored user: the text itself";
  {
    const StoredUser user("42", "user");
    EXPECT_EQ(WrapInClickCounter(L"tag https://disk.example/p?uid=42&login=user#section"),
              AddUserToWebUrl(L"tag https://disk.example/p#section"));
    EXPECT_EQ(WrapInClickCounter(L"tag https://disk.example/p?a=1&uid=42&login=user"),
              AddUserToWebUrl(L"tag https://disk.example/p?a=1"));
  }
  {
    const StoredUser user("42", "a&b #c");
    EXPECT_EQ(L"https://disk.example/p?uid=42&login=a%26b%20%23c", AddUserToWebUrl(L"https://disk.example/p"));
  }
}

TEST(web_links, only_web_addresses_reach_the_shell) {
  const struct {
    const wchar_t* address;
    bool web;
  } cases[] = {
      {L"https://disk.example/client/trash/", true},
      {L"HTTP://disk.example/", true},
      {L"https://", false},
      {L"calc.exe", false},
      {L"C:\\Windows\\system32\\calc.exe", false},
      {L"file:///C:/Windows/system32/calc.exe", false},
      {L"javascript:alert(1)", false},
      {L"ms-settings:privacy", false},
      {L"https://disk.example/\" --other-switch", false},
      {L"https://disk.example/\npart", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.web, IsWebAddress(c.address)) << c.address;

  // Wine starts the browsers its registry names: a recording script here.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, &key, nullptr));
  const std::wstring script = Widen(SARVEL_RECORD_BROWSER);
  ::RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(script.c_str()),
                   static_cast<DWORD>((script.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  const fs::path record = fs::path("Z:") / fs::path(SARVEL_BROWSER_RECORD);
  boost::system::error_code ignored;
  fs::remove(record, ignored);

  const sarvel::test::temp_folder logs;
  Logging::OpenGuiLog(logs.path().wstring());
  OpenWebPage(L"calc.exe");
  EXPECT_FALSE(OpenWebPageEx(L"file:///C:/Windows/system32/calc.exe"));
  OpenWebPage(L"https://disk.example/first");
  Logging::CloseGuiLog();
  const std::string log = sarvel::test::temp_folder::read_file(logs.path() / L"gui.log");
  EXPECT_NE(std::string::npos, log.find("refused an address that is not http or https: \"calc.exe\""));

  if (!sarvel::test::running_under_wine()) return;  // Windows starts the user's own browser
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find("https://disk.example/first") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = sarvel::test::temp_folder::read_file(record);
  }
  EXPECT_EQ("https://disk.example/first\n", seen) << "the refused ones never reached the browser";
}

}  // namespace
