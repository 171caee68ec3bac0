/*
 * Fills and runs an owner-data list with the children of one cloud folder. The rows live in two
 * parallel vectors, itemNodes and itemStates, indexed by row number; the control itself keeps the
 * count, selection and focus. SetFolder and the content notifications end in RefreshItems, which
 * merges the folder's children through SyncItems and then sorts at once or on a timer. Merge and
 * sort both install their new rows through ReorderItems, which carries selection, focus and
 * remembered row numbers along. ProcessWindowMessage answers the state messages before the base
 * class and the control see them, then routes timers, notifications and folder commands.
 */
#include "win/SarvelUploader/ui/main_window/uploader_folder_view.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_tree_settings.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/main_window/command_routing.hpp"
#include "win/SarvelUploader/ui/main_window/main_window_commands.hpp"
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"
#include "win/SarvelUploader/ui/toolkit/drawing_utils.hpp"
#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <algorithm>
#include <set>

namespace Cmd = MainWindowCommand;

namespace {

std::string FolderViewQuoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

CUploaderFolderView::~CUploaderFolderView() = default;

HWND CUploaderFolderView::Create(HWND parent, Uploader::IUploader* uploaderIn, Uploader::IUploaderMainWindow* main) {
  // Owner data: the control stores no items (a stored item costs it some
  // two kilobytes of heap); the view keeps the rows and answers for them.
  HWND window = CUploaderFilesViewBase::Create(parent, ControlId, LVS_EDITLABELS | LVS_OWNERDATA, uploaderIn, main);
  // From here on the control asks the view for the states in this mask instead of storing them.
  // The answers come from itemStates, so a bit added to the mask must also be kept there.
  if (window) SendMessage(LVM_SETCALLBACKMASK, CallbackStateMask);
  return window;
}

// The data value is the row number in this view, so it stops naming the same node as soon as
// ReorderItems has run. Out of range gives null.
Uploader::DiskNodePtr CUploaderFolderView::GetNodeOfItemData(LPARAM data) const {
  if (data < 0 || static_cast<std::size_t>(data) >= itemNodes.size()) return nullptr;
  return itemNodes[static_cast<std::size_t>(data)];
}

// A loaded folder without children and a folder whose listing has not come yet get different
// texts; without a folder there is no text.
std::wstring CUploaderFolderView::GetEmptyText() const {
  if (!currentFolder) return std::wstring();
  return Localization::GetString(currentFolder->data.isContentLoaded ? 31537 : 31538);
}

void CUploaderFolderView::ShowColumnHeader(bool show) {
  const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  const LONG_PTR wanted = show ? style & ~static_cast<LONG_PTR>(LVS_NOCOLUMNHEADER) : style | LVS_NOCOLUMNHEADER;
  if (wanted != style) ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, wanted);
}

// Returns true if the shown folder was replaced. Passing the current folder again keeps its rows
// but still scrolls to the top and requests the content anew. A node that is no directory leaves
// the view without a folder, so its rows are emptied.
bool CUploaderFolderView::SetFolder(const Uploader::DiskNodePtr& folder) {
  if (!uploader) return false;
  // Set before the rows are filled, so that the forced sort in RefreshItems already uses the new
  // folder's column and direction.
  ApplyFolderSortSettings(folder);
  bool changed = false;
  {
    Util::ScopedRedrawLock lock(m_hWnd);
    if (folder != currentFolder) {
      currentFolder = folder && folder->data.isDirectory ? folder : nullptr;
      // The rows are still those of the old folder here. Clearing their selection now keeps
      // RefreshItems from remembering it and ReorderItems from seeing it as lost.
      Util::ClearListViewSelection(m_hWnd);
      // While the listing is awaited the column header is hidden; OnFolderContentChanged brings it
      // back once isContentLoaded is set.
      awaitingListing = currentFolder && !currentFolder->data.isContentLoaded;
      ShowColumnHeader(!awaitingListing);
      RefreshItems(true, true);
      changed = true;
    }
    SendMessage(WM_VSCROLL, SB_TOP, 0);
    // Nothing else ends this scroll: left open, the invoker would stay in its busy pace.
    SendMessage(WM_VSCROLL, SB_ENDSCROLL, 0);
    SendMessage(WM_HSCROLL, SB_LEFT, 0);
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // No folder asks for the empty path. A folder whose path cannot be had gives none, and then
  // nothing is requested.
  boost::optional<std::string> path = std::string();
  if (folder) path = folder->data.GetPathFromParent(folder);
  if (path)
    if (Uploader::IDiskContent* content = uploader->GetDiskContent()) content->RequestFolderContent(*path, false);
  // Posted, so the log line is written from the message loop after this call. It names whatever
  // currentFolder is by then, which after two quick switches is the later folder.
  PostMessage(FolderShownMessage);
  return changed;
}

// With restore false the rows are only repainted. Otherwise they are merged with the folder's
// children, with the selection held by a preserver meanwhile; force makes the sort happen at once.
void CUploaderFolderView::RefreshItems(bool restore, bool force) {
  if (!::IsWindow(m_hWnd)) return;
  if (!restore) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  } else {
    std::shared_ptr<CSelectionPreserver> preserver;
    // A pending preserver is taken over as it is. Only a newly made one is given the present
    // selection, read from the files view the splitter shows, which need not be this one.
    if (inContentNotification) preserver = CSelectionPreserver::TakePending(splitter);
    if (!preserver) {
      preserver = CSelectionPreserver::Create(splitter);
      if (preserver && splitter)
        if (CUploaderFilesViewBase* shown = splitter->GetShownFilesViewForPreserver()) {
          const Uploader::NodeSet selected = shown->GetSelectedNodes();
          preserver->RememberItems(selected);
          preserver->RememberNodes(selected);
        }
    }
    {
      Util::ScopedRedrawLock lock(m_hWnd);
      const int before = GetItemCount();
      const int added = SyncItems();
      // True when an empty list got its first rows, for example 0 before and 500 added. Such a
      // fill is sorted at once rather than shown unsorted until the timer fires.
      const bool initialFill = before == 0 && GetItemCount() == added && !force;
      const bool inRoot = currentFolder && currentFolder->parent.expired();
      // Sorting is put off when two or more rows join a filled list outside the root: 1 row added
      // to 200 is sorted now, 30 added wait for the timer and stand at the end until then. A new
      // folder's placeholder cannot wait, because its label edit opens on the row right away.
      if (inRoot || force || initialFill || added < 2 || creatingPlaceholder) {
        ApplySort();
        if (preserver && keepVisible) preserver->SetKeepVisible(true);
      } else if (!sortPending) {
        // The timer is not started again while a sort is pending. SetTimer with the same id would
        // restart the wait, and a steady stream of notifications could then put the sort off
        // without end.
        sortPending = true;
        SetTimer(SortTimer, SortDelayMs);
      }
    }
    preserver.reset();
  }
  // The flag serves a single refresh. RenameNode and CreateFolderFromPlaceholder set it for the
  // one that follows them.
  keepVisible = false;
}

// Merges the children into the rows and returns how many rows were added. Rows whose node is no
// longer a child go, the others keep their order, new children follow at the end. Rows A B C with
// children B C D give the order {1, 2, -1}, the rows B C D and the result 1.
int CUploaderFolderView::SyncItems() {
  if (!currentFolder) {
    SendMessage(LVM_DELETEALLITEMS);
    // Swapped with empty vectors because clear() would keep their capacity. The control was
    // emptied first, so it has no rows left to ask for.
    std::vector<Uploader::DiskNodePtr>().swap(itemNodes);
    std::vector<std::uint16_t>().swap(itemStates);
    decltype(itemIndex)().swap(itemIndex);
    itemIndexValid = false;
    return 0;
  }
  // Sorted vectors rather than node sets: at a hundred thousand children the
  // sets' blocks stayed behind as committed heap after every refresh.
  std::vector<const CDiskTreeNode*> children;
  children.reserve(currentFolder->children.size());
  for (const Uploader::DiskNodePtr& child : currentFolder->children) children.push_back(child.get());
  // Sorted by address for the binary search in isChild. The raw pointers stay good during the call
  // because currentFolder holds the children.
  std::sort(children.begin(), children.end());
  const auto isChild = [&children](const CDiskTreeNode* node) {
    return node && std::binary_search(children.begin(), children.end(), node);
  };
  // The rows whose node is a child, each node kept at its first row only.
  const int count = static_cast<int>(itemNodes.size());
  std::vector<std::pair<const CDiskTreeNode*, int>> held;
  held.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    if (isChild(itemNodes[static_cast<std::size_t>(i)].get())) held.emplace_back(itemNodes[static_cast<std::size_t>(i)].get(), i);
  // Pairs sort by node and then by row, so of several rows with one node the topmost comes first:
  // (A, 2) stands before (A, 5), and the loop below keeps row 2. keptSet is filled in the same
  // order and is thereby sorted, as isKept needs.
  std::sort(held.begin(), held.end());
  std::vector<bool> keep(static_cast<std::size_t>(count), false);
  std::vector<const CDiskTreeNode*> keptSet;
  keptSet.reserve(held.size());
  for (std::size_t i = 0; i < held.size(); ++i)
    if (i == 0 || held[i].first != held[i - 1].first) {
      keep[static_cast<std::size_t>(held[i].second)] = true;
      keptSet.push_back(held[i].first);
    }
  held = {};
  const auto isKept = [&keptSet](const CDiskTreeNode* node) {
    return std::binary_search(keptSet.begin(), keptSet.end(), node);
  };
  std::size_t missing = 0;
  for (const Uploader::DiskNodePtr& child : currentFolder->children) missing += isKept(child.get()) ? 0 : 1;
  int added = 0;
  // If the rows all stay and no child is missing, nothing moves and the control is left alone. A
  // kept count below the row count means that rows must go, even if none are added.
  if (keptSet.size() != static_cast<std::size_t>(count) || missing > 0) {
    // The kept rows in their order, then the new children as they come.
    std::vector<int> order;
    std::vector<Uploader::DiskNodePtr> nodes;
    std::vector<std::uint16_t> states;
    order.reserve(keptSet.size() + missing);
    nodes.reserve(keptSet.size() + missing);
    states.reserve(keptSet.size() + missing);
    for (int i = 0; i < count; ++i) {
      if (!keep[static_cast<std::size_t>(i)]) continue;
      order.push_back(i);
      nodes.push_back(itemNodes[static_cast<std::size_t>(i)]);
      states.push_back(itemStates[static_cast<std::size_t>(i)]);
    }
    for (const Uploader::DiskNodePtr& child : currentFolder->children) {
      if (isKept(child.get())) continue;
      order.push_back(-1);
      nodes.push_back(child);
      // Stays 0 when GetOverlayBits has no answer, so a new row then starts without an overlay.
      UINT overlay = 0;
      GetOverlayBits(child, overlay);
      states.push_back(static_cast<std::uint16_t>(overlay & LVIS_OVERLAYMASK));
      ++added;
    }
    keep = {};
    keptSet = {};
    // The added rows must be the last ones: the loop below leaves out the last `added` rows, whose
    // overlays were just read. With 10 rows and 3 added it updates rows 0 to 6.
    ReorderItems(order, std::move(nodes), std::move(states));
  }
  // The kept rows' overlays as the sync state has them now.
  for (std::size_t i = 0; i + static_cast<std::size_t>(added) < itemNodes.size(); ++i) SetItem(itemNodes[i], static_cast<int>(i));
  // The new items sent no change notices of their own.
  if (added > 0) AskForUIUpdate();
  return added;
}

// Installs new rows in one step. order[i] is the old row that becomes row i, or -1 for a new one;
// an old row that is not named is dropped. The three vectors must have the same length. The
// control keeps selection and focus by row number, not by node, so both are taken off the old rows
// and put on the new ones here.
void CUploaderFolderView::ReorderItems(const std::vector<int>& order, std::vector<Uploader::DiskNodePtr> newNodes,
                                       std::vector<std::uint16_t> newStates) {
  const int oldCount = static_cast<int>(itemNodes.size());
  // The inverse of order, with -1 for dropped rows. Three old rows and the order {2, 0, -1} give
  // {1, -1, 0}: row 2 moves to 0, row 0 to 1, and row 1 is gone.
  std::vector<int> newOfOld(static_cast<std::size_t>(oldCount), -1);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] >= 0 && order[i] < oldCount) newOfOld[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
  // Passes -1 through as -1, so "no row" needs no check of its own in the calls below.
  const auto moved = [&newOfOld, oldCount](int item) {
    return item >= 0 && item < oldCount ? newOfOld[static_cast<std::size_t>(item)] : -1;
  };
  // What the control holds on the old rows: selection, focus and mark.
  const int focused = static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  const int mark = static_cast<int>(SendMessage(LVM_GETSELECTIONMARK));
  std::vector<int> selected;
  if (SendMessage(LVM_GETSELECTEDCOUNT) > 0) selected = GetSelectedIndexes();
  // While this is set ProcessWindowMessage swallows the change notices. Otherwise each step below
  // would count as a selection change and overwrite lastSelectedItem before it is moved.
  reorderingItems = true;
  LVITEMW cleared = {};
  cleared.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Done while the numbers still mean the old rows, or the selection would stay on those numbers
  // and fall to other nodes. Up to 64 selected rows are cleared one by one; from 65 on a single
  // message to row -1 clears the whole list.
  if (selected.size() > 64) {
    SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&cleared));
  } else {
    for (const int item : selected) SendMessage(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&cleared));
    if (focused >= 0) SendMessage(LVM_SETITEMSTATE, focused, reinterpret_cast<LPARAM>(&cleared));
  }
  // After the swap the parameters hold the old rows; emptying them gives up the view's references
  // to the old nodes.
  itemNodes.swap(newNodes);
  itemStates.swap(newStates);
  newNodes = {};
  newStates = {};
  itemIndexValid = false;
  // A plain sort keeps the count and skips this. The flags stop the control from repainting and
  // scrolling by itself; the repaint is asked for once, at the end.
  if (static_cast<int>(itemNodes.size()) != oldCount) {
    SendMessage(LVM_SETITEMCOUNT, itemNodes.size(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    ArrangeIcons();
  }
  bool lost = false;
  LVITEMW state = {};
  state.stateMask = state.state = LVIS_SELECTED;
  for (const int item : selected) {
    const int now = moved(item);
    if (now >= 0)
      SendMessage(LVM_SETITEMSTATE, now, reinterpret_cast<LPARAM>(&state));
    else
      lost = true;
  }
  if (moved(focused) >= 0) {
    state.stateMask = state.state = LVIS_FOCUSED;
    SendMessage(LVM_SETITEMSTATE, moved(focused), reinterpret_cast<LPARAM>(&state));
  }
  // An old mark that was dropped or not set comes out as -1, which clears the mark.
  SendMessage(LVM_SETSELECTIONMARK, 0, moved(mark));
  // The row numbers the view remembers follow their nodes too. If a row is gone its number becomes
  // -1, so no later action lands on the node that took its place.
  lastSelectedItem = moved(lastSelectedItem);
  ensureVisibleItem = moved(ensureVisibleItem);
  contextItem = moved(contextItem);
  if (editItem >= 0) editItem = moved(editItem);
  reorderingItems = false;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // The notices were swallowed, so a selection that has shrunk would otherwise not reach the
  // command states.
  if (lost) AskForUIUpdate();
}

// Sorts a list of row numbers and leaves itemNodes untouched meanwhile, since the comparison looks
// its nodes up by these numbers. With fewer than two rows or no sort key the present order stays.
void CUploaderFolderView::SortRows() {
  const std::size_t count = itemNodes.size();
  if (count < 2 || GetSortKeys().empty()) return;
  std::vector<int> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
  // An item's data value is its row here.
  const LPARAM self = reinterpret_cast<LPARAM>(static_cast<CSortListView*>(this));
  // Stable, so rows that compare equal keep their order from one sort to the next.
  std::stable_sort(order.begin(), order.end(),
                   [self](int a, int b) { return CSortListView::CompareItems(a, b, self) < 0; });
  // Still ascending, such as {0, 1, 2}, means that no row moved; this saves the selection messages
  // and the full repaint.
  if (std::is_sorted(order.begin(), order.end())) return;
  // Copied rather than moved out: ReorderItems still sends messages about the old rows before it
  // swaps, and these need itemNodes and itemStates whole.
  std::vector<Uploader::DiskNodePtr> nodes(count);
  std::vector<std::uint16_t> states(count);
  for (std::size_t i = 0; i < count; ++i) {
    nodes[i] = itemNodes[static_cast<std::size_t>(order[i])];
    states[i] = itemStates[static_cast<std::size_t>(order[i])];
  }
  ReorderItems(order, std::move(nodes), std::move(states));
}

// The icon modes give each item a position, which has to be laid out again after the count
// changes. Details rows follow from their number.
void CUploaderFolderView::ArrangeIcons() {
  if (viewMode != ViewModeDetails) SendMessage(LVM_ARRANGE, LVA_DEFAULT);
}

// Null for a row out of range, so the -1 of a failed search may be passed in directly, as
// CanRename does.
Uploader::DiskNodePtr CUploaderFolderView::GetNodeAt(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= itemNodes.size()) return nullptr;
  return itemNodes[static_cast<std::size_t>(index)];
}

// Looks the node up in an index that is rebuilt on the first search after the rows changed, so a
// burst of overlay changes costs one pass over the rows. Code that writes itemNodes must reset
// itemIndexValid: the keys are raw pointers and would otherwise lead to wrong rows.
int CUploaderFolderView::FindItemOfNode(const Uploader::DiskNodePtr& node) const {
  if (!node) return -1;
  if (!itemIndexValid) {
    itemIndex.clear();
    itemIndex.reserve(itemNodes.size());
    // The first row of a node wins, as the sync keeps it.
    for (std::size_t i = itemNodes.size(); i-- > 0;) itemIndex[itemNodes[i].get()] = static_cast<int>(i);
    itemIndexValid = true;
  }
  const auto found = itemIndex.find(node.get());
  return found == itemIndex.end() ? -1 : found->second;
}

UINT CUploaderFolderView::GetItemCallbackState(int item) const {
  if (item < 0 || static_cast<std::size_t>(item) >= itemStates.size()) return 0;
  return itemStates[static_cast<std::size_t>(item)];
}

// Puts a node on an existing row and renews its overlay. The row is redrawn if its state bits
// differ afterwards, so a sync over unchanged rows sends no redraws.
void CUploaderFolderView::SetItem(const Uploader::DiskNodePtr& node, int index) {
  if (!node || index < 0 || static_cast<std::size_t>(index) >= itemNodes.size()) return;
  std::uint16_t& bits = itemStates[static_cast<std::size_t>(index)];
  const std::uint16_t before = bits;
  if (itemNodes[static_cast<std::size_t>(index)] != node) {
    itemNodes[static_cast<std::size_t>(index)] = node;
    itemIndexValid = false;
    // The old overlay belonged to another node and must not remain if GetOverlayBits gives no
    // answer below. For an unchanged node the last known overlay does remain in that case.
    bits = static_cast<std::uint16_t>(bits & ~LVIS_OVERLAYMASK);
  }
  // The texts are the node's, given when shown (LVN_GETDISPINFOW).
  UINT overlay = 0;
  if (GetOverlayBits(node, overlay))
    bits = static_cast<std::uint16_t>((bits & ~LVIS_OVERLAYMASK) | (overlay & LVIS_OVERLAYMASK));
  if (bits != before) SendMessage(LVM_REDRAWITEMS, index, index);
}

// Splits a state change in two: bits in CallbackStateMask go to itemStates, the others to the
// control. Item -1 stands for the whole list, as in the message itself.
LRESULT CUploaderFolderView::OnSetItemState(WPARAM wParam, LPARAM lParam) {
  const LVITEMW* given = reinterpret_cast<const LVITEMW*>(lParam);
  const int item = static_cast<int>(wParam);
  const UINT own = given->stateMask & CallbackStateMask;
  if (own) {
    // A bad row number fails here before either part is applied. Without bits of the view's own
    // the check is left to the control.
    if (item < -1 || item >= static_cast<int>(itemStates.size())) return FALSE;
    const std::size_t first = item == -1 ? 0 : static_cast<std::size_t>(item);
    const std::size_t last = item == -1 ? itemStates.size() : first + 1;
    int changedFirst = -1, changedLast = -1;
    for (std::size_t i = first; i < last; ++i) {
      // Replaces just the bits named in the mask. With own = 0x0F00, a stored 0x0208 and a given
      // 0x0300 become 0x0308.
      const std::uint16_t bits = static_cast<std::uint16_t>((itemStates[i] & ~own) | (given->state & own));
      if (bits == itemStates[i]) continue;
      itemStates[i] = bits;
      // One redraw spans the first to the last changed row; changes in rows 2 and 9 redraw 2 to 9.
      if (changedFirst < 0) changedFirst = static_cast<int>(i);
      changedLast = static_cast<int>(i);
    }
    if (changedFirst >= 0) SendMessage(LVM_REDRAWITEMS, changedFirst, changedLast);
  }
  if (!(given->stateMask & ~CallbackStateMask)) return TRUE;
  // A copy, because the structure belongs to the sender. It must go to DefWindowProc: SendMessage
  // would lead straight back into this method.
  LVITEMW rest = *given;
  rest.stateMask &= ~CallbackStateMask;
  return DefWindowProc(LVM_SETITEMSTATE, wParam, reinterpret_cast<LPARAM>(&rest));
}

// The search begins after the given row, so -1 starts at row 0 and 3 starts at row 4. This lets a
// caller walk through the highlighted rows.
int CUploaderFolderView::FindDropHighlighted(int after) const {
  for (std::size_t i = after < 0 ? 0 : static_cast<std::size_t>(after) + 1; i < itemStates.size(); ++i)
    if (itemStates[i] & LVIS_DROPHILITED) return static_cast<int>(i);
  return -1;
}

// Answers the control's text search, which it cannot do itself without stored items. Compares the
// first column's text as the view shows it, ignoring case by the user's locale, and returns the
// row or -1.
int CUploaderFolderView::FindItemByText(const NMLVFINDITEMW& find) const {
  const int count = static_cast<int>(itemNodes.size());
  if (count == 0 || !(find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.lvfi.psz) return -1;
  const std::wstring wanted = find.lvfi.psz;
  const bool partial = (find.lvfi.flags & LVFI_PARTIAL) != 0;
  const int start = find.iStart >= 0 && find.iStart < count ? find.iStart : 0;
  // With wrapping each row is tried once, otherwise the search stops at the last row. For 10 rows
  // and start 7 that is 7, 8, 9 and then 0 to 6, or just 7, 8, 9.
  const int rounds = (find.lvfi.flags & LVFI_WRAP) ? count : count - start;
  for (int n = 0; n < rounds; ++n) {
    const int item = (start + n) % count;
    const std::wstring name = GetCellText(itemNodes[static_cast<std::size_t>(item)], 0);
    if (partial && name.size() < wanted.size()) continue;
    // A partial search compares the beginning of the name, cut to the wanted length: "re" finds
    // "Report" by its first two characters. Shorter names were skipped above, so the length stays
    // within the name.
    const int length = static_cast<int>(partial ? wanted.size() : name.size());
    if (::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name.c_str(), length, wanted.c_str(),
                         static_cast<int>(wanted.size())) == CSTR_EQUAL)
      return item;
  }
  return -1;
}

// Returns false and leaves bits as they were when there is no answer, so callers can tell "no
// overlay" from "not known". A node without a living parent, such as the root, gets none.
bool CUploaderFolderView::GetOverlayBits(const Uploader::DiskNodePtr& node, UINT& bits) const {
  if (!uploader || !node || node->parent.expired()) return false;
  Uploader::ISyncManager* sync = uploader->GetSyncManager();
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path || !sync) return false;
  bits = OverlayStateBits(GetOverlayImageIndex(sync->GetOverlayState(*path), node->data.isPublished));
  return true;
}

void CUploaderFolderView::OnFolderContentChanged(bool changed) {
  if (!::IsWindow(m_hWnd)) return;
  // The awaited listing has come: the splitter chooses its view again and the header returns. The
  // flag is cleared first, so this runs once for each awaited folder.
  if (awaitingListing && currentFolder && currentFolder->data.isContentLoaded) {
    awaitingListing = false;
    if (splitter) splitter->ShowViewForSelection();
    ShowColumnHeader(true);
  }
  // Set around the refresh alone; it is what allows RefreshItems to take a pending preserver.
  inContentNotification = true;
  RefreshItems(changed, false);
  inContentNotification = false;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CUploaderFolderView::OnFolderRemoved() {
  if (!::IsWindow(m_hWnd)) return;
  // Without a folder SyncItems empties the list and drops the rows' references to the nodes.
  currentFolder.reset();
  RefreshItems(true, true);
}

// Uses the state that came with the notice instead of asking the sync manager again. The message
// ends in OnSetItemState, which stores the bits and redraws the row if they differ. A null node or
// one without a row is ignored before it is used.
void CUploaderFolderView::OnOverlayChanged(const Uploader::DiskNodePtr& node, int state) {
  const int item = FindItemOfNode(node);
  if (item < 0) return;
  LVITEMW bits = {};
  bits.stateMask = LVIS_OVERLAYMASK;
  bits.state = OverlayStateBits(GetOverlayImageIndex(state, node->data.isPublished));
  SendMessage(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&bits));
}

void CUploaderFolderView::OnFolderShown() {
  if (currentFolder) WriteLog("Current folder " + FolderViewQuoted(DescribeNode(currentFolder)));
}

// Takes over the folder's stored column and direction. A node without a path leaves the present
// sort order in place.
void CUploaderFolderView::ApplyFolderSortSettings(const Uploader::DiskNodePtr& node) {
  if (!node) return;
  const boost::optional<std::string> path = node->data.GetPath();
  if (!path) {
    LogIfDeleted(node);
    return;
  }
  const FolderViewSettings settings = DiskTreeSettings::Instance().Find(*path);
  // Records hold a column's kind, not its position. If no column has the stored kind, the first
  // column is used.
  int column = 0;
  for (int i = 0; i < 4; ++i)
    if (GetFilesViewColumn(i).kind == settings.sortingColumnId) column = i;
  ResetSortOrder(column, settings.standardSorting);
}

void CUploaderFolderView::SetSortColumn(int column) {
  WriteLog("Set sorting column " + std::to_string(column));
  CSortListView::SortByColumn(column);
  if (!currentFolder) return;
  const boost::optional<std::string> path = currentFolder->data.GetPath();
  if (!path) {
    LogIfDeleted(currentFolder);
    return;
  }
  FolderViewSettings& record = DiskTreeSettings::Instance().GetOrAdd(*path);
  record.sortingColumnId = GetFilesViewColumn(column).kind;
  // Read after SortByColumn, so the record gets the direction that the sort has settled on, not
  // the one before it.
  record.standardSorting = IsSortAscending(column);
}

void CUploaderFolderView::SetSortAscending(bool ascending) {
  CSortListView::SetSortAscending(ascending);
  if (!currentFolder) return;
  const boost::optional<std::string> path = currentFolder->data.GetPath();
  if (!path) {
    LogIfDeleted(currentFolder);
    return;
  }
  FolderViewSettings& record = DiskTreeSettings::Instance().GetOrAdd(*path);
  // If GetSortColumn() is negative the kind stored is -1, which ApplyFolderSortSettings later
  // turns into the first column.
  record.sortingColumnId = GetFilesViewColumn(GetSortColumn()).kind;
  record.standardSorting = ascending;
}

void CUploaderFolderView::SetSortDirection(UINT id) {
  const bool ascending = id == Cmd::SortAscending;
  WriteLog(ascending ? "Sort ascending" : "Sort descending");
  TelemetryManager::CountEvent(ascending ? 20054 : 20055);
  SetSortAscending(ascending);
}

// The row a rename acts on: the one selected last, else the first selected, else -1. Selecting row
// 2 and then row 7 gives 7; deselecting 7 resets lastSelectedItem, and the answer is 2.
int CUploaderFolderView::ActedOnItem() const {
  if (lastSelectedItem != -1) return lastSelectedItem;
  return static_cast<int>(::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool CUploaderFolderView::CanRename() const {
  // Asks the control for a selected row first, since a remembered row number alone does not prove
  // that something is selected.
  if (::SendMessageW(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == -1 || !uploader) return false;
  Uploader::ITaskManager* tasks = uploader->GetTaskManager();
  return tasks && tasks->CanRenameNode(GetNodeAt(ActedOnItem()));
}

void CUploaderFolderView::StartRename() {
  TelemetryManager::CountEvent(20046);
  if (!CanRename()) return;
  const int item = ActedOnItem();
  // The list must have the focus before LVM_EDITLABELW, or it does not open the edit.
  SetFocus();
  if (const Uploader::DiskNodePtr node = GetNodeAt(item)) WriteLog("Rename " + FolderViewQuoted(DescribeNode(node)) + " started");
  SendMessage(LVM_EDITLABELW, item);
}

void CUploaderFolderView::RenameNode(const Uploader::DiskNodePtr& node, const std::wstring& name) {
  // Set before the task starts, so that a refresh arriving during the call already keeps the item
  // in sight.
  keepVisible = true;
  const std::string utf8 = sarvel::core::detail::wide_to_utf8(name);
  WriteLog("Rename " + FolderViewQuoted(DescribeNode(node)) + " to " + FolderViewQuoted(utf8));
  const boost::optional<std::string> path = node ? node->data.GetPath() : boost::none;
  if (!path) {
    LogIfDeleted(node);
    return;
  }
  if (Uploader::ITaskManager* tasks = uploader ? uploader->GetTaskManager() : nullptr) tasks->RenameItem(*path, utf8);
}

void CUploaderFolderView::CreateFolder() {
  TelemetryManager::CountEvent(20047);
  if (!uploader || !currentFolder) return;
  Uploader::ITaskManager* tasks = uploader->GetTaskManager();
  if (!tasks) return;
  WriteLog("Create folder in " + FolderViewQuoted(DescribeNode(currentFolder)));
  const bool previous = creatingPlaceholder;
  // Makes RefreshItems sort at once if adding the node brings a content notification. The
  // placeholder then has its place before its row is looked up, and no delayed sort of that
  // refresh moves it under the open edit.
  creatingPlaceholder = true;
  const Uploader::DiskNodePtr placeholder = tasks->AddNewFolderNode(currentFolder);
  // -1 if the placeholder got no row; the edit is then not opened.
  const int item = FindItemOfNode(placeholder);
  if (item >= 0) {
    SetFocus();
    WriteLog("Rename fake node " + FolderViewQuoted(DescribeNode(placeholder)) + " started");
    SendMessage(LVM_ENSUREVISIBLE, item, FALSE);
    SendMessage(LVM_EDITLABELW, item);
  }
  creatingPlaceholder = previous;
}

// Finishes the placeholder made by CreateFolder. An empty name is passed on too, and it reaches
// CreateFolder of the task manager in the same way as a refused one.
void CUploaderFolderView::CreateFolderFromPlaceholder(const Uploader::DiskNodePtr& placeholder,
                                                      const std::wstring& name) {
  if (!uploader || !placeholder) return;
  keepVisible = true;
  std::string utf8 = sarvel::core::detail::wide_to_utf8(name);
  // The same refusal as a rename; the folder still comes, under the placeholder's own name.
  if (utf8.find('/') != std::string::npos) {
    if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs()) dialogs->ShowNameWithSlashError(true);
    utf8.clear();
  }
  // For the log line only. The slash is added when there is a parent, so "Docs" and "New" give
  // "Docs/New", and at the top level it is just "New".
  const std::string parent = PathUtils::GetCloudParent(DescribeNode(placeholder));
  WriteLog("Create " + FolderViewQuoted((parent.empty() ? std::string() : parent + "/") + utf8));
  if (Uploader::ITaskManager* tasks = uploader->GetTaskManager()) tasks->CreateFolder(placeholder, utf8);
}

void CUploaderFolderView::DeleteSelected() {
  if (!uploader) return;
  TelemetryManager::CountEvent(20045);
  const Uploader::NodeSet nodes = GetSelectedNodes();
  WriteLog("Delete " + std::to_string(nodes.size()) + " item(s)");
  // The whole selection goes to the task manager as one list. Nodes that no longer have a path are
  // logged and left out.
  std::vector<std::string> paths;
  for (const Uploader::DiskNodePtr& node : nodes) {
    const boost::optional<std::string> path = node->data.GetPath();
    if (path)
      paths.push_back(*path);
    else
      LogIfDeleted(node);
  }
  int result = 0;
  if (Uploader::ITaskManager* tasks = uploader->GetTaskManager()) tasks->DeleteItems(paths, result);
}

void CUploaderFolderView::UploadToFolder() {
  TelemetryManager::CountEvent(20048);
  if (!uploader || !currentFolder) return;
  WriteLog("Upload to folder " + FolderViewQuoted(DescribeNode(currentFolder)));
  const boost::optional<std::string> path = currentFolder->data.GetPath();
  if (!path) {
    LogIfDeleted(currentFolder);
    return;
  }
  if (Uploader::ITaskManager* tasks = uploader->GetTaskManager()) tasks->UploadChosenFiles(*path, GetTopLevelParent());
}

bool CUploaderFolderView::IsFolderCommand(UINT id) const {
  switch (id) {
    case Cmd::Delete:
    case Cmd::Rename:
    case Cmd::UploadToFolder:
    case Cmd::CreateFolder:
    case Cmd::SortAscending:
    case Cmd::SortDescending:
      return true;
    default:
      return id >= Cmd::SortByColumnFirst && id <= Cmd::SortByColumnLast;
  }
}

// Returns whether the command is enabled; checked has a meaning for the sort commands alone. Ask
// IsFolderCommand first, because an id not listed here is taken for a sort column.
bool CUploaderFolderView::GetFolderCommandState(UINT id, bool& checked) const {
  checked = false;
  switch (id) {
    case Cmd::Delete:
      return IsServiceReady() && CanModifyCurrentFolder() && !GetSelectedNodes().empty();
    case Cmd::Rename:
      return CanRename();
    case Cmd::UploadToFolder:
      return CanModifyCurrentFolder();
    case Cmd::CreateFolder:
      return IsServiceReady() && CanModifyCurrentFolder();
    case Cmd::SortAscending:
    case Cmd::SortDescending: {
      const bool ascending = IsSortAscending(GetSortColumn());
      // The comparison serves both ids: with a descending sort, SortDescending gives false ==
      // false and is checked, SortAscending gives false == true and is not.
      checked = GetSortColumn() >= 0 && ascending == (id == Cmd::SortAscending);
      return true;
    }
    default:
      // The offset in the id range is the column, so SortByColumnFirst + 2 stands for column 2.
      checked = GetSortColumn() == static_cast<int>(id - Cmd::SortByColumnFirst);
      return true;
  }
}

bool CUploaderFolderView::RunFolderCommand(UINT id) {
  bool checked = false;
  // Checked again at the moment of running, since a command can arrive without its state having
  // been asked for. A false result leaves the message unhandled.
  if (!GetFolderCommandState(id, checked)) return false;
  switch (id) {
    case Cmd::Delete:
      DeleteSelected();
      return true;
    case Cmd::Rename:
      StartRename();
      return true;
    case Cmd::UploadToFolder:
      UploadToFolder();
      return true;
    case Cmd::CreateFolder:
      CreateFolder();
      return true;
    case Cmd::SortAscending:
    case Cmd::SortDescending:
      SetSortDirection(id);
      return true;
    default: {
      const int column = static_cast<int>(id - Cmd::SortByColumnFirst);
      const std::vector<std::wstring> titles = GetColumnTitles();
      // An id inside the range but past the last column is consumed without effect.
      if (column < static_cast<int>(titles.size())) {
        TelemetryManager::CountEvent(GetFolderViewColumnEventId(titles[static_cast<std::size_t>(column)]));
        SetSortColumn(column);
      }
      return true;
    }
  }
}

LRESULT CUploaderFolderView::OnOwnReflectedNotify(LPNMHDR header, BOOL& handled) {
  // The selection notices are only watched here, so they stay unhandled. The cases that answer the
  // control set this to TRUE themselves.
  handled = FALSE;
  switch (header->code) {
    case LVN_ITEMCHANGED: {
      const NMLISTVIEW* change = reinterpret_cast<const NMLISTVIEW*>(header);
      // Changes of focus or other states leave lastSelectedItem alone. A notice for the whole list
      // carries item -1, so after it ActedOnItem falls back to the first selected row.
      if ((change->uOldState & LVIS_SELECTED) != (change->uNewState & LVIS_SELECTED))
        lastSelectedItem = (change->uNewState & LVIS_SELECTED) ? change->iItem : -1;
      return 0;
    }
    case LVN_ODSTATECHANGED: {
      const NMLVODSTATECHANGE* change = reinterpret_cast<const NMLVODSTATECHANGE*>(header);
      if ((change->uOldState & LVIS_SELECTED) == (change->uNewState & LVIS_SELECTED)) return 0;
      // An owner-data list can report a range in one notice. Selecting rows 3 to 8 remembers 8;
      // deselecting a range forgets the remembered row only if it lies inside.
      if (change->uNewState & LVIS_SELECTED)
        lastSelectedItem = change->iTo;
      else if (lastSelectedItem >= change->iFrom && lastSelectedItem <= change->iTo)
        lastSelectedItem = -1;
      return 0;
    }
    case LVN_ODFINDITEMW:
      handled = TRUE;
      return FindItemByText(*reinterpret_cast<const NMLVFINDITEMW*>(header));
    case LVN_BEGINLABELEDITW: {
      handled = TRUE;
      const NMLVDISPINFOW* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
      const Uploader::DiskNodePtr node = GetNodeAt(info->item.iItem);
      Uploader::ITaskManager* tasks = uploader ? uploader->GetTaskManager() : nullptr;
      // A nonzero answer keeps the control from opening the edit. The connection is required here
      // in addition to what CanRename checks.
      if (!node || !tasks || !tasks->CanRenameNode(node) || !uploader->IsConnected()) return 1;
      HWND edit = reinterpret_cast<HWND>(SendMessage(LVM_GETEDITCONTROL));
      // The edit gets the full displayName, with its first displayStemLength characters selected:
      // a length of 6 selects "report" in "report.txt".
      if (edit) {
        ::SetWindowTextW(edit, node->data.displayName.c_str());
        ::SendMessageW(edit, EM_SETSEL, 0, static_cast<LPARAM>(node->data.displayStemLength));
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
        // A list that selects the whole text after this notification would
        // make typing replace the extension too.
        PostMessage(SelectEditStemMessage);
      }
      return 0;
    }
    case LVN_ENDLABELEDITW: {
      handled = TRUE;
      const NMLVDISPINFOW* info = reinterpret_cast<const NMLVDISPINFOW*>(header);
      const Uploader::DiskNodePtr node = GetNodeAt(info->item.iItem);
      const std::wstring text = info->item.pszText ? std::wstring(info->item.pszText) : std::wstring();
      // pszText is null when the edit was cancelled. A placeholder goes on even then, with an
      // empty name, while an existing item is left unrenamed.
      if (node && node->data.isPlaceholder)
        CreateFolderFromPlaceholder(node, text);
      else if (node && !text.empty())
        RenameNode(node, text);
      // Zero tells the control not to take the text. The row shows its node's name, which changes
      // when the node does.
      return 0;
    }
    default:
      return 0;
  }
}

// Runs from a posted message, so the edit may be closed by now; the edit handle or the node is
// then null and nothing happens.
void CUploaderFolderView::SelectEditStem() {
  HWND edit = reinterpret_cast<HWND>(SendMessage(LVM_GETEDITCONTROL));
  const Uploader::DiskNodePtr node = GetNodeAt(GetEditItem());
  // The user may have typed already; only the untouched full name is selected again.
  if (!edit || !node || ::GetWindowTextLengthW(edit) != static_cast<int>(node->data.displayName.size())) return;
  // One character more for the terminator that GetWindowTextW writes; the resize then cuts the
  // text to the length it reports.
  std::wstring text(node->data.displayName.size() + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(edit, &text[0], static_cast<int>(text.size()))));
  if (text != node->data.displayName) return;
  ::SendMessageW(edit, EM_SETSEL, 0, static_cast<LPARAM>(node->data.displayStemLength));
  ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

// Order matters: the state messages are answered first, then the base class has its turn, and what
// it leaves unhandled comes to the view's own cases.
BOOL CUploaderFolderView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                               DWORD dwMsgMapID) {
  if (dwMsgMapID == 0 && hWnd == m_hWnd) {
    // The list's own messages for the states the view keeps (owner data).
    if (uMsg == LVM_SETITEMSTATE && lParam) {
      lResult = OnSetItemState(wParam, lParam);
      return TRUE;
    }
    // Answered here rather than through a notice per row painted.
    if (uMsg == LVM_GETITEMSTATE && (lParam & CallbackStateMask)) {
      // Bits outside the mask are asked of the control and joined to the view's own. If the query
      // names none of them, the control is not called.
      const UINT rest = static_cast<UINT>(lParam) & ~CallbackStateMask;
      lResult = (GetItemCallbackState(static_cast<int>(wParam)) & static_cast<UINT>(lParam) & CallbackStateMask) |
                (rest ? static_cast<UINT>(DefWindowProc(uMsg, wParam, rest)) : 0u);
      return TRUE;
    }
    // Applies to a search for the highlight alone; combined with other flags the query goes on to
    // the base class and the control.
    if (uMsg == LVM_GETNEXTITEM && LOWORD(lParam) == LVNI_DROPHILITED) {
      lResult = FindDropHighlighted(static_cast<int>(wParam));
      return TRUE;
    }
    // Moving rows says nothing new about the selection.
    if (uMsg == OCM_NOTIFY && reorderingItems && lParam) {
      // Swallowed before the base class, so neither it nor OnOwnReflectedNotify reacts to the
      // steps of ReorderItems.
      const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
      if (code == LVN_ITEMCHANGED || code == LVN_ITEMCHANGING || code == LVN_ODSTATECHANGED) {
        lResult = 0;
        return TRUE;
      }
    }
  }
  if (CUploaderFilesViewBase::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
  if (dwMsgMapID != 0) return FALSE;
  BOOL handled = TRUE;
  switch (uMsg) {
    case WM_DESTROY:
      // Both services hold a pointer to this view as a listener and would go on calling it after
      // the window is gone.
      if (uploader) {
        if (Uploader::ISyncManager* sync = uploader->GetSyncManager()) sync->RemoveOverlayListener(this);
        if (Uploader::IDiskContent* content = uploader->GetDiskContent()) content->RemoveFolderContentListener(this);
      }
      lResult = 0;
      return TRUE;
    case WM_TIMER:
      // Other timers stay unhandled, so that the control still receives its own.
      if (wParam != SortTimer) return FALSE;
      if (sortPending) ApplySort();
      sortPending = false;
      // A window timer repeats until it is killed; the delayed sort is meant to run once.
      KillTimer(SortTimer);
      lResult = 0;
      return TRUE;
    case FolderShownMessage:
      OnFolderShown();
      lResult = 0;
      return TRUE;
    case SelectEditStemMessage:
      SelectEditStem();
      lResult = 0;
      return TRUE;
    case OCM_NOTIFY:
      if (!lParam) return FALSE;
      lResult = OnOwnReflectedNotify(reinterpret_cast<LPNMHDR>(lParam), handled);
      return handled;
    default:
      break;
  }
  if (uMsg == WM_COMMAND || uMsg == RoutedMessage::Command) {
    const UINT id = LOWORD(wParam);
    if (!IsFolderCommand(id) || !RunFolderCommand(id)) return FALSE;
    // A routed command is answered with 1 to tell the sender it was taken, while WM_COMMAND
    // returns 0 once processed. A disabled command was already passed on as unhandled above.
    lResult = uMsg == WM_COMMAND ? 0 : 1;
    return TRUE;
  }
  if (uMsg == RoutedMessage::CommandState) {
    const UINT id = LOWORD(wParam);
    if (!IsFolderCommand(id) || !lParam) return FALSE;
    CommandUIState* state = reinterpret_cast<CommandUIState*>(lParam);
    bool checked = false;
    state->enabled = GetFolderCommandState(id, checked);
    // The other commands have no check mark, so the sender's value is left as it was.
    if (id == Cmd::SortAscending || id == Cmd::SortDescending ||
        (id >= Cmd::SortByColumnFirst && id <= Cmd::SortByColumnLast))
      state->checked = checked;
    lResult = 1;
    return TRUE;
  }
  return FALSE;
}
