#include "core/digest/digest_calculator.hpp"
#include "core/digest/progress_filter.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "tools/test_support/temp_folder.hpp"
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/optimal_buffer_size.hpp>
#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace io = boost::iostreams;
using namespace sarvel::core::detail;

namespace {


struct outcome {
  int calls = 0;
  boost::system::error_code error;
  digest_ptr d;
};

struct calculator_fixture {
  boost::asio::io_context io;
  sarvel::test::temp_folder folder;

  digest_calculator::handler_type into(outcome& o) {
    return [&o](const boost::system::error_code& e, const digest_ptr& d) {
      ++o.calls;
      o.error = e;
      o.d = d;
    };
  }
  // Runs the service until it has nothing left to do.
  void settle() {
    io.restart();
    while (io.run_for(std::chrono::milliseconds(50)) > 0) io.restart();
  }
};

void expect_same_digest(const digest& got, const digest& expected, const char* what) {
  EXPECT_EQ(got.size, expected.size) << what;
  EXPECT_EQ(got.block_size, expected.block_size) << what;
  EXPECT_EQ(got.md5, expected.md5) << what;
  EXPECT_EQ(got.sha256, expected.sha256) << what;
  ASSERT_EQ(got.frame_count(), expected.frame_count()) << what;
  for (const auto& f : expected.frames)
    EXPECT_TRUE(got.has_frame(f.first, f.second.offset)) << what << " frame at " << f.second.offset;
}

}  // namespace

TEST(digest_calculator, digests_of_local_files) {
  calculator_fixture f;
  const struct {
    const char* what;
    std::size_t length;
    std::size_t frames;
  } cases[] = {
      {"empty file", 0, 1},
      {"one byte", 1, 1},
      {"2001 bytes: frames of 1001 and 1000", 2001, 2},
      {"several read chunks", 100000, 50},
  };
  for (const auto& c : cases) {
    const std::string content = pattern(c.length, 3);
    const auto file = f.folder.write_file(L"file.bin", content);
    outcome o;
    auto canceller = calculate_file_digest(f.io, file, f.into(o));
    ASSERT_TRUE(canceller) << c.what;
    EXPECT_EQ(o.calls, 0) << c.what << ": the handler is never called inline";
    f.settle();
    ASSERT_EQ(o.calls, 1) << c.what;
    EXPECT_FALSE(o.error) << c.what << ": " << o.error.message();
    ASSERT_TRUE(o.d) << c.what;
    EXPECT_EQ(o.d->frame_count(), c.frames) << c.what;
    expect_same_digest(*o.d, *build(content), c.what);
  }
}

TEST(digest_calculator, size_errors_are_posted_without_a_digest) {
  calculator_fixture f;
  boost::filesystem::create_directory(f.folder / L"sub");
  const struct {
    const char* what;
    boost::filesystem::path path;
    int code;
  } cases[] = {
      {"missing file", f.folder / L"missing.bin", ERROR_FILE_NOT_FOUND},
      {"a directory", f.folder / L"sub", ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    outcome o;
    auto canceller = calculate_file_digest(f.io, c.path, f.into(o));
    ASSERT_TRUE(canceller) << c.what;
    EXPECT_EQ(o.calls, 0) << c.what;
    canceller->cancel();  // no cancel function: harmless
    f.settle();
    ASSERT_EQ(o.calls, 1) << c.what;
    EXPECT_EQ(o.error.value(), c.code) << c.what << ": " << o.error.message();
    EXPECT_FALSE(o.d) << c.what;
  }
  // An empty handler is allowed.
  calculate_file_digest(f.io, f.folder / L"missing.bin", digest_calculator::handler_type());
  f.settle();
}

TEST(digest_calculator, cancel_or_release_ends_the_read_with_a_partial_digest) {
  calculator_fixture f;
  const std::string content = pattern(1 << 20, 5);
  const auto file = f.folder.write_file(L"big.bin", content);
  for (const bool release : {false, true}) {
    outcome o;
    auto canceller = calculate_file_digest(f.io, file, f.into(o));
    // Nothing has run on the service yet, so the read cannot have finished.
    if (release) canceller.reset();
    else canceller->cancel();
    f.settle();
    ASSERT_EQ(o.calls, 1) << release;
    EXPECT_EQ(o.error.value(), ERROR_OPERATION_ABORTED) << release;
    ASSERT_TRUE(o.d) << release;
    EXPECT_LT(o.d->size, content.size()) << release;
    EXPECT_EQ(o.d->sha256, sha256_hash(content.data(), static_cast<std::size_t>(o.d->size))) << release;
  }
}

TEST(digest_calculator, bytes_appended_after_the_start_are_not_read) {
  calculator_fixture f;
  const std::string content = pattern(50000, 8);
  const auto file = f.folder.write_file(L"growing.bin", content);
  outcome o;
  auto canceller = calculate_file_digest(f.io, file, f.into(o));
  {
    std::ofstream out(file.string(), std::ios::binary | std::ios::app);
    out << pattern(30000, 9);
  }
  f.settle();
  ASSERT_EQ(o.calls, 1);
  EXPECT_FALSE(o.error);
  ASSERT_TRUE(o.d);
  expect_same_digest(*o.d, *build(content), "growing file");
}

TEST(progress_filter, reports_start_and_final_count_in_both_directions) {
  boost::asio::io_context service;
  const auto settle = [&service] {
    service.restart();
    while (service.run_for(std::chrono::milliseconds(50)) > 0) service.restart();
  };
  const struct {
    const char* what;
    bool output;
    std::size_t bytes;
    std::vector<std::uint64_t> reports;
  } cases[] = {
      {"output, one chunk", true, 3000, {0, 3000}},
      {"output, no bytes", true, 0, {}},
      {"input, one chunk", false, 3000, {0, 3000}},
      {"input, no bytes", false, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> reports;
    const std::string data = pattern(c.bytes, 1);
    std::string passed;
    {
      // A long interval: only the start and the final report can come.
      progress_filter filter([&reports](std::uint64_t n) { reports.push_back(n); }, boost::posix_time::hours(1),
                             service);
      if (c.output) {
        io::filtering_ostream out;
        out.push(filter);
        out.push(io::back_inserter(passed));
        out.write(data.data(), data.size());
        out.flush();
      } else {
        io::filtering_istream in;
        in.push(filter);
        in.push(io::array_source(data.data(), data.size()));
        char buffer[1024];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) passed.append(buffer, in.gcount());
      }
      service.restart();
      service.poll();
      EXPECT_EQ(reports.size(), c.bytes ? 1u : 0u) << c.what << ": the start report only while the stream lives";
    }
    settle();
    EXPECT_EQ(passed, data) << c.what;
    EXPECT_EQ(reports, c.reports) << c.what;
  }
}

// A chain gives a filter pushed without a size the filter's own wish, else
// 128 bytes: a body then crossed the filter in pieces that small.
TEST(progress_filter, a_chain_gives_it_a_large_buffer) {
  boost::asio::io_context service;
  const progress_filter filter([](std::uint64_t) {}, boost::posix_time::hours(1), service);
  EXPECT_GE(io::optimal_buffer_size(filter), 16384);
}

TEST(progress_filter, running_totals_grow_and_end_with_the_total) {
  boost::asio::io_context service;
  std::vector<std::uint64_t> reports;
  std::thread runner;
  {
    auto work = boost::asio::make_work_guard(service);
    runner = std::thread([&service] { service.run(); });
    std::string sink;
    {
      io::filtering_ostream out;
      out.push(progress_filter([&reports](std::uint64_t n) { reports.push_back(n); },
                               boost::posix_time::milliseconds(10), service));
      out.push(io::back_inserter(sink));
      for (int i = 0; i < 20; ++i) {
        out.write("0123456789", 10);
        out.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    work.reset();
  }
  runner.join();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), 0u);
  EXPECT_EQ(reports.back(), 200u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1], reports[i]) << i;
}
