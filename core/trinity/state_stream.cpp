/*
 * Converts index items to and from the byte records of the state stream. Writers append to a
 * caller's vector; readers move a position through a buffer and report ok, incomplete or damaged.
 * A record is its path text, a kind number, then the synced part, the remote part and the modified
 * time as far as the kind and format call for them. Nothing in the bytes names these fields, so
 * each state_read function must take them in exactly the order and width its state_write
 * counterpart used. The record reader begins after the path, which its caller has to consume
 * first.
 */
#include "core/trinity/state_stream.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstring>

namespace sarvel::core::detail {

namespace {

// Header bit of the remote part to flag bit of the kind word.
struct state_header_pair {
  std::uint32_t header_bit;
  unsigned flag_bit;
};
// The two low header bits hold the kind, so the flags start at 0x4. Flags 3 to 10 come first and
// flags 0 to 2 follow from 0x400: flag 3 becomes 0x4, flag 0 becomes 0x400.
constexpr state_header_pair state_header_pairs[] = {
    {0x4, 3},   {0x8, 4},   {0x10, 5},  {0x20, 6},  {0x40, 7},   {0x80, 8},
    {0x100, 9}, {0x200, 10}, {0x400, 0}, {0x800, 1}, {0x1000, 2},
};

const boost::posix_time::ptime state_epoch(boost::gregorian::date(1970, 1, 1));

bool state_all_zero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The fields have fixed lengths and no presence mark. The reader has to pass the same md5 and sha
// choice, or all that follows is misaligned.
void state_write_digests(stream_writer& w, const digests_ptr& d, bool md5, bool sha) {
  const md5_hash m = d.md5();
  const sha256_hash s = d.sha256();
  if (md5) w.bytes(m.data(), md5_hash::size());
  if (sha) w.bytes(s.data(), sha256_hash::size());
}

// A list of tag and text pairs closed by tag 0. With no cloud name the list is that single 0,
// which must still be written because the reader loops until it meets it.
void state_write_optional(stream_writer& w, const remote_identity& id) {
  if (!id.cloud_name.empty()) {
    w.varint32(1);
    w.text(id.cloud_name);
  }
  w.varint32(0);
}

void state_write_synced(stream_writer& w, const trinity_item::synced_item& s) {
  const file_record& r = s.record;
  w.varint32(r.kind_word.word());
  w.varint32(r.id.volume_serial);
  w.varint32(r.id.index_low);
  w.varint32(r.id.index_high);
  w.varint64(r.write_time);
  w.varint64(r.size);
  w.bytes(s.identity.file_key.data(), md5_hash::size());
  const std::uint32_t kind = r.kind_word.kind();
  if (kind == item_kind_word::kind_file) state_write_digests(w, s.digests, true, true);
  if (kind == item_kind_word::kind_link) state_write_digests(w, s.digests, false, true);
  state_write_optional(w, s.identity);
}

void state_write_remote(stream_writer& w, const trinity_item::remote_item& r) {
  w.varint32(remote_header_of(r.kind));
  w.bytes(r.identity.file_key.data(), md5_hash::size());
  const std::uint32_t kind = r.kind.kind() & 3u;
  if (kind == item_kind_word::kind_file) {
    w.varint64(r.size);
    state_write_digests(w, r.digests, true, true);
  } else if (kind == item_kind_word::kind_link) {
    w.varint32(r.kind.flags());
    state_write_digests(w, r.digests, false, true);
  }
  state_write_optional(w, r.identity);
}

// Leaves the enclosing function with the first status that is not ok, so it fits only functions
// returning stream_status. Fields read before the failure stay consumed.
#define STATE_READ(call)                                      \
  do {                                                        \
    stream_status state_read_status_ = (call);                \
    if (state_read_status_ != stream_status::ok) return state_read_status_; \
  } while (0)

stream_status state_read_digests(stream_reader& in, digests_ptr& d, bool md5, bool sha) {
  content_digests values;
  if (md5) STATE_READ(in.bytes(values.md5.data(), md5_hash::size()));
  if (sha) STATE_READ(in.bytes(values.sha256.data(), sha256_hash::size()));
  // Digests written as zeros were absent.
  if (state_all_zero(values.md5.data(), md5_hash::size()) && state_all_zero(values.sha256.data(), sha256_hash::size()))
    d.reset();
  else
    d.assign(values);
  return stream_status::ok;
}

// Each tag is followed by a text, so an unknown tag can be read over and dropped without losing
// the position. If tag 1 comes twice, the later name wins.
stream_status state_read_optional(stream_reader& in, remote_identity& id) {
  for (;;) {
    std::uint32_t tag = 0;
    STATE_READ(in.varint32(tag));
    if (tag == 0) return stream_status::ok;
    std::string value;
    STATE_READ(in.text(value));
    if (tag == 1) id.cloud_name = value;
  }
}

stream_status state_read_synced(stream_reader& in, trinity_item::synced_item& s) {
  std::uint32_t word = 0;
  STATE_READ(in.varint32(word));
  // The kind is a signed three-bit field: 4 to 7 are negative.
  if (word & 4u) return stream_status::damaged;
  file_record& r = s.record;
  r.kind_word = item_kind_word(word);
  STATE_READ(in.varint32(r.id.volume_serial));
  STATE_READ(in.varint32(r.id.index_low));
  STATE_READ(in.varint32(r.id.index_high));
  STATE_READ(in.varint64(r.write_time));
  STATE_READ(in.varint64(r.size));
  // Only the write time is stored; the other two times are filled from it.
  r.change_time = r.access_time = r.write_time;
  STATE_READ(in.bytes(s.identity.file_key.data(), md5_hash::size()));
  const std::uint32_t kind = word & 7u;
  if (kind == item_kind_word::kind_file) STATE_READ(state_read_digests(in, s.digests, true, true));
  if (kind == item_kind_word::kind_link) STATE_READ(state_read_digests(in, s.digests, false, true));
  return state_read_optional(in, s.identity);
}

stream_status state_read_remote(stream_reader& in, trinity_item::remote_item& r) {
  std::uint32_t header = 0;
  STATE_READ(in.varint32(header));
  r.kind = remote_kind_of_header(header);
  STATE_READ(in.bytes(r.identity.file_key.data(), md5_hash::size()));
  const std::uint32_t kind = header & 3u;
  if (kind == item_kind_word::kind_file) {
    STATE_READ(in.varint64(r.size));
    STATE_READ(state_read_digests(in, r.digests, true, true));
    // Files get flag 1 and directories flag 2 whatever the header said. A link instead has all its
    // flags replaced by the separate word that state_write_remote stores for it.
    r.kind.set_flag(1, true);
  } else if (kind == item_kind_word::kind_link) {
    std::uint32_t flags = 0;
    STATE_READ(in.varint32(flags));
    r.kind.assign(kind, flags);
    STATE_READ(state_read_digests(in, r.digests, false, true));
  } else if (kind == item_kind_word::kind_directory) {
    r.kind.set_flag(2, true);
  }
  return state_read_optional(in, r.identity);
}

}  // namespace

// Seven bits per byte, lowest group first, with the high bit set on all but the last byte. 300 is
// 0x12C: the low group 0x2C goes out as 0xAC, then 2 as 0x02.
void stream_writer::varint64(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

// There is no zigzag step, so small negative values take the full ten bytes: -1 becomes nine bytes
// of 0xFF and a last 0x7F. The count limit ends the loop for them, since the shifted value stays
// at -1 and never reaches 0.
void stream_writer::svarint64(std::int64_t v) {
  for (int count = 0;; ++count) {
    const char group = static_cast<char>(v & 0x7F);
    v >>= 7;  // arithmetic: a negative value never runs out of set bits
    if (v == 0 || count == 9) {
      out_.push_back(group);
      return;
    }
    out_.push_back(static_cast<char>(group | 0x80));
  }
}

void stream_writer::text(const std::string& s) {
  varint32(static_cast<std::uint32_t>(s.size()));
  bytes(s.data(), s.size());
}

void stream_writer::bytes(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  out_.insert(out_.end(), p, p + n);
}

// The position and the result change only on success, so an incomplete number can be read again
// from its first byte once more input is there. The length test comes before the end test:
// max_bytes bytes that all have the high bit set are damaged, even when the buffer ends right
// there.
stream_status stream_reader::varint(std::uint64_t& v, unsigned max_bytes) {
  std::uint64_t value = 0;
  const char* p = pos_;
  for (unsigned i = 0;; ++i) {
    if (i == max_bytes) return stream_status::damaged;
    if (p == end_) return stream_status::incomplete;
    const auto byte = static_cast<unsigned char>(*p++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
  }
  pos_ = p;
  v = value;
  return stream_status::ok;
}

// Five groups can carry 35 bits; the cast drops those above 32.
stream_status stream_reader::varint32(std::uint32_t& v) {
  std::uint64_t wide = 0;
  stream_status s = varint(wide, 5);
  if (s == stream_status::ok) v = static_cast<std::uint32_t>(wide);
  return s;
}

stream_status stream_reader::varint64(std::uint64_t& v) { return varint(v, 10); }

stream_status stream_reader::svarint64(std::int64_t& v) {
  std::uint64_t wide = 0;
  stream_status s = varint(wide, 10);
  if (s == stream_status::ok) v = static_cast<std::int64_t>(wide);
  return s;
}

// The limit is tested before the available bytes, so an excessive count is damage at once rather
// than a wait for more input. If the text itself is short, the position goes back before the
// count, and a later attempt reads both again.
stream_status stream_reader::text(std::string& s, std::uint32_t limit) {
  const char* start = pos_;
  std::uint32_t count = 0;
  STATE_READ(varint32(count));
  if (count > limit) return stream_status::damaged;
  if (static_cast<std::size_t>(end_ - pos_) < count) {
    pos_ = start;
    return stream_status::incomplete;
  }
  s.assign(pos_, count);
  pos_ += count;
  return stream_status::ok;
}

stream_status stream_reader::bytes(void* data, std::size_t n) {
  if (static_cast<std::size_t>(end_ - pos_) < n) return stream_status::incomplete;
  std::memcpy(data, pos_, n);
  pos_ += n;
  return stream_status::ok;
}

std::uint32_t remote_header_of(const item_kind_word& kind) {
  std::uint32_t header = kind.kind() & 3u;
  for (const state_header_pair& pair : state_header_pairs)
    if (kind.flag(pair.flag_bit)) header |= pair.header_bit;
  // Flags 6 and 7 bring the bit of flag 5 with them. Kind 1 with flag 6 gives 0x1 + 0x20 + 0x10 =
  // 0x31; remote_kind_of_header takes the extra bit off again.
  if (kind.flag(6) || kind.flag(7)) header |= 0x10;
  return header;
}

item_kind_word remote_kind_of_header(std::uint32_t header) {
  item_kind_word kind;
  std::uint32_t flags = 0;
  for (const state_header_pair& pair : state_header_pairs) {
    if (header & pair.header_bit) flags |= 1u << pair.flag_bit;
    // A second group of header bits, 11 places higher, maps to flags 11 to 21. remote_header_of
    // writes only the lower group.
    if (header & (pair.header_bit << 11)) flags |= 1u << (pair.flag_bit + 11);
  }
  // Next to flag 6 or 7, bit 0x10 is just their companion, so 0x31 decodes to kind 1 with flag 6
  // alone. Without 0x10 the two exclude each other and flag 6 is kept.
  if ((header & 0x10) && (header & (0x20 | 0x40)))
    flags &= ~(1u << 5);
  else if ((header & 0x20) && (header & 0x40))
    flags &= ~(1u << 7);
  kind.assign(header & 3u, flags);
  return kind;
}

// Microseconds since 1970, with -2 and -1 reserved for the two special values that have no
// distance from the epoch. One second after it is stored as 1000000.
std::int64_t modified_to_stream(const boost::posix_time::ptime& t) {
  if (t.is_not_a_date_time()) return -2;
  if (t.is_neg_infinity()) return -1;
  return (t - state_epoch).total_microseconds();
}

boost::posix_time::ptime modified_from_stream(std::int64_t v) {
  if (v == -2) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  if (v == -1) return boost::posix_time::ptime(boost::posix_time::neg_infin);
  return state_epoch + boost::posix_time::microseconds(v);
}

// The kind follows from which sides exist. A marker stores no remote part, because it means the
// remote side equals the synced one. An item with no synced part and no real remote part has no
// record: the result is false and out is untouched, as the kind is settled before the first byte
// is written.
bool write_state_record(std::vector<char>& out, const std::string& path_text, const trinity_item& item,
                        int format_version) {
  std::uint32_t kind;
  if (item.remote.is_real() && !item.synced)
    kind = record_remote_only;
  else if (item.remote.is_marker() && item.synced)
    kind = record_remote_same_as_synced;
  else if (item.synced && item.remote.is_null())
    kind = record_synced_only;
  else if (item.synced && item.remote.is_real())
    kind = record_synced_and_remote;
  else
    return false;
  stream_writer w(out);
  w.text(path_text);
  w.varint32(kind);
  if (kind != record_remote_only) state_write_synced(w, *item.synced);
  if (kind == record_remote_only || kind == record_synced_and_remote) state_write_remote(w, *item.remote.real());
  if (format_version == state_format_version) w.svarint64(modified_to_stream(item.modified));
  return true;
}

void write_removal_record(std::vector<char>& out, const std::string& path_text) {
  stream_writer w(out);
  w.text(path_text);
  w.varint32(record_removal);
}

// A zero-length text stands where a record would have its path, followed by the version tag.
void write_frame_trailer_text(std::vector<char>& out, const std::string& version_tag) {
  stream_writer w(out);
  w.text(std::string());
  w.text(version_tag);
}

// The item is filled step by step, so after a status other than ok it may already hold its synced
// part and should not be used. Incomplete does not rewind to the kind either; a new attempt has to
// start from a position the caller kept. A removal leaves the item as it was.
stream_status read_state_record_body(stream_reader& in, int format_version, std::uint32_t& kind, trinity_item& item) {
  STATE_READ(in.varint32(kind));
  if (kind > record_removal) return stream_status::damaged;
  if (kind == record_removal) return stream_status::ok;
  if (kind != record_remote_only) {
    trinity_item::synced_item synced;
    STATE_READ(state_read_synced(in, synced));
    item.synced.reset(new trinity_item::synced_item(synced));
  }
  if (kind == record_remote_same_as_synced) item.remote.set_marker();
  if (kind == record_remote_only || kind == record_synced_and_remote) {
    trinity_item::remote_item remote;
    STATE_READ(state_read_remote(in, remote));
    item.remote.assign(remote);
  }
  if (format_version == state_format_version) {
    std::int64_t t = 0;
    STATE_READ(in.svarint64(t));
    item.modified = modified_from_stream(t);
  } else {
    item.modified = boost::posix_time::ptime(boost::posix_time::neg_infin);
  }
  return stream_status::ok;
}

// Digit strings of different length are ordered by length, which matches their numeric order
// without leading zeros: "9" comes before "10", though plain text order says otherwise. All other
// pairs, including those with an empty string, compare as text.
int compare_revisions(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (digits(a) && digits(b) && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

}  // namespace sarvel::core::detail
#undef STATE_READ
