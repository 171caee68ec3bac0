#pragma once
// The system's open and save dialogs in the explorer style, with our object
// as the hook: the hook's procedure reaches the object through a thunk and
// the dialog's notifications go to handlers the object overrides.
#include <windows.h>
#include <commdlg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atl_dialog.hpp"

namespace WTL {

// Callers and the system rely on the full record (the system takes the size
// field as the record's version).
static_assert(sizeof(void*) != 4 || sizeof(OPENFILENAMEW) == 88, "OPENFILENAMEW is 88 bytes on 32-bit Windows");

// The text of the file-name box into the file buffer, the buffer grown first
// to hold it and the dialog's own answer (folder and every name); the storage
// keeps a grown buffer.
void CopySelectionToFileBuffer(HWND hWndFileDialog, OPENFILENAMEW& ofn, std::vector<WCHAR>& storage);

// The full paths a multi-select result names: one full path, or the folder
// followed by the names, each ended by a null and the whole by two.
std::vector<std::wstring> SplitFileBuffer(LPCWSTR buffer, DWORD nMaxFile);

// The hook's handlers, overridden in T: OnInitDone, OnFolderChange,
// OnSelChange, OnTypeChange, OnHelp, OnFileOK (FALSE keeps the dialog open),
// OnShareViolation (an OFN_SHARE* answer), OnIncludeItem (FALSE hides the item).
template <class T>
class CFileDialogImpl : public ATL::CDialogImplBaseT<ATL::CWindow> {
public:
  OPENFILENAMEW m_ofn;
  BOOL m_bOpenFileDialog;
  WCHAR m_szFileTitle[_MAX_FNAME];
  WCHAR m_szFileName[_MAX_PATH];

  // The filter is the system's list of pairs, each text ended by a null and the list by two.
  explicit CFileDialogImpl(BOOL bOpenFileDialog, LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                           DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR lpszFilter = nullptr,
                           HWND hWndParent = nullptr)
      : m_bOpenFileDialog(bOpenFileDialog) {
    std::memset(&m_ofn, 0, sizeof(m_ofn));
    m_szFileTitle[0] = L'\0';
    m_szFileName[0] = L'\0';
    if (lpszFileName) ::lstrcpynW(m_szFileName, lpszFileName, _MAX_PATH);
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.hwndOwner = hWndParent;
    m_ofn.hInstance = ATL::AtlModuleInstance();
    m_ofn.lpstrFilter = lpszFilter;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = _MAX_PATH;
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = _MAX_FNAME;
    m_ofn.lpstrDefExt = lpszDefExt;
    m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    m_ofn.lpfnHook = T::StartHookProc;
    // The hook finds its object here.
    m_ofn.lCustData = reinterpret_cast<LPARAM>(static_cast<CFileDialogImpl*>(this));
  }

  // IDOK or IDCANCEL (CommDlgExtendedError tells a failure from a cancel);
  // -1 when no thunk can be made (ERROR_OUTOFMEMORY).
  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow()) {
    if (m_hWnd) {
      ::SetLastError(ERROR_ALREADY_EXISTS);
      return -1;
    }
    if (!m_ofn.hwndOwner) m_ofn.hwndOwner = hWndParent;
    if ((m_ofn.Flags & OFN_ENABLEHOOK) &&
        !m_thunk.InitDialog(GetDialogProc(), static_cast<ATL::CDialogImplBaseT<ATL::CWindow>*>(this))) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return -1;
    }
    BOOL ok = m_bOpenFileDialog ? ::GetOpenFileNameW(&m_ofn) : ::GetSaveFileNameW(&m_ofn);
    return ok ? IDOK : IDCANCEL;
  }

  // The object comes with WM_INITDIALOG (the record's lCustData); what comes
  // before it gets the default processing.
  static UINT_PTR CALLBACK StartHookProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_INITDIALOG || !lParam) return FALSE;
    auto* pThis = reinterpret_cast<CFileDialogImpl*>(reinterpret_cast<LPOPENFILENAMEW>(lParam)->lCustData);
    if (!pThis || pThis->m_hWnd) return FALSE;
    DLGPROC pProc = pThis->m_thunk.GetDLGPROC();
    if (!pProc) return FALSE;
    pThis->m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(pProc));
    return static_cast<UINT_PTR>(pProc(hWnd, uMsg, wParam, lParam));
  }

  // The explorer-style dialog is the hook window's parent; the CDM_ messages go to it.
  HWND GetFileDialogWindow() const { return ::GetParent(m_hWnd); }
  // Lengths in characters with the terminating null, or negative on failure.
  int GetFilePath(LPWSTR lpstrFilePath, int nLength) const { return ToDialog(CDM_GETFILEPATH, nLength, lpstrFilePath); }
  int GetFolderPath(LPWSTR lpstrFolderPath, int nLength) const { return ToDialog(CDM_GETFOLDERPATH, nLength, lpstrFolderPath); }
  // Bytes of the folder's item identifier list.
  int GetFolderIDList(LPVOID lpBuff, int nLength) const { return ToDialog(CDM_GETFOLDERIDLIST, nLength, lpBuff); }
  void SetControlText(int nCtrlID, LPCWSTR lpstrText) {
    ::SendMessageW(GetFileDialogWindow(), CDM_SETCONTROLTEXT, nCtrlID, reinterpret_cast<LPARAM>(lpstrText));
  }
  void HideControl(int nCtrlID) { ::SendMessageW(GetFileDialogWindow(), CDM_HIDECONTROL, nCtrlID, 0); }

  BEGIN_MSG_MAP(CFileDialogImpl)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnNotify(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& bHandled) {
    auto* pon = reinterpret_cast<LPOFNOTIFYW>(lParam);
    T* pT = static_cast<T*>(this);
    switch (pon ? pon->hdr.code : 0) {
      case CDN_INITDONE:
        pT->OnInitDone(pon);
        return 0;
      case CDN_FOLDERCHANGE:
        pT->OnFolderChange(pon);
        return 0;
      case CDN_SELCHANGE:
        pT->OnSelChange(pon);
        return 0;
      case CDN_TYPECHANGE:
        pT->OnTypeChange(pon);
        return 0;
      case CDN_HELP:
        pT->OnHelp(pon);
        return 0;
      case CDN_FILEOK:
        // Nonzero keeps the dialog open.
        return pT->OnFileOK(pon) ? 0 : 1;
      case CDN_SHAREVIOLATION:
        return pT->OnShareViolation(pon);
      case CDN_INCLUDEITEM:
        return pT->OnIncludeItem(reinterpret_cast<LPOFNOTIFYEXW>(lParam));
      default:
        bHandled = FALSE;
        return 0;
    }
  }

  void OnInitDone(LPOFNOTIFYW /*lpon*/) {}
  void OnFolderChange(LPOFNOTIFYW /*lpon*/) {}
  void OnSelChange(LPOFNOTIFYW /*lpon*/) {}
  void OnTypeChange(LPOFNOTIFYW /*lpon*/) {}
  void OnHelp(LPOFNOTIFYW /*lpon*/) {}
  BOOL OnFileOK(LPOFNOTIFYW /*lpon*/) { return TRUE; }
  int OnShareViolation(LPOFNOTIFYW /*lpon*/) { return 0; }
  BOOL OnIncludeItem(LPOFNOTIFYEXW /*lponex*/) { return TRUE; }

private:
  int ToDialog(UINT msg, int n, LPVOID p) const {
    return static_cast<int>(::SendMessageW(GetFileDialogWindow(), msg, n, reinterpret_cast<LPARAM>(p)));
  }
};

// An open dialog for several files. The fixed buffer holds few long names, so
// each selection change grows it to what the selection needs; an override of
// OnSelChange calls this one first.
template <class T>
class CMultiFileDialogImpl : public CFileDialogImpl<T> {
public:
  explicit CMultiFileDialogImpl(LPCWSTR lpszDefExt = nullptr, LPCWSTR lpszFileName = nullptr,
                                DWORD dwFlags = OFN_HIDEREADONLY, LPCWSTR lpszFilter = nullptr,
                                HWND hWndParent = nullptr)
      : CFileDialogImpl<T>(TRUE, lpszDefExt, lpszFileName, dwFlags | OFN_ALLOWMULTISELECT, lpszFilter, hWndParent) {}

  void OnSelChange(LPOFNOTIFYW /*lpon*/) {
    CopySelectionToFileBuffer(this->GetFileDialogWindow(), this->m_ofn, m_grownFile);
  }

  // The full paths of the files chosen, after DoModal answered IDOK.
  std::vector<std::wstring> GetPathNames() const { return SplitFileBuffer(this->m_ofn.lpstrFile, this->m_ofn.nMaxFile); }

private:
  std::vector<WCHAR> m_grownFile;
};

}  // namespace WTL
