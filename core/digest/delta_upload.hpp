#pragma once
// Pieces of the delta upload body: the body itself as a source, its exact
// length, the pattern-watching pass-through filter of the body, and base64 text.
#include "core/digest/digest_match.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/stream_buffer.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/write.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>

namespace sarvel::core::detail {

// Length of the body: one record per run (kind, length, then source offset or data).
std::uint64_t patch_size(const digest_diff& diff);

// The header of the record of one run.
std::string patch_record_header(const digest_diff::run& run);

// The body of a delta upload: one record per run of the diff, the literal
// bytes read from the local file one 16384-byte buffer ahead of the consumer.
// It may start at any byte of the body, to resume an interrupted upload.
// read blocks while a file read fills the buffer being drained, so it must
// not run on the only thread of the I/O service; a failed file read is thrown
// as its boost::system::error_code. A file shorter than the diff ends the body
// early.
class patch_source {
public:
  typedef char char_type;
  typedef boost::iostreams::source_tag category;
  typedef file_source::ready_event completion_event;

  static constexpr std::uint32_t buffer_size = 0x4000;

  struct buffer_type {
    buffer_type() : bytes(buffer_size) {}
    // The sink side of the file read.
    std::streamsize write(const char* s, std::streamsize n) { return bytes.write(s, n); }

    stream_buffer bytes;
    boost::system::error_code error;  // end of file, 995 when the producer was gone, or the read's error
    boost::shared_ptr<completion_event> pending;  // while a read into this buffer is not waited for
  };

  struct task_type {
    typedef boost::function<void(const boost::system::error_code&, std::uint64_t)> read_handler;
    // Asks for n bytes at the current entry's data plus offset.
    void read(const boost::shared_ptr<buffer_type>& buffer, std::uint64_t n, const read_handler& handler);

    boost::mutex lock;
    boost::shared_ptr<const digest_diff> diff;
    std::uint64_t position = 0;  // local-file offset of the current entry's data
    std::uint32_t index = 0;
    std::uint64_t offset = 0;  // bytes of the current literal run already asked for
    boost::shared_ptr<file_reader> reader;
  };

  patch_source(const boost::filesystem::path& file, const boost::shared_ptr<const digest_diff>& diff,
               std::uint64_t start_offset, boost::asio::io_context& io);
  // The same over the verified reader: every block of the local file read for
  // literal data is checked against the file's own digest first.
  patch_source(const boost::filesystem::path& file, const boost::shared_ptr<const digest_diff>& diff,
               const boost::shared_ptr<const digest>& file_digest, std::uint64_t start_offset,
               boost::asio::io_context& io);
  // Copies share the buffers and the producer; only one of them is read.
  patch_source(const patch_source& other);
  patch_source& operator=(const patch_source& other);

  std::streamsize read(char* s, std::streamsize n);

private:
  void start(std::uint64_t start_offset);
  void fill();
  void issue_read(const boost::shared_ptr<buffer_type>& buffer, std::uint64_t n);
  static void on_read(const boost::system::error_code& error, std::uint64_t bytes,
                      const boost::shared_ptr<buffer_type>& buffer, std::uint64_t asked,
                      const boost::shared_ptr<completion_event>& event, const boost::weak_ptr<task_type>& task);

  mutable boost::mutex lock_;
  std::list<boost::shared_ptr<buffer_type>> buffers_;
  boost::shared_ptr<task_type> task_;
};

class search_filter {
public:
  typedef char char_type;
  typedef boost::iostreams::multichar_output_filter_tag category;

  search_filter(const boost::function<void(bool)>& callback, const std::string& pattern);

  template <class Sink>
  std::streamsize write(Sink& next, const char* s, std::streamsize n) {
    const std::streamsize accepted = boost::iostreams::write(next, s, n);
    if (accepted > 0) scan(s, static_cast<std::size_t>(accepted));
    return accepted;
  }

  bool found() const { return found_; }

private:
  void scan(const char* s, std::size_t n);

  boost::function<void(bool)> callback_;
  bool found_ = false;
  std::string pattern_;
  std::size_t matched_ = 0;
};

std::string base64_encode(const std::string& bytes);

}  // namespace sarvel::core::detail
