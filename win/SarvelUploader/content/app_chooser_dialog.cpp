/*
 * Shows a modal list of programs and reports the one picked together with the state of the check
 * box. Register stores the icon maker and hands Choose to the local applications service; Choose
 * runs one dialog object per call and copies its results out after OK. The program list is shared
 * with the caller, and a browsed program is appended to it, so the addition outlives the dialog.
 * FillList rebuilds the tiles from that list. OK and a double-click both end in Confirm, which
 * reads the check box while the window still exists.
 */
#include "win/SarvelUploader/content/app_chooser_dialog.hpp"

#include "win/SarvelUploader/content/local_apps_service.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>

#include <commdlg.h>
#include <shobjidl.h>

namespace {

constexpr int CaptionText = 38961;
constexpr int BrowseText = 38962;
constexpr int PromptText = 38963;
constexpr int AlwaysText = 38964;
constexpr int CancelText = 38965;
constexpr int OkText = 38966;
constexpr int OtherText = 38967;
constexpr int RecommendedText = 38968;

// LVGROUP as Windows Vista lays it out, and the earlier layout's size.
const UINT GroupSizeOfVista = sizeof(LVGROUP);
const UINT GroupSizeBeforeVista = LVGROUP_V5_SIZE;

// Version 6.0 is Vista: it decides the LVGROUP size, whether groups can collapse and which file
// dialog opens.
bool IsVistaOrLater() { return Util::IsWindowsVersionAtLeast(6, 0, 0); }

// Turns a position and a size into the edges RECT wants: Units(221, 158, 50, 14) gives left 221,
// top 158, right 271, bottom 172.
RECT Units(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// Holds the icon maker for the life of the process. It is empty until Register assigns it, so
// FillList tests it before calling.
AppChooserDialog::ImageListMaker& ImageMaker() {
  static AppChooserDialog::ImageListMaker maker;
  return maker;
}

// The same patterns are spelled out again in the older dialog's filter in PickProgram; change both
// together.
const wchar_t ProgramsFilter[] = L"*.exe;*.cmd;*.pif;*.com;*.bat";

}  // namespace

AppChooserDialog::AppChooserDialog(const boost::shared_ptr<HandlerAppsList>& apps) : apps_(apps) {}

// Frees the last image list; FillList has already freed those it replaced.
AppChooserDialog::~AppChooserDialog() {
  if (images_) ::ImageList_Destroy(images_);
}

// The order of the Add calls is also the tab order: OK, Cancel, the list, Browse, then the check
// box.
void AppChooserDialog::BuildTemplate() {
  const std::wstring caption = Localization::GetString(CaptionText);
  m_Template.Create(caption.c_str(), Units(0, 0, 331, 179),
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS, 0, L"MS Shell Dlg", 8);
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const std::wstring ok = Localization::GetString(OkText);
  const std::wstring cancel = Localization::GetString(CancelText);
  const std::wstring prompt = Localization::GetString(PromptText);
  const std::wstring browse = Localization::GetString(BrowseText);
  const std::wstring always = Localization::GetString(AlwaysText);
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDOK, Units(221, 158, 50, 14),
                           child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, ok.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, IDCANCEL, Units(274, 158, 50, 14), child | WS_TABSTOP, 0,
                           cancel.c_str());
  // LVS_SHAREIMAGELISTS keeps the control from destroying the image list with itself; without it
  // the list would be freed twice.
  m_Template.AddControl(WC_LISTVIEWW, ListViewId, Units(7, 26, 317, 103),
                        child | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                        WS_EX_CLIENTEDGE, L"");
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_STATIC, static_cast<WORD>(-1), Units(7, 7, 184, 8),
                           child | WS_GROUP, 0, prompt.c_str());
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, BrowseId, Units(260, 132, 64, 14), child | WS_TABSTOP, 0,
                           browse.c_str());
  // An automatic check box toggles itself, so no command handler is needed and Confirm just reads
  // its state.
  m_Template.AddStdControl(ATL::CMemDlgTemplate::CTRL_BUTTON, AlwaysId, Units(7, 132, 201, 10),
                           child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, always.c_str());
}

LRESULT AppChooserDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  list_view_ = GetDlgItem(ListViewId);
  ::SendMessageW(list_view_, LVM_SETVIEW, LV_VIEW_TILE, 0);
  ::SendMessageW(list_view_, LVM_ENABLEGROUPVIEW, TRUE, 0);
  // The groups must exist before FillList inserts items that name them by id.
  AddGroup(Localization::GetString(RecommendedText), RecommendedGroup);
  AddGroup(Localization::GetString(OtherText), OtherGroup);
  FillList(false);
  if (!apps_ || apps_->default_index < 0)
    ::EnableWindow(GetDlgItem(IDOK), FALSE);
  else
    SelectRow(apps_->default_index);
  CenterWindow(::GetParent(m_hWnd));
  ::SetFocus(list_view_);
  // Zero tells the dialog manager to leave the focus on the list view, where it was just set.
  return 0;
}

void AppChooserDialog::AddGroup(const std::wstring& header, int id) {
  LVGROUP group = {};
  // Windows before Vista knows only the shorter structure, so cbSize has to give the size that
  // system expects.
  group.cbSize = IsVistaOrLater() ? GroupSizeOfVista : GroupSizeBeforeVista;
  group.mask = LVGF_HEADER | LVGF_GROUPID | LVGF_STATE;
  // pszHeader is a pointer to non-const text, hence the local copy; it has to live until the
  // message returns.
  std::wstring text = header;
  group.pszHeader = &text[0];
  group.iGroupId = id;
  group.state = 0;
  ::SendMessageW(list_view_, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&group));
}

// Collapsible groups arrived with Vista, so earlier systems keep the plain group. With no
// recommended program the header is hidden as well, since a single group needs no title.
void AppChooserDialog::SetOtherGroupState(bool collapsed, bool has_recommended) {
  if (!IsVistaOrLater()) return;
  LVGROUP group = {};
  group.cbSize = GroupSizeOfVista;
  group.mask = LVGF_STATE;
  group.stateMask = LVGS_COLLAPSED | LVGS_NOHEADER | LVGS_COLLAPSIBLE;
  group.state = LVGS_COLLAPSIBLE | (collapsed ? LVGS_COLLAPSED : 0) | (has_recommended ? 0 : LVGS_NOHEADER);
  ::SendMessageW(list_view_, LVM_SETGROUPINFO, OtherGroup, reinterpret_cast<LPARAM>(&group));
}

void AppChooserDialog::FillList(bool other_expanded) {
  ::SendMessageW(list_view_, LVM_DELETEALLITEMS, 0, 0);
  bool has_recommended = false;
  if (apps_) {
    // Without a maker the list is null and the tiles show no icons.
    HIMAGELIST images = ImageMaker() ? ImageMaker()(apps_, false) : nullptr;
    // The list view shares its image lists: the dialog owns them.
    ::SendMessageW(list_view_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    // The old list goes only after the control has been given the new one, so the control never
    // refers to a destroyed list.
    if (images_) ::ImageList_Destroy(images_);
    images_ = images;
    for (std::size_t i = 0; i < apps_->apps.size(); ++i) {
      const auto& app = apps_->apps[i];
      if (!app) continue;
      const bool recommended = app->IsRecommended();
      has_recommended = has_recommended || recommended;
      std::wstring name = app->GetName();
      LVITEMW item = {};
      item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_GROUPID;
      // The current item count as the index appends the tile behind those already inserted.
      item.iItem = static_cast<int>(::SendMessageW(list_view_, LVM_GETITEMCOUNT, 0, 0));
      item.pszText = &name[0];
      // The image index is the position in apps, so the maker's list has to follow the same order.
      item.iImage = static_cast<int>(i);
      item.iGroupId = recommended ? RecommendedGroup : OtherGroup;
      ::SendMessageW(list_view_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }
  // The other group starts collapsed only if there are recommended programs to show instead; after
  // Browse it is expanded so that the added tile can be seen.
  SetOtherGroupState(has_recommended && !other_expanded, has_recommended);
}

void AppChooserDialog::SelectRow(int row) {
  // LVM_SETITEMSTATE takes -1 as every item, so a negative row must not get through.
  if (row < 0) return;
  LVITEMW state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list_view_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  ::SendMessageW(list_view_, LVM_ENSUREVISIBLE, row, FALSE);
}

// Returns the chosen path, or an empty string if the user cancels or the dialog cannot be created.
// The Vista dialog is a COM object, so COM must be initialized on this thread.
std::wstring AppChooserDialog::PickProgram() {
  std::wstring picked;
  HWND owner = ::GetActiveWindow();
  if (IsVistaOrLater()) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog))) ||
        !dialog)
      return picked;
    const COMDLG_FILTERSPEC types[] = {{L"Programs", ProgramsFilter}, {L"All Files", L"*.*"}};
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The defaults are kept and extended; FOS_FORCEFILESYSTEM limits the pick to items that have a
    // file system path, which GetDisplayName asks for below.
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST);
    dialog->SetFileTypes(2, types);
    if (SUCCEEDED(dialog->Show(owner))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item)) && item) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
          // Accepts at most 259 characters, the same limit the fixed buffer sets in the older
          // dialog.
          if (wcslen(path) < MAX_PATH) picked = path;
          ::CoTaskMemFree(path);
        }
        item->Release();
      }
    }
    dialog->Release();
    return picked;
  }
  wchar_t file[MAX_PATH] = {};
  // Pairs of label and pattern separated by nulls; the written null at the end plus the literal's
  // own terminator form the double null that ends the list.
  static const wchar_t filter[] = L"Programs\0*.exe;*.cmd;*.pif;*.com;*.bat\0All Files\0*.*\0";
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (::GetOpenFileNameW(&ofn)) picked = file;
  return picked;
}

void AppChooserDialog::OnBrowse() {
  const std::wstring path = PickProgram();
  if (!path.empty()) AddBrowsedProgram(path);
  ::SetFocus(list_view_);
}

void AppChooserDialog::AddBrowsedProgram(const std::wstring& path) {
  if (!apps_) return;
  // A program already listed is selected again rather than added twice.
  std::int32_t index = apps_->FindById(path);
  if (index == -1) {
    // If no app can be made from the path, index stays -1 and the refilled list has no selection.
    if (const auto app = CustomHandlerApp::Create(path)) {
      apps_->apps.push_back(app);
      index = static_cast<std::int32_t>(apps_->apps.size() - 1);
    }
  }
  FillList(true);
  SelectRow(index);
}

// A row of -1 leaves selected_ empty and always_ false.
void AppChooserDialog::Confirm(int row) {
  if (apps_ && row >= 0) {
    selected_ = apps_->GetAt(static_cast<std::size_t>(row));
    always_ = ::IsDlgButtonChecked(m_hWnd, AlwaysId) == BST_CHECKED;
  }
  EndDialog(IDOK);
}

LRESULT AppChooserDialog::OnOk(WORD, WORD, HWND, BOOL&) {
  Confirm(static_cast<int>(::SendMessageW(list_view_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
  return 0;
}

LRESULT AppChooserDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT AppChooserDialog::OnBrowseCommand(WORD, WORD, HWND, BOOL&) {
  OnBrowse();
  return 0;
}

LRESULT AppChooserDialog::OnDoubleClick(int, LPNMHDR header, BOOL&) {
  const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
  // A double-click on the empty area arrives with iItem -1 and must not close the dialog.
  if (activate->iItem >= 0) Confirm(activate->iItem);
  return 0;
}

LRESULT AppChooserDialog::OnItemChanged(int, LPNMHDR, BOOL&) {
  // Asks the list for its selection instead of reading the notification, because a move from one
  // tile to another sends separate changes for the tile left and the tile entered.
  const LRESULT selected = ::SendMessageW(list_view_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  ::EnableWindow(GetDlgItem(IDOK), selected >= 0);
  return 0;
}

bool AppChooserDialog::Choose(const boost::shared_ptr<HandlerAppsList>& apps, boost::shared_ptr<HandlerApp>& selected,
                              bool& always) {
  AppChooserDialog dialog(apps);
  dialog.BuildTemplate();
  // On cancel or failure the caller's selected and always stay untouched.
  if (dialog.DoModal(::GetActiveWindow()) != IDOK) return false;
  selected = dialog.GetSelected();
  always = dialog.GetAlways();
  return true;
}

void AppChooserDialog::Register(const ImageListMaker& make_images) {
  // Stored before the chooser is handed over, so a dialog opened through the service finds its
  // icon maker.
  ImageMaker() = make_images;
  LocalAppsService::SetChooser(&AppChooserDialog::Choose);
}
