#pragma once
// Pass-through filter of a content stream that reports the running byte
// count on an I/O service, at most once per interval.
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/read.hpp>
#include <boost/iostreams/write.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <atomic>
#include <cstdint>

namespace sarvel::core::detail {

class progress_filter {
public:
  typedef char char_type;
  struct category : boost::iostreams::dual_use, boost::iostreams::filter_tag, boost::iostreams::multichar_tag,
                    boost::iostreams::optimally_buffered_tag {};
  typedef boost::function<void(std::uint64_t)> handler_type;

  // The chain's default for a filter is 128 bytes: a body would cross it in
  // pieces that small unless its pusher names a size.
  std::streamsize optimal_buffer_size() const { return 0x10000; }

  class implementation : public boost::enable_shared_from_this<implementation> {
  public:
    implementation(const handler_type& handler, boost::posix_time::time_duration interval,
                   boost::asio::io_context& io, const boost::shared_ptr<boost::asio::deadline_timer>& timer);
    void add(std::streamsize n);

  private:
    void on_timer();
    void report(std::uint64_t count);

    handler_type handler_;
    boost::posix_time::time_duration interval_;
    boost::asio::io_context& io_;
    boost::weak_ptr<boost::asio::deadline_timer> timer_;
    std::uint64_t reported_ = 0;
    // Written by the stream's thread, read by the timer's.
    std::atomic<std::uint64_t> total_{0};
  };

  // Reports 0 when the first bytes pass, then the running total while it
  // grows, and the final total once the last copy of the filter is gone.
  progress_filter(const handler_type& handler, boost::posix_time::time_duration interval,
                  boost::asio::io_context& io);

  template <class Source>
  std::streamsize read(Source& source, char* s, std::streamsize n) {
    const std::streamsize got = boost::iostreams::read(source, s, n);
    impl_->add(got);
    return got;
  }

  template <class Sink>
  std::streamsize write(Sink& sink, const char* s, std::streamsize n) {
    const std::streamsize accepted = boost::iostreams::write(sink, s, n);
    impl_->add(accepted);
    return accepted;
  }

private:
  boost::shared_ptr<boost::asio::deadline_timer> timer_;
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
