#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

namespace MessageDialogs {

void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) {
  QrTaskDialog::Button close;
  close.id = CloseButtonId;
  close.textId = button_text_id;
  close.isDefault = true;
  const auto dialog =
      QrTaskDialog::MakeWithButtons(Localization::GetString(title_id), Localization::GetString(text_id), nullptr, {close});
  QrTaskDialog::RunModal(owner, dialog);
}

}  // namespace MessageDialogs
