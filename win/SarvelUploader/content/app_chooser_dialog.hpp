#pragma once
// The modal dialog in which the user picks the program that opens a file:
// the type's programs as tiles in a recommended and an other group, Browse
// for any program on disk, and a check box to keep the choice for the type.
// Built from an in-memory template; GUI thread only. It sits above the
// content services, which reach it through `LocalAppsService::SetChooser`;
// the handlers' icons come from the layer that registers it.
#include "platform/atl_dialog.hpp"
#include "win/SarvelUploader/startup/local_file_handlers.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <windows.h>
#include <commctrl.h>

class AppChooserDialog : public ATL::CIndirectDialogImpl<AppChooserDialog> {
public:
  static constexpr WORD ListViewId = 100;
  static constexpr WORD BrowseId = 101;
  static constexpr WORD AlwaysId = 102;
  static constexpr int RecommendedGroup = 1;
  static constexpr int OtherGroup = 2;

  explicit AppChooserDialog(const boost::shared_ptr<HandlerAppsList>& apps);
  ~AppChooserDialog() override;

  void DoInitTemplate() { BuildTemplate(); }
  void BuildTemplate();

  BEGIN_MSG_MAP(AppChooserDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(BrowseId, OnBrowseCommand)
    NOTIFY_HANDLER(ListViewId, NM_DBLCLK, OnDoubleClick)
    NOTIFY_HANDLER(ListViewId, LVN_ITEMCHANGED, OnItemChanged)
  END_MSG_MAP()

  void AddGroup(const std::wstring& header, int id);
  void SetOtherGroupState(bool collapsed, bool has_recommended);
  void FillList(bool other_expanded);
  // The file dialog's pick; tests and the Browse button come through here.
  void AddBrowsedProgram(const std::wstring& path);
  void OnBrowse();

  const boost::shared_ptr<HandlerApp>& GetSelected() const { return selected_; }
  bool GetAlways() const { return always_; }
  HWND GetListView() const { return list_view_; }

  // Runs the dialog over the active window; true on OK.
  static bool Choose(const boost::shared_ptr<HandlerAppsList>& apps, boost::shared_ptr<HandlerApp>& selected,
                     bool& always);
  // The tiles' image list of a program list (large icons); the caller owns it.
  using ImageListMaker = boost::function<HIMAGELIST(const boost::shared_ptr<HandlerAppsList>&, bool small)>;
  // Hands the dialog to the local applications service.
  static void Register(const ImageListMaker& make_images);

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowseCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnDoubleClick(int, LPNMHDR, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  void Confirm(int row);
  void SelectRow(int row);
  std::wstring PickProgram();

  HWND list_view_ = nullptr;
  boost::shared_ptr<HandlerAppsList> apps_;
  boost::shared_ptr<HandlerApp> selected_;
  bool always_ = false;
  HIMAGELIST images_ = nullptr;
};
