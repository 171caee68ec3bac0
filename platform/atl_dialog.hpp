#pragma once
// Dialog objects, from a resource or from a template built in memory; the
// dialog procedure reaches its object through a thunk, as windows do.
#include <windows.h>

#include <vector>

#include "platform/atl_window.hpp"

namespace ATL {

// A string or a resource id, as templates and resources take either.
class _U_STRINGorID {
public:
  _U_STRINGorID(LPCWSTR lpString) : m_lpstr(lpString) {}
  _U_STRINGorID(UINT nID) : m_lpstr(MAKEINTRESOURCEW(nID)) {}
  LPCWSTR m_lpstr;
};

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
public:
  // A dialog object that ends before its window leaves the dialog to the
  // default dialog processing.
  ~CDialogImplBaseT() override {
    if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::SetWindowLongPtrW(this->m_hWnd, DWLP_DLGPROC, 0);
  }

  virtual DLGPROC GetDialogProc() { return DialogProc; }
  virtual void OnFinalMessage(HWND /*hWnd*/) {}

  static INT_PTR CALLBACK StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  BOOL MapDialogRect(LPRECT lpRect) { return ::MapDialogRect(this->m_hWnd, lpRect); }

protected:
  // Makes the thunk and leaves the object for the dialog's first message.
  bool PrepareCreate() {
    if (this->m_hWnd || !this->m_thunk.InitDialog(GetDialogProc(), this)) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return false;
    }
    AtlAddCreateWndData(static_cast<CDialogImplBaseT*>(this));
    return true;
  }
  // After a modal run the handle is cleared again, so only our own entry may
  // be taken back: another creation on this thread may be waiting for its own.
  void CreateFailed() { AtlRemoveCreateWndData(static_cast<CDialogImplBaseT*>(this)); }
  bool m_bModal = false;
};

template <class TBase>
INT_PTR CALLBACK CDialogImplBaseT<TBase>::StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pThis = static_cast<CDialogImplBaseT*>(AtlExtractCreateWndData());
  if (!pThis) return FALSE;
  pThis->m_hWnd = hWnd;
  pThis->m_thunk.InitDialog(pThis->GetDialogProc(), pThis);
  DLGPROC pProc = pThis->m_thunk.GetDLGPROC();
  ::SetWindowLongPtrW(hWnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(pProc));
  return pProc(hWnd, uMsg, wParam, lParam);
}

template <class TBase>
INT_PTR CALLBACK CDialogImplBaseT<TBase>::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* pThis = reinterpret_cast<CDialogImplBaseT*>(hWnd);
  const MSG* pOldMsg = pThis->m_pCurrentMsg;
  LRESULT lRes = 0;
  BOOL bRet = RunMessageMap(pThis, uMsg, wParam, lParam, lRes);
  INT_PTR answer = FALSE;
  if (bRet) {
    switch (uMsg) {
      // These answer in the procedure's return value itself.
      case WM_COMPAREITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_INITDIALOG: case WM_QUERYDRAGICON:
      case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
        answer = static_cast<INT_PTR>(lRes);
        break;
      default:
        // The others answer through the dialog's result slot.
        if (uMsg != WM_NCDESTROY) ::SetWindowLongPtrW(pThis->m_hWnd, DWLP_MSGRESULT, lRes);
        answer = TRUE;
        break;
    }
  }
  EndOfMessage(pThis, uMsg, pOldMsg);
  return answer;
}

// A dialog from the resource T::IDD.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
public:
  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
    if (!this->PrepareCreate()) return -1;
    this->m_bModal = true;
    INT_PTR r = ::DialogBoxParamW(AtlModuleInstance(), MAKEINTRESOURCEW(static_cast<T*>(this)->IDD), hWndParent,
                                  T::StartDialogProc, dwInitParam);
    this->CreateFailed();
    return r;
  }
  HWND Create(HWND hWndParent, LPARAM dwInitParam = 0) {
    if (!this->PrepareCreate()) return nullptr;
    this->m_bModal = false;
    HWND h = ::CreateDialogParamW(AtlModuleInstance(), MAKEINTRESOURCEW(static_cast<T*>(this)->IDD), hWndParent,
                                  T::StartDialogProc, dwInitParam);
    if (!h) this->CreateFailed();
    return h;
  }
  // A modal dialog ends its DoModal with the code; a modeless one is destroyed.
  BOOL EndDialog(int nRetCode) {
    if (this->m_bModal) return ::EndDialog(this->m_hWnd, nRetCode);
    return ::DestroyWindow(this->m_hWnd);
  }
};

// A DLGTEMPLATEEX built in memory: header, caption and font, then the controls,
// every item on a DWORD boundary.
class CMemDlgTemplate {
public:
  enum StdCtrlType { CTRL_BUTTON = 0x0080, CTRL_EDIT = 0x0081, CTRL_STATIC = 0x0082, CTRL_LISTBOX = 0x0083,
                     CTRL_SCROLLBAR = 0x0084, CTRL_COMBOBOX = 0x0085 };

  // rc in dialog units; a face name adds DS_SETFONT.
  void Create(LPCWSTR lpszCaption, const RECT& rc, DWORD dwStyle = 0, DWORD dwExStyle = 0,
              LPCWSTR lpstrFontName = nullptr, WORD wFontSize = 0, WORD wWeight = 0, BYTE bItalic = 0,
              BYTE bCharset = 0, DWORD dwHelpID = 0, _U_STRINGorID ClassName = 0U, _U_STRINGorID Menu = 0U);
  void AddControl(_U_STRINGorID ClassName, WORD wId, const RECT& rc, DWORD dwStyle, DWORD dwExStyle,
                  _U_STRINGorID Text, const WORD* pCreationData = nullptr, WORD nCreationData = 0, DWORD dwHelpID = 0);
  void AddStdControl(StdCtrlType CtrlType, WORD wId, const RECT& rc, DWORD dwStyle, DWORD dwExStyle,
                     _U_STRINGorID Text, const WORD* pCreationData = nullptr, WORD nCreationData = 0, DWORD dwHelpID = 0) {
    AddControl(static_cast<UINT>(CtrlType), wId, rc, dwStyle, dwExStyle, Text, pCreationData, nCreationData,
               dwHelpID);
  }
  bool IsValid() const { return !m_data.empty(); }
  LPCDLGTEMPLATEW GetTemplatePtr() const { return reinterpret_cast<LPCDLGTEMPLATEW>(m_data.data()); }
  size_t GetTemplateSize() const { return m_data.size(); }
  void Reset() { m_data.clear(); }

private:
  void Align();
  void AddWord(WORD w);
  void AddDword(DWORD d);
  void AddString(LPCWSTR s);
  void AddStringOrId(_U_STRINGorID v, bool classAtom);

  std::vector<BYTE> m_data;
};

// A dialog whose template T builds in DoInitTemplate (once, before the first creation).
template <class T, class TDlgTemplate = CMemDlgTemplate, class TBase = CDialogImpl<T>>
class CIndirectDialogImpl : public TBase {
public:
  TDlgTemplate m_Template;

  INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
    if (!EnsureTemplate() || !this->PrepareCreate()) return -1;
    this->m_bModal = true;
    INT_PTR r = ::DialogBoxIndirectParamW(AtlModuleInstance(), m_Template.GetTemplatePtr(), hWndParent,
                                          T::StartDialogProc, dwInitParam);
    this->CreateFailed();
    return r;
  }
  HWND Create(HWND hWndParent, LPARAM dwInitParam = 0) {
    if (!EnsureTemplate() || !this->PrepareCreate()) return nullptr;
    this->m_bModal = false;
    HWND h = ::CreateDialogIndirectParamW(AtlModuleInstance(), m_Template.GetTemplatePtr(), hWndParent,
                                          T::StartDialogProc, dwInitParam);
    if (!h) this->CreateFailed();
    return h;
  }

private:
  bool EnsureTemplate() {
    if (!m_Template.IsValid()) static_cast<T*>(this)->DoInitTemplate();
    return m_Template.IsValid();
  }
};

}  // namespace ATL
