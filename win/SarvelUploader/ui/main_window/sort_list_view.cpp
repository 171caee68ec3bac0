#include "win/SarvelUploader/ui/main_window/sort_list_view.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

#include <algorithm>

DefaultColumnWidths ComputeDefaultColumnWidths(int total, int scroll_width, int columns, int min_width) {
  DefaultColumnWidths widths;
  if (total == 0) total = 10 * scroll_width;
  widths.wide = std::max((total - scroll_width) / 2, min_width);
  // A single column leaves no others to share the rest.
  const int others = columns > 1 ? columns - 1 : 1;
  widths.other = std::max((total - scroll_width - widths.wide) / others, min_width);
  return widths;
}

SortListColumnInfo CSortListView::GetColumnInfo(int) const { return SortListColumnInfo(); }

int CSortListView::CompareRows(LPARAM, LPARAM) const { return 0; }

int CSortListView::CompareRowsByKey(LPARAM, LPARAM, const SortKey&) const { return 0; }

void CSortListView::InsertColumns(int total_width, const SavedColumnWidths& saved) {
  HWND header = GetHeader();
  if (header && ::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) > 0) return;
  const int count = saved.present ? std::min(GetColumnCount(), SavedColumnWidths::MaxColumns) : GetColumnCount();
  const DefaultColumnWidths defaults =
      ComputeDefaultColumnWidths(total_width, ::GetSystemMetrics(SM_CXVSCROLL), GetColumnCount(), GetMinColumnWidth());
  for (int i = 0; i < count; ++i) {
    const SortListColumnInfo info = GetColumnInfo(i);
    int width = info.id == GetWideColumn() ? defaults.wide : defaults.other;
    if (saved.present && saved.widths[i] != 0) width = saved.widths[i];
    std::wstring title = Localization::GetString(info.title_id);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.pszText = const_cast<LPWSTR>(title.c_str());
    if (width != -1) {
      column.mask |= LVCF_WIDTH;
      column.cx = width;
    }
    const int at = InsertColumn(info.id, &column);
    if (at < 0) continue;
    const size_t position = std::min(static_cast<size_t>(at), m_columnTitles.size());
    m_columnTitles.insert(m_columnTitles.begin() + static_cast<std::ptrdiff_t>(position), title);
    m_sortKeys.push_back(SortKey{title, true});
  }
  // A new list is already in the order of its first column.
  ShowSortArrow();
}

void CSortListView::ApplySort() {
  ShowSortArrow();
  SortRows();
}

void CSortListView::SortRows() {
  SendMessage(LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CSortListView::CompareItems));
}

void CSortListView::ShowSortArrow() {
  HWND header = GetHeader();
  const int items = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  for (int i = 0; i < items; ++i) {
    HDITEMW item = {};
    item.mask = HDI_FORMAT;
    if (!::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item))) continue;
    const int old_format = item.fmt;
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    const std::wstring title = i < static_cast<int>(m_columnTitles.size()) ? m_columnTitles[i] : std::wstring();
    if (!m_sortKeys.empty() && title == m_sortKeys.front().title)
      item.fmt |= m_sortKeys.front().ascending ? HDF_SORTUP : HDF_SORTDOWN;
    if (item.fmt != old_format) ::SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
}

void CSortListView::ResetSortOrder(int column, bool ascending) {
  m_sortKeys.clear();
  for (const std::wstring& title : m_columnTitles) m_sortKeys.push_back(SortKey{title, true});
  if (column < 0 || column >= static_cast<int>(m_sortKeys.size())) return;
  SortKey key = m_sortKeys[column];
  key.ascending = ascending;
  m_sortKeys.erase(m_sortKeys.begin() + column);
  m_sortKeys.insert(m_sortKeys.begin(), key);
}

int CSortListView::ColumnOfTitle(const std::wstring& title) const {
  auto found = std::find(m_columnTitles.begin(), m_columnTitles.end(), title);
  return found == m_columnTitles.end() ? -1 : static_cast<int>(found - m_columnTitles.begin());
}

std::vector<int> CSortListView::GetSortOrder() const {
  std::vector<int> order;
  for (const SortKey& key : m_sortKeys) {
    const int column = ColumnOfTitle(key.title);
    if (column >= 0) order.push_back(column);
  }
  return order;
}

int CSortListView::GetSortColumn() const { return m_sortKeys.empty() ? -1 : ColumnOfTitle(m_sortKeys.front().title); }

void CSortListView::SortByColumn(int column) {
  if (m_sortKeys.empty() || column < 0 || column >= static_cast<int>(m_sortKeys.size())) return;
  if (column >= static_cast<int>(m_columnTitles.size())) return;
  const std::wstring& title = m_columnTitles[column];
  if (m_sortKeys.front().title == title) {
    m_sortKeys.front().ascending = !m_sortKeys.front().ascending;
  } else {
    auto found = std::find_if(m_sortKeys.begin(), m_sortKeys.end(),
                              [&title](const SortKey& key) { return key.title == title; });
    if (found == m_sortKeys.end()) return;
    SortKey key = *found;
    m_sortKeys.erase(found);
    m_sortKeys.insert(m_sortKeys.begin(), key);
  }
  ApplySort();
}

bool CSortListView::IsSortAscending(int column) const {
  if (column < 0 || column >= static_cast<int>(m_sortKeys.size())) return false;
  if (column >= static_cast<int>(m_columnTitles.size())) return false;
  for (const SortKey& key : m_sortKeys)
    if (key.title == m_columnTitles[column]) return key.ascending;
  return false;
}

void CSortListView::SetSortAscending(bool ascending) {
  if (m_sortKeys.empty() || m_sortKeys.front().ascending == ascending) return;
  m_sortKeys.front().ascending = ascending;
  ApplySort();
}

int CALLBACK CSortListView::CompareItems(LPARAM first, LPARAM second, LPARAM list) {
  const CSortListView* self = reinterpret_cast<const CSortListView*>(list);
  if (first < 0 || second < 0 || !self || self->m_sortKeys.empty()) return 0;
  int c = self->CompareRows(first, second);
  bool ascending = self->m_sortKeys.front().ascending;
  for (size_t i = 0; c == 0 && i < self->m_sortKeys.size(); ++i) {
    ascending = self->m_sortKeys[i].ascending;
    c = self->CompareRowsByKey(first, second, self->m_sortKeys[i]);
  }
  return ascending ? c : -c;
}

LRESULT CSortListView::OnColumnClick(int, LPNMHDR header, BOOL&) {
  SortByColumn(reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
  return 0;
}
