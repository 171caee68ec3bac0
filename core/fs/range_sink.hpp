#pragma once
// Output device for a multipart/byteranges body: the data of every part is
// written into the local file at the offset its Content-Range names.
#include "core/fs/file_sink.hpp"
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

class range_sink {
public:
  using char_type = char;
  struct category : boost::iostreams::sink_tag, boost::iostreams::closable_tag {};

  static constexpr std::uint32_t buffer_size = 0x4000;
  static constexpr std::uint64_t unknown_size = ~std::uint64_t(0);
  // A header line longer than this is not a header: the body is refused.
  static constexpr std::size_t max_header_line = 8192;

  using buffer_type = file_sink::buffer_type;

  struct task_type : file_sink::task_type {
    std::uint64_t remaining = 0;
    std::uint64_t expected_size = unknown_size;
    std::unique_ptr<std::string> header_line{new std::string};
    // Set when the body named a range outside the file or was malformed.
    boost::system::error_code refused;
    std::uint64_t part_first = 0;
    std::uint64_t part_last = 0;
    boost::shared_ptr<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parts_taken;
  };

  // expected_size: the size of the finished file; ranges reaching past it
  // are refused.
  range_sink(const boost::filesystem::path& file, boost::asio::io_context& io, std::ostream& log,
             std::uint64_t expected_size = unknown_size);
  range_sink(const range_sink& other);
  range_sink& operator=(const range_sink& other);
  ~range_sink();

  // Bytes taken; fewer than n (and 0 on every later call) once a write
  // failed or the body was refused.
  std::streamsize write(const char* s, std::streamsize n);
  void close();
  // Every part whose bytes were all taken goes to `parts` as its first and last position.
  void record_parts(const boost::shared_ptr<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& parts);

private:
  void process_line(task_type& task, const std::string& line);
  void parse_content_range(task_type& task, const std::string& line);
  bool wait_first();

  boost::mutex mutex_;
  std::list<boost::shared_ptr<buffer_type>> buffers_;
  boost::shared_ptr<task_type> task_;
  std::ostream* log_;
  bool failed_ = false;  // an earlier buffer's write failed
};

}  // namespace sarvel::core::detail
