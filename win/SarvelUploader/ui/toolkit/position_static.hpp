#pragma once
// A transparent text control for dialogs: a text on the parent's background
// with one optional bold passage marked "<bold>" ... "</bold>", an optional
// picture before it, in fonts derived from the parent's. It also measures
// its text so that a dialog can size itself before painting.
#include "platform/atl_window.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <memory>
#include <string>

#include <windows.h>

namespace Gdiplus {
class Image;
}

class CPositionStatic
    : public ATL::CWindowImpl<CPositionStatic, ATL::CWindow,
                              ATL::CWinTraitsOR<0, WS_EX_TRANSPARENT,
                                                ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS |
                                                                    WS_CLIPCHILDREN,
                                                                0>>> {
public:
  explicit CPositionStatic(UINT position_flags = 0) : positionFlags(position_flags) {}
  ~CPositionStatic() override;

  BEGIN_MSG_MAP(CPositionStatic)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUiState)
  END_MSG_MAP()

  // Splits the text into its runs; the owner repaints.
  void SetText(const std::wstring& text);
  // Null is ignored. The bold font's weight is OR-ed with 700, not set.
  void SetFont(HFONT font);
  // draw false: lays the text out in rect and answers its bounds there (the
  // picture not included). draw true: draws into the client rectangle; rect
  // gets the bounds measured against its own first value.
  void DrawText(HDC dc, bool draw, RECT& rect);
  virtual LRESULT DrawBackground(HDC dc);

  DpiScale dpi;
  std::shared_ptr<Gdiplus::Image> image;
  struct {
    int x = 0, y = 0, width = 0, height = 0;
  } imageRect;
  std::wstring beforeText, boldText, afterText;
  UINT drawFlags = DT_WORDBREAK | DT_NOPREFIX;
  UINT positionFlags;
  int heightDecrease = 0;
  COLORREF textColor = 0;
  HFONT font = nullptr;
  HFONT boldFont = nullptr;
  bool capAt125 = false;
  bool showImage = false;

private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wparam, LPARAM, BOOL&) {
    return DrawBackground(reinterpret_cast<HDC>(wparam));
  }
  LRESULT OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL& handled);
  void MakeFonts(LOGFONTW logfont);
};
