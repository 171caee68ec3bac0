#pragma once
// The answer to the command-state query: the asker sends message 0x8004 with
// the command id in wParam and this record's address in lParam; a window that
// knows the command fills it and returns 1. Lives on the GUI thread for the
// length of one question.
#include <boost/optional/optional.hpp>

#include <vector>

#include <windows.h>

// WM_APP + 4; wParam's low word is the command id.
constexpr UINT WM_COMMAND_UI_STATE = 0x8004;

struct CommandUIState {
  CommandUIState();
  ~CommandUIState();
  CommandUIState(const CommandUIState&) = delete;
  CommandUIState& operator=(const CommandUIState&) = delete;

  // The window whose menu is being updated; null for other askers.
  HWND window = nullptr;
  // Absent while no window answered: the command then counts as disabled.
  boost::optional<bool> enabled;
  bool checked = false;
  bool isDefault = false;
  // The first entry is the one shown beside the menu text.
  std::vector<ACCEL> accelerators;
};
