#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/ui/dialogs/multi_selector_dlg.hpp"
#include "win/SarvelUploader/ui/dialogs/progress_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>


namespace {

const int OkText = 35153;

std::vector<boost::weak_ptr<QrTaskDialog::Dialog>>& OpenDialogs() {
  static std::vector<boost::weak_ptr<QrTaskDialog::Dialog>> open;
  return open;
}

}  // namespace

namespace ModelessDialogs {

void Show(const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) { Show(nullptr, dialog); }

void Show(HWND owner, const boost::shared_ptr<QrTaskDialog::Dialog>& dialog) {
  if (!dialog) return;
  if (owner && !::IsWindow(owner)) owner = nullptr;
  const HWND window = QrTaskDialog::ShowModeless(owner, dialog);
  if (!window) return;
  Util::BringWindowToFront(window);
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
  Clear();
}

void Clear() { OpenDialogs().clear(); }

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

boost::shared_ptr<Uploader::IProgressDialog> COperationDialogs::MakeProgressDialog() {
  return boost::make_shared<CProgressDialog>();
}

Uploader::ChosenFiles COperationDialogs::ChooseFilesToUpload(const std::wstring& title, HWND owner) {
  Uploader::ChosenFiles result;
  CMultiSelectorDlg dialog(owner, title);
  result.confirmed = dialog.Run(result.paths);
  return result;
}
