// Operator new and OpenSSL take their blocks from mimalloc. The system heap
// of Wine finds a free block of more than 256 bytes by walking every free
// block of its size range under the heap's one lock, which took a third to a
// half of the process's time at 10,000 synced files; mimalloc keeps free lists
// per size class and thread, and gives pages it no longer uses back to the
// system. The C runtime's malloc stays the heap's, and so do blocks of 2 MiB
// and more (see below).
#include "core/util/allocator.hpp"

#include <mimalloc.h>
#include <openssl/crypto.h>
#include <cstdlib>
#include <new>

namespace sarvel::core::detail {
namespace {

// Blocks past mimalloc's large sizes each take a segment of their own, which
// it asks of the system aligned to 4 MiB; under 32-bit Wine that request fails
// for a few hundred MiB that the address space has room for (a whole file's
// body in memory). The heap maps such blocks by themselves, unaligned.
constexpr std::size_t heap_block_least = std::size_t(2) << 20;

void* allocate(std::size_t size) {
  return size >= heap_block_least ? std::malloc(size) : mi_malloc(size ? size : 1);
}

void release(void* p) {
  if (!p) return;
  if (mi_is_in_heap_region(p))
    mi_free(p);
  else
    std::free(p);
}

void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* p = allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* openssl_allocate(std::size_t size, const char*, int) { return mi_malloc(size); }

// OpenSSL's realloc to 0 frees the block and answers null.
void* openssl_reallocate(void* p, std::size_t size, const char*, int) {
  if (size == 0) {
    mi_free(p);
    return nullptr;
  }
  return mi_realloc(p, size);
}

void openssl_release(void* p, const char*, int) { mi_free(p); }

// A segment (4 MiB) with no block left in use is decommitted when it is freed,
// rather than after a delay that only later work in the allocator ends: a
// burst of transfers or of the index's growth hands its memory back at once.
// Pages freed within segments still in use go back after mimalloc's delay.
const bool segments_decommit_at_once = [] {
  mi_option_set(mi_option_segment_decommit_delay, 0);
  return true;
}();

// Before OpenSSL allocates anything: set while the program's statics are made.
const bool openssl_takes_mimalloc =
    CRYPTO_set_mem_functions(openssl_allocate, openssl_reallocate, openssl_release) != 0;

bool count_area(const mi_heap_t*, const mi_heap_area_t* area, void*, std::size_t, void* total) {
  *static_cast<std::size_t*>(total) += area->used * area->block_size;
  return true;
}

}  // namespace

const char* allocator_name() { return "mimalloc"; }

bool openssl_uses_allocator() { return openssl_takes_mimalloc; }

bool allocator_owns(const void* p) { return mi_is_in_heap_region(p); }

std::size_t allocator_bytes_in_use() {
  std::size_t total = 0;
  mi_heap_visit_blocks(mi_heap_get_default(), false, count_area, &total);
  return total;
}

}  // namespace sarvel::core::detail

void* operator new(std::size_t size) { return sarvel::core::detail::allocate_or_throw(size); }
void operator delete(void* p) noexcept { sarvel::core::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { sarvel::core::detail::release(p); }
