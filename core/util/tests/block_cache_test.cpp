/*
 * Checks that the block cache hands a returned block out again only for the same size, that it
 * keeps a limited number of blocks up to a limited size, and that its allocators share blocks
 * across element types. Reuse is proved by comparing addresses, so the order of takes and gives
 * matters in each test.
 */
#include "core/util/block_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace d = sarvel::core::detail;

TEST(block_cache, hands_out_kept_blocks_by_size_and_distinct_blocks_at_once) {
  d::block_cache cache;
  void* first = cache.take(65540);
  void* second = cache.take(65540);
  EXPECT_NE(first, second);
  std::memset(first, 1, 65540);
  std::memset(second, 2, 65540);
  cache.give(first, 65540);
  // kept() counts blocks waiting in the cache; the second block, still in use, is not included.
  EXPECT_EQ(cache.kept(), 1u);

  // Another size never gets the kept block.
  void* other = cache.take(4096);
  EXPECT_NE(other, first);
  EXPECT_EQ(cache.kept(), 1u);
  // The same size gets it back, once.
  EXPECT_EQ(cache.take(65540), first);
  EXPECT_EQ(cache.kept(), 0u);
  void* third = cache.take(65540);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  for (void* block : {first, second, third}) cache.give(block, 65540);
  cache.give(other, 4096);
  // Three blocks of 65540 bytes and one of 4096: the count covers all sizes together.
  EXPECT_EQ(cache.kept(), 4u);
}

TEST(block_cache, keeps_a_bounded_number_of_small_enough_blocks_until_released) {
  d::block_cache cache;
  void* large = cache.take(d::block_cache::most_block_size + 1);
  cache.give(large, d::block_cache::most_block_size + 1);
  EXPECT_EQ(cache.kept(), 0u);

  std::vector<void*> blocks;
  // All are taken before any is given back, so they are distinct blocks, three more than the cache
  // will keep.
  for (std::size_t i = 0; i < d::block_cache::most_blocks + 3; ++i) blocks.push_back(cache.take(1000));
  for (void* block : blocks) cache.give(block, 1000);
  EXPECT_EQ(cache.kept(), d::block_cache::most_blocks);

  std::set<void*> again;
  for (std::size_t i = 0; i < d::block_cache::most_blocks; ++i) again.insert(cache.take(1000));
  // The set drops repeated addresses, so a full-sized set shows that no block was handed out
  // twice.
  EXPECT_EQ(again.size(), d::block_cache::most_blocks);
  EXPECT_EQ(cache.kept(), 0u);
  for (void* block : again) cache.give(block, 1000);

  cache.release();
  EXPECT_EQ(cache.kept(), 0u);
  // Once released, nothing more is kept.
  void* late = cache.take(1000);
  cache.give(late, 1000);
  EXPECT_EQ(cache.kept(), 0u);
}

TEST(block_cache, allocator_reuses_what_it_freed_whatever_type_asked) {
  d::basic_block_cache_allocator<char> chars;
  d::basic_block_cache_allocator<int> ints(chars);
  // An odd size that nothing else in the program asks for.
  const std::size_t n = 12348;
  char* first = chars.allocate(n);
  char* second = chars.allocate(n);
  EXPECT_NE(first, second);
  chars.deallocate(first, n);
  EXPECT_EQ(chars.allocate(n), first);
  chars.deallocate(second, n);
  // Blocks are kept by their bytes: the rebound allocator shares them.
  int* block = ints.allocate(n / sizeof(int));
  EXPECT_EQ(static_cast<void*>(block), static_cast<void*>(second));
  ints.deallocate(block, n / sizeof(int));
  chars.deallocate(first, n);
  EXPECT_TRUE(chars == d::basic_block_cache_allocator<char>(ints));
}
