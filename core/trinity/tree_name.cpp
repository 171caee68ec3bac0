/*
 * Picks a width for a name's units, takes a block from the pool for that byte count or from the
 * heap when it is long, and reads the units back at either width. The block's size is not stored:
 * release works it out again from info_, so units_ and info_ have to change together. An empty
 * name owns no block.
 */
#include "core/trinity/tree_name.hpp"

#include "core/trinity/block_pool.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace sarvel::core::detail {

namespace {

// A pointer's alignment is all the units need and all a free block needs.
constexpr std::size_t name_granularity = alignof(void*);
// Names of up to 255 UTF-16 units (a Windows path element) and some more come
// from the pools; longer ones are plain heap blocks.
constexpr std::size_t name_pool_max = 640;
constexpr std::size_t name_pool_classes = name_pool_max / name_granularity;

template <std::size_t... I>
fixed_block_pool* const* name_pools(std::index_sequence<I...>) {
  static fixed_block_pool* const pools[] = {&fixed_block_pool::of<(I + 1) * name_granularity, name_granularity>()...};
  return pools;
}

// With 8-byte pointers, 9 bytes give (9 + 7) / 8 - 1 = 1, the pool of 16-byte blocks. Zero bytes
// would wrap the index, so callers return early for an empty name.
fixed_block_pool* name_pool(std::size_t bytes) {
  if (bytes > name_pool_max) return nullptr;
  static fixed_block_pool* const* const pools = name_pools(std::make_index_sequence<name_pool_classes>());
  return pools[(bytes + name_granularity - 1) / name_granularity - 1];
}

bool all_narrow(const wchar_t* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<std::uint16_t>(text[i]) > 0xFF) return false;
  return true;
}

std::size_t unit_bytes(std::size_t size, bool wide) { return size * (wide ? 2 : 1); }

}  // namespace

// Overwrites units_ without releasing it, so it may only run on a name that owns no block, as in
// the constructors. The fields are set last: if the allocation throws, the name is still empty.
void tree_name::assign(const wchar_t* text, std::size_t size) {
  if (size == 0) return;
  // The length shares 32 bits with the width flag, which leaves it 31.
  if (size > (std::numeric_limits<std::uint32_t>::max() >> 1)) throw std::length_error("tree_name");
  const bool wide = !all_narrow(text, size);
  const std::size_t bytes = unit_bytes(size, wide);
  fixed_block_pool* pool = name_pool(bytes);
  unsigned char* block = static_cast<unsigned char*>(pool ? pool->allocate() : ::operator new(bytes));
  if (wide)
    std::memcpy(block, text, bytes);
  else
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(text[i]);
  units_ = block;
  // Three narrow units give 6, three wide ones 7.
  info_ = static_cast<std::uint32_t>(size << 1 | (wide ? 1 : 0));
}

void tree_name::release() noexcept {
  if (!units_) return;
  const std::size_t bytes = unit_bytes(size(), wide());
  // Must choose as assign did, or a block would go back to the wrong allocator.
  if (fixed_block_pool* pool = name_pool(bytes))
    pool->release(units_);
  else
    ::operator delete(units_);
  units_ = nullptr;
  info_ = 0;
}

std::size_t tree_name::block_bytes() const {
  if (empty()) return 0;
  const std::size_t bytes = unit_bytes(size(), wide());
  return (bytes + name_granularity - 1) / name_granularity * name_granularity;
}

tree_name::tree_name(const tree_name& o) {
  if (o.empty()) return;
  const std::wstring text = o.str();
  assign(text.data(), text.size());
}

tree_name& tree_name::operator=(const tree_name& o) {
  if (this != &o) {
    // A throw while copying leaves this name untouched; after the swap, copy's destructor frees
    // the old block.
    tree_name copy(o);
    std::swap(units_, copy.units_);
    std::swap(info_, copy.info_);
  }
  return *this;
}

std::wstring tree_name::str() const {
  std::wstring text(size(), L'\0');
  if (!text.empty()) copy(&text[0], text.size());
  return text;
}

// Writes no terminator, and a pos at or past the end gives 0 instead of throwing.
std::size_t tree_name::copy(wchar_t* out, std::size_t count, std::size_t pos) const {
  const std::size_t n = size();
  if (pos >= n) return 0;
  count = std::min(count, n - pos);
  if (wide()) {
    std::memcpy(out, wide_units() + pos, count * sizeof(wchar_t));
  } else {
    const unsigned char* units = units_ + pos;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<wchar_t>(units[i]);
  }
  return count;
}

bool tree_name::equals(const wchar_t* text, std::size_t n) const {
  return visit([text, n](const auto* units, std::size_t size) {
    if (size != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<wchar_t>(units[i]) != text[i]) return false;
    return true;
  });
}

bool operator==(const tree_name& a, const tree_name& b) {
  if (a.size() != b.size()) return false;
  return a.visit([&b](const auto* ua, std::size_t n) {
    return b.visit([ua, n](const auto* ub, std::size_t) {
      for (std::size_t i = 0; i < n; ++i)
        if (static_cast<wchar_t>(ua[i]) != static_cast<wchar_t>(ub[i])) return false;
      return true;
    });
  });
}

bool operator==(const tree_name& a, const std::wstring& b) { return a.equals(b.data(), b.size()); }

}  // namespace sarvel::core::detail
