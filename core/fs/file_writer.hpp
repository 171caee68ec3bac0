#pragma once
// Writes bytes pulled from a caller's source into a local file in place, at
// explicit offsets, chunk by chunk; a missing file is created.
#include "core/fs/file_reader.hpp"
#include <istream>

namespace sarvel::core::detail {

class space_monitor;

class file_writer {
public:
  using handler_type = file_reader::handler_type;

  // Where the bytes of one operation come from.
  class source_type {
  public:
    virtual ~source_type() = default;
    // Bytes placed in the buffer; 0 or below when the source has nothing more.
    virtual std::int64_t read(char* buffer, std::uint32_t count) = 0;

    std::uint64_t remaining = 0;
    std::uint64_t offset = 0;
    std::uint64_t written = 0;
  };

  template <class T>
  class basic_source : public source_type {
  public:
    explicit basic_source(T& source) : source_(source) {}
    std::int64_t read(char* buffer, std::uint32_t count) override {
      if constexpr (std::is_base_of_v<std::istream, T>) {
        if (!source_.rdbuf()) return -1;
        const std::streamsize got = source_.rdbuf()->sgetn(buffer, count);
        return got > 0 ? static_cast<std::int64_t>(got) : -1;
      } else {
        return static_cast<std::int64_t>(source_.read(buffer, static_cast<std::streamsize>(count)));
      }
    }

  private:
    T& source_;
  };

  class implementation : public file_reader::implementation {
  public:
    implementation(boost::asio::io_context& io, const boost::filesystem::path& file, std::uint32_t chunk_size,
                   const boost::shared_ptr<space_monitor>& monitor);

    void async_open(file_reader::file_type& file, const boost::filesystem::path& path,
                    file_reader::open_handler handler) override;
    void async_write(const boost::shared_ptr<source_type>& source, const handler_type& handler);
    bool write_now(const char* data, std::uint32_t count, std::uint64_t offset, boost::system::error_code& error);

  private:
    void on_open(const boost::system::error_code& error, const boost::shared_ptr<source_type>& source,
                 const handler_type& handler);
    void on_create(const boost::system::error_code& error, const boost::shared_ptr<source_type>& source,
                   const handler_type& handler);
    void write_step(const boost::shared_ptr<file_reader::buffer_type>& buffer,
                    const boost::shared_ptr<source_type>& source, const handler_type& handler);
    void on_write(const boost::system::error_code& error, std::size_t bytes,
                  const boost::shared_ptr<file_reader::buffer_type>& buffer,
                  const boost::shared_ptr<source_type>& source, const handler_type& handler);
    boost::shared_ptr<implementation> self();

    boost::shared_ptr<space_monitor> monitor;
  };

  file_writer(boost::asio::io_context& io, const boost::filesystem::path& file, std::uint32_t chunk_size,
              const boost::shared_ptr<space_monitor>& monitor = {});
  ~file_writer();
  file_writer(const file_writer&) = delete;
  file_writer& operator=(const file_writer&) = delete;

  // Writes up to count bytes of source at offset; source must outlive the handler.
  template <class T, class Handler>
  void async_write(T& source, std::uint64_t count, std::uint64_t offset, Handler&& handler) {
    auto src = boost::make_shared<basic_source<T>>(source);
    src->remaining = count;
    src->offset = offset;
    impl_->async_write(src, handler_type(std::forward<Handler>(handler)));
  }

  // Writes the bytes on the calling thread through a handle of its own,
  // opening the file as async_write does; false, with nothing done, once the
  // writer has opened its own handle. For a whole body that fits one buffer:
  // the queued open, write and result cost more than the write itself.
  bool write_now(const char* data, std::uint32_t count, std::uint64_t offset, boost::system::error_code& error) {
    return impl_->write_now(data, count, offset, error);
  }

  void close();

private:
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
