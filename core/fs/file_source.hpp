#pragma once
// A local file, from a start offset to its end, as a blocking input device;
// the file is read asynchronously one buffer ahead. The first two buffers
// hold 16384 bytes, the later ones 262144: a large file costs one queued read
// per quarter MiB, a small one no more memory than before.
#include "core/fs/file_reader.hpp"
#include <boost/iostreams/categories.hpp>
#include <boost/weak_ptr.hpp>
#include <iosfwd>
#include <list>
#include <windows.h>

namespace sarvel::core::detail {

class file_source {
public:
  using char_type = char;
  using category = boost::iostreams::source_tag;

  static constexpr std::uint32_t buffer_size = 0x4000;
  static constexpr std::uint32_t large_buffer_size = 0x40000;

  // A one-shot event: set once by a completion, waited for once. Built on the
  // slim lock and condition variable, which need no kernel object per buffer
  // and wake the reading thread several times faster than a semaphore-based
  // condition variable.
  class ready_event {
  public:
    void set();
    void wait();

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
    bool set_ = false;
  };

  struct buffer_type {
    explicit buffer_type(std::uint32_t capacity = buffer_size) : data(capacity, 0), ready(new ready_event) {}
    std::streamsize write(const char* s, std::streamsize n);

    std::uint32_t filled = 0;
    std::vector<char> data;
    std::uint32_t consumed = 0;
    boost::system::error_code error;
    std::unique_ptr<ready_event> ready;
  };

  struct task_type {
    boost::mutex mutex;
    std::uint64_t next_offset = 0;
    boost::shared_ptr<file_reader> reader;
  };

  file_source(const boost::filesystem::path& file, std::uint64_t offset, boost::asio::io_context& io);
  file_source(const boost::filesystem::path& file, const boost::shared_ptr<const block_digest>& digest,
              std::uint64_t offset, boost::asio::io_context& io);
  file_source(const file_source& other);
  file_source& operator=(const file_source& other);
  ~file_source();

  // Blocks until n bytes were copied or the file ended; -1 at the end.
  // Throws boost::system::error_code when a read failed.
  std::streamsize read(char* s, std::streamsize n);

private:
  void issue_read(const boost::shared_ptr<buffer_type>& buffer);
  static void on_read(const boost::system::error_code& error, std::uint64_t count,
                      const boost::shared_ptr<buffer_type>& buffer, std::uint32_t asked,
                      const boost::weak_ptr<task_type>& task);

  boost::mutex mutex_;
  std::list<boost::shared_ptr<buffer_type>> buffers_;
  std::uint32_t reads_issued_ = 0;
  boost::shared_ptr<task_type> task_;
};

}  // namespace sarvel::core::detail
