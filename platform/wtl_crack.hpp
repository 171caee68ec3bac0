/*
 * Expands a window class's message map into one function that tests the message against each entry
 * in the order written. An entry that matches sets the flag, calls the member function with values
 * cut from wParam and lParam, stores lResult, and returns TRUE if the flag is still set; otherwise
 * the test falls through to the next entry. So a specific entry belongs above a general one that
 * would also match. The entries use uMsg, wParam, lParam and lResult by name and compile only
 * where those are in scope, inside the function that the opening macro leaves unclosed. Most
 * message entries go through two shared helpers, one with a fixed result and one that takes the
 * handler's value.
 */
#pragma once
// Message maps of the extended kind: a handled flag per object, set before
// each handler and cleared by SetMsgHandled(FALSE) to pass the message on, and
// handlers that take the message's parameters unpacked.
#include <windows.h>

#include "platform/atl_window.hpp"

// The flag is saved around the map so that a message sent from inside a
// handler does not change what the outer handler sees.
#define BEGIN_MSG_MAP_EX(theClass)                                                                       \
 public:                                                                                                 \
  BOOL m_bMsgHandled = FALSE;                                                                            \
  BOOL IsMsgHandled() const { return m_bMsgHandled; }                                                    \
  void SetMsgHandled(BOOL bHandled) { m_bMsgHandled = bHandled; }                                        \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,        \
                            DWORD dwMsgMapID = 0) {                                                      \
    BOOL bOldMsgHandled = m_bMsgHandled;                                                                 \
    BOOL bRet = _ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);                  \
    m_bMsgHandled = bOldMsgHandled;                                                                      \
    return bRet;                                                                                         \
  }                                                                                                      \
  BOOL _ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,       \
                             DWORD dwMsgMapID) {                                                         \
    BOOL bHandled = TRUE;                                                                                \
    (void)hWnd; (void)uMsg; (void)wParam; (void)lParam; (void)lResult; (void)bHandled;                   \
    switch (dwMsgMapID) {                                                                                \
      case 0:

// The general handlers inside an extended map.
#define MESSAGE_HANDLER_EX(msg, func)                  \
  if (uMsg == (msg)) {                                 \
    SetMsgHandled(TRUE);                               \
    lResult = func(uMsg, wParam, lParam);              \
    if (IsMsgHandled()) return TRUE;                   \
  }

// Both ends of the range are included. The handler gets uMsg, so one function can tell the
// messages apart.
#define MESSAGE_RANGE_HANDLER_EX(msgFirst, msgLast, func) \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {          \
    SetMsgHandled(TRUE);                                  \
    lResult = func(uMsg, wParam, lParam);                 \
    if (IsMsgHandled()) return TRUE;                      \
  }

// The notification code is the high word of wParam and the id the low word: 0x00010064 gives code
// 1 (an accelerator) and id 100. For menus and accelerators lParam is 0, so the handler's window
// is null. The handler's return value is dropped and the result is 0.
#define COMMAND_HANDLER_EX(id, code, func)                                                   \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam) && (id) == LOWORD(wParam)) {            \
    SetMsgHandled(TRUE);                                                                     \
    func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)); \
    lResult = 0;                                                                             \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// Matches whatever the code is, so a control's other notifications arrive here along with clicks,
// and the handler has to look at the code if that matters. LOWORD yields 0 to 65535, so an id
// written as the int -1 does not match.
#define COMMAND_ID_HANDLER_EX(id, func)                                                      \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                        \
    SetMsgHandled(TRUE);                                                                     \
    func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)); \
    lResult = 0;                                                                             \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// Matches by code from any sender. Code 0 is both BN_CLICKED and a menu choice, so an entry for it
// also takes menu commands that reach it.
#define COMMAND_CODE_HANDLER_EX(code, func)                                                  \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                      \
    SetMsgHandled(TRUE);                                                                     \
    func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)); \
    lResult = 0;                                                                             \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// Both ids are included: with 100 and 102, the ids 100, 101 and 102 match. The handler finds out
// which one it was from its second argument.
#define COMMAND_RANGE_HANDLER_EX(idFirst, idLast, func)                                      \
  if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {     \
    SetMsgHandled(TRUE);                                                                     \
    func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)); \
    lResult = 0;                                                                             \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// The test of uMsg has to come first: lParam is a pointer to NMHDR only for WM_NOTIFY, and &&
// keeps it from being read for other messages. Unlike the command entries, the handler's return
// value becomes the result, since some notifications act on it.
#define NOTIFY_HANDLER_EX(id, cd, func)                                                      \
  if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code &&                \
      (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom) {                                   \
    SetMsgHandled(TRUE);                                                                     \
    lResult = func(reinterpret_cast<LPNMHDR>(lParam));                                       \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// Takes the code from any control; the handler can tell senders apart by idFrom or hwndFrom in the
// header.
#define NOTIFY_CODE_HANDLER_EX(cd, func)                                                     \
  if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                \
    SetMsgHandled(TRUE);                                                                     \
    lResult = func(reinterpret_cast<LPNMHDR>(lParam));                                       \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// Takes every notification from one control, and the meaning of the return value differs from code
// to code. A handler should call SetMsgHandled(FALSE) for codes it does not deal with, or its
// return value stands as the answer to them.
#define NOTIFY_ID_HANDLER_EX(id, func)                                                       \
  if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom) {              \
    SetMsgHandled(TRUE);                                                                     \
    lResult = func(reinterpret_cast<LPNMHDR>(lParam));                                       \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// For a control's own map: its parent sends WM_COMMAND back to it as OCM_COMMAND with the same
// parameters. There is no id to test, since the control is the sender.
#define REFLECTED_COMMAND_CODE_HANDLER_EX(code, func)                                        \
  if (uMsg == OCM_COMMAND && (code) == HIWORD(wParam)) {                                     \
    SetMsgHandled(TRUE);                                                                     \
    func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)); \
    lResult = 0;                                                                             \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// The same for WM_NOTIFY sent back as OCM_NOTIFY, with the handler's return value as the result.
#define REFLECTED_NOTIFY_CODE_HANDLER_EX(cd, func)                                           \
  if (uMsg == OCM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {               \
    SetMsgHandled(TRUE);                                                                     \
    lResult = func(reinterpret_cast<LPNMHDR>(lParam));                                       \
    if (IsMsgHandled()) return TRUE;                                                         \
  }

// ---- Cracked handlers: one per message, its parameters unpacked ----------

#define _SARVEL_CRACK(msg, call, result) \
  if (uMsg == (msg)) {                   \
    SetMsgHandled(TRUE);                 \
    call;                                \
    lResult = (result);                  \
    if (IsMsgHandled()) return TRUE;     \
  }

// For messages whose answer matters. Zero from the handler is still an answer: FALSE ends the map
// with a result of 0, and only SetMsgHandled(FALSE) moves on to later entries. The expression must
// have a value that static_cast can turn into LRESULT, so a void handler cannot be given directly.
#define _SARVEL_CRACK_R(msg, expr)                    \
  if (uMsg == (msg)) {                                \
    SetMsgHandled(TRUE);                              \
    lResult = static_cast<LRESULT>(expr);             \
    if (IsMsgHandled()) return TRUE;                  \
  }

// Signed coordinates from the lParam (windowsx.h is left out: its macros
// take names such as SubclassWindow).
#define _SARVEL_PT() POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}
// Width is the low word and height the high word: lParam 0x04380780 gives 1920 by 1080.
#define _SARVEL_SZ() SIZE{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}

// int OnCreate(LPCREATESTRUCT)
#define MSG_WM_CREATE(func) _SARVEL_CRACK_R(WM_CREATE, func(reinterpret_cast<LPCREATESTRUCT>(lParam)))
// BOOL OnInitDialog(CWindow wndFocus, LPARAM lInitParam)
#define MSG_WM_INITDIALOG(func) _SARVEL_CRACK_R(WM_INITDIALOG, func(reinterpret_cast<HWND>(wParam), lParam))
// Child windows still exist at this point, so a handler can still read from them.
#define MSG_WM_DESTROY(func) _SARVEL_CRACK(WM_DESTROY, func(), 0)
// The last message a window receives; its children are already gone.
#define MSG_WM_NCDESTROY(func) _SARVEL_CRACK(WM_NCDESTROY, func(), 0)
// DefWindowProc is what destroys a window on WM_CLOSE, so a handler that leaves the flag set must
// call DestroyWindow itself if the window is to go.
#define MSG_WM_CLOSE(func) _SARVEL_CRACK(WM_CLOSE, func(), 0)
// void OnSize(UINT nType, CSize size)
#define MSG_WM_SIZE(func) _SARVEL_CRACK(WM_SIZE, func(static_cast<UINT>(wParam), _SARVEL_SZ()), 0)
// The position is that of the client area and can be negative, for example on a monitor left of
// the primary one: lParam 0x0014FFF6 gives x = -10 and y = 20. Without the cast to short, x would
// be 65526.
#define MSG_WM_MOVE(func) _SARVEL_CRACK(WM_MOVE, func(_SARVEL_PT()), 0)
// void OnPaint(CDCHandle dc): dc is the wParam (null for a plain WM_PAINT)
#define MSG_WM_PAINT(func) _SARVEL_CRACK(WM_PAINT, func(reinterpret_cast<HDC>(wParam)), 0)
// The caller supplies the device context, so the handler draws into it and does not call
// BeginPaint. The second argument holds the PRF_ flags.
#define MSG_WM_PRINTCLIENT(func) _SARVEL_CRACK(WM_PRINTCLIENT, func(reinterpret_cast<HDC>(wParam), static_cast<UINT>(lParam)), 0)
// BOOL OnEraseBkgnd(CDCHandle dc)
#define MSG_WM_ERASEBKGND(func) _SARVEL_CRACK_R(WM_ERASEBKGND, func(reinterpret_cast<HDC>(wParam)))
// wParam can be 1 in place of a region handle, meaning the whole frame, so test for that before
// using it as a region.
#define MSG_WM_NCPAINT(func) _SARVEL_CRACK(WM_NCPAINT, func(reinterpret_cast<HRGN>(wParam)), 0)
// void OnTimer(UINT_PTR nIDEvent)
#define MSG_WM_TIMER(func) _SARVEL_CRACK(WM_TIMER, func(static_cast<UINT_PTR>(wParam)), 0)
// void OnCommand(UINT uNotifyCode, int nID, CWindow wndCtl)
#define MSG_WM_COMMAND(func) \
  _SARVEL_CRACK(WM_COMMAND, func(static_cast<UINT>(HIWORD(wParam)), static_cast<int>(LOWORD(wParam)), reinterpret_cast<HWND>(lParam)), 0)
// LRESULT OnNotify(int idCtrl, LPNMHDR pnmh)
#define MSG_WM_NOTIFY(func) _SARVEL_CRACK_R(WM_NOTIFY, func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam)))
// The argument is the window that lost the focus, and it may be null.
#define MSG_WM_SETFOCUS(func) _SARVEL_CRACK(WM_SETFOCUS, func(reinterpret_cast<HWND>(wParam)), 0)
// The argument is the window that gains the focus, and it may be null.
#define MSG_WM_KILLFOCUS(func) _SARVEL_CRACK(WM_KILLFOCUS, func(reinterpret_cast<HWND>(wParam)), 0)
// void OnMouseMove(UINT nFlags, CPoint point) and the button messages alike
#define MSG_WM_MOUSEMOVE(func) _SARVEL_CRACK(WM_MOUSEMOVE, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
#define MSG_WM_LBUTTONDOWN(func) _SARVEL_CRACK(WM_LBUTTONDOWN, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// With the mouse captured, the release can happen outside the client area, so either coordinate
// may be negative.
#define MSG_WM_LBUTTONUP(func) _SARVEL_CRACK(WM_LBUTTONUP, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// Arrives only if the window class has CS_DBLCLKS, in place of the second button-down; the first
// click has already been delivered as a down and an up.
#define MSG_WM_LBUTTONDBLCLK(func) _SARVEL_CRACK(WM_LBUTTONDBLCLK, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
#define MSG_WM_RBUTTONDOWN(func) _SARVEL_CRACK(WM_RBUTTONDOWN, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// DefWindowProc produces WM_CONTEXTMENU from this message, so a handler that leaves the flag set
// also stops the context menu entry from running.
#define MSG_WM_RBUTTONUP(func) _SARVEL_CRACK(WM_RBUTTONUP, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
#define MSG_WM_MBUTTONDOWN(func) _SARVEL_CRACK(WM_MBUTTONDOWN, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt)
#define MSG_WM_MOUSEWHEEL(func) \
  _SARVEL_CRACK_R(WM_MOUSEWHEEL, func(static_cast<UINT>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam)), _SARVEL_PT()))
// Comes only after a request through TrackMouseEvent, and once per request, so tracking has to be
// asked for again when the mouse returns.
#define MSG_WM_MOUSELEAVE(func) _SARVEL_CRACK(WM_MOUSELEAVE, func(), 0)
// The first argument is a hit-test code such as HTCAPTION, not key flags, and the point is in
// screen coordinates, unlike that of WM_MOUSEMOVE.
#define MSG_WM_NCMOUSEMOVE(func) _SARVEL_CRACK(WM_NCMOUSEMOVE, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
#define MSG_WM_NCMOUSELEAVE(func) _SARVEL_CRACK(WM_NCMOUSELEAVE, func(), 0)
// The default handling starts moving, sizing and the caption buttons; a handler should pass on the
// hit-test codes it does not deal with.
#define MSG_WM_NCLBUTTONDOWN(func) _SARVEL_CRACK(WM_NCLBUTTONDOWN, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// UINT OnNcHitTest(CPoint point)
#define MSG_WM_NCHITTEST(func) _SARVEL_CRACK_R(WM_NCHITTEST, func(_SARVEL_PT()))
// void OnContextMenu(CWindow wnd, CPoint point)
#define MSG_WM_CONTEXTMENU(func) _SARVEL_CRACK(WM_CONTEXTMENU, func(reinterpret_cast<HWND>(wParam), _SARVEL_PT()), 0)
// void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags)
#define MSG_WM_KEYDOWN(func) \
  _SARVEL_CRACK(WM_KEYDOWN, func(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>((lParam & 0xFFFF0000) >> 16)), 0)
// The mask also drops the sign extension of a 64-bit lParam. Releasing A can give 0xC01E0001,
// which splits into a repeat count of 1 and flags 0xC01E; without the mask, the shift would bring
// down set bits from above.
#define MSG_WM_KEYUP(func) \
  _SARVEL_CRACK(WM_KEYUP, func(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>((lParam & 0xFFFF0000) >> 16)), 0)
// The first argument is a character, not a virtual key. In a Unicode window it is one UTF-16 unit,
// so a character outside the basic plane comes as two messages.
#define MSG_WM_CHAR(func) \
  _SARVEL_CRACK(WM_CHAR, func(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF), static_cast<UINT>((lParam & 0xFFFF0000) >> 16)), 0)
// BOOL OnSetCursor(CWindow wnd, UINT nHitTest, UINT message)
#define MSG_WM_SETCURSOR(func) \
  _SARVEL_CRACK_R(WM_SETCURSOR, func(reinterpret_cast<HWND>(wParam), static_cast<UINT>(LOWORD(lParam)), static_cast<UINT>(HIWORD(lParam))))
// The structure arrives filled with defaults, and the handler answers by changing it in place.
#define MSG_WM_GETMINMAXINFO(func) _SARVEL_CRACK(WM_GETMINMAXINFO, func(reinterpret_cast<LPMINMAXINFO>(lParam)), 0)
// DefWindowProc sends WM_SIZE and WM_MOVE from this message. If the handler leaves the flag set,
// entries for those two no longer run, so either pass it on or do their work here.
#define MSG_WM_WINDOWPOSCHANGED(func) _SARVEL_CRACK(WM_WINDOWPOSCHANGED, func(reinterpret_cast<LPWINDOWPOS>(lParam)), 0)
// Sent before the change happens, so edits to the structure alter the new position, size or order.
#define MSG_WM_WINDOWPOSCHANGING(func) _SARVEL_CRACK(WM_WINDOWPOSCHANGING, func(reinterpret_cast<LPWINDOWPOS>(lParam)), 0)
// The second argument is 0 when the message comes from a call to ShowWindow.
#define MSG_WM_SHOWWINDOW(func) _SARVEL_CRACK(WM_SHOWWINDOW, func(static_cast<BOOL>(wParam), static_cast<int>(lParam)), 0)
// void OnActivate(UINT nState, BOOL bMinimized, CWindow wndOther)
#define MSG_WM_ACTIVATE(func) \
  _SARVEL_CRACK(WM_ACTIVATE, func(static_cast<UINT>(LOWORD(wParam)), static_cast<BOOL>(HIWORD(wParam)), reinterpret_cast<HWND>(lParam)), 0)
// The system uses the low four bits of wParam, and they are not masked here: 0xF012 has to be
// compared as 0xF012 & 0xFFF0, which is 0xF010, SC_MOVE. Pass on commands not dealt with, or
// closing, moving and sizing stop working.
#define MSG_WM_SYSCOMMAND(func) _SARVEL_CRACK(WM_SYSCOMMAND, func(static_cast<UINT>(wParam), _SARVEL_PT()), 0)
// Modifiers are the low word and the virtual key the high word: Ctrl+F5 has lParam 0x00740002,
// giving MOD_CONTROL and VK_F5.
#define MSG_WM_HOTKEY(func) \
  _SARVEL_CRACK(WM_HOTKEY, func(static_cast<int>(wParam), static_cast<UINT>(LOWORD(lParam)), static_cast<UINT>(HIWORD(lParam))), 0)
// void OnInitMenuPopup(CMenuHandle menuPopup, UINT nIndex, BOOL bSysMenu)
#define MSG_WM_INITMENUPOPUP(func) \
  _SARVEL_CRACK(WM_INITMENUPOPUP, func(reinterpret_cast<HMENU>(wParam), static_cast<UINT>(LOWORD(lParam)), static_cast<BOOL>(HIWORD(lParam))), 0)
// The flags come first and the menu second, the reverse of the order in wParam and lParam.
#define MSG_WM_UNINITMENUPOPUP(func) _SARVEL_CRACK(WM_UNINITMENUPOPUP, func(static_cast<UINT>(HIWORD(lParam)), reinterpret_cast<HMENU>(wParam)), 0)
// void OnMenuSelect(UINT nItemID, UINT nFlags, CMenuHandle menu)
#define MSG_WM_MENUSELECT(func) \
  _SARVEL_CRACK(WM_MENUSELECT, func(static_cast<UINT>(LOWORD(wParam)), static_cast<UINT>(HIWORD(wParam)), reinterpret_cast<HMENU>(lParam)), 0)
// The comma expression lets a void handler be used and makes the result TRUE. Its outer
// parentheses are needed, or the preprocessor would take TRUE as a third macro argument.
#define MSG_WM_DRAWITEM(func) _SARVEL_CRACK_R(WM_DRAWITEM, (func(static_cast<UINT>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)), TRUE))
// The handler answers by filling in itemWidth and itemHeight. Controls with fixed-height
// owner-drawn items can send this before WM_INITDIALOG, so it must not rely on what that handler
// sets up.
#define MSG_WM_MEASUREITEM(func) _SARVEL_CRACK_R(WM_MEASUREITEM, (func(static_cast<UINT>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)), TRUE))
#define MSG_WM_DELETEITEM(func) _SARVEL_CRACK_R(WM_DELETEITEM, (func(static_cast<UINT>(wParam), reinterpret_cast<LPDELETEITEMSTRUCT>(lParam)), TRUE))
// HBRUSH OnCtlColorStatic(CDCHandle dc, CStatic wndStatic), and the others alike
#define MSG_WM_CTLCOLORSTATIC(func) _SARVEL_CRACK_R(WM_CTLCOLORSTATIC, func(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
// Here lParam is the dialog's own window, not a child control.
#define MSG_WM_CTLCOLORDLG(func) _SARVEL_CRACK_R(WM_CTLCOLORDLG, func(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
// Read-only and disabled edit controls send WM_CTLCOLORSTATIC instead, so they do not reach this
// entry.
#define MSG_WM_CTLCOLOREDIT(func) _SARVEL_CRACK_R(WM_CTLCOLOREDIT, func(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
#define MSG_WM_CTLCOLORBTN(func) _SARVEL_CRACK_R(WM_CTLCOLORBTN, func(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
// The position means something only for SB_THUMBPOSITION and SB_THUMBTRACK, and it carries 16
// bits; GetScrollInfo gives the full 32. The window is null when the window's own scroll bar sent
// the message.
#define MSG_WM_HSCROLL(func) \
  _SARVEL_CRACK(WM_HSCROLL, func(static_cast<int>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam)), reinterpret_cast<HWND>(lParam)), 0)
#define MSG_WM_VSCROLL(func) \
  _SARVEL_CRACK(WM_VSCROLL, func(static_cast<int>(LOWORD(wParam)), static_cast<short>(HIWORD(wParam)), reinterpret_cast<HWND>(lParam)), 0)
// The string may be null, so check it before comparing.
#define MSG_WM_SETTINGCHANGE(func) _SARVEL_CRACK(WM_SETTINGCHANGE, func(static_cast<UINT>(wParam), reinterpret_cast<LPCTSTR>(lParam)), 0)
#define MSG_WM_SYSCOLORCHANGE(func) _SARVEL_CRACK(WM_SYSCOLORCHANGE, func(), 0)
// Theme handles opened earlier are out of date now and should be closed and opened again.
#define MSG_WM_THEMECHANGED(func) _SARVEL_CRACK(WM_THEMECHANGED, func(), 0)
// void OnEndSession(BOOL bEnding, UINT uLogOff)
#define MSG_WM_ENDSESSION(func) _SARVEL_CRACK(WM_ENDSESSION, func(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)), 0)
// The handler's value is the answer: TRUE agrees to the session ending, FALSE objects.
#define MSG_WM_QUERYENDSESSION(func) _SARVEL_CRACK_R(WM_QUERYENDSESSION, func(static_cast<UINT>(wParam), static_cast<UINT>(lParam)))
// BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData)
#define MSG_WM_DEVICECHANGE(func) _SARVEL_CRACK_R(WM_DEVICECHANGE, func(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam)))
// DefWindowProc is what switches drawing off and on, so a handler that leaves the flag set has to
// do that itself.
#define MSG_WM_SETREDRAW(func) _SARVEL_CRACK(WM_SETREDRAW, func(static_cast<BOOL>(wParam)), 0)
#define MSG_WM_SETFONT(func) _SARVEL_CRACK(WM_SETFONT, func(reinterpret_cast<HFONT>(wParam), static_cast<BOOL>(LOWORD(lParam))), 0)
#define MSG_WM_GETFONT(func) _SARVEL_CRACK_R(WM_GETFONT, func())
// The data is valid only during the call and must not be written to; copy whatever is needed
// later.
#define MSG_WM_COPYDATA(func) _SARVEL_CRACK_R(WM_COPYDATA, func(reinterpret_cast<HWND>(wParam), reinterpret_cast<PCOPYDATASTRUCT>(lParam)))
