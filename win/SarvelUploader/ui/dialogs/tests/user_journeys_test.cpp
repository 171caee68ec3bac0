// The program as a person uses it: SarvelUploader.exe runs as its own process
// in this prefix against the emulator, as `make run` starts it, and is driven
// only by real input (SendInput mouse moves, clicks, double clicks and keys)
// at the places its windows report. After each step the test reads back what
// the person sees and leaves a picture in the build folder.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_windows.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <commctrl.h>

namespace {

namespace fs = boost::filesystem;
namespace drv = sarvel::test::driver;
namespace e2e = sarvel::test::end_to_end;
namespace ui = sarvel::test::ui;
using namespace std::chrono_literals;

// The program's first start in a fresh prefix on a loaded machine.
const auto Patience = 90s;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::string Joined(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const std::wstring& text : texts) out += "\"" + Narrow(text) + "\" ";
  return out;
}

void Picture(HWND window, const std::string& state) {
  EXPECT_FALSE(ui::save_screenshot(window, "app_user_journeys", state).empty()) << "no picture of " << state;
}

// The centre of a window's client area, or of a part of it, on the screen.
POINT ScreenPoint(HWND window, POINT client) {
  ::ClientToScreen(window, &client);
  return client;
}

POINT CentreOf(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return ScreenPoint(window, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

// The program's window in front, as a click on its caption brings it.
bool BringToFront(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  ui::click_screen(POINT{frame.left + (frame.right - frame.left) / 3, frame.top + ::GetSystemMetrics(SM_CYCAPTION) / 2});
  return sarvel::test::wait_until([&] { return ::GetForegroundWindow() == window; }, 5s, 50ms);
}

// The visible list view of the main window and the texts of its first column.
HWND ShownList(HWND main) {
  const std::vector<HWND> lists = e2e::VisibleLists(main);
  return lists.empty() ? nullptr : lists.front();
}

// Waits until the shown list of the main window holds all of `names`.
HWND WaitNames(HWND main, const std::set<std::wstring>& names) {
  return drv::wait_window(
      [&]() -> HWND {
        const HWND list = ShownList(main);
        if (!list) return nullptr;
        const std::vector<std::wstring> texts = drv::list_view_texts(list);
        for (const std::wstring& name : names)
          if (std::find(texts.begin(), texts.end(), name) == texts.end()) return nullptr;
        return list;
      },
      Patience);
}

int RowOf(HWND list, const std::wstring& name) {
  const std::vector<std::wstring> texts = drv::list_view_texts(list);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == name) return static_cast<int>(i);
  return -1;
}

// An edit's text as the user reads it: WM_GETTEXT, which the system carries
// across processes (GetWindowText answers only a caption there).
std::wstring EditText(HWND edit) {
  wchar_t text[256] = L"";
  ::SendMessageW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

HWND VisibleTree(HWND main) {
  for (HWND tree : drv::tree_views(main))
    if (::IsWindowVisible(tree)) return tree;
  return nullptr;
}

std::wstring SelectedTreeText(HWND tree) {
  const auto item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? drv::tree_item_text(tree, item) : std::wstring();
}

class UserJourneys : public ::testing::Test {
protected:
  void SetUp() override {
    account_ = sarvel::test::add_demo_account(emulator_);
    e2e::WriteFirstStartSettings(emulator_.proxy_port());
    program_path_ = e2e::ProgramBesideTests();
    ASSERT_TRUE(fs::exists(program_path_)) << Narrow(program_path_);
  }
  void TearDown() override { program_.stop(0); }

  sarvel::test::cloud_emulator emulator_;
  sarvel::test::cloud_account account_;
  std::wstring program_path_;
  drv::program_process program_;
};

// Sign-in from the login dialog, browsing by double click and by the tree,
// and the status bar's view buttons.
TEST_F(UserJourneys, SignInBrowseAndSwitchViews) {
  ASSERT_TRUE(program_.start(program_path_));
  const std::wstring login(account_.login.begin(), account_.login.end());
  const std::wstring password(account_.password.begin(), account_.password.end());

  // 1. The login dialog: a click into each field, the account typed, a click on "Log in".
  const HWND dialog = drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::LoginTitle); }, Patience);
  ASSERT_TRUE(dialog) << "no \"Configure Sarvel\" window";
  const HWND user = drv::descendant(dialog, L"", LoginPageAuth::UserNameId);
  const HWND secret = drv::descendant(dialog, L"", LoginPageAuth::PasswordId);
  const HWND button = drv::descendant(dialog, L"", LoginPageAuth::LoginId);
  ASSERT_TRUE(user && secret && button);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::IsWindowVisible(user) != FALSE; }, Patience, 50ms));
  BringToFront(dialog);
  Picture(dialog, "1-login");
  ui::click_screen(CentreOf(user));
  ASSERT_TRUE(sarvel::test::wait_until([&] {
    GUITHREADINFO info{sizeof(info)};
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus == user;
  }, 10s, 50ms)) << "the click did not put the keyboard focus into the username";
  ui::type_text(login);
  ui::click_screen(CentreOf(secret));
  ui::type_text(password);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return EditText(user) == login; }, 10s, 50ms))
      << "the username reads \"" << Narrow(EditText(user)) << "\"";
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::IsWindowEnabled(button) != FALSE; }, 10s, 50ms))
      << "\"Log in\" stays disabled with both fields typed";
  Picture(dialog, "1-login-typed");
  ui::click_screen(CentreOf(button));
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return e2e::LogsHold("Login: " + account_.login + " oauth successfully complete"); }, Patience, 200ms))
      << "the click on \"Log in\" signed nobody in";

  // 2. The main window with the cloud's root.
  const HWND main = e2e::WaitMainWindowWithCloud(program_.id(), Patience);
  ASSERT_TRUE(main) << "the main window did not show the cloud";
  HWND list = WaitNames(main, {L"Documents", L"Pictures"});
  ASSERT_TRUE(list) << "the root's folders are not listed";
  Picture(main, "2-signed-in");

  // 3. A double click on "Documents" in the list opens it; the tree follows.
  POINT row{};
  ASSERT_TRUE(e2e::RowCentre(list, RowOf(list, L"Documents"), row));
  ui::click_screen(ScreenPoint(list, row), 2);
  list = WaitNames(main, {L"Work"});
  ASSERT_TRUE(list) << "the double click did not open \"Documents\": " << Joined(drv::list_view_texts(ShownList(main)));
  const HWND tree = VisibleTree(main);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(sarvel::test::wait_until([&] { return SelectedTreeText(tree) == L"Documents"; }, 10s, 50ms))
      << "the tree shows \"" << Narrow(SelectedTreeText(tree)) << "\" selected";
  EXPECT_EQ(L"Documents", ui::window_text(main));
  Picture(main, "3-documents-by-double-click");

  // 4. A click on "Pictures" in the tree shows its files.
  // The disk's own "Pictures", not the quick-access one.
  HTREEITEM disk = nullptr;
  for (HTREEITEM root : drv::tree_children(tree, nullptr))
    if (drv::tree_item_text(tree, root) == L"Sarvel") disk = root;
  ASSERT_TRUE(disk) << "the tree has no \"Sarvel\"";
  const HTREEITEM pictures = drv::tree_find(tree, L"Pictures", disk);
  ASSERT_TRUE(pictures) << "the tree has no \"Pictures\"";
  RECT item{};
  ASSERT_TRUE(e2e::TreeItemRect(tree, pictures, item));
  ui::click_screen(ScreenPoint(tree, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}));
  EXPECT_TRUE(sarvel::test::wait_until([&] { return SelectedTreeText(tree) == L"Pictures"; }, 10s, 50ms))
      << "the click on the tree selected \"" << Narrow(SelectedTreeText(tree)) << "\"";
  EXPECT_TRUE(sarvel::test::wait_until([&] { return ui::window_text(main) == L"Pictures"; }, 10s, 50ms));
  list = ShownList(main);
  ASSERT_TRUE(list);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0; }, Patience, 100ms));
  Picture(main, "4-pictures-by-tree");

  // 5. The status bar's view buttons: large icons, then the table again.
  const HWND status = drv::descendant(main, STATUSCLASSNAMEW);
  const HWND views = status ? drv::descendant(status, TOOLBARCLASSNAMEW) : nullptr;
  ASSERT_TRUE(views && ::IsWindowVisible(views)) << "no view buttons in the status bar";
  const auto click_view_button = [&](int index) {
    drv::remote_buffer buffer(drv::process_of(views), sizeof(RECT));
    RECT rect{};
    ASSERT_TRUE(buffer.valid());
    ASSERT_TRUE(::SendMessageW(views, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(buffer.address())));
    ASSERT_TRUE(buffer.read(0, &rect, sizeof rect));
    ui::click_screen(ScreenPoint(views, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}));
  };
  click_view_button(1);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return ::SendMessageW(list, LVM_GETVIEW, 0, 0) == LV_VIEW_ICON; }, 10s, 50ms))
      << "view " << ::SendMessageW(list, LVM_GETVIEW, 0, 0);
  Picture(main, "5-large-icons");
  click_view_button(0);
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return ::SendMessageW(list, LVM_GETVIEW, 0, 0) == LV_VIEW_DETAILS; }, 10s, 50ms))
      << "view " << ::SendMessageW(list, LVM_GETVIEW, 0, 0);
  Picture(main, "5-table");

  // The program's window is never active on its own side under this
  // display (its selection stays grey): Alt+F, F10 and a click on "File"
  // open no menu, and the tray's own menu window takes no SendInput; the
  // Exit step waits for that.
}

}  // namespace
