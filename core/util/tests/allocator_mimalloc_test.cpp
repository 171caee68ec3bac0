#include "core/util/allocator.hpp"
#include "tools/test_support/bench_measures.hpp"

#include <gtest/gtest.h>
#include <mimalloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using sarvel::test::bench_committed_private_bytes;
namespace d = sarvel::core::detail;


// Up to 2 MiB from mimalloc; larger blocks, such as a whole body of a few
// hundred MiB, from the heap, which maps each by itself.
TEST(allocator_mimalloc, operator_new_takes_blocks_below_2_mib_from_mimalloc) {
  EXPECT_STREQ("mimalloc", d::allocator_name());
  constexpr std::size_t mib = std::size_t(1) << 20;
  const struct {
    std::size_t size;
    bool owned;
  } rows[] = {{0, true},       {1, true},         {16, true},        {240, true},         {241, true},
              {4096, true},    {16392, true},     {256 << 10, true}, {2 * mib - 2, true}, {2 * mib - 1, false},
              {4 * mib, false}, {300 * mib, false}};
  std::set<char*> seen;
  std::vector<std::unique_ptr<char[]>> held;
  std::vector<std::size_t> sizes;
  for (const auto& r : rows) {
    const std::size_t size = r.size;
    sizes.push_back(size);
    held.emplace_back(new char[size + 1]);
    char* block = held.back().get();
    EXPECT_EQ(r.owned, d::allocator_owns(block)) << size;
    if (r.owned) EXPECT_GE(mi_usable_size(block), size + 1) << size;
    EXPECT_TRUE(seen.insert(block).second) << size;
    std::memset(block, static_cast<int>(size & 0x7f), size + 1);
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(char(sizes[i] & 0x7f), held[i][0]) << sizes[i];
    EXPECT_EQ(char(sizes[i] & 0x7f), held[i][sizes[i]]) << sizes[i];
  }
  // The C runtime's own blocks stay with its heap.
  void* c_block = std::malloc(64);
  EXPECT_FALSE(d::allocator_owns(c_block));
  std::free(c_block);
}

TEST(allocator_mimalloc, a_block_freed_on_another_thread_is_used_again) {
  for (int round = 0; round < 3; ++round) {
    std::vector<char*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(new char[300 + i]);
    std::thread([&] {
      for (char* b : blocks) delete[] b;
    }).join();
  }
  std::unique_ptr<char[]> again(new char[300]);
  EXPECT_TRUE(d::allocator_owns(again.get()));
}

TEST(allocator_mimalloc, openssl_allocates_through_mimalloc) {
  ASSERT_TRUE(d::openssl_uses_allocator());
  struct row {
    std::size_t first, then;
  } rows[] = {{100, 200}, {300, 5000}, {20000, 100}, {16, std::size_t(1) << 20}, {std::size_t(1) << 20, 64}};
  for (const auto& r : rows) {
    auto* block = static_cast<unsigned char*>(OPENSSL_malloc(r.first));
    ASSERT_NE(nullptr, block) << r.first;
    EXPECT_TRUE(d::allocator_owns(block)) << r.first;
    for (std::size_t i = 0; i < r.first; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(OPENSSL_realloc(block, r.then));
    ASSERT_NE(nullptr, moved) << r.first << " to " << r.then;
    EXPECT_TRUE(d::allocator_owns(moved)) << r.then;
    const std::size_t kept = r.first < r.then ? r.first : r.then;
    bool same = true;
    for (std::size_t i = 0; i < kept; ++i) same = same && moved[i] == static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(same) << r.first << " to " << r.then;
    OPENSSL_free(moved);
  }
  // OpenSSL's own objects come from mimalloc too.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ASSERT_NE(nullptr, context);
  EXPECT_TRUE(d::allocator_owns(context));
  EVP_MD_CTX_free(context);
}

// The memory of a burst of blocks goes back to the system once they are freed
// and the program goes on allocating as it does, without being asked to.
TEST(allocator_mimalloc, freed_memory_goes_back_to_the_system) {
  struct row {
    std::size_t size;
    std::size_t count;
  } rows[] = {{std::size_t(16) << 10, 8192}, {312, 400000}, {std::size_t(200) << 10, 640}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    const std::size_t before = bench_committed_private_bytes();
    const std::size_t burst = r.size * r.count;
    {
      std::vector<std::unique_ptr<char[]>> held;
      held.reserve(r.count);
      for (std::size_t i = 0; i < r.count; ++i) {
        held.emplace_back(new char[r.size]);
        std::memset(held.back().get(), 1, r.size);
      }
      EXPECT_GE(bench_committed_private_bytes(), before + burst * 9 / 10) << "the burst is committed";
    }
    // mimalloc decommits after a delay, on its next allocations: keep allocating
    // small blocks until the memory is back, for at most 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool returned = false;
    while (!returned && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 1000; ++i) delete[] new char[64 + i % 512];
      returned = bench_committed_private_bytes() < before + burst / 4;
      if (!returned) std::this_thread::yield();
    }
    EXPECT_TRUE(returned) << "private bytes " << bench_committed_private_bytes() << ", before the burst " << before << ", burst "
                          << burst;
  }
}

}  // namespace
