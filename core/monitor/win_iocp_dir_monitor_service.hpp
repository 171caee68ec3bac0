#pragma once
// The Windows side of the directory watcher: one overlapped directory handle
// per monitor on the I/O service's completion port, and one
// ReadDirectoryChangesW per request, decoded into a batch of events.
#include "core/monitor/dir_monitor_event.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace sarvel::core::win {

// Appends the events of the first `bytes` bytes of a FILE_NOTIFY_INFORMATION
// buffer, names made relative to `directory`. Records with other actions add
// nothing; a record that does not fit in the byte count ends the decoding.
void decode_notifications(const unsigned char* data, std::size_t bytes, const boost::filesystem::path& directory,
                          std::deque<detail::dir_monitor_event>& batch);

class win_iocp_dir_monitor_service : public boost::asio::io_context::service {
public:
  using handler_type = detail::dir_monitor_handler;

  // Size of the buffer of one request.
  static constexpr std::uint32_t buffer_size = 0x4000;
  // FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE.
  static constexpr std::uint32_t notify_filter = 0x13;

  struct implementation_type {
    std::unique_ptr<boost::asio::windows::stream_handle> handle;
    boost::filesystem::path path;
    bool recursive = true;
    implementation_type* prev = nullptr;
    implementation_type* next = nullptr;
  };

  // The state of one pending request; the overlapped operation owns it, so
  // the buffer outlives the monitor when the monitor goes first.
  class event_handler {
  public:
    explicit event_handler(const boost::filesystem::path& directory);
    virtual ~event_handler();
    event_handler(const event_handler&) = delete;
    event_handler& operator=(const event_handler&) = delete;

    virtual void on_complete(const boost::system::error_code& error, std::size_t bytes) {}

    void* buffer() { return buffer_.get(); }
    const boost::filesystem::path& path() const { return path_; }

  protected:
    // DWORD elements: the system writes its records DWORD-aligned.
    std::unique_ptr<std::uint32_t[]> buffer_;
    boost::filesystem::path path_;
  };

  class basic_event_handler : public event_handler {
  public:
    basic_event_handler(const boost::filesystem::path& directory, handler_type handler);
    void on_complete(const boost::system::error_code& error, std::size_t bytes) override;

  private:
    handler_type handler_;
  };

  explicit win_iocp_dir_monitor_service(boost::asio::io_context& io);
  ~win_iocp_dir_monitor_service() override;

  void construct(implementation_type& impl);
  // Closes the implementation and unlinks it; never throws.
  void destroy(implementation_type& impl);
  void set_recursive(implementation_type& impl, bool recursive);
  bool recursive(const implementation_type& impl) const { return impl.recursive; }

  // Starts one request; the handler runs once, later, on a thread of the I/O
  // service. Throws boost::system::system_error ("assign" when the new handle
  // cannot join the completion port, "close" when the previous one cannot be closed).
  void async_monitor(implementation_type& impl, const boost::filesystem::path& directory, handler_type handler);

  // Closes every live implementation; pending requests are then discarded by
  // the I/O service without running their handlers.
  void shutdown() override;

private:
  // Called under the mutex. Throws "close".
  static void close(implementation_type& impl);

  boost::mutex mutex_;
  implementation_type* impl_list_ = nullptr;
};

}  // namespace sarvel::core::win
