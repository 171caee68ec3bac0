#include "core/trinity/block_pool.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace sarvel::core::detail;

// Blocks of every size are aligned, never overlap (within a chunk and across
// chunks), and freed blocks are handed out again before a new chunk is taken.
TEST(FixedBlockPool, BlocksAreDistinctAlignedAndReused) {
  struct pool_case {
    std::size_t asked;
    std::size_t block;
    unsigned count;
  };
  const pool_case cases[] = {
      {1, 8, 20000},    // smaller than the free-list link
      {12, 16, 9000},   // rounded up to the alignment
      {120, 120, 1200}, // a synced record on the 32-bit build
      {136, 136, 1200}, // an index node on the 32-bit build
      {70000, 70000, 3},  // larger than a chunk: one block a chunk
  };
  for (const pool_case& c : cases) {
    SCOPED_TRACE(c.asked);
    fixed_block_pool pool(c.asked);
    EXPECT_EQ(pool.block_bytes(), c.block);
    const std::size_t used_before = fixed_block_pool::used_bytes_total();
    std::vector<unsigned char*> blocks;
    for (unsigned i = 0; i < c.count; ++i) {
      auto* b = static_cast<unsigned char*>(pool.allocate());
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % fixed_block_pool::alignment, 0u) << "block " << i;
      std::memset(b, static_cast<int>(i * 31 + 7) & 0xff, c.block);
      blocks.push_back(b);
    }
    EXPECT_EQ(fixed_block_pool::used_bytes_total() - used_before, c.block * c.count);
    // A block that overlapped another would have lost part of its pattern.
    for (unsigned i = 0; i < c.count; ++i) {
      const unsigned char want = static_cast<unsigned char>(i * 31 + 7);
      ASSERT_TRUE(std::all_of(blocks[i], blocks[i] + c.block, [want](unsigned char v) { return v == want; }))
          << "block " << i;
    }

    const std::size_t chunks = fixed_block_pool::chunk_bytes_total();
    for (unsigned char* b : blocks) pool.release(b);
    pool.release(nullptr);
    EXPECT_EQ(fixed_block_pool::used_bytes_total(), used_before);
    std::vector<unsigned char*> again;
    for (unsigned i = 0; i < c.count; ++i) again.push_back(static_cast<unsigned char*>(pool.allocate()));
    EXPECT_EQ(fixed_block_pool::chunk_bytes_total(), chunks) << "a freed block was not reused";
    std::sort(blocks.begin(), blocks.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, blocks);
    for (unsigned char* b : again) pool.release(b);
  }
}

// A pool of a finer granularity (names' units) packs its blocks closer, still
// never below the free-list link, and its blocks neither overlap nor outlive a release.
TEST(FixedBlockPool, FinerGranularityPacksBlocks) {
  const std::size_t step = alignof(void*);
  struct granularity_case {
    std::size_t asked;
    std::size_t block;
  } cases[] = {
      {1, sizeof(void*)},
      {step + 1, 2 * step},
      {37, (37 + step - 1) / step * step},
      {3 * step, 3 * step},
  };
  for (const granularity_case& c : cases) {
    SCOPED_TRACE(c.asked);
    fixed_block_pool pool(c.asked, step);
    EXPECT_EQ(pool.block_bytes(), c.block);
    std::vector<unsigned char*> blocks;
    for (unsigned i = 0; i < 5000; ++i) {
      auto* b = static_cast<unsigned char*>(pool.allocate());
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % step, 0u) << "block " << i;
      std::memset(b, static_cast<int>(i * 29 + 3) & 0xff, c.block);
      blocks.push_back(b);
    }
    for (unsigned i = 0; i < blocks.size(); ++i) {
      const unsigned char want = static_cast<unsigned char>(i * 29 + 3);
      ASSERT_TRUE(std::all_of(blocks[i], blocks[i] + c.block, [want](unsigned char v) { return v == want; }))
          << "block " << i;
    }
    for (unsigned char* b : blocks) pool.release(b);
    unsigned char* reused = static_cast<unsigned char*>(pool.allocate());
    EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), reused) != blocks.end()) << "a freed block was not reused";
    pool.release(reused);
  }
}
