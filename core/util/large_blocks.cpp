// Blocks of 241 bytes to 256 KiB come from a region of their own, kept by
// size for the next block of that size. Wine's heap keeps a free list per size
// only up to 256 bytes with its own header (241 bytes and up may be past it);
// a larger block is found by walking every free block of its size range, under
// the heap's one lock, so a transfer's buffers (16 KiB for each connection's
// TLS records, each body reader and file writer) and the folder monitor's
// events and paths cost more the more the process has allocated and freed: at
// 10,000 synced files the walk took a third to a half of the process's time
// and every other allocating thread waited on it. Operator new and OpenSSL's
// allocations both take those blocks here.
#include "core/util/large_blocks.hpp"

#include "core/util/allocator.hpp"

#include <openssl/crypto.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sarvel::core::detail {
namespace {

// Blocks below 4 KiB come in classes of 64 bytes, each cut from a slab of
// 64 KiB that holds blocks of one class, with a free list of its own; a slab
// whose blocks are all free again serves whichever class needs one next.
// Larger blocks come in classes of 1 KiB, each cut from the region by itself,
// with a free list per class.
constexpr std::size_t granule_bits = 10;
constexpr std::size_t granule = std::size_t(1) << granule_bits;
constexpr std::size_t small_bits = 6;
constexpr std::size_t small_step = std::size_t(1) << small_bits;
constexpr std::size_t small_below = std::size_t(4) << 10;
constexpr std::size_t slab_bytes = std::size_t(64) << 10;
// A slab's space stays with the small classes, so slabs take at most half of
// the region (a first sync of 100,000 files queues some 120 MB of such blocks);
// past it small blocks come from the heap again.
constexpr std::size_t most_slab_bytes = std::size_t(128) << 20;
// A slab's granules are marked with this and their distance from its start.
constexpr std::uint16_t slab_mark = 0x8000;
// List numbers: a small class's is its size in 64-byte steps, a large one's
// comes after every small number.
constexpr std::size_t first_large_list = small_below / small_step;
constexpr std::size_t list_count = first_large_list + large_block_most / granule + 1;
static_assert(list_count < 0x10000, "a list number fits the class table");
// The region is reserved a chunk at a time, as the one before fills: most
// programs need the first only; blocks that stay (such as the in-process test
// server's file contents) take the later ones, and past the last chunk large
// blocks come from the heap again.
constexpr std::size_t chunk_bytes = std::size_t(32) << 20;
constexpr std::size_t most_chunks = 8;
constexpr std::size_t commit_step = std::size_t(1) << 20;
// Where the system's heap fills freed blocks (the tests' prefixes set this
// free check, FLG_HEAP_ENABLE_FREE_CHECK, so that a read through a dangling
// pointer crashes), a freed block of the region is filled too; else it is
// left as it is, as the fill costs a write of the whole block.
constexpr unsigned char freed_fill = 0xfe;
constexpr DWORD heap_free_check_flag = 0x20;
// Memory the region no longer uses goes back to the system: the pages of a
// slab emptied past the few kept at hand, and of a freed block of 64 KiB or
// more that another of its size already waits for, but their first page (which
// holds the slab's head or the free list's link). They are committed again
// when used again. Kept at hand, a slab or block that comes and goes all the
// time costs no system call.
constexpr std::size_t page_bytes = 4096;
constexpr std::size_t kept_emptied_slabs = 16;
constexpr std::size_t large_release_least = std::size_t(64) << 10;

bool heap_fills_freed_blocks() {
  DWORD flags = 0;
  DWORD size = sizeof(flags);
  return ::RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", L"GlobalFlag",
                        RRF_RT_REG_DWORD, nullptr, &flags, &size) == ERROR_SUCCESS &&
         (flags & heap_free_check_flag) != 0;
}

struct chunk {
  // Set once, under the region's lock; read without it by the ownership check.
  std::atomic<char*> base{nullptr};
  // The list of the large block that starts at each granule, or slab_mark
  // and the granule's place in the slab that spans it.
  std::uint16_t list_at[chunk_bytes / granule] = {};
};

// The head of a slab, in its first bytes; its blocks follow.
struct slab {
  slab* prev = nullptr;  // the slabs of its class with a free block, or the emptied ones
  slab* next = nullptr;
  void* free = nullptr;  // its freed blocks
  std::size_t list = 0;
  std::size_t live = 0;       // blocks handed out
  std::size_t unused_at = 0;  // where the blocks never handed out begin
  bool listed = false;        // on its class's list
};
constexpr std::size_t slab_head = (sizeof(slab) + small_step - 1) / small_step * small_step;

struct region {
  SRWLOCK lock = SRWLOCK_INIT;
  std::size_t current = 0;    // the chunk blocks are cut from
  std::size_t used = 0;       // bytes of it handed out at least once
  std::size_t committed = 0;  // bytes of it committed
  bool full = false;          // every chunk used, or a reservation failed
  std::size_t in_use = 0;     // bytes of blocks handed out and not given back
  std::size_t slabs = 0;      // bytes of the small classes' slabs
  bool fill_freed = heap_fills_freed_blocks();
  void* free_heads[list_count] = {};      // the large classes' freed blocks
  slab* partial[first_large_list] = {};   // each small class's slabs with a free block
  slab* emptied = nullptr;                // slabs with no block in use, committed
  std::size_t emptied_count = 0;
  slab* released = nullptr;               // such slabs with their pages but the first decommitted
  chunk chunks[most_chunks];
};

// Never destroyed: blocks may be freed by objects that outlive every static.
region& the_region() {
  alignas(region) static unsigned char storage[sizeof(region)];
  static region* r = new (storage) region();
  return *r;
}

// The list a block of that size is kept on, or 0 for sizes the region does
// not serve.
std::size_t list_for(std::size_t size) {
  if (size < large_block_least || size > large_block_most) return 0;
  if (size <= small_below - small_step) return (size + small_step - 1) >> small_bits;
  return first_large_list + ((size + granule - 1) >> granule_bits);
}

std::size_t list_bytes(std::size_t list) {
  return list < first_large_list ? list << small_bits : (list - first_large_list) << granule_bits;
}

// The chunk holding p, or null.
const chunk* chunk_of(const void* p) {
  const region& r = the_region();
  const char* at = static_cast<const char*>(p);
  for (const chunk& c : r.chunks) {
    const char* base = c.base.load(std::memory_order_acquire);
    if (!base) return nullptr;
    if (at >= base && at < base + chunk_bytes) return &c;
  }
  return nullptr;
}

// The slab a small block is in, or null for a large block.
slab* slab_of(const chunk& c, const void* block) {
  char* base = c.base.load(std::memory_order_relaxed);
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(block) - base) >> granule_bits;
  const std::uint16_t mark = c.list_at[at];
  if (!(mark & slab_mark)) return nullptr;
  return reinterpret_cast<slab*>(base + ((at - (mark & ~slab_mark)) << granule_bits));
}

// A block's list. The list of a block in use does not change: its slab
// serves another class only once all of its blocks are free.
std::size_t list_in(const chunk& c, const void* block) {
  if (const slab* s = slab_of(c, block)) return s->list;
  return c.list_at[(static_cast<const char*>(block) - c.base.load(std::memory_order_relaxed)) >> granule_bits];
}

// A new span of that many bytes cut from the current chunk, moving to the
// next one when it is full, its granules marked with the list; null when none
// is left. Called under the lock.
void* cut(region& r, std::size_t bytes, std::size_t list) {
  while (!r.full) {
    chunk& c = r.chunks[r.current];
    char* base = c.base.load(std::memory_order_relaxed);
    if (!base) {
      base = static_cast<char*>(VirtualAlloc(nullptr, chunk_bytes, MEM_RESERVE, PAGE_READWRITE));
      if (!base) {
        r.full = true;
        break;
      }
      c.base.store(base, std::memory_order_release);
    }
    if (r.used + bytes <= chunk_bytes) {
      if (r.used + bytes > r.committed) {
        std::size_t step = commit_step;
        while (r.committed + step < r.used + bytes) step += commit_step;
        if (r.committed + step > chunk_bytes) step = chunk_bytes - r.committed;
        if (!VirtualAlloc(base + r.committed, step, MEM_COMMIT, PAGE_READWRITE)) return nullptr;
        r.committed += step;
      }
      void* span = base + r.used;
      const std::size_t first = r.used >> granule_bits;
      if (list < first_large_list)
        for (std::size_t i = 0; i < bytes >> granule_bits; ++i)
          c.list_at[first + i] = static_cast<std::uint16_t>(slab_mark | i);
      else
        c.list_at[first] = static_cast<std::uint16_t>(list);
      r.used += bytes;
      return span;
    }
    if (r.current + 1 == most_chunks) {
      r.full = true;
      break;
    }
    ++r.current;
    r.used = r.committed = 0;
  }
  return nullptr;
}

// The whole pages of a span past its first page.
struct page_run {
  char* start;
  std::size_t bytes;
};
page_run pages_after_first(void* span, std::size_t bytes) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(span);
  const std::uintptr_t first = (at + sizeof(void*) * 2 + page_bytes - 1) & ~(page_bytes - 1);
  const std::uintptr_t end = (at + bytes) & ~(page_bytes - 1);
  if (end <= first) return {nullptr, 0};
  return {reinterpret_cast<char*>(first), end - first};
}

void decommit_after_first(void* span, std::size_t bytes) {
  const page_run run = pages_after_first(span, bytes);
  if (run.bytes) ::VirtualFree(run.start, run.bytes, MEM_DECOMMIT);
}

bool commit_after_first(void* span, std::size_t bytes) {
  const page_run run = pages_after_first(span, bytes);
  return !run.bytes || ::VirtualAlloc(run.start, run.bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void link(slab*& head, slab* s) {
  s->prev = nullptr;
  s->next = head;
  if (head) head->prev = s;
  head = s;
}

void unlink(slab*& head, slab* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    head = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
}

bool slab_full(const slab& s) { return !s.free && s.unused_at + list_bytes(s.list) > slab_bytes; }

// A slab for a small class: an emptied one, else a new one while the slabs'
// share of the region lasts. Called under the lock.
slab* new_slab(region& r, std::size_t list) {
  slab* s = r.emptied;
  if (s) {
    unlink(r.emptied, s);
    --r.emptied_count;
  } else if ((s = r.released) != nullptr) {
    if (!commit_after_first(s, slab_bytes)) return nullptr;
    unlink(r.released, s);
  } else {
    if (r.slabs + slab_bytes > most_slab_bytes) return nullptr;
    void* span = cut(r, slab_bytes, list);
    if (!span) return nullptr;
    r.slabs += slab_bytes;
    s = new (span) slab();
  }
  s->list = list;
  s->free = nullptr;
  s->live = 0;
  s->unused_at = slab_head;
  s->listed = true;
  link(r.partial[list], s);
  return s;
}

void* take_small(region& r, std::size_t list) {
  slab* s = r.partial[list];
  if (!s && !(s = new_slab(r, list))) return nullptr;
  void* block = s->free;
  if (block) {
    std::memcpy(&s->free, block, sizeof(void*));
  } else {
    block = reinterpret_cast<char*>(s) + s->unused_at;
    s->unused_at += list_bytes(list);
  }
  ++s->live;
  if (slab_full(*s)) {
    unlink(r.partial[list], s);
    s->listed = false;
  }
  return block;
}

void give_small(region& r, slab* s, void* block) {
  std::memcpy(block, &s->free, sizeof(void*));
  s->free = block;
  if (--s->live == 0) {
    if (s->listed) unlink(r.partial[s->list], s);
    s->listed = false;
    if (r.emptied_count < kept_emptied_slabs) {
      link(r.emptied, s);
      ++r.emptied_count;
    } else {
      decommit_after_first(s, slab_bytes);
      link(r.released, s);
    }
  } else if (!s->listed) {
    link(r.partial[s->list], s);
    s->listed = true;
  }
}

void* take(std::size_t size) {
  const std::size_t list = list_for(size);
  if (list == 0 || thread_wants_heap_blocks()) return nullptr;
  region& r = the_region();
  AcquireSRWLockExclusive(&r.lock);
  void* block;
  if (list < first_large_list) {
    block = take_small(r, list);
  } else {
    block = r.free_heads[list];
    if (block) {
      // The second word tells whether its pages were given back.
      void* released = nullptr;
      std::memcpy(&released, static_cast<char*>(block) + sizeof(void*), sizeof(void*));
      if (released && !commit_after_first(block, list_bytes(list))) {
        block = nullptr;
      } else {
        std::memcpy(&r.free_heads[list], block, sizeof(void*));
      }
    } else {
      block = cut(r, list_bytes(list), list);
    }
  }
  if (block) r.in_use += list_bytes(list);
  ReleaseSRWLockExclusive(&r.lock);
  return block;
}

void give(const chunk& c, void* block) {
  region& r = the_region();
  slab* s = slab_of(c, block);
  const std::size_t list = s ? s->list : list_in(c, block);
  if (r.fill_freed) std::memset(block, freed_fill, list_bytes(list));
  AcquireSRWLockExclusive(&r.lock);
  if (s) {
    give_small(r, s, block);
  } else {
    // The first freed block of a size stays committed for the next one.
    void* released = nullptr;
    if (list_bytes(list) >= large_release_least && r.free_heads[list]) {
      decommit_after_first(block, list_bytes(list));
      released = block;
    }
    std::memcpy(block, &r.free_heads[list], sizeof(void*));
    std::memcpy(static_cast<char*>(block) + sizeof(void*), &released, sizeof(void*));
    r.free_heads[list] = block;
  }
  r.in_use -= list_bytes(list);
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
  if (const chunk* c = chunk_of(p))
    give(*c, p);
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
  const chunk* c = chunk_of(p);
  if (!c) return std::realloc(p, size);
  const std::size_t list = list_in(*c, p);
  const std::size_t held = list_bytes(list);
  if (size != 0 && list_for(size) == list) return p;
  void* moved = size == 0 ? nullptr : openssl_allocate(size, file, line);
  if (size != 0 && !moved) return nullptr;
  if (moved) std::memcpy(moved, p, size < held ? size : held);
  give(*c, p);
  return moved;
}

// Before OpenSSL allocates anything: set while the program's statics are made.
const bool openssl_uses_large_blocks =
    CRYPTO_set_mem_functions(openssl_allocate, openssl_reallocate, openssl_release) != 0;

}  // namespace

bool large_block_owned(const void* p) { return chunk_of(p) != nullptr; }

std::size_t large_block_size(const void* p) {
  const chunk* c = chunk_of(p);
  return c ? list_bytes(list_in(*c, p)) : 0;
}

std::size_t large_block_bytes_in_use() {
  region& r = the_region();
  AcquireSRWLockShared(&r.lock);
  const std::size_t bytes = r.in_use;
  ReleaseSRWLockShared(&r.lock);
  return bytes;
}

bool large_blocks_fill_freed() { return the_region().fill_freed; }

bool openssl_takes_large_blocks() { return openssl_uses_large_blocks; }

}  // namespace sarvel::core::detail

void* operator new(std::size_t size) { return sarvel::core::detail::allocate_or_throw(size); }
void operator delete(void* p) noexcept { sarvel::core::detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { sarvel::core::detail::release(p); }

namespace sarvel::core::detail {

const char* allocator_name() { return "region"; }
bool openssl_uses_allocator() { return openssl_takes_large_blocks(); }
bool allocator_owns(const void* p) { return large_block_owned(p); }
std::size_t allocator_bytes_in_use() { return large_block_bytes_in_use(); }

}  // namespace sarvel::core::detail
