#pragma once
// A few freed heap blocks kept by their size for the next user of that size.
// Under Wine a large heap block costs more the larger the process heap has
// grown, and a compressor's state (a handful of 64 KiB blocks) is made and
// dropped for every upload; with the blocks kept, a new compressor takes the
// ones the last one freed.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace sarvel::core::detail {

class block_cache {
public:
  // At most this many blocks are kept, none larger than most_block_size:
  // enough for the compressors that run at once, little when idle.
  static constexpr std::size_t most_blocks = 32;
  static constexpr std::size_t most_block_size = 256 * 1024;

  block_cache() = default;
  block_cache(const block_cache&) = delete;
  block_cache& operator=(const block_cache&) = delete;
  ~block_cache() { release(); }

  // A kept block of exactly `size` bytes, else a new one; throws std::bad_alloc.
  void* take(std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t i = 0; i < count_; ++i) {
        if (kept_[i].size != size) continue;
        void* block = kept_[i].block;
        kept_[i] = kept_[--count_];
        return block;
      }
    }
    return ::operator new(size);
  }

  // Keeps the block of `size` bytes while there is room, else frees it.
  void give(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size <= most_block_size) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!released_ && count_ < most_blocks) {
        kept_[count_++] = entry{block, size};
        return;
      }
    }
    ::operator delete(block);
  }

  // Frees every kept block; blocks given back afterwards are freed at once.
  void release() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    while (count_ > 0) ::operator delete(kept_[--count_].block);
  }

  std::size_t kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

private:
  struct entry {
    void* block;
    std::size_t size;
  };

  mutable std::mutex mutex_;
  entry kept_[most_blocks] = {};
  std::size_t count_ = 0;
  bool released_ = false;
};

// The cache the allocators share: null once it has been destroyed at exit,
// so a block freed later (by an object that outlives it) goes straight back
// to the heap.
inline std::atomic<bool> shared_block_cache_gone{false};

inline block_cache* shared_block_cache() {
  struct marked_cache : block_cache {
    ~marked_cache() { shared_block_cache_gone.store(true, std::memory_order_release); }
  };
  if (shared_block_cache_gone.load(std::memory_order_acquire)) return nullptr;
  static marked_cache cache;
  return &cache;
}

// A stateless allocator over the shared cache, for filters and containers
// that make and drop the same large blocks again and again.
template <class T>
class basic_block_cache_allocator {
public:
  typedef T value_type;

  basic_block_cache_allocator() noexcept = default;
  template <class U>
  basic_block_cache_allocator(const basic_block_cache_allocator<U>&) noexcept {}

  template <class U>
  struct rebind {
    typedef basic_block_cache_allocator<U> other;
  };

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t size = n * sizeof(T);
    block_cache* cache = shared_block_cache();
    return static_cast<T*>(cache ? cache->take(size) : ::operator new(size));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (block_cache* cache = shared_block_cache())
      cache->give(p, n * sizeof(T));
    else
      ::operator delete(p);
  }

  friend bool operator==(const basic_block_cache_allocator&, const basic_block_cache_allocator&) { return true; }
  friend bool operator!=(const basic_block_cache_allocator&, const basic_block_cache_allocator&) { return false; }
};

}  // namespace sarvel::core::detail
