/*
 * Draws a hyperlink label over whatever its parent paints beneath it, and answers its activation.
 * Painting puts the parent's background down first and the label on top, either into a device
 * context that came with the message or through a double buffer. Navigation either tells the
 * parent or opens the page itself, depending on the extended style.
 */
#include "win/SarvelUploader/ui/toolkit/hyperlink_transparent.hpp"

#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/ui_events.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

LRESULT CHyperLinkTransparentWithoutErase::OnPaint(WPARAM wparam) {
  // A visited link looks like an unvisited one.
  m_clrVisited = m_clrLink;
  if (!m_bPaintLabel) return 1;
  // A context passed in wparam belongs to the sender, so it is drawn into directly, without a
  // buffer.
  if (HDC given = reinterpret_cast<HDC>(wparam)) {
    DrawBackground(given);
    DoPaint(given);
    return 0;
  }
  Gdi::PaintDoubleBuffered(m_hWnd, [this](HDC dc) {
    DrawBackground(dc);
    DoPaint(dc);
  });
  return 0;
}

void CHyperLinkTransparentWithoutErase::DrawBackground(HDC dc) {
  RECT r = {};
  GetClientRect(&r);
  HWND parent = GetParent();
  ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&r), 2);
  if (Util::IsWindowsVersionAtLeast(6, 0, 0)) {
    POINT origin = {};
    ::SetWindowOrgEx(dc, r.left, r.top, &origin);
    ::SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ::SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
    ::SetBkMode(dc, TRANSPARENT);
    return;
  }
  // Older systems: the parent prints its client into an off-screen copy.
  const int width = r.right - r.left, height = r.bottom - r.top;
  // The parent draws in its own coordinates, so the viewport is moved back by the control's
  // position, which brings the part under the control to (0, 0) of the bitmap. The bitmap is
  // deselected before it is deleted.
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::SetViewportOrgEx(memory, -r.left, -r.top, nullptr);
  ::FillRect(memory, &r, ::GetSysColorBrush(COLOR_BTNFACE));
  ::SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  ::SetViewportOrgEx(memory, 0, 0, nullptr);
  ::SetBkMode(dc, TRANSPARENT);
  ::BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
}

// Both style bits together mean WM_NOTIFY, so that pair is tested first; the command bit alone
// sends WM_COMMAND. In these two cases the parent decides what happens: no page is opened and no
// event counted here.
bool CHyperLinkTransparentWithoutErase::Navigate() {
  const int id = GetDlgCtrlID();
  const DWORD both = HLINK_COMMANDBUTTON | HLINK_NOTIFYBUTTON;
  if ((m_dwExtendedStyle & both) == both) {
    NMHDR header = {m_hWnd, static_cast<UINT_PTR>(id), NM_CLICK};
    ::SendMessageW(GetParent(), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
  } else if (m_dwExtendedStyle & HLINK_COMMANDBUTTON) {
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(m_hWnd));
  } else {
    OpenWebPage(m_lpstrHyperLink ? m_lpstrHyperLink : L"");
    for (const int event : eventIds) UiEvents::Count(event);
    m_bVisited = true;
    Invalidate();
  }
  return true;
}
