#include "core/managers/content_hashes.hpp"

#include "core/fs/file_reader.hpp"
#include "core/util/hash.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

// Sixteen times the digest's chunk: every read is a trip through the I/O
// queue, and a large file made tens of thousands of them.
constexpr std::uint32_t hash_chunk = 0x40000;

struct hashes {
  hashes() {
    md5.reset();
    sha256.reset();
  }
  std::streamsize write(const char* s, std::streamsize n) {
    md5.update(s, static_cast<std::size_t>(n));
    sha256.update(s, static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
    return n;
  }
  md5_hasher md5;
  sha256_hasher sha256;
  std::uint64_t size = 0;
};

struct reading {
  boost::shared_ptr<file_reader> reader;
};

}  // namespace

boost::shared_ptr<request_canceller> calculate_content_hashes(boost::asio::io_context& io,
                                                              const boost::filesystem::path& file,
                                                              const content_hashes_handler& handler) {
  auto canceller = boost::make_shared<request_canceller>();
  boost::system::error_code error;
  const std::uint64_t length = boost::filesystem::file_size(file, error);
  if (error) {
    if (handler) boost::asio::post(io, [handler, error] { handler(error, boost::shared_ptr<digest>()); });
    return canceller;
  }
  auto sums = boost::make_shared<hashes>();
  auto held = boost::make_shared<reading>();
  held->reader = boost::make_shared<file_reader>(io, file, hash_chunk);
  // Only the canceller keeps the reader: dropping it closes the file and ends the read.
  canceller->set_handler([held] { held->reader.reset(); });
  const auto reader = held->reader;
  reader->async_read(*sums, length, 0, [sums, handler](const boost::system::error_code& e, std::uint64_t) {
    if (!handler) return;
    if (e) return handler(e, boost::shared_ptr<digest>());
    auto d = boost::make_shared<digest>(sums->sha256.final(), sums->size);
    d->md5 = sums->md5.final();
    handler(e, d);
  });
  return canceller;
}

}  // namespace sarvel::core::detail
