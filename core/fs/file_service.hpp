#pragma once
// The core's asynchronous file object: an overlapped Windows handle bound to
// an I/O service, so that reads and writes complete on its completion port.
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace sarvel::core::win {

class win_iocp_file {
public:
  using open_handler = boost::function<void(const boost::system::error_code&)>;
  using io_handler = boost::function<void(const boost::system::error_code&, std::size_t)>;

  // Largest piece of one overlapped transfer. The callers' buffers are
  // 16 KiB but for large files' bodies, which move a quarter MiB a piece.
  static constexpr std::uint32_t chunk_limit = 0x40000;

  class handle_wrapper;

  explicit win_iocp_file(boost::asio::io_context& io);
  ~win_iocp_file();
  win_iocp_file(const win_iocp_file&) = delete;
  win_iocp_file& operator=(const win_iocp_file&) = delete;

  void create(const boost::filesystem::path& file, bool overwrite, open_handler handler);
  void async_open(const boost::filesystem::path& file, bool read_only, open_handler handler);
  void async_read_at(void* data, std::uint32_t count, std::uint64_t offset, io_handler handler);
  void async_write_at(const void* data, std::uint32_t count, std::uint64_t offset, io_handler handler);
  void truncate(std::uint64_t size, open_handler handler);
  // Throws boost::system::system_error "close" when the handle cannot be closed.
  void close();

  boost::asio::io_context& get_io_context() const { return io_; }

private:
  boost::asio::io_context& io_;
  boost::shared_ptr<handle_wrapper> wrapper_;
};

}  // namespace sarvel::core::win

namespace sarvel::core::detail {

template <class Impl>
class basic_file_service : public boost::asio::io_context::service {
public:
  static boost::asio::io_context::id id;
  using implementation_type = boost::shared_ptr<Impl>;

  explicit basic_file_service(boost::asio::io_context& io) : boost::asio::io_context::service(io) {}

  void construct(implementation_type& impl) { impl = boost::make_shared<Impl>(get_io_context()); }
  void destroy(implementation_type& impl) { impl.reset(); }

  template <class Handler>
  void create(implementation_type& impl, const boost::filesystem::path& file, bool overwrite, Handler&& h) {
    impl->create(file, overwrite, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_open(implementation_type& impl, const boost::filesystem::path& file, bool read_only, Handler&& h) {
    impl->async_open(file, read_only, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_read_at(implementation_type& impl, void* data, std::uint32_t count, std::uint64_t offset,
                     Handler&& h) {
    impl->async_read_at(data, count, offset, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_write_at(implementation_type& impl, const void* data, std::uint32_t count, std::uint64_t offset,
                      Handler&& h) {
    impl->async_write_at(data, count, offset, std::forward<Handler>(h));
  }
  template <class Handler>
  void truncate(implementation_type& impl, std::uint64_t size, Handler&& h) {
    impl->truncate(size, std::forward<Handler>(h));
  }
  void close(implementation_type& impl) { impl->close(); }

private:
  void shutdown() override {}
};

template <class Impl>
boost::asio::io_context::id basic_file_service<Impl>::id;

// The I/O object callers hold; at most one open file at a time. Destroying it
// closes the file at once; completions already started still arrive.
template <class Service>
class basic_file {
public:
  using service_type = Service;
  using implementation_type = typename Service::implementation_type;

  explicit basic_file(boost::asio::io_context& io) : service_(boost::asio::use_service<Service>(io)) {
    service_.construct(impl_);
  }
  ~basic_file() { service_.destroy(impl_); }
  basic_file(const basic_file&) = delete;
  basic_file& operator=(const basic_file&) = delete;

  template <class Handler>
  void create(const boost::filesystem::path& file, bool overwrite, Handler&& h) {
    service_.create(impl_, file, overwrite, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_open(const boost::filesystem::path& file, bool read_only, Handler&& h) {
    service_.async_open(impl_, file, read_only, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_read_at(void* data, std::uint32_t count, std::uint64_t offset, Handler&& h) {
    service_.async_read_at(impl_, data, count, offset, std::forward<Handler>(h));
  }
  template <class Handler>
  void async_write_at(const void* data, std::uint32_t count, std::uint64_t offset, Handler&& h) {
    service_.async_write_at(impl_, data, count, offset, std::forward<Handler>(h));
  }
  template <class Handler>
  void truncate(std::uint64_t size, Handler&& h) {
    service_.truncate(impl_, size, std::forward<Handler>(h));
  }
  void close() { service_.close(impl_); }

  boost::asio::io_context& get_io_context() { return service_.get_io_context(); }

private:
  Service& service_;
  implementation_type impl_;
};

using iocp_file = basic_file<basic_file_service<win::win_iocp_file>>;

}  // namespace sarvel::core::detail
