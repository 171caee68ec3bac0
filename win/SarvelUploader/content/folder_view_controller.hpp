#pragma once
// One cloud folder of the in-memory tree as an ordered, filtered list of its
// items with a selection that survives refreshes; also the type text and the
// item order of the folder view's sortable columns. GUI thread only.
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Uploader {

using NodeDataFilter = std::function<bool(const CDiskNodeData&)>;

// Column ids of the folder view.
enum FolderColumn { ColumnName = 0, ColumnSize = 1, ColumnType = 2, ColumnDate = 3 };

class FolderViewController : public boost::enable_shared_from_this<FolderViewController> {
public:
  // Keep a selection through refreshes.
  static constexpr int KeepSelection = 2;

  // Null for a missing node or a file.
  static boost::shared_ptr<FolderViewController> Create(const DiskNodePtr& folder);

  void Refresh();
  void Sort();
  DiskNodePtr ItemAt(int index) const;
  int GetCount() const { return static_cast<int>(items.size()); }
  bool SelectIndex(int index);
  bool SelectNode(const DiskNodePtr& node);
  std::set<DiskNodePtr> GetSelectedNodes() const;
  void RestoreSelection(const std::set<DiskNodePtr>& nodes);
  bool PassesFilters(const CDiskNodeData& data) const;
  // True when a goes before b by the sort criteria.
  bool CompareItems(const DiskNodePtr& a, const DiskNodePtr& b) const;

  int flags = KeepSelection;
  std::set<int> selection;
  std::list<std::pair<int, bool>> sortCriteria;  // column id, ascending
  std::vector<NodeDataFilter> filters;
  DiskNodePtr folder;
  DiskNodeList items;

private:
  FolderViewController() = default;
};

DiskNodeList GetFilteredChildren(const DiskNodePtr& node, const NodeDataFilter& predicate);
// The same object, or the same directory flag and the same full name.
bool SameNode(const DiskNodePtr& a, const DiskNodePtr& b);
// The folder view's type column: "File folder", "File", or the shell's type
// name of the extension, looked up once per extension and sort.
std::wstring GetTypeText(const DiskNodePtr& node);
// Three-way comparison of two items on one column; 0 for an unknown column.
int CompareByColumn(const DiskNodePtr& a, const DiskNodePtr& b, int column);

}  // namespace Uploader
