#pragma once
// The open-file dialog that lets the user pick files and folders in one go:
// its OK is taken over, reads the items selected in the dialog's file list,
// joins them with the folder shown and ends the dialog.
#include "platform/wtl_filedialog.hpp"

#include <string>
#include <vector>

#include <windows.h>

class IMultiSelectorHelper {
public:
  virtual void SetSelectedPaths(const std::vector<std::wstring>& paths) = 0;

protected:
  ~IMultiSelectorHelper() = default;
};

class CMultiSelectorDlg : public WTL::CMultiFileDialogImpl<CMultiSelectorDlg>, public IMultiSelectorHelper {
public:
  CMultiSelectorDlg(HWND owner, const std::wstring& title);
  ~CMultiSelectorDlg() override;

  // False when cancelled; else the chosen paths in the list's order.
  bool Run(std::vector<std::wstring>& chosen);

  void SetSelectedPaths(const std::vector<std::wstring>& paths) override { collected_ = paths; }
  std::vector<std::wstring> GetSelectedPaths() const;

  // The texts of the selected items of the dialog's file list (its first
  // "SysListView32"); names that would leave the folder are left out.
  static std::vector<std::wstring> GetListSelection(HWND file_dialog);
  // The collected paths with the full names the file-name box holds where
  // the list's texts lack an extension.
  static std::vector<std::wstring> ApplyTypedNames(std::vector<std::wstring> collected, const std::wstring& box_text);

  void OnInitDone(LPOFNOTIFYW notify);

private:
  static INT_PTR CALLBACK ParentDlgProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::vector<std::wstring> collected_;
  HWND file_dialog_ = nullptr;
  std::wstring title_;
};
