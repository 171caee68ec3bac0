/*
 * Holds the tree of cloud folders, merges listings into it and tells the registered listeners what
 * changed. ResetTree has to come first: until then there is no root and no requester, so lookups
 * and requests do nothing. A listing enters through ApplyFolderContent, which matches items to
 * existing children and hands the added, removed and changed nodes to NotifyChanges. Single edits
 * such as RemoveNode and RenameNode end there too, while OnNodesChanged gathers its nodes and
 * posts the announcement. Code that adds, removes, renames or reorders children must drop the
 * folder's name index, because FindChild relies on positions kept there.
 */
#include "win/SarvelUploader/content/disk_tree_holder.hpp"

#include "core/engine/core_application.hpp"
#include "core/protocol/cloud_operations.hpp"
#include "core/state/disk_info.hpp"
#include "core/util/directory_contents_item.hpp"
#include "win/SarvelUploader/content/directory_content_requester.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/content/tree_texts.hpp"
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace {

using Uploader::DiskNodeList;
using Uploader::DiskNodePtr;

// Below this a scan of the children is as quick as an index.
constexpr std::size_t NameIndexThreshold = 32;

// 32-bit FNV-1a over the bytes of the name, wrapping on overflow. Different names can share a
// value, so FindChild still compares the names themselves.
std::uint32_t NameHash(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

// "/docs//a/" gives "docs" and "a". An empty path gives no component, which FindNode answers with
// the root.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts = PathUtils::SplitCloudPath(path);
  // Leading, trailing and doubled separators name no component.
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  return parts;
}

// A name the tree can hold: the server sends the names, and an empty name, a
// dot name, a separator or a control character would break the path rules.
bool IsUsableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned type matters: as signed chars, the bytes of non-ASCII UTF-8 letters would be
  // negative and fail the test against 0x20.
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/') return false;
  return true;
}

const auto LogText = Logging::EscapeControlCharacters;

void LogDeletedNode(const DiskNodePtr& node) { Uploader::LogDeletedNode(node->data); }

template <class Listener>
void AddOnce(std::vector<Listener*>& list, Listener* listener) {
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

template <class Listener>
void RemoveAll(std::vector<Listener*>& list, Listener* listener) {
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

// Calls every listener registered when the announcement began, in order,
// skipping one that a call before it removed (it may be gone).
template <class Listener, class Call>
void ForEachListener(const std::vector<Listener*>& live, Call call) {
  // A listener may register or remove listeners while it is called, which would invalidate
  // iterators into the live list, so the loop runs over a copy.
  const std::vector<Listener*> snapshot = live;
  for (Listener* listener : snapshot) {
    if (std::find(live.begin(), live.end(), listener) == live.end()) continue;
    call(listener);
  }
}

}  // namespace

// Posted callbacks watch this token through a weak pointer. It expires with the holder, and a
// callback that runs later then leaves the holder alone.
DiskTreeHolder::DiskTreeHolder() : alive_(boost::make_shared<int>(0)) {}

DiskTreeHolder::~DiskTreeHolder() {
  // The requester is shared and may outlive the holder, so its ties to the tree and the source are
  // cut here.
  if (requester_) {
    requester_->DetachTree();
    requester_->SetSource(nullptr);
  }
}

void DiskTreeHolder::AddFolderContentListener(Uploader::IFolderContentListener* listener) {
  AddOnce(folder_content_listeners_, listener);
}

void DiskTreeHolder::RemoveFolderContentListener(Uploader::IFolderContentListener* listener) {
  RemoveAll(folder_content_listeners_, listener);
}

// Hands back the current root so that a new listener can start from the tree as it stands; null
// before ResetTree.
DiskTreeHolder::DiskNodePtr DiskTreeHolder::AddFolderTreeListener(Uploader::IDiskFolderTreeListener* listener) {
  AddOnce(folder_tree_listeners_, listener);
  return root_;
}

void DiskTreeHolder::RemoveFolderTreeListener(Uploader::IDiskFolderTreeListener* listener) {
  RemoveAll(folder_tree_listeners_, listener);
}

DiskTreeHolder::DiskNodePtr DiskTreeHolder::AddDiskListener(Uploader::IDiskListener* listener) {
  AddOnce(disk_listeners_, listener);
  return root_;
}

void DiskTreeHolder::RemoveDiskListener(Uploader::IDiskListener* listener) { RemoveAll(disk_listeners_, listener); }

void DiskTreeHolder::RequestFolderContent(const std::string& path, bool allowCached) {
  if (!requester_) return;
  // A folder the tree does not hold yet is asked for by way of an ancestor instead of directly.
  if (FindNode(path))
    requester_->Request(path, allowCached);
  else
    requester_->RequestViaAncestor(path, allowCached);
}

DiskTreeHolder::DiskNodePtr DiskTreeHolder::FindNode(const std::string& path) const {
  if (!root_) return nullptr;
  DiskNodePtr current = root_;
  for (const std::string& component : PathComponents(path)) {
    current = FindChild(current, component, true);
    if (!current) return nullptr;
  }
  return current;
}

// Stops at the first missing component: with only "a" in the tree, "a/b/c" gives "a", where
// FindNode would give null.
DiskTreeHolder::DiskNodePtr DiskTreeHolder::FindNearestNode(const std::string& path) const {
  if (!root_) return nullptr;
  DiskNodePtr current = root_;
  for (const std::string& component : PathComponents(path)) {
    DiskNodePtr next = FindChild(current, component, true);
    if (!next) break;
    current = std::move(next);
  }
  return current;
}

void DiskTreeHolder::OnTreeChanged(const DiskNodePtr&, const DiskNodeList&, const DiskNodeList&, const DiskNodeList&) {}

// Starts over with an empty root and a new requester. Listeners are not told, and they stay
// registered.
void DiskTreeHolder::ResetTree() {
  root_ = CreateRootNode();
  // The weak owner can be set only once a shared pointer holds the node; without it GetPath on the
  // root's data would give none.
  root_->data.owner = root_;
  // The old requester is detached before it is replaced, since others may still hold it.
  if (requester_) requester_->DetachTree();
  requester_ = boost::make_shared<CDirectoryContentRequester>(this);
  name_indexes_.clear();
}

void DiskTreeHolder::Clear() {
  if (requester_) requester_->SetSource(nullptr);
  if (!root_) return;
  // Collected before the children go, and it also keeps these folders alive while the listeners
  // are told about them.
  DiskNodeList folders = FilterDirectories(root_->children);
  // The released nodes count as removed: a window still holding one must not
  // find a path for it, nor take it for a folder still in the tree.
  for (const DiskNodePtr& child : root_->children) child->parent.reset();
  root_->children.clear();
  name_indexes_.clear();
  pending_renames_.clear();
  confirmed_renames_.clear();
  NotifyChanges(root_, DiskNodeList(), folders, DiskNodeList(), false);
}

// An exact search compares bytes and uses the index for large folders. The other kind ignores case
// and scans the children, converting each name, so "Photo" finds "photo".
DiskTreeHolder::DiskNodePtr DiskTreeHolder::FindChild(const DiskNodePtr& node, const std::string& name,
                                                      bool exact) const {
  if (!node) return nullptr;
  const auto& children = node->children;
  if (exact) {
    if (children.size() < NameIndexThreshold) {
      for (const DiskNodePtr& child : children)
        if (child->data.name == name) return child;
      return nullptr;
    }
    const std::uint32_t hash = NameHash(name);
    // A child of that hash under another name means a collision or an order
    // changed behind the index: the index is built again once and asked again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const NameIndex* index = GetNameIndex(*node);
      bool stale = false;
      // Entries are sorted by hash and then by position, so the pair (hash, 0) lands on the first
      // entry of that hash. Among children with equal names the earliest wins, as in the plain
      // scan.
      auto it = std::lower_bound(index->entries.begin(), index->entries.end(), std::make_pair(hash, std::uint32_t(0)));
      for (; it != index->entries.end() && it->first == hash; ++it) {
        // The position is in range because GetNameIndex has compared the child count with the
        // folder's.
        const DiskNodePtr& child = children[it->second];
        if (child->data.name == name) return child;
        // A child whose name now hashes to something else shows that the index is outdated; one
        // with the same hash is a mere collision and no reason to rebuild.
        stale = stale || NameHash(child->data.name) != hash;
      }
      if (!stale) return nullptr;
      DropNameIndex(node.get());
    }
    return nullptr;
  }
  const std::wstring wanted = Content::LowerCaseDefaultLocale(Content::DecodeUtf8(name));
  for (const DiskNodePtr& child : children)
    if (Content::LowerCaseDefaultLocale(Content::DecodeUtf8(child->data.name)) == wanted) return child;
  return nullptr;
}

// Returns the folder's index, building it when needed. The pointer holds until the entry is
// dropped, so FindChild fetches it again after DropNameIndex.
const DiskTreeHolder::NameIndex* DiskTreeHolder::GetNameIndex(const CDiskTreeNode& folder) const {
  auto found = name_indexes_.find(&folder);
  if (found != name_indexes_.end()) {
    const NameIndex& index = found->second;
    // The key is an address, which a new node can reuse after the old one died, so the weak
    // pointer confirms the folder. The count reveals additions and removals, but not a rename or a
    // reordering: those must call DropNameIndex.
    if (index.folder.lock().get() == &folder && index.childCount == folder.children.size()) return &index;
    name_indexes_.erase(found);
  }
  // Indexes of folders that died meanwhile are swept once the table has doubled.
  if (name_indexes_.size() >= name_index_sweep_at_) {
    for (auto it = name_indexes_.begin(); it != name_indexes_.end();)
      it = it->second.folder.expired() ? name_indexes_.erase(it) : std::next(it);
    // With 100 indexes left the next sweep comes at 200, with 10 left at 64. The cost of sweeping
    // is thus spread over many insertions.
    name_index_sweep_at_ = std::max<std::size_t>(64, name_indexes_.size() * 2);
  }
  NameIndex index;
  index.folder = const_cast<CDiskTreeNode&>(folder).weak_from_this();
  index.childCount = folder.children.size();
  index.entries.reserve(folder.children.size());
  for (std::size_t i = 0; i < folder.children.size(); ++i)
    index.entries.emplace_back(NameHash(folder.children[i]->data.name), static_cast<std::uint32_t>(i));
  std::sort(index.entries.begin(), index.entries.end());
  return &(name_indexes_[&folder] = std::move(index));
}

void DiskTreeHolder::SortChildren(const DiskNodePtr& parent) {
  // ApplyFolderContent has just merged this folder into order, so even the check below can be
  // spared.
  if (sorted_parent_ == parent.get()) return;
  auto& children = parent->children;
  const auto less = [](const DiskNodePtr& a, const DiskNodePtr& b) { return Uploader::CompareNamesLogical(a->data, b->data); };
  // Leaving an ordered folder untouched also keeps its name index, whose positions a sort would
  // spoil.
  if (std::is_sorted(children.begin(), children.end(), less)) return;
  parent->SortChildren(&Uploader::CompareNamesLogical);
  DropNameIndex(parent.get());
}

void DiskTreeHolder::DropNameIndex(const CDiskTreeNode* folder) const { name_indexes_.erase(folder); }

DiskTreeHolder::DiskNodeList DiskTreeHolder::FilterDirectories(const DiskNodeList& nodes) {
  DiskNodeList folders;
  for (const DiskNodePtr& node : nodes)
    if (node && node->data.isDirectory) folders.push_back(node);
  return folders;
}

// Puts the children in order first, then tells the content, disk and folder tree listeners in
// turn. With force set and nothing changed, only the content listeners of the folder hear of it,
// with a false flag; that is how the first load of an empty folder is made known.
void DiskTreeHolder::NotifyChanges(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                                   const DiskNodeList& changed, bool force) {
  if (!parent) return;
  // Removals alone leave the remaining children in order.
  if (!added.empty() || !changed.empty()) SortChildren(parent);
  // The mark counts for one announcement. It is cleared before any listener runs, since a listener
  // may change this folder again and then the sort is needed.
  sorted_parent_ = nullptr;
  OnTreeChanged(parent, added, removed, changed);

  const bool any = !added.empty() || !removed.empty() || !changed.empty();
  if (any || force) {
    const bool changedFlag = any;
    ForEachListener(folder_content_listeners_, [&](Uploader::IFolderContentListener* listener) {
      if (listener->GetFolder().get() == parent.get()) listener->OnFolderContentChanged(changedFlag);
    });
    if (changedFlag)
      ForEachListener(disk_listeners_,
                      [&](Uploader::IDiskListener* listener) { listener->OnDiskChanged(parent, added, removed, changed); });
  }

  const DiskNodeList folders_added = FilterDirectories(added);
  const DiskNodeList folders_removed = FilterDirectories(removed);
  const DiskNodeList folders_changed = FilterDirectories(changed);
  if (!folders_added.empty() || !folders_removed.empty() || !folders_changed.empty()) {
    ForEachListener(folder_tree_listeners_, [&](Uploader::IDiskFolderTreeListener* listener) {
      listener->OnFolderTreeChanged(parent, folders_added, folders_removed, folders_changed);
    });
    // Comes after the tree listeners have been told. Only a removed folder can cut a listener's
    // folder off from the root.
    if (!folders_removed.empty()) CheckFolderListeners();
  }

  if (!added.empty()) {
    // The path is looked up after the listeners have run, and one of them may have taken the
    // folder out of the tree.
    if (const auto path = Uploader::GetNodePath(parent))
      OnTreeFolderFilled(*path);
    else
      LogDeletedNode(parent);
  }
}

// Walks up from each listener's folder and reports those that do not reach the root. After "a" is
// removed, a listener on "a/b" climbs from b to a, finds no parent there and gets OnFolderRemoved.
void DiskTreeHolder::CheckFolderListeners() {
  ForEachListener(folder_content_listeners_, [&](Uploader::IFolderContentListener* listener) {
    const DiskNodePtr folder = listener->GetFolder();
    if (!folder || folder == root_) return;
    DiskNodePtr current = folder;
    for (;;) {
      if (current == root_) return;
      DiskNodePtr up = current->parent.lock();
      if (!up) break;
      current = std::move(up);
    }
    listener->OnFolderRemoved();
  });
}

// Gathers changed nodes under their parent and posts a flush for each call. The root and detached
// nodes have no parent and are passed over.
void DiskTreeHolder::OnNodesChanged(const DiskNodePtr& node) {
  if (!node) return;
  const DiskNodePtr parent = node->parent.lock();
  if (!parent) return;
  pending_changes_[parent].insert(node);
  const boost::weak_ptr<int> alive = alive_;
  GUIThreadInvoker::Post(
      [this, alive]() {
        if (alive.lock()) FlushChangedNodes();
      },
      "OnNodesChanged");
}

void DiskTreeHolder::FlushChangedNodes() {
  // Several posts may be waiting for the same gathered nodes; the ones that come late find nothing
  // left.
  if (pending_changes_.empty()) return;
  // One folder is announced per callback and the rest are posted again, so other GUI work can run
  // in between.
  const auto first = pending_changes_.begin();
  const DiskNodePtr parent = first->first;
  DiskNodeList changed;
  for (const DiskNodePtr& node : first->second)
    if (node->parent.lock() == parent) changed.push_back(node);
  // Erased before the announcement: a listener that queues another change of this folder starts a
  // new entry, and a listener that throws does not bring the same entry back.
  pending_changes_.erase(first);
  try {
    NotifyChanges(parent, DiskNodeList(), DiskNodeList(), changed, false);
  } catch (...) {
    // A listener's failure must not stop the announcements of the other folders.
  }
  if (!pending_changes_.empty()) {
    const boost::weak_ptr<int> alive = alive_;
    GUIThreadInvoker::Post(
        [this, alive]() {
          if (alive.lock()) FlushChangedNodes();
        },
        "DiskTree_OnNodesChanged");
  }
}

// Makes the folder's children match the listing. Items are matched to children by full path;
// matched nodes stay the same objects and are updated in place, so windows holding them keep valid
// nodes. Children the listing lacks are removed, except placeholders and confirmed renames it
// still shows under the old name. A missing folder is created first.
void DiskTreeHolder::ApplyFolderContent(const std::string& path, const Listing& listing) {
  DiskNodePtr folder = FindNode(path);
  if (!folder) folder = EnsureFolderPath(path);
  if (!folder) return;
  // Children are keyed by the folder's own path: the answer's path text may
  // carry separators that the tree's paths do not.
  const boost::optional<std::string> folder_path = Uploader::GetNodePath(folder);
  if (!folder_path) {
    LogDeletedNode(folder);
    return;
  }

  // The first listing of a folder finds no children: nothing to index or to remove.
  const bool had_children = !folder->children.empty();
  std::unordered_map<std::string, DiskNodePtr> index;
  index.reserve(folder->children.size());
  for (const DiskNodePtr& child : folder->children) {
    if (child->parent.lock() != folder) {
      LogDeletedNode(child);
      continue;
    }
    // If two children share a name, emplace keeps the first, and the second is not matched by any
    // item.
    index.emplace(PathUtils::JoinCloudPath(*folder_path, child->data.name), child);
  }
  folder->children.reserve(std::max(folder->children.size(), listing.size()));
  // Children renamed here that this listing still shows under their old paths.
  const std::unordered_map<std::string, DiskNodePtr> renamed_from =
      ListedBeforeRenames(folder, *folder_path, listing);

  DiskNodeList added, changed, removed;
  // A first listing adds every item: one block for the list, rather than a
  // chain of ever larger ones that the allocator keeps for later.
  if (!had_children) added.reserve(listing.size());
  std::unordered_set<const CDiskTreeNode*> kept;
  if (had_children) kept.reserve(listing.size());
  for (const auto& entry : listing) {
    const auto& item = entry.second;
    if (!item) continue;
    const std::string& text = item->name;
    // A plain name is its own last component and always joins back to
    // itself: the paths are made only for a text with separators and for
    // the lookup among existing children (a million-item fill made three
    // strings per item for nothing).
    const bool nested = text.find('/') != std::string::npos;
    std::string nested_name;
    if (nested) nested_name = PathUtils::GetCloudName(text);
    const std::string& name = nested ? nested_name : text;
    std::string full_path;
    // In the folder "docs", "a.txt" becomes "docs/a.txt", while a text with a separator, or one
    // listed in the root, already is the full path. "other/a.txt" then differs from the joined
    // "docs/a.txt" and is skipped below.
    if (nested || had_children) full_path = folder_path->empty() || nested ? text : PathUtils::JoinCloudPath(*folder_path, text);
    // An item must name a direct child of this folder by a name the tree can hold.
    if (!IsUsableName(name) || (nested && full_path != PathUtils::JoinCloudPath(*folder_path, name))) {
      Logging::WriteGuiLogLine("CONTENT_DIR << skipped item \"" + LogText(text) + "\" of \"" + LogText(*folder_path) +
                               "\"");
      continue;
    }
    const bool is_folder = item->type == 1;
    auto found = had_children ? index.find(full_path) : index.end();
    if (found == index.end() && !renamed_from.empty()) {
      const auto renamed = renamed_from.find(full_path);
      // An item of the other kind cannot be the renamed node, so it goes on to be added as a new
      // one.
      if (renamed != renamed_from.end() && renamed->second->data.isDirectory == is_folder) {
        // The node stays as it is, under its new name. Without this the old name would come back
        // as a second child and the renamed node would be removed.
        kept.insert(renamed->second.get());
        continue;
      }
    }
    // A file that became a folder, or the reverse, gets a new node. The old one is not in kept, so
    // it appears among the removed ones.
    if (found == index.end() || found->second->data.isDirectory != is_folder) {
      DiskNodePtr child = folder->AddChild(Uploader::CDiskNodeData(*item, name));
      child->data.owner = child;
      if (had_children) kept.insert(child.get());
      added.push_back(std::move(child));
      continue;
    }
    const DiskNodePtr node = found->second;
    kept.insert(node.get());
    if (!node->data.IsSameAs(*item)) {
      node->data.Update(*item);
      changed.push_back(node);
    }
    // One node answers for one item: a later item with the same path must not match it again.
    index.erase(found);
  }

  auto& children = folder->children;
  if (had_children) {
    // Keeps the order within both groups, so the children added above stay at the end of the kept
    // ones. The removed nodes remain intact behind keep_end, where the loop below reads them.
    auto keep_end = std::stable_partition(children.begin(), children.end(), [&kept](const DiskNodePtr& child) {
      return kept.count(child.get()) != 0 || child->data.isPlaceholder;
    });
    for (auto it = keep_end; it != children.end(); ++it) {
      (*it)->parent.reset();
      removed.push_back(*it);
    }
    children.erase(keep_end, children.end());
  }
  // One child added and one removed leave the count equal, so GetNameIndex would accept the old
  // index and the new name would not be found. ResolvePendingRenames below already looks names up.
  DropNameIndex(folder.get());
  const bool first_load = !folder->data.isContentLoaded;
  folder->data.isContentLoaded = true;
  // Has to run before the sorting, because it may put back old display names, which decide the
  // order.
  ResolvePendingRenames();
  // The kept children stand in order and the new ones follow them: the new
  // ones are sorted (often they come in order already) and merged in, which
  // costs the logical comparison far less often than sorting everything.
  if (!added.empty()) {
    const auto less = [](const DiskNodePtr& a, const DiskNodePtr& b) {
      return Uploader::CompareNamesLogical(a->data, b->data);
    };
    // The added children are the last entries: AddChild appends them and the partition keeps them
    // behind the older ones.
    const auto tail = children.end() - static_cast<std::ptrdiff_t>(added.size());
    // If a changed display name has put the older children out of order, a merge would give a
    // wrong result; the sort in NotifyChanges then does the work.
    if (std::is_sorted(children.begin(), tail, less)) {
      if (!std::is_sorted(tail, children.end(), less)) std::stable_sort(tail, children.end(), less);
      std::inplace_merge(children.begin(), tail, children.end(), less);
      sorted_parent_ = folder.get();
      // The merge has moved positions, and the lookups in ResolvePendingRenames may have built an
      // index since the last drop.
      DropNameIndex(folder.get());
    }
  }

  // A repeated listing that brings nothing new ends here without waking the listeners.
  if (added.empty() && removed.empty() && changed.empty() && !first_load) return;
  NotifyChanges(folder, added, removed, changed, first_load);
  if (const auto core = GetTreeCore())
    if (const auto operations = core->cloud_operations()) operations->republish();
}

// With only "a" in the tree, "a/b/c" adds b and then c, each announced by AddChildNode. An
// unusable component gives null, and the folders made before it stay.
DiskTreeHolder::DiskNodePtr DiskTreeHolder::EnsureFolderPath(const std::string& path) {
  if (!root_) return nullptr;
  DiskNodePtr current = root_;
  for (const std::string& component : PathComponents(path)) {
    DiskNodePtr next = FindChild(current, component, true);
    if (!next) {
      if (!IsUsableName(component)) {
        Logging::WriteGuiLogLine("CONTENT_DIR << unusable folder name in \"" + LogText(path) + "\"");
        return nullptr;
      }
      next = AddChildNode(current, component);
    }
    current = std::move(next);
  }
  return current;
}

DiskTreeHolder::DiskNodePtr DiskTreeHolder::AddChildNode(const DiskNodePtr& parent, const std::string& name) {
  DiskNodePtr child = parent->AddChild(Uploader::CDiskNodeData(name));
  child->data.owner = child;
  // The owner is set and the index dropped before the announcement, since listeners may ask for
  // the node's path or look it up.
  DropNameIndex(parent.get());
  NotifyChanges(parent, DiskNodeList{child}, DiskNodeList(), DiskNodeList(), false);
  return child;
}

void DiskTreeHolder::RemoveNode(const std::string& path, bool keepPlaceholder) {
  const DiskNodePtr node = FindNode(path);
  if (!node || (keepPlaceholder && node->data.isPlaceholder)) return;
  const DiskNodePtr parent = node->parent.lock();
  // The root has no parent and therefore cannot be removed. The shared pointer in node keeps a
  // removed one alive through the announcement.
  if (!parent) return;
  parent->RemoveChild(node.get());
  DropNameIndex(parent.get());
  NotifyChanges(parent, DiskNodeList(), DiskNodeList{node}, DiskNodeList(), false);
}

// If "New" is taken it tries "New (2)", then "New (3)", each built from the original name. An
// unknown parent gives the name back unchanged.
std::string DiskTreeHolder::MakeUniqueName(const std::string& parentPath, const std::string& name, bool exact,
                                           const boost::optional<std::string>& ownName) const {
  const DiskNodePtr parent = FindNode(parentPath);
  if (!parent) return name;
  const std::wstring own =
      ownName ? Content::LowerCaseDefaultLocale(Content::DecodeUtf8(*ownName)) : std::wstring();
  std::string candidate = name;
  for (unsigned long long n = 2;; ++n) {
    if (!FindChild(parent, candidate, exact)) return candidate;
    // Lets a node change only the case of its name: for "photo" to "Photo" the search ignoring
    // case finds the node itself, which is no conflict.
    if (ownName && Content::LowerCaseDefaultLocale(Content::DecodeUtf8(candidate)) == own) return candidate;
    candidate = name + " (" + std::to_string(n) + ")";
  }
}

DiskTreeHolder::DiskNodePtr DiskTreeHolder::CreatePlaceholderNode(const std::string& parentPath,
                                                                  const std::string& name) {
  const DiskNodePtr parent = FindNode(parentPath);
  if (!parent) return nullptr;
  // In a synchronized folder names that differ only in case count as equal; elsewhere they may
  // stand side by side.
  const std::string unique = MakeUniqueName(parentPath, name, !parent->data.isSynchronized, boost::none);
  DiskNodePtr node = AddChildNode(parent, unique);
  // ApplyFolderContent keeps such a child although no listing names it yet. Once one does, Update
  // clears the flag.
  node->data.isPlaceholder = true;
  return node;
}

// Writes the name really used back to newName, which may have gained a number. Nothing happens
// when the name stays the same or the path is unknown or the root.
void DiskTreeHolder::RenameNode(const std::string& path, std::string& newName) {
  const DiskNodePtr node = FindNode(path);
  if (!node) return;
  const DiskNodePtr parent = node->parent.lock();
  if (!parent) return;
  const std::string old = PathUtils::GetCloudName(path);
  if (newName == old) return;
  newName = MakeUniqueName(PathUtils::GetCloudParent(path), newName, !parent->data.isSynchronized, old);
  node->data.SetName(newName);
  // A rename leaves the child count as it was, so GetNameIndex could not notice it.
  DropNameIndex(parent.get());
  NotifyChanges(parent, DiskNodeList(), DiskNodeList(), DiskNodeList{node}, false);
}

// Shows the new name while the rename is under way. Only the display name changes: name and path
// stay old, so lookups by oldPath go on working. A newPath already in the tree is refused.
void DiskTreeHolder::SetPendingRename(const std::string& oldPath, const std::string& newPath) {
  if (FindNode(newPath)) return;
  if (const DiskNodePtr node = FindNode(oldPath)) {
    node->data.SetDisplayNames(Content::DecodeUtf8(PathUtils::GetCloudName(newPath)));
    pending_renames_[oldPath] = newPath;
  }
}

void DiskTreeHolder::ResolvePendingRenames() {
  for (auto it = pending_renames_.begin(); it != pending_renames_.end();) {
    const DiskNodePtr node = FindNode(it->first);
    if (!node) {
      it = pending_renames_.erase(it);
      continue;
    }
    // Both paths exist, so the new name belongs to another node and this one gets its old display
    // name back. While only the old path exists, the record stays and waits for a later listing.
    if (FindNode(it->second)) {
      node->data.SetDisplayNames(Content::DecodeUtf8(PathUtils::GetCloudName(it->first)));
      OnNodesChanged(node);
      it = pending_renames_.erase(it);
      continue;
    }
    ++it;
  }
}

// Expects the node to carry its new name already. A node has one record at most: an earlier one is
// replaced, and expired ones are cleared along the way.
void DiskTreeHolder::NoteConfirmedRename(const DiskNodePtr& node, const std::string& oldName) {
  if (!node || oldName.empty() || oldName == node->data.name) return;
  // The service's listings catch up within seconds; a record is not kept past that.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  confirmed_renames_.erase(std::remove_if(confirmed_renames_.begin(), confirmed_renames_.end(),
                                          [&](const ConfirmedRename& r) {
                                            return r.node.expired() || r.node.lock() == node ||
                                                   std::chrono::steady_clock::now() > r.until;
                                          }),
                           confirmed_renames_.end());
  confirmed_renames_.push_back(ConfirmedRename{node, oldName, until, false});
}

// Maps the old path of each renamed child to its node when the listing predates the rename. After
// "a" became "b", a listing with only "a" of the two is such a case; one with "b", or with
// neither, ends the record.
std::unordered_map<std::string, DiskTreeHolder::DiskNodePtr> DiskTreeHolder::ListedBeforeRenames(
    const DiskNodePtr& folder, const std::string& folderPath, const Listing& listing) {
  std::unordered_map<std::string, DiskNodePtr> found;
  if (confirmed_renames_.empty()) return found;
  std::unordered_set<std::string> names;
  bool asked = false;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = confirmed_renames_.begin(); it != confirmed_renames_.end();) {
    const DiskNodePtr node = it->node.lock();
    if (!node || now > it->until) {
      it = confirmed_renames_.erase(it);
      continue;
    }
    if (node->parent.lock() != folder) {
      ++it;
      continue;
    }
    // The names are gathered once, and only if a rename in this folder needs them.
    if (names.empty())
      for (const auto& entry : listing)
        if (entry.second) names.insert(PathUtils::GetCloudName(entry.second->name));
    if (names.count(node->data.name) != 0 || names.count(it->old_name) == 0) {
      // The listing has the rename, or holds neither name: it is the service's word now.
      it = confirmed_renames_.erase(it);
      continue;
    }
    found.emplace(PathUtils::JoinCloudPath(folderPath, it->old_name), node);
    // One fresh listing is asked for, so that the folder does not wait for a later change.
    if (!it->reasked) asked = true;
    // Marks the record so that another outdated answer does not bring a further request, which
    // could go on in a circle until the record expires.
    it->reasked = true;
    ++it;
  }
  if (asked) RequestFolderContent(folderPath, false);
  return found;
}

// Looks at the root's direct children only. A folder that has lost its role goes back to kind 0,
// and nothing is announced unless a kind changed.
void DiskTreeHolder::UpdateSpecialFolderKinds() {
  const auto info = GetTreeDiskInfo();
  if (!info || !root_ || root_->children.empty()) return;
  std::string photostream = info->photostream_folder().value_or(std::string());
  std::string screenshots = info->screenshots_folder().value_or(std::string());
  // Tree paths carry no disk prefix, so the comparison below needs it gone.
  PathUtils::StripDiskPrefix(photostream);
  PathUtils::StripDiskPrefix(screenshots);
  DiskNodeList changed;
  for (const DiskNodePtr& child : root_->children) {
    if (!child->data.isDirectory) continue;
    const auto path = Uploader::GetNodePath(child);
    if (!path) {
      LogDeletedNode(child);
      continue;
    }
    // If both settings name the same folder, photostream wins.
    const std::int32_t kind = *path == photostream ? 1 : *path == screenshots ? 2 : 0;
    if (kind != child->data.specialKind) {
      child->data.specialKind = kind;
      changed.push_back(child);
    }
  }
  if (!changed.empty()) NotifyChanges(root_, DiskNodeList(), DiskNodeList(), changed, false);
}

// A success needs no work here. After a failure the node made in advance is removed, placeholder
// or not, and the user is told; if the parent has left the tree, both steps are skipped.
void DiskTreeHolder::OnCreateFolderResult(const DiskNodePtr& parent, const std::string& name, bool succeeded) {
  const auto parent_path = Uploader::GetNodePath(parent);
  if (!parent_path || succeeded) return;
  RemoveNode(PathUtils::JoinCloudPath(*parent_path, name), false);
  ShowCreateFolderFailed();
}

// With null, ApplyFolderContent leaves out republishing the operations.
boost::shared_ptr<sarvel::core::detail::core_application> DiskTreeHolder::GetTreeCore() const { return nullptr; }

// With null, UpdateSpecialFolderKinds returns before touching any folder.
boost::shared_ptr<sarvel::core::detail::disk_info> DiskTreeHolder::GetTreeDiskInfo() const { return nullptr; }

void DiskTreeHolder::OnTreeFolderFilled(const std::string&) {}

void DiskTreeHolder::ShowCreateFolderFailed() {
  if (Uploader::IOperationDialogs* dialogs = Uploader::GetOperationDialogs())
    dialogs->ShowMessage(Localization::GetString(35188));
}
