#include "win/SarvelUploader/ui/toolkit/screenshots/hot_key_manager.hpp"

#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/tests/screenshots_test_support.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

using screenshots_test::GuiLog;
using screenshots_test::HostWindow;

namespace {

DWORD fake_now = 0;
DWORD FakeNow() { return fake_now; }

struct Recorder : HotKeyManager::Delegate {
  std::vector<std::pair<HotKeyId, HotKey>> calls;
  bool take = true;
  std::map<int, std::wstring> texts;

  bool HandleHotKey(HotKeyId action, const HotKey& hotKey) override {
    calls.emplace_back(action, hotKey);
    return take;
  }
  bool GetCommandHotKeyText(int commandId, std::wstring& text) override {
    const auto found = texts.find(commandId);
    if (found == texts.end()) return false;
    text = found->second;
    return true;
  }
};

// True when another window can take the shortcut now, so that nobody holds it.
bool IsFree(const HotKey& key) {
  HostWindow other;
  if (!::RegisterHotKey(other.Get(), 99, static_cast<UINT>(key.modifiers), static_cast<UINT>(key.key_code)))
    return false;
  ::UnregisterHotKey(other.Get(), 99);
  return true;
}

class HotKeys : public ::testing::Test {
protected:
  void SetUp() override {
    Settings::HotKeysInfo& settings = Settings::SettingsManager::Instance().HotKeys;
    settings.Reset();
    settings.NotesHotKeysEnabled.Assign(true);
    settings.ScreenshotHotKeysFailed.Assign(false);
    settings.NotesHotKeysFailed.Assign(false);
    settings.NotifyListeners();
    fake_now = 100000;
    HotKeyManager::SetTickSource(&FakeNow);
    manager.SetWindow(host.Get());
    host.SetMaps({&manager});
    UiEvents::SetCounter([this](int id) { events.push_back(id); });
  }
  void TearDown() override {
    UiEvents::SetCounter(nullptr);
    HotKeyManager::SetTickSource(nullptr);
    Settings::SettingsManager::Instance().HotKeys.RemoveListener(&manager);
    for (HotKeyId id = 1; id <= 8; ++id) ::UnregisterHotKey(host.Get(), id);
  }
  Settings::HotKeysInfo& Keys() { return Settings::SettingsManager::Instance().HotKeys; }
  LRESULT Send(UINT message, WPARAM wparam) { return ::SendMessageW(host.Get(), message, wparam, 0); }

  GuiLog log;
  HostWindow host;
  HotKeyManager manager;
  Recorder recorder;
  std::vector<int> events;
};

TEST_F(HotKeys, DefaultsRegisterBothGroupsAndTakeTheShortcutsFromOthers) {
  ASSERT_TRUE(manager.RegisterAll());
  EXPECT_FALSE(Keys().ScreenshotHotKeysFailed.Get());
  EXPECT_FALSE(Keys().NotesHotKeysFailed.Get());
  const std::map<HotKeyId, HotKey> expected = {{1, {6, 0x31}}, {2, {6, 0x32}}, {3, {6, 0x33}},
                                               {4, {6, 0x34}}, {7, {3, 0x42}}, {8, {3, 0x4E}}};
  EXPECT_EQ(expected, manager.Registered());
  for (const auto& entry : expected) EXPECT_FALSE(IsFree(entry.second)) << "action " << entry.first;
}

TEST_F(HotKeys, WhatAGroupRegistersFollowsTheShortcutsAndTheSwitch) {
  struct Case {
    const char* name;
    HotKey region;
    bool screenshots_enabled;
    bool registered;
    bool free_after;
  };
  const Case cases[] = {
      {"a modifier with a key", {MOD_CONTROL | MOD_ALT, 'K'}, true, true, false},
      {"a bare letter is never registered and is no failure", {0, 'K'}, true, false, true},
      {"bare Print Screen is registered", {0, VK_SNAPSHOT}, true, true, false},
      {"no key, nothing", {MOD_CONTROL, 0}, true, false, true},
      {"the switch off unregisters the group", {MOD_CONTROL | MOD_ALT, 'K'}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys().CaptureRegion.Assign(c.region);
    Keys().ScreenshotsHotKeysEnabled.Assign(c.screenshots_enabled);
    EXPECT_TRUE(manager.RegisterAll());
    EXPECT_FALSE(Keys().ScreenshotHotKeysFailed.Get());
    EXPECT_EQ(c.registered, manager.Registered().count(1) == 1);
    if (c.region.key_code) {
      EXPECT_EQ(c.free_after, IsFree(c.region));
    }
    // The notes follow their own switch.
    EXPECT_EQ(1u, manager.Registered().count(7));
    EXPECT_EQ(c.screenshots_enabled, manager.Registered().count(3) == 1);
  }
}

TEST_F(HotKeys, ATakenShortcutFailsItsGroupOnlyAndIsLogged) {
  HostWindow other;
  ASSERT_TRUE(::RegisterHotKey(other.Get(), 1, MOD_CONTROL | MOD_SHIFT, '1'));
  EXPECT_FALSE(manager.RegisterAll());
  EXPECT_TRUE(Keys().ScreenshotHotKeysFailed.Get());
  EXPECT_FALSE(Keys().NotesHotKeysFailed.Get());
  // The rest of the group is still tried.
  EXPECT_EQ(0u, manager.Registered().count(1));
  EXPECT_EQ(1u, manager.Registered().count(2));
  EXPECT_EQ(1u, manager.Registered().count(4));
  // Wine names VK_CONTROL "Control".
  EXPECT_EQ(1u, log.Count(std::string("Failed to register shortcut Control+Shift+1 for hot key 1. Error ") + '\x07' +
                          " 1409"))
      << log.Text();
  // A failed shortcut shows no text in the menu; the others do.
  EXPECT_EQ(L"", manager.GetHotKeyText(20014));
  EXPECT_EQ(L"Control+Shift+2", manager.GetHotKeyText(20015));
  ::UnregisterHotKey(other.Get(), 1);
}

TEST_F(HotKeys, DamagedShortcutsFailCleanly) {
  // As a damaged settings file could hold them (the file's reader keeps only the four modifier bits).
  Keys().CaptureRegion.Assign(HotKey{0xFFFF, 0x1FF});
  Keys().CaptureAndPublish.Assign(HotKey{MOD_CONTROL, 0x1FF});
  EXPECT_FALSE(manager.RegisterAll());
  EXPECT_TRUE(Keys().ScreenshotHotKeysFailed.Get());
  EXPECT_EQ(0u, manager.Registered().count(1));
  // Wine's RegisterHotKey would take both; they are refused before it.
  EXPECT_EQ(1u, log.Count(" for hot key 1. Error \x07 87")) << log.Text();
  EXPECT_EQ(1u, log.Count(" for hot key 2. Error \x07 87")) << log.Text();
  EXPECT_EQ(0u, manager.Registered().count(2));
  EXPECT_EQ(1u, manager.Registered().count(3));
  EXPECT_EQ(L"", manager.GetHotKeyText(20014));
}

TEST_F(HotKeys, TheRetryRunsWhileTheOtherProgramsMutexExists) {
  HostWindow other;
  ASSERT_TRUE(::RegisterHotKey(other.Get(), 1, MOD_CONTROL | MOD_ALT, 'B'));
  ASSERT_FALSE(manager.RegisterAll());
  const std::wstring name = MakeInstanceName(HotKeyManager::RetryMutexBase, true);
  EXPECT_NE(std::wstring::npos, name.find(L"3691E992-7287-44ec-B866-D55FA5F45CB4SessionId-"));
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_TRUE(mutex);

  ASSERT_NE(0u, ::SetTimer(host.Get(), HotKeyManager::RetryTimer, 60000, nullptr));
  EXPECT_EQ(0, Send(WM_TIMER, HotKeyManager::RetryTimer));
  EXPECT_EQ(1u, log.Count("Retrying hotkeys registration"));
  // Still running: killing it succeeds.
  EXPECT_TRUE(::KillTimer(host.Get(), HotKeyManager::RetryTimer));

  ::SetTimer(host.Get(), HotKeyManager::RetryTimer, 60000, nullptr);
  ::UnregisterHotKey(other.Get(), 1);
  Send(WM_TIMER, HotKeyManager::RetryTimer);
  EXPECT_EQ(1u, log.Count("All hotkeys successfuly registred"));
  EXPECT_FALSE(::KillTimer(host.Get(), HotKeyManager::RetryTimer));
  EXPECT_EQ(1u, manager.Registered().count(7));

  // Without the mutex the first failing tick stops the retry.
  ::CloseHandle(mutex);
  ::UnregisterHotKey(host.Get(), 7);
  manager.RegisterGroup(false, {7});
  ASSERT_TRUE(::RegisterHotKey(other.Get(), 1, MOD_CONTROL | MOD_ALT, 'B'));
  ::SetTimer(host.Get(), HotKeyManager::RetryTimer, 60000, nullptr);
  Send(WM_TIMER, HotKeyManager::RetryTimer);
  EXPECT_EQ(1u, log.Count("Hotkeys registration retrying is stopped"));
  EXPECT_FALSE(::KillTimer(host.Get(), HotKeyManager::RetryTimer));
  ::UnregisterHotKey(other.Get(), 1);

  // Other timers go on through the frame's map.
  manager.SetWindow(host.Get());
  Send(WM_TIMER, 3014);
  EXPECT_EQ(1u, host.Unhandled(WM_TIMER).size());
}

TEST_F(HotKeys, PressesWithinTheRepeatWindowActOnce) {
  manager.AddDelegate(&recorder);
  ASSERT_TRUE(manager.RegisterAll());
  struct Case {
    const char* name;
    std::vector<DWORD> gaps;  // before each press after the first
    std::size_t actions;
  };
  const Case cases[] = {
      {"400 ms apart", {400}, 1},
      {"600 ms apart", {600}, 2},
      {"held down: repeats every 30 ms keep it silent", {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                                         30, 30, 30, 30, 30},
       1},
      {"exactly 500 ms is still a repeat", {500}, 1},
      {"across the tick count's wrap", {300, 300}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.calls.clear();
    fake_now += 10000;
    if (std::string(c.name).find("wrap") != std::string::npos) fake_now = 0xFFFFFF00u;
    Send(WM_HOTKEY, 1);
    for (DWORD gap : c.gaps) {
      fake_now += gap;
      Send(WM_HOTKEY, 1);
    }
    EXPECT_EQ(c.actions, recorder.calls.size());
  }
  // Each action has a window of its own.
  recorder.calls.clear();
  fake_now += 10000;
  Send(WM_HOTKEY, 1);
  Send(WM_HOTKEY, 2);
  EXPECT_EQ(2u, recorder.calls.size());
}

TEST_F(HotKeys, PrintScreenMessagesBecomeActionsFiveAndSix) {
  manager.AddDelegate(&recorder);
  struct Case {
    const char* name;
    WPARAM bits;
    bool enabled, desktop, window;
    HotKeyId action;  // 0: nothing
  };
  const Case cases[] = {
      {"bare", 0, true, true, true, 5},
      {"Alt", 1, true, true, true, 6},
      {"Ctrl+Alt", 3, true, true, true, 6},
      {"Ctrl", 2, true, true, true, 0},
      {"Shift", 4, true, true, true, 0},
      {"Win", 8, true, true, true, 0},
      {"a bit no modifier has", 0x10, true, true, true, 0},
      {"bare, desktop handling off", 0, true, false, true, 0},
      {"Alt, window handling off", 1, true, true, false, 0},
      {"screenshot keys off", 0, false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys().ScreenshotsHotKeysEnabled.Assign(c.enabled);
    Keys().HandleDesktopSnapshot.Assign(c.desktop);
    Keys().HandleWindowSnapshot.Assign(c.window);
    recorder.calls.clear();
    fake_now += 10000;
    EXPECT_EQ(0, Send(HotKeyManager::PrintScreenMessage, c.bits));
    // Handled in every case: it never reaches the frame.
    EXPECT_TRUE(host.Unhandled(HotKeyManager::PrintScreenMessage).empty());
    if (c.action == 0) {
      EXPECT_TRUE(recorder.calls.empty());
      continue;
    }
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(c.action, recorder.calls[0].first);
    const HotKey expected = c.action == 5 ? HotKey{0, VK_SNAPSHOT} : HotKey{MOD_ALT, VK_SNAPSHOT};
    EXPECT_EQ(expected, recorder.calls[0].second);
  }
}

TEST_F(HotKeys, UnansweredActionsFallBackToTheFramesCommands) {
  recorder.take = false;
  manager.AddDelegate(&recorder);
  ASSERT_TRUE(manager.RegisterAll());
  const std::pair<HotKeyId, int> cases[] = {{1, 20014}, {2, 20015}, {3, 0}, {4, 20018}, {7, 20023}, {8, 20022}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::size_t before = host.Commands().size();
    fake_now += 10000;
    Send(WM_HOTKEY, static_cast<WPARAM>(c.first));
    if (c.second == 0) {
      EXPECT_EQ(before, host.Commands().size());
    } else {
      ASSERT_EQ(before + 1, host.Commands().size());
      EXPECT_EQ(c.second, host.Commands().back());
    }
  }
  // Each dispatched action counts its event, with or without a fallback.
  EXPECT_EQ((std::vector<int>{20304, 20305, 20306, 20307, 20310, 20311}), events);
  // The hot key handed on is the settings' one.
  ASSERT_FALSE(recorder.calls.empty());
  EXPECT_EQ((HotKey{6, 0x31}), recorder.calls.front().second);
  // A delegate that takes the action leaves the frame alone.
  recorder.take = true;
  const std::size_t before = host.Commands().size();
  fake_now += 10000;
  Send(WM_HOTKEY, 7);
  EXPECT_EQ(before, host.Commands().size());
  // An id this manager did not register goes on through the map.
  Send(WM_HOTKEY, 42);
  ASSERT_EQ(1u, host.Unhandled(WM_HOTKEY).size());
  EXPECT_EQ(42u, host.Unhandled(WM_HOTKEY)[0].wParam);
  manager.RemoveDelegate(&recorder);
  recorder.calls.clear();
  fake_now += 10000;
  Send(WM_HOTKEY, 1);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(HotKeys, AChangedShortcutReRegistersOnlyItsAction) {
  ASSERT_TRUE(manager.RegisterAll());
  Keys().AddListener(&manager);
  Keys().CaptureWindow.Assign(HotKey{6, 0x35});
  Keys().NotifyListeners();
  EXPECT_EQ((HotKey{6, 0x35}), manager.Registered().at(4));
  EXPECT_TRUE(IsFree(HotKey{6, 0x34}));
  EXPECT_FALSE(IsFree(HotKey{6, 0x35}));
  for (HotKeyId id : {1, 2, 3}) EXPECT_FALSE(IsFree(manager.Registered().at(id))) << id;
  // A failure flag's change is no shortcut change.
  Keys().CaptureWindow.Raw() = HotKey{6, 0x36};
  Keys().ScreenshotHotKeysFailed.Assign(true);
  Keys().NotifyListeners();
  EXPECT_EQ((HotKey{6, 0x35}), manager.Registered().at(4));
}

TEST_F(HotKeys, MenuTextsComeFromDelegatesThenTheRegisteredShortcuts) {
  ASSERT_TRUE(manager.RegisterAll());
  recorder.texts[20017] = L"";
  recorder.texts[20023] = L"from the delegate";
  manager.AddDelegate(&recorder);
  const std::pair<int, std::wstring> cases[] = {
      {20014, L"Control+Shift+1"},  {20015, L"Control+Shift+2"}, {20018, L"Control+Shift+4"},
      {20022, L"Control+Alt+N"},    {20023, L"from the delegate"}, {20017, L""},
      {20001, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, manager.GetHotKeyText(c.first)) << c.first;
}

TEST_F(HotKeys, RealKeysArriveAsHotKeyMessages) {
  manager.AddDelegate(&recorder);
  HotKeyManager::SetTickSource(nullptr);
  ASSERT_TRUE(manager.RegisterAll());
  std::thread keys([] { sarvel::test::ui::key_chord({VK_CONTROL, VK_SHIFT, '1'}); });
  const bool arrived = sarvel::test::ui::pump_until([&] { return !recorder.calls.empty(); },
                                                    std::chrono::milliseconds(20000));
  keys.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(1, recorder.calls[0].first);
}

}  // namespace
