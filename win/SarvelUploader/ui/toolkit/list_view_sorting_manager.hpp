#pragma once
// The sort order of a report list as menus and commands see it: column
// indexes, the primary key first. Lists of the main window and the image
// collection answer it.
#include <string>
#include <vector>

class IListViewItemSortingManager {
public:
  virtual std::vector<std::wstring> GetColumnTitles() const = 0;
  // Column indexes of the sort keys, primary first.
  virtual std::vector<int> GetSortOrder() const = 0;
  // -1 when there is no primary key.
  virtual int GetSortColumn() const = 0;
  // The primary column flips its direction; another column becomes primary
  // with its own direction.
  virtual void SortByColumn(int column) = 0;
  virtual bool IsSortAscending(int column) const = 0;
  // The primary key's direction.
  virtual void SetSortAscending(bool ascending) = 0;

protected:
  ~IListViewItemSortingManager() = default;
};
