#pragma once
// The dialogs the service holder shows live in the dialogs library, a layer
// above; the program (or a test) registers them here. Without them nothing
// is shown.
#include <windows.h>

namespace Uploader {

class IHolderDialogs {
public:
  virtual ~IHolderDialogs() = default;
  // A modal message with one close button, all texts by their ids.
  virtual void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) = 0;
};

// GUI thread only.
void SetHolderDialogs(IHolderDialogs* dialogs);
IHolderDialogs* GetHolderDialogs();

}  // namespace Uploader
