#pragma once
// The frame's screenshot shortcuts. For now no shortcut is registered: every
// registration answers success, no command has a shortcut text and the map
// handles nothing.
#include <windows.h>

#include <string>
#include <vector>

class HotKeyManager {
public:
  // Told of the shortcuts' presses.
  class Delegate {
  public:
    virtual ~Delegate() = default;
  };

  void SetWindow(HWND window) { window_ = window; }
  HWND GetWindow() const { return window_; }
  bool RegisterAll() { return true; }
  // The shortcut's text for a menu command; empty when it has none.
  std::wstring GetHotKeyText(int /*command_id*/) const { return std::wstring(); }
  void AddDelegate(Delegate* delegate);
  void RemoveDelegate(Delegate* delegate);
  bool ProcessWindowMessage(HWND /*window*/, UINT /*message*/, WPARAM /*wparam*/, LPARAM /*lparam*/,
                            LRESULT& /*result*/, DWORD /*map_id*/ = 0) {
    return false;
  }
  const std::vector<Delegate*>& Delegates() const { return delegates_; }

private:
  HWND window_ = nullptr;
  std::vector<Delegate*> delegates_;
};
