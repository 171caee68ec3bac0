#pragma once
// The program's fixed questions and notices: one function per situation,
// each a task dialog built from its string ids, answering its caller in the
// simplest form the caller needs.
#include "win/SarvelUploader/services/holder_dialogs.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

namespace QrTaskDialog {
class Dialog;
}

namespace MessageDialogs {

// The id of the one button of ShowMessage.
constexpr int CloseButtonId = 1;

// AskAboutUnremovedFiles' buttons.
constexpr int MoveButtonId = 6;
constexpr int OkButtonId = 1;
// AskKeepSyncAllFiles' "Continue".
constexpr int ContinueButtonId = 11;
// ShowQuickAccessWarning's "Configure".
constexpr int ConfigureButtonId = 22564;

// The overwrite conflict's buttons and answer bits.
constexpr int ConflictCancelId = 2;
constexpr int ConflictOverwriteId = 22561;
constexpr int ConflictKeepBothId = 22562;
constexpr std::uint32_t ConflictCancelBit = 1;
constexpr std::uint32_t ConflictOverwriteBit = 2;
constexpr std::uint32_t ConflictKeepBothBit = 4;
constexpr std::uint32_t ConflictRepeatBit = 8;

// Modal over the owner; returns when the user closed it.
void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner);

// True when "Go to the file copy on your computer" was pressed.
bool ShowSaveChangesFailed(const std::wstring& file_name);
// Shows nothing while the hot-key settings' warning is off; a ticked
// "Don't warn me again" turns it off.
void ShowHotKeyConflictWarning(HWND owner);
// True for OK.
bool ConfirmResetSettings(HWND owner);
// The pressed id: MoveButtonId, OkButtonId, 2 when closed, 0 when no window could be made.
int AskAboutUnremovedFiles(bool not_synced, HWND owner);
void ShowMoveFailed(HWND owner);
void ShowPublicLinkFailed();
void ShowSlashInNameError(bool is_folder);
// True for "Continue".
bool AskKeepSyncAllFiles(HWND owner);
// Modeless without owner; the answer bits come later through the callback
// (required). Null when no window could be made.
boost::shared_ptr<QrTaskDialog::Dialog> ShowOverwriteConflict(const std::string& cloud_path, bool several,
                                                              const std::function<void(std::uint32_t)>& callback);
// Modeless without owner, one "OK".
boost::shared_ptr<QrTaskDialog::Dialog> ShowNameExists(const std::wstring& name, bool is_folder);
// The caller's name starts its log lines; "Configure" opens the preferences on General.
void ShowQuickAccessWarning(HWND owner, const std::wstring& caller_name);

// The overwrite conflict's question for a cloud path.
std::wstring OverwriteConflictText(const std::string& cloud_path);

// What the program registers for the service holder.
class HolderDialogs : public Uploader::IHolderDialogs {
public:
  void ShowMessage(int title_id, int text_id, int button_text_id, HWND owner) override {
    MessageDialogs::ShowMessage(title_id, text_id, button_text_id, owner);
  }
};

}  // namespace MessageDialogs

// The answer bits of a pressed conflict button: cancel also for the close
// box, nothing for an unknown id; the repeat bit only where the box was offered.
std::uint32_t ConflictAnswer(int pressed, bool check_box_offered, bool ticked);
