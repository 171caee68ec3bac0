#include "win/SarvelUploader/ui/dialogs/message_dialogs.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <vector>

namespace MessageDialogs {

namespace {

using sarvel::core::detail::utf8_to_wide;
using sarvel::core::detail::wide_to_utf8;

// Every button here is measured with the same extra room and sits right-aligned.
constexpr int ExtraWidth = 50;

QrTaskDialog::Button MakeButton(int id, int text_id, bool is_default = false) {
  QrTaskDialog::Button button;
  button.id = id;
  button.textId = text_id;
  button.isDefault = is_default;
  button.extraWidth = ExtraWidth;
  return button;
}

std::wstring Text(int id) { return id ? Localization::GetString(id) : std::wstring(); }

boost::shared_ptr<QrTaskDialog::Dialog> Build(const std::vector<QrTaskDialog::Button>& buttons,
                                              const std::wstring& main_instruction, const std::wstring& content,
                                              bool tab_order = false, bool no_window_icon = false) {
  return QrTaskDialog::Make(buttons, main_instruction, content, tab_order, no_window_icon ? WS_EX_DLGMODALFRAME : 0);
}

int Run(HWND owner, const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  return QrTaskDialog::RunModal(owner, dialog).buttonId;
}

void Log(const std::wstring& caller_name, const char* what) {
  Logging::WriteGuiLogLine(wide_to_utf8(caller_name) + what);
}

}  // namespace

void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) {
  const auto dialog = QrTaskDialog::MakeWithButtons(Localization::GetString(title_id), Localization::GetString(text_id),
                                                    nullptr, {MakeButton(CloseButtonId, button_text_id, true)});
  QrTaskDialog::RunModal(owner, dialog);
}

bool ShowSaveChangesFailed(const std::wstring& file_name) {
  const auto dialog = Build({MakeButton(1, 35138, true), MakeButton(2, 35137)}, std::wstring(),
                            LocalizedText(35161).Arg(L"file_name", file_name).Str(), true);
  dialog->SetIcon(614);
  return Run(nullptr, dialog) == 1;
}

void ShowHotKeyConflictWarning(HWND owner) {
  auto& hot_keys = Settings::SettingsManager::Instance().HotKeys;
  if (!hot_keys.ShowHotKeyRegFailureWarning.Get()) return;
  const auto dialog = Build({MakeButton(1, 35137, true)}, Text(38195), std::wstring());
  QrTaskDialog::SetCheckBox(Text(35172), false, dialog, 0);
  dialog->SetIcon(2613);
  const QrTaskDialog::Result result = QrTaskDialog::RunModal(owner, dialog);
  // Assign tells the section, which saves the change with the others.
  if (result.checked && hot_keys.ShowHotKeyRegFailureWarning.Get()) hot_keys.ShowHotKeyRegFailureWarning.Assign(false);
}

bool ConfirmResetSettings(HWND owner) {
  return Run(owner, Build({MakeButton(2, 35139), MakeButton(1, 35153, true)}, Text(35187), Text(35186))) == 1;
}

int AskAboutUnremovedFiles(bool not_synced, HWND owner) {
  return Run(owner, Build({MakeButton(MoveButtonId, 35173), MakeButton(OkButtonId, 35153, true)}, Text(35175),
                          Text(not_synced ? 35162 : 35174)));
}

void ShowMoveFailed(HWND owner) { Run(owner, Build({MakeButton(1, 35137, true)}, Text(35177), Text(35176))); }

void ShowPublicLinkFailed() { Run(nullptr, Build({MakeButton(1, 35137, true)}, Text(35179), Text(35178))); }

void ShowSlashInNameError(bool is_folder) {
  Run(nullptr, Build({MakeButton(1, 35137, true)}, Text(is_folder ? 35185 : 35184), std::wstring()));
}

bool AskKeepSyncAllFiles(HWND owner) {
  const auto dialog = Build({MakeButton(2, 39111, true), MakeButton(ContinueButtonId, 39113)}, std::wstring(),
                            Text(39114), true, true);
  return Run(owner, dialog) == ContinueButtonId;
}

std::wstring OverwriteConflictText(const std::string& cloud_path) {
  const std::string parent = PathUtils::GetCloudParent(cloud_path);
  const std::wstring folder =
      parent.empty() ? Text(35157) : LocalizedText(35158).Arg(L"folder_name", utf8_to_wide(parent)).Str();
  return LocalizedText(35156)
      .Arg(L"folder_name", folder)
      .Arg(L"file_name", utf8_to_wide(PathUtils::GetCloudName(cloud_path)))
      .Str();
}

boost::shared_ptr<QrTaskDialog::Dialog> ShowOverwriteConflict(const std::string& cloud_path, bool several,
                                                              const std::function<void(std::uint32_t)>& callback) {
  const auto dialog =
      Build({MakeButton(ConflictCancelId, 35139), MakeButton(ConflictKeepBothId, 35142),
             MakeButton(ConflictOverwriteId, 35141, true)},
            OverwriteConflictText(cloud_path), std::wstring(), true);
  dialog->onClose = [several, callback](const boost::shared_ptr<QrTaskDialog::Dialog>&, int pressed, bool checked) {
    if (callback) callback(ConflictAnswer(pressed, several, checked));
  };
  if (several) QrTaskDialog::SetCheckBox(Text(35159), false, dialog, 0);
  ModelessDialogs::Show(nullptr, dialog);
  if (!Util::IsWindowAlive(dialog)) return boost::shared_ptr<QrTaskDialog::Dialog>();
  return dialog;
}

boost::shared_ptr<QrTaskDialog::Dialog> ShowNameExists(const std::wstring& name, bool is_folder) {
  const auto dialog = Build({MakeButton(1, 35153, true)}, std::wstring(),
                            LocalizedText(is_folder ? 35171 : 35170).Arg(L"object_name", name).Str());
  ModelessDialogs::Show(nullptr, dialog);
  return dialog;
}

void ShowQuickAccessWarning(HWND owner, const std::wstring& caller_name) {
  const auto dialog = Build({MakeButton(ConfigureButtonId, 35234), MakeButton(1, 35153, true)}, Text(31284),
                            Text(35233), true);
  const SIZE picture = {2 * ::GetSystemMetrics(SM_CXSMICON), 2 * ::GetSystemMetrics(SM_CYSMICON)};
  dialog->SetImage(2010, 2016, picture);
  dialog->centerWindow = owner;
  UiEvents::Count(20436);
  Log(caller_name, "Quick Access Warning Dialog");
  switch (Run(owner, dialog)) {
    case ConfigureButtonId:
      UiEvents::Count(20437);
      Log(caller_name, "Quick Access Warning Dialog - Settings");
      Settings::SettingsManager::Instance().ShowSettingsDialog(0);
      break;
    case 1:
      UiEvents::Count(20478);
      Log(caller_name, "Quick Access Warning Dialog - Ok");
      break;
    default:
      UiEvents::Count(20479);
      Log(caller_name, "Quick Access Warning Dialog - Close");
      break;
  }
}

}  // namespace MessageDialogs

std::uint32_t ConflictAnswer(int pressed, bool check_box_offered, bool ticked) {
  std::uint32_t answer = 0;
  switch (pressed) {
    case MessageDialogs::ConflictCancelId: answer = MessageDialogs::ConflictCancelBit; break;
    case MessageDialogs::ConflictOverwriteId: answer = MessageDialogs::ConflictOverwriteBit; break;
    case MessageDialogs::ConflictKeepBothId: answer = MessageDialogs::ConflictKeepBothBit; break;
    default: break;
  }
  if (check_box_offered && ticked) answer |= MessageDialogs::ConflictRepeatBit;
  return answer;
}
