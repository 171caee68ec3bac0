#include "win/SarvelUploader/ui/dialogs/sync_dialogs.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <boost/filesystem/path.hpp>

#include <objbase.h>
#include <shlobj.h>

namespace {

using sarvel::core::detail::utf8_to_wide;

std::wstring PathOfItem(LPCITEMIDLIST item) {
  wchar_t path[MAX_PATH] = {};
  if (!item || !::SHGetPathFromIDListW(item, path)) return std::wstring();
  return path;
}

}  // namespace

namespace MessageDialogs {

int AskMoveUnsyncedFiles(bool some_not_synced, HWND owner) {
  const std::vector<QrTaskDialog::Button> buttons = {{MoveButtonId, 35173, 1, 0, 0}, {OkButtonId, 35153, 0, 0, 0}};
  const auto dialog = QrTaskDialog::MakeWithButtons(Localization::GetString(35175),
                                                    Localization::GetString(some_not_synced ? 35162 : 35174), nullptr,
                                                    buttons);
  return QrTaskDialog::RunModal(owner, dialog).buttonId;
}

void ShowMoveFailed(HWND owner) {
  const std::vector<QrTaskDialog::Button> buttons = {{OkButtonId, 35137, 1, 0, 0}};
  const auto dialog =
      QrTaskDialog::MakeWithButtons(Localization::GetString(35177), Localization::GetString(35176), nullptr, buttons);
  QrTaskDialog::RunModal(owner, dialog);
}

}  // namespace MessageDialogs

bool FolderBrowser::IsForbidden(const std::wstring& folder) const {
  if (folder.empty()) return false;
  for (const std::wstring& forbidden : forbidden_)
    if (!forbidden.empty() && PathUtils::GetRelativePath(forbidden, folder)) return true;
  return false;
}

int CALLBACK FolderBrowser::Callback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
  auto* self = reinterpret_cast<FolderBrowser*>(data);
  if (message == BFFM_INITIALIZED && self->initial_folder_ >= 0) {
    LPITEMIDLIST initial = nullptr;
    if (SUCCEEDED(::SHGetSpecialFolderLocation(window, self->initial_folder_, &initial)) && initial) {
      ::SendMessageW(window, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(initial));
      ::CoTaskMemFree(initial);
    }
  } else if (message == BFFM_SELCHANGED) {
    const std::wstring path = PathOfItem(reinterpret_cast<LPCITEMIDLIST>(lparam));
    ::SendMessageW(window, BFFM_ENABLEOK, 0, !path.empty() && !self->IsForbidden(path) ? 1 : 0);
  }
  return 0;
}

int FolderBrowser::DoModal(HWND owner) {
  // The new dialog style needs COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info = {};
  info.hwndOwner = owner ? owner : owner_;
  info.lpszTitle = title_.empty() ? nullptr : title_.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &FolderBrowser::Callback;
  info.lParam = reinterpret_cast<LPARAM>(this);
  LPITEMIDLIST chosen = ::SHBrowseForFolderW(&info);
  const std::wstring path = PathOfItem(chosen);
  if (chosen) ::CoTaskMemFree(chosen);
  if (SUCCEEDED(com)) ::CoUninitialize();
  // A forbidden choice that slipped through (typed, or a shell that ignores the disabled OK) is no choice.
  if (path.empty() || IsForbidden(path)) return 0;
  path_ = path;
  return 1;
}

std::uint32_t ConflictAnswer(int pressed, bool check_box_offered, bool ticked) {
  std::uint32_t answer = 0;
  switch (pressed) {
    case ConflictCancelId: answer = 1; break;
    case ConflictOverwriteId: answer = 2; break;
    case ConflictKeepBothId: answer = 4; break;
    default: break;
  }
  if (check_box_offered && ticked) answer |= 8;
  return answer;
}

std::wstring ConflictText(const std::string& cloud_path) {
  const std::string parent = PathUtils::GetCloudParent(cloud_path);
  const std::wstring folder = parent.empty()
                                  ? Localization::GetString(35157)
                                  : LocalizedText(35158).Arg(L"folder_name", utf8_to_wide(PathUtils::GetCloudName(parent))).Str();
  return LocalizedText(35156)
      .Arg(L"file_name", utf8_to_wide(PathUtils::GetCloudName(cloud_path)))
      .Arg(L"folder_name", folder)
      .Str();
}

boost::shared_ptr<QrTaskDialog::Dialog> ShowConflictDialog(bool repeat_check_box, const std::string& cloud_path,
                                                           const std::function<void(std::uint32_t)>& result) {
  const std::vector<QrTaskDialog::Button> buttons = {
      {ConflictCancelId, 35139, 0, 0, 0}, {ConflictKeepBothId, 35142, 0, 0, 0}, {ConflictOverwriteId, 35141, 1, 0, 0}};
  const auto dialog = QrTaskDialog::MakeWithButtons(
      std::wstring(), ConflictText(cloud_path),
      [repeat_check_box, result](const boost::shared_ptr<QrTaskDialog::Dialog>&, int pressed, bool checked) {
        if (result) result(ConflictAnswer(pressed, repeat_check_box, checked));
      },
      buttons);
  if (repeat_check_box) QrTaskDialog::SetCheckBox(Localization::GetString(35159), false, dialog, 0);
  ModelessDialogs::Show(dialog);
  if (!Util::IsWindowAlive(dialog)) return boost::shared_ptr<QrTaskDialog::Dialog>();
  return dialog;
}
