/*
 * Keeps what the tree knows about one cloud item and derives the hash text, display name and path
 * from it. Data comes in from a listing item through Update, and IsSameAs tells beforehand whether
 * an Update is needed. The display name is split into stem and extension according to the item's
 * kind, so the kind has to be set first. A path is not stored: it is built on request from the
 * weak parent links, and a node cut off from the root has none.
 */
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include "core/util/directory_contents_item.hpp"
#include "core/util/listing_entry.hpp"
#include "win/SarvelUploader/content/tree_texts.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/logical_order.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <windows.h>
#include <shlwapi.h>

namespace Uploader {

namespace {

// The system's clock rather than the C library's local time, which under Wine
// costs a good part of a millisecond a call: folders filled in on the way to a
// deep listing are made by the thousand.
boost::posix_time::ptime LocalTimeNow() {
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  return boost::posix_time::ptime(boost::gregorian::date(now.wYear, now.wMonth, now.wDay),
                                  boost::posix_time::time_duration(now.wHour, now.wMinute, now.wSecond));
}

// Capitals give -1 like other non-digits: str() writes lowercase, so a packed "AB" would read back
// as "ab".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

// The length is checked before a character is read, and the first pair that is not hex ends the
// loop. The pair "a3" becomes 10 << 4 | 3 = 163.
void NodeHash::Assign(const char* text, std::size_t length) {
  std::array<unsigned char, 32> bytes{};
  bool packable = length == bytes.size() * 2;
  for (std::size_t i = 0; packable && i < bytes.size(); ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    packable = high >= 0 && low >= 0;
    if (packable) bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  packed_ = packable;
  bytes_ = packable ? bytes : std::array<unsigned char, 32>{};
  // Empty text leaves other_ null, which str, size and the comparisons read as the empty text.
  if (packable || length == 0)
    other_.reset();
  else
    other_ = boost::make_shared<const std::string>(text, length);
}

std::string NodeHash::str() const {
  if (!packed_) return other_ ? *other_ : std::string();
  std::string text(bytes_.size() * 2, '0');
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    text[2 * i] = kHexDigits[bytes_[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes_[i] & 15];
  }
  return text;
}

// Compares digit by digit without building a string. A 64-digit text with a capital is unequal to
// a packed hash, as the packed side yields lowercase.
bool NodeHash::Equals(const char* text, std::size_t length) const {
  if (!packed_) return other_ ? other_->compare(0, std::string::npos, text, length) == 0 : length == 0;
  if (length != bytes_.size() * 2) return false;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (text[2 * i] != kHexDigits[bytes_[i] >> 4] || text[2 * i + 1] != kHexDigits[bytes_[i] & 15]) return false;
  }
  return true;
}

bool operator==(const NodeHash& a, const NodeHash& b) {
  // Whether a text packs depends on the text alone: equal texts are kept alike.
  if (a.packed_ != b.packed_) return false;
  if (a.packed_) return a.bytes_ == b.bytes_;
  const std::string empty;
  return (a.other_ ? *a.other_ : empty) == (b.other_ ? *b.other_ : empty);
}

// The prefix holds characters that are not lowercase hex digits, so this hash is kept as plain
// text and cannot match a packed one.
CDiskNodeData::CDiskNodeData(const std::string& name_value)
    : modified(LocalTimeNow()), name(name_value), hash("BAD_HASH:" + name_value) {
  SetDisplayNames(Content::DecodeUtf8(name));
}

CDiskNodeData::CDiskNodeData(const sarvel::core::detail::directory_contents_item& item, const std::string& name_value)
    : name(name_value) {
  // Sets isDirectory, which SetDisplayNames reads: a folder named "v1.2" must keep its whole name
  // as the stem.
  Update(item);
  SetDisplayNames(Content::DecodeUtf8(name));
}

void LogDeletedNode(const CDiskNodeData& node) {
  Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" +
                           Logging::EscapeControlCharacters(node.name) + "\"");
}

void CDiskNodeData::Update(const sarvel::core::detail::directory_contents_item& item) {
  // Makes the next ApplyFolderContent for a folder count as a first load, which is announced even
  // when it changes nothing.
  isContentLoaded = false;
  isDirectory = item.type == 1;
  specialKind = 0;
  hash = item.sha256;
  mediaType = sarvel::core::detail::media_type_of(item);
  size = static_cast<std::int64_t>(item.size);
  isSynchronized = Content::IsSynchronizedItem(item);
  isPublished = item.published != 0;
  isPlaceholder = false;
  modified = item.modified;
  operationState = NodeStateIdle;
}

// A placeholder equals no item, so the first listing that names it turns it into an ordinary node
// through Update. The item's type is not compared here; ApplyFolderContent checks it before.
bool CDiskNodeData::IsSameAs(const sarvel::core::detail::directory_contents_item& item) const {
  return isSynchronized == Content::IsSynchronizedItem(item) && isPublished == (item.published != 0) && !isPlaceholder &&
         hash == item.sha256 && size == static_cast<std::int64_t>(item.size) && modified == item.modified;
}

void CDiskNodeData::SetName(const std::string& value) {
  if (!value.empty()) name = value;
  SetDisplayNames(Content::DecodeUtf8(name));
}

void CDiskNodeData::SetDisplayNames(std::wstring display) {
  displayName = std::move(display);
  // "photo.tar.gz" has its last dot at 9, giving the stem "photo.tar" and the extension "gz".
  const std::size_t dot = displayName.rfind(L'.');
  const bool extension = !isDirectory && dot != std::wstring::npos;
  displayStemLength = static_cast<std::uint32_t>(extension ? dot : displayName.size());
}

std::wstring CDiskNodeData::GetDisplayExtension() const {
  // The + 1 steps over the dot. For "name." it equals the length, where substr returns an empty
  // text.
  return HasDisplayExtension() ? displayName.substr(displayStemLength + 1) : std::wstring();
}

std::wstring CDiskNodeData::GetDisplayName() const {
  return Settings::SettingsManager::Instance().Advanced.HideExtensions.Get() ? GetDisplayStem() : displayName;
}

std::string CDiskNodeData::GetTypeName() const {
  if (isDirectory) {
    if (specialKind == 1) return "PHOTOSTREAM_DIR";
    if (specialKind == 2) return "SCREENSHOTS_DIR";
    return "DIR";
  }
  return mediaType.empty() ? "NONE" : mediaType;
}

bool CDiskNodeData::IsBusy() const { return operationState == 5 || operationState == 6 || operationState == 7; }

boost::optional<std::string> CDiskNodeData::GetPath() const { return GetPathFromParent(owner.lock()); }

// Walks up without recursion: a hostile listing can nest folders thousands deep.
boost::optional<std::string> CDiskNodeData::GetPathFromParent(const boost::shared_ptr<Node>& node) const {
  if (!node) return boost::none;
  std::vector<const Node*> chain;
  DiskNodePtr current = node;
  for (;;) {
    DiskNodePtr up = current->parent.lock();
    if (!up) {
      // A topmost node with a name is one taken out of the tree; the root is known by its empty
      // name.
      if (!current->data.name.empty()) return boost::none;
      break;
    }
    chain.push_back(current.get());
    current = std::move(up);
  }
  // One allocation for the whole path: joining level by level would copy it once per level.
  std::size_t length = 0;
  // Counts a separator for each level, one more than needed: "docs/a.txt" reserves 11 and uses 10.
  for (const Node* level : chain) length += level->data.name.size() + 1;
  std::string path;
  path.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += (*it)->data.name;
  }
  return path;
}

boost::optional<std::string> GetNodePath(const DiskNodePtr& node) {
  if (!node) return boost::none;
  return node->data.GetPathFromParent(node);
}

bool CompareNamesLogical(const CDiskNodeData& a, const CDiskNodeData& b) {
  const int logical = Util::CompareLogical(a.displayName, b.displayName);
  if (logical != 0) return logical < 0;
  return a.displayName.compare(b.displayName) < 0;
}

}  // namespace Uploader

Uploader::DiskNodePtr CreateRootNode() { return boost::make_shared<CDiskTreeNode>(Uploader::CDiskNodeData(std::string())); }

std::string DescribeNode(const Uploader::DiskNodePtr& node) {
  if (!node) return "<EMPTY NODE>";
  if (const auto path = Uploader::GetNodePath(node)) return *path;
  return "<DELETED \"" + node->data.name + "\">";
}
