// An upload's hashes of its source: the SHA-256, MD5 and length of the file
// at sizes around the read chunk, a missing file, and a cancel mid-way.
#include "core/managers/content_hashes.hpp"
#include "core/managers/tests/digest_texts.hpp"

#include "core/tasks/thread_pool.hpp"
#include "tools/test_support/pattern_bytes.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace sarvel::core::detail {
namespace {

using transfer_test::md5_hex;
using transfer_test::sha256_hex;

// What the callback was given; the value is an empty pointer when the hashing ended with an error.
struct heard {
  boost::system::error_code error;
  boost::shared_ptr<digest> value;
};

class content_hashes_test : public ::testing::Test {
protected:
  content_hashes_test() { pool.add_thread(); }

  // Starts the hashing on the pool and blocks the test's thread until the callback has fulfilled
  // the promise, which turns the asynchronous call into a plain return value.
  heard hash(const boost::filesystem::path& file, bool cancel = false) {
    // Shared with the callback, because get can return here while set_value is still finishing on
    // the pool's thread; a promise on this stack could be gone by then.
    auto promise = std::make_shared<std::promise<heard>>();
    const auto canceller =
        calculate_content_hashes(pool.get_io_service(), file,
                                 [promise](const boost::system::error_code& e, const boost::shared_ptr<digest>& d) {
                                   promise->set_value({e, d});
                                 });
    if (cancel) canceller->cancel();
    auto future = promise->get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(60)));
    return future.get();
  }

  thread_pool pool;
  test::temp_folder local;
};

TEST_F(content_hashes_test, a_files_hashes_and_length_at_sizes_around_the_chunk) {
  // 0x40000 is 262144 bytes. The sizes fall one below, at and one above it, and the last, 786449,
  // makes three full chunks and a tail of 17 bytes.
  const std::size_t chunk = 0x40000;
  const std::size_t sizes[] = {0, 1, 4096, chunk - 1, chunk, chunk + 1, 3 * chunk + 17};
  int n = 0;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = test::pattern_bytes(size, ++n);
    const std::wstring name = L"f" + std::to_wstring(n) + L".bin";
    local.write_file(name, bytes);
    const heard got = hash(local.path() / name);
    EXPECT_FALSE(got.error);
    // Stops the test on an empty pointer, since the lines below read through it.
    ASSERT_TRUE(got.value);
    EXPECT_EQ(sha256_hex(bytes), got.value->sha256.to_hex());
    EXPECT_EQ(md5_hex(bytes), got.value->md5.to_hex());
    EXPECT_EQ(size, got.value->size);
  }
}

TEST_F(content_hashes_test, a_missing_file_and_a_cancelled_read_end_with_an_error) {
  const heard missing = hash(local.path() / L"none.bin");
  EXPECT_TRUE(missing.error);
  EXPECT_FALSE(missing.value);

  // 64 MiB is 256 chunks of 0x40000 bytes, which leaves the cancel, sent right after the start,
  // plenty of reading to interrupt.
  local.write_file(L"big.bin", test::pattern_bytes(64 * 1024 * 1024, 9));
  const heard cancelled = hash(local.path() / L"big.bin", true);
  EXPECT_TRUE(cancelled.error) << "a cancelled read reported hashes of part of the file";
  EXPECT_FALSE(cancelled.value);
}

}  // namespace
}  // namespace sarvel::core::detail
