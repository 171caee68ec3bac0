// The upload's gzip stage over kept blocks writes the bytes of a fresh compressor.
#include "core/upload/tests/upload_test_content.hpp"
#include "core/upload/upload_gzip_compressor.hpp"

#include <gtest/gtest.h>

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <string>

namespace d = sarvel::core::detail;
namespace io = boost::iostreams;

namespace {

template <class Compressor>
std::string gzip_of(const std::string& content, const Compressor& compressor) {
  std::string packed;
  {
    io::filtering_ostream out;
    out.push(compressor);
    out.push(io::back_inserter(packed));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.reset();
  }
  return packed;
}

}  // namespace

TEST(upload_gzip_compressor, after_another_writes_the_bytes_of_a_fresh_one) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i % 977) + " of a log\n";
  // Each compressor takes the blocks the one before it left, full of its data.
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"noise", d::upload_test_noise(300000, 3)},
      {"text", text},
      {"the same text again", text},
      {"short text", "abc abc abc abc"},
      {"nothing", ""},
      {"noise again", d::upload_test_noise(100000, 5)},
  };
  for (const auto& c : cases) {
    const std::string fresh = gzip_of(c.content, io::gzip_compressor(io::gzip_params(), 4096));
    EXPECT_EQ(gzip_of(c.content, d::make_upload_gzip_compressor()), fresh) << c.what;
  }
}
