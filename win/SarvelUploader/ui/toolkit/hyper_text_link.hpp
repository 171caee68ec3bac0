#pragma once
// A short paragraph whose marked words are links ("<a href="...">text</a>"),
// wrapped to the control's width on the parent's background. It subclasses a
// push button of a dialog, so the button's capture and states stay beneath;
// a click on a link opens it in the browser and the button reports no click.
#include "platform/atl_window.hpp"
#include "platform/wtl_controls.hpp"

#include <string>
#include <vector>

#include <windows.h>

class HyperTextLink
    : public ATL::CWindowImpl<HyperTextLink, WTL::CButtonT<ATL::CWindow>,
                              ATL::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
public:
  struct LinkArea {
    std::vector<RECT> rects;  // one per word, client coordinates
    std::wstring url;
  };
  struct Segment {
    std::wstring text;
    std::wstring url;  // empty for plain text
  };
  // A wrapped line of a segment, drawn with the advances it was measured with.
  struct LaidLine {
    std::wstring text;
    std::vector<int> advances;
    RECT rect = {};
  };
  struct LaidRun {
    HFONT font = nullptr;
    bool link = false;
    std::vector<LaidLine> lines;
    std::vector<RECT> rects;  // one per word
  };

  explicit HyperTextLink(std::wstring marked_up = std::wstring());
  ~HyperTextLink() override;

  BEGIN_MSG_MAP(HyperTextLink)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUiState)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnThemeChanged)
  END_MSG_MAP()

  // The url of the first link with a rectangle holding the point; empty else.
  std::wstring HitTest(POINT client) const;
  void UpdateFonts(bool force);
  // Unmatched tags end the parsing; tags that do not match the href form
  // show their text as plain text.
  static std::vector<Segment> ParseLinks(const std::wstring& text);
  // Words with the separators that follow them.
  static std::vector<std::wstring> SplitWords(const std::wstring& text);
  void Paint(HDC dc);

  HCURSOR handCursor;
  HCURSOR arrowCursor;
  bool armed = false;
  std::vector<LinkArea> links;
  HFONT font = nullptr;
  HFONT linkFont = nullptr;
  int heightDecrease = 0;
  int weightBits = 0;
  int fixedHeight = 0;
  std::wstring text;
  COLORREF textColor = RGB(36, 36, 36);
  COLORREF linkColor = RGB(21, 99, 239);
  int eventId = 0;

private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lparam, BOOL& handled);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lparam, BOOL& handled);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lparam, BOOL& handled);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);

  bool parsed_ = false;
  std::wstring parsedText_;
  std::vector<Segment> segments_;
  // The last layout and what it was made for.
  std::vector<LaidRun> layout_;
  bool laid_ = false;
  std::wstring laidText_;
  HFONT laidFont_ = nullptr;
  HFONT laidLinkFont_ = nullptr;
  std::wstring laidHovered_;
  LONG laidRight_ = 0;
};
