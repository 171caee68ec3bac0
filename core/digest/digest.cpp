/*
 * Computes a content digest and moves it to and from a byte stream. digest_build_sink hashes
 * written bytes into frames and whole-content values, digest_stream_source turns a digest into
 * bytes, and digest_stream_sink parses such bytes back. The stream holds the block size as a
 * varint, then 20 bytes per frame in offset order, then the MD5 and SHA-256. Frame offsets are not
 * stored: both sinks derive them from the number of frames already added, so the target digest
 * must start without frames. The whole-content values are set when a sink is closed.
 */
#include "core/digest/digest.hpp"
#include "core/digest/varint.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/util/errors.hpp"
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

namespace {

std::uint32_t read_le32(const char* p) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(p);
  // The top byte is widened first because shifting a promoted int into bit 31 would not fit; bytes
  // 78 56 34 12 give 0x12345678.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}

void append_le32(std::string& out, std::uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}

md5_hash md5_of_empty() { return md5_of_data("", 0); }

sha256_hash sha256_of_empty() {
  sha256_hasher h;
  h.reset();
  return h.final();
}

}  // namespace

digest::digest(std::uint32_t block_size_, std::uint64_t size_) : block_size(block_size_), size(size_) {}

digest::digest(const sha256_hash& sha256_, std::uint64_t size_)
    : block_size(0), sha256(sha256_), size(size_) {}

std::uint64_t digest::serialized_size() const {
  // A frame takes 20 bytes (16 of MD5, 4 of weak sum) and the trailer 48 (16 of MD5, 32 of
  // SHA-256). Without frames digest_stream_source writes the block size alone, hence the 0.
  return varint_size(block_size) + 20 * std::uint64_t(frames.size()) + (frames.empty() ? 0 : 48);
}

bool digest::has_frame(const md5_hash& md5_, std::uint64_t offset) const {
  auto range = frames.equal_range(md5_);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.offset == offset) return true;
  return false;
}

void digest::add_frame(const md5_hash& md5_, std::uint64_t offset, std::uint32_t weak_sum) {
  frames.emplace(md5_, frame{offset, weak_sum});
  weak_sums.insert(weak_sum);
}

// Up to 2000 bytes the content is one frame. Up to 4000000 the frame count is fixed first, so that
// a frame stays within 2000 bytes: 5000 gives m = 3 and a block of 1667. Above that, count and
// length both stay near the square root: 9000000 gives 3000 frames of 3000.
std::uint32_t digest_block_size(std::uint64_t n) {
  if (n <= 2000) return static_cast<std::uint32_t>(n);
  if (n <= 4000000) {
    const std::uint32_t m = (static_cast<std::uint32_t>(n) + 1999) / 2000;
    return static_cast<std::uint32_t>((n + m - 1) / m);
  }
  const std::uint64_t m = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  return static_cast<std::uint32_t>((n + m - 1) / m);
}

std::uint64_t digest_serialized_size(std::uint64_t n) {
  const std::uint32_t b = digest_block_size(n);
  // Empty content has block size 0 but still one frame, as digest_build_sink::close() makes it.
  // For 5000 bytes f is 3, so 60 + 48 bytes follow the varint.
  const std::uint64_t f = b ? (n + b - 1) / b : 1;
  return varint_size(b) + 20 * f + 48;
}

std::uint64_t digest_find_block(const digest& reference, const md5_hash& md5,
                                std::uint32_t weak_sum, const std::uint64_t* hint) {
  std::uint64_t best = no_frame;
  std::uint64_t best_distance = 0;
  auto range = reference.frames.equal_range(md5);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.weak_sum != weak_sum) continue;
    const std::uint64_t o = it->second.offset;
    if (!hint) return o;
    const std::uint64_t distance = o > *hint ? o - *hint : *hint - o;
    // The no_frame test lets the first match in whatever its distance; on a tie the one found
    // earlier stays. With hint 5000 and offsets 0, 4000 and 8000 the result is 4000.
    if (best == no_frame || distance < best_distance) {
      best = o;
      best_distance = distance;
    }
  }
  return best;
}

// ---- builder

digest_build_sink::digest_build_sink(const digest_ptr& target, const digest_hook& hook)
    : digest_(target), hook_(hook) {}

std::streamsize digest_build_sink::write(const char* s, std::streamsize n) {
  if (closed_ || !digest_) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s);
  std::uint64_t left = static_cast<std::uint64_t>(n);
  while (left > 0) {
    if (in_frame_ == 0) {
      frame_md5_.reset();
      frame_sum_.reset();
      if (digest_->frames.empty() && total_ == 0) {
        content_md5_.reset();
        content_sha256_.reset();
      }
    }
    const std::uint32_t room = digest_->block_size - in_frame_;
    // A digest made for empty content has no frame length: take the bytes as
    // one growing frame rather than looping forever.
    const std::uint64_t take = room == 0 ? left : std::min<std::uint64_t>(left, room);
    const auto chunk = static_cast<std::size_t>(take);
    content_md5_.update(p, chunk);
    content_sha256_.update(p, chunk);
    frame_md5_.update(p, chunk);
    frame_sum_.update(p, static_cast<std::uint32_t>(chunk));
    total_ += take;
    p += chunk;
    left -= take;
    // With a block size of 4, six bytes fill one frame here and leave in_frame_ at 2; close() then
    // stores those two as a short last frame.
    if (room != 0 && take == room) {
      end_frame();
    } else {
      in_frame_ += static_cast<std::uint32_t>(take);
    }
  }
  if (hook_ && *hook_) (*hook_)();
  return n;
}

void digest_build_sink::end_frame() {
  // Must be computed before add_frame raises the frame count.
  const std::uint64_t offset = std::uint64_t(digest_->frames.size()) * digest_->block_size;
  digest_->add_frame(frame_md5_.final(), offset, frame_sum_.value());
  in_frame_ = 0;
}

void digest_build_sink::close() {
  if (closed_ || !digest_) return;
  closed_ = true;
  if (total_ == 0) {
    content_md5_.reset();
    content_sha256_.reset();
  }
  if (in_frame_ > 0) {
    end_frame();
  } else if (digest_->frames.empty()) {
    frame_md5_.reset();
    frame_sum_.reset();
    end_frame();
  }
  digest_->md5 = content_md5_.final();
  digest_->sha256 = content_sha256_.final();
  digest_->size = total_;
  digest_.reset();
}

// ---- writer

digest_stream_source::digest_stream_source(const digest_ptr& source) : digest_(source) {
  frame_set.reserve(source->frames.size());
  for (const auto& f : source->frames) frame_set.push_back({f.second.offset, f.first, f.second.weak_sum});
  // The map has no useful order, and the reader derives offsets from position, so this sort is
  // what keeps them right.
  std::sort(frame_set.begin(), frame_set.end(),
            [](const frame_record& a, const frame_record& b) { return a.offset > b.offset; });
  write_varint(buffer_, source->block_size);
}

std::streamsize digest_stream_source::read(char* s, std::streamsize n) {
  std::streamsize produced = 0;
  while (produced < n) {
    if (read_pos_ == buffer_.size()) {
      if (frame_set.empty()) break;
      buffer_.clear();
      read_pos_ = 0;
      const frame_record& f = frame_set.back();
      buffer_.append(reinterpret_cast<const char*>(f.md5.data()), 16);
      append_le32(buffer_, f.weak_sum);
      frame_set.pop_back();
      // The trailer travels with the last frame, so an empty frame_set with a drained buffer_
      // means the end, reported as -1.
      if (frame_set.empty()) {
        buffer_.append(reinterpret_cast<const char*>(digest_->md5.data()), 16);
        buffer_.append(reinterpret_cast<const char*>(digest_->sha256.data()), 32);
      }
    }
    const std::size_t take =
        std::min<std::size_t>(buffer_.size() - read_pos_, static_cast<std::size_t>(n - produced));
    std::memcpy(s + produced, buffer_.data() + read_pos_, take);
    read_pos_ += take;
    produced += take;
  }
  return produced ? produced : -1;
}

// ---- reader

digest_stream_sink::digest_stream_sink(const digest_ptr& target) : digest_(target) {}

void digest_stream_sink::fail() {
  failed_ = true;
  digest_.reset();
  throw invalid_error();
}

std::streamsize digest_stream_sink::write(const char* s, std::streamsize n) {
  if (failed_ || closed_ || !digest_) fail();
  if (n > 0) wrote_ = true;
  buffer_.append(s, static_cast<std::size_t>(n));
  std::size_t pos = 0;
  if (trailer_length_ == 0) {
    std::uint64_t block = 0;
    const auto* b = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    // A result of 0 means the varint is still incomplete, and the bytes stay in buffer_ for the
    // next write. Five bytes can carry more than 32 bits, hence the range test.
    const int used = read_varint(b, b + buffer_.size(), block, 5);
    if (used < 0 || block > 0xFFFFFFFFu) fail();
    if (used == 0) return n;
    digest_->block_size = static_cast<std::uint32_t>(block);
    pos = static_cast<std::size_t>(used);
    static const sha256_hash zero;
    // A target whose SHA-256 is already set, as by the second digest constructor, expects the MD5
    // alone after the frames; otherwise the trailer is the 48 bytes that digest_stream_source
    // writes.
    trailer_length_ = std::memcmp(digest_->sha256.data(), zero.data(), 32) != 0 ? 16 : 48;
  }
  // The stream carries no frame count, so a frame is taken only when a whole trailer would still
  // remain behind it. With a 48-byte trailer, 88 bytes give two frames: 88, 68, 48.
  while (buffer_.size() - pos >= trailer_length_ + 20) {
    md5_hash md5;
    std::memcpy(md5.data(), buffer_.data() + pos, 16);
    const std::uint32_t weak = read_le32(buffer_.data() + pos + 16);
    digest_->add_frame(md5, std::uint64_t(digest_->frames.size()) * digest_->block_size, weak);
    pos += 20;
  }
  buffer_.erase(0, pos);
  return n;
}

void digest_stream_sink::close() {
  if (closed_) return;
  if (failed_ || !digest_) fail();
  closed_ = true;
  if (trailer_length_ != 0) {
    // Leftover bytes short of a frame would otherwise be taken as the trailer.
    if (buffer_.size() != trailer_length_) fail();
    std::memcpy(digest_->md5.data(), buffer_.data(), 16);
    if (trailer_length_ == 48) std::memcpy(digest_->sha256.data(), buffer_.data() + 16, 32);
    return;
  }
  // No bytes at all are accepted for a target of size 0 and yield the digest of empty content; a
  // cut-off varint has set wrote_ and fails.
  if (!wrote_ && buffer_.empty() && digest_->size == 0) {
    digest_->block_size = 0;
    digest_->frames.clear();
    digest_->weak_sums.clear();
    digest_->add_frame(md5_of_empty(), 0, 0);
    digest_->md5 = md5_of_empty();
    digest_->sha256 = sha256_of_empty();
    return;
  }
  fail();
}

}  // namespace sarvel::core::detail
