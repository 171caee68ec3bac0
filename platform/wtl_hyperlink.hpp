#pragma once
// A hyperlink control: usually a STATIC taken over with SubclassWindow, or a
// window of its own. It paints its label with the link in the link colour
// (the visited colour once opened), shows the hand over the link, opens it
// on a click or on Enter or space while focused, and can instead tell its
// parent through WM_COMMAND or WM_NOTIFY.
#include <windows.h>
#include <commctrl.h>

#include <new>

#include "platform/atl_window.hpp"
#include "platform/wtl_gdi.hpp"

// Extended hyperlink styles.
#define HLINK_UNDERLINED 0x00000001       // the link is always underlined
#define HLINK_UNDERLINEHOVER 0x00000002   // underlined while the mouse is over it
#define HLINK_COMMANDBUTTON 0x00000004    // WM_COMMAND to the parent instead of opening
#define HLINK_NOTIFYBUTTON 0x00000008     // WM_NOTIFY NM_CLICK to the parent instead of opening
#define HLINK_USETAGS 0x00000010          // only the part of the label inside <a>..</a> is the link
#define HLINK_NOTOOLTIP 0x00000040        // no tool tip with the link's target
#define HLINK_SINGLELINE 0x00000100       // the label is never wrapped

namespace WTL {

// Where the parts of a label go: the text before the link, the link and the
// text after it (the two others empty without tags), and the label's size
// unwrapped.
struct HyperLinkLayout {
  LPCWSTR before = nullptr;
  int beforeLen = 0;
  RECT rcBefore = {};
  LPCWSTR link = nullptr;
  int linkLen = 0;
  RECT rcLink = {};
  LPCWSTR after = nullptr;
  int afterLen = 0;
  RECT rcAfter = {};
  SIZE ideal = {};
  int baseline = 0;
};

// Splits a label at "<a>" and "</a>" (any case): without "<a>" the whole text
// is the link, without "</a>" the link runs to the end.
void SplitHyperLinkLabel(LPCWSTR text, bool useTags, HyperLinkLayout& out);
// Places the parts in the client rectangle: with tags on one line, else the
// link wrapped at the width unless single-line; align 0 left, 1 centre, 2 right.
void LayoutHyperLinkLabel(HDC hdc, HFONT hFontNormal, HFONT hFontLink, const RECT& rcClient, bool useTags,
                          bool singleLine, int align, bool vcenter, HyperLinkLayout& layout);
// Draws the laid-out parts: the link in its font and colour, the rest in the
// normal font and the DC's text colour.
void PaintHyperLinkLabel(HDC hdc, const HyperLinkLayout& layout, HFONT hFontNormal, HFONT hFontLink,
                         COLORREF clrLink, bool singleLine, int align);
// A copy of the font, underlined; null when it cannot be made.
HFONT CreateUnderlinedFont(HFONT hFont);
// A heap copy of the text (null for null); freed with delete[].
LPWSTR CopyHyperLinkText(LPCWSTR text);
// The label as the user reads it: the tags taken out.
LPWSTR PlainHyperLinkText(LPCWSTR text, bool useTags);

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CHyperLinkImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
  LPWSTR m_lpstrLabel = nullptr;
  LPWSTR m_lpstrHyperLink = nullptr;
  HCURSOR m_hCursor = nullptr;
  HFONT m_hFontLink = nullptr;
  HFONT m_hFontNormal = nullptr;
  RECT m_rcLink = {};
  HWND m_hWndToolTip = nullptr;
  COLORREF m_clrLink = RGB(0, 0, 255);
  COLORREF m_clrVisited = RGB(128, 0, 128);
  DWORD m_dwExtendedStyle = HLINK_UNDERLINED;
  // Off for a STATIC that shows a picture: the static paints, the whole client is the link.
  bool m_bPaintLabel = true;
  bool m_bVisited = false;
  bool m_bHover = false;
  bool m_bInternalLinkFont = false;

  explicit CHyperLinkImpl(DWORD dwExtendedStyle = HLINK_UNDERLINED) : m_dwExtendedStyle(dwExtendedStyle) {}
  ~CHyperLinkImpl() override {
    delete[] m_lpstrLabel;
    delete[] m_lpstrHyperLink;
    if (m_bInternalLinkFont && m_hFontLink) ::DeleteObject(m_hFontLink);
  }

  BOOL SubclassWindow(HWND hWnd) {
    if (!ATL::CWindowImpl<T, TBase, TWinTraits>::SubclassWindow(hWnd)) return FALSE;
    static_cast<T*>(this)->Init();
    return TRUE;
  }

  // ---- Attributes ----
  DWORD GetHyperLinkExtendedStyle() const { return m_dwExtendedStyle; }
  // With dwMask 0 the whole style is replaced; answers the old one.
  DWORD SetHyperLinkExtendedStyle(DWORD dwExtendedStyle, DWORD dwMask = 0) {
    DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = dwMask == 0 ? dwExtendedStyle : (m_dwExtendedStyle & ~dwMask) | (dwExtendedStyle & dwMask);
    if (this->m_hWnd) {
      ShowLabelAsText();
      UpdateToolTip();
      CalcLabelRect();
      this->Invalidate();
    }
    return old;
  }
  bool IsUnderlined() const { return (m_dwExtendedStyle & HLINK_UNDERLINED) != 0; }
  bool IsUnderlineHover() const { return (m_dwExtendedStyle & HLINK_UNDERLINEHOVER) != 0; }
  bool IsCommandButton() const { return (m_dwExtendedStyle & HLINK_COMMANDBUTTON) != 0; }
  bool IsNotifyButton() const { return (m_dwExtendedStyle & HLINK_NOTIFYBUTTON) != 0; }
  bool IsUsingTags() const { return (m_dwExtendedStyle & HLINK_USETAGS) != 0; }
  bool IsUsingToolTip() const { return (m_dwExtendedStyle & HLINK_NOTOOLTIP) == 0; }
  bool IsSingleLine() const { return (m_dwExtendedStyle & HLINK_SINGLELINE) != 0; }

  bool GetLabel(LPWSTR lpstrBuffer, int nLength) const { return CopyOut(m_lpstrLabel, lpstrBuffer, nLength); }
  // The label may hold tags; the window text becomes what the user reads.
  bool SetLabel(LPCWSTR lpstrLabel) {
    LPWSTR copy = CopyHyperLinkText(lpstrLabel);
    if (lpstrLabel && !copy) return false;
    delete[] m_lpstrLabel;
    m_lpstrLabel = copy;
    if (this->m_hWnd) {
      if (m_lpstrLabel)
        ShowLabelAsText();
      else
        this->SetWindowText(L"");
      UpdateToolTip();
      CalcLabelRect();
      this->Invalidate();
    }
    return true;
  }
  bool GetHyperLink(LPWSTR lpstrBuffer, int nLength) const { return CopyOut(m_lpstrHyperLink, lpstrBuffer, nLength); }
  bool SetHyperLink(LPCWSTR lpstrLink) {
    LPWSTR copy = CopyHyperLinkText(lpstrLink);
    if (lpstrLink && !copy) return false;
    delete[] m_lpstrHyperLink;
    m_lpstrHyperLink = copy;
    if (this->m_hWnd) {
      UpdateToolTip();
      CalcLabelRect();
      this->Invalidate();
    }
    return true;
  }
  HFONT GetLinkFont() const { return m_hFontLink; }
  // The caller keeps the font.
  void SetLinkFont(HFONT hFont) {
    if (m_bInternalLinkFont && m_hFontLink) ::DeleteObject(m_hFontLink);
    m_bInternalLinkFont = false;
    m_hFontLink = hFont;
    if (this->m_hWnd) {
      CalcLabelRect();
      this->Invalidate();
    }
  }

  // The label's size on one line (the lines it holds), and the distance of
  // the text's baseline from its top; (0, 0) and false when the control
  // paints no label or has neither label nor link text.
  bool GetIdealSize(int& cx, int& cy, int& baseline) const {
    cx = cy = baseline = 0;
    HyperLinkLayout layout;
    if (!Layout(layout)) return false;
    cx = layout.ideal.cx;
    cy = layout.ideal.cy;
    baseline = layout.baseline;
    return true;
  }
  bool GetIdealSize(SIZE& size) const {
    int baseline = 0;
    int cx = 0, cy = 0;
    bool ok = GetIdealSize(cx, cy, baseline);
    size.cx = cx;
    size.cy = cy;
    return ok;
  }
  int GetIdealHeight() const {
    SIZE size = {};
    GetIdealSize(size);
    return size.cy;
  }

  // ---- Operations ----
  // Opens the link, or tells the parent in the command and notify styles.
  // T may declare its own; the control calls T's. True when it was done.
  bool Navigate() {
    const int id = this->GetDlgCtrlID();
    if (IsNotifyButton()) {
      NMHDR nmhdr = {this->m_hWnd, static_cast<UINT_PTR>(id), NM_CLICK};
      ::SendMessageW(this->GetParent(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&nmhdr));
      return true;
    }
    if (IsCommandButton()) {
      ::SendMessageW(this->GetParent(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(this->m_hWnd));
      return true;
    }
    return OpenTarget();
  }

  // ---- Painting, which T may replace ----
  void DoEraseBackground(HDC hdc) {
    HBRUSH hBrush = reinterpret_cast<HBRUSH>(
        ::SendMessageW(this->GetParent(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(this->m_hWnd)));
    RECT rc = {};
    this->GetClientRect(&rc);
    ::FillRect(hdc, &rc, hBrush ? hBrush : ::GetSysColorBrush(COLOR_3DFACE));
  }
  void DoPaint(HDC hdc) {
    HyperLinkLayout layout;
    if (!LayoutIn(hdc, layout)) return;
    const bool enabled = this->IsWindowEnabled() != FALSE;
    const int oldMode = ::SetBkMode(hdc, TRANSPARENT);
    COLORREF oldText = 0;
    if (!enabled) oldText = ::SetTextColor(hdc, ::GetSysColor(COLOR_GRAYTEXT));
    const COLORREF clrLink = !enabled ? ::GetSysColor(COLOR_GRAYTEXT) : m_bVisited ? m_clrVisited : m_clrLink;
    PaintHyperLinkLabel(hdc, layout, NormalFont(), ShownLinkFont(), clrLink, IsSingleLine(), Alignment());
    if (!enabled) ::SetTextColor(hdc, oldText);
    ::SetBkMode(hdc, oldMode);
    if (::GetFocus() == this->m_hWnd && !(this->SendMessage(WM_QUERYUISTATE) & UISF_HIDEFOCUS)) {
      // Around the link, but inside the control where it would be cut off.
      RECT rcFocus = m_rcLink, rcClient = {};
      ::InflateRect(&rcFocus, 1, 1);
      this->GetClientRect(&rcClient);
      ::IntersectRect(&rcFocus, &rcFocus, &rcClient);
      ::DrawFocusRect(hdc, &rcFocus);
    }
  }

  BEGIN_MSG_MAP(CHyperLinkImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnMouseMessage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    static_cast<T*>(this)->Init();
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_hWndToolTip && ::IsWindow(m_hWndToolTip)) ::DestroyWindow(m_hWndToolTip);
    m_hWndToolTip = nullptr;
    bHandled = FALSE;
    return 0;
  }
  // The tool tip sees the mouse as the control does.
  LRESULT OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (m_hWndToolTip) {
      MSG msg = {this->m_hWnd, uMsg, wParam, lParam, 0, {0, 0}};
      ::SendMessageW(m_hWndToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    bHandled = FALSE;
    return 0;
  }
  // The label's painting erases: nothing flickers in between.
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (!m_bPaintLabel) bHandled = FALSE;
    return 1;
  }
  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (!m_bPaintLabel) {
      bHandled = FALSE;
      return 1;
    }
    T* pT = static_cast<T*>(this);
    if (wParam != 0) {
      pT->DoEraseBackground(reinterpret_cast<HDC>(wParam));
      pT->DoPaint(reinterpret_cast<HDC>(wParam));
    } else {
      CPaintDC dc(this->m_hWnd);
      pT->DoEraseBackground(dc.m_hDC);
      pT->DoPaint(dc.m_hDC);
    }
    return 0;
  }
  LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (m_bPaintLabel) this->Invalidate();
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const bool over = OverLink(lParam);
    if (over != m_bHover) {
      m_bHover = over;
      if (over) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, this->m_hWnd, 0};
        ::TrackMouseEvent(&tme);
      }
      if (IsUnderlineHover()) this->InvalidateRect(&m_rcLink);
    }
    return 0;
  }
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_bHover) {
      m_bHover = false;
      if (IsUnderlineHover()) this->InvalidateRect(&m_rcLink);
    }
    return 0;
  }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (OverLink(lParam)) {
      this->SetFocus();
      this->SetCapture();
    }
    return 0;
  }
  // Opens only when the button goes up over the link it went down on.
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (::GetCapture() == this->m_hWnd) {
      ::ReleaseCapture();
      if (OverLink(lParam)) NavigateAndVisit();
    }
    return 0;
  }
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam == VK_RETURN || wParam == VK_SPACE) {
      NavigateAndVisit();
      return 0;
    }
    bHandled = FALSE;
    return 0;
  }
  // Enter reaches the focused link instead of the dialog's default button.
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) && msg->wParam == VK_RETURN)
      return DLGC_WANTCHARS | DLGC_WANTMESSAGE;
    return DLGC_WANTCHARS;
  }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    POINT pt = {};
    ::GetCursorPos(&pt);
    this->ScreenToClient(&pt);
    if (m_hCursor && ::PtInRect(&m_rcLink, pt)) {
      ::SetCursor(m_hCursor);
      return TRUE;
    }
    bHandled = FALSE;
    return FALSE;
  }
  // A STATIC without SS_NOTIFY lets the mouse through to its parent; the link takes it.
  LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&) { return HTCLIENT; }
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    this->Invalidate();
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_hFontNormal); }
  LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    m_hFontNormal = reinterpret_cast<HFONT>(wParam);
    if (m_bInternalLinkFont || !m_hFontLink) MakeLinkFont();
    CalcLabelRect();
    if (LOWORD(lParam)) this->Invalidate();
    // A static that paints its own picture keeps its font too.
    bHandled = FALSE;
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    CalcLabelRect();
    this->Invalidate();
    bHandled = FALSE;
    return 0;
  }

  // ---- Set-up, from WM_CREATE or SubclassWindow ----
  void Init() {
    HFONT font = reinterpret_cast<HFONT>(this->DefWindowProc(WM_GETFONT, 0, 0));
    m_hFontNormal = font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    if (!m_hFontLink) MakeLinkFont();
    m_hCursor = ::LoadCursorW(nullptr, IDC_HAND);
    if (IsStatic()) {
      const DWORD type = this->GetStyle() & SS_TYPEMASK;
      if (type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE || type == SS_OWNERDRAW) m_bPaintLabel = false;
    }
    if (!m_lpstrLabel) {
      // The label the static was made with.
      const int n = this->GetWindowTextLength();
      if (n > 0) {
        m_lpstrLabel = new (std::nothrow) WCHAR[n + 1];
        if (m_lpstrLabel && this->GetWindowText(m_lpstrLabel, n + 1) <= 0) {
          delete[] m_lpstrLabel;
          m_lpstrLabel = nullptr;
        }
      }
    }
    ShowLabelAsText();
    if (IsUsingToolTip()) CreateToolTip();
    CalcLabelRect();
  }

  // Keeps m_rcLink (and the tool's rectangle) where the link is now.
  void CalcLabelRect() {
    HyperLinkLayout layout;
    if (!m_bPaintLabel) {
      this->GetClientRect(&m_rcLink);
    } else if (Layout(layout)) {
      m_rcLink = layout.rcLink;
    } else {
      ::SetRectEmpty(&m_rcLink);
    }
    if (m_hWndToolTip) {
      TOOLINFOW ti = {};
      ti.cbSize = TTTOOLINFOW_V2_SIZE;
      ti.hwnd = this->m_hWnd;
      ti.uId = 1;
      ti.rect = m_rcLink;
      ::SendMessageW(m_hWndToolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }

  void NavigateAndVisit() {
    if (static_cast<T*>(this)->Navigate()) {
      m_bVisited = true;
      this->Invalidate();
    }
  }

protected:
  // What ShellExecute is given: the link's target, else the label as read.
  bool OpenTarget();

private:
  static bool CopyOut(LPCWSTR from, LPWSTR to, int n) {
    if (!to || n <= 0) return false;
    const int len = from ? ::lstrlenW(from) : 0;
    if (len >= n) return false;
    ::lstrcpynW(to, from ? from : L"", n);
    return true;
  }
  // The window text is the label as the user reads it (screen readers take it).
  void ShowLabelAsText() {
    if (!m_lpstrLabel) return;
    LPWSTR plain = PlainHyperLinkText(m_lpstrLabel, IsUsingTags());
    const int n = this->GetWindowTextLength();
    LPWSTR now = new (std::nothrow) WCHAR[n + 1];
    if (now) this->GetWindowText(now, n + 1);
    if (plain && (!now || ::lstrcmpW(now, plain) != 0)) this->SetWindowText(plain);
    delete[] now;
    delete[] plain;
  }
  bool IsStatic() const {
    WCHAR cls[16] = {};
    ::GetClassNameW(this->m_hWnd, cls, 16);
    return ::lstrcmpiW(cls, WC_STATICW) == 0;
  }
  void MakeLinkFont() {
    if (m_bInternalLinkFont && m_hFontLink) ::DeleteObject(m_hFontLink);
    m_hFontLink = CreateUnderlinedFont(m_hFontNormal);
    m_bInternalLinkFont = m_hFontLink != nullptr;
  }
  HFONT NormalFont() const { return m_hFontNormal ? m_hFontNormal : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)); }
  // Underlined always, or only while hovered; else the link looks like the label.
  HFONT ShownLinkFont() const {
    const bool underline = IsUnderlined() || (IsUnderlineHover() && m_bHover);
    return underline && m_hFontLink ? m_hFontLink : NormalFont();
  }
  LPCWSTR ShownText() const {
    if (m_lpstrLabel && *m_lpstrLabel) return m_lpstrLabel;
    return m_lpstrHyperLink;
  }
  int Alignment() const {
    if (!IsStatic()) return 0;
    const DWORD type = this->GetStyle() & SS_TYPEMASK;
    return type == SS_CENTER ? 1 : type == SS_RIGHT ? 2 : 0;
  }
  bool Layout(HyperLinkLayout& layout) const {
    if (!m_bPaintLabel || !this->m_hWnd) return false;
    HDC hdc = ::GetDC(this->m_hWnd);
    if (!hdc) return false;
    bool ok = LayoutIn(hdc, layout);
    ::ReleaseDC(this->m_hWnd, hdc);
    return ok;
  }
  bool LayoutIn(HDC hdc, HyperLinkLayout& layout) const {
    LPCWSTR text = ShownText();
    if (!m_bPaintLabel || !text || !*text) return false;
    SplitHyperLinkLabel(text, IsUsingTags(), layout);
    RECT rc = {};
    this->GetClientRect(&rc);
    const bool vcenter = IsStatic() && (this->GetStyle() & SS_CENTERIMAGE) != 0;
    LayoutHyperLinkLabel(hdc, NormalFont(), ShownLinkFont(), rc, IsUsingTags(), IsSingleLine(), Alignment(), vcenter,
                         layout);
    return true;
  }
  bool OverLink(LPARAM lParam) const {
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return ::PtInRect(&m_rcLink, pt) != FALSE;
  }
  LPWSTR ToolText() const {
    if (m_lpstrHyperLink && *m_lpstrHyperLink) return CopyHyperLinkText(m_lpstrHyperLink);
    return PlainHyperLinkText(m_lpstrLabel, IsUsingTags());
  }
  void CreateToolTip() {
    if (m_hWndToolTip) return;
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    m_hWndToolTip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, this->m_hWnd, nullptr,
                                      ATL::AtlModuleInstance(), nullptr);
    if (!m_hWndToolTip) return;
    LPWSTR text = ToolText();
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = this->m_hWnd;
    ti.uId = 1;
    ti.rect = m_rcLink;
    ti.lpszText = text ? text : const_cast<LPWSTR>(L"");
    ::SendMessageW(m_hWndToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    delete[] text;
  }
  // The tip follows the style and the texts.
  void UpdateToolTip() {
    if (!IsUsingToolTip()) {
      if (m_hWndToolTip) ::DestroyWindow(m_hWndToolTip);
      m_hWndToolTip = nullptr;
      return;
    }
    if (!m_hWndToolTip) {
      CreateToolTip();
      return;
    }
    LPWSTR text = ToolText();
    TOOLINFOW ti = {};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = this->m_hWnd;
    ti.uId = 1;
    ti.lpszText = text ? text : const_cast<LPWSTR>(L"");
    ::SendMessageW(m_hWndToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    delete[] text;
  }
};

// Opening goes through the shell in the .cpp, so that this header stays free of shellapi.h.
bool OpenHyperLinkTarget(LPCWSTR target);

template <class T, class TBase, class TWinTraits>
bool CHyperLinkImpl<T, TBase, TWinTraits>::OpenTarget() {
  if (m_lpstrHyperLink && *m_lpstrHyperLink) return OpenHyperLinkTarget(m_lpstrHyperLink);
  LPWSTR plain = PlainHyperLinkText(m_lpstrLabel, IsUsingTags());
  bool ok = plain && *plain && OpenHyperLinkTarget(plain);
  delete[] plain;
  return ok;
}

class CHyperLink : public CHyperLinkImpl<CHyperLink> {
public:
  explicit CHyperLink(DWORD dwExtendedStyle = HLINK_UNDERLINED) : CHyperLinkImpl<CHyperLink>(dwExtendedStyle) {}
};

}  // namespace WTL
