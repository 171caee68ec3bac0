#pragma once
// What a transfer list shows, apart from the service: its rows, the texts of
// their cells and the mapping between display positions and rows under the
// current sort order. The row set is always in every order, so the control
// itself never sorts.
#include "win/SarvelUploader/ui/main_window/sort_list_view.hpp"
#include "win/SarvelUploader/ui/main_window/task_row_set.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {
class task2;
}

class CTaskView : public CSortListView {
public:
  // Column ids, also the indexes of the row set.
  enum Column : int { IdColumn = 0, NameColumn = 1, SizeColumn = 2, ProgressColumn = 3, StatusColumn = 4 };

  CTaskView() = default;
  ~CTaskView() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  // The name a row of the task shows; `parent` is the task whose members
  // the list shows (null for the upper list).
  static std::wstring MakeRowName(const sarvel::core::detail::task2& task, const sarvel::core::detail::task2* parent);
  static std::wstring GetStatusText(const sarvel::core::detail::task2& task, std::int32_t effective_state);
  std::wstring GetCellText(const TaskRow& row, int column_id) const;

  // The row at a display position; null outside the rows or without a sort column.
  const TaskRow* GetRow(int position) const;
  // -1 when the row or the sort column is missing.
  int GetRowIndex(const TaskRow& row) const;
  // The widest text a column shows (for the divider's double click).
  std::wstring GetWidestText(int column_id) const;

  // Cell text by display position, as the user reads it.
  std::wstring GetCellTextAt(int position, int column_id) const;

  // The five columns: "#", "Name", "Size", "Progress", "Status"; id -1 outside.
  static constexpr int ColumnCount = 5;
  static SortListColumnInfo DescribeColumn(int index);
  // The map from the localized column titles to the column ids.
  void MapColumnTitles();
  // The column id of the primary sort key; -1 without one.
  int GetSortColumnId() const;

  TaskRowSet& Rows() { return m_rows; }
  const TaskRowSet& Rows() const { return m_rows; }

protected:
  TaskRowSet m_rows;
  std::map<std::wstring, int> m_columnIds;
};
