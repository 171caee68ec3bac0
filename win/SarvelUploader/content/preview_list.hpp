#pragma once
// The image lists the views draw cloud items from: one list per icon size,
// shared by the views of that size, holding previews, type icons, faded
// copies for dimmed items and the sync overlays; each view keeps its own
// cache of the indexes it shows, whose evictions free slots for reuse.
// GUI thread only.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "win/SarvelUploader/content/preview_providers.hpp"

template <typename T>
class CTreeNode;

namespace Uploader {
class CDiskNodeData;
}

class PreviewCache;
class PreviewStorage;

// The key a node's preview is asked and kept under.
std::string MakePreviewKey(const Uploader::CDiskNodeData& node);

class PreviewList {
public:
  using NodePtr = boost::shared_ptr<CTreeNode<Uploader::CDiskNodeData>>;

  // Null when the image list cannot be made.
  static boost::shared_ptr<PreviewList> Create(PreviewStorage* storage, SIZE icon_size, bool small);
  ~PreviewList();
  PreviewList(const PreviewList&) = delete;
  PreviewList& operator=(const PreviewList&) = delete;

  // −1 when nothing can be shown; asks for the preview when it is missing.
  int GetImageIndex(const Uploader::CDiskNodeData& node);
  int FindPreview(const std::string& key) const;
  int GetTypeIconIndex(const std::string& icon_name);
  int AddFadedCopy(int index);
  // Reuses the oldest free slot before the list grows; the list copies the bitmap.
  int AddBitmap(HBITMAP bitmap);
  void RequestPreview(const Uploader::CDiskNodeData& node);
  // Replaces the queued requests of one priority.
  void RequestPreviews(const std::vector<NodePtr>& nodes, bool background);
  void NotifyCaches(const std::string& key, int index, bool background);

  HIMAGELIST GetImageList() const { return images_; }
  SIZE GetIconSize() const;
  bool IsSmall() const { return small_; }

  // What the storage and the caches reach.
  void RegisterCache(PreviewCache* cache) { caches_.insert(cache); }
  void UnregisterCache(PreviewCache* cache) { caches_.erase(cache); }
  bool IsHeldByOtherCache(const PreviewCache* cache, int index) const;
  void AddFreeSlot(int index);
  // Removes the key from the pending set; false when it was not pending.
  bool TakePending(const std::string& key) { return pending_.erase(key) != 0; }
  void AddFailed(const std::string& key) { failed_.insert(key); }
  // Stores key → index, or replaces the stored image in place; the index or −1.
  int StorePreview(const std::string& key, HBITMAP bitmap);
  // Before a new preview every view shows arrives: full caches let go of
  // their least recent index, so the picture takes that slot, not a new one.
  void MakeRoom();
  // The storage goes before the lists it made: requests stop.
  void DetachStorage() { storage_ = nullptr; }

  // For tests and the views.
  bool IsPending(const std::string& key) const { return pending_.count(key) != 0; }
  bool IsFailed(const std::string& key) const { return failed_.count(key) != 0; }
  const std::list<int>& GetFreeSlots() const { return free_slots_; }

private:
  PreviewList(PreviewStorage* storage, bool small);
  bool InitImageList(SIZE icon_size);
  int LoadTypeIcon(const std::string& icon_name);
  // False for a node no longer in the tree (logged).
  bool MakeRequest(const Uploader::CDiskNodeData& node, const std::string& key, bool background,
                   PreviewProvider::RequestInfo& out) const;

  bool small_;
  PreviewStorage* storage_;
  HIMAGELIST images_ = nullptr;
  std::set<PreviewCache*> caches_;
  std::list<int> free_slots_;
  std::set<std::string> pending_;
  std::set<std::string> failed_;
  std::map<std::string, int> type_icons_;
  std::map<std::string, int> dimmed_type_icons_;
  std::map<std::string, int> previews_;
  std::map<std::string, int> dimmed_previews_;
};

// One view's least-recently-used record of the indexes it shows.
class PreviewCache {
public:
  static boost::shared_ptr<PreviewCache> Create(const boost::shared_ptr<PreviewList>& list);
  explicit PreviewCache(const boost::shared_ptr<PreviewList>& list);
  ~PreviewCache();
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  int GetImageIndex(const Uploader::CDiskNodeData& node);
  void Touch(int index);
  void Trim();
  // Trims to one below the capacity.
  void MakeRoom();
  void OnImageReady(const std::string& key, int index, bool background);

  // The "previews arrived" signal of the view.
  void SetChangeCallback(const boost::function<void()>& callback) { callback_ = callback; }
  void SetCapacity(int capacity) { capacity_ = capacity; }
  int GetCapacity() const { return capacity_; }
  bool Holds(int index) const { return held_.count(index) != 0; }
  const boost::shared_ptr<PreviewList>& GetList() const { return list_; }

private:
  boost::shared_ptr<PreviewList> list_;
  boost::function<void()> callback_;
  std::deque<int> recency_;
  std::set<int> held_;
  int capacity_ = 500;
};
