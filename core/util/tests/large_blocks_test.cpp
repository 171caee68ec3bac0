#include "core/util/large_blocks.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {
namespace d = sarvel::core::detail;

TEST(large_blocks, large_sizes_come_from_the_region_and_are_used_again) {
  struct row {
    std::size_t size;
    bool owned;
  } rows[] = {
      {16, false},
      {d::large_block_least - 1, false},
      {d::large_block_least, true},
      {16392, true},
      {d::large_block_most, true},
      {d::large_block_most + 1, false},
  };
  for (const auto& r : rows) {
    const std::size_t in_use = d::large_block_bytes_in_use();
    char* block = static_cast<char*>(::operator new(r.size));
    EXPECT_EQ(in_use + (r.owned ? d::large_block_size(block) : 0), d::large_block_bytes_in_use()) << r.size;
    EXPECT_EQ(r.owned, d::large_block_owned(block)) << r.size;
    std::memset(block, 0x5a, r.size);
    if (r.owned) {
      EXPECT_GE(d::large_block_size(block), r.size) << r.size;
    }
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

  // Blocks in use at once are distinct, and sizes of one 1 KiB class share blocks.
  std::vector<std::unique_ptr<char[]>> held;
  std::set<char*> seen;
  for (int i = 0; i < 200; ++i) {
    held.emplace_back(new char[16392 + (i % 3) * 100]);
    EXPECT_TRUE(seen.insert(held.back().get()).second);
    std::memset(held.back().get(), i, 16392);
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(char(i), held[static_cast<std::size_t>(i)][16391]);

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

TEST(large_blocks, openssl_allocates_through_the_region) {
  ASSERT_TRUE(d::openssl_takes_large_blocks());
  struct row {
    std::size_t first, then;
    bool then_owned;
  } rows[] = {
      {100, 200, false},      // heap to heap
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
