#include "core/fs/stream_buffer.hpp"
#include "core/util/errors.hpp"

#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

namespace {

const boost::system::error_code in_progress(WSAEINPROGRESS, boost::system::system_category());

}  // namespace

std::streamsize stream_buffer::write(const char* s, std::streamsize n) {
  const std::uint32_t capacity = this->capacity();
  const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::streamsize>(std::max<std::streamsize>(n, 0), free_space()));
  if (k == 0) return 0;
  const std::uint32_t tail = (head_ + count_) % capacity;
  const std::uint32_t first = std::min(k, capacity - tail);
  std::memcpy(data_.data() + tail, s, first);
  std::memcpy(data_.data(), s + first, k - first);
  count_ += k;
  return k;
}

std::streamsize stream_buffer::read(char* s, std::streamsize n) {
  const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::streamsize>(std::max<std::streamsize>(n, 0), count_));
  if (k == 0) return n != 0 ? -1 : 0;
  const std::uint32_t capacity = this->capacity();
  const std::uint32_t first = std::min(k, capacity - head_);
  std::memcpy(s, data_.data() + head_, first);
  std::memcpy(s + first, data_.data(), k - first);
  head_ = (head_ + k) % capacity;
  count_ -= k;
  return k;
}

file_copier::file_copier(boost::asio::io_context& io) : io_(io) {}

file_copier::~file_copier() {
  boost::shared_ptr<copy_task> dropped;
  boost::lock_guard<boost::mutex> lock(mutex_);
  dropped.swap(task_);
}

void file_copier::cancel() {
  boost::shared_ptr<copy_task> dropped;
  boost::lock_guard<boost::mutex> lock(mutex_);
  dropped.swap(task_);
}

void file_copier::async_copy(const boost::filesystem::path& target, const boost::filesystem::path& source,
                             const boost::filesystem::path& temp_folder, const handler_type& handler,
                             boost::posix_time::time_duration progress_interval) {
  boost::system::error_code error;
  const std::uint64_t size = boost::filesystem::file_size(source, error);
  if (error) return handler(error, 0, 0);

  auto task = boost::make_shared<copy_task>();
  task->size = size;
  task->last_progress = boost::posix_time::microsec_clock::universal_time();
  task->progress_interval = progress_interval;
  task->reader.reset(new file_reader(io_, source, 0x4000));
  task->writer.reset(new tmp_writer(io_, target, temp_folder, 0x4000));
  auto buffer = boost::make_shared<stream_buffer>(static_cast<std::uint32_t>(std::min<std::uint64_t>(0x4000, size)));
  boost::weak_ptr<copy_task> weak = task;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    boost::shared_ptr<copy_task> previous;
    previous.swap(task_);
    task_ = task;
  }
  task->reader->async_read(*buffer, buffer->free_space(), 0,
                           [weak, buffer, handler](const boost::system::error_code& e, std::uint64_t bytes) {
                             on_read(e, bytes, weak, buffer, handler);
                           });
}

void file_copier::on_read(const boost::system::error_code& error, std::uint64_t bytes,
                          const boost::weak_ptr<copy_task>& weak, const boost::shared_ptr<stream_buffer>& buffer,
                          const handler_type& handler) {
  boost::shared_ptr<copy_task> task = weak.lock();
  if (!task) return handler(aborted_error(), 0, 0);
  if (!error && bytes == 0 && task->copied < task->size) {
    // The source shrank since it was measured: stop rather than read the same end for ever.
    task->reader.reset();
    task->writer.reset();
    return handler(boost::system::errc::make_error_code(boost::system::errc::illegal_byte_sequence), task->copied,
                   task->size);
  }
  if (error) {
    task->reader.reset();
    task->writer.reset();
    return handler(error, task->copied, task->size);
  }
  if (!task->writer) return handler(aborted_error(), 0, 0);
  task->writer->async_write(*buffer, bytes, task->copied,
                            [weak, buffer, handler](const boost::system::error_code& e, std::uint64_t written) {
                              on_written(e, written, weak, buffer, handler);
                            });
}

void file_copier::on_written(const boost::system::error_code& error, std::uint64_t bytes,
                             const boost::weak_ptr<copy_task>& weak, const boost::shared_ptr<stream_buffer>& buffer,
                             const handler_type& handler) {
  boost::shared_ptr<copy_task> task = weak.lock();
  if (!task) return handler(aborted_error(), 0, 0);
  task->copied += bytes;
  if (error) {
    task->reader.reset();
    task->writer.reset();
    return handler(error, task->copied, task->size);
  }
  if (task->copied < task->size) {
    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
    if (task->progress_interval != boost::posix_time::time_duration() &&
        now - task->last_progress > task->progress_interval) {
      task->last_progress = now;
      handler(in_progress, task->copied, task->size);
    }
    if (!task->reader) return handler(aborted_error(), 0, 0);
    const std::uint64_t next = std::min<std::uint64_t>(buffer->free_space(), task->size - task->copied);
    task->reader->async_read(*buffer, next, task->copied,
                             [weak, buffer, handler](const boost::system::error_code& e, std::uint64_t got) {
                               on_read(e, got, weak, buffer, handler);
                             });
    return;
  }
  if (task->writer) {
    task->writer->async_commit([weak, handler](const boost::system::error_code& e) { on_committed(e, weak, handler); });
  }
}

void file_copier::on_committed(const boost::system::error_code& error, const boost::weak_ptr<copy_task>& weak,
                               const handler_type& handler) {
  boost::shared_ptr<copy_task> task = weak.lock();
  if (!task) return handler(aborted_error(), 0, 0);
  task->reader.reset();
  task->writer.reset();
  handler(error, task->copied, task->size);
}

}  // namespace sarvel::core::detail
