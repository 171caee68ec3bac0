/*
 * Maps cloud items to image-list indexes and recycles the slots behind them. PreviewList looks up
 * a picture by key, falls back to a type icon and queues a request with the storage; NotifyCaches
 * tells the registered caches about an index that has arrived. Each PreviewCache tracks the
 * indexes its view used last, and an index it evicts becomes a free slot unless another cache
 * holds it. AddBitmap overwrites free slots before it grows the list. A freed slot keeps its
 * picture and map entries until then, so an item shown again in time needs no new picture.
 */
#include "win/SarvelUploader/content/preview_list.hpp"

#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/node_icons.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "win/SarvelUploader/content/preview_storage.hpp"
#include "win/SarvelUploader/services/sync_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>

namespace {

constexpr const char* NoKey = "BAD_HASH";
constexpr int MostCached = 500;
// 64 MiB of 32-bit pixels per cache.
constexpr long long CachedPixelBytes = 64LL * 1024 * 1024;

bool IsDimmed(const Uploader::CDiskNodeData& node) {
  return node.operationState == 5 || node.operationState == 6 || node.operationState == 7;
}

// A special time such as not_a_date_time has no distance from the epoch, so it counts as 0.
long long MicrosecondsSince1970(const boost::posix_time::ptime& time) {
  if (time.is_special()) return 0;
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return (time - epoch).total_microseconds();
}

// The maps are keyed by name while slots are reclaimed by number, so the owner of a slot is found
// by a linear scan.
template <class Map>
typename Map::iterator FindByValue(Map& map, int value) {
  return std::find_if(map.begin(), map.end(), [value](const typename Map::value_type& entry) { return entry.second == value; });
}

template <class Map>
void EraseByValue(Map& map, int value) {
  // map::erase returns the next iterator, which keeps the walk valid while entries are removed.
  for (auto it = map.begin(); it != map.end();) it = it->second == value ? map.erase(it) : std::next(it);
}

}  // namespace

std::string MakePreviewKey(const Uploader::CDiskNodeData& node) {
  // Items with equal content hashes share one key, and so one picture and one request.
  if (!node.hash.empty()) return node.hash;
  if (node.name.empty()) return NoKey;
  const boost::optional<std::string> path = node.GetPath();
  if (!path) {
    LogDeletedNode(node);
    return NoKey;
  }
  // Without a content hash the path identifies the item. A file adds its size and modification
  // time, so a changed file gets a new key: path "/a.txt", size 12 and a special time give
  // "ARTIFICIAL_HASH:/a.txt120". A folder's key is its path alone.
  std::string key = "ARTIFICIAL_HASH:" + *path;
  if (!node.isDirectory) key += std::to_string(node.size) + std::to_string(MicrosecondsSince1970(node.modified));
  return key;
}

PreviewList::PreviewList(PreviewStorage* storage, bool small) : small_(small), storage_(storage) {}

PreviewList::~PreviewList() {
  if (images_) ::ImageList_Destroy(images_);
}

boost::shared_ptr<PreviewList> PreviewList::Create(PreviewStorage* storage, SIZE icon_size, bool small) {
  // The constructor is private, so boost::make_shared cannot be used here.
  boost::shared_ptr<PreviewList> list(new PreviewList(storage, small));
  if (!list->InitImageList(icon_size)) return boost::shared_ptr<PreviewList>();
  return list;
}

bool PreviewList::InitImageList(SIZE icon_size) {
  // The list starts empty and is extended 12 images at a time.
  images_ = ::ImageList_Create(icon_size.cx, icon_size.cy, ILC_COLOR32 | ILC_MASK, 0, 12);
  if (!images_) return false;
  // The overlay lies over the framed picture, not over the frame's outer margin.
  if (small_)
    SetupOverlayImages(images_);
  else
    SetupOverlayImages(images_, 3, 3, 0, 0);
  return true;
}

SIZE PreviewList::GetIconSize() const {
  int cx = 0;
  int cy = 0;
  if (images_) ::ImageList_GetIconSize(images_, &cx, &cy);
  return SIZE{cx, cy};
}

int PreviewList::FindPreview(const std::string& key) const {
  const auto it = previews_.find(key);
  return it == previews_.end() ? -1 : it->second;
}

// An ordinary item gets its preview or, until that exists, its type icon. A dimmed item tries its
// stored faded preview, then a new faded copy of the preview, then the faded type icon. Whenever
// no preview can be used, one is requested, so a later call can do better.
int PreviewList::GetImageIndex(const Uploader::CDiskNodeData& node) {
  const std::string key = MakePreviewKey(node);
  const std::string icon_name = node.GetTypeName();
  int index = -1;
  if (!IsDimmed(node)) {
    index = FindPreview(key);
    if (index == -1) {
      RequestPreview(node);
      index = GetTypeIconIndex(icon_name);
    }
  } else {
    const auto dimmed = dimmed_previews_.find(key);
    if (dimmed != dimmed_previews_.end()) {
      index = dimmed->second;
    } else {
      const int base = FindPreview(key);
      if (base != -1) {
        index = AddFadedCopy(base);
        // Recorded only after AddFadedCopy returns, because AddBitmap drops the entries of the
        // slot it takes, and that may be base itself. If base 7 is the oldest free slot, the faded
        // picture lands in 7, previews_ loses the key and dimmed_previews_ now maps it to 7.
        if (index != -1) dimmed_previews_[key] = index;
      }
    }
    if (index == -1) {
      RequestPreview(node);
      const auto dimmed_icon = dimmed_type_icons_.find(icon_name);
      if (dimmed_icon != dimmed_type_icons_.end()) {
        index = dimmed_icon->second;
      } else {
        const int base = GetTypeIconIndex(icon_name);
        if (base != -1) {
          index = AddFadedCopy(base);
          if (index != -1) dimmed_type_icons_[icon_name] = index;
        }
      }
    }
  }
  // Handed out again before it was reused: the slot is in use.
  if (index != -1) free_slots_.remove(index);
  return index;
}

// Tries the stored icon, then loads it, then falls back to the "NONE" icon. A name that fails to
// load is not recorded, so the next call tries it again; −1 means that "NONE" could not be loaded
// either.
int PreviewList::GetTypeIconIndex(const std::string& icon_name) {
  const auto it = type_icons_.find(icon_name);
  if (it != type_icons_.end()) return it->second;
  int index = LoadTypeIcon(icon_name);
  if (index != -1) return index;
  const auto none = type_icons_.find("NONE");
  if (none != type_icons_.end()) return none->second;
  return LoadTypeIcon("NONE");
}

int PreviewList::LoadTypeIcon(const std::string& icon_name) {
  const SIZE size = GetIconSize();
  HBITMAP bitmap = LoadNamedIcon(icon_name, size.cx, size.cy);
  if (!bitmap) return -1;
  const int index = AddBitmap(bitmap);
  if (index != -1) type_icons_[icon_name] = index;
  ::DeleteObject(bitmap);
  return index;
}

// Takes the picture out of the list as an icon, fades it to half strength and adds the result as a
// picture of its own; the source picture is only read. Every handle made on the way is freed here,
// and a failed step gives −1.
int PreviewList::AddFadedCopy(int index) {
  HICON icon = ::ImageList_GetIcon(images_, index, ILD_NORMAL);
  if (!icon) return -1;
  int result = -1;
  if (HBITMAP plain = PreviewImaging::IconToBitmap(icon)) {
    std::unique_ptr<Gdiplus::Bitmap> image = PreviewImaging::BitmapFromHBitmap(plain);
    std::unique_ptr<Gdiplus::Bitmap> faded = PreviewImaging::FadedCopy(image.get(), 0.5f);
    if (HBITMAP copy = PreviewImaging::CreateHBitmap(faded.get())) {
      result = AddBitmap(copy);
      ::DeleteObject(copy);
    }
    ::DeleteObject(plain);
  }
  ::DestroyIcon(icon);
  return result;
}

// With free slots {4, 9} and a preview "k" in slot 4, the new bitmap overwrites slot 4, "k" leaves
// both preview maps, {9} remains and 4 is returned. The caller must then record the index under
// its own key.
int PreviewList::AddBitmap(HBITMAP bitmap) {
  if (!bitmap) return -1;
  if (!free_slots_.empty()) {
    const int slot = free_slots_.front();
    // If the replacement fails, the slot stays queued with its entries intact and the list grows
    // instead.
    if (::ImageList_Replace(images_, slot, bitmap, nullptr)) {
      const auto preview = FindByValue(previews_, slot);
      if (preview != previews_.end()) {
        // The faded copy goes with its original, so it will be made anew from the next picture
        // under that key. This erase comes first because it reads the key through the iterator
        // that the next line invalidates.
        dimmed_previews_.erase(preview->first);
        previews_.erase(preview);
      } else {
        const auto icon = FindByValue(type_icons_, slot);
        if (icon != type_icons_.end()) {
          dimmed_type_icons_.erase(icon->first);
          type_icons_.erase(icon);
        }
      }
      // A slot that held a faded copy: its entry would show the new picture for a dimmed item.
      EraseByValue(dimmed_previews_, slot);
      EraseByValue(dimmed_type_icons_, slot);
      free_slots_.pop_front();
      return slot;
    }
  }
  return ::ImageList_Add(images_, bitmap, nullptr);
}

// A key that already has a picture keeps its index, so indexes the views hold stay valid and show
// the new image.
int PreviewList::StorePreview(const std::string& key, HBITMAP bitmap) {
  const auto it = previews_.find(key);
  if (it == previews_.end()) {
    const int index = AddBitmap(bitmap);
    if (index != -1) previews_[key] = index;
    return index;
  }
  ::ImageList_Replace(images_, it->second, bitmap, nullptr);
  return it->second;
}

void PreviewList::MakeRoom() {
  const std::vector<PreviewCache*> caches(caches_.begin(), caches_.end());
  for (PreviewCache* cache : caches) cache->MakeRoom();
}

bool PreviewList::MakeRequest(const Uploader::CDiskNodeData& node, const std::string& key, bool background,
                              PreviewProvider::RequestInfo& out) const {
  const boost::optional<std::string> path = node.GetPath();
  if (!path) {
    LogDeletedNode(node);
    return false;
  }
  out.cloudPath = *path;
  // Stays empty when there is no uploader or sync manager, which leaves only the cloud path to
  // work from.
  out.localPath.clear();
  if (Uploader::IUploader* uploader = GetUploader())
    if (Uploader::ISyncManager* sync = uploader->GetSyncManager()) out.localPath = sync->GetLocalPath(*path, false);
  const SIZE size = GetIconSize();
  out.width = size.cx;
  out.height = size.cy;
  out.key = key;
  out.background = background;
  // A request starts without a verdict; the provider's answer may set this.
  out.rememberFailure = false;
  return true;
}

void PreviewList::RequestPreview(const Uploader::CDiskNodeData& node) {
  if (small_ || node.isDirectory || !storage_) return;
  const std::string key = MakePreviewKey(node);
  // One request per key: nothing is asked while an answer is due, after a remembered failure or
  // once the picture is stored.
  if (pending_.count(key) || failed_.count(key) || previews_.count(key)) return;
  PreviewProvider::RequestInfo request;
  if (!MakeRequest(node, key, false, request)) return;
  storage_->AddRequests(std::vector<PreviewProvider::RequestInfo>(1, request));
  pending_.insert(key);
}

void PreviewList::RequestPreviews(const std::vector<NodePtr>& nodes, bool background) {
  if (small_ || nodes.empty() || !storage_) return;
  storage_->CancelRequests(background);
  pending_.clear();
  std::vector<PreviewProvider::RequestInfo> requests;
  for (const NodePtr& node : nodes) {
    if (!node || node->data.isDirectory) continue;
    const std::string key = MakePreviewKey(node->data);
    if (failed_.count(key) || previews_.count(key)) continue;
    PreviewProvider::RequestInfo request;
    if (!MakeRequest(node->data, key, background, request)) continue;
    requests.push_back(request);
    pending_.insert(key);
  }
  storage_->AddRequests(requests);
}

void PreviewList::NotifyCaches(const std::string& key, int index, bool background) {
  // A callback may drop its cache; walk a copy.
  const std::vector<PreviewCache*> caches(caches_.begin(), caches_.end());
  // A cache destroyed by an earlier callback has unregistered itself, so its stale pointer in the
  // copy is skipped.
  for (PreviewCache* cache : caches)
    if (caches_.count(cache)) cache->OnImageReady(key, index, background);
}

bool PreviewList::IsHeldByOtherCache(const PreviewCache* cache, int index) const {
  for (const PreviewCache* other : caches_)
    if (other != cache && other->Holds(index)) return true;
  return false;
}

// A slot is queued at most once; queued twice, it would be given to two different pictures.
void PreviewList::AddFreeSlot(int index) {
  if (std::find(free_slots_.begin(), free_slots_.end(), index) == free_slots_.end()) free_slots_.push_back(index);
}

boost::shared_ptr<PreviewCache> PreviewCache::Create(const boost::shared_ptr<PreviewList>& list) {
  if (!list) return boost::shared_ptr<PreviewCache>();
  return boost::make_shared<PreviewCache>(list);
}

// The capacity falls as icons grow. At 256x256 a picture takes 262144 bytes, so 256 fit into 64
// MiB; at 96x96 1820 would fit and the limit of 500 applies. An unknown size leaves the default.
PreviewCache::PreviewCache(const boost::shared_ptr<PreviewList>& list) : list_(list) {
  list_->RegisterCache(this);
  const SIZE size = list_->GetIconSize();
  if (size.cx > 0 && size.cy > 0)
    capacity_ = static_cast<int>(std::min<long long>(MostCached, CachedPixelBytes / (static_cast<long long>(size.cx) * size.cy * 4)));
}

// list_ is still alive in the destructor's body; without this call the list would keep a dangling
// pointer.
PreviewCache::~PreviewCache() { list_->UnregisterCache(this); }

int PreviewCache::GetImageIndex(const Uploader::CDiskNodeData& node) {
  const int index = list_->GetImageIndex(node);
  Touch(index);
  return index;
}

// Moves the index to the recent end: {3, 5, 8} touched with 5 becomes {3, 8, 5}. held_ and
// recency_ contain the same indexes, the set for quick lookup and the deque for order, so both
// must change together.
void PreviewCache::Touch(int index) {
  if (index == -1) return;
  held_.insert(index);
  const auto it = std::find(recency_.begin(), recency_.end(), index);
  if (it != recency_.end()) recency_.erase(it);
  recency_.push_back(index);
  Trim();
}

void PreviewCache::Trim() {
  while (static_cast<int>(held_.size()) > capacity_ && !recency_.empty()) {
    const int index = recency_.front();
    recency_.pop_front();
    held_.erase(index);
    // A slot another view still shows must not be overwritten; it is freed when the last cache
    // holding it evicts it.
    if (!list_->IsHeldByOtherCache(this, index)) list_->AddFreeSlot(index);
  }
}

// Lowering the capacity for one Trim makes a full cache evict exactly one index: with 500 of 500
// held, the limit is briefly 499. A cache with space left loses nothing.
void PreviewCache::MakeRoom() {
  if (capacity_ <= 0) return;
  --capacity_;
  Trim();
  ++capacity_;
}

// A background picture is not on show yet, so it neither counts as used nor wakes the view; it is
// touched once the view asks for its index.
void PreviewCache::OnImageReady(const std::string&, int index, bool background) {
  if (background) return;
  Touch(index);
  if (callback_) callback_();
}
