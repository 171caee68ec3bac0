/*
 * Records the selected nodes or their names and selects them again in the destructor, so the
 * restore happens when the last shared reference goes. The host keeps a weak reference to the
 * latest preserver, which stops nested reloads from making a second one.
 */
#include "win/SarvelUploader/ui/main_window/selection_preserver.hpp"

#include "win/SarvelUploader/ui/toolkit/menu_utils.hpp"

std::shared_ptr<CSelectionPreserver> CSelectionPreserver::Create(ISelectionPreserverHost* host) {
  if (!host || !::IsWindow(host->GetPreserverHostWindow())) return nullptr;
  std::weak_ptr<CSelectionPreserver>& last = host->LastSelectionPreserver();
  // An outer reload keeps the selection already; it restores once, at its end.
  if (!last.expired()) return nullptr;
  // The constructor is private, so std::make_shared cannot be used.
  std::shared_ptr<CSelectionPreserver> preserver(new CSelectionPreserver(host));
  last = preserver;
  return preserver;
}

std::shared_ptr<CSelectionPreserver> CSelectionPreserver::TakePending(ISelectionPreserverHost* host) {
  if (!host) return nullptr;
  return host->TakePendingSelectionPreserver();
}

// Drops recorded nodes, because the destructor would prefer them to names. Of two nodes with the
// same display name, the later one's folder flag is kept.
void CSelectionPreserver::RememberItems(const Uploader::NodeSet& selected) {
  items.clear();
  namesRecorded = true;
  names.clear();
  for (const Uploader::DiskNodePtr& node : selected)
    if (node) names[node->data.displayName] = node->data.isDirectory;
}

// With both records empty the destructor leaves the view's selection as it is.
void CSelectionPreserver::Clear() {
  names.clear();
  items.clear();
}

// Calls through the raw host pointer, so the host must outlive the preserver.
CSelectionPreserver::~CSelectionPreserver() {
  CUploaderFilesViewBase* view = host ? host->GetShownFilesViewForPreserver() : nullptr;
  if (view && ::IsWindow(view->m_hWnd) && (!items.empty() || !names.empty())) {
    // The reload kept the focus on its row; clearing the selection would drop it.
    const int focus =
        static_cast<int>(::SendMessageW(view->m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    Util::ClearListViewSelection(view->m_hWnd);
    if (!items.empty())
      view->SelectNodes(items);
    else
      view->SelectNodesByName(names);
    if (focus >= 0) {
      LVITEMW state = {};
      state.stateMask = state.state = LVIS_FOCUSED;
      ::SendMessageW(view->m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(focus), reinterpret_cast<LPARAM>(&state));
    }
    if (keepVisible) {
      std::vector<int> selected;
      int item = -1;
      while ((item = static_cast<int>(
                  ::SendMessageW(view->m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(item), LVNI_SELECTED))) != -1)
        selected.push_back(item);
      // Scrolls only to a single selected row; with several there is no one row to show.
      if (selected.size() == 1) ::SendMessageW(view->m_hWnd, LVM_ENSUREVISIBLE, selected.front(), FALSE);
    }
  }
}
