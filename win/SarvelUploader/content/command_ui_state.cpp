#include "win/SarvelUploader/content/command_ui_state.hpp"

CommandUIState::CommandUIState() {
  // Answering windows append without reallocating in the common case.
  accelerators.reserve(4);
}

CommandUIState::~CommandUIState() {
  accelerators.clear();
  enabled = boost::none;
}
