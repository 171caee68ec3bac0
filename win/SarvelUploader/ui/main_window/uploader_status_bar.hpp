#pragma once
// The status bar of a main window: a line about the shown view (the
// selection's count and size, or the disk's free space) with the "Get more
// space" link beside the free space, the transfer rates and progress while
// transfers run, and two buttons that switch the view between the table and
// large icons. It never polls: the main window's idle pass calls
// UpdateContent, and it repaints only what changed.
#include "platform/atl_window.hpp"
#include "platform/wtl_drawing.hpp"
#include "platform/wtl_hyperlink.hpp"
#include "platform/wtl_statusbar.hpp"

#include <string>

#include <windows.h>
#include <commctrl.h>

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
}  // namespace Uploader

class CUploaderStatusBar : public WTL::CMultiPaneStatusBarCtrlImpl<CUploaderStatusBar>,
                           public WTL::CDoubleBufferImpl<CUploaderStatusBar> {
public:
  static constexpr UINT ControlId = 59393;
  static constexpr DWORD Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP;
  static constexpr UINT InitialTextId = 57345;
  static constexpr COLORREF ButtonsLineColour = RGB(0xBE, 0xBE, 0xBE);

  // Two check buttons: details table and large icons.
  class CViewsButtons : public ATL::CWindowImpl<CViewsButtons> {
  public:
    static constexpr UINT ControlId = 100;
    static constexpr DWORD Style = WS_CHILD | WS_CLIPCHILDREN | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN;

    CViewsButtons() = default;
    ~CViewsButtons() override;
    CViewsButtons(const CViewsButtons&) = delete;
    CViewsButtons& operator=(const CViewsButtons&) = delete;

    HWND Create(HWND status_bar, HWND main_window);

    DECLARE_EMPTY_MSG_MAP()

  private:
    void OnFinalMessage(HWND) override;
    HIMAGELIST m_images = nullptr;
  };

  CUploaderStatusBar();
  ~CUploaderStatusBar() override;
  CUploaderStatusBar(const CUploaderStatusBar&) = delete;
  CUploaderStatusBar& operator=(const CUploaderStatusBar&) = delete;

  // The main window created the status window; from here on it is this bar.
  bool Attach(HWND status_window, Uploader::IUploaderMainWindow* main_window, Uploader::IUploader* uploader);
  void UpdateContent();

  // The texts as they are drawn (two spaces each side), for the window's readers.
  const std::wstring& GetStatusText() const { return m_statusText; }
  const std::wstring& GetTransferText() const { return m_transferText; }
  int GetProgress() const { return m_progress; }
  HWND GetLinkWindow() const { return m_link.m_hWnd; }
  HWND GetViewsButtonsWindow() const { return m_viewButtons.m_hWnd; }
  RECT ProgressRect() const;

  // The offer page with the user's uid and login.
  static std::wstring BuildSpaceOfferUrl();
  static std::wstring EscapeAmpersands(const std::wstring& text);

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CUploaderStatusBar)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    NOTIFY_CODE_HANDLER(NM_CLICK, OnLinkClick)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CUploaderStatusBar>)
  END_MSG_MAP()

private:
  std::wstring StatusText(bool tasks_selected) const;
  std::wstring TransferText() const;
  void LayoutLink();
  bool ViewButtonsVisible() const;
  int MeasureText(const std::wstring& text) const;

  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  void PlaceViewButtons();
  // Raises the minimum height when the control made itself lower than the buttons.
  void KeepButtonsHeight();
  LRESULT OnLinkClick(int, LPNMHDR, BOOL&);

  Uploader::IUploaderMainWindow* m_mainWindow = nullptr;
  Uploader::IUploader* m_uploader = nullptr;
  int m_gripWidth = 0;
  std::wstring m_statusText;
  int m_statusTextWidth = 0;
  WTL::CHyperLink m_link;
  int m_progress = -1;
  std::wstring m_transferText;
  int m_transferTextWidth = 0;
  int m_progressWidth = 100;
  CViewsButtons m_viewButtons;
  SIZE m_viewButtonsSize = {};
  int m_viewButtonsPadding = 0;
  // The first button's top in its tool bar and its height.
  int m_viewButtonsTop = 0;
  int m_viewButtonsHeight = 0;
  bool m_transfersActive = false;
  int m_minHeight = 0;
  bool m_fittingHeight = false;
};
