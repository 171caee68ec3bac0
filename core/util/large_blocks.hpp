#pragma once
// The region that operator new and OpenSSL take their larger blocks from (see
// large_blocks.cpp); these say what it holds.
#include <cstddef>

namespace sarvel::core::detail {

// Sizes served from the region; others, and every block once the region is
// full, come from the C runtime's heap.
constexpr std::size_t large_block_least = 241;
constexpr std::size_t large_block_most = std::size_t(256) << 10;

bool large_block_owned(const void* p);
// The bytes a block of the region spans (its size rounded up to 64 bytes
// below 4 KiB, else to 1 KiB).
std::size_t large_block_size(const void* p);
// The bytes of the region's blocks now in use, each counted at its whole span.
std::size_t large_block_bytes_in_use();
// Whether a freed block is filled (where the system's heap fills its own).
bool large_blocks_fill_freed();
// Whether OpenSSL allocates through the region (set before its first allocation).
bool openssl_takes_large_blocks();

// While one lives on a thread, that thread's new blocks come from the heap:
// for blocks kept long and in great number (the in-process test server's copy
// of every file), which would fill the region and leave the transfers' blocks
// to the heap again.
class heap_blocks_scope {
public:
  heap_blocks_scope();
  ~heap_blocks_scope();
  heap_blocks_scope(const heap_blocks_scope&) = delete;
  heap_blocks_scope& operator=(const heap_blocks_scope&) = delete;
};

// Whether a heap_blocks_scope lives on this thread. (Its own source, apart
// from the region's: a program with an allocator of its own may link code that
// makes such scopes without taking the region's operator new.)
bool thread_wants_heap_blocks();

}  // namespace sarvel::core::detail
