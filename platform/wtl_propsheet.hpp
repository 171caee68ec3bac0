#pragma once
// Property sheets and their pages. The sheet is the system's; our object takes
// its window over through a thunk once the sheet says it is initialized, and
// each page is a dialog from a template built in memory whose procedure
// reaches its object through a thunk, as other dialogs do.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/atl_dialog.hpp"

namespace WTL {

// The sheet's handle and the messages it takes.
class CPropertySheetWindow : public ATL::CWindow {
public:
  CPropertySheetWindow(HWND hWnd = nullptr) : CWindow(hWnd) {}
  CPropertySheetWindow& operator=(HWND hWnd) {
    m_hWnd = hWnd;
    return *this;
  }

  int GetPageCount() const;
  // The shown page, or null once the sheet has finished (OK or Cancel pressed).
  HWND GetActivePage() const { return reinterpret_cast<HWND>(SendMessage(PSM_GETCURRENTPAGEHWND)); }
  int GetActiveIndex() const { return HwndToIndex(GetActivePage()); }
  BOOL SetActivePage(int nPageIndex) { return static_cast<BOOL>(SendMessage(PSM_SETCURSEL, nPageIndex, 0)); }
  BOOL SetActivePage(HPROPSHEETPAGE hPage) {
    return static_cast<BOOL>(SendMessage(PSM_SETCURSEL, 0, reinterpret_cast<LPARAM>(hPage)));
  }
  void SetTitle(LPCWSTR lpszText, UINT nStyle = 0) { SendMessage(PSM_SETTITLEW, nStyle, reinterpret_cast<LPARAM>(lpszText)); }
  HWND GetTabControl() const { return reinterpret_cast<HWND>(SendMessage(PSM_GETTABCONTROL)); }
  // The sheet takes the page; the page is destroyed when it cannot be added.
  BOOL AddPage(HPROPSHEETPAGE hPage);
  void RemovePage(int nPageIndex) { SendMessage(PSM_REMOVEPAGE, nPageIndex, 0); }
  void RemovePage(HPROPSHEETPAGE hPage) { SendMessage(PSM_REMOVEPAGE, 0, reinterpret_cast<LPARAM>(hPage)); }
  BOOL PressButton(int nButton) { return static_cast<BOOL>(SendMessage(PSM_PRESSBUTTON, nButton, 0)); }
  BOOL Apply() { return static_cast<BOOL>(SendMessage(PSM_APPLY)); }
  void CancelToClose() { SendMessage(PSM_CANCELTOCLOSE); }
  void SetModified(HWND hWndPage, BOOL bChanged = TRUE) {
    SendMessage(bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(hWndPage), 0);
  }
  // A modeless sheet's keys go through this from the thread's message loop.
  BOOL IsDialogMessage(LPMSG lpMsg) { return static_cast<BOOL>(SendMessage(PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(lpMsg))); }
  int HwndToIndex(HWND hWndPage) const { return static_cast<int>(SendMessage(PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(hWndPage), 0)); }
  HWND IndexToHwnd(int nPageIndex) const { return reinterpret_cast<HWND>(SendMessage(PSM_INDEXTOHWND, nPageIndex, 0)); }
  int PageToIndex(HPROPSHEETPAGE hPage) const { return static_cast<int>(SendMessage(PSM_PAGETOINDEX, 0, reinterpret_cast<LPARAM>(hPage))); }
  HPROPSHEETPAGE IndexToPage(int nPageIndex) const {
    return reinterpret_cast<HPROPSHEETPAGE>(SendMessage(PSM_INDEXTOPAGE, nPageIndex, 0));
  }
};

// A sheet object: pages are gathered before the window exists and handed to
// it at creation; later ones go straight to the window.
template <class T, class TBase = CPropertySheetWindow>
class CPropertySheetImpl : public ATL::CWindowImplBaseT<TBase> {
public:
  PROPSHEETHEADERW m_psh;
  // Pages not yet handed to a sheet window; they are ours to destroy.
  std::vector<HPROPSHEETPAGE> m_arrPages;

  explicit CPropertySheetImpl(ATL::_U_STRINGorID title = static_cast<LPCWSTR>(nullptr), UINT uStartPage = 0,
                              HWND hWndParent = nullptr) {
    std::memset(&m_psh, 0, sizeof(m_psh));
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = PSH_USECALLBACK;
    m_psh.hInstance = ATL::AtlModuleInstance();
    m_psh.nStartPage = uStartPage;
    m_psh.hwndParent = hWndParent;
    m_psh.pfnCallback = T::PropSheetCallback;
    SetTitle(title);
  }

  ~CPropertySheetImpl() override {
    for (HPROPSHEETPAGE page : m_arrPages) ::DestroyPropertySheetPage(page);
  }

  // The callback the header names. Anyone who replaces it in m_psh calls this
  // one from theirs: at PSCB_INITIALIZED it attaches the object to its window.
  static int CALLBACK PropSheetCallback(HWND hWnd, UINT uMsg, LPARAM /*lParam*/) {
    if (uMsg == PSCB_INITIALIZED) {
      auto* pThis = static_cast<CPropertySheetImpl*>(ATL::AtlExtractCreateWndData());
      if (pThis) {
        pThis->m_bAwaitingWindow = false;
        if (pThis->SubclassWindow(hWnd)) static_cast<T*>(pThis)->OnSheetInitialized();
      }
    }
    return 0;
  }

  // Called once the object holds the sheet's window, before the sheet is shown.
  void OnSheetInitialized() {}

  // A modeless sheet; null when it cannot be made (ERROR_OUTOFMEMORY when no thunk could be).
  HWND Create(HWND hWndParent = nullptr) {
    m_psh.dwFlags |= PSH_MODELESS;
    m_psh.hwndParent = hWndParent;
    HWND hWnd = reinterpret_cast<HWND>(Start());
    if (hWnd && this->m_hWnd != hWnd) {
      // The window came without reaching its object: it would answer to nobody.
      ::DestroyWindow(hWnd);
      ::SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    return hWnd;
  }

  // -1 when the sheet cannot be made, else what PropertySheetW answers.
  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow()) {
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_MODELESS);
    m_psh.hwndParent = hWndParent;
    return Start();
  }

  BOOL AddPage(HPROPSHEETPAGE hPage) {
    if (!hPage) return FALSE;
    if (this->m_hWnd) return TBase::AddPage(hPage);
    m_arrPages.push_back(hPage);
    return TRUE;
  }
  BOOL AddPage(LPCPROPSHEETPAGEW pPage) { return AddPage(::CreatePropertySheetPageW(pPage)); }

  BOOL RemovePage(int nPageIndex) {
    if (this->m_hWnd) {
      TBase::RemovePage(nPageIndex);
      return TRUE;
    }
    if (nPageIndex < 0 || static_cast<size_t>(nPageIndex) >= m_arrPages.size()) return FALSE;
    ::DestroyPropertySheetPage(m_arrPages[nPageIndex]);
    m_arrPages.erase(m_arrPages.begin() + nPageIndex);
    return TRUE;
  }
  BOOL RemovePage(HPROPSHEETPAGE hPage) {
    if (this->m_hWnd) {
      TBase::RemovePage(hPage);
      return TRUE;
    }
    for (size_t i = 0; i < m_arrPages.size(); ++i)
      if (m_arrPages[i] == hPage) return RemovePage(static_cast<int>(i));
    return FALSE;
  }

  int GetPageCount() const { return this->m_hWnd ? TBase::GetPageCount() : static_cast<int>(m_arrPages.size()); }

  // Before the window exists the index becomes the start page.
  BOOL SetActivePage(int nPageIndex) {
    if (this->m_hWnd) return TBase::SetActivePage(nPageIndex);
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_USEPSTARTPAGE);
    m_psh.nStartPage = static_cast<UINT>(nPageIndex);
    return TRUE;
  }

  // Before the window exists the text is kept for the header.
  void SetTitle(ATL::_U_STRINGorID title, UINT nStyle = 0) {
    if (this->m_hWnd) {
      TBase::SetTitle(title.m_lpstr, nStyle);
      return;
    }
    if (IS_INTRESOURCE(title.m_lpstr)) {
      m_strTitle.clear();
      m_psh.pszCaption = title.m_lpstr;
    } else {
      m_strTitle = title.m_lpstr;
      m_psh.pszCaption = m_strTitle.c_str();
    }
    m_psh.dwFlags = (m_psh.dwFlags & ~static_cast<DWORD>(PSH_PROPTITLE)) | (nStyle & PSH_PROPTITLE);
  }

  BEGIN_MSG_MAP(CPropertySheetImpl)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
  END_MSG_MAP()

  // The sheet does its own work first; a modeless one that has finished is then destroyed.
  LRESULT OnCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& /*bHandled*/) {
    LRESULT lRes = this->DefWindowProc(uMsg, wParam, lParam);
    const WORD id = LOWORD(wParam);
    if ((id == IDOK || id == IDCANCEL) && IsModeless() && this->m_hWnd && !this->GetActivePage())
      ::DestroyWindow(this->m_hWnd);
    return lRes;
  }

  // The close box of a modeless sheet cancels it as the Cancel button does and ends it too.
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (!IsModeless() || (wParam & 0xFFF0) != SC_CLOSE) {
      bHandled = FALSE;
      return 0;
    }
    LRESULT lRes = this->DefWindowProc(uMsg, wParam, lParam);
    if (this->m_hWnd && !this->GetActivePage()) ::DestroyWindow(this->m_hWnd);
    return lRes;
  }

  bool IsModeless() const { return (m_psh.dwFlags & PSH_MODELESS) != 0; }

private:
  INT_PTR Start() {
    if (this->m_hWnd) {
      ::SetLastError(ERROR_ALREADY_EXISTS);
      return this->IsModeless() ? 0 : -1;
    }
    if (!this->m_thunk.Init(this->GetWindowProc(), static_cast<ATL::CWindowImplBaseT<TBase>*>(this))) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return this->IsModeless() ? 0 : -1;
    }
    m_psh.dwFlags |= PSH_USECALLBACK;
    m_psh.nPages = static_cast<UINT>(m_arrPages.size());
    m_psh.phpage = m_arrPages.empty() ? nullptr : m_arrPages.data();
    m_bAwaitingWindow = true;
    ATL::AtlAddCreateWndData(static_cast<CPropertySheetImpl*>(this));
    INT_PTR r = ::PropertySheetW(&m_psh);
    const DWORD err = ::GetLastError();
    const bool hadWindow = !m_bAwaitingWindow || (IsModeless() ? r != 0 : r != -1);
    if (m_bAwaitingWindow) {
      // The callback never came: our entry is taken back.
      ATL::AtlRemoveCreateWndData(static_cast<CPropertySheetImpl*>(this));
      m_bAwaitingWindow = false;
    }
    // A sheet that had its window owns the pages it was given; else they stay ours.
    if (hadWindow) m_arrPages.clear();
    m_psh.phpage = nullptr;
    m_psh.nPages = 0;
    ::SetLastError(err);
    return r;
  }

  std::wstring m_strTitle;
  bool m_bAwaitingWindow = false;
};

// A page's handle and what it tells its sheet.
class CPropertyPageWindow : public ATL::CWindow {
public:
  CPropertyPageWindow(HWND hWnd = nullptr) : CWindow(hWnd) {}
  CPropertyPageWindow& operator=(HWND hWnd) {
    m_hWnd = hWnd;
    return *this;
  }

  HWND GetPropertySheet() const { return GetParent(); }
  // Marks the page changed (the sheet enables Apply) or unchanged.
  void SetModified(BOOL bChanged = TRUE) {
    ::SendMessageW(GetParent(), bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
  }
  void CancelToClose() { ::SendMessageW(GetParent(), PSM_CANCELTOCLOSE, 0, 0); }
  LRESULT QuerySiblings(WPARAM wParam, LPARAM lParam) { return ::SendMessageW(GetParent(), PSM_QUERYSIBLINGS, wParam, lParam); }
};

// A page whose template T builds in DoInitTemplate (once, before its first
// handle is made). Its handlers, overridden in T: OnSetActive (FALSE refuses
// the activation), OnKillActive (FALSE keeps the page), OnApply (a PSNRET_*
// answer), OnReset, OnQueryCancel (FALSE keeps the sheet open), OnHelp.
template <class T, class TDlgTemplate = ATL::CMemDlgTemplate, class TBase = CPropertyPageWindow>
class CPropertyPageImpl : public ATL::CDialogImplBaseT<TBase> {
public:
  PROPSHEETPAGEW m_psp;
  TDlgTemplate m_Template;

  explicit CPropertyPageImpl(ATL::_U_STRINGorID title = static_cast<LPCWSTR>(nullptr)) {
    std::memset(&m_psp, 0, sizeof(m_psp));
    m_psp.dwSize = sizeof(m_psp);
    m_psp.dwFlags = PSP_USECALLBACK | PSP_DLGINDIRECT;
    m_psp.hInstance = ATL::AtlModuleInstance();
    m_psp.pfnDlgProc = T::StartPageProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(static_cast<CPropertyPageImpl*>(this));
    m_psp.pfnCallback = T::PropPageCallback;
    if (title.m_lpstr) SetTitle(title);
  }

  // A tab text other than the template's caption.
  void SetTitle(ATL::_U_STRINGorID title) {
    if (IS_INTRESOURCE(title.m_lpstr)) {
      m_strTitle.clear();
      m_psp.pszTitle = title.m_lpstr;
    } else {
      m_strTitle = title.m_lpstr;
      m_psp.pszTitle = m_strTitle.c_str();
    }
    m_psp.dwFlags |= PSP_USETITLE;
  }

  // The page's handle for a sheet; null when the template is empty or no thunk
  // can be made (ERROR_OUTOFMEMORY).
  HPROPSHEETPAGE Create() {
    if (!m_Template.IsValid()) static_cast<T*>(this)->DoInitTemplate();
    if (!m_Template.IsValid()) {
      ::SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    if (!this->m_thunk.InitDialog(this->GetDialogProc(), static_cast<ATL::CDialogImplBaseT<TBase>*>(this))) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    m_psp.pResource = m_Template.GetTemplatePtr();
    return ::CreatePropertySheetPageW(&m_psp);
  }

  // Asked before the sheet makes the page's window: one window per object,
  // and none without a thunk.
  static UINT CALLBACK PropPageCallback(HWND /*hWnd*/, UINT uMsg, LPPROPSHEETPAGEW ppsp) {
    if (uMsg != PSPCB_CREATE) return 1;
    auto* pThis = reinterpret_cast<CPropertyPageImpl*>(ppsp->lParam);
    if (!pThis || pThis->m_hWnd) return 0;
    if (!pThis->m_thunk.InitDialog(pThis->GetDialogProc(), static_cast<ATL::CDialogImplBaseT<TBase>*>(pThis))) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return 0;
    }
    return 1;
  }

  // The page's object comes with WM_INITDIALOG (its page record's parameter);
  // what comes before it gets the default processing.
  static INT_PTR CALLBACK StartPageProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_INITDIALOG || !lParam) return FALSE;
    auto* pThis = reinterpret_cast<CPropertyPageImpl*>(reinterpret_cast<LPPROPSHEETPAGEW>(lParam)->lParam);
    if (!pThis || pThis->m_hWnd) return FALSE;
    DLGPROC pProc = pThis->m_thunk.GetDLGPROC();
    if (!pProc) return FALSE;
    pThis->m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(pProc));
    return pProc(hWnd, uMsg, wParam, lParam);
  }

  BEGIN_MSG_MAP(CPropertyPageImpl)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnNotify(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM lParam, BOOL& bHandled) {
    auto* pnmh = reinterpret_cast<LPNMHDR>(lParam);
    // Only the page's own sheet (or the page) speaks for it: the same codes
    // sent by any other window are not the sheet's.
    if (!pnmh || (pnmh->hwndFrom != this->m_hWnd && pnmh->hwndFrom != ::GetParent(this->m_hWnd))) {
      bHandled = FALSE;
      return 0;
    }
    T* pT = static_cast<T*>(this);
    switch (pnmh->code) {
      case PSN_SETACTIVE:
        return pT->OnSetActive() ? 0 : -1;
      case PSN_KILLACTIVE:
        return pT->OnKillActive() ? FALSE : TRUE;
      case PSN_APPLY:
        return pT->OnApply();
      case PSN_RESET:
        pT->OnReset();
        return 0;
      case PSN_QUERYCANCEL:
        return pT->OnQueryCancel() ? FALSE : TRUE;
      case PSN_HELP:
        pT->OnHelp();
        return 0;
      default:
        bHandled = FALSE;
        return 0;
    }
  }

  BOOL OnSetActive() { return TRUE; }
  BOOL OnKillActive() { return TRUE; }
  int OnApply() { return PSNRET_NOERROR; }
  void OnReset() {}
  BOOL OnQueryCancel() { return TRUE; }
  void OnHelp() {}

private:
  std::wstring m_strTitle;
};

}  // namespace WTL
