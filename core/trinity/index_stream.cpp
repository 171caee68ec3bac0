/*
 * Turns the body of a cloud index answer, arriving in pieces of any size, into queue entries.
 * write() buffers the bytes and runs parse_one() until no whole record is left; parsed records
 * reach the shared queue as removals, as single items or, for a whole index, as children of their
 * parent folder's listing. Paths are normalized on the way in, so queue keys match however the
 * slashes were written. Entries appear while the body is still coming, and only finish() gives the
 * final value of complete.
 */
#include "core/trinity/index_stream.hpp"

#include "core/util/hash.hpp"

#include <utility>

namespace sarvel::core::detail {

namespace {

// Cuts at the last '/': "a/b/c" gives "a/b" and "c", while "c" alone gets an empty parent, which
// is the key of the top listing.
std::pair<std::string, std::string> index_split_path(const std::string& p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {std::string(), p};
  return {p.substr(0, slash), p.substr(slash + 1)};
}

}  // namespace

std::string normalize_cloud_path(const std::string& p) {
  bool normal = p.empty() || (p.front() != '/' && p.back() != '/' && p.find("//") == std::string::npos);
  if (normal) return p;
  std::string out;
  std::size_t pos = 0;
  // Empty pieces are skipped, so "/a//b/" gives "a/b" and "/" gives an empty path.
  while (pos <= p.size()) {
    std::size_t slash = p.find('/', pos);
    if (slash == std::string::npos) slash = p.size();
    if (slash > pos) {
      if (!out.empty()) out += '/';
      out.append(p, pos, slash - pos);
    }
    pos = slash + 1;
  }
  return out;
}

boost::optional<std::uint32_t> parse_item_count(const std::string& text) {
  // Ten digits cannot overflow the 64-bit sum, so the range test below sees the true value:
  // 4294967295 passes, 4294967296 gives none.
  if (text.empty() || text.size() > 10) return boost::none;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return boost::none;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return boost::none;
  return static_cast<std::uint32_t>(value);
}

void index_entry_queue::add_removal(const std::string& path, const std::string& text) {
  index_entry e;
  e.path = normalize_cloud_path(path);
  e.kind = index_entry::removal;
  e.text = text;
  // The pair builds its key first, so e.path is copied before the entry is moved from.
  removals_.emplace(e.path, std::move(e));
}

void index_entry_queue::add_item(const std::string& path, const trinity_item::remote_item& item) {
  index_entry e;
  e.path = normalize_cloud_path(path);
  e.kind = index_entry::item;
  e.remote.reset(new trinity_item::remote_item(item));
  items_.emplace(e.path, std::move(e));
}

// Keeps at most one listing per path; a later call for the same path leaves the first text in
// place.
void index_entry_queue::ensure_listing(const std::string& path, const std::string& text) {
  const std::string p = normalize_cloud_path(path);
  auto range = items_.equal_range(p);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.kind == index_entry::listing) return;
  index_entry e;
  e.path = p;
  e.kind = index_entry::listing;
  e.text = text;
  e.children.reset(new std::map<std::string, trinity_item::remote_item>());
  items_.emplace(p, std::move(e));
}

void index_entry_queue::add_to_listing(const std::string& path, const trinity_item::remote_item& item) {
  const std::string p = normalize_cloud_path(path);
  const auto parts = index_split_path(p);
  ensure_listing(parts.first, item.identity.version_tag);
  auto range = items_.equal_range(parts.first);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.kind == index_entry::listing) {
      it->second.children->emplace(parts.second, item);  // the first item of a name stays
      break;
    }
  // A folder gets a listing of its own at once, so it shows up in the queue even if no child ever
  // follows.
  if (item.kind.kind() == item_kind_word::kind_directory || item.kind.flag(2))
    ensure_listing(p, item.identity.version_tag);
}

// Needs a non-empty queue. pop() removes this same entry only if nothing was added in between,
// since a new removal or a smaller path would come first.
index_entry& index_entry_queue::front() {
  return removals_.empty() ? items_.begin()->second : removals_.begin()->second;
}

void index_entry_queue::pop() {
  if (!removals_.empty())
    removals_.erase(removals_.begin());
  else if (!items_.empty())
    items_.erase(items_.begin());
}

trinity_remote_sink::trinity_remote_sink(std::shared_ptr<index_entry_queue> queue, std::string etag,
                                         bool whole_index, boost::optional<std::uint32_t> expected)
    : queue_(std::move(queue)), etag_(std::move(etag)), whole_index_(whole_index), expected_(expected) {
  // Nothing announced is nothing to wait for; records that come anyway still spoil it at the end.
  if (expected_ && *expected_ == 0) queue_->complete = true;
}

std::size_t trinity_remote_sink::write(const char* bytes, std::size_t n) {
  // Later bytes are dropped but still reported as taken.
  if (stopped_ || damaged_) return n;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  stream_status s;
  while ((s = parse_one()) == stream_status::ok) {
  }
  if (s == stream_status::damaged) damaged_ = true;
  // Moves the unread tail only when it is the smaller part: with 70000 of 100000 bytes read, 30000
  // move; with 70000 of 200000, nothing does yet.
  if (pos_ > 65536 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return n;
}

void trinity_remote_sink::finish() {
  // Bytes left unread after a stop record do not count as a cut-off record.
  const bool inside_record = !stopped_ && pos_ != buffer_.size();
  queue_->complete = expected_ && records_ == *expected_ && !damaged_ && !stopped_early_ && !inside_record;
}

stream_status trinity_remote_sink::parse_one() {
  if (stopped_) return stream_status::incomplete;
  stream_reader in(buffer_.data() + pos_, buffer_.size() - pos_);
  std::uint32_t header = 0;
  stream_status s = in.varint32(header);
  if (s != stream_status::ok) return s;
  // The low two bits choose the layout: 0 is a removal with just a path, 1 a file with id,
  // digests, size and path, 2 a folder with id and path, 3 the stop.
  const std::uint32_t kind = header & 3u;
  if (kind == 3) {
    // Not a record: nothing more of the body is read.
    stopped_ = true;
    // With 5 records announced, a stop after 3 is early and one after 5 is not.
    stopped_early_ = !expected_ || records_ < *expected_;
    return stream_status::incomplete;
  }
  std::string id, path;
  content_digests digests;
  std::uint64_t size = 0;
  if (kind != 0 && (s = in.text(id)) != stream_status::ok) return s;
  if (kind == 1) {
    if ((s = in.bytes(digests.md5.data(), md5_hash::size())) != stream_status::ok) return s;
    if ((s = in.bytes(digests.sha256.data(), sha256_hash::size())) != stream_status::ok) return s;
    if ((s = in.varint64(size)) != stream_status::ok) return s;
  }
  if ((s = in.text(path)) != stream_status::ok) return s;
  // pos_ moves only once the whole record is read; any return above leaves it at the header, and
  // the next write() parses the record again from there.
  pos_ += in.consumed();
  ++records_;

  if (kind == 0) {
    // A whole index skips removals, yet they are already counted towards the announced number.
    if (!whole_index_) queue_->add_removal(path, etag_);
    return stream_status::ok;
  }
  item_kind_word mapped = remote_kind_of_header(header);
  std::uint32_t item_kind = kind;
  if ((header & 0x100) && (kind == 2 || size == 0)) item_kind = 0;
  // The flag keeps file or folder apart even when item_kind became 0: header 0x102 is a folder
  // with item_kind 0 and flag value 4.
  std::uint32_t flags = mapped.flags() | (kind == 1 ? 1u << 1 : 1u << 2);
  trinity_item::remote_item item;
  item.identity.file_key = md5_of_data(id.data(), id.size());
  item.identity.version_tag = etag_;
  item.kind.assign(item_kind, flags);
  if (kind == 1) {
    item.size = size;
    item.digests.assign(digests);
  }
  if (whole_index_)
    queue_->add_to_listing(path, item);
  else
    queue_->add_item(path, item);
  return stream_status::ok;
}

}  // namespace sarvel::core::detail
