// The main window as the program opens it: the real service holder signed in
// against the emulator, windows opened through IUploader::OpenMainWindow,
// driven with messages and read back (ids, styles, menus, states, titles,
// geometry).
#include "win/SarvelUploader/ui/main_window/uploader_main_window.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/protocol/oauth_manager.hpp"
#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/command_ui_state.hpp"
#include "win/SarvelUploader/content/news_service.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/task_view_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_content_pane.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_quick_access_view.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_splitter_window.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_toolbar.hpp"
#include "win/SarvelUploader/ui/main_window/uploader_tree_view.hpp"
#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <commctrl.h>
#include <ole2.h>

namespace {

namespace fs = boost::filesystem;
namespace ui = sarvel::test::ui;
namespace Cmd = MainWindowCommand;
using Params = Uploader::MainWindowStartParams;
// Upper bound for waits whose condition should come true, so a passing test doesn't spend it.
// Waits that are meant to last, such as the one in Shot, pass a condition that stays false and
// bring a short time of their own.
const auto patience = std::chrono::seconds(60);

using signed_in_test::RemoveState;

// Looked up by position rather than by command id, so it also reads captions that open a submenu
// and have no command of their own, such as "File" on the bar or "Sort" in the View menu.
std::wstring MenuText(HMENU menu, int position) { return std::wstring(Util::GetMenuItemText(menu, position).data()); }

// Item ids in order; separators as 0, submenus as -1.
std::vector<int> MenuIds(HMENU menu) {
  std::vector<int> ids;
  for (int k = 0; k < ::GetMenuItemCount(menu); ++k) {
    // GetMenuItemID answers (UINT)-1 for an item that opens a submenu, and the 16-bit mask in the
    // other branch would turn that into 65535. Submenus are therefore recognised first and get -1,
    // which no masked id can equal.
    if (::GetSubMenu(menu, k)) ids.push_back(-1);
    else ids.push_back(static_cast<int>(static_cast<UINT>(::GetMenuItemID(menu, k)) & 0xFFFF));
  }
  return ids;
}

// Searches by command id, which also finds items inside submenus. When the id is not in the menu
// the call fails and the zeroed structure stays as it was, so the result 0 reads like an enabled,
// unchecked item.
UINT ItemState(HMENU menu, UINT command) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  ::GetMenuItemInfoW(menu, command, FALSE, &info);
  return info.fState;
}

// The state answer of the window for a command: -1 unanswered, else enabled + 2 * checked.
int StateOf(HWND window, UINT command) {
  // Nobody has answered while state.enabled holds no value, which is different from an answer of
  // "disabled". The results are -1 for no answer, 0 for disabled, 1 for enabled, 2 for disabled
  // but checked, and 3 for enabled and checked.
  CommandUIState state;
  state.window = window;
  Util::QueryCommandState(window, command, state);
  if (!state.enabled) return -1;
  return (*state.enabled ? 1 : 0) + (state.checked ? 2 : 0);
}

// A key as the program's loop hands it over: through the window's message
// filter, with Ctrl held or not in the thread's key state.
bool PressKey(CUploaderMainWindow& window, HWND target, WPARAM key, bool control) {
  // The whole key table is read first and written back with just the Ctrl entry changed, so the
  // other keys keep their state. Accelerator translation takes modifiers from this table and not
  // from the message, which is why a WM_KEYDOWN for 'C' alone can't stand for Ctrl+C.
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_CONTROL] = control ? 0x80 : 0;
  ::SetKeyboardState(keys);
  MSG message = {target, WM_KEYDOWN, key, 0};
  // The answer tells that the key was taken as an accelerator, not that its command has finished.
  // Callers wait for the effect separately.
  const bool translated = window.PreTranslateMessage(&message) != FALSE;
  // Ctrl is put back up at once. Left down, it would change the next key of the test: Enter is
  // 21025 in the accelerator table, but Ctrl+Enter is 21032.
  keys[VK_CONTROL] = 0;
  ::SetKeyboardState(keys);
  return translated;
}

// Selects exactly the items whose nodes have these names; false when one is not listed.
bool SelectNames(CUploaderFolderView& view, const std::vector<std::string>& names) {
  // Item index -1 addresses the whole list, and a state of 0 under this mask drops selection and
  // focus everywhere. With an empty list of names the function stops there and returns true, which
  // the paste test uses to clear the selection.
  LVITEMW clear = {};
  clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(view.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  const int count = ui::list_view_count(view.m_hWnd);
  for (const std::string& name : names) {
    // Rows are matched by the name in their node, not by the text in the cell, because the cell
    // text depends on the setting that hides extensions. A row without a node is passed over
    // before its name is read.
    int at = 0;
    while (at < count && !(view.GetNodeAt(at) && view.GetNodeAt(at)->data.name == name)) ++at;
    // Names found before the missing one stay selected, so a caller should stop on false instead
    // of going on with a partial selection.
    if (at == count) return false;
    LVITEMW state = {};
    state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(view.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&state));
  }
  return true;
}

// Gives -1 when the tree refuses the item. In a polling condition that is simply unequal to a real
// image index, so the wait goes on.
int TreeImage(HWND tree, HTREEITEM item) {
  TVITEMW data = {};
  data.mask = TVIF_IMAGE | TVIF_HANDLE;
  data.hItem = item;
  return TreeView_GetItem(tree, &data) ? data.iImage : -1;
}

// Fixture for the tests that need a signed-in program: each test gets its own emulator, temporary
// folder and frame. SetUp returns with the first listing of the disk in place, so a test can open
// windows at once, and TearDown closes the windows before the frame goes.
class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Leftovers of an earlier test are removed before anything reads them: stored state, the last
    // sign-in and the status entry. View modes and window placement come from stored records, so a
    // leftover would change the defaults that the tests expect.
    RemoveState();
    Settings::SettingsManager::Instance().LastAuth.Clear();
    AppStatusRegistry::Instance().Remove(1);
    signed_in_test::AddAccount(emulator, "tok-main");
    // The item counts in the tests rest on these files: the root shows Photos, Docs and
    // readme.txt, Photos shows 2026 and p1.jpg, and Docs shows a.txt alone. A file added here
    // changes the numbers that the list waits compare with.
    emulator.tree().put_file("Photos/p1.jpg", "jpg1");
    emulator.tree().put_file("Photos/2026/p2.jpg", "jpg2");
    emulator.tree().put_file("Docs/a.txt", "12345");
    emulator.tree().put_file("readme.txt", "hello");
    // The switch to the emulated core comes before the frame is made, and TearDown switches back
    // after the frame is gone, so the frame lives entirely within the emulated setup.
    signed_in_test::UseEmulatedCore(emulator);
    Settings::SettingsManager::Instance().User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame->Create());
    // The token request goes through the frame's own core, so the frame has to be created first.
    // An empty token covers a missing core and a failed request alike, and stops the test here
    // instead of in a later wait.
    const std::string token = TokenByPassword("pw");
    ASSERT_FALSE(token.empty());
    frame->OnLoggedIn(token, "4001", "ann");
    // OnLoggedIn returns before the disk is listed. Waiting for a known folder makes sure that
    // FindNode and windows opened on a path have a tree to work with.
    ASSERT_TRUE(ui::pump_until([&] { return static_cast<bool>(FindNode("Photos")); }, patience));
  }
  void TearDown() override {
    // TearDown runs after a failed SetUp too, so the frame and its window are both checked before
    // use. The windows need messages to finish closing, hence the pump before the frame's own
    // window is destroyed and the object freed.
    if (frame) {
      frame->closeAllWindows();
      ui::pump_until([&] { return frame->GetMainWindows().empty(); }, patience);
      if (frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
      frame.reset();
    }
    // Comes after frame.reset(), so no frame is alive while the core is switched back.
    signed_in_test::UseRealCore();
    RemoveState();
  }

  // The emulator's token service, reached through the frame's own facade.
  std::string TokenByPassword(const std::string& password) {
    using sarvel::core::detail::oauth_token_result;
    const auto core = frame->GetCore();
    if (!core) return std::string();
    // The token request is led through the emulator's proxy on the loopback address. The setting
    // belongs to the core that the frame goes on using, so it is taken back after the wait,
    // whether or not an answer came.
    core->set_proxy({"http://127.0.0.1:" + std::to_string(emulator.proxy_port()), "", ""});
    // The answer and the flag are shared with the callback by value. If the wait ends first, a
    // late callback still writes into living memory and not into the locals of a function that has
    // returned.
    auto answer = std::make_shared<oauth_token_result>();
    // Atomic because the callback may run on another thread. It stores the answer first and sets
    // the flag second, so a reader that sees true also sees the complete answer.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto manager = core->make_oauth_manager();
    const auto pending = manager->request_token(
        {"ann", password, sarvel::util::build_values::oauth_client_id(),
         sarvel::util::build_values::oauth_client_secret(), "", ""},
        [answer, done](const oauth_token_result& result) {
          *answer = result;
          *done = true;
        });
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After
    // a timeout the function goes on, resets the proxy and leaves it to SetUp to stop on an empty
    // token.
    EXPECT_TRUE(ui::pump_until([&] { return done->load(); }, patience)) << "no token answer";
    core->set_no_proxy();
    return answer->access_token;
  }

  Uploader::DiskNodePtr FindNode(const std::string& path) {
    // Before there is any disk content the result is an empty pointer and not a crash, so the
    // function can be polled from the moment of sign-in.
    Uploader::IDiskContent* content = frame->GetDiskContent();
    return content ? content->FindNode(path) : Uploader::DiskNodePtr();
  }

  CUploaderMainWindow* Open(const Params& params) {
    // The count is taken before the call because the new window is recognised by the list growing;
    // it is then read from the end of the list. The result is null when no window came in time or
    // when it is of another class, so callers assert on it.
    const std::size_t before = frame->GetMainWindows().size();
    frame->OpenMainWindow(params);
    if (!ui::pump_until([&] { return frame->GetMainWindows().size() > before; }, patience)) return nullptr;
    auto* window = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
    // Handles the messages that creation left in the queue, so tests meet a settled window. A test
    // that must see the window before its timers have run can't use this function and calls
    // OpenMainWindow itself.
    ui::pump_pending();
    return window;
  }

  void Shot(HWND window, const std::string& state) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // The condition is never true, so this pumps messages for the full 300 milliseconds. Paints
    // and short timers that follow the redraw get done before the picture is taken.
    ui::pump_until([] { return false; }, std::chrono::milliseconds(300));
    ui::save_screenshot(window, "MainWindow", state);
    // An empty string means that no text was found cut off or misplaced. As an EXPECT it reports
    // the text and lets the test continue with its other checks.
    EXPECT_EQ("", ui::text_misfits(window)) << state;
  }

  // Members are destroyed in reverse order, so should TearDown not have freed the frame, it would
  // still go before the temporary folder and the emulator that it works against.
  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  std::unique_ptr<CMainFrame> frame;
};

TEST(MainWindowViewModes, CommandsAndTheZoomLadder) {
  // 20353 to 20356 are the view commands. Their direct neighbours 20352 and 20357 and the
  // unrelated 21029 must give 0, which catches a range check that is off by one.
  const struct {
    UINT command;
    int mode;
  } commands[] = {{20353, 1}, {20354, 11}, {20355, 12}, {20356, 13}, {20352, 0}, {20357, 0}, {21029, 0}};
  for (const auto& c : commands) EXPECT_EQ(c.mode, ViewModeOfCommand(c.command)) << c.command;

  // The ladder is 1, 11, 12, 13, and a step counts rungs, not mode numbers. Steps past an end stop
  // there: 3 up from 1 is 13, 5 down from 13 is 1. A mode that is not on the ladder, such as 0 or
  // 2, gives 0, and a step of 0 leaves 12 at 12.
  const struct {
    int mode;
    int step;
    int expected;
  } steps[] = {{1, 1, 11}, {11, 1, 12}, {12, 1, 13}, {13, 1, 13}, {1, -1, 1}, {13, -1, 12},
               {1, 3, 13},  {13, -5, 1}, {0, 1, 0},   {2, 1, 0},   {12, 0, 12}};
  for (const auto& s : steps) EXPECT_EQ(s.expected, StepViewMode(s.mode, s.step)) << s.mode << " " << s.step;
}

TEST(MainWindowRouting, HotKeyHints) {
  // Without an accelerator the text comes back untouched, including a hint it already has. With
  // one, whatever follows the tab is replaced and not added to: "Copy\tCtrl+Q" becomes "Copy\t
  // Ctrl+C". The space after the tab is part of the expected text.
  const struct {
    const wchar_t* text;
    bool withAccel;
    const wchar_t* expected;
  } cases[] = {
      {L"Copy", false, L"Copy"},
      {L"Copy\tCtrl+Q", false, L"Copy\tCtrl+Q"},
      {L"Copy", true, L"Copy\t Ctrl+C"},
      {L"Copy\tCtrl+Q", true, L"Copy\t Ctrl+C"},
  };
  for (const auto& c : cases) {
    CommandUIState state;
    if (c.withAccel) state.accelerators.push_back(ACCEL{FVIRTKEY | FCONTROL, 'C', 20338});
    EXPECT_EQ(c.expected, Util::AppendHotKeyHint(c.text, state)) << c.text;
  }
}

TEST(MainWindowRouting, RootWindowAndMenuPictures) {
  ui::ModalWatchdog watchdog;
  HWND top = ::CreateWindowExW(0, L"STATIC", L"top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_TRUE(top);
  EXPECT_FALSE(Util::SendToRootWindow(nullptr, RoutedMessage::Command, 1, 0));
  EXPECT_FALSE(Util::SendToRootWindow(top, RoutedMessage::Command, 1, 0)) << "a top-level window has no root above";
  ::DestroyWindow(top);

  // A picture belongs to its item until the top popup is closed.
  HMENU popup = ::CreatePopupMenu();
  // Once appended with MF_POPUP, this menu belongs to the popup, so the DestroyMenu call on the
  // popup frees both.
  HMENU sub = ::CreatePopupMenu();
  ::AppendMenuW(popup, MF_STRING, Cmd::CopyLink, L"Copy link");
  ::AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"More");
  ::AppendMenuW(sub, MF_STRING, Cmd::SaveToComputer, L"Save");
  const HDC screen = ::GetDC(nullptr);
  const HBITMAP top_picture = ::CreateCompatibleBitmap(screen, 16, 16);
  const HBITMAP sub_picture = ::CreateCompatibleBitmap(screen, 16, 16);
  ::ReleaseDC(nullptr, screen);
  // From here the bitmap belongs to the menu item. The test keeps the handle just to ask later
  // whether it still exists, and does not delete it itself.
  SetMenuItemIcon(popup, Cmd::CopyLink, top_picture);
  SetMenuItemIcon(sub, Cmd::SaveToComputer, sub_picture);
  MENUINFO data = {sizeof(data), MIM_MENUDATA};
  // The menu data of a submenu names the menu that it hangs in. That mark is how
  // ReleaseMenuPictures tells a submenu from the top popup; UpdateMenuCommandStates sets the same
  // mark when it walks a menu, as MenuStatesAndTheFilePopup checks.
  data.dwMenuData = reinterpret_cast<ULONG_PTR>(popup);
  ::SetMenuInfo(sub, &data);

  Util::ReleaseMenuPictures(sub);
  EXPECT_EQ(OBJ_BITMAP, static_cast<int>(::GetObjectType(sub_picture))) << "a submenu's own closing releases nothing";
  Util::ReleaseMenuPictures(popup);
  // GetObjectType answers 0 for a handle that names no object, so it shows the deletion without
  // using the bitmap.
  EXPECT_EQ(0, static_cast<int>(::GetObjectType(top_picture)));
  EXPECT_EQ(0, static_cast<int>(::GetObjectType(sub_picture))) << "the top popup's closing releases its submenus too";
  MENUITEMINFOW item = {sizeof(item), MIIM_BITMAP};
  ::GetMenuItemInfoW(popup, Cmd::CopyLink, FALSE, &item);
  EXPECT_EQ(nullptr, item.hbmpItem) << "the item no longer names the deleted picture";
  ::DestroyMenu(popup);

  // Without a menu the picture is deleted at once.
  const HBITMAP orphan = ::CreateBitmap(16, 16, 1, 32, nullptr);
  SetMenuItemIcon(nullptr, Cmd::CopyLink, orphan);
  EXPECT_EQ(0, static_cast<int>(::GetObjectType(orphan)));

  // The 3 is the item height as the caller has it. The function raises it to the small icon's
  // height plus 4, so 20 with a 16-pixel icon, and leaves a greater height alone: 100 stays 100.
  MEASUREITEMSTRUCT measure = {ODT_MENU, 0, 0, 0, 3, 0};
  EXPECT_TRUE(Util::MeasureMenuPicture(measure));
  EXPECT_EQ(static_cast<UINT>(::GetSystemMetrics(SM_CYSMICON) + 4), measure.itemHeight);
  measure.itemHeight = 100;
  Util::MeasureMenuPicture(measure);
  EXPECT_EQ(100u, measure.itemHeight);
}

TEST(MainWindowMenus, MenuBarAndSortMenu) {
  HMENU file = ::CreatePopupMenu();
  FillFileMenu(file);
  EXPECT_EQ((std::vector<int>{20321, 20322, 20323}), MenuIds(file));
  // The File menu is filled again whenever it opens, so filling has to clear it first. Appending
  // would give six items here.
  FillFileMenu(file);
  EXPECT_EQ(3, ::GetMenuItemCount(file)) << "refilled, not appended";

  HMENU sort = CreateSortMenu(nullptr);
  ASSERT_TRUE(sort);
  EXPECT_EQ(0, ::GetMenuItemCount(sort)) << "without a provider the Sort popup is empty";

  // The bar takes over both popups, so the one DestroyMenu call at the end frees them too and they
  // must not be destroyed separately.
  HMENU bar = MainMenus::BuildMainMenu(file, sort);
  ASSERT_TRUE(bar);
  ASSERT_EQ(4, ::GetMenuItemCount(bar));
  const wchar_t* captions[] = {L"File", L"Edit", L"View", L"Help"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(captions[k], MenuText(bar, k));
  EXPECT_EQ((std::vector<int>{20337, 20338, 20339, 0, 20340, 20341}), MenuIds(::GetSubMenu(bar, 1)));
  HMENU view = ::GetSubMenu(bar, 2);
  // The two -1 entries are the submenus, Sort at position 5 and Go at position 7. The lookups by
  // position below depend on this order, so an item inserted above them shifts those numbers as
  // well.
  EXPECT_EQ((std::vector<int>{20353, 20354, 20355, 20356, 0, -1, 0, -1, 20364, 0, 20366}), MenuIds(view));
  // The bar holds the very handle that was passed in, not a copy, so whatever fills that Sort menu
  // later shows up in the View menu.
  EXPECT_EQ(sort, ::GetSubMenu(view, 5));
  EXPECT_EQ(L"Sort", MenuText(view, 5));
  EXPECT_EQ(L"Go", MenuText(view, 7));
  EXPECT_EQ((std::vector<int>{20361, 20362, 20363}), MenuIds(::GetSubMenu(view, 7)));
  EXPECT_EQ((std::vector<int>{20513, 0, 20514}), MenuIds(::GetSubMenu(bar, 3)));
  MENUITEMINFOW radio = {sizeof(radio), MIIM_FTYPE};
  ::GetMenuItemInfoW(view, 20355, FALSE, &radio);
  EXPECT_TRUE(radio.fType & MFT_RADIOCHECK);

  // An empty text or an icon of 0 means that the table has none for the command. The commands with
  // an icon here are the same five whose pictures CommandIconsKeepTheirTransparency examines.
  const struct {
    UINT command;
    const wchar_t* text;
    UINT icon;
  } table[] = {{20321, L"Settings", 0}, {20324, L"Log out", 0}, {20366, L"Show drop zone on desktop", 0},
               {20363, L"One level up", 0}, {21025, L"", 0}, {21028, L"", 230}, {21035, L"", 231},
               {21036, L"", 233}, {21037, L"", 235}, {21040, L"", 236}, {21029, L"", 0}};
  for (const auto& t : table) {
    EXPECT_EQ(t.text, CommandMenuText(t.command)) << t.command;
    EXPECT_EQ(t.icon, CommandIconId(t.command)) << t.command;
  }
  ::DestroyMenu(bar);
}

// A menu item's picture is the icon on the menu's own face: its corners clear
// (alpha 0, premultiplied black), its drawing opaque, never a filled square.
// Windows blends such a premultiplied 32-bit picture over the menu. Wine 8's
// popup menu copies every item bitmap as it is, whatever its form (bottom-up
// or top-down DIB section, premultiplied or not, a device bitmap): the clear
// pixels show as a black square, and it starts the text right at the
// picture's edge. Only an owner-drawn picture (HBMMENU_CALLBACK) is blended
// there. Wine also moves the text of every item right by the widest picture
// but widens only the items that have one, so at 144 DPI the longest text of
// an item without a picture ("Create copy on computer") is cut at the menu's
// edge; the same menu with the picture owner-drawn on every item, or with
// MNS_CHECKORBMP, is wide enough. The bitmap stays the one Windows wants.
TEST(MainWindowMenus, CommandIconsKeepTheirTransparency) {
  for (UINT command : {21028u, 21035u, 21036u, 21037u, 21040u}) {
    SCOPED_TRACE(command);
    HMENU menu = ::CreatePopupMenu();
    // AddCommandIcon needs an item to attach the picture to. When AppendCommandItem adds none, a
    // plain item with the same id takes its place, as just the picture matters here.
    ASSERT_TRUE(AppendCommandItem(menu, command) || ::AppendMenuW(menu, MF_STRING, command, L"x"));
    AddCommandIcon(menu, command);
    MENUITEMINFOW item = {sizeof(item), MIIM_BITMAP | MIIM_DATA};
    ASSERT_TRUE(::GetMenuItemInfoW(menu, command, FALSE, &item));
    // The picture can be attached in two ways: directly as the item's bitmap, or owner-drawn,
    // where the bitmap field holds HBMMENU_CALLBACK and the real handle is in the item data. Both
    // lead to the same pixel checks.
    HBITMAP picture = item.hbmpItem == HBMMENU_CALLBACK ? reinterpret_cast<HBITMAP>(item.dwItemData) : item.hbmpItem;
    ASSERT_TRUE(picture);
    DIBSECTION dib = {};
    // GetObject fills the full DIBSECTION for a DIB section alone; for a device bitmap it returns
    // the smaller size of a BITMAP. The returned size therefore tells the two apart, and the pixel
    // pointer exists just for the first.
    ASSERT_EQ(static_cast<int>(sizeof(dib)), ::GetObjectW(picture, sizeof(dib), &dib)) << "a DIB section";
    ASSERT_EQ(32, dib.dsBm.bmBitsPixel);
    ASSERT_TRUE(dib.dsBm.bmBits);
    const auto* pixels = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
    int clear = 0, opaque = 0, stray = 0;
    // At 32 bits a pixel the rows have no padding, so the pixels can be walked as one run of width
    // times height. The order of the rows doesn't matter for counting.
    for (int k = 0; k < dib.dsBm.bmWidth * dib.dsBm.bmHeight; ++k) {
      const std::uint32_t alpha = pixels[k] >> 24;
      if (alpha == 0) ++clear;
      if (alpha == 255) ++opaque;
      // Premultiplied colour can't exceed its alpha, so alpha 0 requires colour 0. A pixel
      // 0x00FF0000 counts as clear and as stray, 0x00000000 as clear alone, and 0xFF204060 as
      // opaque.
      if (alpha == 0 && (pixels[k] & 0xFFFFFF) != 0) ++stray;
    }
    EXPECT_GT(clear, 0) << "no clear pixel: the icon stands on a square";
    EXPECT_GT(opaque, 0) << "nothing drawn";
    EXPECT_EQ(0, stray) << "clear pixels with colour are not premultiplied";
    // Destroying a menu does not delete the bitmaps of its items, so the pictures are released
    // first, while the menu can still name them.
    Util::ReleaseMenuPictures(menu);
    ::DestroyMenu(menu);
  }
}

TEST(MainWindowMenus, AcceleratorTable) {
  // The table is loaded from the running executable, so the test program has to link the same
  // accelerator resource as the uploader.
  const HACCEL table = ::LoadAcceleratorsW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
  ASSERT_TRUE(table);
  // CopyAcceleratorTable copies no more entries than the array holds and returns the number
  // copied. The expected table has 20, so there is room, but a table of more than 32 would need a
  // larger array for its true count to show.
  ACCEL entries[32] = {};
  const int count = ::CopyAcceleratorTableW(table, entries, 32);
  const struct {
    BYTE flags;
    WORD key;
    WORD command;
  } expected[] = {
      {FVIRTKEY, VK_DELETE, 21029}, {FVIRTKEY, VK_F2, 21030}, {FVIRTKEY | FCONTROL, 'D', 21029},
      {FVIRTKEY | FCONTROL, 'C', 20338}, {FVIRTKEY | FCONTROL, 'X', 20337}, {FVIRTKEY | FCONTROL, 'V', 20339},
      {FVIRTKEY | FCONTROL, 'A', 20340}, {FVIRTKEY | FCONTROL, VK_INSERT, 20338}, {FVIRTKEY | FSHIFT, VK_INSERT, 20339},
      {FVIRTKEY | FCONTROL, 'N', 20261}, {FVIRTKEY | FCONTROL, 'W', 20322},
      {FVIRTKEY | FCONTROL | FSHIFT, 'N', 21034}, {FVIRTKEY | FALT, VK_LEFT, 20361},
      {FVIRTKEY | FALT, VK_RIGHT, 20362}, {FVIRTKEY | FALT, VK_UP, 20363}, {FVIRTKEY, VK_BACK, 20363},
      {FVIRTKEY, VK_RETURN, 21025}, {FVIRTKEY | FCONTROL, VK_RETURN, 21032}, {FVIRTKEY, VK_F5, 20364},
      {FVIRTKEY, VK_TAB, 20260},
  };
  ASSERT_EQ(static_cast<int>(sizeof(expected) / sizeof(expected[0])), count);
  for (int k = 0; k < count; ++k) {
    // Bit 0x80 marks the last entry of an accelerator resource and says nothing about the key, so
    // it is masked off. FNOINVERT is expected on every entry and added here instead of being
    // repeated in the table. Entries are compared by position, so their order counts too.
    EXPECT_EQ(expected[k].flags | FNOINVERT, entries[k].fVirt & 0x7F) << k;
    EXPECT_EQ(expected[k].key, entries[k].key) << k;
    EXPECT_EQ(expected[k].command, entries[k].cmd) << k;
  }
  ::DestroyAcceleratorTable(table);
}

TEST_F(MainWindowTest, OpensWithItsPartsIdsStylesAndGeometry) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, ""));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  // The style is masked with the expected bits before the comparison: those bits must be set, and
  // others, such as the visible bit, may be either way.
  EXPECT_EQ(0x06CF0000u, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)) & 0x06CF0000u);
  EXPECT_EQ(0x00040100u, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)) & 0x00040100u);

  // An empty class name skips the class check and a style of 0 requires no bits. Each part is
  // looked up under its direct parent, so the table also records how the windows are nested.
  const struct {
    HWND parent;
    int id;
    const wchar_t* cls;
    DWORD style;
  } parts[] = {
      {hwnd, 0xE800, L"ReBarWindow32", 0x56002240},
      {hwnd, 59393, L"", 0x56000100},
      {hwnd, 0xE900, L"", 0x56000000},
      {window->GetSplitter()->m_hWnd, 0xE902, L"", 0x56000000},
      {window->GetContentPane()->m_hWnd, 1003, L"", 0},
      {window->GetContentPane()->m_hWnd, 1005, L"", WS_CHILD},
  };
  for (const auto& p : parts) {
    const HWND child = ui::find_child_by_id(p.parent, p.id);
    ASSERT_TRUE(child) << p.id;
    EXPECT_EQ(p.parent, ::GetParent(child)) << p.id;
    if (*p.cls) EXPECT_EQ(p.cls, ui::class_name(child)) << p.id;
    EXPECT_EQ(p.style, static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE)) & p.style) << p.id;
  }
  EXPECT_EQ(window->GetRebar(), ::GetParent(window->GetToolbar()->m_hWnd)) << "the tool bar is a band of the rebar";

  MINMAXINFO limits = {};
  ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(400, limits.ptMinTrackSize.x);
  EXPECT_EQ(200, limits.ptMinTrackSize.y);

  CUploaderSplitterWindow& splitter = *window->GetSplitter();
  EXPECT_EQ(3, splitter.m_cxySplitBar);
  EXPECT_EQ(200, splitter.m_cxyMin);
  // Without the proportional flag the split is kept in pixels and not as a share of the width.
  // That is what makes the exact position checked below meaningful.
  EXPECT_EQ(0u, splitter.GetSplitterExtendedStyle() & WTL::SPLIT_PROPORTIONAL);
  EXPECT_EQ(window->GetTree()->m_hWnd, splitter.m_hWndPane[0]);
  EXPECT_EQ(window->GetContentPane()->m_hWnd, splitter.m_hWndPane[1]);
  // The default record's tree width: 200 at 96 DPI, scaled to the screen's.
  EXPECT_EQ(::MulDiv(200, ui::expected_dpi(), 96), splitter.GetSplitterPos());
  EXPECT_EQ(window->GetContentPane()->m_hWnd, splitter.GetActivePane()) << "no click yet: the content pane";

  // Windows 7 exactly puts the menu into the rebar as its first band; every other
  // version uses the window's menu. Wine reports Windows 7 to a 32-bit prefix's
  // programs; the program's copy told win10 takes the other branch.
  const bool windows7 = Util::IsWindowsVersionAtLeast(6, 1, 0) && !Util::IsWindowsVersionAtLeast(6, 2, 0);
  ASSERT_TRUE(window->GetMenuBar());
  if (windows7) {
    EXPECT_FALSE(::GetMenu(hwnd));
    ASSERT_TRUE(window->GetCommandBar());
    EXPECT_EQ(0x5600184Cu, static_cast<DWORD>(::GetWindowLongW(window->GetCommandBar(), GWL_STYLE)) & 0x5600184Cu);
    // A command bar keeps its menu itself, so GetMenu on the window finds nothing. The bar is
    // asked by WTL's own message instead and must answer with the same handle that GetMenuBar
    // returns.
    EXPECT_EQ(reinterpret_cast<LRESULT>(window->GetMenuBar()),
              ::SendMessageW(window->GetCommandBar(), WTL::CCommandBarCtrl::GetMenuMessage(), 0, 0));
    EXPECT_EQ(2, static_cast<int>(::SendMessageW(window->GetRebar(), RB_GETBANDCOUNT, 0, 0)));
    REBARBANDINFOW band = {};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_CHILD;
    ::SendMessageW(window->GetRebar(), RB_GETBANDINFOW, 0, reinterpret_cast<LPARAM>(&band));
    EXPECT_EQ(window->GetCommandBar(), band.hwndChild) << "the menu band comes first";
    // The command bar makes one button for each top-level caption: File, Edit, View and Help.
    EXPECT_EQ(4, static_cast<int>(::SendMessageW(window->GetCommandBar(), TB_BUTTONCOUNT, 0, 0)));
    Shot(hwnd, "root-windows7");
  } else {
    EXPECT_EQ(window->GetMenuBar(), ::GetMenu(hwnd));
    EXPECT_FALSE(window->GetCommandBar());
    EXPECT_EQ(1, static_cast<int>(::SendMessageW(window->GetRebar(), RB_GETBANDCOUNT, 0, 0)));
  }
  EXPECT_EQ(L"Sarvel", ui::window_text(hwnd));
  EXPECT_TRUE(window->GetHistory());

  // The disk root without a selection: tool bar mode 0. A deferred update runs once, by its timer.
  window->OnIdle();
  EXPECT_EQ(0, window->GetToolbarMode());
  // The request merely marks the update as pending; a timer does the work. The flag must therefore
  // be set right after the call and clear itself once messages are pumped.
  window->RequestUIUpdate();
  EXPECT_TRUE(window->IsUIUpdatePending());
  EXPECT_TRUE(ui::pump_until([&] { return !window->IsUIUpdatePending(); }, patience));
  Shot(hwnd, "root");
}

// The quick-access view and the task lists, hidden at the start, are made by
// a timer after the window (its message comes after every posted one, the
// first listing among them), or at once when asked for; then they stand as
// the window's other views: ids, columns, hidden, the task lists over the
// pane and shown in place of the folder view.
TEST_F(MainWindowTest, TheHiddenViewsComeAfterTheWindowAndStandAsTheOthers) {
  // The window is opened directly and not through Open, because Open pumps messages and might let
  // the timer make the hidden views before the state without them has been checked.
  const std::size_t before = frame->GetMainWindows().size();
  frame->OpenMainWindow(Params(Params::DiskFolder, 0, "Docs"));
  ASSERT_EQ(before + 1, frame->GetMainWindows().size()) << "made at once";
  auto* window = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(window);
  CUploaderContentPane& pane = *window->GetContentPane();
  // Walks the direct children alone. Windows nested deeper, such as the two lists inside the task
  // view or the headers of the lists, are not counted.
  const auto children = [&] {
    int count = 0;
    for (HWND child = ::GetWindow(pane.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) ++count;
    return count;
  };
  EXPECT_FALSE(pane.HiddenViewsMade());
  EXPECT_EQ(3, children()) << "the news band, the folder view and the placeholder";
  EXPECT_FALSE(ui::find_child_by_id(pane.m_hWnd, CUploaderContentPane::QuickAccessViewId));
  EXPECT_TRUE(pane.IsFolderViewShown());

  ASSERT_TRUE(ui::pump_until([&] { return pane.HiddenViewsMade(); }, patience));
  // Three children from the start plus the quick-access view and the task view.
  EXPECT_EQ(5, children());
  const HWND quick = ui::find_child_by_id(pane.m_hWnd, CUploaderContentPane::QuickAccessViewId);
  ASSERT_TRUE(quick);
  EXPECT_EQ(pane.m_hWnd, ::GetParent(quick));
  ASSERT_TRUE(pane.GetTaskView() && pane.GetTaskView()->m_hWnd);
  EXPECT_EQ(pane.m_hWnd, ::GetParent(pane.GetTaskView()->m_hWnd));
  // The getter makes the view when it is missing, so the same handle here shows that it did not
  // make a second one.
  EXPECT_EQ(quick, pane.GetQuickAccessView()->m_hWnd) << "made once";
  EXPECT_FALSE(::IsWindowVisible(quick));
  EXPECT_FALSE(::IsWindowVisible(pane.GetTaskView()->m_hWnd));
  EXPECT_TRUE(::IsWindowVisible(pane.GetFolderView()->m_hWnd)) << "the shown view stays the only one";
  const auto columns = [](HWND list) {
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  };
  EXPECT_EQ(columns(pane.GetFolderView()->m_hWnd), columns(quick));
  EXPECT_GT(columns(pane.GetTaskView()->UpperList().m_hWnd), 0);
  EXPECT_GT(columns(pane.GetTaskView()->LowerList().m_hWnd), 0);
  RECT client = {}, tasks = {};
  pane.GetClientRect(&client);
  pane.GetTaskView()->GetWindowRect(&tasks);
  EXPECT_EQ(client.right - client.left, tasks.right - tasks.left) << "the task lists over the pane";
  EXPECT_EQ(client.bottom - client.top, tasks.bottom - tasks.top);
  // Their default columns share the width of the pane in the window as
  // placed (half to the name, the rest alike, a scroll bar's width left),
  // not the width of the window the system made before it was placed.
  for (HWND list : {pane.GetTaskView()->UpperList().m_hWnd, pane.GetTaskView()->LowerList().m_hWnd}) {
    int sum = 0;
    for (int k = 0; k < columns(list); ++k) sum += static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, k, 0));
    // The tolerance allows a pixel of rounding per column and 8 more. With four columns in a pane
    // of 600 pixels and a scroll bar of 17, the expected sum is 583, and sums from 571 to 595
    // pass.
    const int room = client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL);
    EXPECT_NEAR(room, sum, columns(list) + 8) << "columns of " << sum << " px in a pane of " << client.right - client.left;
  }

  EXPECT_TRUE(pane.ShowView(pane.GetTaskView()->m_hWnd, true));
  EXPECT_TRUE(pane.IsTaskViewShown());
  EXPECT_TRUE(::IsWindowVisible(pane.GetTaskView()->m_hWnd));
  EXPECT_FALSE(::IsWindowVisible(pane.GetFolderView()->m_hWnd));

  // Asked for before the timer: made then, and the timer makes nothing more.
  frame->OpenMainWindow(Params(Params::DiskFolder, 0, "Photos"));
  ASSERT_EQ(before + 2, frame->GetMainWindows().size());
  auto* second = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(second);
  CUploaderContentPane& other = *second->GetContentPane();
  ASSERT_FALSE(other.HiddenViewsMade());
  // This call to the getter is what creates the views, ahead of the timer. The handle is kept to
  // compare it after the timer has had its chance to run.
  ASSERT_TRUE(other.GetQuickAccessView() && other.GetQuickAccessView()->m_hWnd);
  const HWND made = other.GetQuickAccessView()->m_hWnd;
  EXPECT_TRUE(other.HiddenViewsMade());
  // A fixed wait, since there is no event to wait for when the point is that nothing happens. The
  // handle and the count of five children must come out unchanged.
  ui::pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(made, ui::find_child_by_id(other.m_hWnd, CUploaderContentPane::QuickAccessViewId));
  int count = 0;
  for (HWND child = ::GetWindow(other.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) ++count;
  EXPECT_EQ(5, count);
}

TEST_F(MainWindowTest, NavigationHistoryAndTitles) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, ""));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  // 0 and not -1: the window answers for the command and says that it is disabled, where -1 would
  // mean that nobody answered.
  EXPECT_EQ(0, StateOf(hwnd, Cmd::Back)) << "a fresh window cannot go back";
  EXPECT_EQ(0, StateOf(hwnd, Cmd::Next));
  EXPECT_EQ(0, StateOf(hwnd, Cmd::OneLevelUp)) << "the disk root has no parent";

  ASSERT_TRUE(window->NavigateTo("Photos", false, true));
  // Navigation finishes through messages, and the title follows the folder reached. Each step
  // waits for its title before the next one, so that the history gets Photos and Docs as separate
  // entries in this order.
  ASSERT_TRUE(ui::pump_until([&] { return ui::window_text(hwnd) == L"Photos"; }, patience))
      << ui::window_text(hwnd) << " kind " << SelectedTreeKind(window->GetTree()) << " sel "
      << ui::tree_text(window->GetTree()->m_hWnd, ui::tree_selection(window->GetTree()->m_hWnd));
  ASSERT_TRUE(window->NavigateTo("Docs", false, true));
  ASSERT_TRUE(ui::pump_until([&] { return ui::window_text(hwnd) == L"Docs"; }, patience));
  EXPECT_EQ(1, StateOf(hwnd, Cmd::Back));
  EXPECT_EQ(1, StateOf(hwnd, Cmd::OneLevelUp));
  EXPECT_FALSE(window->NavigateTo("Nowhere", false, true)) << "an unknown path changes nothing";
  EXPECT_EQ(L"Docs", ui::window_text(hwnd));

  ui::send_command(hwnd, Cmd::Back);
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(hwnd) == L"Photos"; }, patience));
  // After Back from Docs to Photos there is an entry ahead, so Next becomes available. Going
  // forward again reaches the end of the history and disables it.
  EXPECT_EQ(1, StateOf(hwnd, Cmd::Next));
  ui::send_command(hwnd, Cmd::Next);
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(hwnd) == L"Docs"; }, patience));
  EXPECT_EQ(0, StateOf(hwnd, Cmd::Next));

  // One level up selects the parent in the tree: the disk root, titled "Sarvel".
  EXPECT_EQ(1, ::SendMessageW(hwnd, RoutedMessage::Command, Cmd::OneLevelUp, 0));
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(hwnd) == L"Sarvel"; }, patience));

  // The placeholder (what the pane shows for a selection without a view): no view modes, no zoom.
  CUploaderContentPane& pane = *window->GetContentPane();
  // ShowView tells whether the shown view changed: true the first time, false when the same view
  // is asked for again.
  EXPECT_TRUE(pane.ShowView(pane.GetPlaceholder(), false));
  EXPECT_FALSE(pane.ShowView(pane.GetPlaceholder(), false)) << "the shown view again";
  EXPECT_EQ(0, StateOf(hwnd, Cmd::ViewTable));
  EXPECT_EQ(0, StateOf(hwnd, Cmd::ZoomIn));
  EXPECT_EQ(0, StateOf(hwnd, Cmd::ToolbarViewsDropDown));
  // The placeholder has no view mode to set, so the call reports false, in line with the disabled
  // commands above.
  EXPECT_FALSE(pane.SetViewModeOfShownView(12));
  Shot(hwnd, "placeholder");
}

TEST_F(MainWindowTest, ViewModesZoomAndTheirStates) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Photos"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  ASSERT_TRUE(ui::pump_until([&] { return window->GetContentPane()->IsFolderViewShown(); }, patience));
  CUploaderFolderView& view = *window->GetContentPane()->GetFolderView();
  ASSERT_EQ(1, view.GetViewMode());
  EXPECT_EQ(3, StateOf(hwnd, Cmd::ViewTable)) << "enabled and checked";
  EXPECT_EQ(1, StateOf(hwnd, Cmd::ViewLargeIcons));

  // The rows run as one sequence, each starting from the mode that the row before left: 12, 13, 13
  // at the top end, 12, 11, 1, 1 at the bottom end, then 11. Reordering them changes the expected
  // modes.
  const struct {
    UINT command;
    int mode;
  } steps[] = {{Cmd::ViewLargeIcons, 12}, {Cmd::ZoomIn, 13}, {Cmd::ZoomIn, 13}, {Cmd::ZoomOut, 12},
               {Cmd::ZoomOut, 11},        {Cmd::ZoomOut, 1},  {Cmd::ZoomOut, 1}, {Cmd::ViewMediumIcons, 11}};
  for (const auto& s : steps) {
    // 1 means that the command was handled. It is also the answer at the ends of the ladder, where
    // the mode stays as it is.
    EXPECT_EQ(1, ::SendMessageW(hwnd, RoutedMessage::Command, s.command, 0)) << s.command;
    EXPECT_EQ(s.mode, view.GetViewMode()) << s.command;
    EXPECT_EQ(s.mode, DiskTreeSettings::Instance().Find("Photos").viewMode) << "stored per folder";
  }
  EXPECT_EQ(3, StateOf(hwnd, Cmd::ViewMediumIcons));
  EXPECT_EQ(1, StateOf(hwnd, Cmd::ViewTable));
  Shot(hwnd, "photos-medium-icons");

  // A zoom gesture shorter than three small-icon widths changes nothing; a long one steps.
  ContextMenuRequest gesture;
  gesture.sender = view.m_hWnd;
  gesture.code = ContextMenuRequest::ZoomGesture;
  gesture.data1 = 11;
  // One pixel short of the threshold. With small icons 16 pixels wide that is 47, which leaves
  // mode 11. The second gesture of 96 pixels counts as two steps, from 11 over 12 to 13, so the
  // length sets the number of steps. The request is answered in both cases.
  gesture.data2 = static_cast<std::uint32_t>(3 * ::GetSystemMetrics(SM_CXSMICON) - 1);
  EXPECT_TRUE(Util::SendRequest(hwnd, gesture));
  EXPECT_EQ(11, view.GetViewMode());
  gesture.data2 = static_cast<std::uint32_t>(6 * ::GetSystemMetrics(SM_CXSMICON));
  EXPECT_TRUE(Util::SendRequest(hwnd, gesture));
  EXPECT_EQ(13, view.GetViewMode());

  // An icon mode keeps the details widths saved before.
  Uploader::CUploaderMainWindowDisplayInfo info;
  // In an icon mode the function leaves the record as it was and does not write zeros. Here the
  // record is new, so its widths stay unset; widths already in it would survive. Back in the table
  // mode the same call fills them in.
  window->GetContentPane()->SaveColumnWidths(info);
  EXPECT_FALSE(info.folderViewColumns);
  ::SendMessageW(hwnd, RoutedMessage::Command, Cmd::ViewTable, 0);
  window->GetContentPane()->SaveColumnWidths(info);
  ASSERT_TRUE(info.folderViewColumns);
  EXPECT_GT((*info.folderViewColumns)[0], 0);
  EXPECT_FALSE(window->GetContentPane()->ShowView(view.m_hWnd, false)) << "the shown view again";

  // A column divider dragged in the folder view: the window stores the new widths.
  view.SetColumnWidth(1, 123);
  // Setting a width from code does not send the notification that ends a drag, so it is sent by
  // hand to the pane, the parent of the list. The new width must reach the frame's display record
  // from there.
  NMHEADERW end = {};
  end.hdr.hwndFrom = view.GetHeader();
  end.hdr.idFrom = 0;
  end.hdr.code = HDN_ENDTRACKW;
  ::SendMessageW(window->GetContentPane()->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&end));
  const auto stored = frame->GetDisplayInfo().mainWindow.folderViewColumns;
  ASSERT_TRUE(stored);
  EXPECT_EQ(123, (*stored)[1]);
}

TEST_F(MainWindowTest, CommandsOfTheWindowAndTheKeys) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Photos"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  // The values are those of StateOf. ShowFileExtensions is the reverse of the HideExtensions
  // setting, so it is checked, 3, when extensions are not hidden. The command 0x7000 belongs to
  // nobody and stays unanswered.
  const struct {
    UINT command;
    int state;
  } states[] = {{Cmd::CloseWindow, 1}, {Cmd::Exit, 1}, {Cmd::LogOut, 1}, {Cmd::Refresh, 1},
                {Cmd::EmptyTrash, 1},  {Cmd::StopAllTasks, 1}, {Cmd::StartAllTasks, 1}, {Cmd::About, 1},
                {Cmd::SwitchFocus, 1}, {Cmd::ToolbarMenuDropDown, 1}, {Cmd::ToolbarViewsDropDown, 1},
                {Cmd::ShowFileExtensions, Settings::SettingsManager::Instance().Advanced.HideExtensions.Get() ? 1 : 3},
                {0x7000, -1}};
  for (const auto& s : states) EXPECT_EQ(s.state, StateOf(hwnd, s.command)) << s.command;

  // Keys: translated for the window's own children, never inside an edit box.
  const HWND list = window->GetContentPane()->GetFolderView()->m_hWnd;
  MSG key = {list, WM_KEYDOWN, VK_F5, 0};
  EXPECT_TRUE(window->PreTranslateMessage(&key));
  // The box is a child of the list and so lies inside the main window. What keeps the key from
  // being translated is that the target is an edit box: Delete must remove a character there and
  // not the selected files.
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 10, 10, list, nullptr, nullptr, nullptr);
  MSG in_edit = {edit, WM_KEYDOWN, VK_DELETE, 0};
  EXPECT_FALSE(window->PreTranslateMessage(&in_edit));
  ::DestroyWindow(edit);
  // The frame's own window is not part of this main window, so even a key that is in the
  // accelerator table is left alone.
  MSG elsewhere = {frame->GetWindow(), WM_KEYDOWN, VK_F5, 0};
  EXPECT_FALSE(window->PreTranslateMessage(&elsewhere));

  // Ctrl+N: another window on the tree's folder; Close window leaves the program running.
  ui::send_command(hwnd, Cmd::OpenNewWindow);
  ASSERT_TRUE(ui::pump_until([&] { return frame->GetMainWindows().size() == 2; }, patience));
  auto* second = dynamic_cast<CUploaderMainWindow*>(frame->GetMainWindows().back().get());
  ASSERT_TRUE(second);
  EXPECT_TRUE(ui::pump_until([&] { return ui::window_text(second->m_hWnd) == L"Photos"; }, patience));
  ui::send_command(second->m_hWnd, Cmd::CloseWindow);
  EXPECT_TRUE(ui::pump_until([&] { return frame->GetMainWindows().size() == 1; }, patience));
  EXPECT_TRUE(::IsWindow(frame->GetWindow()));
  EXPECT_TRUE(::IsWindow(hwnd));
}

TEST_F(MainWindowTest, MenuStatesAndTheFilePopup) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Photos"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  ASSERT_TRUE(ui::pump_until([&] { return window->GetContentPane()->IsFolderViewShown(); }, patience));

  HMENU popup = ::CreatePopupMenu();
  HMENU sub = ::CreatePopupMenu();
  ::AppendMenuW(popup, MF_STRING, Cmd::Back, L"Back");
  ::AppendMenuW(popup, MF_STRING, Cmd::Refresh, L"Refresh");
  ::AppendMenuW(popup, MF_STRING, Cmd::ViewTable, L"Table");
  ::AppendMenuW(popup, MF_STRING, 0x7000, L"Unknown");
  ::AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
  ::AppendMenuW(sub, MF_STRING, Cmd::Exit, L"Exit");
  // Without a window to ask there is nobody to answer for the commands, so the call changes
  // nothing and returns 0.
  EXPECT_EQ(0, Util::UpdateMenuCommandStates(nullptr, popup, false));
  Util::UpdateMenuCommandStates(hwnd, popup, true);
  EXPECT_TRUE(ItemState(popup, Cmd::Back) & MFS_GRAYED);
  EXPECT_FALSE(ItemState(popup, Cmd::Refresh) & MFS_GRAYED);
  EXPECT_TRUE(ItemState(popup, Cmd::ViewTable) & MFS_CHECKED);
  // An item that no part of the window answers for is greyed, so it can't be chosen to no effect.
  EXPECT_TRUE(ItemState(popup, 0x7000) & MFS_GRAYED) << "nobody answers it";
  MENUINFO data = {sizeof(data), MIM_MENUDATA};
  ::GetMenuInfo(sub, &data);
  // The update leaves the top popup's handle in the submenu's data, which is the mark that
  // ReleaseMenuPictures relies on.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(popup), data.dwMenuData);
  ::DestroyMenu(popup);

  // The File popup: the shown view's commands above Settings, Close window, Exit, none of the bar's.
  const std::set<UINT> bar = Util::CollectMenuCommands(window->GetMenuBar());
  ::SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(window->GetFileMenu()), MAKELPARAM(0, 0));
  const std::vector<int> ids = MenuIds(window->GetFileMenu());
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ((std::vector<int>{20321, 20322, 20323}), std::vector<int>(ids.end() - 3, ids.end()));
  // Adding 3 to the index instead of subtracting it from the size avoids wrapping around below
  // zero. Separators (0) and submenus (-1) are passed over, as they are no commands.
  for (std::size_t k = 0; k + 3 < ids.size(); ++k)
    EXPECT_TRUE(ids[k] <= 0 || !bar.count(static_cast<UINT>(ids[k]))) << ids[k];
}

TEST_F(MainWindowTest, TabMovesTheFocusBetweenTreeAndView) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Docs"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  ui::make_foreground(hwnd);
  CUploaderFolderView& view = *window->GetContentPane()->GetFolderView();
  // The list must have its item before the focus moves, because switching to a view without a
  // selection selects the first one.
  ASSERT_TRUE(ui::pump_until([&] { return window->GetContentPane()->IsFolderViewShown() && ui::list_view_count(view.m_hWnd) == 1; },
                             patience));
  const HWND tree = window->GetTree()->m_hWnd;
  ::SetFocus(tree);
  ASSERT_EQ(tree, ::GetFocus());
  // The check below needs an empty selection at the start; with an item already selected it would
  // not show who selected it.
  ASSERT_TRUE(ui::list_view_selection(view.m_hWnd).empty());

  EXPECT_EQ(1, ::SendMessageW(hwnd, RoutedMessage::Command, Cmd::SwitchFocus, 0));
  EXPECT_EQ(view.m_hWnd, ::GetFocus());
  EXPECT_EQ(std::vector<int>{0}, ui::list_view_selection(view.m_hWnd)) << "the first item, as nothing was selected";
  EXPECT_EQ(1, ::SendMessageW(hwnd, RoutedMessage::Command, Cmd::SwitchFocus, 0));
  EXPECT_EQ(tree, ::GetFocus());
}

// The folder view's list stores no items: every cell a reader asks for
// (LVM_GETITEMTEXTW, as another program would) is the text its row draws,
// cut to the reader's buffer.
TEST_F(MainWindowTest, EveryCellOfTheFolderViewReadsAsDrawn) {
  emulator.tree().make_folder("Docs/Inner");
  emulator.tree().put_file("Docs/report 2026.pdf", std::string(3000, 'r'));
  // Shown with their extensions here only; the other tests keep the setting they found.
  struct ExtensionsShown {
    // The old value is read by the member initialiser, which runs before the constructor body
    // changes the setting. The destructor puts it back on every way out of the test, a failed
    // ASSERT included. Listeners are told both times, so open views follow the setting.
    decltype(Settings::SettingsManager::Instance().Advanced)& advanced = Settings::SettingsManager::Instance().Advanced;
    const bool hidden = advanced.HideExtensions.Get();
    ExtensionsShown() { Set(false); }
    ~ExtensionsShown() { Set(hidden); }
    void Set(bool hide) {
      advanced.HideExtensions.Assign(hide);
      advanced.NotifyListeners();
    }
  } extensionsShown;
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Docs"));
  ASSERT_TRUE(window);
  ui::make_foreground(window->m_hWnd);
  CUploaderFolderView& view = *window->GetContentPane()->GetFolderView();
  ASSERT_TRUE(ui::pump_until(
      [&] { return window->GetContentPane()->IsFolderViewShown() && ui::list_view_count(view.m_hWnd) == 3; }, patience));
  // With this style the list asks its owner for the text of each row on demand, so the reads below
  // go through the view's own code and not through stored items.
  EXPECT_NE(0, ::GetWindowLongPtrW(view.m_hWnd, GWL_STYLE) & LVS_OWNERDATA);
  EXPECT_EQ((std::vector<std::wstring>{L"Inner", L"a.txt", L"report 2026.pdf"}), ui::list_view_column(view.m_hWnd, 0));
  // Sizes are rounded up to whole kilobytes: 5 bytes show as 1 KB, and 3000 bytes, about 2.93 KB,
  // as 3 KB. A folder shows no size.
  EXPECT_EQ((std::vector<std::wstring>{L"", L"1 KB", L"3 KB"}), ui::list_view_column(view.m_hWnd, 1));
  const std::vector<std::wstring> types = ui::list_view_column(view.m_hWnd, 2);
  ASSERT_EQ(3u, types.size());
  EXPECT_EQ(L"File folder", types[0]);
  for (int item = 0; item < 3; ++item) {
    const Uploader::DiskNodePtr node = view.GetNodeAt(item);
    ASSERT_TRUE(node) << item;
    EXPECT_EQ(Uploader::GetTypeText(node), types[static_cast<std::size_t>(item)]) << item;
    EXPECT_FALSE(types[static_cast<std::size_t>(item)].empty()) << item;
    const std::wstring date = ui::list_view_text(view.m_hWnd, item, 3);
    EXPECT_FALSE(date.empty()) << item;
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(view.GetCellText(node, column), ui::list_view_text(view.m_hWnd, item, column)) << item << "," << column;
  }
  // A reader's short buffer gets the beginning, ended within it.
  wchar_t small[5] = {L'#', L'#', L'#', L'#', L'#'};
  LVITEMW cell = {};
  cell.iSubItem = 0;
  cell.pszText = small;
  // The control is told of four characters while the array has five. Row 2, "report 2026.pdf",
  // must give three characters and the ending zero, and the fifth element has to keep its mark.
  cell.cchTextMax = 4;
  EXPECT_EQ(3, static_cast<int>(::SendMessageW(view.m_hWnd, LVM_GETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&cell))));
  EXPECT_EQ(std::wstring(L"rep"), std::wstring(small));
  EXPECT_EQ(L'#', small[4]) << "nothing written past the buffer";
  Shot(window->m_hWnd, "folder-cells");
}

TEST_F(MainWindowTest, SelectionAndTreeNodeMenusByTheSelection) {
  const auto readme = FindNode("readme.txt");
  const auto docs = FindNode("Docs");
  frame->GetDiskContent()->RequestFolderContent("Docs", true);
  // The contents of Docs are not in the tree until they are asked for, so a.txt can be found just
  // after this listing has arrived.
  ASSERT_TRUE(ui::pump_until([&] { return static_cast<bool>(FindNode("Docs/a.txt")); }, patience));
  const auto a_txt = FindNode("Docs/a.txt");
  ASSERT_TRUE(readme && docs && a_txt);
  using Items = std::vector<Uploader::CDiskNodeData>;
  const std::vector<OpenWithEntry> apps = {{L"Viewer", nullptr}, {L"Editor", nullptr}};
  // The rows differ in one condition at a time. 21026 and 21028 need a single item, so they go
  // with two files; 20339 appears once a folder is selected; without a current folder 20337 is
  // gone and 21041 stands in place of the last group. Given programs, the 21026 entry becomes a
  // submenu.
  const struct {
    const char* name;
    Items items;
    bool noCurrentFolder;
    const std::vector<OpenWithEntry>* apps;
    std::vector<int> ids;
  } cases[] = {
      {"one file, no program", {readme->data}, false, nullptr,
       {21025, 21026, 21027, 0, 21028, 21035, 21036, 0, 20337, 20338, 0, 21029, 21030, 21034}},
      {"two files", {readme->data, a_txt->data}, false, nullptr,
       {21025, 21027, 0, 21035, 21036, 0, 20337, 20338, 0, 21029, 21030, 21034}},
      {"a file and a folder", {readme->data, docs->data}, false, nullptr,
       {21025, 21027, 0, 21035, 21036, 0, 20337, 20338, 20339, 0, 21029, 21030, 21034}},
      {"one unpinned folder", {docs->data}, false, nullptr,
       {21025, 21032, 20262, 21027, 0, 21028, 21040, 21035, 21036, 0, 20337, 20338, 20339, 0, 21029, 21030, 21034}},
      {"one file without a current folder", {readme->data}, true, nullptr,
       {21025, 21026, 21027, 0, 21028, 21035, 21036, 0, 20338, 0, 21041}},
      {"one file with programs", {readme->data}, false, &apps,
       {21025, -1, 21027, 0, 21028, 21035, 21036, 0, 20337, 20338, 0, 21029, 21030, 21034}},
  };
  for (const auto& c : cases) {
    HMENU menu = BuildSelectionMenu(c.items, c.noCurrentFolder, c.apps);
    ASSERT_TRUE(menu) << c.name;
    EXPECT_EQ(c.ids, MenuIds(menu)) << c.name;
    // Asked by position, so 0 is the first item; a menu without a default would answer -1.
    EXPECT_EQ(0u, ::GetMenuDefaultItem(menu, TRUE, 0)) << c.name << ": Open is the default";
    if (c.apps) {
      // The programs get ids counted up from 22817 in the order of the list, followed by a
      // separator and the general 21026, which stands directly in the menu when no programs are
      // given.
      EXPECT_EQ((std::vector<int>{22817, 22818, 0, 21026}), MenuIds(::GetSubMenu(menu, 1)));
      EXPECT_EQ(L"Open with", MenuText(menu, 1));
    }
    Util::ReleaseMenuPictures(menu);
    ::DestroyMenu(menu);
  }
  EXPECT_FALSE(BuildSelectionMenu(Items(), false, nullptr));

  // The copy-link item carries its picture from the program's icons.
  HMENU one = BuildSelectionMenu({readme->data}, false, nullptr);
  MENUITEMINFOW picture = {sizeof(picture), MIIM_BITMAP};
  ::GetMenuItemInfoW(one, Cmd::CopyLink, FALSE, &picture);
  EXPECT_TRUE(picture.hbmpItem);
  Util::ReleaseMenuPictures(one);
  ::DestroyMenu(one);

  const auto root = FindNode("");
  ASSERT_TRUE(root);
  // The variant flag exchanges 21038 for 21039 on the disk root and leaves the rest of the menu as
  // it is. The root also lacks the commands that act on the item itself, such as 21029 and 21030,
  // which a folder has.
  const struct {
    const char* name;
    Uploader::DiskNodePtr node;
    bool variant;
    std::vector<int> ids;
  } tree_cases[] = {
      {"the disk root", root, false, {21032, 21033, 0, 21037, 21035, 21036, 21038, 0, 20339, 0, 21034}},
      {"the disk root, online only", root, true, {21032, 21033, 0, 21037, 21035, 21036, 21039, 0, 20339, 0, 21034}},
      {"a folder", docs, false,
       {21032, 20262, 21033, 21027, 0, 21028, 21040, 21035, 21036, 0, 20337, 20338, 20339, 0, 21029, 21030, 0, 21034}},
  };
  for (const auto& c : tree_cases) {
    HMENU menu = BuildTreeNodeMenu(c.node, false, false, c.variant);
    ASSERT_TRUE(menu) << c.name;
    EXPECT_EQ(c.ids, MenuIds(menu)) << c.name;
    Util::ReleaseMenuPictures(menu);
    ::DestroyMenu(menu);
  }
  // A node that left the tree gets no menu.
  const auto gone = boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData("gone"));
  EXPECT_FALSE(BuildTreeNodeMenu(gone, false, false, false));
}

// Delete with three items selected sends them to the emulator's Trash and the
// tree's Trash root takes the full icon; "Empty Trash", read from the Trash
// root's own menu and chosen as that menu hands it to the tree, empties the
// emulator's Trash and the icon turns empty again.
TEST_F(MainWindowTest, DeleteFillsTheTrashAndEmptyTrashEmptiesIt) {
  emulator.tree().put_file("Docs/b.txt", "678");
  emulator.tree().make_folder("Docs/Old");
  emulator.tree().put_file("Docs/keep.txt", "k");
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Docs"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  CUploaderTreeView& tree = *window->GetTree();
  CUploaderFolderView& view = *window->GetContentPane()->GetFolderView();
  // Four items: the folder Old and the files a.txt, b.txt and keep.txt. The selection by name
  // needs the complete list.
  ASSERT_TRUE(ui::pump_until(
      [&] { return window->GetContentPane()->IsFolderViewShown() && ui::list_view_count(view.m_hWnd) == 4; }, patience));
  const int empty = GetNodeListIndexOf(254);
  const int full = GetNodeListIndexOf(255);
  // If both states had the same image, the comparisons of the tree's icon below would hold without
  // proving anything.
  ASSERT_NE(empty, full);
  EXPECT_EQ(empty, TreeImage(tree.m_hWnd, tree.GetTrashItem()));
  EXPECT_EQ(0u, emulator.tree().trash_size());

  ASSERT_TRUE(SelectNames(view, {"Old", "a.txt", "b.txt"}));
  EXPECT_EQ(1, StateOf(hwnd, Cmd::Delete));
  EXPECT_TRUE(PressKey(*window, view.m_hWnd, VK_DELETE, false));
  ASSERT_TRUE(ui::pump_until(
      [&] {
        // Asks the emulator and not the window, so the wait ends when the deletions have arrived
        // at the service and not when the rows merely vanish from the list.
        const auto& disk = emulator.tree();
        return !disk.find("Docs/Old") && !disk.find("Docs/a.txt") && !disk.find("Docs/b.txt");
      },
      patience));
  EXPECT_TRUE(emulator.tree().find("Docs/keep.txt")) << "only the selection went";
  // a.txt has 5 bytes and b.txt 3, and the empty folder Old adds none.
  EXPECT_EQ(8u, emulator.tree().trash_size()) << "the two files' bytes";
  // The trash size comes with the disk information, which Refresh (F5) asks for again.
  EXPECT_TRUE(PressKey(*window, view.m_hWnd, VK_F5, false));
  EXPECT_TRUE(ui::pump_until([&] { return TreeImage(tree.m_hWnd, tree.GetTrashItem()) == full; }, patience))
      << "the disk information's trash size reaches the tree";
  EXPECT_TRUE(ui::pump_until(
      [&] { return ui::list_view_count(view.m_hWnd) == 1 && view.GetNodeAt(0) && view.GetNodeAt(0)->data.name == "keep.txt"; },
      patience));

  Shot(hwnd, "trash-full");

  // The Trash root cannot be selected (a click opens the web Trash): its menu
  // comes with a right click, built for the clicked item as read here, and
  // the chosen command goes to the tree with that item as the context.
  HMENU menu = tree.BuildContextMenu(Uploader::SelectionSyncState(), tree.GetTrashItem());
  ASSERT_TRUE(menu);
  // The command is the menu's single item, so sending its id below is the same as choosing it.
  ASSERT_EQ(std::vector<int>{static_cast<int>(Cmd::EmptyTrash)}, MenuIds(menu));
  EXPECT_EQ(L"Empty Trash", MenuText(menu, 0));
  EXPECT_FALSE(ItemState(menu, Cmd::EmptyTrash) & MFS_GRAYED);
  // Stands for the right click: the Trash root can't be selected, so the tree has to be told which
  // item the command is for. The menu may be destroyed before the command is sent, because the
  // command travels as an id and does not need the menu.
  tree.SetContextItem(tree.GetTrashItem());
  ::DestroyMenu(menu);
  // The service pushes the emptied Trash, and the disk information is asked for again.
  emulator.push().set_model_pushes(true);
  ::SendMessageW(tree.m_hWnd, WM_COMMAND, MAKEWPARAM(Cmd::EmptyTrash, 0), 0);
  EXPECT_TRUE(ui::pump_until([&] { return emulator.tree().trash_size() == 0; }, patience));
  EXPECT_TRUE(ui::pump_until([&] { return TreeImage(tree.m_hWnd, tree.GetTrashItem()) == empty; }, patience));
  EXPECT_TRUE(emulator.tree().find("Docs/keep.txt"));
  Shot(hwnd, "trash-emptied");
}

// Ctrl+C / Ctrl+X in the folder view and Ctrl+V in another folder, keys as
// the window's loop translates them: a copy leaves the original, a cut moves
// it; the emulator's tree holds the result, bytes and all.
TEST_F(MainWindowTest, CopyCutAndPasteOfCloudItemsWithTheKeys) {
  emulator.tree().put_file("Photos/2026/p3.jpg", "jpg3");
  // The clipboard functions used here need OLE to be started on this thread. At the end the
  // clipboard is emptied before OLE is shut down, so that it no longer refers to an object of this
  // thread.
  ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, "Docs"));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  CUploaderFolderView& view = *window->GetContentPane()->GetFolderView();
  // Waits for the exact number of items and not just for the view, since the list may still hold
  // the folder shown before. An unknown path gives false at once.
  const auto showFolder = [&](const std::string& path, std::size_t items) {
    if (!window->NavigateTo(path, false, false)) return false;
    return ui::pump_until(
        [&] {
          return window->GetContentPane()->IsFolderViewShown() &&
                 static_cast<std::size_t>(ui::list_view_count(view.m_hWnd)) == items;
        },
        patience);
  };
  // The cases run in order on the same tree, and the counts build on each other. The first paste
  // makes Photos grow from 2 items to 3, which the third case starts from. The second brings Docs
  // from 1 to 3, and the third from 3 to the 4 checked at the end.
  const struct {
    const char* what;
    std::string from;
    std::size_t fromItems;
    std::vector<std::string> names;
    WPARAM key;
    std::string to;
    std::size_t toItems;
    std::vector<std::string> arrived;  // paths after the paste, with the bytes of their originals
    bool originalsStay;
  } cases[] = {
      {"Ctrl+C of a file", "Docs", 1, {"a.txt"}, 'C', "Photos", 2, {"Photos/a.txt"}, true},
      {"Ctrl+X of two files", "Photos/2026", 2, {"p2.jpg", "p3.jpg"}, 'X', "Docs", 1,
       {"Docs/p2.jpg", "Docs/p3.jpg"}, false},
      {"Ctrl+C of a folder", "Photos", 3, {"2026"}, 'C', "Docs", 3, {"Docs/2026"}, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(showFolder(c.from, c.fromItems)) << c.what;
    std::vector<std::string> originals;
    std::vector<std::string> bytes;
    for (const std::string& name : c.names) {
      originals.push_back(c.from + "/" + name);
      // The bytes are read before any key is pressed, because after a cut the original path is
      // gone. An item without content, such as a folder, leaves an empty string, and the
      // comparison later passes over it.
      const auto content = emulator.tree().content(originals.back());
      bytes.push_back(content ? *content : std::string());
    }
    ASSERT_TRUE(SelectNames(view, c.names)) << c.what;
    EXPECT_EQ(1, StateOf(hwnd, c.key == 'C' ? Cmd::Copy : Cmd::Cut)) << c.what;
    EXPECT_TRUE(PressKey(*window, view.m_hWnd, c.key, true)) << c.what;
    ASSERT_TRUE(showFolder(c.to, c.toItems)) << c.what;
    // An empty list of names clears the selection, so the paste is made with nothing selected in
    // the target folder.
    ASSERT_TRUE(SelectNames(view, {})) << c.what;
    EXPECT_EQ(1, StateOf(hwnd, Cmd::Paste)) << c.what;
    EXPECT_TRUE(PressKey(*window, view.m_hWnd, 'V', true)) << c.what;
    ASSERT_TRUE(ui::pump_until(
        [&] {
          for (const std::string& path : c.arrived)
            if (!emulator.tree().find(path)) return false;
          return true;
        },
        patience))
        << c.what;
    // Names and arrived paths are paired by index, so both lists of a case have to be in the same
    // order.
    for (std::size_t k = 0; k < c.arrived.size(); ++k) {
      if (bytes[k].empty()) continue;
      const auto content = emulator.tree().content(c.arrived[k]);
      EXPECT_TRUE(content && *content == bytes[k]) << c.what << ": " << c.arrived[k];
    }
    for (const std::string& original : originals) {
      if (c.originalsStay) {
        EXPECT_TRUE(emulator.tree().find(original)) << c.what << ": " << original;
      } else {
        // A move is finished when the originals have gone, which may come after the new items have
        // appeared, so this waits. For a copy the originals must simply still be there.
        EXPECT_TRUE(ui::pump_until([&] { return !emulator.tree().find(original); }, patience))
            << c.what << ": " << original;
      }
    }
  }
  EXPECT_TRUE(showFolder("Docs", 4)) << "the pasted items are listed";
  Shot(hwnd, "pasted");
  ::OleSetClipboard(nullptr);
  ::OleUninitialize();
}

// The width the splitter leaves to the right pane.
int RightPaneWidth(CUploaderSplitterWindow& splitter) {
  // The layout is brought up to date first; otherwise the rectangle and the position could be
  // those from before a resize. With a rectangle from 0 to 1000, the split at 200, a bar of 3 and
  // no edge, the right pane has 797.
  splitter.UpdateSplitterLayout();
  const RECT& bar = splitter.m_rcSplitter;
  return bar.right - (bar.left + splitter.GetSplitterPos() + splitter.m_cxySplitBar + splitter.m_cxyBarEdge);
}

TEST_F(MainWindowTest, ANewsItemWidensANarrowWindow) {
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, ""));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  // The window is resized by the difference between 500 and the present width of the right pane,
  // which works because the split position stays put and the right pane takes the whole change. A
  // window 1016 wide with a right pane of 797 becomes 719 wide.
  CUploaderSplitterWindow& splitter = *window->GetSplitter();
  RECT rect = {};
  ::GetWindowRect(hwnd, &rect);
  ::SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left + (500 - RightPaneWidth(splitter)), rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ui::pump_pending();
  ASSERT_EQ(500, RightPaneWidth(splitter));
  ::GetWindowRect(hwnd, &rect);

  DpiScale scale;
  // The width that the news needs, scaled to the screen. At a scale of 1 this is 640, so the
  // window has to grow by 140, with the left and top edges where they were and the tree's pane
  // keeping its width.
  const int wanted = scale.ScaleX(640);
  auto item = boost::make_shared<NewsItem>();
  item->id = 7;
  window->SetNewsItem(item);
  ui::pump_pending();
  RECT widened = {};
  ::GetWindowRect(hwnd, &widened);
  EXPECT_EQ(rect.left, widened.left) << "left and top stay";
  EXPECT_EQ(rect.top, widened.top);
  EXPECT_EQ((rect.right - rect.left) + (wanted - 500), widened.right - widened.left);
  EXPECT_EQ(wanted, RightPaneWidth(splitter));

  // The same item again changes nothing; a wide window is left alone.
  window->SetNewsItem(item);
  ui::pump_pending();
  RECT again = {};
  ::GetWindowRect(hwnd, &again);
  EXPECT_EQ(widened.right, again.right);
  // An empty pointer takes the news item away again.
  window->SetNewsItem(boost::shared_ptr<NewsItem>());
  Shot(hwnd, "news-cleared");
}

TEST_F(MainWindowTest, PlacementIsStoredAndClamped) {
  // The record is changed before the window opens, because the placement is read from it at that
  // time. The rectangle lies far off any screen, and the pane width is larger than a window can
  // be, so both need correcting.
  Uploader::CUploaderDisplayInfo stored = frame->GetDisplayInfo();
  stored.mainWindow.windowRect = RECT{-30000, -30000, -29000, -29300};  // on no monitor
  stored.mainWindow.navigationPaneWidth = 50000;                         // wider than any window
  frame->SetDisplayInfo(stored);
  CUploaderMainWindow* window = Open(Params(Params::DiskFolder, 0, ""));
  ASSERT_TRUE(window);
  const HWND hwnd = window->m_hWnd;
  RECT placed = {};
  ::GetWindowRect(hwnd, &placed);
  // With this flag the answer is null when the rectangle touches no monitor, so a handle proves
  // that at least a part of the window is on one. The nearest-monitor flag would always give a
  // handle.
  const HMONITOR monitor = ::MonitorFromRect(&placed, MONITOR_DEFAULTTONULL);
  EXPECT_TRUE(monitor) << "moved onto a monitor";
  RECT splitter = {};
  ::GetClientRect(window->GetSplitter()->m_hWnd, &splitter);
  // 200 is the least width of a pane and 3 that of the bar. In a splitter 800 wide the position
  // may be 597 at most, which leaves the content pane its minimum.
  EXPECT_LE(window->GetSplitter()->GetSplitterPos(), splitter.right - 200 - 3) << "the bar stays inside";

  ::SetWindowPos(hwnd, nullptr, 150, 160, 820, 610, SWP_NOZORDER | SWP_NOACTIVATE);
  ui::pump_pending();
  RECT now = {};
  ::GetWindowRect(hwnd, &now);
  const RECT saved = frame->GetDisplayInfo().mainWindow.windowRect;
  EXPECT_EQ(now.left, saved.left);
  EXPECT_EQ(now.top, saved.top);
  EXPECT_EQ(now.right, saved.right);
  EXPECT_EQ(now.bottom, saved.bottom);

  ::ShowWindow(hwnd, SW_MINIMIZE);
  ui::pump_pending();
  // A minimized window reports a position far outside the screen. Stored as the placement, it
  // would open the next window there, so the last normal rectangle has to remain.
  const RECT after_minimize = frame->GetDisplayInfo().mainWindow.windowRect;
  EXPECT_EQ(saved.left, after_minimize.left) << "minimizing keeps the stored rectangle";
  EXPECT_EQ(saved.right, after_minimize.right);
  ::ShowWindow(hwnd, SW_RESTORE);
  ::ShowWindow(hwnd, SW_MAXIMIZE);
  ui::pump_pending();
  // Being maximized is kept as a flag of its own beside the rectangle.
  EXPECT_TRUE(frame->GetDisplayInfo().mainWindow.maximized);
}

}  // namespace
