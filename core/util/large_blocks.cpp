// Blocks of 4 KiB to 256 KiB come from a region of their own, kept by size
// for the next block of that size. Wine's heap looks for a large block by
// walking every free block of its size range, under the heap's one lock, so a
// transfer's buffers (16 KiB for each connection's TLS records, each body
// reader and file writer) cost more the more the process has allocated and
// freed: at 10,000 synced files the walk took a third of the process's time
// and every other allocating thread waited on it. Operator new and OpenSSL's
// allocations both take their large blocks here.
#include "core/util/large_blocks.hpp"

#include <openssl/crypto.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sarvel::core::detail {
namespace {

constexpr std::size_t granule_bits = 10;  // classes of 1 KiB
constexpr std::size_t granule = std::size_t(1) << granule_bits;
constexpr std::size_t smallest_class = large_block_least / granule;
constexpr std::size_t largest_class = large_block_most / granule;
constexpr std::size_t region_bytes = std::size_t(32) << 20;
constexpr std::size_t commit_step = std::size_t(1) << 20;
// What a freed block is filled with, so that a read through a dangling
// pointer finds nothing of its old contents.
constexpr unsigned char freed_fill = 0xfe;

struct region {
  SRWLOCK lock = SRWLOCK_INIT;
  // Set once, under the lock; read without it by the ownership check.
  std::atomic<char*> base{nullptr};
  std::size_t used = 0;       // bytes handed out at least once, from the base
  std::size_t committed = 0;  // bytes committed, from the base
  bool reserve_failed = false;
  void* free_heads[largest_class + 1] = {};
  // The class of the block that starts at each granule.
  std::uint16_t class_at[region_bytes / granule] = {};
};

// Never destroyed: blocks may be freed by objects that outlive every static.
region& the_region() {
  alignas(region) static unsigned char storage[sizeof(region)];
  static region* r = new (storage) region();
  return *r;
}

std::size_t class_for(std::size_t size) { return (size + granule - 1) >> granule_bits; }

void* take(std::size_t size) {
  if (size < large_block_least || size > large_block_most) return nullptr;
  const std::size_t cls = class_for(size);
  region& r = the_region();
  AcquireSRWLockExclusive(&r.lock);
  void* block = r.free_heads[cls];
  if (block) {
    std::memcpy(&r.free_heads[cls], block, sizeof(void*));
  } else {
    char* base = r.base.load(std::memory_order_relaxed);
    if (!base && !r.reserve_failed) {
      base = static_cast<char*>(VirtualAlloc(nullptr, region_bytes, MEM_RESERVE, PAGE_READWRITE));
      r.reserve_failed = !base;
      r.base.store(base, std::memory_order_release);
    }
    const std::size_t bytes = cls * granule;
    if (base && r.used + bytes <= region_bytes) {
      bool ready = true;
      if (r.used + bytes > r.committed) {
        std::size_t step = commit_step;
        while (r.committed + step < r.used + bytes) step += commit_step;
        if (r.committed + step > region_bytes) step = region_bytes - r.committed;
        ready = VirtualAlloc(base + r.committed, step, MEM_COMMIT, PAGE_READWRITE) != nullptr;
        if (ready) r.committed += step;
      }
      if (ready) {
        block = base + r.used;
        r.class_at[r.used >> granule_bits] = static_cast<std::uint16_t>(cls);
        r.used += bytes;
      }
    }
  }
  ReleaseSRWLockExclusive(&r.lock);
  return block;
}

void give(void* block) {
  region& r = the_region();
  const std::size_t cls = r.class_at[(static_cast<char*>(block) - r.base.load(std::memory_order_acquire)) >> granule_bits];
  std::memset(block, freed_fill, cls * granule);
  AcquireSRWLockExclusive(&r.lock);
  std::memcpy(block, &r.free_heads[cls], sizeof(void*));
  r.free_heads[cls] = block;
  ReleaseSRWLockExclusive(&r.lock);
}

void* allocate_or_throw(std::size_t size) {
  if (void* block = take(size)) return block;
  for (;;) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) {
  if (!p) return;
  if (large_block_owned(p))
    give(p);
  else
    std::free(p);
}

void* openssl_allocate(std::size_t size, const char*, int) {
  if (void* block = take(size)) return block;
  return std::malloc(size);
}

void openssl_release(void* p, const char*, int) { release(p); }

// A heap block stays on the heap: only a block of the region moves, to
// wherever its new size belongs.
void* openssl_reallocate(void* p, std::size_t size, const char* file, int line) {
  if (!p) return openssl_allocate(size, file, line);
  if (!large_block_owned(p)) return std::realloc(p, size);
  const std::size_t held = large_block_size(p);
  if (size != 0 && size <= held && class_for(size) == held / granule) return p;
  void* moved = size == 0 ? nullptr : openssl_allocate(size, file, line);
  if (size != 0 && !moved) return nullptr;
  if (moved) std::memcpy(moved, p, size < held ? size : held);
  give(p);
  return moved;
}

// Before OpenSSL allocates anything: set while the program's statics are made.
const bool openssl_uses_large_blocks =
    CRYPTO_set_mem_functions(openssl_allocate, openssl_reallocate, openssl_release) != 0;

}  // namespace

bool large_block_owned(const void* p) {
  const region& r = the_region();
  const char* base = r.base.load(std::memory_order_acquire);
  const char* at = static_cast<const char*>(p);
  return base && at >= base && at < base + region_bytes;
}

std::size_t large_block_size(const void* p) {
  const region& r = the_region();
  const char* base = r.base.load(std::memory_order_acquire);
  return std::size_t(r.class_at[(static_cast<const char*>(p) - base) >> granule_bits]) * granule;
}

bool openssl_takes_large_blocks() { return openssl_uses_large_blocks; }

}  // namespace sarvel::core::detail

void* operator new(std::size_t size) { return sarvel::core::detail::allocate_or_throw(size); }
void operator delete(void* p) noexcept { sarvel::core::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { sarvel::core::detail::release(p); }
