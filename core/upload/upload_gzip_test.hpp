#pragma once
// The gzip probe of an upload: compresses a sample of the body into a
// counter to learn whether a gzip body pays, and watches the bytes for the
// program's screenshot marker.
#include "core/engine/core_impl.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <ios>
#include <memory>
#include <string>

namespace sarvel::core::detail {

class digest_diff;
class stream_copier;

class core_impl::upload_gzip_test {
public:
  // (gzip_ok, marker_found, ratio), called once on a thread of the I/O service.
  typedef boost::function<void(bool, bool, double)> handler_type;

  // Drops what it gets and counts it.
  class counter_sink {
  public:
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;
    explicit counter_sink(std::uint64_t* count) : count_(count) {}
    std::streamsize write(const char*, std::streamsize n) {
      *count_ += static_cast<std::uint64_t>(n);
      return n;
    }

  private:
    std::uint64_t* count_;
  };

  explicit upload_gzip_test(boost::asio::io_context& io);
  ~upload_gzip_test();
  upload_gzip_test(const upload_gzip_test&) = delete;
  upload_gzip_test& operator=(const upload_gzip_test&) = delete;

  // Copies `length` bytes from `offset` of the file, or of the delta stream
  // of `patch` when it is set; an empty marker is not searched for.
  void start(const boost::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
             const std::string& marker, const boost::shared_ptr<const digest_diff>& patch,
             const handler_type& handler);
  // The handler still runs, with gzip_ok false.
  void cancel();

private:
  boost::asio::io_context& io_;
  boost::mutex mutex_;
  std::unique_ptr<stream_copier> copier_;
  boost::shared_ptr<bool> marker_flag_;  // shared with the copy's completion, which may outlive the probe
};

}  // namespace sarvel::core::detail
