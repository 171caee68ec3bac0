#pragma once
// The request object the core's protocol code and the HTTP client drive:
// request bodies from an input stream, response bodies into an output
// stream, with the body length taken from the response head and the chunked
// coding decoded.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>
#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include "core/http/http_connection.hpp"
#include "core/http/http_message.hpp"
#include "core/http/http_request.hpp"

namespace sarvel::core::detail {

// Incremental decoder of the chunked transfer coding. Sizes are hex digits
// followed by CRLF; extensions are refused; trailer fields after the last
// chunk are skipped.
class chunked_decoder {
public:
  // Consumes bytes from [data, data + size): sets `data_bytes` to the number
  // of body bytes at the front of the consumed range (0 while in framing) and
  // returns how many bytes were consumed. Throws boost::system::system_error
  // (10022) on a malformed chunk header.
  std::size_t feed(const char* data, std::size_t size, std::size_t& data_bytes);
  bool finished() const { return state_ == state::done; }

private:
  enum class state { size, size_lf, data, data_cr, data_lf, trailer, trailer_lf, done };
  state state_ = state::size;
  std::uint64_t remaining_ = 0;
  unsigned digits_ = 0;
  std::size_t line_length_ = 0;
};

// Body length from response headers: -1 chunked, 0 none or unknown;
// `framed` tells whether the headers delimit the body at all.
std::int64_t body_length_of(const sarvel::core::http::http_headers& headers, bool* framed = nullptr);

class stream_request {
public:
  typedef boost::function<void(const boost::system::error_code&)> completion;
  typedef boost::function<void(const boost::system::error_code&, long)> response_completion;
  typedef boost::function<void(const std::string&)> request_sent_function;
  typedef boost::function<void(const boost::system::error_code&)> failure_observer;
  static constexpr std::size_t buffer_size = 16384;

  class implementation;

  stream_request(boost::asio::io_context& io, const boost::shared_ptr<sarvel::core::http::http_request>& request);

  void reset(const boost::shared_ptr<sarvel::core::http::http_request>& request);
  const boost::shared_ptr<sarvel::core::http::http_request>& request() const;
  // Closes the connection; a pending operation ends with an error.
  void close();
  void cancel() { close(); }
  // Told of every request that fails before its head is out (connect, TLS,
  // write), before its own completion; not of one its owner closed or
  // cancelled, whatever error the closed socket then gives.
  void set_failure_observer(failure_observer observer) { failure_observer_ = std::move(observer); }

  void async_request(const std::string& method, const std::string& url,
                     const sarvel::core::http::http_headers& headers, completion done,
                     const sarvel::core::http::http_connection& connection,
                     sarvel::core::http::prepare_tls_function prepare_tls = {},
                     request_sent_function request_sent = {});
  // The stream must stay valid until the completion. No framing is added.
  void async_write_body(std::istream& body, completion done);
  // The same for a caller on one of the request's I/O threads that holds no
  // lock: the first piece is read and sent at once instead of through the
  // queue. The completion still never runs before this returns.
  void start_write_body(std::istream& body, completion done);
  void async_read_response(sarvel::core::http::http_headers& headers, response_completion done);
  void async_read_head(sarvel::core::http::http_headers& headers, response_completion done) {
    async_read_response(headers, std::move(done));
  }
  // Writes the decoded body into the stream, which must stay valid until the
  // completion. Any error or unread rest closes the connection.
  void async_read_body(std::ostream& body, completion done);
  // The answer's whole body is here already (none at all, or a length that
  // arrived with the head): writes it into the stream and ends it at once, as
  // async_read_body would, and gives its result. False, with nothing done,
  // when bytes are still to come.
  bool end_received_body(std::ostream& body, boost::system::error_code& result);

  boost::asio::io_context& get_io_service() { return io_; }

private:
  boost::asio::io_context& io_;
  boost::shared_ptr<implementation> impl_;
  failure_observer failure_observer_;
};

}  // namespace sarvel::core::detail
