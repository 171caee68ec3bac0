/*
 * Sets up and runs the main window's tool bar on top of the system's tool bar control. Create
 * subclasses the control, describes the buttons in one vector while filling the icon lists, then
 * hands both over and applies a mode. A mode hides or shows buttons through a table, after which
 * the spacers are stretched again to fill the bar's width. Drop-down buttons open a menu owned by
 * the bar, so the menu's own messages come back to its handlers, and the chosen command is posted
 * to the top-level window. Icon indexes and spacer positions both follow the order in which
 * buttons are added, so that order must hold together.
 */
#include "win/SarvelUploader/ui/main_window/uploader_toolbar.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_menus.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/dpi_scale.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/ui/toolkit/monitor_clamp.hpp"

#include <algorithm>
#include <vector>

namespace {

namespace Cmd = MainWindowCommand;

constexpr int TasksMenuEvent = 20123;
constexpr int ViewMenuEvent = 20124;
constexpr int ViewModesEvent = 20125;

// -1: ask the system; 0 or 1: the answer tests chose.
int high_contrast_black_for_test = -1;

// The four flags are indexed by CUploaderToolbar::Mode, so they must stay in the enum's order.
// CopyLink's {false, true, true, false} shows the button in modes 1 and 2 and hides it in 0 and 3.
struct Visibility {
  UINT command;
  bool modes[4];
};

// Which buttons each mode shows; the rest of the bar is always there.
constexpr Visibility kVisibility[] = {
    {Cmd::StopAllTasks, {false, false, false, true}},  {Cmd::StartAllTasks, {false, false, false, true}},
    {Cmd::CopyLink, {false, true, true, false}},       {Cmd::UploadToFolder, {true, true, true, false}},
    {Cmd::SaveToComputer, {false, false, true, false}}, {Cmd::KeepOnlineOnly, {false, true, false, false}},
};

}  // namespace

CUploaderToolbar::CUploaderToolbar() = default;

// The window goes first: a tool bar uses its image lists without owning them, so they must outlive
// it and be freed here.
CUploaderToolbar::~CUploaderToolbar() {
  if (m_hWnd) DestroyWindow();
  for (HIMAGELIST list : {m_images.normal, m_images.highContrast, m_images.disabled, m_images.highContrastDisabled})
    if (list) ::ImageList_Destroy(list);
}

void CUploaderToolbar::SetHighContrastBlackForTest(int value) { high_contrast_black_for_test = value; }

// A test's answer wins over the system's. A failed query counts as no high contrast, and a
// high-contrast scheme with a window colour other than black keeps the normal icons.
bool CUploaderToolbar::IsHighContrastBlack() {
  if (high_contrast_black_for_test >= 0) return high_contrast_black_for_test != 0;
  HIGHCONTRASTW contrast = {};
  contrast.cbSize = sizeof contrast;
  if (!::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) return false;
  return (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0 && ::GetSysColor(COLOR_WINDOW) == RGB(0, 0, 0);
}

HWND CUploaderToolbar::Create(HWND parent, Uploader::IUploaderMainWindow* main_window, Uploader::IUploader* uploader) {
  // A tool bar of the system's own class: the rebar sizes its bands by that class.
  const HWND window = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, Style, 0, 0, 0, 0, parent,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(ControlId)),
                                        ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return nullptr;
  // A window that could not be subclassed would have no object behind it, so it is destroyed
  // before the failure is reported.
  if (!SubclassWindow(window)) {
    ::DestroyWindow(window);
    return nullptr;
  }
  m_uploader = uploader;
  m_mainWindow = main_window;
  // The control must know the structure's size before any button is added, because the window was
  // made with CreateWindowEx.
  SendMessage(TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));

  // The order of these calls fixes the button indexes. The spacers land at 3 and 11, and since
  // spacers and separators add no icon, UploadToFolder is button 5 but adds the fourth icon.
  std::vector<TBBUTTON> buttons;
  AddButton(buttons, Cmd::Back, 320, 321, 290, 291, 0, 0);
  AddButton(buttons, Cmd::Next, 322, 323, 292, 293, 0, 0);
  AddDropDownButton(buttons, Cmd::ToolbarMenuDropDown, 324, 325, 294, 295);
  AddSpacer(buttons, DpiScale().ScaleX(FixedSpacerWidth));
  AddSeparator(buttons);
  AddButton(buttons, Cmd::UploadToFolder, 326, 327, 296, 297, 30801, 30802);
  AddButton(buttons, Cmd::CopyLink, 328, 329, 298, 299, 30803, 0);
  AddButton(buttons, Cmd::SaveToComputer, 336, 337, 306, 307, 30806, 0);
  AddButton(buttons, Cmd::KeepOnlineOnly, 338, 339, 308, 309, 30807, 0);
  AddButton(buttons, Cmd::StopAllTasks, 332, 333, 302, 303, 30805, 0);
  AddButton(buttons, Cmd::StartAllTasks, 330, 331, 300, 301, 30804, 0);
  AddSpacer(buttons, StretchableSpacer);
  AddDropDownButton(buttons, Cmd::ToolbarViewsDropDown, 334, 335, 304, 305);

  // The image lists are set before the buttons go in, so that auto-sized buttons are measured with
  // their pictures. SetMode comes last, as it hides buttons that must already exist and then lays
  // out the spacers.
  UpdateImageLists();
  SendMessage(TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  SetMode(ModeItems);
  return m_hWnd;
}

// Each button adds one icon to the normal and one to the disabled list, in step, so that a single
// index in iBitmap serves both. The returned index is the one from the normal list.
int CUploaderToolbar::AddIcons(UINT normal, UINT disabled, UINT hc_normal, UINT hc_disabled) {
  const int index = Gdi::AddIconToImageList(&m_images.normal, normal, IconSize, IconSize, true);
  Gdi::AddIconToImageList(&m_images.disabled, disabled, IconSize, IconSize, true);
  // Half the bar's icons and each a round trip to the system: the
  // high-contrast sets are loaded when high contrast first asks for them.
  m_highContrastIcons.emplace_back(hc_normal, hc_disabled);
  return index;
}

void CUploaderToolbar::LoadHighContrastIcons() {
  // In the buttons' order, so that each icon lands at its normal icon's index.
  for (const auto& icons : m_highContrastIcons) {
    Gdi::AddIconToImageList(&m_images.highContrast, icons.first, IconSize, IconSize, true);
    Gdi::AddIconToImageList(&m_images.highContrastDisabled, icons.second, IconSize, IconSize, true);
  }
  // Emptying the queue makes a later call add nothing, so switching high contrast on a second time
  // does not append the icons again.
  m_highContrastIcons.clear();
}

void CUploaderToolbar::AddButton(std::vector<TBBUTTON>& buttons, int command, UINT normal, UINT disabled,
                                 UINT hc_normal, UINT hc_disabled, int text_id, int tip_id) {
  TBBUTTON button = {};
  button.idCommand = command;
  button.iBitmap = AddIcons(normal, disabled, hc_normal, hc_disabled);
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
  button.iString = -1;
  // A text or tip id of 0 means none, and an empty string counts the same: iString then keeps -1.
  // The pointer is taken from the copy stored in m_texts, which lives as long as the bar object.
  if (text_id != 0) {
    m_texts.push_back(Localization::GetString(text_id));
    if (!m_texts.back().empty()) button.iString = reinterpret_cast<INT_PTR>(m_texts.back().c_str());
  }
  if (tip_id != 0) {
    const std::wstring tip = Localization::GetString(tip_id);
    if (!tip.empty()) m_tips[command] = tip;
  }
  buttons.push_back(button);
}

void CUploaderToolbar::AddDropDownButton(std::vector<TBBUTTON>& buttons, int command, UINT normal, UINT disabled,
                                         UINT hc_normal, UINT hc_disabled) {
  TBBUTTON button = {};
  button.idCommand = command;
  button.iBitmap = AddIcons(normal, disabled, hc_normal, hc_disabled);
  button.fsState = TBSTATE_ENABLED;
  // With the whole-drop-down style a click anywhere on the button sends TBN_DROPDOWN, so no
  // ordinary command comes from it.
  button.fsStyle = BTNS_WHOLEDROPDOWN | BTNS_AUTOSIZE;
  button.iString = -1;
  buttons.push_back(button);
}

// A spacer is a button with no picture, no text and no enabled state, so it cannot be pressed. It
// is recorded under the index it is about to take, which is the vector's size before the push. Its
// width is applied later by LayoutSpacers.
void CUploaderToolbar::AddSpacer(std::vector<TBBUTTON>& buttons, int width) {
  TBBUTTON button = {};
  button.idCommand = Cmd::ToolbarSpacer;
  button.iBitmap = I_IMAGENONE;
  button.fsState = 0;
  button.fsStyle = BTNS_BUTTON;
  button.iString = -1;
  m_spacers[static_cast<int>(buttons.size())] = width;
  buttons.push_back(button);
}

void CUploaderToolbar::AddSeparator(std::vector<TBBUTTON>& buttons) {
  TBBUTTON button = {};
  button.fsStyle = BTNS_SEP;
  button.iString = -1;
  buttons.push_back(button);
}

// Both sets stay loaded once made, so a change back to normal colours only swaps the lists in the
// control. The choice is remembered even when there is no window yet.
void CUploaderToolbar::UpdateImageLists() {
  m_normalColours = !IsHighContrastBlack();
  if (!m_normalColours) LoadHighContrastIcons();
  if (!m_hWnd) return;
  SendMessage(TB_SETIMAGELIST, 0,
              reinterpret_cast<LPARAM>(m_normalColours ? m_images.normal : m_images.highContrast));
  SendMessage(TB_SETDISABLEDIMAGELIST, 0,
              reinterpret_cast<LPARAM>(m_normalColours ? m_images.disabled : m_images.highContrastDisabled));
  Invalidate();
}

void CUploaderToolbar::SetMode(int mode) {
  // Clamped because the mode indexes the visibility table: 7 becomes 3 and -2 becomes 0.
  m_mode = std::max(0, std::min(mode, static_cast<int>(ModeTasks)));
  for (const Visibility& entry : kVisibility)
    SendMessage(TB_HIDEBUTTON, entry.command, MAKELPARAM(entry.modes[m_mode] ? FALSE : TRUE, 0));
  SendMessage(TB_ENABLEBUTTON, Cmd::ToolbarViewsDropDown, MAKELPARAM(m_mode == ModeTasks ? FALSE : TRUE, 0));
  RECT client = {};
  GetClientRect(&client);
  LayoutSpacers(client.right - client.left);
}

// Gives the stretchable spacer whatever width the other items leave. With a bar 800 wide, visible
// buttons taking 500 and a fixed spacer of 3, the stretchable one gets 297, which pushes the
// button after it to the right edge.
void CUploaderToolbar::LayoutSpacers(int width) {
  int stretchables = 0;
  int used = 0;
  for (const auto& spacer : m_spacers) {
    if (spacer.second == StretchableSpacer)
      ++stretchables;
    else
      used += spacer.second;
  }
  const int count = static_cast<int>(SendMessage(TB_BUTTONCOUNT));
  for (int index = 0; index < count; ++index) {
    // Spacers are left out here, since the fixed ones are already counted and the stretchable one
    // still has its old width. Hidden buttons take no room.
    if (m_spacers.count(index)) continue;
    TBBUTTON button = {};
    if (!SendMessage(TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button)) || (button.fsState & TBSTATE_HIDDEN))
      continue;
    RECT rect = {};
    if (SendMessage(TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect))) used += rect.right - rect.left;
  }
  // A bar too narrow for its buttons leaves nothing to share, and the spacer is then 1 wide
  // instead of 0.
  int share = 1;
  if (stretchables > 0) {
    const int quotient = std::max(width - used, 0) / stretchables;
    if (quotient != 0) share = quotient;
  }
  for (const auto& spacer : m_spacers) {
    TBBUTTONINFOW info = {};
    info.cbSize = sizeof info;
    // Addressed by index, because the spacers share one command id.
    info.dwMask = TBIF_BYINDEX | TBIF_SIZE;
    info.cx = static_cast<WORD>(spacer.second == StretchableSpacer ? share : spacer.second);
    SendMessage(TB_SETBUTTONINFOW, spacer.first, reinterpret_cast<LPARAM>(&info));
  }
}

void CUploaderToolbar::DoPaint(HDC dc) {
  // DefWindowProc leads to the tool bar's own procedure here, so the control draws its background
  // and then its buttons into the buffer's device context.
  DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  DefWindowProc(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
}

LRESULT CUploaderToolbar::OnSize(UINT, WPARAM, LPARAM lparam, BOOL&) {
  LayoutSpacers(LOWORD(lparam));
  return 0;
}

// The menu's owner is the bar, which is how the WM_INITMENUPOPUP, measure and draw messages reach
// the handlers below. The choice is posted and not sent, so the caller has destroyed the menu
// before the command runs. A dismissed menu returns 0 and posts nothing.
void CUploaderToolbar::TrackAndPost(HMENU menu, POINT point) {
  const HWND top = ::GetAncestor(m_hWnd, GA_ROOT);
  const UINT command = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, point.x, point.y, 0, m_hWnd, nullptr));
  if (command != 0 && top) ::PostMessageW(top, WM_COMMAND, command, reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CUploaderToolbar::OnDropDown(int, LPNMHDR header, BOOL&) {
  const auto* notice = reinterpret_cast<const NMTOOLBARW*>(header);
  if (notice->iItem != static_cast<int>(Cmd::ToolbarMenuDropDown) &&
      notice->iItem != static_cast<int>(Cmd::ToolbarViewsDropDown))
    return TBDDRET_NODEFAULT;
  POINT point = {notice->rcButton.left + 1, notice->rcButton.bottom + 1};
  ClientToScreen(&point);
  point.x = ClampXToNearestMonitor(point);

  if (notice->iItem == static_cast<int>(Cmd::ToolbarMenuDropDown)) {
    TelemetryManager::CountEvent(m_mode == ModeTasks ? TasksMenuEvent : ViewMenuEvent);
    ContextMenuRequest request;
    request.sender = m_hWnd;
    request.code = ContextMenuRequest::ShownViewMenu;
    const HWND top = ::GetAncestor(m_hWnd, GA_ROOT);
    // The top-level window passes the request on and gets a menu handle back in data1. The bar
    // takes that menu over and destroys it after use; no answer means no menu is shown.
    if (top && Util::SendRequest(top, request) && request.data1 != 0) {
      const HMENU menu = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request.data1));
      TrackAndPost(menu, point);
      ::DestroyMenu(menu);
    }
    return TBDDRET_DEFAULT;
  }

  TelemetryManager::CountEvent(ViewModesEvent);
  const HMENU menu = ::CreatePopupMenu();
  if (!menu) return TBDDRET_DEFAULT;
  for (UINT command : {Cmd::ViewTable, Cmd::ViewMediumIcons, Cmd::ViewLargeIcons, Cmd::ViewExtraLargeIcons})
    AppendCommandRadioItem(menu, command);
  TrackAndPost(menu, point);
  ::DestroyMenu(menu);
  return TBDDRET_DEFAULT;
}

LRESULT CUploaderToolbar::OnGetInfoTip(int, LPNMHDR header, BOOL&) {
  auto* tip = reinterpret_cast<NMTBGETINFOTIPW*>(header);
  const auto found = m_tips.find(tip->iItem);
  // The copy is cut to the control's buffer, its final null included. A button without a tip
  // leaves the buffer as it came.
  if (found != m_tips.end() && tip->pszText && tip->cchTextMax > 0)
    ::lstrcpynW(tip->pszText, found->second.c_str(), tip->cchTextMax);
  return 0;
}

LRESULT CUploaderToolbar::OnInitMenuPopup(UINT, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // A nonzero high word marks the window menu, which is left to the default handling.
  if (HIWORD(lparam)) {
    handled = FALSE;
    return 0;
  }
  Util::UpdateMenuCommandStates(m_hWnd, reinterpret_cast<HMENU>(wparam), true);
  return 0;
}

LRESULT CUploaderToolbar::OnUninitMenuPopup(UINT, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (HIWORD(lparam) & MF_SYSMENU) {
    handled = FALSE;
    return 0;
  }
  Util::ReleaseMenuPictures(reinterpret_cast<HMENU>(wparam));
  return 0;
}

LRESULT CUploaderToolbar::OnMeasureItem(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
  // Only menu items are measured here. Anything else is passed on unhandled, and the draw and
  // delete handlers below make the same test.
  if (!item || item->CtlType != ODT_MENU) {
    handled = FALSE;
    return 0;
  }
  return Util::MeasureMenuPicture(*item) ? TRUE : FALSE;
}

LRESULT CUploaderToolbar::OnDrawItem(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
  if (!item || item->CtlType != ODT_MENU) {
    handled = FALSE;
    return 0;
  }
  return Util::DrawMenuPicture(*item) ? TRUE : FALSE;
}

LRESULT CUploaderToolbar::OnDeleteItem(UINT, WPARAM, LPARAM lparam, BOOL& handled) {
  auto* item = reinterpret_cast<DELETEITEMSTRUCT*>(lparam);
  if (!item || item->CtlType != ODT_MENU) {
    handled = FALSE;
    return 0;
  }
  return Util::DeleteMenuPicture(*item) ? TRUE : FALSE;
}
