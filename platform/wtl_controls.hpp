/*
 * Turns typed calls into menu functions and into messages to buttons, edits, list views and tree
 * views. The control wrappers add no data to their base, by default ATL::CWindow, so the state
 * lives in the control behind the inherited handle. Calls with single values mostly fill a zeroed
 * structure, whose mask names the valid fields, and hand it to the overload that sends it. Tree
 * calls return items that pair a handle with its tree and lead back into the tree wrapper. Menus
 * differ in ownership: CMenu destroys its handle, CMenuHandle does not.
 */
#pragma once
// Wrappers of menus and of the common controls: each call is the control's
// own message, so a wrapper costs nothing over SendMessage and reads like the
// control's documentation.
#include <windows.h>
#include <commctrl.h>

#include <type_traits>

#include "platform/atl_window.hpp"

namespace WTL {

// The x at which a popup menu is tracked: unchanged on a monitor, else kept
// within the work area of the nearest one (y is never changed).
int ClampXToMonitor(int x, int y);

// ---- Menus ----------------------------------------------------------------

// A menu: owned and destroyed with the object (CMenu) or borrowed (CMenuHandle).
template <bool t_bManaged>
class CMenuT {
public:
  // Null means no menu. With CMenu this is the one owning copy of the handle, so writing to it
  // directly bypasses the clean-up in Attach.
  HMENU m_hMenu = nullptr;

  // Converts from a handle only when it borrows: no temporary destroys a
  // menu it was merely passed.
  CMenuT() = default;
  // The extra parameter M repeats the class's flag because enable_if can drop a constructor only
  // if its condition depends on the constructor's own template parameter.
  template <bool M = t_bManaged, typename std::enable_if<!M, int>::type = 0>
  CMenuT(HMENU hMenu) : m_hMenu(hMenu) {}
  // Takes ownership: the menu passed in is destroyed with this object.
  template <bool M = t_bManaged, typename std::enable_if<M, int>::type = 0>
  explicit CMenuT(HMENU hMenu) : m_hMenu(hMenu) {}
  ~CMenuT() {
    if (t_bManaged && m_hMenu) ::DestroyMenu(m_hMenu);
  }
  // Two CMenu objects with one handle would destroy it twice. Copying is off for the borrowing
  // kind too, so pass the HMENU on instead.
  CMenuT(const CMenuT&) = delete;
  CMenuT& operator=(const CMenuT&) = delete;
  // Assigning a handle follows the rules of Attach: a CMenu destroys its former menu and owns the
  // new one from here on.
  CMenuT& operator=(HMENU hMenu) {
    Attach(hMenu);
    return *this;
  }

  operator HMENU() const { return m_hMenu; }
  bool IsNull() const { return m_hMenu == nullptr; }
  BOOL IsMenu() const { return ::IsMenu(m_hMenu); }
  // Attaching the handle already held changes nothing; without that comparison an owner would
  // destroy the menu and then keep its dead handle.
  void Attach(HMENU hMenu) {
    if (t_bManaged && m_hMenu && m_hMenu != hMenu) ::DestroyMenu(m_hMenu);
    m_hMenu = hMenu;
  }
  // Gives up the handle without destroying it, so the caller is responsible for the menu
  // afterwards.
  HMENU Detach() {
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    return h;
  }

  // The former menu of an owner is gone even when the creation fails; the object then holds null
  // and the answer is FALSE. CreatePopupMenu and LoadMenu work the same way.
  BOOL CreateMenu() {
    Attach(::CreateMenu());
    return m_hMenu != nullptr;
  }
  BOOL CreatePopupMenu() {
    Attach(::CreatePopupMenu());
    return m_hMenu != nullptr;
  }
  BOOL LoadMenu(HINSTANCE hInst, LPCWSTR name) {
    Attach(::LoadMenuW(hInst, name));
    return m_hMenu != nullptr;
  }
  // Destroys the menu for the borrowing kind as well, since an explicit call does not look at
  // t_bManaged. The handle is kept if the system refuses.
  BOOL DestroyMenu() {
    if (!m_hMenu) return FALSE;
    BOOL ok = ::DestroyMenu(m_hMenu);
    if (ok) m_hMenu = nullptr;
    return ok;
  }

  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
  }
  // Adds MF_POPUP itself, so the caller need not. The submenu then belongs to this menu and is
  // destroyed along with it; a CMenu that held it must Detach it first.
  BOOL AppendMenu(UINT nFlags, HMENU hSubMenu, LPCWSTR lpszNewItem) {
    return ::AppendMenuW(m_hMenu, nFlags | MF_POPUP, reinterpret_cast<UINT_PTR>(hSubMenu), lpszNewItem);
  }
  BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr) {
    return ::InsertMenuW(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
  }
  // The structure's cbSize must be set by the caller; this wrapper passes it on as it is.
  BOOL InsertMenuItem(UINT uItem, BOOL bByPosition, LPCMENUITEMINFOW lpmii) {
    return ::InsertMenuItemW(m_hMenu, uItem, bByPosition, lpmii);
  }
  BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCWSTR lpszNewItem = nullptr) {
    return ::ModifyMenuW(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
  }
  // Deleting an item that opens a submenu destroys that submenu too, whereas RemoveMenu just takes
  // it out and leaves its handle valid, with the caller to destroy it.
  BOOL DeleteMenu(UINT nPosition, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPosition, nFlags); }
  BOOL RemoveMenu(UINT nPosition, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPosition, nFlags); }

  int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
  // An item that opens a submenu has no command id and gives -1 as an unsigned value.
  UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
  UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
  // nMaxCount counts characters including the closing zero, so a buffer of 10 holds at most 9
  // characters of text.
  int GetMenuString(UINT nIDItem, LPWSTR lpString, int nMaxCount, UINT nFlags) const {
    return ::GetMenuStringW(m_hMenu, nIDItem, lpString, nMaxCount, nFlags);
  }
  // The submenu still belongs to this menu, so keep it in a CMenuHandle; a CMenu would destroy it
  // a second time.
  HMENU GetSubMenu(int nPos) const { return ::GetSubMenu(m_hMenu, nPos); }
  BOOL GetMenuItemInfo(UINT uItem, BOOL bByPosition, LPMENUITEMINFOW lpmii) const {
    return ::GetMenuItemInfoW(m_hMenu, uItem, bByPosition, lpmii);
  }
  BOOL SetMenuItemInfo(UINT uItem, BOOL bByPosition, LPCMENUITEMINFOW lpmii) {
    return ::SetMenuItemInfoW(m_hMenu, uItem, bByPosition, lpmii);
  }
  BOOL GetMenuInfo(LPMENUINFO lpMenuInfo) const { return ::GetMenuInfo(m_hMenu, lpMenuInfo); }
  BOOL SetMenuInfo(LPCMENUINFO lpMenuInfo) { return ::SetMenuInfo(m_hMenu, lpMenuInfo); }
  // Answers the former state, or -1 as an unsigned value if there is no such item, so it must not
  // be read as a success flag.
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable) { return ::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable); }
  DWORD CheckMenuItem(UINT nIDCheckItem, UINT nCheck) { return ::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck); }
  // Checks one item and clears the others from nIDFirst to nIDLast, so a radio group needs ids, or
  // positions, that follow each other.
  BOOL CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags) {
    return ::CheckMenuRadioItem(m_hMenu, nIDFirst, nIDLast, nIDItem, nFlags);
  }
  // The default argument -1 leaves the menu without a default item.
  BOOL SetMenuDefaultItem(UINT uItem = static_cast<UINT>(-1), BOOL bByPos = FALSE) {
    return ::SetMenuDefaultItem(m_hMenu, uItem, bByPos);
  }

  // The menu stays on a monitor: x goes through ClampXToMonitor first.
  BOOL TrackPopupMenu(UINT nFlags, int x, int y, HWND hWnd, LPCRECT lpRect = nullptr) {
    // BOOL is an int here: with TPM_RETURNCMD in the flags the result is the id of the chosen
    // command, and 0 means that nothing was chosen.
    return ::TrackPopupMenu(m_hMenu, nFlags, ClampXToMonitor(x, y), y, 0, hWnd, lpRect);
  }
  BOOL TrackPopupMenuEx(UINT uFlags, int x, int y, HWND hWnd, LPTPMPARAMS lptpm = nullptr) {
    return ::TrackPopupMenuEx(m_hMenu, uFlags, ClampXToMonitor(x, y), y, hWnd, lptpm);
  }
};
typedef CMenuT<true> CMenu;
typedef CMenuT<false> CMenuHandle;

// ---- Buttons and edits ----------------------------------------------------

template <class TBase = ATL::CWindow>
class CButtonT : public TBase {
public:
  // Implicit on purpose of use: a plain HWND can be passed where this wrapper is expected.
  CButtonT(HWND hWnd = nullptr) : TBase(hWnd) {}
  // Just replaces the handle; the window held before is neither destroyed nor told. The this-> is
  // needed because m_hWnd comes from a base that depends on a template parameter.
  CButtonT& operator=(HWND hWnd) {
    this->m_hWnd = hWnd;
    return *this;
  }
  static LPCWSTR GetWndClassName() { return WC_BUTTONW; }
  // A control of this class; the parent gets its notifications.
  HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, ATL::_U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    // The qualified call reaches the base's Create, which takes the class name first and is hidden
    // by the Create declared here.
    return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle, MenuOrID,
                         lpCreateParam);
  }

  // More than the check mark: the value also has bits for the pushed and focused states, so use
  // GetCheck to compare with BST_CHECKED.
  UINT GetState() const { return static_cast<UINT>(this->SendMessage(BM_GETSTATE)); }
  // Changes just the pressed look; the parent gets no click from it.
  void SetState(BOOL bHighlight) { this->SendMessage(BM_SETSTATE, bHighlight); }
  int GetCheck() const { return static_cast<int>(this->SendMessage(BM_GETCHECK)); }
  void SetCheck(int nCheck) { this->SendMessage(BM_SETCHECK, nCheck); }
  // The low 16 bits hold the button's own styles, the high ones the general window styles. A
  // visible child auto check box has 0x50000003, which gives 3, BS_AUTOCHECKBOX.
  UINT GetButtonStyle() const { return static_cast<UINT>(this->GetStyle()) & 0xFFFF; }
  void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE) { this->SendMessage(BM_SETSTYLE, nStyle, bRedraw); }
  HICON GetIcon() const { return reinterpret_cast<HICON>(this->SendMessage(BM_GETIMAGE, IMAGE_ICON)); }
  // Returns the icon shown before, or null. The button does not destroy it, so the caller can free
  // it here.
  HICON SetIcon(HICON hIcon) {
    return reinterpret_cast<HICON>(this->SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
  }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(this->SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
  // As with SetIcon, the former bitmap comes back and remains the caller's to delete.
  HBITMAP SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(this->SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
  }
  // Common Controls 6 only; false elsewhere.
  BOOL GetIdealSize(LPSIZE lpSize) const {
    return static_cast<BOOL>(this->SendMessage(BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(lpSize)));
  }
  // Acts like a user's click, so the parent's BN_CLICKED handler has usually run by the time this
  // returns.
  void Click() { this->SendMessage(BM_CLICK); }
};
typedef CButtonT<ATL::CWindow> CButton;

template <class TBase = ATL::CWindow>
class CEditT : public TBase {
public:
  CEditT(HWND hWnd = nullptr) : TBase(hWnd) {}
  CEditT& operator=(HWND hWnd) {
    this->m_hWnd = hWnd;
    return *this;
  }
  static LPCWSTR GetWndClassName() { return WC_EDITW; }
  // A control of this class; the parent gets its notifications.
  HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, ATL::_U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle, MenuOrID,
                         lpCreateParam);
  }

  // Passes two 32-bit variables because the message's return value packs both positions into 16
  // bits each, which is too little beyond 65535 characters. Equal values mean that there is just a
  // caret and no selection.
  void GetSel(int& nStartChar, int& nEndChar) const {
    DWORD s = 0, e = 0;
    this->SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    nStartChar = static_cast<int>(s);
    nEndChar = static_cast<int>(e);
  }
  // EM_SETSEL does not scroll by itself, so the caret is brought into view by a second message
  // unless bNoScroll is set.
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE) {
    this->SendMessage(EM_SETSEL, nStartChar, nEndChar);
    if (!bNoScroll) ScrollCaret();
  }
  // The end position -1 stands for the end of the text, so 0 to -1 covers everything.
  void SetSelAll(BOOL bNoScroll = FALSE) { SetSel(0, -1, bNoScroll); }
  // A start of -1 removes the selection, whatever the end value is.
  void SetSelNone(BOOL bNoScroll = FALSE) { SetSel(-1, 0, bNoScroll); }
  // Replaces the selected text, or inserts at the caret if nothing is selected. By default the
  // user cannot undo it.
  void ReplaceSel(LPCWSTR lpszNewText, BOOL bCanUndo = FALSE) {
    this->SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
  }
  // The text goes after the last character, without touching the rest.
  void AppendText(LPCWSTR lpstrText, BOOL bNoScroll = FALSE, BOOL bCanUndo = FALSE) {
    // With "abc" in the control n is 3, and the empty selection from 3 to 3 puts the caret at the
    // end, so that ReplaceSel inserts there. The user's former selection is lost.
    int n = this->GetWindowTextLength();
    SetSel(n, n, bNoScroll);
    ReplaceSel(lpstrText, bCanUndo);
  }
  void ScrollCaret() { this->SendMessage(EM_SCROLLCARET); }
  // The left margin is in the low word and the right one in the high word, both in pixels.
  DWORD GetMargins() const { return static_cast<DWORD>(this->SendMessage(EM_GETMARGINS)); }
  // wFlags decides which of the two values counts. Margins of 4 and 6 travel as 0x00060004, so
  // each must fit in 16 bits.
  void SetMargins(UINT nLeft, UINT nRight, WORD wFlags = EC_LEFTMARGIN | EC_RIGHTMARGIN) {
    this->SendMessage(EM_SETMARGINS, wFlags, MAKELONG(nLeft, nRight));
  }
  UINT GetLimitText() const { return static_cast<UINT>(this->SendMessage(EM_GETLIMITTEXT)); }
  // Limits what the user can enter; text set by the program may be longer. 0 stands for the
  // control's largest limit.
  void SetLimitText(UINT nMax) { this->SendMessage(EM_SETLIMITTEXT, nMax); }
  int GetLineCount() const { return static_cast<int>(this->SendMessage(EM_GETLINECOUNT)); }
  BOOL GetModify() const { return static_cast<BOOL>(this->SendMessage(EM_GETMODIFY)); }
  // The flag is set by the user's typing; a program clears it, for instance after saving, to learn
  // of later changes.
  void SetModify(BOOL bModified = TRUE) { this->SendMessage(EM_SETMODIFY, bModified); }
  BOOL SetReadOnly(BOOL bReadOnly = TRUE) { return static_cast<BOOL>(this->SendMessage(EM_SETREADONLY, bReadOnly)); }
  // A character of 0 turns the masking off and shows the text as typed.
  void SetPasswordChar(WCHAR ch) { this->SendMessage(EM_SETPASSWORDCHAR, ch); }
  // Common Controls 6 only.
  BOOL SetCueBannerText(LPCWSTR lpstrText, BOOL bKeepWithFocus = FALSE) {
    return static_cast<BOOL>(this->SendMessage(EM_SETCUEBANNER, bKeepWithFocus, reinterpret_cast<LPARAM>(lpstrText)));
  }
  // A second call undoes the undo in a plain edit control, as it keeps one step.
  BOOL Undo() { return static_cast<BOOL>(this->SendMessage(EM_UNDO)); }
  void Clear() { this->SendMessage(WM_CLEAR); }
  void Copy() { this->SendMessage(WM_COPY); }
  void Cut() { this->SendMessage(WM_CUT); }
  void Paste() { this->SendMessage(WM_PASTE); }
};
typedef CEditT<ATL::CWindow> CEdit;

// ---- List view ------------------------------------------------------------

template <class TBase = ATL::CWindow>
class CListViewCtrlT : public TBase {
public:
  CListViewCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
  CListViewCtrlT& operator=(HWND hWnd) {
    this->m_hWnd = hWnd;
    return *this;
  }
  static LPCWSTR GetWndClassName() { return WC_LISTVIEWW; }
  // A control of this class; the parent gets its notifications.
  HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, ATL::_U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle, MenuOrID,
                         lpCreateParam);
  }

  // Columns.
  int InsertColumn(int nCol, const LVCOLUMNW* pColumn) {
    // Answers the new column's index, or -1 on failure.
    return static_cast<int>(this->SendMessage(LVM_INSERTCOLUMNW, nCol, reinterpret_cast<LPARAM>(pColumn)));
  }
  // A width or subitem of -1 means not given: its mask bit stays clear and the control uses its
  // default. The automatic width LVSCW_AUTOSIZE is also -1, so it has to be set afterwards with
  // SetColumnWidth.
  int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                   int nSubItem = -1) {
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_FMT;
    // The structure has one text pointer for reading and writing, hence the cast; inserting does
    // not write through it.
    col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    col.fmt = nFormat;
    if (nWidth != -1) {
      col.mask |= LVCF_WIDTH;
      col.cx = nWidth;
    }
    if (nSubItem != -1) {
      col.mask |= LVCF_SUBITEM;
      col.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &col);
  }
  BOOL DeleteColumn(int nCol) { return static_cast<BOOL>(this->SendMessage(LVM_DELETECOLUMN, nCol)); }
  // The caller sets the mask for the fields wanted and, for the text, a buffer with its size in
  // cchTextMax.
  BOOL GetColumn(int nCol, LVCOLUMNW* pColumn) const {
    return static_cast<BOOL>(this->SendMessage(LVM_GETCOLUMNW, nCol, reinterpret_cast<LPARAM>(pColumn)));
  }
  BOOL SetColumn(int nCol, const LVCOLUMNW* pColumn) {
    return static_cast<BOOL>(this->SendMessage(LVM_SETCOLUMNW, nCol, reinterpret_cast<LPARAM>(pColumn)));
  }
  int GetColumnWidth(int nCol) const { return static_cast<int>(this->SendMessage(LVM_GETCOLUMNWIDTH, nCol)); }
  // Just the low 16 bits of cx reach the control, which is also how the special negative widths
  // are sent.
  BOOL SetColumnWidth(int nCol, int cx) {
    return static_cast<BOOL>(this->SendMessage(LVM_SETCOLUMNWIDTH, nCol, MAKELPARAM(cx, 0)));
  }
  // The header belongs to the list view, so it must not be destroyed through this handle.
  HWND GetHeader() const { return reinterpret_cast<HWND>(this->SendMessage(LVM_GETHEADER)); }

  // Items.
  int GetItemCount() const { return static_cast<int>(this->SendMessage(LVM_GETITEMCOUNT)); }
  // For a virtual list: the number of rows it shows (LVSICF_* flags).
  BOOL SetItemCountEx(int nItems, DWORD dwFlags) {
    return static_cast<BOOL>(this->SendMessage(LVM_SETITEMCOUNT, nItems, dwFlags));
  }
  // For an ordinary list this merely reserves room for the rows to come; for a virtual one it sets
  // how many rows exist.
  void SetItemCount(int nItems) { this->SendMessage(LVM_SETITEMCOUNT, nItems); }
  // Use the returned index and not the requested one: a list with a sorting style may place the
  // item elsewhere. -1 means failure.
  int InsertItem(const LVITEMW* pItem) {
    return static_cast<int>(this->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
  }
  // The mask names just the text, so the zeros passed for state, image and data are ignored.
  int InsertItem(int nItem, LPCWSTR lpszItem) { return InsertItem(LVIF_TEXT, nItem, lpszItem, 0, 0, 0, 0); }
  int InsertItem(int nItem, LPCWSTR lpszItem, int nImage) {
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, nItem, lpszItem, 0, 0, nImage, 0);
  }
  // Fills all fields regardless of nMask; a field counts only if its mask bit is set. The item
  // starts at subitem 0, as further columns are filled in later with SetItemText.
  int InsertItem(UINT nMask, int nItem, LPCWSTR lpszItem, UINT nState, UINT nStateMask, int nImage, LPARAM lParam) {
    LVITEMW item = {};
    item.mask = nMask;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    item.state = nState;
    item.stateMask = nStateMask;
    item.iImage = nImage;
    item.lParam = lParam;
    return InsertItem(&item);
  }
  // The caller fills in the mask and the item's indexes, and the control writes the fields asked
  // for into the same structure.
  BOOL GetItem(LVITEMW* pItem) const {
    return static_cast<BOOL>(this->SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
  }
  BOOL SetItem(const LVITEMW* pItem) {
    return static_cast<BOOL>(this->SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
  }
  // Same scheme as the long InsertItem, with a subitem. State and data belong to the whole row, so
  // use them with nSubItem 0.
  BOOL SetItem(int nItem, int nSubItem, UINT nMask, LPCWSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
               LPARAM lParam) {
    LVITEMW item = {};
    item.mask = nMask;
    item.iItem = nItem;
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    item.iImage = nImage;
    item.state = nState;
    item.stateMask = nStateMask;
    item.lParam = lParam;
    return SetItem(&item);
  }
  // Answers the text's length; the buffer always ends with a zero.
  int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const {
    // Without room for even the closing zero nothing may be written, so this comes before the
    // buffer is touched.
    if (nLen <= 0) return 0;
    LVITEMW item = {};
    item.iSubItem = nSubItem;
    item.pszText = lpszText;
    item.cchTextMax = nLen;
    // Set before the message, so a call for a missing item leaves an empty string and not old
    // content.
    lpszText[0] = L'\0';
    return static_cast<int>(this->SendMessage(LVM_GETITEMTEXTW, nItem, reinterpret_cast<LPARAM>(&item)));
  }
  // The row goes in wParam and the column in iSubItem; this message needs no mask. Column 0 is the
  // item's own text.
  BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
    LVITEMW item = {};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszText);
    return static_cast<BOOL>(this->SendMessage(LVM_SETITEMTEXTW, nItem, reinterpret_cast<LPARAM>(&item)));
  }
  // Gives just the bits named in nMask, so the result can be compared with a flag directly.
  UINT GetItemState(int nItem, UINT nMask) const {
    return static_cast<UINT>(this->SendMessage(LVM_GETITEMSTATE, nItem, nMask));
  }
  // nItem -1 changes every item.
  BOOL SetItemState(int nItem, UINT nState, UINT nStateMask) {
    LVITEMW item = {};
    item.state = nState;
    item.stateMask = nStateMask;
    // Only the bits in nStateMask change. State 0 with mask LVIS_SELECTED, for example, clears the
    // selection and leaves the focus alone.
    return static_cast<BOOL>(this->SendMessage(LVM_SETITEMSTATE, nItem, reinterpret_cast<LPARAM>(&item)));
  }
  // 0 also stands for a failed query, so a stored 0 and a missing item look alike here.
  DWORD_PTR GetItemData(int nItem) const {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
  }
  // The mask holds nothing but LVIF_PARAM, so the null text and the zeros in the call do not alter
  // the row.
  BOOL SetItemData(int nItem, DWORD_PTR dwData) {
    return SetItem(nItem, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(dwData));
  }
  // The rows below move up by one index, so delete several rows from the highest index down.
  BOOL DeleteItem(int nItem) { return static_cast<BOOL>(this->SendMessage(LVM_DELETEITEM, nItem)); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(this->SendMessage(LVM_DELETEALLITEMS)); }

  // Selection, focus and check boxes.
  int GetNextItem(int nItem, int nFlags) const {
    return static_cast<int>(this->SendMessage(LVM_GETNEXTITEM, nItem, MAKELPARAM(nFlags, 0)));
  }
  // The first selected row, or -1 without a selection. In a list with multiple selection, go on
  // with GetNextItem from this index.
  int GetSelectedIndex() const { return GetNextItem(-1, LVNI_ALL | LVNI_SELECTED); }
  UINT GetSelectedCount() const { return static_cast<UINT>(this->SendMessage(LVM_GETSELECTEDCOUNT)); }
  // Selects and focuses one item (or none with -1), clearing the other selections.
  BOOL SelectItem(int nIndex) {
    // Clears the selection on all rows first, as setting a new one does not remove the others in a
    // multiple-selection list. The focus mark stays where it is when nIndex is -1.
    SetItemState(-1, 0, LVIS_SELECTED);
    if (nIndex < 0) return TRUE;
    BOOL ok = SetItemState(nIndex, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // FALSE asks for the whole row to be visible, so a row that is partly cut off is scrolled too.
    if (ok) EnsureVisible(nIndex, FALSE);
    return ok;
  }
  // With LVS_EX_CHECKBOXES: the state image 2 is the ticked box.
  BOOL GetCheckState(int nIndex) const { return static_cast<int>(GetItemState(nIndex, LVIS_STATEIMAGEMASK) >> 12) - 1; }
  // The image index sits in bits 12 to 15 of the state. Ticking stores 2 << 12, which is 0x2000,
  // and GetCheckState turns it back into 2 - 1 = 1; image 1, the empty box, gives 0.
  BOOL SetCheckState(int nItem, BOOL bCheck) {
    return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2 : 1), LVIS_STATEIMAGEMASK);
  }
  DWORD GetExtendedListViewStyle() const { return static_cast<DWORD>(this->SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  // With dwMask 0 every extended style is replaced.
  DWORD SetExtendedListViewStyle(DWORD dwExStyle, DWORD dwExMask = 0) {
    // The message takes the mask first and the style second, the reverse of this method's
    // parameters. With a mask of LVS_EX_CHECKBOXES just that one style changes. The former styles
    // come back.
    return static_cast<DWORD>(this->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, dwExStyle));
  }

  // Geometry and scrolling.
  BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
    lpRect->left = static_cast<LONG>(nCode);
    return static_cast<BOOL>(this->SendMessage(LVM_GETITEMRECT, nItem, reinterpret_cast<LPARAM>(lpRect)));
  }
  // Here two members carry input: top holds the column and left the LVIR_ code. Both are
  // overwritten with the result.
  BOOL GetSubItemRect(int nItem, int nSubItem, int nFlag, LPRECT lpRect) const {
    lpRect->top = nSubItem;
    lpRect->left = nFlag;
    return static_cast<BOOL>(this->SendMessage(LVM_GETSUBITEMRECT, nItem, reinterpret_cast<LPARAM>(lpRect)));
  }
  // The point is in the list's client coordinates, so a screen position must be converted first.
  // The row index comes back, or -1.
  int HitTest(LVHITTESTINFO* pHitTestInfo) const {
    return static_cast<int>(this->SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
  }
  int HitTest(POINT pt, UINT* pFlags) const {
    LVHITTESTINFO hti = {};
    hti.pt = pt;
    int nRes = HitTest(&hti);
    // The flags tell what was hit, such as icon, label or state image; pass null if that does not
    // matter.
    if (pFlags) *pFlags = hti.flags;
    return nRes;
  }
  // With bPartialOK set, a row that is partly visible counts as visible and nothing scrolls.
  BOOL EnsureVisible(int nItem, BOOL bPartialOK) {
    return static_cast<BOOL>(this->SendMessage(LVM_ENSUREVISIBLE, nItem, MAKELPARAM(bPartialOK, 0)));
  }
  BOOL IsItemVisible(int nItem) const { return static_cast<BOOL>(this->SendMessage(LVM_ISITEMVISIBLE, nItem)); }
  BOOL Scroll(SIZE size) { return static_cast<BOOL>(this->SendMessage(LVM_SCROLL, size.cx, size.cy)); }
  BOOL Update(int nItem) { return static_cast<BOOL>(this->SendMessage(LVM_UPDATE, nItem)); }
  // Marks the rows as needing paint; they are drawn when the window next handles its paint
  // message.
  BOOL RedrawItems(int nFirst, int nLast) { return static_cast<BOOL>(this->SendMessage(LVM_REDRAWITEMS, nFirst, nLast)); }
  int GetTopIndex() const { return static_cast<int>(this->SendMessage(LVM_GETTOPINDEX)); }
  int GetCountPerPage() const { return static_cast<int>(this->SendMessage(LVM_GETCOUNTPERPAGE)); }
  // Gives the width of the text alone, without the column's padding, so a column of exactly this
  // width cuts the text off.
  int GetStringWidth(LPCWSTR lpsz) const {
    return static_cast<int>(this->SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(lpsz)));
  }

  // Editing, finding and sorting.
  HWND EditLabel(int nItem) { return reinterpret_cast<HWND>(this->SendMessage(LVM_EDITLABELW, nItem)); }
  // Null while no label is being edited.
  HWND GetEditControl() const { return reinterpret_cast<HWND>(this->SendMessage(LVM_GETEDITCONTROL)); }
  // As in GetNextItem, nStart itself is left out and -1 searches from the beginning; -1 is also
  // the answer for no match.
  int FindItem(LVFINDINFOW* pFindInfo, int nStart = -1) const {
    return static_cast<int>(this->SendMessage(LVM_FINDITEMW, nStart, reinterpret_cast<LPARAM>(pFindInfo)));
  }
  // The comparison gets the items' data values.
  BOOL SortItems(PFNLVCOMPARE pfnCompare, LPARAM lParamSort) {
    return static_cast<BOOL>(this->SendMessage(LVM_SORTITEMS, lParamSort, reinterpret_cast<LPARAM>(pfnCompare)));
  }
  // The comparison gets the items' indexes.
  BOOL SortItemsEx(PFNLVCOMPARE pfnCompare, LPARAM lParamSort) {
    return static_cast<BOOL>(this->SendMessage(LVM_SORTITEMSEX, lParamSort, reinterpret_cast<LPARAM>(pfnCompare)));
  }

  // Looks.
  HIMAGELIST GetImageList(int nImageList) const {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(LVM_GETIMAGELIST, nImageList));
  }
  // The former image list comes back. The list view destroys the lists assigned to it when it
  // ends, unless it has LVS_SHAREIMAGELISTS, so a shared image list needs that style.
  HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageList) {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(LVM_SETIMAGELIST, nImageList, reinterpret_cast<LPARAM>(hImageList)));
  }
  DWORD GetView() const { return static_cast<DWORD>(this->SendMessage(LVM_GETVIEW)); }
  int SetView(DWORD dwView) { return static_cast<int>(this->SendMessage(LVM_SETVIEW, dwView)); }
  COLORREF GetBkColor() const { return static_cast<COLORREF>(this->SendMessage(LVM_GETBKCOLOR)); }
  BOOL SetBkColor(COLORREF cr) { return static_cast<BOOL>(this->SendMessage(LVM_SETBKCOLOR, 0, cr)); }
  COLORREF GetTextColor() const { return static_cast<COLORREF>(this->SendMessage(LVM_GETTEXTCOLOR)); }
  BOOL SetTextColor(COLORREF cr) { return static_cast<BOOL>(this->SendMessage(LVM_SETTEXTCOLOR, 0, cr)); }
  BOOL SetTextBkColor(COLORREF cr) { return static_cast<BOOL>(this->SendMessage(LVM_SETTEXTBKCOLOR, 0, cr)); }

  // Groups (Common Controls 6).
  int EnableGroupView(BOOL bEnable) { return static_cast<int>(this->SendMessage(LVM_ENABLEGROUPVIEW, bEnable)); }
  // The structure carries its own size in cbSize, which the caller sets. The index is the place
  // among the groups; the later calls use the group's id instead.
  int InsertGroup(int nIndex, const LVGROUP* pGroup) {
    return static_cast<int>(this->SendMessage(LVM_INSERTGROUP, nIndex, reinterpret_cast<LPARAM>(pGroup)));
  }
  int SetGroupInfo(int nGroupID, const LVGROUP* pGroup) {
    return static_cast<int>(this->SendMessage(LVM_SETGROUPINFO, nGroupID, reinterpret_cast<LPARAM>(pGroup)));
  }
  // The top member carries the LVGGR_ code for the wanted part of the group and is overwritten by
  // the answer.
  BOOL GetGroupRect(int nGroupID, int nType, LPRECT lpRect) const {
    lpRect->top = nType;
    return static_cast<BOOL>(this->SendMessage(LVM_GETGROUPRECT, nGroupID, reinterpret_cast<LPARAM>(lpRect)));
  }
  int RemoveAllGroups() { return static_cast<int>(this->SendMessage(LVM_REMOVEALLGROUPS)); }
};
typedef CListViewCtrlT<ATL::CWindow> CListViewCtrl;

// ---- Tree view --------------------------------------------------------------

template <class TBase>
class CTreeViewCtrlExT;

// One item of a tree: the handle together with its tree, so that calls read
// as walks over the tree (item.GetChild().GetNextSibling()).
template <class TBase>
class CTreeItemT {
public:
  HTREEITEM m_hTreeItem = nullptr;
  // Borrowed, so the tree wrapper must outlive its items. The methods that act on the tree
  // dereference it without a check, so an item built without a tree is good for its handle alone.
  CTreeViewCtrlExT<TBase>* m_pTreeView = nullptr;

  CTreeItemT(HTREEITEM hTreeItem = nullptr, CTreeViewCtrlExT<TBase>* pTreeView = nullptr)
      : m_hTreeItem(hTreeItem), m_pTreeView(pTreeView) {}
  // Lets an item be passed directly wherever a tree call takes an HTREEITEM.
  operator HTREEITEM() const { return m_hTreeItem; }
  // The test to make after each step of a walk: past the last item the handle is null although the
  // tree pointer is still set.
  bool IsNull() const { return m_hTreeItem == nullptr; }
  // Compares handles and not the trees, so it is meant for items of one tree.
  bool operator==(const CTreeItemT& o) const { return m_hTreeItem == o.m_hTreeItem; }
  bool operator!=(const CTreeItemT& o) const { return m_hTreeItem != o.m_hTreeItem; }

  BOOL GetText(LPWSTR lpstrText, int nLen) const { return m_pTreeView->GetItemText(m_hTreeItem, lpstrText, nLen); }
  BOOL SetText(LPCWSTR lpszItem) { return m_pTreeView->SetItemText(m_hTreeItem, lpszItem); }
  BOOL GetImage(int& nImage, int& nSelectedImage) const {
    return m_pTreeView->GetItemImage(m_hTreeItem, nImage, nSelectedImage);
  }
  BOOL SetImage(int nImage, int nSelectedImage) { return m_pTreeView->SetItemImage(m_hTreeItem, nImage, nSelectedImage); }
  UINT GetState(UINT nStateMask) const { return m_pTreeView->GetItemState(m_hTreeItem, nStateMask); }
  BOOL SetState(UINT nState, UINT nStateMask) { return m_pTreeView->SetItemState(m_hTreeItem, nState, nStateMask); }
  DWORD_PTR GetData() const { return m_pTreeView->GetItemData(m_hTreeItem); }
  BOOL SetData(DWORD_PTR dwData) { return m_pTreeView->SetItemData(m_hTreeItem, dwData); }
  BOOL GetRect(LPRECT lpRect, BOOL bTextOnly) const { return m_pTreeView->GetItemRect(m_hTreeItem, lpRect, bTextOnly); }

  CTreeItemT GetChild() const { return m_pTreeView->GetChildItem(m_hTreeItem); }
  // nCode is one of the TVGN_ codes; the named steps around this method pass a fixed one each.
  CTreeItemT GetNext(UINT nCode) const { return m_pTreeView->GetNextItem(m_hTreeItem, nCode); }
  CTreeItemT GetNextSibling() const { return m_pTreeView->GetNextSiblingItem(m_hTreeItem); }
  CTreeItemT GetPrevSibling() const { return m_pTreeView->GetPrevSiblingItem(m_hTreeItem); }
  CTreeItemT GetParent() const { return m_pTreeView->GetParentItem(m_hTreeItem); }
  CTreeItemT GetNextVisible() const { return m_pTreeView->GetNextVisibleItem(m_hTreeItem); }
  BOOL HasChildren() const { return m_pTreeView->ItemHasChildren(m_hTreeItem); }

  CTreeItemT AddHead(LPCWSTR lpstrText, int nImage = -1) { return InsertAfter(lpstrText, TVI_FIRST, nImage); }
  CTreeItemT AddTail(LPCWSTR lpstrText, int nImage = -1) { return InsertAfter(lpstrText, TVI_LAST, nImage); }
  // The new item becomes a child of this one; hItemAfter names the sibling to follow, or TVI_FIRST
  // or TVI_LAST. So AddHead and AddTail add children as well.
  CTreeItemT InsertAfter(LPCWSTR lpstrText, HTREEITEM hItemAfter, int nImage = -1) {
    // An image of -1 leaves both image bits out of the mask, so the -1 passed on below is ignored.
    // Any other value serves for the normal and the selected look.
    UINT mask = TVIF_TEXT | (nImage != -1 ? TVIF_IMAGE | TVIF_SELECTEDIMAGE : 0);
    return m_pTreeView->InsertItem(mask, lpstrText, nImage, nImage, 0, 0, 0, m_hTreeItem, hItemAfter);
  }

  // The item's children go with it. This object keeps the old handle, which must not be used any
  // more.
  BOOL Delete() { return m_pTreeView->DeleteItem(m_hTreeItem); }
  BOOL Expand(UINT nCode = TVE_EXPAND) { return m_pTreeView->Expand(m_hTreeItem, nCode); }
  BOOL Select(UINT nCode) { return m_pTreeView->Select(m_hTreeItem, nCode); }
  BOOL Select() { return m_pTreeView->SelectItem(m_hTreeItem); }
  BOOL SelectDropTarget() { return m_pTreeView->SelectDropTarget(m_hTreeItem); }
  BOOL EnsureVisible() { return m_pTreeView->EnsureVisible(m_hTreeItem); }
  HWND EditLabel() { return m_pTreeView->EditLabel(m_hTreeItem); }
};

// The tree itself. CTreeItemT holds a pointer to it and calls back into it, which works because
// the bodies of template members are compiled when used, after this class is complete.
template <class TBase = ATL::CWindow>
class CTreeViewCtrlExT : public TBase {
public:
  typedef CTreeItemT<TBase> CItem;

  CTreeViewCtrlExT(HWND hWnd = nullptr) : TBase(hWnd) {}
  CTreeViewCtrlExT& operator=(HWND hWnd) {
    this->m_hWnd = hWnd;
    return *this;
  }
  static LPCWSTR GetWndClassName() { return WC_TREEVIEWW; }
  // A control of this class; the parent gets its notifications.
  HWND Create(HWND hWndParent, ATL::_U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, ATL::_U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
    return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle, MenuOrID,
                         lpCreateParam);
  }

  UINT GetCount() const { return static_cast<UINT>(this->SendMessage(TVM_GETCOUNT)); }
  UINT GetIndent() const { return static_cast<UINT>(this->SendMessage(TVM_GETINDENT)); }
  HIMAGELIST GetImageList(int nImageList = TVSIL_NORMAL) const {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(TVM_GETIMAGELIST, nImageList));
  }
  // Returns the former list. Unlike a list view, a tree does not destroy its image lists, so the
  // caller frees them.
  HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageList = TVSIL_NORMAL) {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(TVM_SETIMAGELIST, nImageList, reinterpret_cast<LPARAM>(hImageList)));
  }
  int GetItemHeight() const { return static_cast<int>(this->SendMessage(TVM_GETITEMHEIGHT)); }
  // Answers the former height. Without the style TVS_NONEVENHEIGHT the control rounds odd heights
  // down to even ones.
  int SetItemHeight(int cyHeight) { return static_cast<int>(this->SendMessage(TVM_SETITEMHEIGHT, cyHeight)); }

  // Items.
  CItem InsertItem(LPTVINSERTSTRUCTW lpInsertStruct) {
    auto h = reinterpret_cast<HTREEITEM>(this->SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    // A failed insertion gives an item with a null handle but a valid tree, so test it with
    // IsNull.
    return CItem(h, this);
  }
  // A null parent puts the item at the top level, as TVI_ROOT does.
  CItem InsertItem(LPCWSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
  }
  // Takes separate images for the normal and selected looks. A tree does not fall back from one to
  // the other, so both are sent.
  CItem InsertItem(LPCWSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0, 0, hParent,
                      hInsertAfter);
  }
  // The other overloads with single values end here. All fields are filled, and nMask decides
  // which of them the control reads.
  CItem InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState, UINT nStateMask,
                   LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCTW tvis = {};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hInsertAfter;
    tvis.item.mask = nMask;
    tvis.item.pszText = const_cast<LPWSTR>(lpszItem);
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nSelectedImage;
    tvis.item.state = nState;
    tvis.item.stateMask = nStateMask;
    tvis.item.lParam = lParam;
    return InsertItem(&tvis);
  }
  // The item is named by hItem in the structure, not by an index as in a list view, and the mask
  // selects the fields to fill.
  BOOL GetItem(LPTVITEMW pItem) const {
    return static_cast<BOOL>(this->SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
  }
  BOOL SetItem(LPTVITEMW pItem) {
    return static_cast<BOOL>(this->SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
  }
  // The buffer always ends with a zero.
  BOOL GetItemText(HTREEITEM hItem, LPWSTR lpstrText, int nLen) const {
    if (nLen <= 0) return FALSE;
    // Emptied first, so the caller finds a valid string even if the query fails.
    lpstrText[0] = L'\0';
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_TEXT;
    item.pszText = lpstrText;
    item.cchTextMax = nLen;
    return GetItem(&item);
  }
  BOOL SetItemText(HTREEITEM hItem, LPCWSTR lpszItem) {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_TEXT;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return SetItem(&item);
  }
  BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    BOOL ok = GetItem(&item);
    // On failure the caller's two variables keep their values.
    if (ok) {
      nImage = item.iImage;
      nSelectedImage = item.iSelectedImage;
    }
    return ok;
  }
  BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    item.iImage = nImage;
    item.iSelectedImage = nSelectedImage;
    return SetItem(&item);
  }
  // Has a message of its own, so no structure is needed; the answer may hold more bits than were
  // asked for, so mask it before comparing.
  UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const {
    return static_cast<UINT>(this->SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(hItem), nStateMask));
  }
  // Bits outside nStateMask are left as they are, so expanding, selection and check state can be
  // set independently.
  BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_STATE;
    item.state = nState;
    item.stateMask = nStateMask;
    return SetItem(&item);
  }
  // As in the list view, 0 can mean a stored 0 or a failed query.
  DWORD_PTR GetItemData(HTREEITEM hItem) const {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_PARAM;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
  }
  BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_PARAM;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
  }
  // A failed query counts as having no children. The value is the item's own flag, which a program
  // can set before any child is inserted, so GetChildItem may still find nothing.
  BOOL ItemHasChildren(HTREEITEM hItem) const {
    TVITEMW item = {};
    item.hItem = hItem;
    item.mask = TVIF_CHILDREN;
    return GetItem(&item) && item.cChildren != 0;
  }
  BOOL DeleteItem(HTREEITEM hItem) {
    return static_cast<BOOL>(this->SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem)));
  }
  // Deleting the root constant removes all items, since they are all below it.
  BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
  // With TVS_CHECKBOXES: the state image 2 is the ticked box.
  BOOL GetCheckState(HTREEITEM hItem) const { return static_cast<int>(GetItemState(hItem, TVIS_STATEIMAGEMASK) >> 12) - 1; }
  // Same encoding as in the list view: ticked is 2 << 12 = 0x2000 and clear is 1 << 12 = 0x1000.
  // GetCheckState shifts back and subtracts 1, giving 1 or 0.
  BOOL SetCheckState(HTREEITEM hItem, BOOL bCheck) {
    return SetItemState(hItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2 : 1), TVIS_STATEIMAGEMASK);
  }

  // Walking the tree.
  CItem GetNextItem(HTREEITEM hItem, UINT nCode) const {
    auto h = reinterpret_cast<HTREEITEM>(this->SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    // Items hold a non-const tree because their methods can change it, so the const is cast away
    // even for this reading call.
    return CItem(h, const_cast<CTreeViewCtrlExT*>(this));
  }
  // The first top-level item; the others follow through GetNextSiblingItem. The starting item
  // plays no part for this code, hence null.
  CItem GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  CItem GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
  CItem GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
  CItem GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
  CItem GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
  CItem GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
  // Visible here means that all parents are expanded; the item may still be scrolled out of the
  // window.
  CItem GetNextVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTVISIBLE); }
  CItem GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  CItem GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  // The point is in client coordinates. The control also writes the hit item and the flags into
  // the structure.
  CItem HitTest(TVHITTESTINFO* pHitTestInfo) const {
    auto h = reinterpret_cast<HTREEITEM>(this->SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    return CItem(h, const_cast<CTreeViewCtrlExT*>(this));
  }
  CItem HitTest(POINT pt, UINT* pFlags) const {
    TVHITTESTINFO hti = {};
    hti.pt = pt;
    CItem item = HitTest(&hti);
    // Worth asking for: the flags tell whether the label, the icon or the expand button of the
    // item was hit.
    if (pFlags) *pFlags = hti.flags;
    return item;
  }

  // Showing and choosing.
  BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) {
    return static_cast<BOOL>(this->SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
  }
  // What happens depends on nCode: TVGN_CARET selects, TVGN_DROPHILITE just marks a drop target,
  // TVGN_FIRSTVISIBLE scrolls.
  BOOL Select(HTREEITEM hItem, UINT nCode) {
    return static_cast<BOOL>(this->SendMessage(TVM_SELECTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
  }
  // Null clears the selection. The parent is notified of the change as if the user had made it.
  BOOL SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }
  // Call it with null after a drag, or the last target stays highlighted.
  BOOL SelectDropTarget(HTREEITEM hItem) { return Select(hItem, TVGN_DROPHILITE); }
  // Expands closed parents as well as scrolling, so this can set off expand notifications.
  BOOL EnsureVisible(HTREEITEM hItem) {
    return static_cast<BOOL>(this->SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(hItem)));
  }
  // The message reads the item's handle from the start of the rectangle's memory, so it is stored
  // there before sending. On success the rectangle replaces it; on FALSE, as for an item under a
  // collapsed parent, the contents are not a rectangle.
  BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
    *reinterpret_cast<HTREEITEM*>(lpRect) = hItem;
    return static_cast<BOOL>(this->SendMessage(TVM_GETITEMRECT, bTextOnly, reinterpret_cast<LPARAM>(lpRect)));
  }
  HWND EditLabel(HTREEITEM hItem) {
    return reinterpret_cast<HWND>(this->SendMessage(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(hItem)));
  }
  // Null unless a label is being edited; the tree owns the edit control.
  HWND GetEditControl() const { return reinterpret_cast<HWND>(this->SendMessage(TVM_GETEDITCONTROL)); }
  // TRUE drops the text typed so far, FALSE keeps it.
  BOOL EndEditLabelNow(BOOL bCancel) { return static_cast<BOOL>(this->SendMessage(TVM_ENDEDITLABELNOW, bCancel)); }
  // Sorts the direct children by their text; items below them are covered only as far as bRecurse
  // applies.
  BOOL SortChildren(HTREEITEM hItem, BOOL bRecurse = FALSE) {
    return static_cast<BOOL>(this->SendMessage(TVM_SORTCHILDREN, bRecurse, reinterpret_cast<LPARAM>(hItem)));
  }
  // The parent item, the comparison function and its extra value are all inside the structure. The
  // comparison gets the items' data values, so these must be set first.
  BOOL SortChildrenCB(LPTVSORTCB pSort, BOOL bRecurse = FALSE) {
    return static_cast<BOOL>(this->SendMessage(TVM_SORTCHILDRENCB, bRecurse, reinterpret_cast<LPARAM>(pSort)));
  }
};
typedef CTreeViewCtrlExT<ATL::CWindow> CTreeViewCtrlEx;
typedef CTreeItemT<ATL::CWindow> CTreeItem;

}  // namespace WTL
