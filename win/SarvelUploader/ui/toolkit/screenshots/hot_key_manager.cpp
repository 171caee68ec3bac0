#include "win/SarvelUploader/ui/toolkit/screenshots/hot_key_manager.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/client_ids.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"


const wchar_t HotKeyManager::RetryMutexBase[] = L"3691E992-7287-44ec-B866-D55FA5F45CB4";

namespace {

HotKeyManager::TickSource tick_source = nullptr;

DWORD Now() { return tick_source ? tick_source() : ::GetTickCount(); }

struct Fallback {
  HotKeyId action;
  int command;
};

// Searched from the first row, by action and by command.
const Fallback Fallbacks[] = {
    {HotKeyManager::OpenNotes, 20023},        {HotKeyManager::CreateNewNote, 20022},
    {HotKeyManager::CaptureRegion, 20014},    {HotKeyManager::CaptureAndPublish, 20015},
    {HotKeyManager::CaptureWindow, 20018},
};

const std::vector<HotKeyId> ScreenshotGroup = {HotKeyManager::CaptureRegion, HotKeyManager::CaptureAndPublish,
                                               HotKeyManager::CaptureFullScreen, HotKeyManager::CaptureWindow};
const std::vector<HotKeyId> NotesGroup = {HotKeyManager::OpenNotes, HotKeyManager::CreateNewNote};

Settings::HotKeysInfo& HotKeySettings() { return Settings::SettingsManager::Instance().HotKeys; }

}  // namespace

void HotKeyManager::SetTickSource(TickSource source) { tick_source = source; }

bool HotKeyManager::RegisterAll() {
  Settings::HotKeysInfo& settings = HotKeySettings();
  const bool screenshots = RegisterGroup(settings.ScreenshotsHotKeysEnabled.Get(), ScreenshotGroup);
  settings.ScreenshotHotKeysFailed.Assign(!screenshots);
  const bool notes = RegisterGroup(settings.NotesHotKeysEnabled.Get(), NotesGroup);
  settings.NotesHotKeysFailed.Assign(!notes);
  return !settings.ScreenshotHotKeysFailed.Get() && !settings.NotesHotKeysFailed.Get();
}

bool HotKeyManager::RegisterGroup(bool enabled, const std::vector<HotKeyId>& actions) {
  if (!enabled) {
    for (const HotKeyId action : actions) {
      ::UnregisterHotKey(window_, action);
      registered_.erase(action);
    }
    return true;
  }
  bool result = true;
  for (const HotKeyId action : actions) {
    const HotKey wanted = GetActionHotKey(action);
    const auto held = registered_.find(action);
    if (held != registered_.end()) {
      if (held->second == wanted) continue;
      ::UnregisterHotKey(window_, action);
      registered_.erase(held);
    }
    if (wanted.key_code == 0) continue;
    // A bare key would take it from every program; Print Screen alone is meant to be taken.
    if (wanted.modifiers == 0 && wanted.key_code != VK_SNAPSHOT) continue;
    // A damaged value (modifier bits beyond the four, no virtual key) never
    // reaches the system, which would take it: it fails as an invalid argument.
    const bool valid = (wanted.modifiers & ~0xF) == 0 && wanted.key_code > 0 && wanted.key_code < 0xFF;
    if (valid &&
        ::RegisterHotKey(window_, action, static_cast<UINT>(wanted.modifiers), static_cast<UINT>(wanted.key_code))) {
      registered_[action] = wanted;
      continue;
    }
    const DWORD error = valid ? ::GetLastError() : ERROR_INVALID_PARAMETER;
    Logging::WriteGuiLogLine("Failed to register shortcut " +
                             sarvel::core::detail::wide_to_utf8(HotKeys::GetText(wanted)) + " for hot key " +
                             std::to_string(action) + ". Error " + '\x07' + " " + std::to_string(error));
    result = false;
  }
  return result;
}

BOOL HotKeyManager::ProcessWindowMessage(HWND /*window*/, UINT message, WPARAM wparam, LPARAM /*lparam*/,
                                         LRESULT& result, DWORD map_id) {
  if (map_id != 0) return FALSE;
  switch (message) {
    case WM_HOTKEY: {
      const HotKeyId action = static_cast<HotKeyId>(wparam);
      if (registered_.find(action) == registered_.end()) return FALSE;
      if (AcceptPress(action)) OnHotKey(action, GetActionHotKey(action));
      result = 0;
      return TRUE;
    }
    case PrintScreenMessage: {
      const Settings::HotKeysInfo& settings = HotKeySettings();
      if (settings.ScreenshotsHotKeysEnabled.Get()) {
        if (wparam & 1) {
          if (settings.HandleWindowSnapshot.Get() && AcceptPress(WindowSnapshot))
            OnHotKey(WindowSnapshot, HotKey{MOD_ALT, VK_SNAPSHOT});
        } else if (wparam == 0) {
          if (settings.HandleDesktopSnapshot.Get() && AcceptPress(DesktopSnapshot))
            OnHotKey(DesktopSnapshot, HotKey{0, VK_SNAPSHOT});
        }
      }
      result = 0;
      return TRUE;
    }
    case WM_TIMER:
      if (!OnRetryTimer(static_cast<UINT_PTR>(wparam))) return FALSE;
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

bool HotKeyManager::OnRetryTimer(UINT_PTR id) {
  if (id != RetryTimer) return false;
  if (RegisterAll()) {
    Logging::WriteGuiLogLine("All hotkeys successfuly registred");
    ::KillTimer(window_, RetryTimer);
    return true;
  }
  // Another program holds the shortcuts for a while at log-on; its mutex says it still runs.
  const std::wstring name = MakeInstanceName(RetryMutexBase, true);
  if (const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())) {
    ::CloseHandle(mutex);
    Logging::WriteGuiLogLine("Retrying hotkeys registration");
  } else {
    Logging::WriteGuiLogLine("Hotkeys registration retrying is stopped");
    ::KillTimer(window_, RetryTimer);
  }
  return true;
}

void HotKeyManager::OnHotKey(HotKeyId action, const HotKey& hotKey) {
  bool handled = false;
  for (Delegate* delegate : std::set<Delegate*>(delegates_)) {
    if (delegate->HandleHotKey(action, hotKey)) {
      handled = true;
      break;
    }
  }
  if (!handled) {
    for (const Fallback& fallback : Fallbacks) {
      if (fallback.action != action) continue;
      ::SendMessageW(window_, WM_COMMAND, static_cast<WPARAM>(fallback.command), 0);
      break;
    }
  }
  if (action >= CaptureRegion && action <= CreateNewNote) UiEvents::Count(20303 + action);
}

bool HotKeyManager::AcceptPress(HotKeyId action) {
  const DWORD now = Now();
  for (auto it = recent_presses_.begin(); it != recent_presses_.end();) {
    // Unsigned: right across the tick count's wrap.
    if (static_cast<DWORD>(now - it->second) > RepeatWindow)
      it = recent_presses_.erase(it);
    else
      ++it;
  }
  const bool accepted = recent_presses_.find(action) == recent_presses_.end();
  recent_presses_[action] = now;
  return accepted;
}

HotKey HotKeyManager::GetActionHotKey(HotKeyId action) {
  const Settings::HotKeysInfo& settings = HotKeySettings();
  switch (action) {
    case CaptureRegion:
      return settings.CaptureRegion.Get();
    case CaptureAndPublish:
      return settings.CaptureAndPublish.Get();
    case CaptureFullScreen:
      return settings.CaptureFullScreen.Get();
    case CaptureWindow:
      return settings.CaptureWindow.Get();
    case OpenNotes:
      return settings.OpenNotes.Get();
    case CreateNewNote:
      return settings.CreateNewNote.Get();
    default:
      return HotKey{};
  }
}

std::wstring HotKeyManager::GetHotKeyText(int commandId) const {
  std::wstring text;
  for (Delegate* delegate : delegates_)
    if (delegate->GetCommandHotKeyText(commandId, text)) return text;
  for (const Fallback& fallback : Fallbacks) {
    if (fallback.command != commandId) continue;
    // A shortcut whose registration failed shows no text.
    const auto held = registered_.find(fallback.action);
    return held == registered_.end() ? std::wstring() : HotKeys::GetText(held->second);
  }
  return std::wstring();
}

void HotKeyManager::OnSettingsChanged(Settings::Change change) {
  if (change == Settings::Change::HotKeysChanged) RegisterAll();
}

void HotKeyManager::AddDelegate(Delegate* delegate) {
  if (delegate) delegates_.insert(delegate);
}

void HotKeyManager::RemoveDelegate(Delegate* delegate) { delegates_.erase(delegate); }
