/*
 * Streams a whole file into a sink that fills a digest, and hands the caller a canceller that owns
 * the reader. The digest's length and block size are set from the file size before the first byte
 * is read. When the read ends, on_read closes the stream first and then passes the digest on, so
 * the handler sees it finished.
 */
#include "core/digest/digest_calculator.hpp"
#include "core/fs/file_reader.hpp"
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t read_chunk = 0x4000;

}  // namespace

boost::shared_ptr<request_canceller> digest_calculator::calculate_file_digest(boost::asio::io_context& io,
                                                                              const boost::filesystem::path& file,
                                                                              const handler_type& handler) {
  auto canceller = boost::make_shared<request_canceller>();
  boost::system::error_code error;
  const std::uint64_t length = boost::filesystem::file_size(file, error);
  if (error) {
    // Posted rather than called, so the handler does not run inside this call. The digest pointer
    // is null here, and the returned canceller has nothing to cancel.
    if (handler) boost::asio::post(io, [handler, error] { handler(error, boost::shared_ptr<digest>()); });
    return canceller;
  }

  auto stream = boost::make_shared<boost::iostreams::filtering_ostream>();
  auto reader = boost::make_shared<file_reader>(io, file, read_chunk);
  auto holder = boost::make_shared<digest_calculate_canceller>();
  holder->reader = reader;
  canceller->set_handler([holder] { digest_calculator::cancel(holder); });

  auto d = boost::make_shared<digest>(digest_block_size(length), length);
  stream->push(digest_build_sink(d));
  // Only the canceller may keep the reader: the completion holds the stream, not the reader.
  reader->async_read(*stream, length, 0, [d, stream, handler](const boost::system::error_code& e, std::uint64_t) {
    on_read(e, d, stream, handler);
  });
  return canceller;
}

void digest_calculator::cancel(const boost::shared_ptr<digest_calculate_canceller>& canceller) {
  // Drops the holder's reference to the reader; a second call finds an empty pointer and does
  // nothing.
  if (canceller) canceller->reader.reset();
}

void digest_calculator::on_read(const boost::system::error_code& error, const boost::shared_ptr<digest>& d,
                                const boost::shared_ptr<boost::iostreams::filtering_ostream>& stream,
                                const handler_type& handler) {
  if (stream) {
    try {
      // Closing the chain completes the digest over the bytes actually written.
      stream->reset();
    } catch (...) {
      // A failure while closing replaces the read's own error, and the return keeps the handler
      // from running a second time below.
      if (handler) handler(boost::system::error_code(10022, boost::system::system_category()), d);
      return;
    }
  }
  if (handler) handler(error, d);
}

}  // namespace sarvel::core::detail
