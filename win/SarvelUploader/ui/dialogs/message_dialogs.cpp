#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"

namespace MessageDialogs {

void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) {
  QrTaskDialog::Button close;
  close.id = CloseButtonId;
  close.text_id = button_text_id;
  close.is_default = 1;
  const auto dialog = QrTaskDialog::MakeWithButtons({close}, Localization::GetString(text_id),
                                                    Localization::GetString(title_id), std::function<void()>());
  QrTaskDialog::RunModal(dialog, owner);
}

}  // namespace MessageDialogs
