#include "core/fs/file_writer.hpp"
#include "core/util/errors.hpp"

#include "core/fs/path_rules.hpp"
#include "core/fs/space_monitor.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>

#include <windows.h>

namespace sarvel::core::detail {

namespace {

// No larger than the operation: a writer with large chunks also writes small pieces.
boost::shared_ptr<file_reader::buffer_type> new_buffer(std::uint32_t chunk_size,
                                                       const file_writer::source_type& source) {
  const std::uint64_t wanted = std::max<std::uint64_t>(1, std::min<std::uint64_t>(chunk_size, source.remaining));
  return boost::make_shared<file_reader::buffer_type>(static_cast<std::uint32_t>(wanted));
}

}  // namespace

file_writer::implementation::implementation(boost::asio::io_context& io, const boost::filesystem::path& file,
                                            std::uint32_t chunk_size, const boost::shared_ptr<space_monitor>& monitor)
    : file_reader::implementation(io, file, chunk_size), monitor(monitor) {}

boost::shared_ptr<file_writer::implementation> file_writer::implementation::self() {
  return boost::static_pointer_cast<implementation>(shared_from_this());
}

void file_writer::implementation::async_open(file_reader::file_type& file, const boost::filesystem::path& path,
                                             file_reader::open_handler handler) {
  file.async_open(path, false, handler);
}

void file_writer::implementation::async_write(const boost::shared_ptr<source_type>& source,
                                              const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (file) {
    write_step(new_buffer(chunk_size, *source), source, handler);
    return;
  }
  file.reset(new file_reader::file_type(io_service));
  auto me = self();
  async_open(*file, path,
             [me, source, handler](const boost::system::error_code& error) { me->on_open(error, source, handler); });
}

void file_writer::implementation::on_open(const boost::system::error_code& error,
                                          const boost::shared_ptr<source_type>& source,
                                          const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (!file) return post_result(handler, aborted_error(), source->written);
  if (error == boost::system::errc::no_such_file_or_directory) {
    auto me = self();
    file->create(path, true, [me, source, handler](const boost::system::error_code& error) {
      me->on_create(error, source, handler);
    });
    return;
  }
  if (error) return post_result(handler, error, source->written);
  write_step(new_buffer(chunk_size, *source), source, handler);
}

void file_writer::implementation::on_create(const boost::system::error_code& error,
                                            const boost::shared_ptr<source_type>& source,
                                            const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (!file) return post_result(handler, aborted_error(), source->written);
  if (error) return post_result(handler, error, source->written);
  write_step(new_buffer(chunk_size, *source), source, handler);
}

void file_writer::implementation::write_step(const boost::shared_ptr<file_reader::buffer_type>& buffer,
                                             const boost::shared_ptr<source_type>& source,
                                             const handler_type& handler) {
  try {
    const std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::min<std::uint64_t>(chunk_size, source->remaining), buffer->data.size()));
    std::int64_t got = n > 0 ? source->read(buffer->data.data(), n) : 0;
    if (got <= 0) return post_result(handler, boost::system::error_code(), source->written);
    // A source must not claim more than the buffer holds.
    got = std::min<std::int64_t>(got, n);
    if (monitor) {
      const boost::system::error_code status = monitor->status();
      if (status) return post_result(handler, status, source->written);
    }
    buffer->size = static_cast<std::uint32_t>(got);
    auto me = self();
    file->async_write_at(buffer->data.data(), buffer->size, source->offset,
                         [me, buffer, source, handler](const boost::system::error_code& error, std::size_t bytes) {
                           me->on_write(error, bytes, buffer, source, handler);
                         });
  } catch (const boost::system::error_code& error) {
    post_result(handler, error, source->written);
  } catch (...) {
    post_result(handler, aborted_error(), source->written);
  }
}

void file_writer::implementation::on_write(const boost::system::error_code& error, std::size_t bytes,
                                           const boost::shared_ptr<file_reader::buffer_type>& buffer,
                                           const boost::shared_ptr<source_type>& source,
                                           const handler_type& handler) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (!file) return post_result(handler, aborted_error(), source->written);
  if (error) return post_result(handler, error, source->written + bytes);
  source->remaining -= std::min<std::uint64_t>(bytes, source->remaining);
  source->offset += bytes;
  source->written += bytes;
  if (monitor) monitor->consume(static_cast<std::uint32_t>(bytes));
  if (bytes < buffer->size) return post_result(handler, aborted_error(), source->written);
  write_step(buffer, source, handler);
}

bool file_writer::implementation::write_now(const char* data, std::uint32_t count, std::uint64_t offset,
                                            boost::system::error_code& error) {
  boost::lock_guard<boost::mutex> lock(mutex);
  if (file) return false;
  error.clear();
  const auto system_error = [] {
    return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
  };
  // What the queued opening does in two tries (an existing file written in
  // place, a missing one created) in one: a failed open costs a call into
  // Wine's server, and a new download's file is missing every time.
  const std::wstring long_form = long_path_of(path.wstring(), false);
  HANDLE h = ::CreateFileW(long_form.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = system_error();
    return true;
  }
  if (monitor && count > 0) error = monitor->status();
  DWORD written = 0;
  if (!error && count > 0) {
    // A new handle stands at the start already; an offset goes with the write.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::WriteFile(h, data, count, &written, offset == 0 ? nullptr : &at)) error = system_error();
  }
  ::CloseHandle(h);
  if (monitor && written > 0) monitor->consume(written);
  if (!error && written < count) error = aborted_error();
  return true;
}

file_writer::file_writer(boost::asio::io_context& io, const boost::filesystem::path& file, std::uint32_t chunk_size,
                         const boost::shared_ptr<space_monitor>& monitor)
    : impl_(boost::make_shared<implementation>(io, file, chunk_size, monitor)) {}

file_writer::~file_writer() { close(); }

void file_writer::close() { impl_->close(); }

}  // namespace sarvel::core::detail
