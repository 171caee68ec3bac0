/*
 * Builds the list of items a folder view shows: the folder's children are filtered, sorted by a
 * list of criteria and matched against the earlier selection. The selection is held as positions
 * in that list, so Refresh turns it into nodes before the list is replaced and back into positions
 * after sorting. Comparing by type goes through a text cache shared by all controllers, which Sort
 * empties and no lock guards.
 */
#include "win/SarvelUploader/content/folder_view_controller.hpp"

#include "win/SarvelUploader/content/operation_texts.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/logical_order.hpp"
#include "win/SarvelUploader/util/shell_operations.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include <windows.h>
#include <shlwapi.h>

namespace Uploader {

namespace {

// Type names by extension; emptied at every sort so that the shell is asked
// at most once per extension and sort.
std::unordered_map<std::wstring, std::wstring>& TypeTextCache() {
  static std::unordered_map<std::wstring, std::wstring> cache;
  return cache;
}

// Reducing to -1, 0 or 1 lets CompareItems negate the result without overflow, whatever magnitude
// the logical comparison returns.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// The names as shown: the stems while the user hides extensions (made only
// for the names that have one; the node keeps no stem text).
int CompareShownNames(const CDiskNodeData& a, const CDiskNodeData& b) {
  // The stems are built only when extensions are hidden and at least one name has one. Two files
  // with the same stem then tie, and the next sort criterion decides between them.
  if (!Settings::SettingsManager::Instance().Advanced.HideExtensions.Get() ||
      (!a.HasDisplayExtension() && !b.HasDisplayExtension()))
    return Util::CompareLogical(a.displayName, b.displayName);
  return Util::CompareLogical(a.HasDisplayExtension() ? a.GetDisplayStem() : a.displayName,
                              b.HasDisplayExtension() ? b.GetDisplayStem() : b.displayName);
}

}  // namespace

boost::shared_ptr<FolderViewController> FolderViewController::Create(const DiskNodePtr& folder) {
  // A file or a null node gives no controller. The children are not listed here; that takes a
  // Refresh.
  if (!folder || !folder->data.isDirectory) return nullptr;
  boost::shared_ptr<FolderViewController> controller(new FolderViewController());
  controller->folder = folder;
  return controller;
}

void FolderViewController::Refresh() {
  // The set is ordered, so this is the topmost selected position, or -1 when nothing is selected.
  const int previous = selection.empty() ? -1 : *selection.begin();
  const std::set<DiskNodePtr> remembered = GetSelectedNodes();
  items = GetFilteredChildren(folder, [this](const CDiskNodeData& data) { return PassesFilters(data); });
  Sort();
  RestoreSelection(remembered);
  // If no selected node survived, the item now at the old position is taken, else the last one.
  // With the last of 5 items selected and removed, index 4 fails and index 3 is selected. A
  // previous -1 also leads to the last item, and an empty list stays unselected.
  if (selection.empty() && (flags & KeepSelection) && !SelectIndex(previous)) SelectIndex(GetCount() - 1);
}

void FolderViewController::Sort() {
  TypeTextCache().clear();
  // std::sort is not stable: items that tie on every criterion may change places between
  // refreshes.
  std::sort(items.begin(), items.end(), [this](const DiskNodePtr& a, const DiskNodePtr& b) { return CompareItems(a, b); });
}

DiskNodePtr FolderViewController::ItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items[static_cast<std::size_t>(index)];
}

bool FolderViewController::SelectIndex(int index) {
  // An index out of range leaves the current selection untouched, which Refresh relies on for its
  // second attempt.
  if (index < 0 || index >= GetCount()) return false;
  selection.clear();
  selection.insert(index);
  return true;
}

bool FolderViewController::SelectNode(const DiskNodePtr& node) {
  for (int i = 0; i < GetCount(); ++i)
    if (SameNode(items[static_cast<std::size_t>(i)], node)) return SelectIndex(i);
  return false;
}

std::set<DiskNodePtr> FolderViewController::GetSelectedNodes() const {
  std::set<DiskNodePtr> nodes;
  // Positions that no longer have an item are skipped.
  for (const int index : selection)
    if (const DiskNodePtr node = ItemAt(index)) nodes.insert(node);
  return nodes;
}

void FolderViewController::RestoreSelection(const std::set<DiskNodePtr>& nodes) {
  std::set<int> restored;
  // Nodes that were removed or filtered out simply drop from the selection. The search runs over
  // all items for each node, so its cost is the product of both counts.
  for (const DiskNodePtr& node : nodes) {
    for (int i = 0; i < GetCount(); ++i) {
      if (SameNode(items[static_cast<std::size_t>(i)], node)) {
        restored.insert(i);
        break;
      }
    }
  }
  selection.swap(restored);
}

bool FolderViewController::PassesFilters(const CDiskNodeData& data) const {
  for (const NodeDataFilter& filter : filters)
    if (!filter(data)) return false;
  return true;
}

// The first criterion that differs decides; false as its second value reverses the order. Sizes 10
// and 20 compare as -1, become 1 when reversed, and 20 comes first. Full ties must return false,
// as std::sort requires a strict ordering.
bool FolderViewController::CompareItems(const DiskNodePtr& a, const DiskNodePtr& b) const {
  for (const auto& criterion : sortCriteria) {
    const int c = CompareByColumn(a, b, criterion.first);
    const int r = criterion.second ? c : -c;
    if (r != 0) return r < 0;
  }
  return false;
}

int CompareByColumn(const DiskNodePtr& a, const DiskNodePtr& b, int column) {
  switch (column) {
    case ColumnName:
      return Sign(CompareShownNames(a->data, b->data));
    case ColumnSize: {
      const auto x = static_cast<std::uint64_t>(a->data.size);
      const auto y = static_cast<std::uint64_t>(b->data.size);
      // Compared rather than subtracted, since a 64-bit difference would not fit the int result.
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case ColumnType:
      return Sign(Util::CompareLogical(GetTypeText(a), GetTypeText(b)));
    case ColumnDate:
      return a->data.modified < b->data.modified ? -1 : b->data.modified < a->data.modified ? 1 : 0;
    default:
      // An unknown column makes everything tie, so its criterion has no effect.
      return 0;
  }
}

DiskNodeList GetFilteredChildren(const DiskNodePtr& node, const NodeDataFilter& predicate) {
  DiskNodeList children;
  if (!node) return children;
  children.reserve(node->children.size());
  // An empty predicate keeps every child. The list shares the nodes with the tree and keeps the
  // children's order.
  for (const DiskNodePtr& child : node->children)
    if (!predicate || predicate(child->data)) children.push_back(child);
  return children;
}

bool SameNode(const DiskNodePtr& a, const DiskNodePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Recognises a node that was replaced by a new object with the same name and kind. Paths are not
  // compared, so this holds only among the children of one folder.
  return a->data.isDirectory == b->data.isDirectory && a->data.displayName == b->data.displayName;
}

std::wstring GetTypeText(const DiskNodePtr& node) {
  if (!node) return std::wstring();
  // Checked before the extension, so a folder with a dot in its name still gets the folder text.
  if (node->data.isDirectory) return Localization::GetString(31569);
  const std::wstring extension = node->data.GetDisplayExtension();
  if (extension.empty()) return Localization::GetString(31570);
  auto& cache = TypeTextCache();
  const auto cached = cache.find(extension);
  if (cached != cache.end()) return cached->second;
  std::wstring text = Util::GetFileTypeInfo(extension);
  // The fallback text is cached like a shell answer, so an unknown extension is not asked for
  // again until the next sort.
  if (text.empty()) {
    std::wstring upper = extension;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    text = OperationTexts::Fill(31571, {{L"extension", upper}});
  }
  cache.emplace(extension, text);
  return text;
}

}  // namespace Uploader
