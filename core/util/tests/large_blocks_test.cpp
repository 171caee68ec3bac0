#include "core/util/large_blocks.hpp"
#include "tools/test_support/bench_measures.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using sarvel::test::bench_committed_private_bytes;
namespace d = sarvel::core::detail;

TEST(large_blocks, large_sizes_come_from_the_region_and_are_used_again) {
  struct row {
    std::size_t size;
    bool owned;
    std::size_t span;
  } rows[] = {
      {16, false, 0},
      {d::large_block_least - 1, false, 0},
      {d::large_block_least, true, 256},
      {312, true, 320},
      {4032, true, 4032},
      {4033, true, 4096},
      {16392, true, 17408},
      {d::large_block_most, true, d::large_block_most},
      {d::large_block_most + 1, false, 0},
  };
  for (const auto& r : rows) {
    const std::size_t in_use = d::large_block_bytes_in_use();
    char* block = static_cast<char*>(::operator new(r.size));
    EXPECT_EQ(in_use + (r.owned ? d::large_block_size(block) : 0), d::large_block_bytes_in_use()) << r.size;
    EXPECT_EQ(r.owned, d::large_block_owned(block)) << r.size;
    std::memset(block, 0x5a, r.size);
    EXPECT_EQ(r.span, d::large_block_size(block)) << r.size;
    ::operator delete(block);
    EXPECT_EQ(in_use, d::large_block_bytes_in_use()) << r.size;
    if (!r.owned) continue;
    // Where freed heap blocks are filled (the tests' prefixes ask for it) the
    // freed block keeps nothing of what it held; the next block of that size
    // is the same one.
    EXPECT_TRUE(d::large_blocks_fill_freed()) << "the heap's free check is set in the tests' prefixes";
    if (d::large_blocks_fill_freed()) {
      EXPECT_NE(0x5a, static_cast<unsigned char>(block[r.size - 1])) << r.size;
    }
    void* again = ::operator new(r.size);
    EXPECT_EQ(block, again) << r.size;
    ::operator delete(again);
  }

  // Blocks in use at once are distinct and keep what they hold, sizes of one
  // class sharing blocks: small ones past the first slab of their class.
  struct many_row {
    std::size_t size;
    int count;
  } many_rows[] = {{16392, 200}, {312, 600}, {3000, 60}};
  std::vector<std::unique_ptr<char[]>> held;
  std::set<char*> seen;
  for (const auto& r : many_rows) {
    const std::size_t first = held.size();
    for (int i = 0; i < r.count; ++i) {
      held.emplace_back(new char[r.size + (i % 3) * 20]);
      EXPECT_TRUE(seen.insert(held.back().get()).second) << r.size << " " << i;
      std::memset(held.back().get(), i, r.size);
    }
    for (int i = 0; i < r.count; ++i) {
      const char* block = held[first + static_cast<std::size_t>(i)].get();
      EXPECT_EQ(char(i), block[0]) << r.size << " " << i;
      EXPECT_EQ(char(i), block[r.size - 1]) << r.size << " " << i;
    }
  }

  // Past the first 32 MiB of blocks held at once the region goes on in a new part.
  std::vector<std::unique_ptr<char[]>> many;
  for (int i = 0; i < 160; ++i) {
    many.emplace_back(new char[d::large_block_most]);
    EXPECT_TRUE(d::large_block_owned(many.back().get())) << i;
    EXPECT_TRUE(seen.insert(many.back().get()).second) << i;
    many.back()[d::large_block_most - 1] = char(i);
  }
  for (int i = 0; i < 160; ++i) EXPECT_EQ(char(i), many[static_cast<std::size_t>(i)][d::large_block_most - 1]);
}

// A burst of blocks of one small size takes slabs up to their share of the
// region and then comes from the heap; large blocks still come from the region.
// Once the burst is freed its slabs serve other sizes.
TEST(large_blocks, small_blocks_take_no_more_than_their_share) {
  constexpr std::size_t size = 4000;
  constexpr std::size_t share = std::size_t(128) << 20;
  std::vector<std::unique_ptr<char[]>> held;
  std::size_t owned = 0;
  bool heap_after_share = false;
  for (std::size_t i = 0; i < share / size + 1000; ++i) {
    held.emplace_back(new char[size]);
    held.back()[size - 1] = char(i);
    if (d::large_block_owned(held.back().get()))
      ++owned;
    else
      heap_after_share = true;
  }
  EXPECT_TRUE(heap_after_share);
  EXPECT_LE(owned * size, share);
  EXPECT_GT(owned * size, share / 2) << "the share was mostly used";
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(char(i), held[i][size - 1]) << i;
  std::unique_ptr<char[]> large(new char[20000]);
  EXPECT_TRUE(d::large_block_owned(large.get()));

  held.clear();
  constexpr std::size_t other = 2000;
  for (std::size_t i = 0; i < share / 2 / other; ++i) {
    held.emplace_back(new char[other]);
    ASSERT_TRUE(d::large_block_owned(held.back().get())) << i;
    EXPECT_EQ(std::size_t(2048), d::large_block_size(held.back().get()));
  }
}

// Blocks made while a heap scope lives on the thread come from the heap, on
// that thread only, and are freed as heap blocks.
TEST(large_blocks, a_heap_scope_keeps_its_threads_blocks_on_the_heap) {
  const auto owned_now = [] {
    std::unique_ptr<char[]> block(new char[20000]);
    return d::large_block_owned(block.get());
  };
  EXPECT_TRUE(owned_now());
  std::unique_ptr<char[]> kept;
  {
    d::heap_blocks_scope outer;
    EXPECT_FALSE(owned_now());
    {
      d::heap_blocks_scope inner;
      EXPECT_FALSE(owned_now());
    }
    EXPECT_FALSE(owned_now()) << "the outer scope still lives";
    bool other_thread_owned = false;
    std::thread([&] { other_thread_owned = owned_now(); }).join();
    EXPECT_TRUE(other_thread_owned);
    kept.reset(new char[300]);
    EXPECT_FALSE(d::large_block_owned(kept.get()));
  }
  EXPECT_TRUE(owned_now());
  kept.reset();  // a heap block freed outside the scope
}

// A failed call's error outlives the allocations made before it is read, in a
// heap scope and outside one.
TEST(large_blocks, allocations_keep_the_threads_last_error) {
  for (const bool in_scope : {false, true}) {
    SCOPED_TRACE(in_scope ? "in a heap scope" : "outside");
    std::unique_ptr<d::heap_blocks_scope> scope(in_scope ? new d::heap_blocks_scope : nullptr);
    for (const std::size_t size : {std::size_t(16), std::size_t(300), std::size_t(20000)}) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      std::unique_ptr<char[]> block(new char[size]);
      EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), ::GetLastError()) << size;
      block.reset();
      EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), ::GetLastError()) << size << " freed";
    }
  }
}

TEST(large_blocks, openssl_allocates_through_the_region) {
  ASSERT_TRUE(d::openssl_takes_large_blocks());
  struct row {
    std::size_t first, then;
    bool then_owned;
  } rows[] = {
      {100, 200, false},      // heap to heap
      {300, 310, true},       // within a small class
      {300, 5000, true},      // a small class to a large one
      {100, 20000, false},    // a heap block stays on the heap
      {20000, 20100, true},   // within its class
      {20000, 60000, true},   // region to a larger class
      {60000, 100, false},    // region to heap
  };
  for (const auto& r : rows) {
    auto* p = static_cast<unsigned char*>(OPENSSL_malloc(r.first));
    ASSERT_TRUE(p);
    EXPECT_EQ(r.first >= d::large_block_least, d::large_block_owned(p)) << r.first;
    for (std::size_t i = 0; i < r.first; ++i) p[i] = static_cast<unsigned char>(i);
    auto* q = static_cast<unsigned char*>(OPENSSL_realloc(p, r.then));
    ASSERT_TRUE(q);
    EXPECT_EQ(r.then_owned, d::large_block_owned(q)) << r.first << " to " << r.then;
    const std::size_t kept = r.first < r.then ? r.first : r.then;
    bool same = true;
    for (std::size_t i = 0; i < kept; ++i) same = same && q[i] == static_cast<unsigned char>(i);
    EXPECT_TRUE(same) << r.first << " to " << r.then;
    OPENSSL_free(q);
  }
}

}  // namespace

// A burst of blocks freed again gives its pages back to the system, but for
// the few slabs and one block of each size kept at hand; they serve again.
TEST(large_blocks, freed_memory_goes_back_to_the_system) {
  struct row {
    std::size_t size;
    std::size_t count;
  } rows[] = {{3000, 20000}, {312, 100000}, {std::size_t(100) << 10, 400}, {std::size_t(200) << 10, 200}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    const std::size_t burst = r.size * r.count;
    for (int round = 0; round < 2; ++round) {
      const std::size_t before = bench_committed_private_bytes();
      std::vector<std::unique_ptr<char[]>> held;
      held.reserve(r.count);
      std::size_t owned = 0;
      for (std::size_t i = 0; i < r.count; ++i) {
        held.emplace_back(new char[r.size]);
        std::memset(held.back().get(), static_cast<int>(i), r.size);
        if (d::large_block_owned(held.back().get())) ++owned;
      }
      EXPECT_EQ(r.count, owned) << "round " << round;
      for (std::size_t i = 0; i < r.count; i += 97) EXPECT_EQ(char(i), held[i][r.size - 1]) << i;
      const std::size_t full = bench_committed_private_bytes();
      held.clear();
      const std::size_t after = bench_committed_private_bytes();
      EXPECT_LT(after, full - burst * 3 / 4) << "round " << round << ": before " << before << ", with the burst "
                                             << full << ", after " << after;
    }
  }
}
