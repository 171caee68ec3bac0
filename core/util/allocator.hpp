#pragma once
// What the allocator behind operator new and OpenSSL tells of itself, the same
// for either build of it (SARVEL_ALLOCATOR: mimalloc, or our own region).
#include <cstddef>

namespace sarvel::core::detail {

// "mimalloc" or "region".
const char* allocator_name();
// Whether OpenSSL allocates through it (set before its first allocation).
bool openssl_uses_allocator();
// Whether the block came from it (and not from the C runtime's heap).
bool allocator_owns(const void* p);
// Bytes of its blocks in use that a walk of the system's heaps does not see:
// the region's blocks, or those of the calling thread's mimalloc heap.
std::size_t allocator_bytes_in_use();

}  // namespace sarvel::core::detail
