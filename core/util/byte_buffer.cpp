/*
 * Moves bytes in records that either complete or are undone, and packs an item's kind and flags
 * into one 32-bit word. The output and input wrappers add up what a run of calls has moved; the
 * first short call takes all of it back and makes later calls return 0. The vector and deque
 * buffers supply the matching steps, and the deque loses its bytes only when its buffer is
 * destroyed.
 */
#include "core/util/byte_buffer.hpp"

#include <algorithm>
#include <iterator>

namespace sarvel::core::detail {

std::size_t byte_output::write(const char* data, std::size_t length) {
  if (failed_) return 0;
  const std::size_t stored = buffer_->write(data, length);
  // The total must include the torn piece before the check. After 4 bytes, a write that stores 5
  // of 8 shrinks the buffer by 9.
  total_ += static_cast<std::uint32_t>(stored);
  if (stored < length) {
    // Take back the whole record, not only the torn piece.
    failed_ = true;
    buffer_->shrink(total_);
  }
  return stored;
}

std::size_t byte_input::read(char* data, std::size_t length) {
  if (failed_) return 0;
  const std::size_t got = buffer_->read(data, length);
  total_ += static_cast<std::uint32_t>(got);
  if (got < length) {
    failed_ = true;
    buffer_->unread(total_);
  }
  // A short count is returned although those bytes were put back, so the caller must compare it
  // with the length asked for.
  return got;
}

std::size_t byte_output_vector<std::vector<char>>::buffer::write(const char* data, std::size_t length) {
  target_.insert(target_.end(), data, data + length);
  count_ += static_cast<std::uint32_t>(length);
  return length;
}

void byte_output_vector<std::vector<char>>::buffer::shrink(std::size_t n) {
  n = std::min(n, target_.size());
  target_.erase(target_.end() - static_cast<std::ptrdiff_t>(n), target_.end());
  // Both limits keep the subtractions from passing below zero.
  count_ -= static_cast<std::uint32_t>(std::min<std::size_t>(n, count_));
}

byte_input_vector<std::deque<char>>::buffer::~buffer() {
  // Erasing waits until here so that unread can simply move the position back. If everything was
  // unread, nothing is erased.
  const std::size_t end = std::min(position_, source_.size());
  if (end > start_)
    source_.erase(source_.begin() + static_cast<std::ptrdiff_t>(start_),
                  source_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::size_t byte_input_vector<std::deque<char>>::buffer::read(char* data, std::size_t size) {
  // Checked first, because the unsigned subtraction below would wrap.
  if (position_ >= source_.size()) return 0;
  const std::size_t n = std::min(size, source_.size() - position_);
  const auto from = source_.begin() + static_cast<std::ptrdiff_t>(position_);
  std::copy(from, from + static_cast<std::ptrdiff_t>(n), data);
  position_ += n;
  return n;
}

void byte_input_vector<std::deque<char>>::buffer::unread(std::size_t n) {
  position_ -= std::min(n, position_);
}

namespace {

// Bits 0 to 2 hold the kind, 3 to 24 the 22 flags, and 25 to 31 are carried along.
constexpr std::uint32_t kind_and_top_mask = 0xFE000007u;
constexpr std::uint32_t all_flags = 0x3FFFFFu;
constexpr std::uint32_t basic_flags = 0x7u;  // flags 0 to 2

std::uint32_t normalized(std::uint32_t word, std::uint32_t kept_flags) {
  std::uint32_t flags = (word >> 3) & all_flags & kept_flags;
  const std::uint32_t kind = word & 7u;
  // A file or a directory implies its own flag, set or not.
  if (kind == item_kind_word::kind_file) flags |= 1u << 1;
  if (kind == item_kind_word::kind_directory) flags |= 1u << 2;
  return (word & kind_and_top_mask) | (flags << 3);
}

}  // namespace

item_kind_word& item_kind_word::operator=(const item_kind_word& other) {
  if (this != &other) copy(other);
  return *this;
}

item_kind_word item_kind_word::from_attributes(std::uint32_t attributes) {
  constexpr std::uint32_t attribute_directory = 0x10;
  constexpr std::uint32_t attribute_reparse_point = 0x400;
  item_kind_word word;
  // The reparse bit is tested first, so 0x410, a directory that is also a reparse point, becomes a
  // link.
  if (attributes & attribute_reparse_point)
    word.assign(kind_link, 0);
  else if (attributes & attribute_directory)
    word.assign(kind_directory, 1u << kind_directory);
  else
    word.assign(kind_file, 1u << kind_file);
  return word;
}

void item_kind_word::assign(std::uint32_t kind, std::uint32_t flags) {
  // Clears the top seven bits, which set_flags keeps.
  word_ = ((flags << 3) & 0x1FFFFFFu) | (kind & 7u);
}

void item_kind_word::copy(const item_kind_word& other) { word_ = other.word_; }

bool item_kind_word::flag(unsigned i) const {
  if (i >= flag_count) return false;
  return ((word_ >> (3 + i)) & 1u) != 0;
}

bool item_kind_word::set_flag(unsigned i, bool value) {
  if (i >= flag_count) return false;
  const bool previous = flag(i);
  // Flips the bit only when it differs.
  if (previous != value) word_ ^= 1u << (3 + i);
  return previous;
}

void item_kind_word::set_flags(std::uint32_t flags) {
  word_ = (word_ & kind_and_top_mask) | ((flags & all_flags) << 3);
}

bool item_kind_word::same_kind(const item_kind_word& other) const {
  // A file word with its own flag equals one without it.
  return normalized(word_, all_flags) == normalized(other.word_, all_flags);
}

bool item_kind_word::same_basic_kind(const item_kind_word& other) const {
  // Flags from 3 up are ignored, but the top bits still count.
  return normalized(word_, basic_flags) == normalized(other.word_, basic_flags);
}

}  // namespace sarvel::core::detail
