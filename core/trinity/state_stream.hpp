#pragma once
// The byte layout of the trinity state stream: varints, strings, the record of
// one entry (synced part, remote part, optional fields, modified time) and the
// frame trailer, with a reader that tells "need more input" from "damaged".
#include "core/trinity/trinity_item.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

// Longest path, trailer text or optional field a reader accepts.
constexpr std::uint32_t state_string_limit = 102400;
// Records carry the modified time from this version on.
constexpr int state_format_version = 1;

enum class stream_status { ok, incomplete, damaged };

class stream_writer {
public:
  explicit stream_writer(std::vector<char>& out) : out_(out) {}
  void varint32(std::uint32_t v) { varint64(v); }
  void varint64(std::uint64_t v);
  void svarint64(std::int64_t v);
  void text(const std::string& s);
  void bytes(const void* data, std::size_t n);
  std::vector<char>& buffer() { return out_; }

private:
  std::vector<char>& out_;
};

// Reads from a block of bytes. A varint longer than its type allows and a
// string longer than the limit are damage, not input to cut or wrap.
class stream_reader {
public:
  stream_reader(const char* data, std::size_t size) : begin_(data), pos_(data), end_(data + size) {}
  stream_status varint32(std::uint32_t& v);
  stream_status varint64(std::uint64_t& v);
  stream_status svarint64(std::int64_t& v);
  stream_status text(std::string& s, std::uint32_t limit = state_string_limit);
  stream_status bytes(void* data, std::size_t n);
  std::size_t consumed() const { return static_cast<std::size_t>(pos_ - begin_); }

private:
  stream_status varint(std::uint64_t& v, unsigned max_bytes);
  const char* begin_;
  const char* pos_;
  const char* end_;
};

// Record kinds of the stream.
enum state_record_kind : std::uint32_t {
  record_remote_only = 0,
  record_remote_same_as_synced = 1,
  record_synced_only = 2,
  record_synced_and_remote = 3,
  record_removal = 4,
};

// The header word of the remote part (also the cloud index's flag encoding).
std::uint32_t remote_header_of(const item_kind_word& kind);
// Kind and flag set from a header word, before the per-kind additions.
item_kind_word remote_kind_of_header(std::uint32_t header);

std::int64_t modified_to_stream(const boost::posix_time::ptime& t);
boost::posix_time::ptime modified_from_stream(std::int64_t v);

// Appends the entry's record; false (nothing written) when it has neither a
// remote view nor a synced record.
bool write_state_record(std::vector<char>& out, const std::string& path_text, const trinity_item& item,
                        int format_version);
void write_removal_record(std::vector<char>& out, const std::string& path_text);
// The end marker and the version tag: what the frame digest covers after the records.
void write_frame_trailer_text(std::vector<char>& out, const std::string& version_tag);

// One record after its path: kind, parts and the time. A record kind above 4
// and a negative synced kind are damage.
stream_status read_state_record_body(stream_reader& in, int format_version, std::uint32_t& kind, trinity_item& item);

// Whole texts of digits compare as numbers (so "100" follows "99"); anything
// else compares bytewise. Same order as bytewise for equal lengths.
int compare_revisions(const std::string& a, const std::string& b);
inline bool revision_less(const std::string& a, const std::string& b) { return compare_revisions(a, b) < 0; }

}  // namespace sarvel::core::detail
