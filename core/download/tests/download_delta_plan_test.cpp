// Delta planning: the ranges a local file cannot supply, read from the
// service's digest answer, and the limit on the Range value.
#include "core/digest/digest.hpp"
#include "core/digest/digest_match.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "tools/cloud_emulator/download_get.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <string>

#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

std::string download_delta_plan_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

// The Range value for fetching `cloud` over `local`: the emulator's digest
// answer read as the client reads it, the local bytes matched against it.
std::string download_delta_plan_range(const std::string& cloud, const std::string& local) {
  const auto reference = boost::make_shared<digest>(sha256_hash::of_data(cloud), cloud.size());
  {
    boost::iostreams::filtering_ostream in;
    in.push(digest_stream_sink(reference));
    const std::string body = sarvel::test::service_digest(cloud);
    in.write(body.data(), static_cast<std::streamsize>(body.size()));
    in.reset();
  }
  const auto plan = boost::make_shared<digest_patch>();
  {
    const auto built = boost::make_shared<digest>(digest_block_size(local.size()), local.size());
    boost::iostreams::filtering_ostream out;
    out.push(digest_patch_sink(plan, built, reference));
    out.write(local.data(), static_cast<std::streamsize>(local.size()));
    out.reset();
  }
  EXPECT_EQ(core_impl::delta_range_total(*plan) == 0, core_impl::delta_range_header(*plan).empty());
  return core_impl::delta_range_header(*plan);
}

class download_delta_plan_test : public engine_fixture {};

TEST_F(download_delta_plan_test, ranges_from_the_service_digest) {
  // Every cloud size below keeps the service's block at 2000 bytes.
  const std::uint64_t b = 2000;
  const std::string old_content = download_delta_plan_bytes(5 * b, 1);
  std::string edited = old_content;
  edited[2 * b + 17] = static_cast<char>(~edited[2 * b + 17]);
  const std::string short_tail = download_delta_plan_bytes(b - 1, 2);
  const std::string fresh_block = download_delta_plan_bytes(b, 3);
  const std::string other_block = download_delta_plan_bytes(b, 4);
  for (const std::uint64_t size : {5 * b, 5 * b + b - 1, 6 * b})
    ASSERT_EQ(b, sarvel::test::service_digest_block_size(size)) << size;
  auto span = [](std::uint64_t first, std::uint64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
  };
  struct row {
    const char* name;
    std::string cloud;
    std::string local;
    std::string range;
  } rows[] = {
      {"same content", old_content, old_content, ""},
      {"one byte edited", edited, old_content, "bytes=" + span(2 * b, 3 * b - 1)},
      {"nothing local", old_content, "", "bytes=" + span(0, 5 * b - 1)},
      {"short tail appended", old_content + short_tail, old_content, "bytes=" + span(5 * b, 6 * b - 2)},
      {"block inserted in front", fresh_block + old_content, old_content, "bytes=" + span(0, b - 1)},
      // Local runs between two cloud runs still move the second one's offsets.
      {"first and last blocks new", fresh_block + old_content.substr(b, 3 * b) + other_block, old_content,
       "bytes=" + span(0, b - 1) + "," + span(4 * b, 5 * b - 1)},
      {"blocks moved", old_content.substr(3 * b) + old_content.substr(0, 3 * b), old_content, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.range, download_delta_plan_range(r.cloud, r.local)) << r.name;
}

TEST_F(download_delta_plan_test, range_header_limit_follows_the_configuration) {
  struct row {
    boost::optional<std::string> configured;
    std::uint32_t limit;
  } rows[] = {
      {std::string("100"), 100},
      {boost::none, 32768},
      {std::string("4294967295"), 4294967295u},
      {std::string("0"), 32768},
      {std::string("abc"), 32768},
      {std::string("-5"), 32768},
      {std::string(" 7"), 32768},
      {std::string("12x"), 32768},
      {std::string("4294967296"), 32768},
      {std::string(""), 32768},
  };
  EXPECT_EQ(32768u, core->delta_range_header_max_length);
  for (const auto& r : rows) {
    // Each row starts from a configured value, so a fallback is seen as a change.
    core->apply_delta_range_header_max_length(std::string("55"));
    core->apply_delta_range_header_max_length(r.configured);
    EXPECT_EQ(r.limit, core->delta_range_header_max_length) << (r.configured ? *r.configured : "(absent)");
  }

  core->apply_delta_range_header_max_length(std::string("10"));
  EXPECT_TRUE(core->delta_range_fits("bytes=0-9"));    // 9 characters
  EXPECT_FALSE(core->delta_range_fits("bytes=0-99"));  // exactly the limit: too long
  EXPECT_TRUE(core->delta_range_fits(""));

  // Very many small cloud runs go past the default limit: a whole-file GET.
  core->apply_delta_range_header_max_length(boost::none);
  digest_patch plan;
  for (int i = 0; i < 3000; ++i) {
    plan.pieces.push_back({10, 0, true});
    plan.pieces.push_back({10, 0, false});
  }
  const std::string range = core_impl::delta_range_header(plan);
  EXPECT_GT(range.size(), 32768u);
  EXPECT_FALSE(core->delta_range_fits(range));
  plan.pieces.resize(200);
  EXPECT_TRUE(core->delta_range_fits(core_impl::delta_range_header(plan)));
}

}  // namespace
}  // namespace sarvel::core::detail
