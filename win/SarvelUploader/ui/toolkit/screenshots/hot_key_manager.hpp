#pragma once
// The frame's global shortcuts: four screenshot actions, two notes actions and
// Print Screen (bare or with Alt, seen by the keyboard hook). Registered on
// the hidden frame's window as the hot-key settings say; each press goes to
// the delegates, else to the frame's menu command.
#include "platform/atl_window.hpp"
#include "win/SarvelUploader/settings/settings_base.hpp"
#include "win/SarvelUploader/ui/toolkit/hot_key.hpp"

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The id a shortcut is registered under and arrives with in WM_HOTKEY.
using HotKeyId = std::int32_t;

class HotKeyManager : public ATL::CMessageMap, public Settings::Listener {
public:
  enum : HotKeyId {
    CaptureRegion = 1,
    CaptureAndPublish = 2,
    CaptureFullScreen = 3,
    CaptureWindow = 4,
    DesktopSnapshot = 5,
    WindowSnapshot = 6,
    OpenNotes = 7,
    CreateNewNote = 8,
  };
  static constexpr UINT_PTR RetryTimer = 3015;
  static constexpr UINT RetryPeriod = 1000;
  static constexpr DWORD RepeatWindow = 500;
  // Posted by the keyboard hook: wParam Alt 1, Ctrl 2, Shift 4, Win 8.
  static constexpr UINT PrintScreenMessage = 0x800B;
  static const wchar_t RetryMutexBase[];

  class Delegate {
  public:
    // True when the delegate has handled the action.
    virtual bool HandleHotKey(HotKeyId action, const HotKey& hotKey) = 0;
    // True when the delegate answers for the command; the text may be empty.
    virtual bool GetCommandHotKeyText(int commandId, std::wstring& text) = 0;

  protected:
    ~Delegate() = default;
  };

  // The repeat guard's clock; tests put their own in place (null: GetTickCount).
  using TickSource = DWORD (*)();
  static void SetTickSource(TickSource source);

  HotKeyManager() = default;
  HotKeyManager(const HotKeyManager&) = delete;
  HotKeyManager& operator=(const HotKeyManager&) = delete;

  void SetWindow(HWND window) { window_ = window; }
  HWND GetWindow() const { return window_; }

  // Both groups as the settings say; true when neither failed.
  bool RegisterAll();
  bool RegisterGroup(bool enabled, const std::vector<HotKeyId>& actions);
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result,
                            DWORD map_id = 0) override;
  // Handled only for the retry timer.
  bool OnRetryTimer(UINT_PTR id);
  void OnHotKey(HotKeyId action, const HotKey& hotKey);
  // The repeat guard; also records the press.
  bool AcceptPress(HotKeyId action);
  static HotKey GetActionHotKey(HotKeyId action);
  // The shortcut's text for a menu command; empty when it has none.
  std::wstring GetHotKeyText(int commandId) const;
  void OnSettingsChanged(Settings::Change change) override;
  void AddDelegate(Delegate* delegate);
  void RemoveDelegate(Delegate* delegate);

  const std::map<HotKeyId, HotKey>& Registered() const { return registered_; }

private:
  HWND window_ = nullptr;
  std::map<HotKeyId, DWORD> recent_presses_;
  std::map<HotKeyId, HotKey> registered_;
  std::set<Delegate*> delegates_;
};
