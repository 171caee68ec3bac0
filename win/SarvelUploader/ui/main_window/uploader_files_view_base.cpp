/*
 * Shows disk nodes in a list-view control, as rows with four columns or as icons, and answers its
 * paint, notification, command and menu messages. The control stores no texts: GetCellText builds
 * them from the node when they are drawn, asked for or measured, so the three agree. SetViewMode
 * keeps window style, theme and image list in step. ProcessWindowMessage offers a message to an
 * open shell menu, then to the mixed-in base classes, then to the handlers here. Create has to
 * succeed first, since it sets the settings listener and the registration that WM_DESTROY takes
 * back.
 */
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include "win/SarvelUploader/content/folder_view_controller.hpp"
#include "win/SarvelUploader/content/preview_list.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/startup/shell_context_menu.hpp"
#include "win/SarvelUploader/startup/window_names.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// One table for all views. The titles start empty and are filled by GetFilesViewColumn; the kinds
// 0 to 3 are the ones GetCellText tells apart: name, size, type and date.
FilesViewColumn* FilesViewColumnTable() {
  static FilesViewColumn columns[4] = {{0, 31553, L""}, {1, 31554, L""}, {2, 31555, L""}, {3, 31556, L""}};
  return columns;
}

// Lower-case hexadecimal without a prefix: a handle of 0x1A2B gives "1a2b". Even 16 digits fit the
// buffer.
std::string FilesViewHandleText(HWND window) {
  char text[32];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
  return text;
}

bool FilesViewThemesActive() { return WTL::CTheme::IsThemingActive(); }

}  // namespace

const FilesViewColumn& GetFilesViewColumn(int index) {
  // Static because a reference is returned: an index outside 0 to 3 gets this empty column, and
  // callers need no range check.
  static const FilesViewColumn none;
  if (index < 0 || index > 3) return none;
  FilesViewColumn& column = FilesViewColumnTable()[index];
  // The string is loaded at the first request and then kept for the life of the process.
  if (column.title.empty()) column.title = Localization::GetString(column.titleId);
  return column;
}

int GetViewModeIconSize(int mode) {
  switch (mode) {
    case ViewModeDetails:
      return 16;
    case ViewModeLarge:
      return 96;
    case ViewModeExtraLarge:
      return 256;
    // Covers the medium mode and any value that is no mode at all.
    default:
      return 48;
  }
}

LRESULT CFixedEdit::OnWindowPosChanging(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // The list would move the box off the drawn name.
  if (lParam) reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOMOVE;
  return 0;
}

LRESULT CFixedEdit::OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // wParam is the window that gets the focus. The message is passed on to the edit control when
  // the box is not to be closed, or when the focus stays with the box itself.
  if (!destroyOnFocusLoss || reinterpret_cast<HWND>(wParam) == m_hWnd) {
    handled = FALSE;
    return 0;
  }
  DestroyWindow();
  return 0;
}

// With 16-pixel small icons the inset is 8 and the narrowest column a user can drag is 64;
// GetMinColumnWidth gives 128.
CUploaderFilesViewBase::CUploaderFilesViewBase()
    : smallIconWidth(::GetSystemMetrics(SM_CXSMICON)),
      smallIconHeight(::GetSystemMetrics(SM_CYSMICON)),
      rowInset(::GetSystemMetrics(SM_CXSMICON) / 2),
      minDragColumnWidth(4 * ::GetSystemMetrics(SM_CXSMICON)) {
  labelEdit.destroyOnFocusLoss = true;
}

CUploaderFilesViewBase::~CUploaderFilesViewBase() {
  // An edit window that outlived this object would otherwise go on calling a window procedure
  // inside freed memory.
  if (labelEdit.m_hWnd) labelEdit.UnsubclassWindow();
  // A view destroyed without its window still leaves the settings.
  Settings::SettingsManager::Instance().Advanced.RemoveListener(this);
}

HWND CUploaderFilesViewBase::Create(HWND parent, UINT controlId, DWORD extraStyle, Uploader::IUploader* uploaderIn,
                                    Uploader::IUploaderMainWindow* mainWindowIn) {
  if (!parent || !uploaderIn || !mainWindowIn) return nullptr;
  uploader = uploaderIn;
  mainWindow = mainWindowIn;
  HWND window = CSortListView::Create(parent, nullptr, nullptr, extraStyle | BaseStyle, 0, controlId);
  if (!window) return nullptr;
  SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  logPrefix = "FilesView(" + FilesViewHandleText(window) + "_" + std::to_string(viewMode) + ") ";
  // Taken back in WM_DESTROY and once more in the destructor, so that the settings do not call a
  // view that is gone.
  Settings::SettingsManager::Instance().Advanced.AddListener(this);
  Register(window);
  SetViewMode(ViewModeDetails);
  return window;
}

int CUploaderFilesViewBase::GetMinColumnWidth() const { return 8 * ::GetSystemMetrics(SM_CXSMICON); }

SortListColumnInfo CUploaderFilesViewBase::GetColumnInfo(int index) const {
  SortListColumnInfo info;
  const FilesViewColumn& column = GetFilesViewColumn(index);
  info.id = column.kind;
  info.title_id = column.titleId;
  // The title doubles as the sort key, and CompareByColumn finds the column by it. The titles must
  // therefore differ, or the first match would win.
  info.key = column.title;
  return info;
}

// Puts folders before files: a folder against a file gives -1, the reverse 1. Two of a kind, or a
// missing node, give 0 and leave the order to the column.
int CUploaderFilesViewBase::CompareGroups(LPARAM a, LPARAM b) const {
  const Uploader::DiskNodePtr first = GetNodeOfItemData(a);
  const Uploader::DiskNodePtr second = GetNodeOfItemData(b);
  if (!first || !second || first->data.isDirectory == second->data.isDirectory) return 0;
  return first->data.isDirectory ? -1 : 1;
}

int CUploaderFilesViewBase::CompareByColumn(LPARAM a, LPARAM b, const SortKey& key) const {
  const Uploader::DiskNodePtr first = GetNodeOfItemData(a);
  const Uploader::DiskNodePtr second = GetNodeOfItemData(b);
  if (!first || !second) return 0;
  for (int i = 0; i < 4; ++i)
    if (GetFilesViewColumn(i).title == key.title) return Uploader::CompareByColumn(first, second, GetFilesViewColumn(i).kind);
  // Reached when no column has the key's title; the items then count as equal.
  return 0;
}

bool CUploaderFilesViewBase::HideExtensions() const {
  return Settings::SettingsManager::Instance().Advanced.HideExtensions.Get();
}

// A null node gives an empty text, so callers may pass the result of GetNodeAt unchecked. Folders
// have no size text.
std::wstring CUploaderFilesViewBase::GetCellText(const Uploader::DiskNodePtr& node, int column) const {
  if (!node) return std::wstring();
  const Uploader::CDiskNodeData& data = node->data;
  switch (GetFilesViewColumn(column).kind) {
    case 0:
      return HideExtensions() ? data.GetDisplayStem() : data.displayName;
    case 1:
      return data.isDirectory ? std::wstring() : Util::FormatSizeInKilobytes(static_cast<std::uint64_t>(data.size));
    case 2:
      return Uploader::GetTypeText(node);
    case 3:
      return Util::FormatDateTime(data.modified, L"%d %t");
    default:
      return std::wstring();
  }
}

bool CUploaderFilesViewBase::SetViewMode(int mode) {
  // False means that nothing was touched, either for an unknown mode or, below, for the one
  // already set. Callers use it to skip a new layout.
  if (mode != ViewModeDetails && mode != ViewModeMedium && mode != ViewModeLarge && mode != ViewModeExtraLarge)
    return false;
  if (mode == viewMode) return false;
  viewMode = mode;
  // The type bits must be cleared before the new type is set: LVS_ICON is 0, so adding it to a
  // report style would leave the list in report mode.
  const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(LVS_TYPEMASK);
  if (mode == ViewModeDetails) {
    if (FilesViewThemesActive()) ::SetWindowTheme(m_hWnd, nullptr, nullptr);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, style | LVS_REPORT);
  } else {
    if (FilesViewThemesActive()) ::SetWindowTheme(m_hWnd, L"Explorer", nullptr);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, style | LVS_ICON);
  }
  RequestVisibleThumbnails();
  // LVSIL_NORMAL is the list that the icon modes draw from. The details mode paints its icons
  // itself in DrawSubItem.
  if (const boost::shared_ptr<PreviewCache> images = GetViewImageList())
    SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images->GetList()->GetImageList()));
  // The items keep the places of the previous icon size until arranged again:
  // a list that does not arrange itself on a new image list lets them overlap.
  if (mode != ViewModeDetails) SendMessage(LVM_ARRANGE, LVA_DEFAULT);
  return true;
}

void CUploaderFilesViewBase::SelectNode(const Uploader::DiskNodePtr& node) {
  Uploader::NodeSet nodes;
  // A null node leaves the set empty, which clears the selection.
  if (node) nodes.insert(node);
  SelectNodes(nodes);
  const std::vector<int> selected = GetSelectedIndexes();
  // When the node has no row here there is nothing to scroll to.
  if (selected.size() != 1) return;
  ensureVisibleItem = selected.front();
  SendMessage(LVM_ENSUREVISIBLE, ensureVisibleItem, FALSE);
  // In details mode the scroll is repeated once the messages already queued have run. The handler
  // then sets ensureVisibleItem back to -1, so a second message does nothing.
  if (viewMode == ViewModeDetails) PostMessage(EnsureVisibleMessage);
}

bool CUploaderFilesViewBase::IsDiskRootWithoutSelection() const {
  if (::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) != -1) return false;
  const Uploader::DiskNodePtr folder = GetCurrentFolder();
  if (!folder) return false;
  // Two cases that must not be mixed up: no path at all means a deleted node, an empty path means
  // the root of the disk.
  const boost::optional<std::string> path = folder->data.GetPath();
  if (!path) {
    LogIfDeleted(folder);
    return false;
  }
  return path->empty();
}

SyncChoiceState CUploaderFilesViewBase::GetSyncChoiceState(bool query) const {
  SyncChoiceState state;
  if (!uploader) return state;
  Uploader::ISyncManager* sync = uploader->GetSyncManager();
  if (!sync) return state;
  std::vector<std::string> paths;
  // The paths are gathered only when the manager has no answer stored for this kind of query.
  // Otherwise the list stays empty and the walk over a large selection is spared.
  if (!sync->IsSelectionStateCached(query)) {
    const Uploader::NodeSet selected = GetSelectedNodes();
    // With nothing selected, the question is about the folder being shown.
    if (selected.empty()) {
      if (const Uploader::DiskNodePtr folder = GetCurrentFolder()) {
        if (const boost::optional<std::string> path = folder->data.GetPath())
          paths.push_back(*path);
        else
          LogIfDeleted(folder);
      }
    }
    for (const Uploader::DiskNodePtr& node : selected) {
      const boost::optional<std::string> path = node->data.GetPath();
      if (path)
        paths.push_back(*path);
      else
        LogIfDeleted(node);
    }
  }
  // Both answers can be true together: of two selected files, one synced and one not, the first
  // can be kept online only and the second saved.
  const Uploader::SelectionSyncState answer = sync->GetSelectionState(paths, query);
  // Saving is possible where something is not kept on the computer yet, keeping
  // online only where something is: the tree and the sync button read it so.
  state.saveToComputer = answer.anyNotSynced;
  state.keepOnlineOnly = answer.anySynced;
  return state;
}

// True for a node that still has its path. A null node gives false without a log line.
bool CUploaderFilesViewBase::LogIfDeleted(const Uploader::DiskNodePtr& node) {
  if (!node) return false;
  if (node->data.GetPath()) return true;
  Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + node->data.name + "\"");
  return false;
}

void CUploaderFilesViewBase::WriteLog(const std::string& text) const { Logging::WriteGuiLogLine(logPrefix + text); }

std::vector<int> CUploaderFilesViewBase::GetSelectedIndexes() const {
  std::vector<int> indexes;
  // Covers calls before the window is made and after it is gone.
  if (!::IsWindow(m_hWnd)) return indexes;
  int item = -1;
  // Each answer is the start of the next search. With rows 2 and 5 selected, -1 leads to 2, 2 to
  // 5, and 5 to -1, which ends the loop; the result is in ascending order.
  while ((item = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(item), LVNI_SELECTED))) !=
         -1)
    indexes.push_back(item);
  return indexes;
}

void CUploaderFilesViewBase::ResetItemTexts() {
  // The names come from the nodes when shown; set again, the control also
  // forgets the label sizes it measured for the old ones. A list of its own
  // rows stores no texts to set.
  const int count = IsOwnerData() ? 0 : GetItemCount();
  for (int i = 0; i < count; ++i) {
    if (!GetNodeAt(i)) continue;
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = LPSTR_TEXTCALLBACKW;
    SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  Invalidate();
}

void CUploaderFilesViewBase::OnSettingsChanged(Settings::Change change) {
  // Hiding extensions is the one setting that changes the shown names.
  if (change != Settings::Change::HideExtensionsChanged || !::IsWindow(m_hWnd)) return;
  ResetItemTexts();
}

LRESULT CUploaderFilesViewBase::OnEmptyPaint(HDC given) {
  PAINTSTRUCT paint = {};
  // A device context in wParam means that the caller paints into its own surface. BeginPaint is
  // then skipped, and EndPaint below must be skipped with it.
  HDC dc = given ? given : ::BeginPaint(m_hWnd, &paint);
  RECT client = {};
  GetClientRect(&client);
  COLORREF background = static_cast<COLORREF>(SendMessage(LVM_GETBKCOLOR));
  // CLR_NONE says that the list has no background colour, and no brush can be made from it.
  if (background == CLR_NONE) background = ::GetSysColor(COLOR_WINDOW);
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(dc, &client, brush);
  ::DeleteObject(brush);
  const std::wstring text = GetEmptyText();
  // Font, text colour and background mode are put back afterwards, since a given context belongs
  // to the caller.
  HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  const COLORREF oldColour = ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SetBkMode(dc, oldMode);
  ::SetTextColor(dc, oldColour);
  ::SelectObject(dc, oldFont);
  if (!given) ::EndPaint(m_hWnd, &paint);
  return 0;
}

void CUploaderFilesViewBase::DoPaint(HDC dc) {
  CExplorerThemedListCtrl<CUploaderFilesViewBase>::DoPaint(dc);
  // A nested paint leaves the icons to the outer one.
  if (m_painting) return;
  // The icons rendered by DrawItemIcon live for one outer paint, so a picture changed in the image
  // list shows at the next one. None of them is still selected into the context here, as each use
  // puts the old bitmap back.
  for (const PaintedIcon& icon : paintedIcons) ::DeleteObject(icon.dib);
  paintedIcons.clear();
  if (paintedIconDc) ::DeleteDC(paintedIconDc);
  paintedIconDc = nullptr;
}

namespace {

// The icon drawn on black and on white gives its coverage and its
// premultiplied colours, whatever the image list does (alpha or mask).
// The bits of a DIB section; null for anything else.
std::uint32_t* DibBits(HBITMAP dib) {
  DIBSECTION section = {};
  // GetObject fills a whole DIBSECTION just for a DIB section; for an ordinary bitmap it returns
  // the smaller size of a BITMAP.
  if (!dib || ::GetObjectW(dib, sizeof(section), &section) != sizeof(section)) return nullptr;
  return static_cast<std::uint32_t*>(section.dsBm.bmBits);
}

// The result is written into the black bitmap, which then belongs to the caller; the white one is
// scratch. The context must have neither selected when this is called.
HBITMAP RenderPremultipliedIcon(HDC memory, HIMAGELIST list, int index, UINT overlay, int width, int height) {
  HBITMAP black = Gdi::CreateDib32(SIZE{width, height});
  HBITMAP white = Gdi::CreateDib32(SIZE{width, height});
  std::uint32_t* on_black = DibBits(black);
  const std::uint32_t* on_white = DibBits(white);
  // Either bitmap may have failed on its own, so each is tested before it is deleted.
  if (!on_black || !on_white) {
    if (black) ::DeleteObject(black);
    if (white) ::DeleteObject(white);
    return nullptr;
  }
  const HGDIOBJ old = ::SelectObject(memory, black);
  ::PatBlt(memory, 0, 0, width, height, BLACKNESS);
  ImageList_Draw(list, index, memory, 0, 0, ILD_TRANSPARENT | overlay);
  ::SelectObject(memory, white);
  ::PatBlt(memory, 0, 0, width, height, WHITENESS);
  ImageList_Draw(list, index, memory, 0, 0, ILD_TRANSPARENT | overlay);
  ::SelectObject(memory, old);
  ::GdiFlush();
  // GDI may queue drawing calls, so the flush above has to come before the pixels are read
  // directly.
  for (int i = 0; i < width * height; ++i) {
    const std::uint32_t b = on_black[i];
    const std::uint32_t w = on_white[i];
    // Per channel: on white = colour + (255 - alpha), on black = colour.
    int alpha = 0;
    for (int shift = 0; shift < 24; shift += 8)
      alpha += 255 - static_cast<int>((w >> shift) & 0xFF) + static_cast<int>((b >> shift) & 0xFF);
    // The three channels are averaged, with 1 added for rounding. Half-covered red reads 128, 0, 0
    // on black and 255, 127, 127 on white: each channel gives 128, the sum is 384, and 385 / 3 is
    // 128.
    alpha = std::min(255, std::max(0, (alpha + 1) / 3));
    std::uint32_t pixel = static_cast<std::uint32_t>(alpha) << 24;
    // Capped at alpha because a premultiplied colour may not exceed its coverage; rounding in the
    // two drawings could push it over, and blending would then overflow.
    for (int shift = 0; shift < 24; shift += 8)
      pixel |= static_cast<std::uint32_t>(std::min(alpha, static_cast<int>((b >> shift) & 0xFF))) << shift;
    on_black[i] = pixel;
  }
  ::DeleteObject(white);
  return black;
}

}  // namespace

void CUploaderFilesViewBase::DrawItemIcon(HDC dc, HIMAGELIST list, int index, UINT overlay, int x, int y, int width,
                                          int height) {
  // Outside a paint nothing would free a stored bitmap, so the icon is drawn directly.
  if (!m_painting || width <= 0 || height <= 0) {
    ImageList_Draw(list, index, dc, x, y, ILD_TRANSPARENT | overlay);
    return;
  }
  if (!paintedIconDc) paintedIconDc = ::CreateCompatibleDC(nullptr);
  // Rows with the same picture share one rendering. The size is not part of the match, so a caller
  // must pass the same size each time for one list.
  auto found = std::find_if(paintedIcons.begin(), paintedIcons.end(), [&](const PaintedIcon& icon) {
    return icon.list == list && icon.index == index && icon.overlay == overlay;
  });
  if (found == paintedIcons.end()) {
    PaintedIcon icon;
    icon.list = list;
    icon.index = index;
    icon.overlay = overlay;
    icon.dib = paintedIconDc ? RenderPremultipliedIcon(paintedIconDc, list, index, overlay, width, height) : nullptr;
    // A failed rendering is stored too, with a null bitmap. Later rows with this icon then go
    // straight to the plain drawing below instead of trying again.
    found = paintedIcons.insert(paintedIcons.end(), icon);
  }
  if (!found->dib) {
    ImageList_Draw(list, index, dc, x, y, ILD_TRANSPARENT | overlay);
    return;
  }
  const HGDIOBJ old = ::SelectObject(paintedIconDc, found->dib);
  // The constant alpha of 255 leaves the coverage to the pixels alone.
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::GdiAlphaBlend(dc, x, y, width, height, paintedIconDc, 0, 0, width, height, blend);
  ::SelectObject(paintedIconDc, old);
}

void CUploaderFilesViewBase::DrawSubItem(HDC dc, int item, int column, bool focused, bool selected, bool hot,
                                         const RECT& cell) {
  RECT text = cell;
  // With 16-pixel icons and a cell from 0 to 200, the icon starts at 16, the name at 16 + 16 + 8 =
  // 40, and the text ends at 198.
  text.left += smallIconWidth;
  text.right -= 2;
  if (text.right <= text.left) return;
  const Uploader::DiskNodePtr node = GetNodeAt(item);
  if (!node) return;
  COLORREF colour;
  // With a theme the name has the normal text colour and the other columns are grey, whatever the
  // row's state. Without one the colour follows selection, hover and focus.
  if (m_hTheme)
    colour = ::GetSysColor(column == 0 ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  else
    colour = UnthemedTextColour(selected, hot, focused);
  if (column == 0) {
    // The count is tested first because operator[] would add an empty entry for a size that has no
    // list yet.
    if (const boost::shared_ptr<PreviewCache> images = imageLists.count(16) ? imageLists[16] : nullptr) {
      const int index = images->GetImageIndex(node->data);
      if (index >= 0) {
        // The list-view state keeps the overlay number in the same bits as the image list's draw
        // flags, so it can be passed on unshifted.
        const UINT overlay = static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, item, LVIS_OVERLAYMASK));
        int width = 16, height = 16;
        ImageList_GetIconSize(images->GetList()->GetImageList(), &width, &height);
        DrawItemIcon(dc, images->GetList()->GetImageList(), index, overlay & LVIS_OVERLAYMASK, text.left,
                     text.top + (text.bottom - text.top - height) / 2, width, height);
        text.left += width;
      } else {
        // An icon that is not there yet still takes its room, so the name does not jump when it
        // arrives.
        text.left += smallIconWidth;
      }
    } else {
      text.left += smallIconWidth;
    }
    text.left += rowInset;
    // While the name is being edited it is not drawn, or it would show around the edit box.
    if (item == editItem || text.right <= text.left) return;
  }
  const std::wstring value = GetCellText(node, column);
  HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  const COLORREF oldColour = ::SetTextColor(dc, colour);
  ::DrawTextW(dc, value.c_str(), static_cast<int>(value.size()), &text,
              DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  ::SetTextColor(dc, oldColour);
  ::SelectObject(dc, oldFont);
}

void CUploaderFilesViewBase::AskForUIUpdate() {
  if (mainWindow) mainWindow->RequestUIUpdate();
}

void CUploaderFilesViewBase::OnBeginLabelEdit(const NMLVDISPINFOW* info) {
  HWND edit = reinterpret_cast<HWND>(SendMessage(LVM_GETEDITCONTROL));
  RECT bounds = {};
  // LVM_GETITEMRECT reads the wanted part of the item from the left field before it fills the
  // rectangle.
  bounds.left = LVIR_BOUNDS;
  if (!edit || !SendMessage(LVM_GETITEMRECT, info->item.iItem, reinterpret_cast<LPARAM>(&bounds))) return;
  const int small = ::GetSystemMetrics(SM_CXSMICON);
  const int margin = LOWORD(::SendMessageW(edit, EM_GETMARGINS, 0, 0));
  // The edit's inner margin is taken off so that its text, not its frame, starts at the wanted
  // place. For a row at 0 with 16-pixel icons and a margin of 2 that is 8 + 16 + 8 + 16 - 2 = 46.
  const int x = bounds.left + rowInset + smallIconWidth + small / 2 + small - margin;
  ::MoveWindow(edit, x, bounds.top, bounds.right - x, bounds.bottom - bounds.top, TRUE);
  // A box from an earlier edit may still be attached. The new one is attached only after the move
  // above, because CFixedEdit blocks each move from then on.
  if (labelEdit.m_hWnd) labelEdit.UnsubclassWindow();
  labelEdit.SubclassWindow(edit);
  editItem = info->item.iItem;
  Invalidate();
}

// Measures each row's text in the list's font, so the time grows with the number of items.
void CUploaderFilesViewBase::AutoSizeColumn(int column) {
  HDC dc = GetDC();
  HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
  int widest = 0;
  const int count = GetItemCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring text = GetCellText(GetNodeAt(i), column);
    RECT measured = {0, 0, 0, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    widest = std::max(widest, static_cast<int>(measured.right - measured.left));
  }
  ::SelectObject(dc, oldFont);
  ReleaseDC(dc);
  const int small = ::GetSystemMetrics(SM_CXSMICON);
  if (GetFilesViewColumn(column).kind == 0) widest += rowInset + smallIconWidth + small / 2;
  // With 16-pixel icons, a widest text of 100 gives 118; in the name column it is 150, because
  // inset, icon and spacing add 32. An empty list ends at the minimum of 64.
  widest += small + 2;
  SendMessage(LVM_SETCOLUMNWIDTH, column, std::max(widest, minDragColumnWidth));
}

LRESULT CUploaderFilesViewBase::OnReflectedNotify(LPNMHDR header, BOOL& handled) {
  // Left false, the notification goes on to default handling; the cases that answer it completely
  // set it to true.
  handled = FALSE;
  switch (header->code) {
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
      handled = TRUE;
      return OnBeginDrag(header);
    case LVN_GETDISPINFOW: {
      NMLVDISPINFOW* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      if (info->item.iItem < 0 || !(info->item.mask & (LVIF_IMAGE | LVIF_TEXT | LVIF_STATE))) return 0;
      const Uploader::DiskNodePtr node = GetNodeAt(info->item.iItem);
      if (!node) return 0;
      // Only the bits asked for in stateMask are replaced, the others stay as the control sent
      // them.
      if ((info->item.mask & LVIF_STATE) && info->item.iSubItem == 0)
        info->item.state = (info->item.state & ~info->item.stateMask) |
                           (GetItemCallbackState(info->item.iItem) & info->item.stateMask);
      if (info->item.mask & LVIF_IMAGE) {
        if (viewMode == ViewModeDetails) {
          // A placeholder value, as DrawSubItem paints the real icon in this mode.
          info->item.iImage = 0;
        } else {
          const boost::shared_ptr<PreviewCache> images = GetViewImageList();
          info->item.iImage = images ? images->GetImageIndex(node->data) : -1;
        }
      }
      // The control keeps no copy of the texts (LPSTR_TEXTCALLBACK, owner
      // data): a large folder would hold every name twice. Every cell is
      // answered, cut to the asker's buffer, so that any reader gets what is drawn.
      if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
        const std::wstring text = GetCellText(node, info->item.iSubItem);
        ::lstrcpynW(info->item.pszText, text.c_str(), info->item.cchTextMax);
      }
      handled = TRUE;
      return 0;
    }
    case LVN_ENDSCROLL:
      // Scrolling brings in items whose thumbnails have not been asked for yet.
      if (viewMode != ViewModeDetails) RequestVisibleThumbnails();
      return 0;
    case LVN_BEGINLABELEDITW:
      if (viewMode == ViewModeDetails) OnBeginLabelEdit(reinterpret_cast<NMLVDISPINFOW*>(header));
      return 0;
    case LVN_ENDLABELEDITW:
      if (viewMode == ViewModeDetails) {
        // Lets DrawSubItem paint the name again. WM_PARENTNOTIFY does the same when the box is
        // destroyed.
        editItem = -1;
        Invalidate();
      }
      return 0;
    case LVN_ITEMCHANGED:
    case LVN_ODSTATECHANGED:
      AskForUIUpdate();
      return 0;
    case NM_DBLCLK: {
      handled = TRUE;
      const NMITEMACTIVATE* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
      const Uploader::DiskNodePtr node = GetNodeAt(activate->iItem);
      // No node under the double-click still counts as handled, so nothing further happens.
      if (!node) return 1;
      TelemetryManager::CountEvent(node->data.isDirectory ? 20297 : 20296);
      // The second argument is true only for a folder opened with Ctrl held down; for a file the
      // key makes no difference.
      OpenNode(node, node->data.isDirectory && (::GetKeyState(VK_CONTROL) & 0x8000) != 0);
      return 1;
    }
    case NM_CLICK: {
      handled = TRUE;
      if (const Uploader::DiskNodePtr node = GetNodeUnderCursor())
        TelemetryManager::CountEvent(node->data.isDirectory ? 20295 : 20294);
      return 1;
    }
    default:
      return 0;
  }
}

LRESULT CUploaderFilesViewBase::OnHeaderNotify(LPNMHDR header, BOOL& handled) {
  handled = FALSE;
  if (header->code == HDN_ITEMCHANGINGW) {
    NMHEADERW* change = reinterpret_cast<NMHEADERW*>(header);
    // The width is corrected inside the notification itself, and the header goes on with the new
    // value: a drag to 20 ends at 64 with 16-pixel icons.
    if (change->pitem && (change->pitem->mask & HDI_WIDTH) && change->pitem->cxy < minDragColumnWidth)
      change->pitem->cxy = minDragColumnWidth;
    return 0;
  }
  if (header->code == HDN_DIVIDERDBLCLICKW) {
    // Keeps the list from sizing the column in its own way, which knows nothing of the icon and
    // inset drawn here.
    handled = TRUE;
    AutoSizeColumn(reinterpret_cast<NMHEADERW*>(header)->iItem);
    return 0;
  }
  return 0;
}

LRESULT CUploaderFilesViewBase::OnCommandMessage(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
  const UINT id = LOWORD(wParam);
  // The order matters: RunItemCommand acts, so it comes last, and a disabled command that arrives
  // by a key is not run.
  if (IsItemCommand(id) && GetItemCommandState(id) && RunItemCommand(id)) {
    handled = TRUE;
    return message == WM_COMMAND ? 0 : 1;
  }
  handled = FALSE;
  return 0;
}

LRESULT CUploaderFilesViewBase::OnCommandState(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const UINT id = LOWORD(wParam);
  handled = FALSE;
  if (!IsItemCommand(id) || !lParam) return 0;
  reinterpret_cast<CommandUIState*>(lParam)->enabled = GetItemCommandState(id);
  // Set for a disabled command too: it says that the question was answered, while the answer
  // itself is in enabled.
  handled = TRUE;
  return 1;
}

LRESULT CUploaderFilesViewBase::OnRequest(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ContextMenuRequest* request = reinterpret_cast<ContextMenuRequest*>(wParam);
  std::uint32_t* answer = reinterpret_cast<std::uint32_t*>(lParam);
  handled = FALSE;
  if (!request || !answer || request->code != ContextMenuRequest::ShownViewMenu) return 0;
  handled = TRUE;
  // A nonzero answer means that a menu has been supplied already; the request then counts as
  // handled and stays as it is.
  if (*answer != 0) return 0;
  *answer = 1;
  PrepareOpenWithApps();
  HMENU menu = BuildOwnContextMenu();
  HMENU previous = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(request->data1));
  // The menu the request brought along is replaced, so it is destroyed here. The new one passes to
  // the sender of the request.
  if (previous && previous != menu && ::IsMenu(previous)) ::DestroyMenu(previous);
  // Windows menu handles carry 32 significant bits in 64-bit processes as well, so the handle fits
  // this field.
  request->data1 = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(menu));
  return 0;
}

BOOL CUploaderFilesViewBase::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                  LRESULT& lResult, DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) return FALSE;
  BOOL handled = TRUE;
  // An empty list is painted before anything else sees the message, so none of the base classes
  // draws over the text.
  if (uMsg == WM_PAINT && hWnd == m_hWnd && GetItemCount() == 0) {
    lResult = OnEmptyPaint(reinterpret_cast<HDC>(wParam));
    return TRUE;
  }
  // An open Explorer menu sees every message first.
  if (dynamicChain.CallChain(ShellContextMenu::ChainId, hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
  // Sorts without ending the message, which still runs through the chain below.
  if (uMsg == OCM_NOTIFY && lParam && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_COLUMNCLICK)
    SortByColumn(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
  // The first class that returns true ends the chain, so the order of these calls decides who wins
  // when two want the same message.
  if (CInactiveMouseScroll<CUploaderFilesViewBase>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))
    return TRUE;
  if (CTouchableListCtrl<CUploaderFilesViewBase>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))
    return TRUE;
  if (CMouseEventTracker<CUploaderFilesViewBase>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))
    return TRUE;
  if (CExplorerThemedListCtrl<CUploaderFilesViewBase>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))
    return TRUE;
  if (WTL::CDoubleBufferImpl<CUploaderFilesViewBase>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))
    return TRUE;

  switch (uMsg) {
    case WM_DESTROY:
      Settings::SettingsManager::Instance().Advanced.RemoveListener(this);
      Revoke();
      imageLists.clear();
      // Not claimed, so that the rest of the teardown still takes place.
      return FALSE;
    case WM_SIZE:
      if (IsWindowVisible()) RequestVisibleThumbnails();
      lResult = 0;
      return TRUE;
    case WM_VSCROLL:
      // Busy from the first scroll step until SB_ENDSCROLL. Code that sends a scroll itself must
      // send that end as well, as the pane does in ShowQuickAccess.
      GUIThreadInvoker::SetBusy(LOWORD(wParam) != SB_ENDSCROLL);
      return FALSE;
    case WM_CONTEXTMENU:
      // The casts to short keep the sign: a menu opened by the keyboard sends -1, -1, and screens
      // left of the main one have negative coordinates.
      OnContextMenu(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      lResult = 0;
      return TRUE;
    case WM_MOUSEWHEEL:
      // The wheel without Ctrl is left to the list for scrolling.
      if (!(GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL)) return FALSE;
      Util::SendToRootWindow(m_hWnd, RoutedMessage::Command,
                             GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? MainWindowCommand::ZoomIn : MainWindowCommand::ZoomOut, 0);
      lResult = 0;
      return TRUE;
    case WM_PARENTNOTIFY:
      if (LOWORD(wParam) == WM_DESTROY) {
        HWND child = reinterpret_cast<HWND>(lParam);
        HWND edit = reinterpret_cast<HWND>(SendMessage(LVM_GETEDITCONTROL));
        // Either test may be the one that fits, depending on whether the control still names its
        // edit window at this point.
        if (child && (child == edit || child == labelEdit.m_hWnd)) {
          editItem = -1;
          Invalidate();
        }
      }
      lResult = 0;
      return TRUE;
    case MenuClosedMessage:
      contextItem = -1;
      openWithApps.reset();
      lResult = 0;
      return TRUE;
    case EnsureVisibleMessage:
      if (ensureVisibleItem != -1) {
        SendMessage(LVM_ENSUREVISIBLE, ensureVisibleItem, FALSE);
        ensureVisibleItem = -1;
      }
      lResult = 0;
      return TRUE;
    default:
      break;
  }
  // Zero means that the message is not registered. Without this test WM_NULL, which is also 0,
  // would be taken for a zoom gesture.
  if (WindowNames::TouchZooming != 0 && uMsg == WindowNames::TouchZooming) {
    ContextMenuRequest request;
    request.sender = m_hWnd;
    request.code = ContextMenuRequest::ZoomGesture;
    request.data1 = static_cast<std::uint32_t>(viewMode);
    // A signed difference carried in an unsigned field: wParam 300 and lParam 250 give -50, sent
    // as 0xFFFFFFCE, and the receiver has to cast it back.
    request.data2 = static_cast<std::uint32_t>(static_cast<int>(lParam) - static_cast<int>(wParam));
    std::uint32_t answer = 0;
    Util::SendToRootWindow(m_hWnd, RoutedMessage::Request, reinterpret_cast<WPARAM>(&request),
                           reinterpret_cast<LPARAM>(&answer));
    lResult = 0;
    return TRUE;
  }
  if (uMsg == WM_COMMAND || uMsg == RoutedMessage::Command) {
    lResult = OnCommandMessage(uMsg, wParam, lParam, handled);
    if (handled) return TRUE;
    // Only a plain WM_COMMAND is sent up. A routed command has come down from the windows above,
    // and sending it back could make it go round.
    if (uMsg == WM_COMMAND && Util::ForwardCommandToRoot(m_hWnd, wParam, lParam)) {
      lResult = 0;
      return TRUE;
    }
    return FALSE;
  }
  if (uMsg == RoutedMessage::CommandState) {
    lResult = OnCommandState(wParam, lParam, handled);
    return handled;
  }
  if (uMsg == RoutedMessage::Request) {
    lResult = OnRequest(wParam, lParam, handled);
    return handled;
  }
  if (Util::HandleMenuMessage(m_hWnd, uMsg, wParam, lParam, false, lResult)) return TRUE;
  if (uMsg == OCM_NOTIFY && lParam) {
    lResult = OnReflectedNotify(reinterpret_cast<LPNMHDR>(lParam), handled);
    return handled;
  }
  // The header is a child of the list, so its notifications arrive here directly, while the list's
  // own come back reflected as OCM_NOTIFY.
  if (uMsg == WM_NOTIFY && lParam &&
      reinterpret_cast<const NMHDR*>(lParam)->hwndFrom == reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER))) {
    lResult = OnHeaderNotify(reinterpret_cast<LPNMHDR>(lParam), handled);
    return handled;
  }
  return FALSE;
}
