#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>

#include <commdlg.h>

namespace {

const int OkText = 35153;
const int CloseText = 35137;
const int GoToCopyText = 35138;
const int FileExistsText = 35170;
const int FolderExistsText = 35171;
const int FileSlashText = 35184;
const int FolderSlashText = 35185;
const int SaveFailedText = 35161;

std::vector<boost::weak_ptr<QrTaskDialog::Dialog>>& OpenDialogs() {
  static std::vector<boost::weak_ptr<QrTaskDialog::Dialog>> open;
  return open;
}

}  // namespace

namespace ModelessDialogs {

void Show(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  if (!QrTaskDialog::ShowModeless(nullptr, dialog)) return;
  auto& open = OpenDialogs();
  open.erase(std::remove_if(open.begin(), open.end(),
                            [](const boost::weak_ptr<QrTaskDialog::Dialog>& d) { return !Util::IsWindowAlive(d.lock()); }),
             open.end());
  open.push_back(dialog);
}

std::vector<boost::shared_ptr<QrTaskDialog::Dialog>> GetOpen() {
  std::vector<boost::shared_ptr<QrTaskDialog::Dialog>> alive;
  for (const auto& weak : OpenDialogs())
    if (const auto dialog = weak.lock())
      if (Util::IsWindowAlive(dialog)) alive.push_back(dialog);
  return alive;
}

namespace {

std::vector<HWND>& OtherWindows() {
  static std::vector<HWND> windows;
  return windows;
}

}  // namespace

HWND GetCurrentWindow() {
  auto& others = OtherWindows();
  others.erase(std::remove_if(others.begin(), others.end(), [](HWND window) { return !::IsWindow(window); }),
               others.end());
  if (!others.empty()) return others.back();
  const auto open = GetOpen();
  return open.empty() ? nullptr : open.back()->m_hWnd;
}

bool BringCurrentToFront() {
  const HWND window = GetCurrentWindow();
  if (!window) return false;
  Util::BringWindowToFront(window);
  return true;
}

void DestroyAll() {
  for (const auto& dialog : GetOpen()) ::DestroyWindow(dialog->m_hWnd);
  for (HWND window : OtherWindows())
    if (::IsWindow(window)) ::DestroyWindow(window);
  OtherWindows().clear();
}

void AddWindow(HWND window) {
  if (window) OtherWindows().push_back(window);
}

}  // namespace ModelessDialogs

boost::shared_ptr<QrTaskDialog::Dialog> ShowModelessMessage(const std::wstring& text) {
  QrTaskDialog::Button ok;
  ok.id = 1;
  ok.textId = OkText;
  ok.isDefault = true;
  const auto dialog = QrTaskDialog::MakeWithButtons(std::wstring(), text, nullptr, {ok});
  ModelessDialogs::Show(dialog);
  return dialog;
}

boost::shared_ptr<QrTaskDialog::Dialog> ShowItemExistsMessage(const std::wstring& name, bool is_folder) {
  return ShowModelessMessage(LocalizedText(is_folder ? FolderExistsText : FileExistsText).Arg(L"object_name", name).Str());
}

void ShowNameWithSlashError(bool is_folder) {
  QrTaskDialog::Button close;
  close.id = 1;
  close.textId = CloseText;
  close.isDefault = true;
  const auto dialog = QrTaskDialog::MakeWithButtons(
      std::wstring(), Localization::GetString(is_folder ? FolderSlashText : FileSlashText), nullptr, {close});
  QrTaskDialog::RunModal(nullptr, dialog);
}

bool AskGoToLocalCopy(const std::wstring& file_name) {
  QrTaskDialog::Button go;
  go.id = 1;
  go.textId = GoToCopyText;
  go.isDefault = true;
  QrTaskDialog::Button close;
  close.id = 2;
  close.textId = CloseText;
  const auto dialog = QrTaskDialog::MakeWithButtons(
      std::wstring(), LocalizedText(SaveFailedText).Arg(L"file_name", file_name).Str(), nullptr, {go, close});
  return QrTaskDialog::RunModal(nullptr, dialog).buttonId == 1;
}

bool CMultiSelectorDlg::DoModal(std::vector<std::wstring>& chosen) {
  std::vector<wchar_t> names(260 * 64, L'\0');
  std::vector<wchar_t> title_buffer(256, L'\0');
  OPENFILENAMEW request = {};
  request.lStructSize = sizeof(request);
  request.hwndOwner = owner_;
  request.lpstrFile = names.data();
  request.nMaxFile = static_cast<DWORD>(names.size());
  request.lpstrFileTitle = title_buffer.data();
  request.nMaxFileTitle = static_cast<DWORD>(title_buffer.size());
  request.lpstrTitle = title_.c_str();
  request.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_ENABLESIZING | OFN_HIDEREADONLY;
  if (!::GetOpenFileNameW(&request)) return false;
  // One name: the whole path; several: the folder, then each name.
  const wchar_t* at = names.data();
  const std::wstring first = at;
  at += first.size() + 1;
  if (*at == L'\0') {
    chosen.push_back(first);
    return true;
  }
  for (; *at != L'\0'; at += wcslen(at) + 1) chosen.push_back(first + L"\\" + at);
  return true;
}

boost::shared_ptr<Uploader::IProgressDialog> COperationDialogs::MakeProgressDialog() {
  return boost::make_shared<CProgressDialog>();
}

Uploader::ChosenFiles COperationDialogs::ChooseFilesToUpload(const std::wstring& title, HWND owner) {
  Uploader::ChosenFiles result;
  CMultiSelectorDlg dialog(title, owner);
  result.confirmed = dialog.DoModal(result.paths);
  return result;
}
