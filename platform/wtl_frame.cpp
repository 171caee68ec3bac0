#include "platform/wtl_frame.hpp"

#include <cwchar>
#include <cstring>

namespace WTL {

namespace {

// The bar and rebar classes, registered once per process.
void EnsureBarClasses() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

bool IsToolBar(HWND hWnd) {
  wchar_t cls[64] = L"";
  ::GetClassNameW(hWnd, cls, 64);
  return ::lstrcmpiW(cls, TOOLBARCLASSNAMEW) == 0;
}

// Resource texts of commands read "status prompt\ntool tip".
int LoadCommandText(UINT nID, wchar_t* buf, int cch) {
  buf[0] = L'\0';
  if (nID == 0) return 0;
  return ::LoadStringW(ATL::AtlModuleInstance(), nID, buf, cch);
}

// Ids of the buttons that stand for submenus (never sent as commands).
constexpr int kPopupButtonBase = 0xDF00;

}  // namespace

namespace frame_detail {

HWND CreateReBar(HWND hWndParent, DWORD dwStyle, UINT nID) {
  EnsureBarClasses();
  HWND hWnd = ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr, dwStyle, 0, 0, 100, 100, hWndParent,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), ATL::AtlModuleInstance(), nullptr);
  if (!hWnd) return nullptr;
  REBARINFO rbi = {sizeof(rbi), 0, nullptr};
  ::SendMessageW(hWnd, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&rbi));
  return hWnd;
}

BOOL AddReBarBand(HWND hWndReBar, HWND hWndBand, int nID, LPCWSTR lpstrTitle, BOOL bNewRow, int cxExtra) {
  if (!hWndReBar || !hWndBand) return FALSE;
  RECT rc;
  ::GetWindowRect(hWndBand, &rc);
  int width = rc.right - rc.left;
  int height = rc.bottom - rc.top;
  if (IsToolBar(hWndBand)) {
    const int count = static_cast<int>(::SendMessageW(hWndBand, TB_BUTTONCOUNT, 0, 0));
    RECT last = {0, 0, 0, 0};
    if (count > 0) ::SendMessageW(hWndBand, TB_GETITEMRECT, count - 1, reinterpret_cast<LPARAM>(&last));
    width = last.right;
    height = HIWORD(::SendMessageW(hWndBand, TB_GETBUTTONSIZE, 0, 0));
  }
  const int bands = static_cast<int>(::SendMessageW(hWndReBar, RB_GETBANDCOUNT, 0, 0));
  REBARBANDINFOW rbbi = {};
  // The size every Common Controls 6 accepts.
  rbbi.cbSize = REBARBANDINFOW_V6_SIZE;
  rbbi.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_ID | RBBIM_SIZE | RBBIM_IDEALSIZE;
  rbbi.fStyle = RBBS_CHILDEDGE | RBBS_NOGRIPPER | RBBS_USECHEVRON | (bNewRow ? RBBS_BREAK : 0);
  if (lpstrTitle) {
    rbbi.fMask |= RBBIM_TEXT;
    rbbi.lpText = const_cast<LPWSTR>(lpstrTitle);
  }
  rbbi.hwndChild = hWndBand;
  rbbi.wID = nID != 0 ? static_cast<UINT>(nID) : 0xEB00u + static_cast<UINT>(bands);
  rbbi.cxMinChild = 0;
  rbbi.cyMinChild = height;
  rbbi.cx = width + cxExtra;
  rbbi.cxIdeal = width + cxExtra;
  return ::SendMessageW(hWndReBar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&rbbi)) != 0;
}

HWND CreateStatusBar(HWND hWndParent, LPCWSTR lpstrText, DWORD dwStyle, UINT nID) {
  EnsureBarClasses();
  return ::CreateStatusWindowW(static_cast<LONG>(dwStyle), lpstrText, hWndParent, nID);
}

void ShowChevronMenu(HWND hWndFrame, const NMREBARCHEVRON* pChevron) {
  HWND hWndReBar = pChevron->hdr.hwndFrom;
  REBARBANDINFOW rbbi = {};
  rbbi.cbSize = REBARBANDINFOW_V6_SIZE;
  rbbi.fMask = RBBIM_CHILD;
  if (!::SendMessageW(hWndReBar, RB_GETBANDINFOW, pChevron->uBand, reinterpret_cast<LPARAM>(&rbbi))) return;
  HWND tb = rbbi.hwndChild;
  if (!tb || !IsToolBar(tb)) return;
  // A command bar's hidden items bring their submenus along.
  auto barMenu = reinterpret_cast<HMENU>(::SendMessageW(tb, CCommandBarCtrl::GetMenuMessage(), 0, 0));
  if (barMenu && !::IsMenu(barMenu)) barMenu = nullptr;

  RECT client;
  ::GetClientRect(tb, &client);
  HMENU popup = ::CreatePopupMenu();
  if (!popup) return;
  const int count = static_cast<int>(::SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
  bool afterSeparator = true;
  int items = 0;
  for (int i = 0; i < count; ++i) {
    TBBUTTON b = {};
    RECT r = {0, 0, 0, 0};
    if (!::SendMessageW(tb, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b)) || (b.fsState & TBSTATE_HIDDEN)) continue;
    ::SendMessageW(tb, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
    if (r.right <= client.right) continue;
    if (b.fsStyle & BTNS_SEP) {
      if (!afterSeparator) ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      afterSeparator = true;
      continue;
    }
    wchar_t text[256] = L"";
    HMENU sub = nullptr;
    if (barMenu) {
      ::GetMenuStringW(barMenu, i, text, 256, MF_BYPOSITION);
      sub = ::GetSubMenu(barMenu, i);
    } else {
      const LRESULT len = ::SendMessageW(tb, TB_GETBUTTONTEXTW, b.idCommand, 0);
      if (len > 0 && len < 256) {
        ::SendMessageW(tb, TB_GETBUTTONTEXTW, b.idCommand, reinterpret_cast<LPARAM>(text));
      } else {
        wchar_t res[256];
        if (LoadCommandText(static_cast<UINT>(b.idCommand), res, 256) > 0) {
          const wchar_t* tip = std::wcschr(res, L'\n');
          ::lstrcpynW(text, tip ? tip + 1 : res, 256);
        }
      }
    }
    // A button without any text (a spacer) has nothing to offer.
    if (text[0] == L'\0') continue;
    UINT flags = MF_STRING;
    if (!(b.fsState & TBSTATE_ENABLED)) flags |= MF_GRAYED;
    if (b.fsState & TBSTATE_CHECKED) flags |= MF_CHECKED;
    if (sub)
      ::AppendMenuW(popup, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text);
    else
      ::AppendMenuW(popup, flags, static_cast<UINT_PTR>(b.idCommand), text);
    afterSeparator = false;
    ++items;
  }
  int n = ::GetMenuItemCount(popup);
  if (n > 0 && afterSeparator) ::DeleteMenu(popup, n - 1, MF_BYPOSITION);
  if (items > 0) {
    RECT rc = pChevron->rc;
    ::MapWindowPoints(hWndReBar, nullptr, reinterpret_cast<LPPOINT>(&rc), 2);
    TPMPARAMS tpm = {sizeof(tpm), rc};
    const int cmd = static_cast<int>(::TrackPopupMenuEx(
        popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_VERTICAL | TPM_RETURNCMD, rc.left, rc.bottom, hWndFrame, &tpm));
    if (cmd != 0) ::PostMessageW(hWndFrame, WM_COMMAND, MAKEWPARAM(cmd, 0), 0);
  }
  // The submenus belong to the command bar's menu: take them out before the popup goes.
  for (int pos = ::GetMenuItemCount(popup) - 1; pos >= 0; --pos)
    if (::GetSubMenu(popup, pos)) ::RemoveMenu(popup, pos, MF_BYPOSITION);
  ::DestroyMenu(popup);
}

void ShowMenuPrompt(HWND hWndStatusBar, UINT nItemID, UINT nFlags, HMENU hMenu) {
  if (nFlags == 0xFFFF && hMenu == nullptr) {
    // The menu closed: the panes come back.
    ::SendMessageW(hWndStatusBar, SB_SIMPLE, FALSE, 0);
    return;
  }
  wchar_t text[256] = L"";
  if (!(nFlags & (MF_POPUP | MF_SEPARATOR | MF_SYSMENU)) && LoadCommandText(nItemID, text, 256) > 0) {
    if (wchar_t* end = std::wcschr(text, L'\n')) *end = L'\0';
  }
  ::SendMessageW(hWndStatusBar, SB_SIMPLE, TRUE, 0);
  ::SendMessageW(hWndStatusBar, SB_SETTEXTW, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text));
}

void FillToolTipText(NMTTDISPINFOW* pInfo) {
  if (pInfo->uFlags & TTF_IDISHWND) return;
  wchar_t res[256];
  if (LoadCommandText(static_cast<UINT>(pInfo->hdr.idFrom), res, 256) <= 0) return;
  const wchar_t* tip = std::wcschr(res, L'\n');
  if (!tip) return;
  ::lstrcpynW(pInfo->szText, tip + 1, static_cast<int>(sizeof(pInfo->szText) / sizeof(pInfo->szText[0])));
  pInfo->lpszText = pInfo->szText;
  pInfo->hinst = nullptr;
}

void FillToolTipText(NMTTDISPINFOA* pInfo) {
  if (pInfo->uFlags & TTF_IDISHWND) return;
  char res[256] = "";
  if (pInfo->hdr.idFrom == 0 || ::LoadStringA(ATL::AtlModuleInstance(), static_cast<UINT>(pInfo->hdr.idFrom), res, 256) <= 0) return;
  const char* tip = std::strchr(res, '\n');
  if (!tip) return;
  ::lstrcpynA(pInfo->szText, tip + 1, static_cast<int>(sizeof(pInfo->szText)));
  pInfo->lpszText = pInfo->szText;
  pInfo->hinst = nullptr;
}

}  // namespace frame_detail

// ---- Command bar -----------------------------------------------------------

CCommandBarCtrl::CCommandBarCtrl() { EnsureBarClasses(); }

CCommandBarCtrl::~CCommandBarCtrl() {
  if (m_hMenu) ::DestroyMenu(m_hMenu);
}

UINT CCommandBarCtrl::GetMenuMessage() {
  static const UINT msg = ::RegisterWindowMessageW(L"Sarvel.CommandBar.GetMenu");
  return msg;
}

HWND CCommandBarCtrl::Create(HWND hWndParent, ATL::_U_RECT rect, DWORD dwStyle, UINT nID) {
  if (m_hWnd) return nullptr;
  RECT rc = rect.m_lpRect ? *rect.m_lpRect : RECT{0, 0, 0, 0};
  HWND hWnd = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, dwStyle, rc.left, rc.top, rc.right - rc.left,
                                rc.bottom - rc.top, hWndParent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                                ATL::AtlModuleInstance(), nullptr);
  if (!hWnd) return nullptr;
  ::SendMessageW(hWnd, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // Text only: no room kept for pictures.
  ::SendMessageW(hWnd, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
  if (!SubclassWindow(hWnd)) {
    ::DestroyWindow(hWnd);
    return nullptr;
  }
  return hWnd;
}

void CCommandBarCtrl::RemoveButtons() {
  for (int n = static_cast<int>(SendMessage(TB_BUTTONCOUNT)); n > 0; --n) SendMessage(TB_DELETEBUTTON, n - 1);
}

BOOL CCommandBarCtrl::AttachMenu(HMENU hMenu) {
  if (!m_hWnd) return FALSE;
  if (hMenu && !::IsMenu(hMenu)) return FALSE;
  RemoveButtons();
  if (m_hMenu && m_hMenu != hMenu) ::DestroyMenu(m_hMenu);
  m_hMenu = hMenu;
  if (!hMenu) return TRUE;
  const int count = ::GetMenuItemCount(hMenu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW mii = {sizeof(mii)};
    mii.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
    if (!::GetMenuItemInfoW(hMenu, i, TRUE, &mii)) continue;
    TBBUTTON b = {};
    b.iBitmap = I_IMAGENONE;
    b.iString = -1;
    if (mii.fType & MFT_SEPARATOR) {
      b.fsStyle = BTNS_SEP;
    } else {
      b.idCommand = mii.hSubMenu ? kPopupButtonBase + i : static_cast<int>(mii.wID);
      b.fsState = (mii.fState & MFS_DISABLED) ? 0 : TBSTATE_ENABLED;
      b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
      // A text of 100 characters or more is not shown: the item becomes a bitmap item.
      if (mii.cch > 0 && mii.cch < 100) {
        wchar_t text[101] = L"";
        mii.fMask = MIIM_STRING;
        mii.dwTypeData = text;
        mii.cch = 100;
        ::GetMenuItemInfoW(hMenu, i, TRUE, &mii);
        // The string pool wants two terminating zeros.
        text[mii.cch + 1] = L'\0';
        b.iString = SendMessage(TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(text));
      }
    }
    SendMessage(TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
  }
  SendMessage(TB_AUTOSIZE);
  return TRUE;
}

BOOL CCommandBarCtrl::DropDown(int nIndex) {
  TBBUTTON b = {};
  if (!m_hMenu || !SendMessage(TB_GETBUTTON, nIndex, reinterpret_cast<LPARAM>(&b))) return FALSE;
  if ((b.fsStyle & BTNS_SEP) || !(b.fsState & TBSTATE_ENABLED)) return FALSE;
  HWND owner = GetTopLevelParent();
  HMENU sub = ::GetSubMenu(m_hMenu, nIndex);
  if (!sub) {
    ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(b.idCommand, 0), 0);
    return TRUE;
  }
  RECT rc;
  SendMessage(TB_GETITEMRECT, nIndex, reinterpret_cast<LPARAM>(&rc));
  MapWindowPoints(nullptr, &rc);
  SendMessage(TB_PRESSBUTTON, b.idCommand, MAKELPARAM(TRUE, 0));
  UpdateWindow();
  TPMPARAMS tpm = {sizeof(tpm), rc};
  ::TrackPopupMenuEx(sub, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_VERTICAL, rc.left, rc.bottom, owner, &tpm);
  if (m_hWnd) SendMessage(TB_PRESSBUTTON, b.idCommand, MAKELPARAM(FALSE, 0));
  return TRUE;
}

LRESULT CCommandBarCtrl::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
  POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  const int hit = static_cast<int>(SendMessage(TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)));
  const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
  if (hit < 0 || hit >= count) {
    bHandled = FALSE;
    return 0;
  }
  // The control's own press and capture would swallow the menu's first click.
  DropDown(hit);
  return 0;
}

LRESULT CCommandBarCtrl::OnSetFocus(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
  m_hWndFocus = reinterpret_cast<HWND>(wParam);
  bHandled = FALSE;
  return 0;
}

}  // namespace WTL
