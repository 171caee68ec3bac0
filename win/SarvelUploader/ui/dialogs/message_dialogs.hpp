#pragma once
// The program's message dialogs: a caption, a text and one close button,
// shown modally over an owner, all texts by their ids.
#include "win/SarvelUploader/services/holder_dialogs.hpp"

#include <windows.h>

namespace MessageDialogs {

// The id of the dialog's one button.
constexpr int CloseButtonId = 1;

// Modal over the owner; returns when the user closed it.
void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner);

// What the program registers for the service holder.
class HolderDialogs : public Uploader::IHolderDialogs {
public:
  void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) override {
    MessageDialogs::ShowMessage(title_id, text_id, button_text_id, owner);
  }
};

}  // namespace MessageDialogs
