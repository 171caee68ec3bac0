#pragma once
// Text logs: a std::ostream whose buffer stamps each line with the local time,
// keeps unfinished lines per thread, and rotates the file into gzip archives
// when it would pass its size limit.
//
// Direct mode writes each line on the writing thread. Gathered mode collects
// lines in 256 KiB blocks that the executor writes out at least every 500 ms.
#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace sarvel::core::logging {

class log_streambuf : public std::streambuf {
public:
  using clock_function = boost::posix_time::ptime (*)();

  // Direct mode.
  log_streambuf(std::uint32_t size_limit_low, std::uint32_t size_limit_high, std::int32_t kept_files);
  // Gathered mode: blocks are written on the executor's threads.
  log_streambuf(boost::asio::io_service& executor, std::uint32_t size_limit_low, std::uint32_t size_limit_high,
                std::int32_t kept_files, bool announce_blocking);
  // Closes the log; a compression still running finishes on its own.
  ~log_streambuf() override;
  log_streambuf(const log_streambuf&) = delete;
  log_streambuf& operator=(const log_streambuf&) = delete;

  // Opens the file for appending; on failure the log stays closed and drops
  // every line.
  void open(const boost::filesystem::path& path);
  // Writes out what is gathered and closes the file.
  void close();
  // Writes out what is gathered and returns once it is in the file, for a
  // reader that must see every line logged so far.
  void write_out();
  bool is_open() const;
  bool is_empty() const;

  // The local-time source of the prefix; tests pin it.
  void set_clock(clock_function clock);

  // "%d%02d%02d-%02d%02d%02d.%03d " with the last digit of the year.
  static std::string time_prefix(const boost::posix_time::ptime& local_time);

  class implementation;

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
  // Shared with the handlers on the executor and the compression pool, so
  // that one still running after destruction touches nothing freed.
  boost::shared_ptr<implementation> impl_;
};

// One per log file. The size limit comes as its low and high 32-bit words.
class log_stream : public std::ostream {
public:
  log_stream(std::uint32_t size_limit_low, std::uint32_t size_limit_high, std::int32_t kept_files);
  log_stream(boost::asio::io_service& executor, std::uint32_t size_limit_low, std::uint32_t size_limit_high,
             std::int32_t kept_files, bool announce_blocking);
  ~log_stream() override;

  log_streambuf& buffer() { return buffer_; }
  void open(const boost::filesystem::path& path) { buffer_.open(path); }
  void close() { buffer_.close(); }
  void write_out() { buffer_.write_out(); }
  bool is_open() const { return buffer_.is_open(); }
  bool is_empty() const { return buffer_.is_empty(); }

private:
  log_streambuf buffer_;
};

}  // namespace sarvel::core::logging
