#pragma once
// One node of the in-memory cloud tree the windows show: a generic owning
// tree node holding the data of one cloud item. Paths are UTF-8, '/'-separated
// and relative to the disk root (the root's path is empty); display texts are
// UTF-16. Used on the GUI thread only; nothing here is locked.
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sarvel::core::detail {
struct directory_contents_item;
}

template <class T>
class CTreeNode;

namespace Uploader {

class CDiskNodeData;

// A node's hash text. The service's SHA-256 text (64 lowercase hex digits)
// is kept as its 32 bytes inside the node, rather than in a heap block of
// 65 bytes for every file; any other text is kept as it is, shared between
// copies. It reads back as the same text either way.
class NodeHash {
public:
  NodeHash() = default;
  NodeHash(const std::string& text) { Assign(text.data(), text.size()); }
  NodeHash(const char* text) { Assign(text, std::char_traits<char>::length(text)); }
  NodeHash& operator=(const std::string& text) {
    Assign(text.data(), text.size());
    return *this;
  }
  NodeHash& operator=(const char* text) {
    Assign(text, std::char_traits<char>::length(text));
    return *this;
  }

  std::string str() const;
  operator std::string() const { return str(); }
  std::size_t size() const { return packed_ ? sizeof bytes_ * 2 : other_ ? other_->size() : 0; }
  bool empty() const { return size() == 0; }
  void clear() { Assign("", 0); }
  bool Equals(const char* text, std::size_t length) const;

  friend bool operator==(const NodeHash& a, const NodeHash& b);
  friend bool operator==(const NodeHash& a, const std::string& b) { return a.Equals(b.data(), b.size()); }
  friend bool operator==(const std::string& a, const NodeHash& b) { return b.Equals(a.data(), a.size()); }
  friend bool operator==(const NodeHash& a, const char* b) { return a.Equals(b, std::char_traits<char>::length(b)); }
  friend bool operator==(const char* a, const NodeHash& b) { return b.Equals(a, std::char_traits<char>::length(a)); }
  template <class T>
  friend bool operator!=(const NodeHash& a, const T& b) { return !(a == b); }
  template <class T, class = std::enable_if_t<!std::is_same_v<T, NodeHash>>>
  friend bool operator!=(const T& a, const NodeHash& b) { return !(a == b); }
  friend std::string operator+(const NodeHash& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const NodeHash& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const NodeHash& b) { return a + b.str(); }
  friend std::string operator+(const char* a, const NodeHash& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& out, const NodeHash& hash) { return out << hash.str(); }

private:
  void Assign(const char* text, std::size_t length);

  std::array<unsigned char, 32> bytes_{};
  boost::shared_ptr<const std::string> other_;
  bool packed_ = false;
};

// Operation states written by the cloud operations and the task manager.
constexpr std::int32_t NodeStateIdle = 0;

class CDiskNodeData {
public:
  using Node = CTreeNode<CDiskNodeData>;

  // A folder made from its name alone; its hash never equals a listed one,
  // so the first listing item describing it always updates it.
  explicit CDiskNodeData(const std::string& name = std::string());
  // A node for a listed item: Update of the item, then the name and its display names.
  CDiskNodeData(const sarvel::core::detail::directory_contents_item& item, const std::string& name);

  // Copies a listing item; the name and the display names stay.
  void Update(const sarvel::core::detail::directory_contents_item& item);
  bool IsSameAs(const sarvel::core::detail::directory_contents_item& item) const;
  // An empty text keeps the name; the display names follow the name.
  void SetName(const std::string& name);
  void SetDisplayNames(std::wstring display);
  // The stem while the user hides extensions.
  std::wstring GetDisplayName() const;
  // A file's display name up to its last dot; a folder's whole display name.
  std::wstring GetDisplayStem() const { return displayName.substr(0, displayStemLength); }
  // After a file's last dot; empty for a folder and a name without a dot.
  std::wstring GetDisplayExtension() const;
  bool HasDisplayExtension() const { return displayStemLength < displayName.size(); }
  std::string GetTypeName() const;
  bool IsBusy() const;
  // None for a detached node (or one whose owner is gone); empty for the root.
  boost::optional<std::string> GetPath() const;
  boost::optional<std::string> GetPathFromParent(const boost::shared_ptr<Node>& node) const;

  // Wide members first and the flags together: a folder of 100,000 items
  // holds as many of these, each in a block of its own with its node.
  boost::weak_ptr<Node> owner;
  std::int64_t size = 0;
  boost::posix_time::ptime modified;
  std::string name;
  std::string mediaType;
  NodeHash hash;
  std::wstring displayName;
  std::int32_t specialKind = 0;  // 1 photostream, 2 screenshots
  std::int32_t operationState = NodeStateIdle;
  // The display name's length without its extension: the stem is not kept as
  // a text of its own.
  std::uint32_t displayStemLength = 0;
  bool isDirectory = true;
  bool isSynchronized = false;
  bool isPublished = false;
  bool isPlaceholder = false;
  bool isContentLoaded = false;
};

// A node asked for its link after the cloud deleted it; the name is the
// cloud's, so control characters are escaped before it reaches the log.
void LogDeletedNode(const CDiskNodeData& node);

}  // namespace Uploader

// A node owns its children; its parent and its data's owner are weak. A node
// taken out of the tree stays a valid object while somebody holds it.
template <class T>
class CTreeNode : public boost::enable_shared_from_this<CTreeNode<T>> {
public:
  using Ptr = boost::shared_ptr<CTreeNode>;

  explicit CTreeNode(const T& value) : data(value) {}
  explicit CTreeNode(T&& value) : data(std::move(value)) {}
  // Releases the subtree level by level: a chain of nested folders as deep as
  // a hostile listing makes it would overflow the stack if each node released
  // its children from its own destructor.
  virtual ~CTreeNode() {
    std::vector<Ptr> pending;
    pending.swap(children);
    while (!pending.empty()) {
      Ptr node = std::move(pending.back());
      pending.pop_back();
      if (node.use_count() == 1) {
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
      }
    }
  }
  CTreeNode(const CTreeNode&) = delete;
  CTreeNode& operator=(const CTreeNode&) = delete;

  // Appends without sorting; the caller sets the new data's owner.
  Ptr AddChild(const T& value) { return Append(boost::make_shared<CTreeNode>(value)); }
  // The same for data made for the child alone: its texts move instead of being copied.
  Ptr AddChild(T&& value) { return Append(boost::make_shared<CTreeNode>(std::move(value))); }
  // Only the first entry that is the node goes; the others keep their order.
  void RemoveChild(const CTreeNode* node) {
    auto it = std::find_if(children.begin(), children.end(), [node](const Ptr& child) { return child.get() == node; });
    if (it == children.end()) return;
    (*it)->parent.reset();
    children.erase(it);
  }
  template <class Less>
  void SortChildren(Less less) {
    std::stable_sort(children.begin(), children.end(), [&less](const Ptr& a, const Ptr& b) { return less(a->data, b->data); });
  }

  std::vector<Ptr> children;
  boost::weak_ptr<CTreeNode> parent;
  T data;

private:
  Ptr Append(Ptr child) {
    children.push_back(child);
    child->parent = this->weak_from_this();
    return child;
  }
};

using CDiskTreeNode = CTreeNode<Uploader::CDiskNodeData>;

namespace Uploader {

using DiskNodePtr = boost::shared_ptr<CDiskTreeNode>;
using DiskNodeList = std::vector<DiskNodePtr>;

boost::optional<std::string> GetNodePath(const DiskNodePtr& node);
// Logical order of the display names, ties broken by UTF-16 code units.
bool CompareNamesLogical(const CDiskNodeData& a, const CDiskNodeData& b);

}  // namespace Uploader

// The root: a folder with the empty name; its owner is set by the tree holder.
Uploader::DiskNodePtr CreateRootNode();
// For log lines: "<EMPTY NODE>", the path, or "<DELETED \"name\">".
std::string DescribeNode(const Uploader::DiskNodePtr& node);
