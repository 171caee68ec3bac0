#include "core/fs/file_source.hpp"

#include "core/tasks/thread_pool.hpp"

#include <boost/asio/error.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

void file_source::ready_event::set() {
  // Woken under the lock: the reader destroys the event as soon as it sees
  // it set, so nothing here may touch it after the release.
  ::AcquireSRWLockExclusive(&lock_);
  set_ = true;
  ::WakeAllConditionVariable(&cond_);
  ::ReleaseSRWLockExclusive(&lock_);
}

void file_source::ready_event::wait() {
  // The read completes on a pool worker: a worker that waits here must let the
  // pool start another, or readers on every worker wait for each other for ever.
  thread_pool::blocking_scope blocked;
  ::AcquireSRWLockExclusive(&lock_);
  while (!set_) ::SleepConditionVariableSRW(&cond_, &lock_, INFINITE, 0);
  ::ReleaseSRWLockExclusive(&lock_);
}

std::streamsize file_source::buffer_type::write(const char* s, std::streamsize n) {
  const std::uint32_t k = static_cast<std::uint32_t>(
      std::min<std::streamsize>(n, static_cast<std::streamsize>(data.size() - filled)));
  std::memcpy(data.data() + filled, s, k);
  filled += k;
  return k;
}

file_source::file_source(const boost::filesystem::path& file, std::uint64_t offset, boost::asio::io_context& io)
    : task_(boost::make_shared<task_type>()) {
  task_->next_offset = offset;
  task_->reader = boost::make_shared<file_reader>(io, file, large_buffer_size);
}

file_source::file_source(const boost::filesystem::path& file, const boost::shared_ptr<const block_digest>& digest,
                         std::uint64_t offset, boost::asio::io_context& io)
    : task_(boost::make_shared<task_type>()) {
  task_->next_offset = offset;
  task_->reader = boost::make_shared<file_reader>(io, file, digest, large_buffer_size);
}

file_source::file_source(const file_source& other) : reads_issued_(other.reads_issued_), task_(other.task_) {}

file_source& file_source::operator=(const file_source& other) {
  if (this != &other) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    buffers_.clear();
    reads_issued_ = other.reads_issued_;
    task_ = other.task_;
  }
  return *this;
}

file_source::~file_source() = default;

void file_source::issue_read(const boost::shared_ptr<buffer_type>& buffer) {
  boost::lock_guard<boost::mutex> lock(task_->mutex);
  boost::weak_ptr<task_type> weak = task_;
  const std::uint32_t asked = static_cast<std::uint32_t>(buffer->data.size());
  task_->reader->async_read(*buffer, asked, task_->next_offset,
                            [buffer, weak, asked](const boost::system::error_code& error, std::uint64_t count) {
                              on_read(error, count, buffer, asked, weak);
                            });
  task_->next_offset += asked;
}

void file_source::on_read(const boost::system::error_code& error, std::uint64_t count,
                          const boost::shared_ptr<buffer_type>& buffer, std::uint32_t asked,
                          const boost::weak_ptr<task_type>& task) {
  if (!task.lock()) {
    buffer->error = boost::system::error_code(ERROR_OPERATION_ABORTED, boost::system::system_category());
  } else if (error) {
    buffer->error = error;
  } else if (count < asked) {
    buffer->error = boost::asio::error::eof;
  }
  buffer->ready->set();
}

std::streamsize file_source::read(char* s, std::streamsize n) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return -1;
  std::streamsize total = 0;
  while (n > 0) {
    bool at_end = false;
    if (!buffers_.empty() && buffers_.front()->error && !buffers_.front()->ready) {
      if (buffers_.front()->error != boost::asio::error::eof) throw buffers_.front()->error;
      at_end = true;
    }
    if (!at_end && buffers_.size() < 2) {
      auto fresh = boost::make_shared<buffer_type>(reads_issued_ < 2 ? buffer_size : large_buffer_size);
      if (reads_issued_ < 2) ++reads_issued_;
      buffers_.push_back(fresh);
      issue_read(fresh);
    }
    buffer_type& b = *buffers_.front();
    if (b.ready) {
      b.ready->wait();
      b.ready.reset();
    }
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::streamsize>(b.filled - b.consumed, n));
    std::memcpy(s, b.data.data() + b.consumed, k);
    b.consumed += k;
    s += k;
    n -= k;
    total += k;
    if (b.consumed == b.filled) {
      if (b.error) {
        if (b.error != boost::asio::error::eof) throw b.error;
        break;
      }
      buffers_.pop_front();
    }
  }
  return (n == 0 || total > 0) ? total : -1;
}

}  // namespace sarvel::core::detail
