// The click-counter queue file in the 32-bit program's layout: the golden
// file of the product's Boost is read by every build, written back byte for
// byte, and damaged files leave nothing behind.
#include "core/telemetry/telemetry_manager_impl.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

namespace sarvel::core::detail {
namespace {

// tests/golden/activity_v14.dat, compiled in by the build: the bytes that a
// 32-bit Boost binary archive of the manager writes for these entries, with
// the product's archive version.
std::string golden_queue_file() {
  const std::string hex = SARVEL_GOLDEN_QUEUE_HEX;
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

const std::string long_url =
    "/tid=0123456789abcdefghijklmnop/t=1700000000/uid=4001/ver=3.0.8.2489/20000=1/5300=a%20b/"
    "cs=00112233445566778899aabbccddeeff/*";

telemetry_manager_impl::queue_type golden_entries() {
  telemetry_manager_impl::queue_type queue;
  for (const auto& [retries, url] : std::vector<std::pair<std::uint32_t, std::string>>{{7, "/u1"}, {2, "/v"}, {40, long_url}}) {
    auto entry = boost::make_shared<telemetry_manager_impl::send_params>();
    entry->retry_count = retries;
    entry->url = url;
    queue.push_back(entry);
  }
  return queue;
}

std::string written(const telemetry_manager_impl::queue_type& queue) {
  std::ostringstream out;
  write_queue_archive(out, queue);
  return out.str();
}

std::string shown(const telemetry_manager_impl::queue_type& queue) {
  std::string text;
  for (const auto& entry : queue) text += std::to_string(entry->retry_count) + " " + entry->url + "\n";
  return text;
}

TEST(telemetry_queue_file_test, the_golden_file_reads_and_writes_back_in_every_build) {
  const std::string golden = golden_queue_file();
  ASSERT_EQ(236u, golden.size());
  telemetry_manager_impl::queue_type read;
  ASSERT_TRUE(read_queue_archive(golden, read));
  EXPECT_EQ(shown(golden_entries()), shown(read));
  EXPECT_EQ(golden, written(read)) << "4-byte lengths and counts, archive version 14, in a " << sizeof(void*) * 8
                                   << "-bit build too";
  // An empty queue is a list of no entries.
  const std::string empty = written({});
  EXPECT_EQ(golden.substr(0, 46) + std::string("\0\0\0\0\1\0\0\0", 8), empty);
  read = golden_entries();
  ASSERT_TRUE(read_queue_archive(empty, read));
  EXPECT_TRUE(read.empty());
}


TEST(telemetry_queue_file_test, damaged_files_read_as_nothing) {
  const std::string golden = golden_queue_file();
  std::string huge_count = golden.substr(0, 46) + std::string("\0\0\0\x80\1\0\0\0", 8) + std::string(10, '\0');
  std::string url_past_end = golden;
  // The first entry's url length, after its class information, object id and retry count.
  url_past_end.replace(74, 4, std::string("\xff\xff\xff\x0f", 4));
  std::string newer = golden;
  newer[26] = 15;
  std::string wide_long = golden;
  wide_long[29] = 8;
  struct test_case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut inside an entry", golden.substr(0, golden.size() - 10)},
      {"a list count of 2^31 with 10 bytes left", huge_count},
      {"a url length past the end", url_past_end},
      {"a newer archive version", newer},
      {"another machine's type sizes", wide_long},
      {"not an archive", std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    auto queue = golden_entries();
    EXPECT_FALSE(read_queue_archive(c.bytes, queue)) << c.name;
    EXPECT_EQ(shown(golden_entries()), shown(queue)) << c.name << ": the caller's queue is untouched";
  }
}

}  // namespace
}  // namespace sarvel::core::detail
