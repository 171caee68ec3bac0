#pragma once
// The tool bar of a main window, in its rebar: history steps, the shown
// view's menu, the item commands that fit the selection (or start/stop all
// for the task list) and, at the right edge, the view modes. Which buttons
// show is the mode the main window sets on its idle pass; whether they are
// enabled is asked of the windows that own the commands.
#include "platform/atl_window.hpp"
#include "platform/wtl_drawing.hpp"

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <commctrl.h>

namespace Uploader {
class IUploader;
class IUploaderMainWindow;
}  // namespace Uploader

class CUploaderToolbar : public ATL::CWindowImpl<CUploaderToolbar>,
                         public WTL::CDoubleBufferImpl<CUploaderToolbar> {
public:
  static constexpr UINT ControlId = 0xE800;
  static constexpr DWORD Style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_LIST |
                                 TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE;
  static constexpr int IconSize = 32;
  static constexpr int FixedSpacerWidth = 3;
  static constexpr int StretchableSpacer = -1;
  static constexpr UINT RequestMessage = 0x8005;
  static constexpr UINT ContextMenuRequestCode = 29001;

  enum Mode { ModeItems = 0, ModeKeepOnline = 1, ModeSaveToComputer = 2, ModeTasks = 3 };

  CUploaderToolbar();
  ~CUploaderToolbar() override;
  CUploaderToolbar(const CUploaderToolbar&) = delete;
  CUploaderToolbar& operator=(const CUploaderToolbar&) = delete;

  HWND Create(HWND parent, Uploader::IUploaderMainWindow* main_window, Uploader::IUploader* uploader);
  void SetMode(int mode);
  int GetMode() const { return m_mode; }
  void LayoutSpacers(int width);
  // The system colours changed: the normal or high-contrast icon sets again.
  void UpdateImageLists();
  bool HasNormalColours() const { return m_normalColours; }

  // SPI_GETHIGHCONTRAST is on and the window colour is black.
  static bool IsHighContrastBlack();
  // Tests: stands for the system's high-contrast answer; none restores it.
  static void SetHighContrastBlackForTest(int value);

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CUploaderToolbar)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    MESSAGE_HANDLER(WM_UNINITMENUPOPUP, OnUninitMenuPopup)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(WM_DELETEITEM, OnDeleteItem)
    REFLECTED_NOTIFY_CODE_HANDLER(TBN_GETINFOTIPW, OnGetInfoTip)
    REFLECTED_NOTIFY_CODE_HANDLER(TBN_DROPDOWN, OnDropDown)
    CHAIN_MSG_MAP(WTL::CDoubleBufferImpl<CUploaderToolbar>)
  END_MSG_MAP()

private:
  struct ImageLists {
    HIMAGELIST normal = nullptr;
    HIMAGELIST highContrast = nullptr;
    HIMAGELIST disabled = nullptr;
    HIMAGELIST highContrastDisabled = nullptr;
  };

  void AddButton(std::vector<TBBUTTON>& buttons, int command, UINT normal, UINT disabled, UINT hc_normal,
                 UINT hc_disabled, int text_id, int tip_id);
  void AddDropDownButton(std::vector<TBBUTTON>& buttons, int command, UINT normal, UINT disabled, UINT hc_normal,
                         UINT hc_disabled);
  void AddSpacer(std::vector<TBBUTTON>& buttons, int width);
  void AddSeparator(std::vector<TBBUTTON>& buttons);
  int AddIcons(UINT normal, UINT disabled, UINT hc_normal, UINT hc_disabled);
  void LoadHighContrastIcons();
  void TrackAndPost(HMENU menu, POINT point);

  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUninitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDeleteItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetInfoTip(int, LPNMHDR, BOOL&);
  LRESULT OnDropDown(int, LPNMHDR, BOOL&);

  Uploader::IUploader* m_uploader = nullptr;
  Uploader::IUploaderMainWindow* m_mainWindow = nullptr;
  bool m_normalColours = true;
  int m_mode = ModeItems;
  std::map<int, std::wstring> m_tips;
  // The buttons point into these strings: a list keeps them in place.
  std::list<std::wstring> m_texts;
  std::map<int, int> m_spacers;
  ImageLists m_images;
  // The high-contrast icon ids (normal, disabled) of the buttons not loaded yet.
  std::vector<std::pair<UINT, UINT>> m_highContrastIcons;
};
