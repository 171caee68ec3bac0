#include "win/SarvelUploader/ui/toolkit/screenshots/screenshot_manager.hpp"

#include "core/util/text.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "tools/test_support/wait_until.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/tests/screenshots_test_support.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using screenshots_test::GuiLog;
using screenshots_test::HostWindow;
using sarvel::test::temp_folder;

namespace {

constexpr auto Patience = std::chrono::seconds(30);

std::wstring Widen(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::wstring ExecutableFolder() {
  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  return fs::path(module).parent_path().wstring();
}

// What the editor's stand-in recorded: one command line per start.
class EditorRecord {
public:
  EditorRecord() { ::SetEnvironmentVariableW(L"SARVEL_EDITOR_RECORD", file_.wstring().c_str()); }
  ~EditorRecord() { ::SetEnvironmentVariableW(L"SARVEL_EDITOR_RECORD", nullptr); }
  std::vector<std::wstring> Lines() const {
    std::vector<std::wstring> lines;
    std::istringstream in(temp_folder::read_file(file_));
    for (std::string line; std::getline(in, line);) lines.push_back(Widen(line));
    return lines;
  }
  // The next start's line, once the stand-in wrote it; empty when none came.
  std::wstring Next() {
    const bool came = sarvel::test::wait_until([&] { return Lines().size() > seen_; }, Patience);
    return came ? Lines()[seen_++] : std::wstring();
  }
  std::size_t Seen() const { return seen_; }

private:
  temp_folder temp_;
  fs::path file_ = temp_.path() / L"editor.txt";
  std::size_t seen_ = 0;
};

std::wstring EditorLine(const std::wstring& arguments) {
  return L"\"" + ExecutableFolder() + L"\\SarvelScreenshotEditor.exe\" " + arguments;
}

class Screenshots : public ::testing::Test {
protected:
  void SetUp() override {
    Settings::SettingsManager& settings = Settings::SettingsManager::Instance();
    settings.HotKeys.Reset();
    settings.Screenshots.Reset();
    UiEvents::SetCounter([this](int id) { events.push_back(id); });
    host.SetMaps({&manager});
  }
  void TearDown() override { UiEvents::SetCounter(nullptr); }
  Settings::HotKeysInfo& Keys() { return Settings::SettingsManager::Instance().HotKeys; }
  Settings::ScreenshotsInfo& Shots() { return Settings::SettingsManager::Instance().Screenshots; }

  GuiLog log;
  EditorRecord editor;
  ScreenshotManager manager;
  HostWindow host;
  std::vector<int> events;
};

TEST_F(Screenshots, EachActionStartsTheEditorWithItsArguments) {
  struct Case {
    const char* name;
    HotKeyId action;
    HotKey key;
    bool promo, area_promo, crop;
    const wchar_t* arguments;
  };
  const HotKey bare = {0, VK_SNAPSHOT};
  const HotKey alt = {MOD_ALT, VK_SNAPSHOT};
  const Case cases[] = {
      {"Print Screen with the defaults", 5, bare, true, true, false,
       L"-action CaptureScreen -areapromodialog -promodialog -copytoclipboard"},
      {"Print Screen after both promos", 5, bare, false, false, true, L"-action CaptureArea -copytoclipboard"},
      {"Print Screen, area promo answered 2", 5, bare, true, false, false,
       L"-action CaptureScreen -promodialog -copytoclipboard"},
      {"Alt+Print Screen never copies", 6, alt, true, true, false, L"-action CaptureActiveWindow -promodialog"},
      {"Alt+Print Screen after the promo", 6, alt, false, true, false, L"-action CaptureActiveWindow"},
      {"region", 1, {6, '1'}, true, true, false, L"-action CaptureArea"},
      {"region on bare Print Screen copies", 1, bare, true, true, false, L"-action CaptureArea -copytoclipboard"},
      {"with link", 2, {6, '2'}, true, true, false, L"-action CaptureAndPublish"},
      {"full screen by shortcut", 3, {6, '3'}, true, true, false, L"-action CaptureScreen"},
      {"window", 4, {6, '4'}, true, true, false, L"-action CaptureWindow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shots().ShowPromo.Assign(c.promo);
    Shots().ShowAreaPromo.Assign(c.area_promo);
    Shots().UsePrtScrToCrop.Assign(c.crop);
    EXPECT_TRUE(manager.HandleHotKey(c.action, c.key));
    EXPECT_EQ(EditorLine(c.arguments), editor.Next());
  }
  // The notes are not ours: they take the frame's fallback.
  EXPECT_FALSE(manager.HandleHotKey(7, {3, 'B'}));
  EXPECT_FALSE(manager.HandleHotKey(0, {}));
  manager.LaunchEditor(L"-action OpenFile");
  EXPECT_EQ(EditorLine(L"-action OpenFile"), editor.Next()) << "a start of actions 7 or 0 came first";
}

TEST_F(Screenshots, TrayCommandsStartTheEditorAndSwitchTheShortcuts) {
  struct Case {
    int command;
    const wchar_t* arguments;  // null: no editor
    int event;
  };
  const Case cases[] = {
      {20014, L"-action CaptureArea", 20321},   {20015, L"-action CaptureAndPublish", 20322},
      {20017, L"-action CaptureScreenDeferred", 20323}, {20018, L"-action CaptureWindow", 20324},
      {20012, L"-action OpenFile", 20326},      {20009, nullptr, 20328},
      {20009, nullptr, 20328},                  {20010, nullptr, 20327},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    events.clear();
    EXPECT_EQ(0, sarvel::test::ui::send_command(host.Get(), c.command));
    if (c.arguments) {
      EXPECT_EQ(EditorLine(c.arguments), editor.Next());
    }
    EXPECT_EQ(std::vector<int>{c.event}, events);
    if (c.command == 20009) {
      EXPECT_FALSE(Keys().ScreenshotsHotKeysEnabled.Get());
    }
    if (c.command == 20010) {
      EXPECT_TRUE(Keys().ScreenshotsHotKeysEnabled.Get());
    }
  }
  EXPECT_TRUE(host.Commands().empty());
  // Without a main frame the screenshots folder is handled without effect or event.
  events.clear();
  EXPECT_EQ(0, sarvel::test::ui::send_command(host.Get(), 20013));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(host.Commands().empty());
  // Other commands go on to the frame.
  sarvel::test::ui::send_command(host.Get(), 20001);
  EXPECT_EQ(std::vector<int>{20001}, host.Commands());
}

TEST_F(Screenshots, PromoAnswersChangeTheSettings) {
  struct Case {
    bool area;
    int answer;
    bool promo, desktop, window, area_promo, crop;
    bool logged;
  };
  const Case cases[] = {
      {false, 1, false, true, true, true, false, false},  {false, 7, false, false, false, true, false, false},
      {false, 2, true, true, true, true, false, false},   {false, 0, true, true, true, true, false, true},
      {false, -3, true, true, true, true, false, true},   {true, 1, true, true, true, false, true, false},
      {true, 2, true, true, true, false, false, false},   {true, 7, true, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.area ? "area " : "promo ") + std::to_string(c.answer));
    Keys().Reset();
    Shots().Reset();
    const std::string line = "Invalid screenshot promo dialog result: " + std::to_string(c.answer);
    const std::size_t before = log.Count(line);
    if (c.area)
      ScreenshotManager::OnAreaPromoDialogResult(c.answer);
    else
      ScreenshotManager::OnPromoDialogResult(c.answer);
    EXPECT_EQ(c.promo, Shots().ShowPromo.Get());
    EXPECT_EQ(c.desktop, Keys().HandleDesktopSnapshot.Get());
    EXPECT_EQ(c.window, Keys().HandleWindowSnapshot.Get());
    EXPECT_EQ(c.area_promo, Shots().ShowAreaPromo.Get());
    EXPECT_EQ(c.crop, Shots().UsePrtScrToCrop.Get());
    EXPECT_EQ(before + (c.logged ? 1 : 0), log.Count(line));
  }
}

TEST_F(Screenshots, TrayTextsOfTheTwoCommandsItAnswers) {
  struct Case {
    const char* name;
    bool enabled, desktop, window;
    HotKey full, window_key;
    const wchar_t* full_text;
    const wchar_t* window_text;
  };
  const Case cases[] = {
      {"defaults", true, true, true, {6, '3'}, {6, '4'}, L"Control+Shift+3, PrtScr", L"Control+Shift+4, Alt+PrtScr"},
      {"shortcuts off", false, true, true, {6, '3'}, {6, '4'}, L"", L""},
      {"Print Screen handling off", true, false, false, {6, '3'}, {6, '4'}, L"Control+Shift+3", L"Control+Shift+4"},
      {"a bare letter shows nothing", true, true, false, {0, 'K'}, {0, 'K'}, L"PrtScr", L""},
      {"bare Print Screen as the shortcut", true, false, false, {0, VK_SNAPSHOT}, {0, 0}, L"PrtScr", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys().ScreenshotsHotKeysEnabled.Assign(c.enabled);
    Keys().HandleDesktopSnapshot.Assign(c.desktop);
    Keys().HandleWindowSnapshot.Assign(c.window);
    Keys().CaptureFullScreen.Assign(c.full);
    Keys().CaptureWindow.Assign(c.window_key);
    std::wstring text = L"left over";
    EXPECT_TRUE(manager.GetCommandHotKeyText(20017, text));
    EXPECT_EQ(c.full_text, text);
    EXPECT_TRUE(manager.GetCommandHotKeyText(20018, text));
    EXPECT_EQ(c.window_text, text);
  }
  std::wstring text = L"kept";
  EXPECT_FALSE(manager.GetCommandHotKeyText(20014, text));
  EXPECT_EQ(L"kept", text);
}

TEST_F(Screenshots, TheHookPostsPrintScreenWithItsModifiers) {
  HostWindow target;
  ScreenshotManager::SetHookWindow(target.Get());
  const HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &ScreenshotManager::PrtScrHookProc,
                                         ::GetModuleHandleW(nullptr), 0);
  ASSERT_TRUE(hook);
  struct Case {
    const char* name;
    std::vector<WORD> keys;
    WPARAM bits;
  };
  // Wine: the hook sees Print Screen as WM_KEYDOWN and Alt+Print Screen as
  // WM_SYSKEYDOWN, with GetKeyState(VK_MENU) set.
  const Case cases[] = {
      {"bare", {VK_SNAPSHOT}, 0},
      {"Alt", {VK_MENU, VK_SNAPSHOT}, 1},
      {"Ctrl+Shift", {VK_CONTROL, VK_SHIFT, VK_SNAPSHOT}, 6},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WORD> keys = c.keys;
    std::atomic<bool> sent{false};
    std::thread sender([keys, &sent] {
      std::vector<INPUT> in;
      for (WORD k : keys) {
        INPUT down = {};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = k;
        in.push_back(down);
      }
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        INPUT up = {};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *it;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        in.push_back(up);
      }
      ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
      sent = true;
    });
    // The hook runs inside this thread's loop: it pumps until every key event went through.
    const bool posted = sarvel::test::ui::pump_until(
        [&] { return sent && target.Unhandled(HotKeyManager::PrintScreenMessage).size() > seen; },
        std::chrono::milliseconds(20000));
    sender.join();
    ASSERT_TRUE(posted);
    sarvel::test::ui::pump_pending();
    const auto messages = target.Unhandled(HotKeyManager::PrintScreenMessage);
    // One post per press: the key-up is not reported.
    ASSERT_EQ(seen + 1, messages.size());
    EXPECT_EQ(c.bits, messages.back().wParam);
    EXPECT_EQ(0, messages.back().lParam);
    seen = messages.size();
  }
  ::UnhookWindowsHookEx(hook);

  // What the procedure leaves alone, called as the system would.
  KBDLLHOOKSTRUCT print = {};
  print.vkCode = VK_SNAPSHOT;
  KBDLLHOOKSTRUCT other = {};
  other.vkCode = 'A';
  struct Call {
    int code;
    WPARAM message;
    KBDLLHOOKSTRUCT* key;
  };
  const Call calls[] = {{-1, WM_KEYDOWN, &print}, {HC_ACTION, WM_KEYUP, &print}, {HC_ACTION, WM_KEYDOWN, &other},
                        {HC_ACTION, WM_KEYDOWN, nullptr}};
  for (const Call& call : calls) ScreenshotManager::PrtScrHookProc(call.code, call.message,
                                                                   reinterpret_cast<LPARAM>(call.key));
  ScreenshotManager::SetHookWindow(nullptr);
  ScreenshotManager::PrtScrHookProc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&print));
  sarvel::test::ui::pump_pending();
  EXPECT_EQ(seen, target.Unhandled(HotKeyManager::PrintScreenMessage).size());
}

TEST_F(Screenshots, StoreScreenshotTakesOnlyAPlainExistingFile) {
  temp_folder files;
  const fs::path shot = files.write_file(L"shot 1.png", "png");
  fs::create_directories(files.path() / L"folder.png");
  HostWindow frame;
  MainFrameRegistry::Set(frame.Get(), nullptr);
  struct Case {
    const char* name;
    std::wstring path;
    bool refused;
  };
  const Case cases[] = {
      {"a folder", (files.path() / L"folder.png").wstring(), true},
      {"a missing file", (files.path() / L"none.png").wstring(), true},
      {"a relative path", L"shot 1.png", true},
      {"a device path", L"\\\\.\\" + shot.wstring(), true},
      {"climbing", (files.path() / L"folder.png" / L".." / L"shot 1.png").wstring(), true},
      {"a device name", L"C:\\CON", true},
      {"a regular file", shot.wstring(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = "StoreScreenshot: refused, no regular file: '";
    const std::size_t before = log.Count(line);
    ScreenshotManager::StoreScreenshot(c.path, true, false);
    EXPECT_EQ(before + (c.refused ? 1 : 0), log.Count(line)) << log.Text();
  }
  MainFrameRegistry::Clear();
  // Without a frame nothing happens at all.
  const std::size_t before = log.Count("StoreScreenshot");
  ScreenshotManager::StoreScreenshot(L"C:\\CON", false, false);
  EXPECT_EQ(before, log.Count("StoreScreenshot"));
  EXPECT_EQ("", ScreenshotManager::GetScreenshotsCloudFolder());
}

// ---- the editor's path: a copy of this program in folders of its own ----

const wchar_t ChildVariable[] = L"SARVEL_SCREENSHOTS_CHILD";

std::wstring ChildMode() {
  wchar_t mode[32] = {};
  ::GetEnvironmentVariableW(ChildVariable, mode, 32);
  return mode;
}

DWORD RunCopy(const fs::path& folder, bool with_editor, const wchar_t* mode) {
  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  fs::create_directories(folder);
  const fs::path copy = folder / fs::path(module).filename();
  fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
  if (with_editor)
    fs::copy_file(fs::path(module).parent_path() / L"SarvelScreenshotEditor.exe",
                  folder / L"SarvelScreenshotEditor.exe", fs::copy_options::overwrite_existing);
  std::wstring line = L"\"" + copy.wstring() + L"\" --gtest_filter=EditorInItsFolder.*";
  ::SetEnvironmentVariableW(ChildVariable, mode);
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  const BOOL started =
      ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(ChildVariable, nullptr);
  if (!started) return 1000;
  ::WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 1001;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

TEST(EditorInItsFolder, StartsBesideTheProgramOrLogsWhyNot) {
  const std::wstring mode = ChildMode();
  if (mode.empty()) {
    temp_folder temp;
    EXPECT_EQ(0u, RunCopy(temp.path() / L"with blank", true, L"blank")) << "the copy with the editor failed";
    EXPECT_EQ(0u, RunCopy(temp.path() / L"alone", false, L"missing")) << "the copy without the editor failed";
    return;
  }
  GuiLog log;
  EditorRecord editor;
  if (mode == L"blank") {
    ASSERT_NE(std::wstring::npos, ExecutableFolder().find(L"with blank"));
    EXPECT_TRUE(ScreenshotManager::LaunchEditor(L"-action CaptureArea"));
    EXPECT_EQ(EditorLine(L"-action CaptureArea"), editor.Next());
    EXPECT_EQ(0u, log.Count("Failed to execute"));
  } else {
    EXPECT_FALSE(ScreenshotManager::LaunchEditor(L"-action CaptureArea"));
    const std::string expected = "Failed to execute '\"" +
                                 sarvel::core::detail::wide_to_utf8(ExecutableFolder()) +
                                 "\\SarvelScreenshotEditor.exe\" -action CaptureArea'. \x07 Error code: 2";
    EXPECT_EQ(1u, log.Count(expected)) << log.Text();
  }
}

}  // namespace
