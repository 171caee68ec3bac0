#include "core/fs/temp_file_writer.hpp"
#include "core/util/errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>

namespace sarvel::core::detail {

namespace {


}  // namespace

tmp_writer::implementation::implementation(boost::asio::io_context& io, const boost::filesystem::path& target,
                                           const boost::filesystem::path& folder, std::uint32_t buffer_size)
    : io_service_(io), target_(target), folder_(folder), buffer_size_(buffer_size) {}

void tmp_writer::implementation::async_write(std::uint64_t count, std::uint64_t offset,
                                             const boost::shared_ptr<write_handler>& handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  auto buffer = boost::make_shared<buffer_type>(buffer_size_);
  buffer->remaining = count;
  buffer->offset = offset;
  boost::shared_ptr<implementation> self = shared_from_this();
  if (file_) {
    boost::asio::post(io_service_, [self, buffer, handler] { self->on_ready({}, buffer, handler); });
    return;
  }
  file_.reset(new tmp_file(io_service_));
  file_->async_open(folder_, [self, buffer, handler](const boost::system::error_code& error,
                                                     const boost::filesystem::path&) {
    self->on_ready(error, buffer, handler);
  });
}

void tmp_writer::implementation::on_ready(const boost::system::error_code& error,
                                          const boost::shared_ptr<buffer_type>& buffer,
                                          const boost::shared_ptr<write_handler>& handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!file_) return complete(handler, aborted_error(), 0);
  if (error) return complete(handler, error, 0);
  write_some(buffer, handler);
}

// Reads the next piece from the source and writes it; completes the
// operation itself whenever no write was started.
bool tmp_writer::implementation::write_some(const boost::shared_ptr<buffer_type>& buffer,
                                            const boost::shared_ptr<write_handler>& handler) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer->data.size(), buffer->remaining));
  std::int64_t r = 0;
  try {
    if (n > 0) r = handler->read(buffer->data.data(), n);
  } catch (const boost::system::error_code& error) {
    complete(handler, error, 0);
    return false;
  } catch (...) {
    complete(handler, aborted_error(), 0);
    return false;
  }
  if (r <= 0) {
    complete(handler, boost::system::error_code(), buffer->written);
    return false;
  }
  r = std::min<std::int64_t>(r, n);
  boost::shared_ptr<implementation> self = shared_from_this();
  file_->async_write_at(buffer->data.data(), static_cast<std::uint32_t>(r), buffer->offset,
                        [self, buffer, handler](const boost::system::error_code& error, std::size_t bytes) {
                          self->on_write(error, bytes, buffer, handler);
                        });
  return true;
}

void tmp_writer::implementation::on_write(const boost::system::error_code& error, std::size_t bytes,
                                          const boost::shared_ptr<buffer_type>& buffer,
                                          const boost::shared_ptr<write_handler>& handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!file_) return complete(handler, aborted_error(), buffer->written);
  buffer->consume(bytes);
  if (!error && bytes >= buffer->data.size()) {
    write_some(buffer, handler);
    return;
  }
  complete(handler, error, buffer->written);
}

void tmp_writer::implementation::complete(const boost::shared_ptr<write_handler>& handler,
                                          const boost::system::error_code& error, std::uint64_t count) {
  boost::asio::post(io_service_, [handler, error, count] { handler->complete(error, count); });
}

void tmp_writer::implementation::async_commit(const tmp_file::commit_handler& handler) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (file_) {
    file_->commit(target_, handler);
  } else {
    boost::asio::post(io_service_, [handler] { handler(aborted_error()); });
  }
}

void tmp_writer::implementation::close() {
  std::unique_ptr<tmp_file> closing;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    closing.swap(file_);
  }
  // Its destructor deletes an uncommitted file.
}

tmp_writer::tmp_writer(boost::asio::io_context& io, const boost::filesystem::path& target,
                       const boost::filesystem::path& folder, std::uint32_t buffer_size)
    : impl_(boost::make_shared<implementation>(io, target, folder, buffer_size)) {}

tmp_writer::~tmp_writer() { impl_->close(); }

}  // namespace sarvel::core::detail
