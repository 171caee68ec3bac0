// The program as a user meets it: SarvelUploader.exe runs as its own process
// in this prefix against the emulator, driven from here through messages to
// its windows, and read back from its windows (across processes), its logs,
// its sync folder and the emulator's model. One picture per step.
#include "core/engine/tests/scenario_check.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/demo_account.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/ui/dialogs/advanced_page.hpp"
#include "win/SarvelUploader/ui/dialogs/general_page.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_windows.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace drv = sarvel::test::driver;
namespace e2e = sarvel::test::end_to_end;
namespace check = sarvel::test::scenario;
using namespace std::chrono_literals;

// Generous: the program's first start in a fresh prefix and its first sync on a loaded machine.
const auto Patience = 120s;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// The sync folder as the user sees it: hidden and system items (the folder's
// own look) are the shell's, not the user's files.
check::tree SyncFolderTree(const fs::path& root) {
  return check::local_tree(root, [&](const std::string& path, bool) {
    const DWORD attributes = ::GetFileAttributesW((root / sarvel::core::detail::utf8_to_wide(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  });
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

void EmptyClipboard() {
  if (!::OpenClipboard(nullptr)) return;
  ::EmptyClipboard();
  ::CloseClipboard();
}

// The picture of a step, in the build folder (and in $SCREENSHOTS when given).
void Picture(HWND window, const std::string& state) {
  const std::wstring file = sarvel::test::ui::save_screenshot(window, "app_end_to_end", state);
  EXPECT_FALSE(file.empty()) << "no picture of " << state;
  wchar_t extra[MAX_PATH] = {};
  if (!file.empty() && ::GetEnvironmentVariableW(L"SCREENSHOTS", extra, MAX_PATH)) {
    std::wstring folder = extra;
    // The variable comes from the host, whose paths are drive Z: here.
    if (!folder.empty() && folder[0] == L'/') {
      for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
      folder = L"Z:" + folder;
    }
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CopyFileW(file.c_str(), (folder + L"\\" + fs::path(file).filename().wstring()).c_str(), FALSE);
  }
}

// A point of the list's background below its rows, in its client area: a drop
// there goes to the folder the view shows, not into one of its rows.
bool BackgroundBelowRows(HWND list, POINT& point) {
  RECT client{};
  if (!::GetClientRect(list, &client)) return false;
  LONG bottom = client.top;
  if (const auto header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
      header && ::IsWindowVisible(header)) {
    RECT rect{};
    ::GetWindowRect(header, &rect);
    bottom = rect.bottom - rect.top;
  }
  const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    RECT rect{};
    if (!e2e::RowRect(list, row, LVIR_BOUNDS, rect)) return false;
    bottom = std::max(bottom, rect.bottom);
  }
  if (client.bottom - bottom < 24) return false;
  point = {(client.left + client.right) / 2, (bottom + client.bottom) / 2};
  return true;
}

// The place of a small window in a corner of the screen away from `avoid`.
RECT CornerAwayFrom(const RECT& avoid, SIZE size) {
  const int cx = ::GetSystemMetrics(SM_CXSCREEN);
  const int cy = ::GetSystemMetrics(SM_CYSCREEN);
  const RECT corners[] = {{cx - size.cx - 8, cy - size.cy - 8, cx - 8, cy - 8},
                          {8, cy - size.cy - 8, 8 + size.cx, cy - 8},
                          {cx - size.cx - 8, 8, cx - 8, 8 + size.cy},
                          {8, 8, 8 + size.cx, 8 + size.cy}};
  for (const RECT& corner : corners) {
    RECT overlap{};
    if (!::IntersectRect(&overlap, &corner, &avoid)) return corner;
  }
  return corners[0];
}

// Bytes no other file of the cloud holds, so the upload carries them all.
std::string FreshBytes(std::size_t size) {
  std::string bytes = "Dropped onto the folder view.\r\n";
  std::mt19937 random(std::random_device{}());
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
  return bytes;
}

// The drag source of a file manager: it hears which effect the target under
// the pointer offers, and gives up when told to.
class WatchedDropSource : public Ole::DropSourceImpl {
public:
  std::atomic<DWORD>* offered = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  STDMETHOD(QueryContinueDrag)(BOOL escapePressed, DWORD keyState) override {
    if (cancel && *cancel) return DRAGDROP_S_CANCEL;
    return Ole::DropSourceImpl::QueryContinueDrag(escapePressed, keyState);
  }
  STDMETHOD(GiveFeedback)(DWORD effect) override {
    if (offered) *offered = effect;
    return Ole::DropSourceImpl::GiveFeedback(effect);
  }
};

// Local files dragged as a file manager drags them: a press on a small window
// of its own starts DoDragDrop on a thread of its own, whose loop follows the
// pointer, while the test's thread moves the pointer and lets the button go
// with real input. Gone, it ends a drag still running and lets the button go.
class LocalFileDrag {
public:
  LocalFileDrag(std::vector<std::wstring> files, const RECT& place) : files_(std::move(files)), place_(place) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    readyChanged_.wait(lock, [this] { return ready_; });
  }
  ~LocalFileDrag() {
    cancel_ = true;
    ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    if (held_) Release();
  }
  LocalFileDrag(const LocalFileDrag&) = delete;
  LocalFileDrag& operator=(const LocalFileDrag&) = delete;

  // Null when the data object, the drop source or the window could not be made.
  HWND Window() const { return window_; }
  // The press on the window, with the pointer brought there first.
  void Press() {
    sarvel::test::ui::move_mouse(window_, POINT{(place_.right - place_.left) / 2, (place_.bottom - place_.top) / 2});
    Button(MOUSEEVENTF_LEFTDOWN);
    held_ = true;
  }
  // The pointer to a client point of `window` in steps (the desktop's client area is the screen).
  void MoveTo(HWND window, POINT client, int steps) {
    POINT to = client;
    ::ClientToScreen(window, &to);
    POINT from{};
    ::GetCursorPos(&from);
    for (int i = 1; i <= steps; ++i)
      sarvel::test::ui::move_mouse(::GetDesktopWindow(),
                                   POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  void Release() {
    Button(MOUSEEVENTF_LEFTUP);
    held_ = false;
  }
  bool Started() const { return started_; }
  bool Ended() const { return ended_; }
  DWORD Offered() const { return offered_; }
  HRESULT Result() const { return result_; }
  DWORD Effect() const { return effect_; }

private:
  // A button change where the pointer is.
  static void Button(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
  }

  void Run() {
    ::OleInitialize(nullptr);
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue the quit message is posted to
    {
      ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
      ATL::CComObject<WatchedDropSource>* watched = nullptr;
      ATL::CComPtr<IDropSource> source;
      if (SUCCEEDED(ATL::CComObject<WatchedDropSource>::CreateInstance(&watched))) {
        source = watched;
        watched->offered = &offered_;
        watched->cancel = &cancel_;
      }
      HWND window = nullptr;
      if (object && source && Ole::SetFileDrop(object, files_))
        // SS_NOTIFY: a static control takes the press instead of passing it to the window below.
        window = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"Dropped notes",
                                   WS_POPUP | WS_VISIBLE | WS_BORDER | SS_NOTIFY | SS_CENTER, place_.left, place_.top,
                                   place_.right - place_.left, place_.bottom - place_.top, nullptr, nullptr, nullptr,
                                   nullptr);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        threadId_ = ::GetCurrentThreadId();
        ready_ = true;
      }
      readyChanged_.notify_all();
      while (window && !cancel_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        // The press seen by this thread holds the button in its input state, which the drag's loop reads.
        if (msg.message == WM_LBUTTONDOWN && msg.hwnd == window) {
          started_ = true;
          DWORD effect = DROPEFFECT_NONE;
          result_ = ::DoDragDrop(object, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, &effect);
          effect_ = effect;
          ended_ = true;
          break;
        }
      }
      if (window) ::DestroyWindow(window);
    }
    ::OleUninitialize();
  }

  const std::vector<std::wstring> files_;
  const RECT place_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable readyChanged_;
  bool ready_ = false;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  bool held_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  std::atomic<DWORD> offered_{DROPEFFECT_NONE};
  std::atomic<HRESULT> result_{E_PENDING};
  std::atomic<DWORD> effect_{DROPEFFECT_NONE};
};

int RowOf(HWND list, const std::wstring& name) {
  const auto texts = drv::list_view_texts(list);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == name) return static_cast<int>(i);
  return -1;
}

// Selects the tree item named `name` as a click on it does.
bool SelectInTree(HWND main, const std::wstring& name) {
  for (HWND tree : drv::tree_views(main)) {
    if (!::IsWindowVisible(tree)) continue;
    HTREEITEM item = nullptr;
    // Folders below the disk's node appear once it is expanded.
    sarvel::test::wait_until(
        [&] {
          if ((item = drv::tree_find(tree, name))) return true;
          for (HTREEITEM root : drv::tree_children(tree, nullptr))
            ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
          return false;
        },
        Patience, 200ms);
    if (item) return ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)) != 0;
  }
  return false;
}

// The visible list that shows all of `names`; null when none does before the patience ends.
HWND WaitListShowing(HWND main, const std::set<std::wstring>& names) {
  return drv::wait_window(
      [&]() -> HWND {
        for (HWND list : e2e::VisibleLists(main)) {
          const auto texts = drv::list_view_texts(list);
          const std::set<std::wstring> shown(texts.begin(), texts.end());
          bool all = true;
          for (const auto& name : names) all = all && shown.count(name);
          if (all) return list;
        }
        return nullptr;
      },
      Patience);
}

// What a failed wait saw: the program's visible windows, their lists and trees.
std::string DescribeWindows(DWORD program) {
  std::string text;
  int n = 0;
  for (HWND window : drv::top_windows(program)) {
    Picture(window, "failed-window-" + std::to_string(++n));
    text += Narrow(sarvel::test::ui::class_name(window) + L" \"" + sarvel::test::ui::window_text(window) + L"\"\n");
    for (HWND child : drv::descendants(window, L""))
      text += "  " + Narrow(sarvel::test::ui::class_name(child)) + (::IsWindowVisible(child) ? " visible" : " hidden") +
              (drv::is_list_view(child) ? " list view" : drv::is_tree_view(child) ? " tree view" : "") + "\n";
  }
  return text;
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // A first start: no settings, no stored login, and no sync folder of an
    // earlier run (its files, such as the one dropped on the folder view, would
    // meet the fresh cloud as new local files).
    e2e::RemoveEarlierSyncFolder();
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

TEST_F(EndToEnd, DemoAccountFromLoginToLogOut) {
  ASSERT_TRUE(program_.start(program_path_));
  // The program's hidden frame answers all along, until the log-out ends its process.
  const DWORD started = program_.id();
  sarvel::test::ui::ResponsivenessProbe probe([started] {
    const HWND frame = ::FindWindowW(WindowNames::MainFrameClassName, nullptr);
    return frame && drv::process_of(frame) == started ? frame : HWND();
  });
  const std::wstring login(account_.login.begin(), account_.login.end());
  const std::wstring password(account_.password.begin(), account_.password.end());

  // 1. Login with the demo account.
  const HWND dialog = drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::LoginTitle); }, Patience);
  ASSERT_TRUE(dialog) << "no \"Configure Sarvel\" window";
  Picture(dialog, "1-login");
  ASSERT_TRUE(e2e::SignIn(dialog, login, password));
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] { return e2e::LogsHold("Login: " + account_.login + " oauth successfully complete"); }, Patience, 200ms))
      << e2e::AllLogs();
  // The password never reaches a log.
  EXPECT_EQ(e2e::AllLogs().find(account_.password), std::string::npos);

  // 2. First sync: the engine idle and the sync folder equal to the cloud, byte for byte.
  const HWND main = e2e::WaitMainWindowWithCloud(program_.id(), Patience);
  ASSERT_TRUE(main) << "the main window did not show the cloud; the program's windows:\n" << DescribeWindows(program_.id());
  // The root's folders are those of the cloud.
  const HWND root = WaitListShowing(main, {L"Documents", L"Pictures", L"Music", L"Shared"});
  ASSERT_TRUE(root) << "the root's folders are not listed";
  Picture(main, "2-signed-in");
  // The first sign-in brings the whole cloud down: the sync folder ends up
  // holding the cloud's tree, byte for byte, and nothing else.
  fs::path sync_folder;
  ASSERT_TRUE(sarvel::test::wait_until(
      [&] {
        sync_folder = e2e::StoredSetting("SyncFolder").value_or(std::string());
        return e2e::LogsHold("Core IDLE") && !sync_folder.empty();
      },
      Patience, 250ms))
      << "no \"Core IDLE\" or no stored sync folder";
  const check::tree cloud = check::cloud_tree(emulator_.tree());
  EXPECT_TRUE(sarvel::test::wait_until([&] { return SyncFolderTree(sync_folder) == cloud; }, Patience, 250ms))
      << check::same_trees(SyncFolderTree(sync_folder), cloud).message();
  Picture(main, "2-first-sync");

  // 3. Browse: "Documents" selected in the tree lists its items; "Work" opened from the list.
  // The folder view hides known extensions by default.
  ASSERT_TRUE(SelectInTree(main, L"Documents"));
  const HWND documents = WaitListShowing(main, {L"Welcome", L"Notes", L"Trip plan", L"Work"});
  ASSERT_TRUE(documents) << "the folder view did not list \"Documents\"; the program's windows:\n"
                         << DescribeWindows(program_.id());
  Picture(main, "3-browse-documents");
  POINT centre{};
  ASSERT_TRUE(e2e::RowCentre(documents, RowOf(documents, L"Work"), centre));
  ::SendMessageW(documents, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
  const HWND work = WaitListShowing(main, {L"Report draft"});
  ASSERT_TRUE(work) << "\"Work\" was not opened";
  Picture(main, "3-browse-work");

  // 4. Upload by drop: a new local file dragged from a file manager's window
  // onto the background of the folder view showing "Work" lands there on the
  // cloud with its bytes; the local file stays (a copy).
  {
    sarvel::test::temp_folder local;
    const std::string bytes = FreshBytes(48 * 1024);
    const fs::path file = local.write_file(L"Dropped notes.txt", bytes);
    POINT at{};
    ASSERT_TRUE(BackgroundBelowRows(work, at)) << "the folder view has no background below its rows";
    POINT screen = at;
    ::ClientToScreen(work, &screen);
    ASSERT_EQ(work, ::WindowFromPoint(screen)) << "the folder view is covered at the drop point";
    RECT view{};
    ::GetWindowRect(work, &view);
    LocalFileDrag drag({file.wstring()}, CornerAwayFrom(view, SIZE{120, 48}));
    ASSERT_TRUE(drag.Window()) << "no data object, drop source or window for the drag";
    drag.Press();
    ASSERT_TRUE(sarvel::test::wait_until([&] { return drag.Started(); }, Patience, 50ms))
        << "the press on the file's window started no drag";
    drag.MoveTo(work, at, 12);
    // The view offers a copy of local files once its drop target has the drag;
    // a loaded machine may see the pointer arrive before the target, so it is nudged.
    int nudge = 0;
    EXPECT_TRUE(sarvel::test::wait_until(
        [&] {
          if (drag.Offered() & DROPEFFECT_COPY) return true;
          drag.MoveTo(work, POINT{at.x + (++nudge % 2), at.y}, 1);
          return false;
        },
        Patience, 100ms))
        << "the folder view never offered a copy; offered " << drag.Offered();
    drag.Release();
    ASSERT_TRUE(sarvel::test::wait_until([&] { return drag.Ended(); }, Patience, 50ms)) << "the drag did not end";
    EXPECT_EQ(DRAGDROP_S_DROP, drag.Result());
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), drag.Effect());
    const std::string uploaded = "Documents/Work/Dropped notes.txt";
    EXPECT_TRUE(sarvel::test::wait_until(
        [&] {
          const auto content = emulator_.tree().content(uploaded);
          return content && *content == bytes;
        },
        Patience, 250ms))
        << "the cloud holds no \"" << uploaded << "\" with the dropped bytes";
    EXPECT_TRUE(sarvel::test::wait_until([] { return e2e::LogsHold("DnD Complete: external copy"); }, Patience, 200ms));
    EXPECT_EQ(bytes, sarvel::test::temp_folder::read_file(file)) << "the dropped file did not stay where it was";
    // Known extensions are hidden in the view.
    EXPECT_TRUE(WaitListShowing(main, {L"Report draft", L"Dropped notes"}))
        << "the folder view does not list the upload";
    Picture(main, "4-drop-uploaded");
  }

  // 5. Publish: "Copy link" on the public file puts the address the emulator holds for it on the clipboard.
  ASSERT_TRUE(SelectInTree(main, L"Shared"));
  const HWND shared_list = WaitListShowing(main, {L"Price list"});
  ASSERT_TRUE(shared_list);
  ASSERT_TRUE(drv::list_view_select(shared_list, RowOf(shared_list, L"Price list")));
  EmptyClipboard();
  ::SendMessageW(shared_list, RoutedMessage::Command, MainWindowCommand::CopyLink, 0);
  std::string link;
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] {
        const auto shared = emulator_.tree().find(sarvel::test::demo_public_file);
        link = shared ? shared->public_url : std::string();
        return !link.empty() && ClipboardText() == std::wstring(link.begin(), link.end());
      },
      Patience, 200ms))
      << "clipboard: " << Narrow(ClipboardText()) << ", public address " << link;
  Picture(main, "5-copy-link");

  // 6. Preferences: the Advanced tab's "Show file name extensions" turned on and
  // applied; the folder view names its items with their extensions, and the
  // settings keep the choice.
  ::PostMessageW(main, WM_COMMAND, MainWindowCommand::Settings, 0);
  const HWND sheet =
      drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::PreferencesTitle); }, Patience);
  ASSERT_TRUE(sheet) << "no \"" << Narrow(e2e::PreferencesTitle) << "\" window";
  ASSERT_TRUE(e2e::SelectSheetTab(sheet, L"Advanced"));
  const HWND show_extensions = drv::wait_window(
      [&] { return e2e::VisibleControl(sheet, CAdvancedPage::ShowExtensionsId, L"Show file name extensions"); }, Patience);
  ASSERT_TRUE(show_extensions) << "the Advanced tab shows no \"Show file name extensions\"";
  EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(show_extensions, BM_GETCHECK, 0, 0)) << "extensions are hidden at first";
  ::SendMessageW(show_extensions, BM_CLICK, 0, 0);
  EXPECT_EQ(BST_CHECKED, ::SendMessageW(show_extensions, BM_GETCHECK, 0, 0));
  Picture(sheet, "6-preferences-advanced");
  const HWND apply = drv::descendant(sheet, L"Button", e2e::SheetApplyId);
  ASSERT_TRUE(apply);
  ASSERT_TRUE(sarvel::test::wait_until([&] { return ::IsWindowEnabled(apply) != FALSE; }, Patience))
      << "\"Apply\" stays disabled after the change";
  ::SendMessageW(apply, BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitListShowing(main, {L"Price list.txt"})) << "the folder view still hides the extension";
  EXPECT_TRUE(sarvel::test::wait_until([] { return e2e::StoredSetting("HideExtensions") == std::string("false"); }, Patience,
                                       200ms))
      << "settings.xml: HideExtensions " << e2e::StoredSetting("HideExtensions").value_or("missing");
  Picture(main, "6-extensions-shown");

  // 7. Sign out: the General tab's "Log out". The stored login is cleared, the
  // program restarts and asks for a login again.
  ASSERT_TRUE(e2e::StoredSetting("LastUserID").value_or(std::string()) == account_.uid);
  ASSERT_TRUE(e2e::SelectSheetTab(sheet, L"General"));
  const HWND log_out =
      drv::wait_window([&] { return e2e::VisibleControl(sheet, CGeneralPage::LogOutId, L"Log out"); }, Patience);
  ASSERT_TRUE(log_out) << "the General tab shows no \"Log out\"";
  Picture(sheet, "7-preferences-general");
  const DWORD first = program_.id();
  ::SendMessageW(log_out, BM_CLICK, 0, 0);
  // The signed-out instance closes its windows; its process is not waited for.
  EXPECT_TRUE(sarvel::test::wait_until([&] { return drv::top_windows(first).empty(); }, Patience))
      << "the signed-out program still shows windows";
  for (const char* tag : {"LastUserID", "LastUserName", "LastUserToken"})
    EXPECT_TRUE(sarvel::test::wait_until([&] { return e2e::StoredSetting(tag) == std::string(); }, Patience, 200ms))
        << tag << " is still stored";
  // The signed-out instance ends by itself, in order and within seconds, once its restart is up.
  const DWORD ended = ::WaitForSingleObject(program_.handle(), 30000);
  EXPECT_EQ(WAIT_OBJECT_0, ended) << "the signed-out program did not end";
  DWORD exit_code = STILL_ACTIVE;
  if (ended == WAIT_OBJECT_0) ::GetExitCodeProcess(program_.handle(), &exit_code);
  EXPECT_EQ(0u, exit_code);
  probe.stop();
  EXPECT_GT(probe.answers(), 0) << "the probe never reached the program's frame";
  EXPECT_LT(probe.longest(), sarvel::test::ui::ResponsivenessProbe::NotResponding)
      << "the program's frame did not answer for " << probe.longest().count() << " ms";
  // The new instance is the program's own restart: found by its window, ended with the test.
  const HWND again = drv::wait_window(
      [&] {
        for (HWND window : drv::top_windows(0, L"", e2e::LoginTitle))
          if (drv::process_of(window) != first) return window;
        return HWND();
      },
      Patience);
  ASSERT_TRUE(again) << "no \"Configure Sarvel\" after the log-out\n" << e2e::AllLogs();
  // The signed-out process, if still there, is ended here; the new one with the test.
  EXPECT_TRUE(program_.adopt(drv::process_of(again)));
  EXPECT_TRUE(e2e::LogsHold("OnLogout"));
  Picture(again, "7-signed-out");
}


// The colour on the screen at a client point of a window, as the user sees it.
COLORREF ScreenColour(HWND window, POINT client) {
  ::ClientToScreen(window, &client);
  const HDC screen = ::GetDC(nullptr);
  const COLORREF colour = ::GetPixel(screen, client.x, client.y);
  ::ReleaseDC(nullptr, screen);
  return colour;
}

// The program's main windows: its visible windows that hold a tree view.
std::size_t MainWindowCount(DWORD program) {
  std::size_t count = 0;
  for (HWND window : drv::top_windows(program))
    for (HWND tree : drv::tree_views(window))
      if (::IsWindowVisible(window) && ::IsWindowVisible(tree)) {
        ++count;
        break;
      }
  return count;
}

TEST_F(EndToEnd, APictureOfTheSyncFolderOpensInTheViewerAndASecondStartBringsBackTheWindow) {
  ASSERT_TRUE(program_.start(program_path_));
  const std::wstring login(account_.login.begin(), account_.login.end());
  const std::wstring password(account_.password.begin(), account_.password.end());
  const HWND dialog = drv::wait_window([&] { return drv::top_window(program_.id(), L"", e2e::LoginTitle); }, Patience);
  ASSERT_TRUE(dialog) << "no \"Configure Sarvel\" window";
  ASSERT_TRUE(e2e::SignIn(dialog, login, password));
  const HWND main = e2e::WaitMainWindowWithCloud(program_.id(), Patience);
  ASSERT_TRUE(main) << "no main window; the program's windows:\n" << DescribeWindows(program_.id());
  fs::path sync_folder;
  ASSERT_TRUE(sarvel::test::wait_until(
      [&] {
        sync_folder = e2e::StoredSetting("SyncFolder").value_or(std::string());
        return !sync_folder.empty() && fs::exists(sync_folder / "Pictures" / "Sunrise.png");
      },
      Patience, 250ms))
      << "the picture never reached the sync folder";

  // A double click on a picture kept in the sync folder: the viewer shows the
  // file itself (96 x 64, a sky of orange), not the service's small grey preview.
  ASSERT_TRUE(SelectInTree(main, L"Pictures"));
  const HWND pictures = WaitListShowing(main, {L"Sunrise", L"Sea", L"Forest"});
  ASSERT_TRUE(pictures) << "\"Pictures\" is not listed";
  POINT row{};
  ASSERT_TRUE(e2e::RowCentre(pictures, RowOf(pictures, L"Sunrise"), row));
  ASSERT_TRUE(sarvel::test::ui::make_foreground(main));
  ::ClientToScreen(pictures, &row);
  sarvel::test::ui::click_screen(row, 2);
  const HWND viewer = drv::wait_window(
      [&] { return drv::top_window(program_.id(), L"Sarvel2.ImageViewer.Window", L"Sunrise.png"); }, Patience);
  ASSERT_TRUE(viewer) << "no viewer for \"Sunrise.png\"; the program's windows:\n" << DescribeWindows(program_.id());
  RECT client{};
  ASSERT_TRUE(::GetClientRect(viewer, &client));
  const POINT middle{client.right / 2, client.bottom / 2};
  COLORREF seen = CLR_INVALID;
  EXPECT_TRUE(sarvel::test::wait_until(
      [&] {
        seen = ScreenColour(viewer, middle);
        return GetRValue(seen) >= 0xF0 && GetGValue(seen) >= 0xA0 && GetGValue(seen) <= 0xAF &&
               GetBValue(seen) >= 0x50 && GetBValue(seen) <= 0x5F;
      },
      Patience, 200ms))
      << "the middle of the view shows 0x" << std::hex << seen << ", not the picture's sky";
  Picture(viewer, "8-viewer");
  // Closed with the keys of any window, it goes alone.
  sarvel::test::ui::key_chord({VK_MENU, VK_F4});
  EXPECT_TRUE(sarvel::test::wait_until([&] { return !::IsWindow(viewer); }, Patience)) << "Alt+F4 left the viewer open";
  EXPECT_TRUE(::IsWindow(main) && ::IsWindowVisible(main)) << "the main window went with the viewer";

  // A second start while the main window, minimised, shows a folder: the
  // running program restores that window and brings it forward, and opens no
  // other; the second process ends with 1.
  ASSERT_EQ(1u, MainWindowCount(program_.id()));
  EXPECT_EQ("", e2e::SecondStartBringsForward(main, program_path_, Patience))
      << "in front: " << ::GetForegroundWindow() << "; the program's windows:\n" << DescribeWindows(program_.id());
  EXPECT_EQ(1u, MainWindowCount(program_.id())) << DescribeWindows(program_.id());
  Picture(main, "9-second-start");
}

}  // namespace
