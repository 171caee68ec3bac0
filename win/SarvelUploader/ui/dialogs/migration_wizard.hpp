#pragma once
// The one-time notice for users of an older program generation: a white
// window with a picture, a heading, one sentence and "Close".
#include "platform/atl_dialog.hpp"
#include "platform/wtl_app.hpp"
#include "platform/wtl_crack.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"

#include <memory>

#include <windows.h>

namespace Gdiplus {
class Bitmap;
}

class MigrationWizard : public ATL::CIndirectDialogImpl<MigrationWizard>, public WTL::CMessageFilter {
public:
  static constexpr WORD CloseId = 1000;
  static constexpr WORD HeadingId = 1001;
  static constexpr WORD TextId = 1002;
  static constexpr COLORREF HeadingColor = RGB(7, 42, 132);

  MigrationWizard() = default;
  ~MigrationWizard() override;

  void CreateTemplate();
  void DoInitTemplate() { CreateTemplate(); }
  BOOL PreTranslateMessage(MSG* msg) override;

  RECT GetPictureRect() const { return picture_rect_; }
  HFONT GetHeadingFont() const { return heading_font_; }

  BEGIN_MSG_MAP_EX(MigrationWizard)
    MSG_WM_INITDIALOG(OnInitDialog)
    MSG_WM_ERASEBKGND(OnEraseBackground)
    MESSAGE_HANDLER_EX(WM_CTLCOLORDLG, OnCtlColorDialog)
    MESSAGE_HANDLER_EX(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    COMMAND_ID_HANDLER_EX(CloseId, OnClose)
    COMMAND_ID_HANDLER_EX(IDCANCEL, OnClose)
  END_MSG_MAP()

private:
  BOOL OnInitDialog(HWND focus, LPARAM init);
  BOOL OnEraseBackground(HDC dc);
  LRESULT OnCtlColorDialog(UINT, WPARAM, LPARAM);
  LRESULT OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam);
  void OnClose(UINT code, int id, HWND control);
  void InitLook();
  void Layout();

  DpiScale dpi_;
  RECT picture_rect_ = {};
  std::shared_ptr<Gdiplus::Bitmap> picture_;
  HBRUSH background_ = nullptr;
  HFONT heading_font_ = nullptr;
};

// Modal over the owner; the notice only closes, nothing is returned.
void RunMigrationWizard(HWND owner);
