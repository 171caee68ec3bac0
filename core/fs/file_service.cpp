#include "core/fs/file_service.hpp"

#include "core/fs/delete_watcher.hpp"
#include "core/fs/path_rules.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/windows/random_access_handle.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <algorithm>
#include <utility>
#include <windows.h>

namespace sarvel::core::win {

namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

}  // namespace

class win_iocp_file::handle_wrapper : public boost::enable_shared_from_this<handle_wrapper> {
public:
  explicit handle_wrapper(boost::asio::io_context& io) : io_(io), handle_(io) {}

  ~handle_wrapper() {
    try {
      close();
    } catch (...) {
    }
  }

  void open(const boost::filesystem::path& file, DWORD access, DWORD share, DWORD disposition, bool watch,
            const open_handler& handler) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    const std::wstring long_form = detail::long_path_of(file.wstring(), false);
    HANDLE h = ::CreateFileW(long_form.c_str(), access, share, nullptr, disposition,
                             FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    boost::system::error_code error;
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      // The object holds one file at a time: let go of the previous one first.
      close_quietly();
      handle_.assign(h, error);
      if (error) {
        ::CloseHandle(h);
      } else if (watch) {
        boost::shared_ptr<handle_wrapper> self = shared_from_this();
        detail::file_delete_watcher().watch(
            h,
            [self] {
              try {
                self->close();
              } catch (...) {
              }
            },
            boost::filesystem::path(long_form));
      }
    } else {
      error = last_error();
    }
    boost::asio::post(io_, [handler, error] { handler(error); });
  }

  void transfer(bool write, char* data, std::uint32_t count, std::uint64_t offset, io_handler handler) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    check_delete_pending();
    if (count == 0) {
      boost::asio::post(io_, [handler = std::move(handler)] { handler(boost::system::error_code(), 0); });
      return;
    }
    auto op = boost::make_shared<transfer_op>();
    op->self = shared_from_this();
    op->write = write;
    op->position = data;
    op->remaining = count;
    op->offset = offset;
    op->handler = std::move(handler);
    start_chunk(op);
  }

  void truncate(std::uint64_t size, const open_handler& handler) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    check_delete_pending();
    boost::system::error_code error;
    const HANDLE h = handle_.is_open() ? handle_.native_handle() : INVALID_HANDLE_VALUE;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(h, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) error = last_error();
    boost::asio::post(io_, [handler, error] { handler(error); });
  }

  void close() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    close_locked();
  }

private:
  struct transfer_op {
    boost::shared_ptr<handle_wrapper> self;
    bool write = false;
    std::size_t total = 0;
    char* position = nullptr;
    std::uint32_t remaining = 0;
    std::uint64_t offset = 0;
    io_handler handler;
  };

  // Called under the lock. Every piece starts here, never from a composed
  // operation of its own: a piece started on the completion thread while
  // another thread closed the handle could lose its completion, and the
  // service would wait for it for ever.
  void start_chunk(const boost::shared_ptr<transfer_op>& op) {
    const std::uint32_t n = std::min(op->remaining, chunk_limit);
    auto done = [op](const boost::system::error_code& error, std::size_t bytes) { op->self->on_chunk(op, error, bytes); };
    if (op->write) {
      handle_.async_write_some_at(op->offset, boost::asio::buffer(op->position, n), done);
    } else {
      handle_.async_read_some_at(op->offset, boost::asio::buffer(op->position, n), done);
    }
  }

  void on_chunk(const boost::shared_ptr<transfer_op>& op, const boost::system::error_code& error,
                std::size_t bytes) {
    op->total += bytes;
    op->position += bytes;
    op->remaining -= static_cast<std::uint32_t>(std::min<std::size_t>(bytes, op->remaining));
    op->offset += bytes;
    if (!error && bytes > 0 && op->remaining > 0) {
      boost::lock_guard<boost::mutex> lock(mutex_);
      check_delete_pending();
      start_chunk(op);
      return;
    }
    // A piece that moved nothing without a failure ends the transfer as the end of the file would.
    const boost::system::error_code result =
        error || bytes > 0 || op->remaining == 0 ? error : boost::system::error_code(boost::asio::error::eof);
    // The continuation must not keep the object alive once it is done.
    io_handler handler;
    handler.swap(op->handler);
    op->self.reset();
    handler(result, op->total);
  }

  // Called under the lock: a file whose deletion is pending is let go at
  // once, so that the deletion can complete; the operation then fails.
  void check_delete_pending() {
    if (handle_.is_open() && detail::is_delete_pending(handle_.native_handle())) close_quietly();
  }

  void close_quietly() {
    try {
      close_locked();
    } catch (...) {
    }
  }

  void close_locked() {
    if (!handle_.is_open()) return;
    detail::file_delete_watcher().unwatch(handle_.native_handle());
    boost::system::error_code error;
    handle_.close(error);
    if (error) throw boost::system::system_error(error, "close");
  }

  boost::asio::io_context& io_;
  boost::mutex mutex_;
  boost::asio::windows::random_access_handle handle_;
};

win_iocp_file::win_iocp_file(boost::asio::io_context& io)
    : io_(io), wrapper_(boost::make_shared<handle_wrapper>(io)) {}

win_iocp_file::~win_iocp_file() {
  try {
    wrapper_->close();
  } catch (...) {
  }
}

void win_iocp_file::create(const boost::filesystem::path& file, bool overwrite, open_handler handler) {
  wrapper_->open(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, overwrite ? CREATE_ALWAYS : CREATE_NEW,
                 false, handler);
}

void win_iocp_file::async_open(const boost::filesystem::path& file, bool read_only, open_handler handler) {
  wrapper_->open(file, read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, read_only, handler);
}

void win_iocp_file::async_read_at(void* data, std::uint32_t count, std::uint64_t offset, io_handler handler) {
  wrapper_->transfer(false, static_cast<char*>(data), count, offset, std::move(handler));
}

void win_iocp_file::async_write_at(const void* data, std::uint32_t count, std::uint64_t offset,
                                   io_handler handler) {
  // The write path only reads from the buffer.
  wrapper_->transfer(true, static_cast<char*>(const_cast<void*>(data)), count, offset, std::move(handler));
}

void win_iocp_file::truncate(std::uint64_t size, open_handler handler) { wrapper_->truncate(size, handler); }

void win_iocp_file::close() { wrapper_->close(); }

}  // namespace sarvel::core::win
