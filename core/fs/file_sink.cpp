#include "core/fs/file_sink.hpp"

#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

std::streamsize file_sink::buffer_type::read(char* s, std::streamsize n) {
  const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::streamsize>(n, used - consumed));
  if (n > 0 && k == 0) return -1;
  std::memcpy(s, data.data() + consumed, k);
  consumed += k;
  return k;
}

file_sink::file_sink(const boost::filesystem::path& file, std::uint64_t offset, boost::asio::io_context& io,
                     const boost::shared_ptr<space_monitor>& monitor)
    : task_(boost::make_shared<task_type>()) {
  task_->next_offset = offset;
  task_->writer = boost::make_shared<file_writer>(io, file, large_buffer_size, monitor);
}

file_sink::file_sink(const file_sink& other) : next_capacity_(other.next_capacity_), task_(other.task_) {}

file_sink& file_sink::operator=(const file_sink& other) {
  if (this != &other) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    buffers_.clear();
    next_capacity_ = other.next_capacity_;
    task_ = other.task_;
  }
  return *this;
}

file_sink::~file_sink() = default;

void file_sink::submit(task_type& task, const boost::shared_ptr<buffer_type>& buffer,
                       const boost::weak_ptr<task_type>& weak_task) {
  buffer->done.reset(new done_event);
  boost::lock_guard<boost::mutex> lock(task.mutex);
  task.writer->async_write(*buffer, buffer->used, task.next_offset,
                           [buffer, weak_task](const boost::system::error_code& error, std::uint64_t bytes) {
                             on_write(error, bytes, buffer, weak_task);
                           });
  task.next_offset += buffer->used;
}

void file_sink::on_write(const boost::system::error_code& error, std::uint64_t bytes,
                         const boost::shared_ptr<buffer_type>& buffer, const boost::weak_ptr<task_type>& task) {
  buffer->error = error;
  if (auto locked = task.lock()) {
    boost::lock_guard<boost::mutex> lock(locked->mutex);
    locked->written += bytes;
  } else {
    buffer->error = boost::system::error_code(ERROR_OPERATION_ABORTED, boost::system::system_category());
  }
  buffer->done->set();
}

std::streamsize file_sink::write(const char* s, std::streamsize n) {
  if (n <= 0) {
    close();
    return 0;
  }
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return 0;
  std::streamsize total = 0;
  while (n > 0) {
    if (buffers_.empty()) buffers_.push_back(boost::make_shared<buffer_type>(next_capacity_));
    boost::shared_ptr<buffer_type> b = buffers_.back();
    const std::uint32_t capacity = static_cast<std::uint32_t>(b->data.size());
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::streamsize>(capacity - b->used, n));
    std::memcpy(b->data.data() + b->used, s, k);
    b->used += k;
    s += k;
    n -= k;
    total += k;
    if (b->used < capacity) break;
    next_capacity_ = large_buffer_size;
    if (buffers_.size() > 1) {
      buffer_type& first = *buffers_.front();
      if (!first.done) submit(*task_, buffers_.front(), task_);
      first.done->wait();
      if (first.error) throw first.error;
      buffers_.pop_front();
    }
    submit(*task_, b, task_);
    buffers_.push_back(boost::make_shared<buffer_type>(next_capacity_));
  }
  return total;
}

void file_sink::close() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return;
  bool nothing_written;
  {
    boost::lock_guard<boost::mutex> task_lock(task_->mutex);
    nothing_written = task_->written == 0;
  }
  // Even an empty body opens, and when missing creates, the file.
  if (nothing_written && buffers_.empty()) buffers_.push_back(boost::make_shared<buffer_type>());
  // A whole body in one buffer (a preview, a small file) is written here and
  // now: through the queue it took an open, a write and a result, each a
  // worker's turn, while this thread waited.
  if (nothing_written && buffers_.size() == 1 && !buffers_.front()->done) {
    const boost::shared_ptr<buffer_type> only = buffers_.front();
    std::uint64_t offset;
    {
      boost::lock_guard<boost::mutex> task_lock(task_->mutex);
      offset = task_->next_offset;
    }
    boost::system::error_code error;
    if (task_->writer->write_now(only->data.data(), only->used, offset, error)) {
      buffers_.clear();
      if (error) throw error;
      {
        boost::lock_guard<boost::mutex> task_lock(task_->mutex);
        task_->written += only->used;
        task_->next_offset += only->used;
      }
      task_->writer->close();
      return;
    }
  }
  while (!buffers_.empty()) {
    boost::shared_ptr<buffer_type> first = buffers_.front();
    if (!first->done) submit(*task_, first, task_);
    first->done->wait();
    if (first->error) throw first->error;
    buffers_.pop_front();
  }
  task_->writer->close();
}

}  // namespace sarvel::core::detail
