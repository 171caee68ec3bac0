#pragma once
// The preferences pages' hyperlink: drawn on the parent's background, never
// in a separate visited colour, opened through the program's web-page opener
// with its telemetry events. The pages add the rest of its message map.
#include "platform/wtl_hyperlink.hpp"

#include <vector>

#include <windows.h>

template <class T>
class CHyperLinkTransparent : public WTL::CHyperLinkImpl<T> {
public:
  explicit CHyperLinkTransparent(DWORD extended_style = HLINK_UNDERLINED) : WTL::CHyperLinkImpl<T>(extended_style) {}
};

class CHyperLinkTransparentWithoutErase : public CHyperLinkTransparent<CHyperLinkTransparentWithoutErase> {
public:
  using Base = CHyperLinkTransparent<CHyperLinkTransparentWithoutErase>;

  BEGIN_MSG_MAP(CHyperLinkTransparentWithoutErase)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDownMessage)
    MESSAGE_HANDLER(WM_PAINT, OnPaintMessage)
    CHAIN_MSG_MAP(WTL::CHyperLinkImpl<CHyperLinkTransparentWithoutErase>)
  END_MSG_MAP()

  // The WM_PAINT handler: into the given DC, else off-screen and copied.
  LRESULT OnPaint(WPARAM wparam);
  virtual void DrawBackground(HDC dc);
  // The link's activation (click or key); true whether or not a browser started.
  bool Navigate();

  std::vector<int> eventIds;

private:
  // A press on the link holds the mouse, so that the release over it is ours.
  LRESULT OnLButtonDownMessage(UINT, WPARAM, LPARAM lparam, BOOL&) {
    const POINT point = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    if (::PtInRect(&m_rcLink, point)) SetCapture();
    return 0;
  }
  LRESULT OnPaintMessage(UINT, WPARAM wparam, LPARAM, BOOL& handled) {
    const LRESULT result = OnPaint(wparam);
    if (result == 1) handled = FALSE;
    return result;
  }
};
