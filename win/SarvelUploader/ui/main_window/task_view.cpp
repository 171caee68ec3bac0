/*
 * Answers the list control's questions about rows and words their cells. A display position
 * becomes a row in GetRow, which finds the sort column, turns the position into a rank of that
 * column's order and asks the row set; GetRowIndex goes the other way. The sort column is known
 * only by its localized title, so MapColumnTitles has to fill m_columnIds first: until then GetRow
 * gives null, GetRowIndex gives -1 and cell texts asked for by position are empty.
 */
#include "win/SarvelUploader/ui/main_window/task_view.hpp"

#include "core/tasks/task2.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/util/formatting.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <algorithm>

namespace {

using sarvel::core::detail::task2;

// A task type. A task of it without a parent gets a fixed localized name, and an empty size once
// its state is 5.
constexpr int kPhotoStoreDownload = 10;

// A shared folder's owner has no space left: the file name in the text is cut short.
std::wstring QuotaText(const task2& task) {
  std::wstring file = task.path.filename().wstring();
  // 20 characters stay whole; a name of 25 becomes its first 20 and three dots.
  if (file.size() > 20) file = file.substr(0, 20) + L"...";
  return LocalizedText(task.directory ? 30089 : 30088).Arg(L"file", file).Str();
}

// Carries its own " - " in front, so the caller appends it unchecked: without a failed error the
// result is empty and the status stands alone. The two space errors have texts of their own and
// are tested before the general one.
std::wstring ErrorDetail(const task2& task) {
  if (!task.error || !task.error->failed()) return std::wstring();
  const sarvel::core::detail::core2_error& error = *task.error;
  if (error.is_not_enough_space()) return L" - " + Localization::GetString(35220);
  if (error.is_quota_exhausted()) return L" - " + QuotaText(task);
  // In the language the user reads the rest of the window in.
  return L" - " + sarvel::core::detail::utf8_to_wide(error.result_to_string(::GetApplicationLanguage()));
}

// "//" and a trailing "/" leave empty components, which name nothing.
std::vector<std::string> NonEmptyComponents(const std::string& path) {
  std::vector<std::string> parts = PathUtils::SplitCloudPath(path);
  // "/a//b/" comes out as "a", "b", so that paths differing only in slashes compare equal
  // component by component.
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  return parts;
}

}  // namespace

CTaskView::~CTaskView() = default;

BOOL CTaskView::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM, LPARAM lParam, LRESULT& lResult, DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) return FALSE;
  if (uMsg == LVM_SORTITEMS) {
    // Every order is kept by the row set: only the picture changes.
    ::InvalidateRect(hWnd, nullptr, TRUE);
    lResult = 0;
    return TRUE;
  }
  // The list gets its own notifications back as OCM_NOTIFY because its parent reflects them;
  // without that reflection neither the texts nor the column clicks arrive here.
  if (uMsg == OCM_NOTIFY && lParam && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
    // The rows are drawn by the program; the texts are still the list's to
    // give, as any owner-data list does, to whoever reads it.
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
    // The test for a positive cchTextMax also guards the subtraction below, which would wrap to a
    // huge length at 0. With room for 10, a text of 14 is cut to 9 characters and the terminator.
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
      const std::wstring text = GetCellTextAt(item.iItem, DescribeColumn(item.iSubItem).id);
      const std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
      std::copy_n(text.data(), length, item.pszText);
      item.pszText[length] = L'\0';
    }
    lResult = 0;
    return TRUE;
  }
  if (uMsg == OCM_NOTIFY && lParam && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_COLUMNCLICK) {
    SortByColumn(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
    lResult = 0;
    return TRUE;
  }
  return FALSE;
}

// With a parent, the name is the path left after the leading components both share: "/a/b/c/d"
// under "/a/b" is "c/d". Whole components are compared, so "/a/bc" under "/a/b" gives "bc", not
// "c". A task with the parent's own path gets an empty name. Directories get a localized word and
// quotation marks around the result.
std::wstring CTaskView::MakeRowName(const task2& task, const task2* parent) {
  if (task.type == kPhotoStoreDownload && task.parent_id == 0) return Localization::GetString(31888);
  std::string name;
  const std::vector<std::string> own = NonEmptyComponents(task.remote_path());
  if (parent) {
    const std::vector<std::string> base = NonEmptyComponents(parent->remote_path());
    size_t common = 0;
    while (common < base.size() && common < own.size() && base[common] == own[common]) ++common;
    for (size_t i = common; i < own.size(); ++i) {
      if (!name.empty()) name += '/';
      name += own[i];
    }
  } else if (!own.empty()) {
    // The last component that has a name ("/a/b/" is named "b").
    name = own.back();
  }
  std::wstring wide = sarvel::core::detail::utf8_to_wide(name);
  if (task.directory) return Localization::GetString(31834) + L" \u00AB" + wide + L"\u00BB";
  return wide;
}

// The state comes from the caller, not from the task: GetCellText passes the one stored in the
// row, so the text agrees with the order by status. The task only supplies its type, which picks
// the wording of state 2, and the error added to state 6. Unknown states, and state 2 of other
// types, give an empty text.
std::wstring CTaskView::GetStatusText(const task2& task, std::int32_t effective_state) {
  switch (effective_state) {
    case 0: return Localization::GetString(31825);
    case 1: return Localization::GetString(31826);
    case 2:
      if (task.type == 4) return Localization::GetString(31827);
      if (task.type == 2 || task.type == kPhotoStoreDownload) return Localization::GetString(31828);
      return std::wstring();
    case 3: return Localization::GetString(31832);
    case 4:
    case 7: return Localization::GetString(31831);
    case 5: return Localization::GetString(31829);
    case 6: return Localization::GetString(31830) + ErrorDetail(task);
    case 8: return Localization::GetString(31835);
    case 9: return Localization::GetString(31836);
    case -1: return Localization::GetString(31833);
    default: return std::wstring();
  }
}

// Id, name, size, percent and state come from the row's stored copies, the same values the orders
// use. Type, parent and error, and the state in the size test, are read from the live task. A row
// without a task is blank in every column.
std::wstring CTaskView::GetCellText(const TaskRow& row, int column_id) const {
  if (!row.task) return std::wstring();
  switch (column_id) {
    case IdColumn: return std::to_wstring(row.id);
    case NameColumn: return row.name;
    case SizeColumn:
      if (row.task->type == kPhotoStoreDownload && row.task->parent_id == 0 && row.task->state == 5) return std::wstring();
      // A negative total would turn into an enormous unsigned size; it shows as 0 instead.
      return Util::FormatSizeInKilobytes(static_cast<std::uint64_t>(std::max<std::int64_t>(row.total, 0)));
    case ProgressColumn: return std::to_wstring(row.percent) + L" %";
    case StatusColumn: return GetStatusText(*row.task, row.state);
    default: return std::wstring();
  }
}

SortListColumnInfo CTaskView::DescribeColumn(int index) {
  // The position in this table is the column id and also the number of the row set's index, so the
  // titles must stay in the order of the Column enumeration.
  static const std::int32_t kTitleIds[ColumnCount] = {31809, 31810, 31811, 31812, 31813};
  SortListColumnInfo info;
  if (index < 0 || index >= ColumnCount) return info;
  info.id = index;
  info.title_id = kTitleIds[index];
  return info;
}

// Has to run again when the interface language changes, as the keys are the titles in the current
// language.
void CTaskView::MapColumnTitles() {
  for (int i = 0; i < ColumnCount; ++i) {
    const SortListColumnInfo info = DescribeColumn(i);
    m_columnIds[Localization::GetString(info.title_id)] = info.id;
  }
}

// Only the first sort key counts. A title missing from the map gives -1, as does an empty key
// list.
int CTaskView::GetSortColumnId() const {
  const std::vector<SortKey>& keys = GetSortKeys();
  if (keys.empty()) return -1;
  auto found = m_columnIds.find(keys.front().title);
  return found == m_columnIds.end() ? -1 : found->second;
}

const TaskRow* CTaskView::GetRow(int position) const {
  const int column = GetSortColumnId();
  // The sign is tested before the cast, which would make a negative position a large one. Past
  // this line there is at least one row, so the size less one cannot wrap.
  if (column < 0 || position < 0 || static_cast<size_t>(position) >= m_rows.size()) return nullptr;
  // Descending order reads the same index from its end: of 5 rows, position 0 is rank 4 and
  // position 4 is rank 0.
  const size_t rank = GetSortKeys().front().ascending ? static_cast<size_t>(position) : m_rows.size() - 1 - position;
  return m_rows.RowAtRank(column, rank);
}

// The row is looked up by its id, so a copy of a stored row serves as well. Mirrors the rank just
// as GetRow does: of 5 rows in descending order, rank 4 is position 0.
int CTaskView::GetRowIndex(const TaskRow& row) const {
  const int column = GetSortColumnId();
  if (column < 0) return -1;
  const boost::optional<size_t> rank = m_rows.RankOf(column, row.id);
  if (!rank) return -1;
  return static_cast<int>(GetSortKeys().front().ascending ? *rank : m_rows.size() - 1 - *rank);
}

std::wstring CTaskView::GetWidestText(int column_id) const {
  // The highest id has the most digits, which spares the walk over all rows that the other columns
  // need.
  if (column_id == IdColumn) {
    const TaskRow* last = m_rows.LastById();
    return last ? GetCellText(*last, IdColumn) : std::wstring();
  }
  std::wstring widest;
  m_rows.ForEach([&](const TaskRow& row) {
    std::wstring text = GetCellText(row, column_id);
    // Width is counted in characters, not pixels; of equally long texts the first met stays.
    if (text.size() > widest.size()) widest = std::move(text);
  });
  return widest;
}

std::wstring CTaskView::GetCellTextAt(int position, int column_id) const {
  const TaskRow* row = GetRow(position);
  return row ? GetCellText(*row, column_id) : std::wstring();
}
