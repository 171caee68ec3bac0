#pragma once
// A small ring buffer between a file reader's sink and a temporary-file
// writer's source, and the local file copier built on it.
#include "core/fs/file_reader.hpp"
#include "core/fs/temp_file_writer.hpp"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/iostreams/categories.hpp>

namespace sarvel::core::detail {

class stream_buffer {
public:
  using char_type = char;
  using category = boost::iostreams::bidirectional_device_tag;

  explicit stream_buffer(std::uint32_t capacity) : data_(capacity, 0) {}

  // Stores what fits; 0 when full.
  std::streamsize write(const char* s, std::streamsize n);
  // Takes up to n stored bytes; -1 when n > 0 and nothing is stored.
  std::streamsize read(char* s, std::streamsize n);
  std::uint32_t free_space() const { return static_cast<std::uint32_t>(data_.size()) - count_; }
  std::uint32_t size() const { return count_; }
  std::uint32_t capacity() const { return static_cast<std::uint32_t>(data_.size()); }

private:
  std::vector<char> data_;
  std::uint32_t head_ = 0;
  std::uint32_t count_ = 0;
};

class file_copier {
public:
  // (error, bytes copied, size); error 10036 for a progress report.
  using handler_type = boost::function<void(const boost::system::error_code&, std::uint64_t, std::uint64_t)>;

  struct copy_task {
    std::uint64_t size = 0;
    std::uint64_t copied = 0;
    boost::posix_time::ptime last_progress;
    boost::posix_time::time_duration progress_interval;
    std::unique_ptr<file_reader> reader;
    std::unique_ptr<tmp_writer> writer;
  };

  explicit file_copier(boost::asio::io_context& io);
  ~file_copier();
  file_copier(const file_copier&) = delete;
  file_copier& operator=(const file_copier&) = delete;

  void async_copy(const boost::filesystem::path& target, const boost::filesystem::path& source,
                  const boost::filesystem::path& temp_folder, const handler_type& handler,
                  boost::posix_time::time_duration progress_interval);
  void cancel();

private:
  static void on_read(const boost::system::error_code& error, std::uint64_t bytes,
                      const boost::weak_ptr<copy_task>& task, const boost::shared_ptr<stream_buffer>& buffer,
                      const handler_type& handler);
  static void on_written(const boost::system::error_code& error, std::uint64_t bytes,
                         const boost::weak_ptr<copy_task>& task, const boost::shared_ptr<stream_buffer>& buffer,
                         const handler_type& handler);
  static void on_committed(const boost::system::error_code& error, const boost::weak_ptr<copy_task>& task,
                           const handler_type& handler);

  boost::asio::io_context& io_;
  boost::mutex mutex_;
  boost::shared_ptr<copy_task> task_;
};

}  // namespace sarvel::core::detail
