#pragma once
// The one in-memory cloud tree of the process and the interface through which
// the windows and services reach it: listeners, folder listings, lookups by
// path, and the changes merged from the core's listings. GUI thread only.
// The service holder derives from DiskTreeHolder (its first base).
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sarvel::core::detail {
class core_application;
class disk_info;
struct directory_contents_item;
}  // namespace sarvel::core::detail

class CDirectoryContentRequester;

namespace Uploader {

// A window that shows the content of one folder.
class IFolderContentListener {
public:
  virtual ~IFolderContentListener() = default;
  virtual DiskNodePtr GetFolder() = 0;
  virtual void OnFolderContentChanged(bool changed) = 0;
  virtual void OnFolderRemoved() = 0;
};

// Follows folders only: the lists hold folder children of the parent.
class IDiskFolderTreeListener {
public:
  virtual ~IDiskFolderTreeListener() = default;
  virtual void OnFolderTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                                   const DiskNodeList& changed) = 0;
};

// Follows every node.
class IDiskListener {
public:
  virtual ~IDiskListener() = default;
  virtual void OnDiskChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                             const DiskNodeList& changed) = 0;
};

class IDiskContent {
public:
  virtual ~IDiskContent() = default;
  virtual void AddFolderContentListener(IFolderContentListener* listener) = 0;
  virtual void RemoveFolderContentListener(IFolderContentListener* listener) = 0;
  // Both return the root, also when the listener was registered already.
  virtual DiskNodePtr AddFolderTreeListener(IDiskFolderTreeListener* listener) = 0;
  virtual void RemoveFolderTreeListener(IDiskFolderTreeListener* listener) = 0;
  virtual DiskNodePtr AddDiskListener(IDiskListener* listener) = 0;
  virtual void RemoveDiskListener(IDiskListener* listener) = 0;
  // The answer arrives later on the GUI thread, merged into the tree.
  virtual void RequestFolderContent(const std::string& path, bool allowCached) = 0;
  // Names match exactly; "", "/" and doubled separators give the root.
  virtual DiskNodePtr FindNode(const std::string& path) const = 0;
  // The deepest existing node on the path.
  virtual DiskNodePtr FindNearestNode(const std::string& path) const = 0;
  // A folder being created, under a unique name; null when the parent is missing.
  virtual DiskNodePtr CreatePlaceholderNode(const std::string& parentPath, const std::string& name) = 0;
  // newName comes back as the name actually given (made unique).
  virtual void RenameNode(const std::string& path, std::string& newName) = 0;
  // Called before any listener hears of a change.
  virtual void OnTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                             const DiskNodeList& changed) = 0;
};

}  // namespace Uploader

class DiskTreeHolder : public Uploader::IDiskContent {
public:
  using DiskNodePtr = Uploader::DiskNodePtr;
  using DiskNodeList = Uploader::DiskNodeList;
  using Listing = std::map<std::string, boost::shared_ptr<sarvel::core::detail::directory_contents_item>>;

  DiskTreeHolder();
  ~DiskTreeHolder() override;
  DiskTreeHolder(const DiskTreeHolder&) = delete;
  DiskTreeHolder& operator=(const DiskTreeHolder&) = delete;

  void AddFolderContentListener(Uploader::IFolderContentListener* listener) override;
  void RemoveFolderContentListener(Uploader::IFolderContentListener* listener) override;
  DiskNodePtr AddFolderTreeListener(Uploader::IDiskFolderTreeListener* listener) override;
  void RemoveFolderTreeListener(Uploader::IDiskFolderTreeListener* listener) override;
  DiskNodePtr AddDiskListener(Uploader::IDiskListener* listener) override;
  void RemoveDiskListener(Uploader::IDiskListener* listener) override;
  void RequestFolderContent(const std::string& path, bool allowCached) override;
  DiskNodePtr FindNode(const std::string& path) const override;
  DiskNodePtr FindNearestNode(const std::string& path) const override;
  DiskNodePtr CreatePlaceholderNode(const std::string& parentPath, const std::string& name) override;
  void RenameNode(const std::string& path, std::string& newName) override;
  void OnTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                     const DiskNodeList& changed) override;

  // A new root and a new requester without source.
  void ResetTree();
  // At core stop: unsubscribes, empties the root and announces its former folders as removed.
  void Clear();
  const DiskNodePtr& GetRoot() const { return root_; }
  const boost::shared_ptr<CDirectoryContentRequester>& GetRequester() const { return requester_; }

  // The first child in order whose name matches (exact: byte equality; else
  // both lower-cased with the default locale).
  DiskNodePtr FindChild(const DiskNodePtr& node, const std::string& name, bool exact) const;
  static DiskNodeList FilterDirectories(const DiskNodeList& nodes);
  void NotifyChanges(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                     const DiskNodeList& changed, bool force);
  // Batched: one parent's changes are announced per GUI turn.
  void OnNodesChanged(const DiskNodePtr& node);
  void FlushChangedNodes();
  void CheckFolderListeners();

  // Merges one listing of the folder at `path` (made, with its ancestors, when missing).
  void ApplyFolderContent(const std::string& path, const Listing& listing);
  DiskNodePtr EnsureFolderPath(const std::string& path);
  DiskNodePtr AddChildNode(const DiskNodePtr& parent, const std::string& name);
  void RemoveNode(const std::string& path, bool keepPlaceholder);
  std::string MakeUniqueName(const std::string& parentPath, const std::string& name, bool exact,
                             const boost::optional<std::string>& ownName) const;
  // Shown at once, before the listings reflect it.
  void SetPendingRename(const std::string& oldPath, const std::string& newPath);
  void ResolvePendingRenames();
  // A rename the service answered as done, its new name already on the node:
  // a listing that still holds the old name and not the new one was taken
  // before the service's listings had it, and keeps the node as it is.
  void NoteConfirmedRename(const DiskNodePtr& node, const std::string& oldName);
  const std::map<std::string, std::string>& GetPendingRenames() const { return pending_renames_; }
  void UpdateSpecialFolderKinds();
  void OnCreateFolderResult(const DiskNodePtr& parent, const std::string& name, bool succeeded);

protected:
  // What the tree uses of the service holder that derives from it; a bare
  // tree has no core, no disk information and no main windows.
  virtual boost::shared_ptr<sarvel::core::detail::core_application> GetTreeCore() const;
  virtual boost::shared_ptr<sarvel::core::detail::disk_info> GetTreeDiskInfo() const;
  // Children were added under the folder at this path (postponed windows may open now).
  virtual void OnTreeFolderFilled(const std::string& parentPath);
  // The user is told that a folder could not be created, through the dialogs the frame registers.
  virtual void ShowCreateFolderFailed();

private:
  // Child positions by name hash, sorted: equal hashes keep the order of the children.
  struct NameIndex {
    boost::weak_ptr<CDiskTreeNode> folder;
    std::size_t childCount = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  };
  struct IdentityLess {
    bool operator()(const DiskNodePtr& a, const DiskNodePtr& b) const { return a.get() < b.get(); }
  };
  const NameIndex* GetNameIndex(const CDiskTreeNode& folder) const;
  // The logical comparison is dear: children already in order are not sorted again.
  void SortChildren(const DiskNodePtr& parent);
  void DropNameIndex(const CDiskTreeNode* folder) const;
  // The listing's old paths of the children that NoteConfirmedRename keeps.
  std::unordered_map<std::string, DiskNodePtr> ListedBeforeRenames(const DiskNodePtr& folder,
                                                                   const std::string& folderPath,
                                                                   const Listing& listing);

  std::vector<Uploader::IFolderContentListener*> folder_content_listeners_;
  std::vector<Uploader::IDiskFolderTreeListener*> folder_tree_listeners_;
  std::vector<Uploader::IDiskListener*> disk_listeners_;
  DiskNodePtr root_;
  boost::shared_ptr<CDirectoryContentRequester> requester_;
  std::map<std::string, std::string> pending_renames_;
  std::map<DiskNodePtr, std::set<DiskNodePtr, IdentityLess>, IdentityLess> pending_changes_;
  struct ConfirmedRename {
    boost::weak_ptr<CDiskTreeNode> node;
    std::string old_name;
    std::chrono::steady_clock::time_point until;
    bool reasked = false;
  };
  std::vector<ConfirmedRename> confirmed_renames_;
  // A merge that put the children in order itself spares the announcement its check.
  const CDiskTreeNode* sorted_parent_ = nullptr;
  // Posted flushes hold it weakly: a holder gone meanwhile is not touched.
  boost::shared_ptr<int> alive_;
  // Large folders get a name index so that a lookup is not a scan of every child.
  mutable std::unordered_map<const CDiskTreeNode*, NameIndex> name_indexes_;
  mutable std::size_t name_index_sweep_at_ = 64;
};
