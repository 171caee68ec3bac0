#pragma once
// The modeless progress window of long cloud operations and of downloads
// that open their file, built from an in-memory template: caption, two lines
// of text, a bar, a sub line and, when cancellable, one button (command 2).
#include "platform/atl_dialog.hpp"
#include "platform/wtl_crack.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"

#include <string>

#include <windows.h>

class CProgressDialog : public ATL::CIndirectDialogImpl<CProgressDialog>, public Uploader::IProgressDialog {
public:
  static constexpr WORD FirstLineId = 1001;
  static constexpr WORD SecondLineId = 1002;
  static constexpr WORD BarId = 1003;
  static constexpr WORD SubLineId = 1004;
  static constexpr WORD SeparatorId = 1005;
  static constexpr WORD ButtonId = IDCANCEL;  // command 2

  CProgressDialog();
  ~CProgressDialog() override;

  void SetCaption(const std::wstring& text) override;
  void SetFirstLine(const std::wstring& text) override;
  void SetSecondLine(const std::wstring& text) override;
  void SetSubText(const std::wstring& text) override;
  void SetCancellable(bool cancellable) override { cancellable_ = cancellable; }
  void SetButtonKind(int kind) override { button_kind_ = kind; }
  void SetMarquee(bool marquee) override { marquee_ = marquee; }
  bool IsClosed() const override { return closed_; }
  void SetPos(int position) override;
  void UpdateLayout() override;
  void EnableClose() override;
  bool CreateModeless() override;
  HWND GetWindow() const override { return m_hWnd; }
  void DestroyWindow() override;

  const std::wstring& GetCaption() const { return caption_; }
  const std::wstring& GetSecondLine() const { return second_line_; }
  const std::wstring& GetSubText() const { return sub_text_; }
  bool IsCancellable() const { return cancellable_; }
  int GetButtonKind() const { return button_kind_; }
  bool IsMarquee() const { return marquee_; }

  void DoInitTemplate();

  BEGIN_MSG_MAP_EX(CProgressDialog)
    MSG_WM_INITDIALOG(OnInitDialog)
    COMMAND_ID_HANDLER_EX(ButtonId, OnCancelCommand)
  END_MSG_MAP()

  void OnFinalMessage(HWND window) override;

private:
  BOOL OnInitDialog(HWND focus, LPARAM init);
  void OnCancelCommand(UINT code, int id, HWND control);
  void SetItemText(WORD id, const std::wstring& text);

  std::wstring caption_;
  std::wstring first_line_;
  std::wstring second_line_;
  std::wstring sub_text_;
  bool cancellable_ = true;
  int button_kind_ = 0;
  bool marquee_ = true;
  bool closed_ = false;
};
