// Whether each text a window shows fits the space it is drawn in, measured in
// the control's own font the way the control draws it.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/test_support/ui_test_support.hpp"

namespace sarvel::test::ui {

namespace {

// An antialiased glyph inks up to a pixel past its advance: a box exactly as
// wide as the measured text cuts its last column (a label then reads
// "Usernam").
constexpr int kInkSpill = 1;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// A screen-compatible DC with a font selected, for measuring.
class measure_dc {
public:
  explicit measure_dc(HFONT font) : dc_(::CreateCompatibleDC(nullptr)) {
    if (!font) font = static_cast<HFONT>(::GetStockObject(SYSTEM_FONT));
    old_ = ::SelectObject(dc_, font);
  }
  ~measure_dc() {
    ::SelectObject(dc_, old_);
    ::DeleteDC(dc_);
  }
  measure_dc(const measure_dc&) = delete;
  measure_dc& operator=(const measure_dc&) = delete;
  HDC get() const { return dc_; }

private:
  HDC dc_;
  HGDIOBJ old_;
};

HFONT font_of(HWND window) { return reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)); }

// The text's size in the box's width: one line, or wrapped at the width less
// the spill.
SIZE measure(HFONT font, const std::wstring& text, int width, UINT flags) {
  measure_dc dc(font);
  RECT box = {0, 0, (flags & DT_SINGLELINE) ? 0 : width - kInkSpill, 0};
  ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &box, flags | DT_CALCRECT);
  SIZE size = {box.right - box.left, box.bottom - box.top};
  if (text.empty()) size.cx = 0;
  if (size.cx > 0) size.cx += kInkSpill;
  return size;
}

int char_width(HFONT font, wchar_t c) {
  measure_dc dc(font);
  SIZE size = {};
  ::GetTextExtentPoint32W(dc.get(), &c, 1, &size);
  return size.cx;
}

void check(std::vector<std::string>& misfits, const std::string& where, const std::wstring& text, SIZE needed,
           SIZE given) {
  if (needed.cx <= given.cx && needed.cy <= given.cy) return;
  char line[160];
  std::snprintf(line, sizeof(line), ": needs %ld x %ld, has %ld x %ld", needed.cx, needed.cy, given.cx, given.cy);
  misfits.push_back(where + " \"" + utf8(text) + "\"" + line);
}

std::string control_name(HWND control) {
  char where[128];
  std::snprintf(where, sizeof(where), "id %d (%s)", ::GetDlgCtrlID(control), utf8(class_name(control)).c_str());
  return where;
}

SIZE client_size(HWND window) {
  RECT client = {};
  ::GetClientRect(window, &client);
  return {client.right, client.bottom};
}

int window_dpi(HWND window) {
  const HDC dc = ::GetDC(window);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ::ReleaseDC(window, dc);
  return dpi;
}

// A control whose window procedure is not its class's paints its text itself:
// it is measured as text wrapped in its whole client area.
bool paints_itself(HWND control) {
  return static_cast<ULONG_PTR>(::GetWindowLongPtrW(control, GWLP_WNDPROC)) != ::GetClassLongPtrW(control, GCLP_WNDPROC);
}

void check_static(std::vector<std::string>& misfits, HWND control, const std::wstring& text) {
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(control, GWL_STYLE));
  const DWORD type = style & SS_TYPEMASK;
  if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP)
    return;
  UINT flags = DT_EXPANDTABS | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
  const bool one_line = type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP || (style & SS_ELLIPSISMASK) != 0;
  flags |= one_line ? DT_SINGLELINE : DT_WORDBREAK;
  const SIZE given = client_size(control);
  SIZE needed = measure(font_of(control), text, given.cx, flags);
  // A text cut with an ellipsis is meant to be cut: only its height counts.
  if (style & SS_ELLIPSISMASK) needed.cx = 0;
  check(misfits, control_name(control), text, needed, given);
}

void check_button(std::vector<std::string>& misfits, HWND control, const std::wstring& text) {
  const LONG style = ::GetWindowLongW(control, GWL_STYLE);
  if (style & (BS_ICON | BS_BITMAP)) return;
  const LONG type = style & BS_TYPEMASK;
  const HFONT font = font_of(control);
  SIZE given = client_size(control);
  UINT flags = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
  const bool push = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE);
  const bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                   type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (paints_itself(control) && !box) {
    flags = DT_WORDBREAK;
  } else if (push) {
    // The raised edge and the focus rectangle inside it.
    given.cx -= 2 * (::GetSystemMetrics(SM_CXEDGE) + 1);
    given.cy -= 2 * ::GetSystemMetrics(SM_CYEDGE);
  } else if (box) {
    // The box and the gap of half a digit before the text.
    given.cx -= ::MulDiv(12, window_dpi(control), 96) + 1 + char_width(font, L'0') / 2;
  } else if (type == BS_GROUPBOX) {
    given.cx -= 2 * 7;
    flags = DT_SINGLELINE;
  } else {
    return;
  }
  check(misfits, control_name(control), text, measure(font, text, given.cx, flags), given);
}

void check_status_bar(std::vector<std::string>& misfits, HWND status, const std::string& where) {
  const int parts = static_cast<int>(::SendMessageW(status, SB_GETPARTS, 0, 0));
  const HFONT font = font_of(status);
  for (int part = 0; part < parts; ++part) {
    const LRESULT length = ::SendMessageW(status, SB_GETTEXTLENGTHW, part, 0);
    if (HIWORD(length) & SBT_OWNERDRAW) continue;
    std::wstring text(LOWORD(length) + 1, L'\0');
    ::SendMessageW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(LOWORD(length));
    if (text.empty()) continue;
    RECT rect = {};
    if (!::SendMessageW(status, SB_GETRECT, part, reinterpret_cast<LPARAM>(&rect))) continue;
    // The part's sunken border and the text's indent from it.
    SIZE given = {rect.right - rect.left - 2 * ::GetSystemMetrics(SM_CXEDGE) - 1, rect.bottom - rect.top};
    const HICON icon = reinterpret_cast<HICON>(::SendMessageW(status, SB_GETICON, part, 0));
    if (icon) given.cx -= ::GetSystemMetrics(SM_CXSMICON) + 2;
    // A tab splits a part's text into left, centred and right pieces.
    std::wstring shown = text;
    for (auto& c : shown)
      if (c == L'\t') c = L' ';
    char name[64];
    std::snprintf(name, sizeof(name), " part %d", part);
    check(misfits, where + name, text, measure(font, shown, given.cx, DT_SINGLELINE | DT_NOPREFIX), given);
  }
}

void check_window(std::vector<std::string>& misfits, HWND window) {
  if (!::IsWindowVisible(window)) return;
  const std::wstring cls = class_name(window);
  wchar_t real[64] = {};
  ::RealGetWindowClassW(window, real, 64);
  if (::lstrcmpiW(cls.c_str(), STATUSCLASSNAMEW) == 0 || ::lstrcmpiW(real, STATUSCLASSNAMEW) == 0) {
    check_status_bar(misfits, window, control_name(window));
    return;
  }
  const std::wstring text = window_text(window);
  if (text.empty()) return;
  if (::lstrcmpiW(cls.c_str(), L"Static") == 0) {
    if (paints_itself(window))
      check(misfits, control_name(window), text,
            measure(font_of(window), text, client_size(window).cx, DT_WORDBREAK), client_size(window));
    else
      check_static(misfits, window, text);
  } else if (::lstrcmpiW(cls.c_str(), L"Button") == 0) {
    check_button(misfits, window, text);
  } else if (::lstrcmpiW(cls.c_str(), WC_LINK) == 0) {
    SIZE ideal = {};
    const SIZE given = client_size(window);
    // The ideal height for a width (the message's newer form).
    ::SendMessageW(window, LM_GETIDEALHEIGHT, static_cast<WPARAM>(given.cx), reinterpret_cast<LPARAM>(&ideal));
    check(misfits, control_name(window), text, {0, ideal.cy}, given);
  } else if (cls.compare(0, 4, L"ATL:") == 0 && (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) &&
             !::GetWindow(window, GW_CHILD)) {
    // The window library's own controls (links, labels) draw their text themselves.
    const SIZE given = client_size(window);
    check(misfits, control_name(window), text, measure(font_of(window), text, given.cx, DT_WORDBREAK | DT_NOPREFIX),
          given);
  }
}

BOOL CALLBACK collect_child(HWND child, LPARAM state) {
  // A child of a hidden window is not seen either.
  for (HWND up = child; up && (::GetWindowLongW(up, GWL_STYLE) & WS_CHILD); up = ::GetParent(up))
    if (!(::GetWindowLongW(up, GWL_STYLE) & WS_VISIBLE)) return TRUE;
  check_window(*reinterpret_cast<std::vector<std::string>*>(state), child);
  return TRUE;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

}  // namespace

std::string text_misfits(HWND window) {
  std::vector<std::string> misfits;
  if (::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) check_window(misfits, window);
  ::EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&misfits));
  return joined(misfits);
}

std::string menu_text_misfits(HMENU menu, HWND owner) {
  std::vector<std::string> misfits;
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  const HFONT font = ::CreateFontIndirectW(&metrics.lfMenuFont);
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[512] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID;
    item.dwTypeData = buffer;
    item.cch = 511;
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) continue;
    if (item.fType & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP)) continue;
    const std::wstring text = buffer;
    if (text.empty()) continue;
    char where[64];
    std::snprintf(where, sizeof(where), "menu item %u", item.wID);
    // Only a shown menu tells each item's place: a menu not shown is not measured
    // but named, so that a check at the wrong moment cannot pass unseen.
    RECT rect = {};
    if (!::GetMenuItemRect(owner, menu, static_cast<UINT>(i), &rect) || ::IsRectEmpty(&rect)) {
      misfits.push_back(std::string(where) + " \"" + utf8(text) + "\": the menu is not shown");
      continue;
    }
    const size_t tab = text.find(L'\t');
    SIZE needed = measure(font, text.substr(0, tab), 0, DT_SINGLELINE);
    if (tab != std::wstring::npos) needed.cx += measure(font, text.substr(tab + 1), 0, DT_SINGLELINE).cx;
    // A popup's check mark column, and the submenu arrow's on the right.
    if (::GetMenu(owner) != menu) needed.cx += 2 * ::GetSystemMetrics(SM_CXMENUCHECK);
    check(misfits, where, text, needed, {rect.right - rect.left, rect.bottom - rect.top});
  }
  ::DeleteObject(font);
  return joined(misfits);
}

}  // namespace sarvel::test::ui
