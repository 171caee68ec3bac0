#pragma once
// Chunked asynchronous reads of a local file range into a caller's sink,
// optionally verified block by block against the file's digest.
#include "core/fs/file_service.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <ostream>
#include <type_traits>
#include <vector>

namespace sarvel::core::detail {

class block_digest;

class file_reader {
public:
  using handler_type = boost::function<void(const boost::system::error_code&, std::uint64_t)>;
  using open_handler = boost::function<void(const boost::system::error_code&)>;
  using file_type = iocp_file;

  static constexpr std::uint64_t whole_file = ~std::uint64_t(0);

  // One per operation; the chunk buffer reused for every read of it.
  struct buffer_type {
    explicit buffer_type(std::uint32_t capacity) : data(capacity, 0) {}
    std::vector<char> data;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };

  // Where the bytes of one operation go.
  class sink_type {
  public:
    virtual ~sink_type() = default;
    virtual bool flush() = 0;
    virtual std::int64_t write(const char* data, std::uint32_t length) = 0;

    std::uint64_t remaining = 0;
    std::uint64_t position = 0;
    std::uint64_t delivered = 0;
  };

  template <class T>
  class basic_sink : public sink_type {
  public:
    explicit basic_sink(T& target) : target_(target) {}
    bool flush() override {
      if constexpr (std::is_base_of_v<std::ostream, T>) {
        return target_.rdbuf() == nullptr || target_.rdbuf()->pubsync() == 0;
      } else {
        return true;
      }
    }
    std::int64_t write(const char* data, std::uint32_t length) override {
      if constexpr (std::is_base_of_v<std::ostream, T>) {
        return target_.rdbuf() ? static_cast<std::int64_t>(target_.rdbuf()->sputn(data, length)) : 0;
      } else {
        return static_cast<std::int64_t>(target_.write(data, static_cast<std::streamsize>(length)));
      }
    }

  private:
    T& target_;
  };

  class implementation_base : public boost::enable_shared_from_this<implementation_base> {
  public:
    implementation_base(boost::asio::io_context& io, const boost::filesystem::path& file,
                        std::uint32_t chunk_size);
    virtual ~implementation_base();

    virtual void async_open(file_type& file, const boost::filesystem::path& path, open_handler handler);
    virtual void read_step(const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                           const handler_type& handler) = 0;
    // The buffer one read of the sink needs: no more than the chunk, nor than the bytes asked for.
    virtual std::uint32_t buffer_capacity(const sink_type& sink) const;

    void async_read(const boost::shared_ptr<sink_type>& sink, const handler_type& handler);
    void close();

  protected:
    void on_open(const boost::system::error_code& error, const boost::shared_ptr<sink_type>& sink,
                 const handler_type& handler);
    // Hands the bytes of the buffer that the sink still wants to it, then
    // reads on or completes.
    void deliver(const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                 const handler_type& handler);
    void post_result(const handler_type& handler, const boost::system::error_code& error, std::uint64_t count);
    // Ends the read when the file was closed meanwhile or the read failed
    // (end of file is no failure); true when it did. Called under the mutex.
    bool ended_by(const boost::system::error_code& error, const boost::shared_ptr<sink_type>& sink,
                  const handler_type& handler);

    boost::mutex mutex;
    boost::asio::io_context& io_service;
    boost::filesystem::path path;
    std::uint32_t chunk_size;
    std::unique_ptr<file_type> file;
  };

  class implementation : public implementation_base {
  public:
    using implementation_base::implementation_base;
    void read_step(const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                   const handler_type& handler) override;

  private:
    void on_read(const boost::system::error_code& error, std::size_t bytes,
                 const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                 const handler_type& handler);
  };

  class safe_implementation : public implementation_base {
  public:
    safe_implementation(boost::asio::io_context& io, const boost::filesystem::path& file,
                        const boost::shared_ptr<const block_digest>& digest, std::uint32_t chunk_size);
    void read_step(const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                   const handler_type& handler) override;
    std::uint32_t buffer_capacity(const sink_type& sink) const override;

  private:
    void on_read(const boost::system::error_code& error, std::size_t bytes, std::uint64_t start,
                 const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<sink_type>& sink,
                 const handler_type& handler);

    boost::shared_ptr<const block_digest> digest_;
    std::uint32_t block_size_;
  };

  file_reader(boost::asio::io_context& io, const boost::filesystem::path& file, std::uint32_t chunk_size);
  file_reader(boost::asio::io_context& io, const boost::filesystem::path& file,
              const boost::shared_ptr<const block_digest>& digest, std::uint32_t chunk_size);
  ~file_reader();
  file_reader(const file_reader&) = delete;
  file_reader& operator=(const file_reader&) = delete;

  // Reads count bytes (whole_file: to the end) from offset into target,
  // which must outlive the handler.
  template <class T, class Handler>
  void async_read(T& target, std::uint64_t count, std::uint64_t offset, Handler&& handler) {
    auto sink = boost::make_shared<basic_sink<T>>(target);
    sink->remaining = count;
    sink->position = offset;
    impl_->async_read(sink, handler_type(std::forward<Handler>(handler)));
  }

  void close();

private:
  boost::shared_ptr<implementation_base> impl_;
};

}  // namespace sarvel::core::detail
