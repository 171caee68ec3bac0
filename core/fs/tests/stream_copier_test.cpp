#include "core/fs/stream_copier.hpp"
#include "core/fs/tests/async_support.hpp"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <gtest/gtest.h>

namespace sarvel::core::detail {
namespace {

namespace io = boost::iostreams;

// Takes at most `limit` bytes in all.
struct capped_sink {
  using char_type = char;
  using category = io::sink_tag;
  std::string* out;
  std::size_t limit;
  std::streamsize write(const char* s, std::streamsize n) {
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), limit - std::min(limit, out->size()));
    out->append(s, k);
    return static_cast<std::streamsize>(k);
  }
};

TEST(stream_copier, copies_up_to_the_threshold) {
  test::io_thread thread;
  struct case_t {
    std::size_t input;
    std::uint64_t limit;
    std::size_t output_cap;
    std::uint64_t expected;
  };
  const case_t cases[] = {
      {0, ~std::uint64_t(0), ~std::size_t(0), 0},
      {16384, ~std::uint64_t(0), ~std::size_t(0), 16384},
      {16384, 16384, ~std::size_t(0), 16384},
      {100000, 20000, ~std::size_t(0), 32768},
      {100000, 1000, ~std::size_t(0), 1000},
      {100000, ~std::uint64_t(0), ~std::size_t(0), 100000},
      {100000, ~std::uint64_t(0), 20000, 20000},  // output takes part of a block
  };
  for (const auto& c : cases) {
    const std::string input = test::pattern(c.input);
    std::string output;
    io::filtering_istream in;
    in.push(io::array_source(input.data(), input.size()));
    capped_sink out{&output, c.output_cap};
    stream_copier copier(thread.io);
    test::completion done;
    copier.copy(in, out, c.limit, done.handler());
    ASSERT_TRUE(done.wait());
    thread.drain();
    EXPECT_EQ(done.calls(), 1);
    EXPECT_FALSE(done.error());
    EXPECT_EQ(done.count(), c.expected) << c.input << " limit " << c.limit;
    EXPECT_EQ(output, input.substr(0, c.expected));
  }
}

TEST(stream_copier, dropped_task_ends_with_aborted_and_zero) {
  boost::asio::io_context io;  // not running yet: the copier goes before its first step
  const std::string input = test::pattern(100000);
  std::string output;
  io::filtering_istream in;
  in.push(io::array_source(input.data(), input.size()));
  io::filtering_ostream out;
  out.push(io::back_inserter(output));
  test::completion done;
  {
    stream_copier copier(io);
    copier.copy(in, out, ~std::uint64_t(0), done.handler());
  }
  io.run();
  EXPECT_EQ(done.calls(), 1);
  EXPECT_EQ(done.error().value(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(done.count(), 0u);
}

}  // namespace
}  // namespace sarvel::core::detail
