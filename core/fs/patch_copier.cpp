#include "core/fs/patch_copier.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>
#include <limits>
#include <boost/filesystem/operations.hpp>

namespace sarvel::core::detail {

namespace {

constexpr std::uint32_t ring_size = 0x4000;

// Blocks come from a server's digest: every local block must lie inside the
// old file, and the new file's size must be representable.
boost::system::error_code check_blocks(const boost::filesystem::path& source, const patch_copier::block_list& blocks) {
  std::uint64_t total = 0;
  bool any_local = false;
  for (const patch_block& b : blocks) {
    if (b.size > std::numeric_limits<std::uint64_t>::max() - total) return boost::asio::error::invalid_argument;
    total += b.size;
    any_local = any_local || (!b.remote && b.size > 0);
  }
  if (!any_local) return {};
  boost::system::error_code error;
  const std::uint64_t source_size = boost::filesystem::file_size(source, error);
  if (error) return error;
  for (const patch_block& b : blocks) {
    if (b.remote || b.size == 0) continue;
    if (b.source_offset > source_size || b.size > source_size - b.source_offset) {
      return boost::asio::error::invalid_argument;
    }
  }
  return {};
}

}  // namespace

patch_copier::implementation::implementation(boost::asio::io_context& io, const boost::filesystem::path& target,
                                             const boost::filesystem::path& source,
                                             const boost::shared_ptr<const block_list>& blocks,
                                             const handler_type& handler)
    : io_(io),
      source_(source),
      reader_(new file_reader(io, source, ring_size)),
      writer_(new tmp_writer(io, target, target.parent_path(), ring_size)),
      blocks_(blocks ? blocks : boost::make_shared<const block_list>()),
      handler_(handler) {}

void patch_copier::implementation::start() {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  const boost::system::error_code refused = check_blocks(source_, *blocks_);
  if (refused) {
    handler_type handler;
    handler.swap(handler_);
    reader_.reset();
    writer_.reset();
    boost::asio::post(io_, [handler, refused] { handler(refused); });
    return;
  }
  ring_ = boost::make_shared<stream_buffer>(ring_size);
  step();
}

void patch_copier::implementation::step() {
  std::uint64_t count = 0;
  const patch_block* b = nullptr;
  while (index_ < blocks_->size()) {
    b = &(*blocks_)[index_];
    if (!b->remote) {
      count = ring_->free_space();
      if (b->size < block_copied_ + count) count = b->size - block_copied_;
      if (count > 0) break;
      block_copied_ = 0;
    }
    block_position_ += b->size;
    ++index_;
  }
  if (count == 0) return write();
  if (!reader_) return finish(aborted_error());
  boost::shared_ptr<implementation> self = shared_from_this();
  reader_->async_read(*ring_, count, b->source_offset + block_copied_,
                      [self, count](const boost::system::error_code& error, std::uint64_t bytes) {
                        self->on_read(error, bytes, count);
                      });
}

void patch_copier::implementation::on_read(const boost::system::error_code& error, std::uint64_t bytes,
                                           std::uint64_t asked) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (!writer_) return finish(aborted_error());
  if (error) return finish(error);
  // The old file shrank since the blocks were chosen: committing would put a
  // damaged file in place of the target (possibly the source itself).
  if (bytes < asked) return finish(boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence));
  write();
}

void patch_copier::implementation::write() {
  if (!writer_) return finish(aborted_error());
  boost::shared_ptr<implementation> self = shared_from_this();
  writer_->async_write(*ring_, ring_->size(), block_position_ + block_copied_,
                       [self](const boost::system::error_code& error, std::uint64_t bytes) {
                         self->on_write(error, bytes);
                       });
}

void patch_copier::implementation::on_write(const boost::system::error_code& error, std::uint64_t bytes) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (!writer_) return finish(aborted_error());
  if (error) return finish(error);
  if (bytes > 0) {
    block_copied_ += bytes;
    return step();
  }
  reader_.reset();
  boost::shared_ptr<implementation> self = shared_from_this();
  writer_->async_commit([self](const boost::system::error_code& result) {
    boost::lock_guard<boost::recursive_mutex> lock(self->mutex_);
    self->finish(result);
  });
}

void patch_copier::implementation::finish(const boost::system::error_code& error) {
  handler_type handler;
  handler.swap(handler_);
  if (error) {
    // The temporary file goes with its writer; the target stays as it was.
    reader_.reset();
    writer_.reset();
  }
  if (handler) handler(error);
}

void patch_copier::implementation::cancel() {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  reader_.reset();
  writer_.reset();
}

patch_copier::patch_copier(boost::asio::io_context& io) : io_(io) {}

patch_copier::~patch_copier() { cancel(); }

void patch_copier::async_copy(const boost::filesystem::path& target, const boost::filesystem::path& source,
                              const boost::shared_ptr<const block_list>& blocks, const handler_type& handler) {
  impl_ = boost::make_shared<implementation>(io_, target, source, blocks, handler);
  impl_->start();
}

void patch_copier::cancel() {
  if (impl_) impl_->cancel();
}

}  // namespace sarvel::core::detail
