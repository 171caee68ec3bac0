#pragma once
// The base of the main window's report lists: a "SysListView32" superclass
// that creates its columns once from four description operations and keeps
// a multi-key sort order (one key per column, primary first), shown in the
// header with the system's sort arrow.
#include "platform/atl_window.hpp"
#include "platform/wtl_controls.hpp"
#include "win/SarvelUploader/ui/toolkit/list_view_sorting_manager.hpp"

#include <commctrl.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Column widths as the display information keeps them.
struct SavedColumnWidths {
  static constexpr int MaxColumns = 20;
  bool present = false;
  std::int32_t widths[MaxColumns] = {};
};

struct SortListColumnInfo {
  std::int32_t id = -1;  // also the insertion position
  std::int32_t title_id = 0;
  std::wstring key;
};

struct SortKey {
  std::wstring title;
  bool ascending = true;
};

// The default widths of the columns (the pure part of InsertColumns).
struct DefaultColumnWidths {
  int wide = 0;
  int other = 0;
};
DefaultColumnWidths ComputeDefaultColumnWidths(int total, int scroll_width, int columns, int min_width);

class CSortListView
    : public ATL::CWindowImpl<CSortListView, WTL::CListViewCtrlT<ATL::CWindow>, ATL::CWinTraits<0x56000000, 0>>,
      public IListViewItemSortingManager {
public:
  DECLARE_WND_SUPERCLASS(nullptr, WTL::CListViewCtrlT<ATL::CWindow>::GetWndClassName())

  CSortListView() = default;
  ~CSortListView() override = default;

  BEGIN_MSG_MAP(CSortListView)
    REFLECTED_NOTIFY_CODE_HANDLER(LVN_COLUMNCLICK, OnColumnClick)
  END_MSG_MAP()

  virtual int GetMinColumnWidth() const { return 0; }
  virtual int GetWideColumn() const { return -1; }
  virtual int GetColumnCount() const { return 0; }
  virtual SortListColumnInfo GetColumnInfo(int index) const;
  virtual int CompareRows(LPARAM first, LPARAM second) const;
  virtual int CompareRowsByKey(LPARAM first, LPARAM second, const SortKey& key) const;

  void InsertColumns(int total_width, const SavedColumnWidths& saved);
  void ApplySort();
  void ResetSortOrder(int column, bool ascending);

  std::vector<std::wstring> GetColumnTitles() const override { return m_columnTitles; }
  std::vector<int> GetSortOrder() const override;
  int GetSortColumn() const override;
  void SortByColumn(int column) override;
  bool IsSortAscending(int column) const override;
  void SetSortAscending(bool ascending) override;

  const std::vector<SortKey>& GetSortKeys() const { return m_sortKeys; }

  static int CALLBACK CompareItems(LPARAM first, LPARAM second, LPARAM list);

protected:
  // Puts the rows in the order of the keys; a list that keeps its own rows
  // (owner data) sorts them itself.
  virtual void SortRows();
  LRESULT OnColumnClick(int, LPNMHDR header, BOOL&);
  void ShowSortArrow();
  int ColumnOfTitle(const std::wstring& title) const;

  std::vector<std::wstring> m_columnTitles;
  std::vector<SortKey> m_sortKeys;
};
