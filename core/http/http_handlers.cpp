/*
 * Runs one HTTP exchange over an http_request, moving bodies between the socket and the caller's
 * streams. The order is request, optional body, response head, then response body: the head's
 * handler stores the body's length and framing, which both ways of reading the body depend on.
 * Bodies move one buffer at a time, and chunked ones pass through a resumable decoder. An exchange
 * that ends without error at a known boundary marks the connection reusable; other endings of a
 * body close it. Handlers share ownership of the implementation, so they outlive a reset or the
 * stream_request itself, but the caller's streams and headers must last until completion.
 */
#include "core/http/http_handlers.hpp"

#include <algorithm>
#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>

namespace sarvel::core::detail {

using sarvel::core::http::http_headers;
using sarvel::core::http::http_request;

namespace {

boost::system::error_code invalid_argument() {
  return boost::system::error_code(WSAEINVAL, boost::system::system_category());
}

[[noreturn]] void bad_chunk() { throw boost::system::system_error(invalid_argument()); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Limits of what a peer may send as framing: sizes beyond 2^60 bytes and
// endless trailer lines are refused instead of growing without bound.
constexpr unsigned max_size_digits = 15;
// Counted per line, for a size line and for each trailer line separately.
constexpr std::size_t max_framing_line = 8192;

}  // namespace

// --- chunked decoding --------------------------------------------------------

std::size_t chunked_decoder::feed(const char* data, std::size_t size, std::size_t& data_bytes) {
  // A call consumes either payload or framing, never both, and returns how much it consumed;
  // data_bytes says how much of that, from the start of data, is payload. The caller repeats it
  // with the rest. For "5", CR LF, "hello", CR LF, "0", CR LF, CR LF the calls consume 3 bytes
  // with no payload, then 5 that are all payload, then 7 with none, which reach the done state.
  // The state survives between calls, so input may be cut at any byte.
  data_bytes = 0;
  if (state_ == state::data) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    remaining_ -= n;
    if (remaining_ == 0) state_ = state::data_cr;
    data_bytes = n;
    return n;
  }
  std::size_t i = 0;
  // Stops right after the line feed of a size line, so that payload is not read as framing.
  for (; i < size && state_ != state::data && state_ != state::done; ++i) {
    const char c = data[i];
    switch (state_) {
      case state::size: {
        if (c == '\r') {
          // A size line needs at least one digit; an empty one would otherwise read as size 0 and
          // end the body.
          if (digits_ == 0 && line_length_ == 0) bad_chunk();
          state_ = state::size_lf;
          break;
        }
        const int v = hex_value(c);
        if (v < 0) bad_chunk();
        ++line_length_;
        // Leading zeros count towards the line length but not the digits: "0005" has one digit and
        // a length of 4. Fifteen significant digits are 60 bits, so the shift below cannot
        // overflow 64.
        if (remaining_ != 0 || v != 0) ++digits_;
        if (digits_ > max_size_digits || line_length_ > max_framing_line) bad_chunk();
        // The value starts at 0, since the previous chunk was counted down to it. "1a" gives 1,
        // then 1 * 16 + 10 = 26.
        remaining_ = (remaining_ << 4) | static_cast<unsigned>(v);
        break;
      }
      case state::size_lf:
        if (c != '\n') bad_chunk();
        // Cleared here because the trailer uses line_length_ too, and must start at 0 to recognise
        // an empty line.
        digits_ = 0;
        line_length_ = 0;
        state_ = remaining_ == 0 ? state::trailer : state::data;
        break;
      case state::data_cr:
        if (c != '\r') bad_chunk();
        state_ = state::data_lf;
        break;
      case state::data_lf:
        if (c != '\n') bad_chunk();
        state_ = state::size;
        break;
      case state::trailer:
        // After the last chunk: trailer lines until an empty one.
        if (c == '\r') {
          state_ = state::trailer_lf;
        } else if (++line_length_ > max_framing_line) {
          bad_chunk();
        }
        break;
      case state::trailer_lf:
        if (c != '\n') bad_chunk();
        // A line of length 0 is the empty line that ends the message; any other is dropped and the
        // next one begins.
        state_ = line_length_ == 0 ? state::done : state::trailer;
        line_length_ = 0;
        break;
      default:
        break;
    }
  }
  return i;
}

// Returns -1 for a chunked body, else the byte count. A result of 0 has two meanings that only
// framed tells apart: "Content-Length: 0" sets it, while a missing, negative or unreadable length
// leaves it false, and the connection is then not reused.
std::int64_t body_length_of(const http_headers& headers, bool* framed) {
  if (framed) *framed = false;
  for (const auto& h : headers) {
    if (boost::algorithm::iequals(h.first, "Transfer-Encoding") && boost::algorithm::iequals(h.second, "chunked"))
    {
      if (framed) *framed = true;
      return -1;
    }
    if (boost::algorithm::iequals(h.first, "Content-Length")) {
      try {
        const std::int64_t length = boost::lexical_cast<std::int64_t>(h.second);
        if (length < 0) return 0;
        if (framed) *framed = true;
        return length;
      } catch (const boost::bad_lexical_cast&) {
        return 0;
      }
    }
  }
  return 0;
}

// --- implementation ------------------------------------------------------------

class stream_request::implementation : public boost::enable_shared_from_this<implementation> {
public:
  explicit implementation(const boost::shared_ptr<http_request>& r) : request(r) {}

  // The state of one body read, shared by the handlers of its successive buffers. decoded counts
  // the bytes of the current buffer already handled; remaining counts body bytes still to come, or
  // is negative when chunks decide the end.
  struct reader {
    std::ostream* out;
    boost::system::error_code error;
    std::size_t decoded = 0;
    std::vector<char> buffer = std::vector<char>(buffer_size);
    std::int64_t remaining;
    chunked_decoder chunks;
    bool finished = false;

    void write(const char* p, std::size_t n) {
      if (n == 0) return;
      // Goes to the stream buffer directly: ostream::write would catch the sink's exception and
      // keep only a bad bit, losing the error code.
      if (out->rdbuf()->sputn(p, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
        throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error));
    }
    // Flushes the sink once, on success and failure alike. An error already recorded is kept,
    // since a failing flush is often only its consequence.
    void finish() {
      if (finished) return;
      finished = true;
      try {
        out->rdbuf()->pubsync();
      } catch (const boost::system::error_code& e) {
        if (!error) error = e;
      } catch (...) {
        if (!error) error = boost::system::errc::make_error_code(boost::system::errc::io_error);
      }
    }
  };

  // Owns the buffer a pending send points into, so the send's handler must hold it. The stream
  // stays the caller's.
  struct writer {
    std::istream* in;
    std::vector<char> buffer = std::vector<char>(buffer_size);
  };

  std::size_t condition(const boost::shared_ptr<reader>& r, const boost::system::error_code& ec, std::size_t received);
  // Decodes the buffer's bytes [decoded, received) into the caller's stream.
  void decode(const boost::shared_ptr<reader>& r, std::size_t received);
  void start_read(const boost::shared_ptr<reader>& r, stream_request::completion done);
  void close_quietly();
  void on_read(const boost::shared_ptr<reader>& r, stream_request::completion done,
               const boost::system::error_code& ec, std::size_t received);
  void on_written(const boost::shared_ptr<writer>& w, stream_request::completion done,
                  const boost::system::error_code& ec);
  // Reads the next piece and sends it; at the end or on a failure completes,
  // through the queue when `first` (the caller is still on the stack).
  void write_next(const boost::shared_ptr<writer>& w, stream_request::completion done, bool first);
  void end_write(stream_request::completion done, const boost::system::error_code& ec, bool first);

  boost::shared_ptr<http_request> request;
  // Set from the response head: negative for chunks, otherwise the bytes of body not yet handed
  // out.
  std::int64_t body_length = 0;
  // The answer says where its body ends, so the connection can carry on.
  bool delimited = true;
  bool head_request = false;
  // Closed by its owner (a cancel or a stop): what fails after that is no
  // failure of the network, whatever error the closed socket gives.
  std::atomic<bool> closed_by_owner{false};
};

std::size_t stream_request::implementation::condition(const boost::shared_ptr<reader>& r,
                                                      const boost::system::error_code& ec, std::size_t received) {
  // The result is how many more bytes the read may bring; 0 ends it. Decoding here hands data to
  // the caller's stream as it arrives, without waiting for a full buffer. received counts from the
  // start of the buffer, so decoded marks where the new bytes begin.
  if (ec || r->finished) return 0;
  decode(r, received);
  if (r->finished) return 0;
  return buffer_size - r->decoded;
}

void stream_request::implementation::decode(const boost::shared_ptr<reader>& r, std::size_t received) {
  // With remaining at 10, a call with received 6 writes 6 bytes and leaves 4; the next, with
  // received 10, writes those 4 and finishes. The handler for system_error must come before the
  // one for std::exception, its base, or the precise code would be lost. Each failure also
  // finishes the reader, which stops the loop and the read.
  try {
    while (r->decoded < received && !r->finished) {
      const char* p = r->buffer.data() + r->decoded;
      const std::size_t available = received - r->decoded;
      if (r->remaining >= 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(available, r->remaining));
        r->write(p, n);
        r->remaining -= static_cast<std::int64_t>(n);
        r->decoded += n;
        if (r->remaining == 0) r->finish();
        if (n == 0) break;
      } else {
        std::size_t data_bytes = 0;
        const std::size_t consumed = r->chunks.feed(p, available, data_bytes);
        r->write(p, data_bytes);
        r->decoded += consumed;
        if (r->chunks.finished()) r->finish();
      }
    }
  } catch (const boost::system::system_error& e) {
    r->error = e.code();
    r->finish();
  } catch (const boost::system::error_code& e) {
    // The file sinks throw their write error as it is (not enough space among
    // them); out of this handler it would end the read without a completion.
    r->error = e;
    r->finish();
  } catch (const std::exception&) {
    r->error = boost::system::error_code(WSAEINVAL, boost::system::generic_category());
    r->finish();
  }
}

void stream_request::implementation::start_read(const boost::shared_ptr<reader>& r, stream_request::completion done) {
  auto self = shared_from_this();
  // The buffer is filled from its start again, so everything in it must have been decoded before.
  r->decoded = 0;
  // Shared, so that copying the handler does not copy the completion; it is moved out when the
  // read ends.
  auto held = boost::make_shared<stream_request::completion>(std::move(done));
  request->async_read(
      r->buffer.data(), r->buffer.size(),
      [self, r](const boost::system::error_code& ec, std::size_t n) { return self->condition(r, ec, n); },
      [self, r, held](const boost::system::error_code& ec, std::size_t n) { self->on_read(r, std::move(*held), ec, n); });
}

void stream_request::implementation::on_read(const boost::shared_ptr<reader>& r, stream_request::completion done,
                                             const boost::system::error_code& ec, std::size_t received) {
  // The socket layer does not ask the condition again after the transfer
  // that fills the buffer: those bytes would be lost undecoded.
  if (!r->finished) decode(r, received);
  body_length = r->remaining;
  // Reached without an end or an error when the buffer was full: the body goes on in a fresh read
  // with the same reader, which keeps the count and the decoder's state.
  if (!r->error && !ec && !r->finished && r->remaining != 0) {
    start_read(r, std::move(done));
    return;
  }
  r->finish();
  // A decoding or sink error comes first, since it is what made the condition stop the read.
  const boost::system::error_code result = r->error ? r->error : ec;
  // The connection is settled before done runs, so the caller may pass it on or start anew from
  // there.
  if (!result && delimited) {
    request->mark_reusable();
  } else {
    // An unread rest or a failed read leaves the stream mid-message.
    close_quietly();
  }
  done(result);
}

void stream_request::implementation::on_written(const boost::shared_ptr<writer>& w, stream_request::completion done,
                                                const boost::system::error_code& ec) {
  if (ec) {
    close_quietly();
    done(ec);
    return;
  }
  // This closes the loop of a body: each finished send reads and sends the next piece.
  // async_write_body also enters here, with a success code, to start it.
  write_next(w, std::move(done), false);
}

void stream_request::implementation::end_write(stream_request::completion done, const boost::system::error_code& ec,
                                               bool first) {
  // A body cut short leaves the request incomplete, so nothing else can be sent on this
  // connection.
  if (ec) close_quietly();
  if (!first) {
    done(ec);
    return;
  }
  // Posted, so that done does not run inside the call that started the write.
  boost::asio::post(request->get_io_service(), [done, ec]() { done(ec); });
}

void stream_request::implementation::write_next(const boost::shared_ptr<writer>& w, stream_request::completion done,
                                                bool first) {
  std::streamsize got = 0;
  try {
    // Read from the stream buffer, as istream::read would swallow the source's exception. A body
    // of two and a half buffers takes three sends; the fourth call gets 0 and completes without
    // error.
    got = w->in->rdbuf()->sgetn(w->buffer.data(), static_cast<std::streamsize>(w->buffer.size()));
  } catch (const boost::system::system_error& e) {
    end_write(std::move(done), e.code(), first);
    return;
  } catch (const boost::system::error_code& e) {
    // The file sources throw their read error as it is.
    end_write(std::move(done), e, first);
    return;
  } catch (...) {
    // An exception of unknown type carries no code, so it is reported with the one asio uses on
    // Windows for a cancelled operation.
    end_write(std::move(done), boost::system::error_code(ERROR_OPERATION_ABORTED, boost::system::system_category()),
              first);
    return;
  }
  if (got <= 0) {
    end_write(std::move(done), boost::system::error_code(), first);
    return;
  }
  auto self = shared_from_this();
  auto held = boost::make_shared<stream_request::completion>(std::move(done));
  // The handler holds the writer, which keeps the buffer alive until the send is over.
  request->async_write(w->buffer.data(), static_cast<std::size_t>(got),
                       [self, w, held](const boost::system::error_code& e, std::size_t) {
                         self->on_written(w, std::move(*held), e);
                       });
}

void stream_request::implementation::close_quietly() {
  try {
    request->close();
  } catch (const boost::system::system_error&) {
  }
}

// --- stream_request --------------------------------------------------------------

stream_request::stream_request(boost::asio::io_context& io, const boost::shared_ptr<http_request>& request)
    : io_(io), impl_(boost::make_shared<implementation>(request)) {}

void stream_request::reset(const boost::shared_ptr<http_request>& request) {
  // Handlers still pending keep the old implementation and its request, so they cannot disturb the
  // new exchange, whose flags and length start fresh.
  impl_ = boost::make_shared<implementation>(request);
}

const boost::shared_ptr<http_request>& stream_request::request() const { return impl_->request; }

void stream_request::close() {
  // Set before closing, because the pending handlers this makes fail may run on another thread at
  // once and look at the flag.
  impl_->closed_by_owner = true;
  if (impl_->request) impl_->close_quietly();
}

void stream_request::async_request(const std::string& method, const std::string& url, const http_headers& headers,
                                   completion done, const sarvel::core::http::http_connection& connection,
                                   sarvel::core::http::prepare_tls_function prepare_tls,
                                   request_sent_function request_sent) {
  if (!impl_->request) {
    // Without a request there is no I/O service to ask for, so the object's own one carries the
    // error; done is not called from inside this function.
    boost::asio::post(io_, [done]() { done(invalid_argument()); });
    return;
  }
  // Remembered for the response, whose headers may announce a body that an answer to HEAD does not
  // have.
  impl_->head_request = method == "HEAD";
  auto self = impl_;
  // The caller's functions in one shared block: a lambda holding them by
  // value was copied, and each of them cloned, every time a function object
  // took it, a dozen heap blocks a request.
  struct sent_functions {
    completion done;
    request_sent_function request_sent;
    failure_observer failed;
    std::string url;
  };
  auto held = boost::make_shared<sent_functions>();
  held->done = std::move(done);
  held->failed = failure_observer_;
  if (request_sent) {
    held->request_sent = std::move(request_sent);
    held->url = url;
  }
  impl_->request->async_request(
      method, url, headers,
      [self, held](const boost::system::error_code& ec) {
        // On success request_sent runs before done. On failure the observer hears of it first,
        // unless the operation was aborted or the owner closed the connection; done runs in either
        // case.
        if (!ec && held->request_sent) held->request_sent(held->url);
        if (ec && ec != boost::asio::error::operation_aborted && !self->closed_by_owner && held->failed)
          held->failed(ec);
        held->done(ec);
      },
      connection, std::move(prepare_tls));
}

void stream_request::async_write_body(std::istream& body, completion done) {
  if (!impl_->request) {
    boost::asio::post(io_, [done]() { done(invalid_argument()); });
    return;
  }
  auto w = boost::make_shared<implementation::writer>();
  w->in = &body;
  auto self = impl_;
  // Even the first read of the body waits for the queue, unlike in start_write_body.
  boost::asio::post(impl_->request->get_io_service(),
                    [self, w, done]() { self->on_written(w, done, boost::system::error_code()); });
}

void stream_request::start_write_body(std::istream& body, completion done) {
  if (!impl_->request) {
    boost::asio::post(io_, [done]() { done(invalid_argument()); });
    return;
  }
  auto w = boost::make_shared<implementation::writer>();
  w->in = &body;
  // Reads and sends the first piece on the caller's stack, saving a trip through the queue. The
  // true makes an empty body or a failing source still complete through it.
  impl_->write_next(w, std::move(done), true);
}

void stream_request::async_read_response(http_headers& headers, response_completion done) {
  if (!impl_->request) {
    boost::asio::post(io_, [done]() { done(invalid_argument(), 0); });
    return;
  }
  auto self = impl_;
  http_headers* target = &headers;
  auto held = boost::make_shared<response_completion>(std::move(done));
  impl_->request->async_read_response(headers, [self, target, held](const boost::system::error_code& ec, long status) {
    self->body_length = 0;
    self->delimited = true;
    if (!ec) {
      // Interim answers, 204, 304 and answers to HEAD carry no body whatever
      // their headers say.
      const bool bodiless = self->head_request || (status >= 100 && status < 200) || status == 204 || status == 304;
      // A 204 with "Content-Length: 5" skips this: its length stays 0 and the connection can be
      // reused. A 200 with neither header gets length 0 too, but is not delimited.
      if (!bodiless) {
        bool framed = false;
        self->body_length = body_length_of(*target, &framed);
        // Without a length or chunks the body runs to the close: read
        // nothing, and never reuse the connection.
        self->delimited = framed;
      }
    }
    (*held)(ec, status);
  });
}

void stream_request::async_read_body(std::ostream& body, completion done) {
  if (!impl_->request) {
    boost::asio::post(io_, [done]() { done(invalid_argument()); });
    return;
  }
  auto r = boost::make_shared<implementation::reader>();
  r->out = &body;
  r->remaining = impl_->body_length;
  // Covers empty bodies and those without framing. The sink is flushed all the same, and the
  // outcome is posted like that of a real read.
  if (r->remaining == 0) {
    r->finish();
    auto self = impl_;
    const boost::system::error_code error = r->error;
    boost::asio::post(impl_->request->get_io_service(), [self, done, error]() {
      if (!error && self->delimited) {
        self->request->mark_reusable();
      } else {
        self->close_quietly();
      }
      done(error);
    });
    return;
  }
  impl_->start_read(r, std::move(done));
}

// The shortcut past async_read_body. True means the body is over, the outcome is in result and the
// connection is settled, with no completion to follow. False means nothing was touched and the
// caller must read the usual way.
bool stream_request::end_received_body(std::ostream& body, boost::system::error_code& result) {
  if (!impl_->request || impl_->body_length < 0) return false;
  // A framed length whose bytes all came with the head: a read would only
  // hand them out through the queue.
  const std::uint64_t length = static_cast<std::uint64_t>(impl_->body_length);
  // The bytes go through an array of buffer_size on the stack, hence the first bound. With a
  // length of 300, 300 bytes received are handled here, while 120 leave the body to
  // async_read_body.
  if (length > buffer_size || impl_->request->received() < length) return false;
  result.clear();
  try {
    if (length != 0) {
      char bytes[buffer_size];
      const std::size_t got = impl_->request->take_received(bytes, static_cast<std::size_t>(length));
      impl_->body_length -= static_cast<std::int64_t>(got);
      if (got != length ||
          body.rdbuf()->sputn(bytes, static_cast<std::streamsize>(got)) != static_cast<std::streamsize>(got))
        result = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    // Flushed even when the length is 0 or the write fell short; an error found earlier is not
    // replaced.
    body.rdbuf()->pubsync();
  } catch (const boost::system::system_error& e) {
    if (!result) result = e.code();
  } catch (const boost::system::error_code& e) {
    if (!result) result = e;
  } catch (const std::exception&) {
    // As a read's decoding reports a filter's failure (a broken gzip stream).
    if (!result) result = boost::system::error_code(WSAEINVAL, boost::system::generic_category());
  } catch (...) {
    if (!result) result = boost::system::errc::make_error_code(boost::system::errc::io_error);
  }
  if (!result && impl_->delimited)
    impl_->request->mark_reusable();
  else
    impl_->close_quietly();
  return true;
}

}  // namespace sarvel::core::detail
