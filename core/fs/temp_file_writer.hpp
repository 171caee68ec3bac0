#pragma once
// Writes new content for a target into a temporary file and replaces the
// target by it in one move; the target is untouched until the commit.
#include "core/fs/temp_file.hpp"
#include <boost/enable_shared_from_this.hpp>
#include <istream>
#include <memory>
#include <type_traits>
#include <vector>

namespace sarvel::core::detail {

class tmp_writer {
public:
  static constexpr std::uint64_t whole_stream = ~std::uint64_t(0);

  struct buffer_type {
    explicit buffer_type(std::uint32_t size) : data(size, 0) {}
    void consume(std::uint64_t n) {
      remaining -= std::min(n, remaining);
      offset += n;
      written += n;
    }
    std::uint64_t remaining = 0;
    std::uint64_t offset = 0;
    std::uint64_t written = 0;
    std::vector<char> data;
  };

  // The source and the completion of one operation.
  class write_handler {
  public:
    virtual ~write_handler() = default;
    virtual void complete(const boost::system::error_code& error, std::uint64_t written) = 0;
    virtual std::int64_t read(char* buffer, std::uint32_t count) = 0;
  };

  template <class Stream, class Handler>
  class basic_write_handler : public write_handler {
  public:
    basic_write_handler(Stream& stream, Handler handler) : stream_(stream), handler_(std::move(handler)) {}
    void complete(const boost::system::error_code& error, std::uint64_t written) override {
      handler_(error, written);
    }
    std::int64_t read(char* buffer, std::uint32_t count) override {
      if constexpr (std::is_base_of_v<std::istream, Stream>) {
        if (!stream_.rdbuf()) return -1;
        const std::streamsize got = stream_.rdbuf()->sgetn(buffer, count);
        return got > 0 ? static_cast<std::int64_t>(got) : -1;
      } else {
        return static_cast<std::int64_t>(stream_.read(buffer, static_cast<std::streamsize>(count)));
      }
    }

  private:
    Stream& stream_;
    Handler handler_;
  };

  class implementation : public boost::enable_shared_from_this<implementation> {
  public:
    implementation(boost::asio::io_context& io, const boost::filesystem::path& target,
                   const boost::filesystem::path& folder, std::uint32_t buffer_size);

    void async_write(std::uint64_t count, std::uint64_t offset, const boost::shared_ptr<write_handler>& handler);
    void async_commit(const tmp_file::commit_handler& handler);
    void close();

  private:
    void on_ready(const boost::system::error_code& error, const boost::shared_ptr<buffer_type>& buffer,
                  const boost::shared_ptr<write_handler>& handler);
    bool write_some(const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<write_handler>& handler);
    void on_write(const boost::system::error_code& error, std::size_t bytes,
                  const boost::shared_ptr<buffer_type>& buffer, const boost::shared_ptr<write_handler>& handler);
    void complete(const boost::shared_ptr<write_handler>& handler, const boost::system::error_code& error,
                  std::uint64_t count);

    boost::mutex mutex_;
    boost::asio::io_context& io_service_;
    boost::filesystem::path target_;
    boost::filesystem::path folder_;
    std::uint32_t buffer_size_;
    std::unique_ptr<tmp_file> file_;
  };

  tmp_writer(boost::asio::io_context& io, const boost::filesystem::path& target,
             const boost::filesystem::path& folder, std::uint32_t buffer_size);
  ~tmp_writer();
  tmp_writer(const tmp_writer&) = delete;
  tmp_writer& operator=(const tmp_writer&) = delete;

  // Handler(error, bytes written). Stream must outlive the handler.
  template <class Stream, class Handler>
  void async_write(Stream& stream, std::uint64_t count, std::uint64_t offset, Handler handler) {
    impl_->async_write(count, offset,
                       boost::make_shared<basic_write_handler<Stream, Handler>>(stream, std::move(handler)));
  }

  // Handler(error).
  template <class Handler>
  void async_commit(Handler&& handler) {
    impl_->async_commit(tmp_file::commit_handler(std::forward<Handler>(handler)));
  }

private:
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
