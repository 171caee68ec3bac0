#pragma once
// Blocks of one size carved from large chunks: the index's nodes, names and synced
// records are a million small blocks at a large sync root, and each would
// otherwise carry its own heap header. A freed block goes to the pool's free
// list for the next one; chunks stay with the process (a pool of each size is
// shared by every index and lives to the very end, so a block freed by a
// static owner's destructor still finds it).
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

namespace sarvel::core::detail {

class fixed_block_pool {
public:
  // Every block is aligned to this unless a pool is made with a finer
  // granularity (at least a pointer's alignment); what is pooled must not need more.
  static constexpr std::size_t alignment = 8;

  explicit fixed_block_pool(std::size_t block_bytes, std::size_t granularity = alignment)
      : block_(round_up(block_bytes < sizeof(free_block) ? sizeof(free_block) : block_bytes, granularity)),
        per_chunk_(block_ >= chunk_target ? 1 : chunk_target / block_) {}
  // Only a pool of one's own ends; its blocks must be back by then.
  ~fixed_block_pool() {
    for (char* chunk : chunks_) ::operator delete(chunk);
    chunk_total() -= block_ * per_chunk_ * chunks_.size();
  }
  fixed_block_pool(const fixed_block_pool&) = delete;
  fixed_block_pool& operator=(const fixed_block_pool&) = delete;

  void* allocate() {
    boost::mutex::scoped_lock lock(mutex_);
    if (free_) {
      free_block* b = free_;
      free_ = b->next;
      used_total() += block_;
      return b;
    }
    if (next_ == end_) {
      // Throws std::bad_alloc as a plain new would.
      chunks_.reserve(chunks_.size() + 1);
      char* chunk = static_cast<char*>(::operator new(block_ * per_chunk_));
      chunks_.push_back(chunk);
      next_ = chunk;
      end_ = chunk + block_ * per_chunk_;
      chunk_total() += block_ * per_chunk_;
    }
    void* b = next_;
    next_ += block_;
    used_total() += block_;
    return b;
  }

  void release(void* p) noexcept {
    if (!p) return;
    boost::mutex::scoped_lock lock(mutex_);
    free_block* b = static_cast<free_block*>(p);
    b->next = free_;
    free_ = b;
    used_total() -= block_;
  }

  std::size_t block_bytes() const { return block_; }

  // The pool of blocks of N bytes; never destroyed.
  template <std::size_t N, std::size_t Granularity = alignment>
  static fixed_block_pool& of() {
    static_assert(Granularity % alignof(void*) == 0, "a free block holds a pointer");
    static fixed_block_pool* const pool = new fixed_block_pool(N, Granularity);
    return *pool;
  }

  // Bytes of every pool's chunks, and of the blocks in use in them.
  static std::size_t chunk_bytes_total() { return chunk_total(); }
  static std::size_t used_bytes_total() { return used_total(); }

private:
  // About 64 KiB a chunk: few heap blocks, little left unused by a small index.
  static constexpr std::size_t chunk_target = 65536 - 64;
  struct free_block {
    free_block* next;
  };
  static std::size_t round_up(std::size_t n, std::size_t granularity) {
    return (n + granularity - 1) / granularity * granularity;
  }
  static std::atomic<std::size_t>& chunk_total() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
  }
  static std::atomic<std::size_t>& used_total() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
  }

  const std::size_t block_;
  const std::size_t per_chunk_;
  boost::mutex mutex_;
  std::vector<char*> chunks_;
  free_block* free_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace sarvel::core::detail
