#pragma once
// A blocking output device that streams into a local file from an offset,
// writing each full buffer while the next one fills. The first buffer holds
// 16384 bytes; once a body outgrows it the buffers hold 262144, so that a
// large body costs one queued write per quarter MiB, not per 16 KiB.
#include "core/fs/file_writer.hpp"
#include "core/fs/file_source.hpp"
#include <boost/iostreams/categories.hpp>
#include <boost/weak_ptr.hpp>
#include <list>

namespace sarvel::core::detail {

class file_sink {
public:
  using char_type = char;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  static constexpr std::uint32_t buffer_size = 0x4000;
  static constexpr std::uint32_t large_buffer_size = 0x40000;
  using done_event = file_source::ready_event;

  struct buffer_type {
    explicit buffer_type(std::uint32_t capacity = buffer_size) : data(capacity, 0) {}
    // The writer pulls the stored bytes out through this.
    std::streamsize read(char* s, std::streamsize n);

    std::uint32_t used = 0;
    std::uint32_t consumed = 0;
    std::vector<char> data;
    boost::system::error_code error;
    std::unique_ptr<done_event> done;  // present once handed to the writer
  };

  struct task_type {
    boost::mutex mutex;
    std::uint64_t next_offset = 0;
    std::uint64_t written = 0;
    boost::shared_ptr<file_writer> writer;
  };

  file_sink(const boost::filesystem::path& file, std::uint64_t offset, boost::asio::io_context& io,
            const boost::shared_ptr<space_monitor>& monitor);
  file_sink(const file_sink& other);
  file_sink& operator=(const file_sink& other);
  ~file_sink();

  // Takes all n bytes; a zero-length write means close. Throws the
  // boost::system::error_code of a failed earlier write.
  std::streamsize write(const char* s, std::streamsize n);
  void close();

  // Shared with the range sink, which buffers the same way.
  static void submit(task_type& task, const boost::shared_ptr<buffer_type>& buffer,
                     const boost::weak_ptr<task_type>& weak_task);

private:
  static void on_write(const boost::system::error_code& error, std::uint64_t bytes,
                       const boost::shared_ptr<buffer_type>& buffer, const boost::weak_ptr<task_type>& task);

  boost::mutex mutex_;
  std::list<boost::shared_ptr<buffer_type>> buffers_;
  // The size of the next buffer made: the large one after a first one filled.
  std::uint32_t next_capacity_ = buffer_size;
  boost::shared_ptr<task_type> task_;
};

}  // namespace sarvel::core::detail
