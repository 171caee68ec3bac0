#include "core/fs/file_reader.hpp"
#include "core/util/errors.hpp"

#include "core/fs/block_digest.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>

namespace sarvel::core::detail {

namespace {

// The file no longer holds what its digest describes.
const boost::system::error_code content_changed =
    boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence);

// The chunk raised to whole blocks, so that no read splits a block.
std::uint32_t whole_blocks(std::uint32_t chunk_size, std::uint32_t block_size) {
  if (block_size == 0) return chunk_size;
  const std::uint64_t blocks = (std::uint64_t(chunk_size) + block_size - 1) / block_size;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(blocks, 1) * block_size);
}

}  // namespace

file_reader::implementation_base::implementation_base(boost::asio::io_context& io,
                                                      const boost::filesystem::path& file,
                                                      std::uint32_t chunk_size)
    : io_service(io), path(file), chunk_size(chunk_size) {}

file_reader::implementation_base::~implementation_base() = default;

void file_reader::implementation_base::async_open(file_type& file, const boost::filesystem::path& path,
                                                  open_handler handler) {
  file.async_open(path, true, handler);
}

void file_reader::implementation_base::async_read(const boost::shared_ptr<sink_type>& sink,
                                                  const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (file) {
    deliver(boost::make_shared<buffer_type>(buffer_capacity(*sink)), sink, handler);
    return;
  }
  file.reset(new file_type(io_service));
  boost::shared_ptr<implementation_base> self = shared_from_this();
  async_open(*file, path,
             [self, sink, handler](const boost::system::error_code& error) { self->on_open(error, sink, handler); });
}

std::uint32_t file_reader::implementation_base::buffer_capacity(const sink_type& sink) const {
  // A small file read through a large chunk would zero and free the whole chunk for a few bytes.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(chunk_size, sink.remaining)));
}

void file_reader::implementation_base::on_open(const boost::system::error_code& error,
                                               const boost::shared_ptr<sink_type>& sink,
                                               const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (!file) return post_result(handler, aborted_error(), sink->delivered);
  if (error) {
    file.reset();
    return post_result(handler, error, sink->delivered);
  }
  read_step(boost::make_shared<buffer_type>(buffer_capacity(*sink)), sink, handler);
}

void file_reader::implementation_base::deliver(const boost::shared_ptr<buffer_type>& buffer,
                                               const boost::shared_ptr<sink_type>& sink,
                                               const handler_type& handler) {
  buffer_type& b = *buffer;
  sink_type& s = *sink;
  if (b.offset <= s.position && s.position < b.offset + b.size) {
    for (;;) {
      const std::uint64_t off = s.position - b.offset;
      if (off >= b.size || s.remaining == 0) break;
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(b.size - off, s.remaining));
      std::int64_t accepted = 0;
      try {
        accepted = s.write(b.data.data() + off, n);
      } catch (const boost::system::error_code& error) {
        return post_result(handler, error, s.delivered);
      } catch (...) {
        accepted = 0;
      }
      if (accepted <= 0) return post_result(handler, boost::asio::error::invalid_argument, s.delivered);
      // A sink that claims more than it was offered must not push the position past the buffer.
      const std::uint64_t w = std::min<std::uint64_t>(static_cast<std::uint64_t>(accepted), n);
      s.remaining -= w;
      s.position += w;
      s.delivered += w;
    }
  }
  if (s.remaining > 0) {
    read_step(buffer, sink, handler);
  } else {
    post_result(handler, boost::system::error_code(), s.delivered);
  }
}

void file_reader::implementation_base::post_result(const handler_type& handler,
                                                   const boost::system::error_code& error, std::uint64_t count) {
  boost::asio::post(io_service, [handler, error, count] { handler(error, count); });
}

void file_reader::implementation_base::close() {
  std::unique_ptr<file_type> closing;
  {
    boost::lock_guard<boost::mutex> lock(mutex);
    closing.swap(file);
  }
  // Destroying the file object closes its handle.
}

void file_reader::implementation::read_step(const boost::shared_ptr<buffer_type>& buffer,
                                            const boost::shared_ptr<sink_type>& sink, const handler_type& handler) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer->data.size(), sink->remaining));
  boost::shared_ptr<implementation> self = boost::static_pointer_cast<implementation>(shared_from_this());
  file->async_read_at(buffer->data.data(), n, sink->position,
                      [self, buffer, sink, handler](const boost::system::error_code& error, std::size_t bytes) {
                        self->on_read(error, bytes, buffer, sink, handler);
                      });
}

bool file_reader::implementation_base::ended_by(const boost::system::error_code& error,
                                                const boost::shared_ptr<sink_type>& sink,
                                                const handler_type& handler) {
  if (!file) {
    post_result(handler, aborted_error(), sink->delivered);
    return true;
  }
  if (error && error != boost::asio::error::eof) {
    file.reset();
    post_result(handler, error, sink->delivered);
    return true;
  }
  return false;
}

void file_reader::implementation::on_read(const boost::system::error_code& error, std::size_t bytes,
                                          const boost::shared_ptr<buffer_type>& buffer,
                                          const boost::shared_ptr<sink_type>& sink, const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (ended_by(error, sink, handler)) return;
  if (bytes > 0) {
    buffer->offset = sink->position;
    buffer->size = static_cast<std::uint32_t>(bytes);
    return deliver(buffer, sink, handler);
  }
  sink->flush();
  post_result(handler, boost::system::error_code(), sink->delivered);
}

file_reader::safe_implementation::safe_implementation(boost::asio::io_context& io,
                                                      const boost::filesystem::path& file,
                                                      const boost::shared_ptr<const block_digest>& digest,
                                                      std::uint32_t chunk_size)
    : implementation_base(io, file, whole_blocks(chunk_size, digest ? digest->verified_block_size() : 0)),
      digest_(digest),
      block_size_(digest ? digest->verified_block_size() : 0) {}

std::uint32_t file_reader::safe_implementation::buffer_capacity(const sink_type& sink) const {
  const std::uint64_t b = block_size_;
  if (!b || sink.remaining >= chunk_size) return implementation_base::buffer_capacity(sink);
  // Reads start on a block boundary and end on one.
  const std::uint64_t wanted = (sink.position % b + sink.remaining + b - 1) / b * b;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(chunk_size, wanted)));
}

void file_reader::safe_implementation::read_step(const boost::shared_ptr<buffer_type>& buffer,
                                                 const boost::shared_ptr<sink_type>& sink,
                                                 const handler_type& handler) {
  const std::uint64_t b = block_size_;
  // A digest without blocks (an empty file's, or none at all) verifies no byte.
  const std::uint64_t start = b ? sink->position / b * b : sink->position;
  std::uint64_t end = start + buffer->data.size();
  if (end - sink->position > sink->remaining) {
    end = sink->position + sink->remaining;
    if (b) end = (end + b - 1) / b * b;
  }
  boost::shared_ptr<safe_implementation> self = boost::static_pointer_cast<safe_implementation>(shared_from_this());
  file->async_read_at(buffer->data.data(), static_cast<std::uint32_t>(end - start), start,
                      [self, start, buffer, sink, handler](const boost::system::error_code& error, std::size_t bytes) {
                        self->on_read(error, bytes, start, buffer, sink, handler);
                      });
}

void file_reader::safe_implementation::on_read(const boost::system::error_code& error, std::size_t bytes,
                                               std::uint64_t start, const boost::shared_ptr<buffer_type>& buffer,
                                               const boost::shared_ptr<sink_type>& sink, const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (ended_by(error, sink, handler)) return;
  if (start > sink->position || sink->position >= start + bytes) {
    sink->flush();
    return post_result(handler, boost::system::error_code(), sink->delivered);
  }
  // Every block of the read is checked before any of its bytes reaches the sink.
  if (block_size_ == 0) return post_result(handler, content_changed, sink->delivered);
  for (std::size_t i = 0; i < bytes; i += block_size_) {
    const std::size_t n = std::min<std::size_t>(block_size_, bytes - i);
    if (!digest_->has_frame(md5_of_data(buffer->data.data() + i, n), start + i))
      return post_result(handler, content_changed, sink->delivered);
  }
  buffer->offset = start;
  buffer->size = static_cast<std::uint32_t>(bytes);
  deliver(buffer, sink, handler);
}

file_reader::file_reader(boost::asio::io_context& io, const boost::filesystem::path& file,
                         std::uint32_t chunk_size)
    : impl_(boost::make_shared<implementation>(io, file, chunk_size)) {}

file_reader::file_reader(boost::asio::io_context& io, const boost::filesystem::path& file,
                         const boost::shared_ptr<const block_digest>& digest, std::uint32_t chunk_size)
    : impl_(boost::make_shared<safe_implementation>(io, file, digest, chunk_size)) {}

file_reader::~file_reader() { close(); }

void file_reader::close() { impl_->close(); }

}  // namespace sarvel::core::detail
