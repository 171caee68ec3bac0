#pragma once
// The modeless progress window of long cloud operations and of downloads
// that open their file: a caption, up to three lines of text, a bar and,
// while the operation may be stopped or hidden, one button (command 2).
#include "platform/atl_dialog.hpp"
#include "platform/wtl_app.hpp"
#include "platform/wtl_crack.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/ui/toolkit/position_static.hpp"

#include <string>

#include <windows.h>

class CProgressDialog : public ATL::CIndirectDialogImpl<CProgressDialog>,
                        public WTL::CMessageFilter,
                        public Uploader::IProgressDialog {
public:
  static constexpr WORD ButtonId = IDCANCEL;  // command 2
  static constexpr WORD MainTextId = 10002;
  static constexpr WORD DetailTextId = 10003;
  static constexpr WORD BarId = 10004;
  static constexpr WORD StatusTextId = 10005;
  // The grey band that sets a "Cancel" apart from the bar.
  static constexpr WORD SeparatorId = 10006;
  // The names the operations' tests use.
  static constexpr WORD FirstLineId = MainTextId;
  static constexpr WORD SecondLineId = DetailTextId;
  static constexpr WORD SubLineId = StatusTextId;

  CProgressDialog();
  ~CProgressDialog() override;

  void SetCaption(const std::wstring& text) override;
  void SetMainText(const std::wstring& text);
  void SetDetailText(const std::wstring& text);
  void SetSubText(const std::wstring& text) override;
  void SetFirstLine(const std::wstring& text) override { SetMainText(text); }
  void SetSecondLine(const std::wstring& text) override { SetDetailText(text); }
  void SetCancellable(bool cancellable) override { closable_ = cancellable; }
  void SetButtonKind(int kind) override { button_kind_ = kind; }
  void SetMarquee(bool marquee) override { marquee_ = marquee; }
  bool IsClosed() const override { return destroyed_; }
  void SetPos(int position) override;
  void UpdateLayout() override;
  void EnableClose() override;
  bool CreateModeless() override;
  HWND GetWindow() const override { return m_hWnd; }
  void DestroyWindow() override;

  const std::wstring& GetCaption() const { return caption_; }
  const std::wstring& GetSecondLine() const { return detail_text_; }
  const std::wstring& GetSubText() const { return status_text_; }
  bool IsCancellable() const { return closable_; }
  int GetButtonKind() const { return button_kind_; }
  bool IsMarquee() const { return marquee_; }

  void CreateTemplate();
  void DoInitTemplate() { CreateTemplate(); }
  BOOL PreTranslateMessage(MSG* msg) override;

  BEGIN_MSG_MAP_EX(CProgressDialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    MSG_WM_ERASEBKGND(OnEraseBackground)
    MESSAGE_HANDLER_EX(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    COMMAND_ID_HANDLER_EX(ButtonId, OnCloseCommand)
    MSG_WM_DESTROY(OnDestroy)
  END_MSG_MAP()

private:
  BOOL OnInitDialog(HWND focus, LPARAM init);
  BOOL OnEraseBackground(HDC dc);
  LRESULT OnCtlColorStatic(UINT, WPARAM wparam, LPARAM lparam);
  void OnCloseCommand(UINT code, int id, HWND control);
  void OnDestroy();
  void SetTextOf(CPositionStatic& control, WORD id, const std::wstring& text);
  int PlaceText(CPositionStatic& control, const std::wstring& text, int x, int y, int right, int bottom);
  int PlaceButton(int right, int y);
  void PlaceBand(int client_width, int client_height);
  int DluX(int units);
  int DluY(int units);

  std::wstring caption_;
  std::wstring main_text_;
  std::wstring detail_text_;
  std::wstring status_text_;
  bool closable_ = true;
  int button_kind_ = 0;
  bool marquee_ = true;
  bool destroyed_ = false;
  bool filtering_ = false;
  CPositionStatic main_;
  CPositionStatic detail_;
  CPositionStatic status_;
  HWND bar_ = nullptr;
  HWND button_ = nullptr;
  HWND band_ = nullptr;
  HFONT main_font_ = nullptr;
};
