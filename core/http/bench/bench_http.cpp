// Throughput of the transport over HTTPS on loopback, next to a minimal
// Boost.Beast client doing the same transfers against the same emulator in
// the same run: a large GET, a large PUT, and many small GETs on one
// kept-alive connection.
//
// Usage: bench_http [MiB (256)] [small GETs (10000)] [rounds (2)] [ours|beast|ours-get|beast-get|native|native-client|native-transport]
// Each figure is the best of its rounds; ours and Beast alternate. The last
// argument runs one side alone, or only its large GET (for profiling), or
// only the figures against the native server (below).
#include "core/http/http_client.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using clock_type = std::chrono::steady_clock;
using sarvel::core::detail::stream_request;
using sarvel::core::http::http_connection;
using sarvel::core::http::http_headers;
using sarvel::core::http::http_request;
using sarvel::core::http::tls_stream;

// The two download paths are filled in the emulator before any client starts. Both sides upload to
// the third, and what is stored there is compared with the body after each PUT.
const char* const small_path = "/bench/small";
const char* const big_path = "/bench/big";
const char* const upload_path = "/bench/up";
// Both clients compare the length of each small body with this value and end the run with
// message_size when it differs.
constexpr std::size_t small_size = 512;

// Multiplies by 31 and adds the next byte, modulo 2^64. Passing the previous result as `sum`
// continues the calculation, so a body summed in pieces of any size gives the same value as in one
// go: "ab" is 97 * 31 + 98 = 3105 either way. The cast keeps bytes from 0x80 up from being added
// as negative numbers.
std::uint64_t checksum(const char* p, std::size_t n, std::uint64_t sum = 0) {
  for (std::size_t i = 0; i < n; ++i) sum = sum * 31 + static_cast<unsigned char>(p[i]);
  return sum;
}

// Discards what it is given, counting and summing it.
class counting_buf : public std::streambuf {
public:
  std::uint64_t count = 0;
  std::uint64_t sum = 0;

protected:
  // Reports all n characters as taken, so the stream never sees a short write. The summing happens
  // inside the timed transfer, as it does in the Beast client's get_big, so both sides pay for it.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    sum = checksum(s, static_cast<std::size_t>(n), sum);
    return n;
  }
  // No put area is ever set, so single characters arrive here and go through xsputn to be counted
  // too. The result must differ from eof, which would mean failure to the stream.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
};

// Reads a memory block in place.
class memory_buf : public std::streambuf {
public:
  // setg wants a non-const pointer, hence the cast; the get area is only read from. Once it is
  // used up, the inherited underflow reports the end of the stream. The memory is not copied and
  // must outlive the buffer.
  memory_buf(const char* p, std::size_t n) {
    char* b = const_cast<char*>(p);
    setg(b, b, b + n);
  }
};

// Every TLS context used here passes through this before verify_peer is set, since the test
// certificates are checked and not merely accepted.
void trust_test_authority(SSL_CTX* context) { sarvel::test::fixtures::trust_authority(context); }

// `value` counts only while `ok` is set; until then `failure` may say what went wrong.
struct figure {
  double value = 0;  // MiB/s or requests/s
  bool ok = false;
  std::string failure;
};

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// --- ours ----------------------------------------------------------------------

class ours {
public:
  // Opens no connection itself. The request object and the connection are shared by all exchanges
  // of this instance, so the first exchange pays for connecting and later ones can reuse it.
  ours(asio::io_context& io, const std::string& origin) : io_(io), origin_(origin), request_(boost::make_shared<http_request>(io)) {}

  // Head, optional body from `in`, answer head, answer body into `out`.
  error_code exchange(const std::string& method, const std::string& path, const http_headers& headers,
                      std::istream* in, std::ostream& out, long& status) {
    // Blocks the caller until the chain of callbacks sets this promise. It must therefore not be
    // called on the thread that runs io_, which would wait for callbacks it has to run itself.
    // Waiting here also keeps `out`, `status` and the promise valid for the lambdas that hold them
    // by reference.
    std::promise<error_code> done;
    // The lambdas hold this pointer by value, which keeps the request alive while its callbacks
    // are pending, after the local variable has no further use.
    auto s = std::make_shared<stream_request>(io_, request_);
    auto answer = std::make_shared<http_headers>();
    auto finish = [&done](const error_code& ec) { done.set_value(ec); };
    auto read_body = [s, &out, finish](const error_code& ec, long) {
      if (ec) return finish(ec);
      s->async_read_body(out, finish);
    };
    // An error is handed on to read_body, which passes it to finish, so each path sets the promise
    // once.
    auto read_head = [s, answer, read_body, &status](const error_code& ec) {
      if (ec) return read_body(ec, 0);
      s->async_read_response(*answer, [read_body, &status](const error_code& e, long st) {
        status = st;
        read_body(e, st);
      });
    };
    // The steps below run in the reverse of the order they are written in: request head, optional
    // body, answer head, answer body.
    s->async_request(
        method, origin_ + path, headers,
        [s, in, read_head](const error_code& ec) {
          // Without a body, or after an error, this goes straight to read_head, which either reads
          // the answer or reports the error.
          if (ec || !in) return read_head(ec);
          s->async_write_body(*in, read_head);
        },
        connection_, [](tls_stream* stream) {
          // The stream is made by the transport, so the test authority is added to the context
          // behind it, in this hook.
          trust_test_authority(SSL_get_SSL_CTX(stream->native_handle()));
          stream->set_verify_mode(asio::ssl::verify_peer);
        });
    return done.get_future().get();
  }

  // `count` small GETs chained on the I/O thread, so that no thread hand-off
  // per request is measured.
  error_code small_gets(std::size_t count) {
    std::promise<error_code> done;
    // The function is kept behind a shared pointer so that it can capture itself and be called
    // again from its own callbacks. That makes a cycle of ownership, which has to be broken by
    // hand at the end.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    auto sink = std::make_shared<std::ostringstream>();
    auto headers = std::make_shared<http_headers>();
    *step = [this, step, sink, headers, &done](std::size_t left) {
      // Also covers a count of zero, which finishes without sending anything.
      if (left == 0) return done.set_value(error_code());
      auto s = std::make_shared<stream_request>(io_, request_);
      auto fail = [&done](const error_code& ec) { done.set_value(ec); };
      s->async_request(
          "GET", origin_ + small_path, http_headers(),
          [s, left, sink, headers, fail, step](const error_code& ec) {
            if (ec) return fail(ec);
            // Headers and sink are shared by all steps to spare allocations, so they are emptied
            // before each answer. Without the reset of the sink the second body would measure 1024
            // bytes and fail the length check.
            headers->clear();
            s->async_read_response(*headers, [s, left, sink, fail, step](const error_code& e, long) {
              if (e) return fail(e);
              sink->str(std::string());
              s->async_read_body(*sink, [left, sink, fail, step](const error_code& b) {
                // A read error takes precedence; a body of the wrong length becomes message_size.
                // Either one ends the chain.
                if (b || sink->str().size() != small_size) return fail(b ? b : asio::error::message_size);
                (*step)(left - 1);
              });
            });
          },
          connection_, [](tls_stream* stream) {
            trust_test_authority(SSL_get_SSL_CTX(stream->native_handle()));
            stream->set_verify_mode(asio::ssl::verify_peer);
          });
    };
    asio::post(io_, [step, count] { (*step)(count); });
    const error_code ec = done.get_future().get();
    // The step holds itself; drop it on the I/O thread, after its last call has returned.
    asio::post(io_, [step] { *step = nullptr; });
    return ec;
  }

private:
  // Held by reference; the context must outlive this object and be run by another thread.
  asio::io_context& io_;
  std::string origin_;
  http_connection connection_;
  boost::shared_ptr<http_request> request_;
};

// --- Beast ---------------------------------------------------------------------

class beast_client {
public:
  // `chunk` (at most 64 KiB): the body buffer each parser read fills.
  beast_client(asio::io_context& io, std::uint16_t port, std::size_t chunk = sizeof(chunk_))
      : io_(io), tls_(asio::ssl::context::tls_client), stream_(io, tls_), chunk_size_(std::min(chunk, sizeof(chunk_))) {
    // The constructor connects and shakes hands synchronously, so transfers timed later do not
    // include that cost. The authority must be in place before the handshake verifies the server.
    // Any failure leaves as a system_error, which the callers catch.
    trust_test_authority(tls_.native_handle());
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // A flat buffer never grows while the parser drains it, and Beast reads
    // only its free room: without room it reads 512 bytes at a time.
    buffer_.reserve(1u << 16);
    stream_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    // Sends small requests at once instead of letting the system hold them back to merge them with
    // later data.
    stream_.next_layer().set_option(tcp::no_delay(true));
    stream_.handshake(asio::ssl::stream_base::client);
  }

  // The body goes through the chunk buffer, counted and summed.
  error_code get_big(std::uint64_t& count, std::uint64_t& sum) {
    // Adds to the caller's count and sum, which therefore have to start at zero.
    return get(big_path, [&count, &sum](const char* p, std::size_t n) {
      count += n;
      sum = checksum(p, n, sum);
    });
  }

  // The body of `path` goes through the chunk buffer into `consume`.
  error_code get(const std::string& path, std::function<void(const char*, std::size_t)> consume) {
    std::promise<error_code> done;
    // Stored before the post, so the I/O thread finds it in place when the first bytes arrive.
    // Like the other public calls, this one blocks, and that keeps the promise and the path valid
    // for the posted lambda.
    consume_ = std::move(consume);
    asio::post(io_, [&] { start_get(done, path); });
    return done.get_future().get();
  }

  error_code put_big(const std::string& body, unsigned& status) {
    std::promise<error_code> done;
    asio::post(io_, [&] {
      // The request is a member because Beast requires the message to live until the write
      // completes. Its body is a span over the caller's string, so nothing is copied.
      put_ = std::make_unique<bhttp::request<bhttp::span_body<const char>>>(bhttp::verb::put, upload_path, 11);
      put_->set(bhttp::field::host, "127.0.0.1");
      put_->body() = boost::span<const char>(body.data(), body.size());
      // Sets Content-Length from the size of the span.
      put_->prepare_payload();
      bhttp::async_write(stream_, *put_, [&](error_code ec, std::size_t) {
        if (ec) return done.set_value(ec);
        // Replaced by a fresh message, so that nothing from an earlier answer is left in it.
        reply_ = {};
        bhttp::async_read(stream_, buffer_, reply_, [&](error_code e, std::size_t) {
          status = reply_.result_int();
          done.set_value(e);
        });
      });
    });
    return done.get_future().get();
  }

  error_code small_gets(std::size_t count) {
    std::promise<error_code> done;
    // Built once and sent again for each step, so that building the request is not part of every
    // round trip.
    small_ = std::make_unique<bhttp::request<bhttp::empty_body>>(bhttp::verb::get, small_path, 11);
    small_->set(bhttp::field::host, "127.0.0.1");
    asio::post(io_, [this, count, &done] { next_small(count, done); });
    return done.get_future().get();
  }

private:
  void start_get(std::promise<error_code>& done, const std::string& path) {
    get_ = std::make_unique<bhttp::request<bhttp::empty_body>>(bhttp::verb::get, path, 11);
    get_->set(bhttp::field::host, "127.0.0.1");
    bhttp::async_write(stream_, *get_, [this, &done](error_code ec, std::size_t) {
      if (ec) return done.set_value(ec);
      // A Beast parser handles a single message, so each answer gets a new one.
      parser_.emplace();
      // Beast limits a response body to 8 MB by default; the large GET would fail with body_limit
      // without this.
      parser_->body_limit(boost::none);
      read_big(done);
    });
  }

  void read_big(std::promise<error_code>& done) {
    // Pointer and size are set again for each read, because the parser changes both as it fills
    // the chunk.
    parser_->get().body().data = chunk_;
    parser_->get().body().size = chunk_size_;
    bhttp::async_read(stream_, buffer_, *parser_, [this, &done](error_code ec, std::size_t) {
      // need_buffer says that the chunk is full while more body follows. For this loop that is the
      // normal case and not a failure.
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) return done.set_value(ec);
      // After the read, `size` is the room left over: with 1000 of 65536 bytes unused, 64536 are
      // delivered. This comes before the is_done test, so that the last, partly filled chunk is
      // delivered too.
      consume_(chunk_, chunk_size_ - parser_->get().body().size);
      if (parser_->is_done()) return done.set_value(error_code());
      read_big(done);
    });
  }

  // Writes the request, reads the whole answer, then calls itself with one fewer. Requests are
  // therefore never pipelined: the next one leaves after the previous body has arrived.
  void next_small(std::size_t left, std::promise<error_code>& done) {
    if (left == 0) return done.set_value(error_code());
    bhttp::async_write(stream_, *small_, [this, left, &done](error_code ec, std::size_t) {
      if (ec) return done.set_value(ec);
      reply_ = {};
      bhttp::async_read(stream_, buffer_, reply_, [this, left, &done](error_code e, std::size_t) {
        if (e) return done.set_value(e);
        if (reply_.body().size() != small_size) return done.set_value(asio::error::message_size);
        next_small(left - 1, done);
      });
    });
  }

  asio::io_context& io_;
  // Declared before stream_, which is constructed from it; members are initialised in declaration
  // order and destroyed in reverse.
  asio::ssl::context tls_;
  asio::ssl::stream<tcp::socket> stream_;
  // Kept across answers, since a read may take in bytes beyond the message being parsed.
  beast::flat_buffer buffer_;
  // 64 KiB inside the object, so the functions here create the client on the heap.
  char chunk_[1 << 16];
  std::size_t chunk_size_;
  std::unique_ptr<bhttp::request<bhttp::empty_body>> get_;
  std::unique_ptr<bhttp::request<bhttp::empty_body>> small_;
  std::unique_ptr<bhttp::request<bhttp::span_body<const char>>> put_;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser_;
  bhttp::response<bhttp::string_body> reply_;
  std::function<void(const char*, std::size_t)> consume_;
};

// --- the run ----------------------------------------------------------------

struct results {
  figure get, put, small;
};

// Merges one round into the best so far. A failed round never removes an earlier success, and only
// the first failure text is kept: the rounds 100, failure, 120 end as 120 with ok set.
void keep_best(figure& best, const figure& f) {
  if (!f.ok) {
    if (best.failure.empty()) best.failure = f.failure;
    return;
  }
  if (!best.ok || f.value > best.value) {
    best.value = f.value;
    best.ok = true;
  }
}

figure failed(const char* what, const error_code& ec) { return {0, false, std::string(what) + ": " + ec.message()}; }

void run_ours(asio::io_context& io, sarvel::test::cloud_emulator& emu, const std::string& body, std::uint64_t sum,
              std::size_t small_count, results& best, bool get_only) {
  ours client(io, emu.https_origin());
  long status = 0;
  {
    // An untimed small GET opens the connection, so that the large GET is measured without connect
    // and handshake, as on the Beast side. If it fails, the rest of the round is skipped.
    std::ostringstream small;
    const error_code ec = client.exchange("GET", small_path, http_headers(), nullptr, small, status);
    if (ec) return keep_best(best.get, failed("connect", ec));
  }
  {
    counting_buf counter;
    std::ostream out(&counter);
    const auto t0 = clock_type::now();
    const error_code ec = client.exchange("GET", big_path, http_headers(), nullptr, out, status);
    // The clock is read before the body is checked. The status is not looked at, since an error
    // page would differ from the expected body in size or sum.
    const double s = seconds_since(t0);
    if (ec) keep_best(best.get, failed("GET", ec));
    else if (counter.count != body.size() || counter.sum != sum) keep_best(best.get, {0, false, "GET: body differs"});
    else keep_best(best.get, {body.size() / 1048576.0 / s, true, {}});
  }
  if (get_only) return;
  {
    // The stream reads the body where it lies, so no copy of it adds to the time.
    memory_buf source(body.data(), body.size());
    std::istream in(&source);
    http_headers headers;
    // The body is handed over as a stream, and its length is announced here from the string behind
    // it.
    headers.emplace("Content-Length", std::to_string(body.size()));
    std::ostringstream reply;
    const auto t0 = clock_type::now();
    const error_code ec = client.exchange("PUT", upload_path, headers, &in, reply, status);
    const double s = seconds_since(t0);
    // Fetched after the clock has stopped. The PUT counts only with a 2xx status and a stored file
    // equal to the body, byte for byte.
    const auto stored = emu.file(upload_path);
    if (ec) keep_best(best.put, failed("PUT", ec));
    else if (status / 100 != 2 || !stored || *stored != body) keep_best(best.put, {0, false, "PUT: not stored whole"});
    else keep_best(best.put, {body.size() / 1048576.0 / s, true, {}});
  }
  {
    const auto t0 = clock_type::now();
    const error_code ec = client.small_gets(small_count);
    const double s = seconds_since(t0);
    if (ec) keep_best(best.small, failed("small GETs", ec));
    else keep_best(best.small, {small_count / s, true, {}});
  }
}

void run_beast(asio::io_context& io, sarvel::test::cloud_emulator& emu, const std::string& body, std::uint64_t sum,
               std::size_t small_count, results& best, bool get_only) {
  // Declared outside the try block, because the client is used after it; only connect and
  // handshake are expected to throw.
  std::unique_ptr<beast_client> client;
  try {
    client = std::make_unique<beast_client>(io, emu.https_port());
  } catch (const boost::system::system_error& e) {
    return keep_best(best.get, failed("Beast connect", e.code()));
  }
  {
    // The same checks as for the other side, so that the two figures describe the same work.
    std::uint64_t count = 0, got_sum = 0;
    const auto t0 = clock_type::now();
    const error_code ec = client->get_big(count, got_sum);
    const double s = seconds_since(t0);
    if (ec) keep_best(best.get, failed("Beast GET", ec));
    else if (count != body.size() || got_sum != sum) keep_best(best.get, {0, false, "Beast GET: body differs"});
    else keep_best(best.get, {body.size() / 1048576.0 / s, true, {}});
  }
  if (get_only) return;
  {
    unsigned status = 0;
    const auto t0 = clock_type::now();
    const error_code ec = client->put_big(body, status);
    const double s = seconds_since(t0);
    const auto stored = emu.file(upload_path);
    if (ec) keep_best(best.put, failed("Beast PUT", ec));
    else if (status / 100 != 2 || !stored || *stored != body) keep_best(best.put, {0, false, "Beast PUT: not stored whole"});
    else keep_best(best.put, {body.size() / 1048576.0 / s, true, {}});
  }
  {
    // Runs on the connection that has already carried the large GET and the PUT.
    const auto t0 = clock_type::now();
    const error_code ec = client->small_gets(small_count);
    const double s = seconds_since(t0);
    if (ec) keep_best(best.small, failed("Beast small GETs", ec));
    else keep_best(best.small, {small_count / s, true, {}});
  }
}

// The same GET with the body read 16 KiB at a time, as ours reads it.
void run_beast_get16(asio::io_context& io, sarvel::test::cloud_emulator& emu, const std::string& body,
                     std::uint64_t sum, figure& best) {
  std::unique_ptr<beast_client> client;
  try {
    // Opens a connection of its own, before the clock starts, and offers the parser 16384 bytes
    // per read instead of 65536.
    client = std::make_unique<beast_client>(io, emu.https_port(), 16 * 1024);
  } catch (const boost::system::system_error& e) {
    return keep_best(best, failed("Beast connect", e.code()));
  }
  std::uint64_t count = 0, got_sum = 0;
  const auto t0 = clock_type::now();
  const error_code ec = client->get_big(count, got_sum);
  const double s = seconds_since(t0);
  if (ec) keep_best(best, failed("Beast GET", ec));
  else if (count != body.size() || got_sum != sum) keep_best(best, {0, false, "Beast GET: body differs"});
  else keep_best(best, {body.size() / 1048576.0 / s, true, {}});
}

// --- against a fast native server ---------------------------------------------
//
// The emulator runs under Wine too and bounds the figures above. The runner
// starts nginx on 127.0.0.1 with the test certificates when it is installed
// and names it in SARVEL_BENCH_NGINX: "<port> <size> <MD5 hex>" of the file
// it serves as /big.bin. The client, the asynchronous Beast client and a
// synchronous read loop each fetch that answer into memory and into a file;
// each result is checked after its clock stopped.

struct native_server {
  std::uint16_t port = 0;
  std::uint64_t size = 0;
  // Compared as text with what md5_hex_of returns, so it has to be in lower case.
  std::string md5;
};

std::optional<native_server> native_server_from_environment() {
  const char* text = std::getenv("SARVEL_BENCH_NGINX");
  if (!text || !*text) return std::nullopt;
  std::istringstream in(text);
  native_server server;
  in >> server.port >> server.size >> server.md5;
  // One field that is missing or does not parse discards the whole setting. A port above 65535
  // does not fit the type and fails the extraction as well.
  if (!in || server.port == 0) return std::nullopt;
  return server;
}

// `feed` receives the initialised context and returns false when it could not read its input. The
// context is freed before that is looked at, so both outcomes release it. The marker text cannot
// equal a real hash and thus makes the later comparison fail.
std::string md5_hex_of(const std::function<bool(EVP_MD_CTX*)>& feed) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool fed = feed(context);
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  if (!fed) return "<unreadable>";
  static const char* const hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af".
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string md5_of_memory(const std::string& bytes) {
  return md5_hex_of([&](EVP_MD_CTX* c) { return EVP_DigestUpdate(c, bytes.data(), bytes.size()) == 1; });
}

std::string md5_of_file(const std::string& path) {
  return md5_hex_of([&](EVP_MD_CTX* c) {
    // Binary mode, as text mode on Windows would translate line ends and change the hash.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // 1 MiB per read, held on the heap because it is too large for a default thread stack.
    std::vector<char> chunk(1 << 20);
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) EVP_DigestUpdate(c, chunk.data(), n);
    std::fclose(f);
    return true;
  });
}

// Where the file targets go: the Windows temporary folder.
std::string temporary_file(const char* name) {
  // Falls back to the current directory when TEMP is not set.
  const char* folder = std::getenv("TEMP");
  return std::string(folder ? folder : ".") + "\\" + name;
}

// Without `file` the body stays in memory and `path` is not used.
struct native_target {
  bool file = false;
  std::string path;
};

// A figure from a timed fetch and the MD5 of what it left.
figure native_figure(const native_server& server, double seconds, const error_code& ec, std::uint64_t received,
                     const std::string& md5) {
  // The transfer error is reported first. A body counts only with both the announced size and the
  // announced hash, so a truncated answer never yields a speed.
  if (ec) return failed("GET", ec);
  if (received != server.size || md5 != server.md5) return {0, false, "body differs"};
  return {server.size / 1048576.0 / seconds, true, {}};
}

figure client_native(const native_server& server, const native_target& target) {
  // Pool and client are new for each fetch, so the time includes setting up the connection, as in
  // sync_native; beast_native connects before its clock starts.
  sarvel::core::detail::thread_pool pool;
  for (int i = 0; i < 2; ++i) pool.add_thread();
  auto client = sarvel::core::detail::http_client::create(pool, {}, {});
  auto request = boost::make_shared<sarvel::core::detail::generic_request_info>(
      "GET", "https://127.0.0.1:" + std::to_string(server.port) + "/big.bin", http_headers(), std::string(), false,
      boost::shared_ptr<sarvel::core::detail::transfer_filter>(), false);
  // Removes what an earlier run may have left, so that the fetch starts without a file at the
  // target.
  if (target.file) std::remove(target.path.c_str());
  // A path sends the body to that file; an empty one leaves it in the response.
  sarvel::core::detail::http_client::request_options options(true, target.file ? target.path : std::string(), 0, 1,
                                                               0, std::string());
  // The callback arrives on a pool thread; the promise carries error and response back to this
  // one.
  std::promise<std::pair<error_code, boost::shared_ptr<sarvel::core::detail::generic_response_info>>> done;
  const auto t0 = clock_type::now();
  client->async_request(request, options,
                        [&done](const error_code& ec,
                                const boost::shared_ptr<sarvel::core::detail::generic_response_info>& response) {
                          done.set_value({ec, response});
                        },
                        false);
  const auto result = done.get_future().get();
  const double s = seconds_since(t0);
  client->cancel_all();
  const std::string md5 = target.file ? md5_of_file(target.path) : md5_of_memory(result.second->body);
  std::uint64_t received = result.second ? result.second->body.size() : 0;
  if (target.file) {
    // With a file target the body is not in the response, so the received size is taken from the
    // end of the file.
    std::FILE* f = std::fopen(target.path.c_str(), "rb");
    received = 0;
    if (f) {
      std::fseek(f, 0, SEEK_END);
      // _ftelli64, because long has 32 bits on Windows and ftell could not report a position of 2
      // GiB or more.
      received = static_cast<std::uint64_t>(_ftelli64(f));
      std::fclose(f);
    }
    std::remove(target.path.c_str());
  }
  return native_figure(server, s, result.first, received, md5);
}

// Writes what a loop receives: into a string reserved for the whole body, or
// through a stdio file.
class native_sink {
public:
  native_sink(const native_target& target, std::uint64_t size) : target_(target) {
    if (target.file) {
      file_ = std::fopen(target.path.c_str(), "wb");
    } else {
      // Reserved before the clock starts, so that growing and copying the string is not measured.
      memory_.reserve(size);
    }
  }
  // Closes the file also when sync_native leaves through an exception.
  ~native_sink() { finish(); }
  void operator()(const char* p, std::size_t n) {
    // Bytes count as received even if the file could not be opened and they are dropped; the hash
    // of the file is what then reveals the problem.
    received_ += n;
    if (file_)
      std::fwrite(p, 1, n, file_);
    else if (!target_.file)
      memory_.append(p, n);
  }
  // Closing writes out what stdio still holds, which is why the loops call this before stopping
  // the clock. Clearing the pointer makes a repeated call harmless; md5() and the destructor both
  // make one.
  void finish() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  std::string md5() {
    // Without this the hash could miss bytes that are still in the stdio buffer.
    finish();
    return target_.file ? md5_of_file(target_.path) : md5_of_memory(memory_);
  }
  std::uint64_t received() const { return received_; }

private:
  native_target target_;
  std::FILE* file_ = nullptr;
  std::string memory_;
  std::uint64_t received_ = 0;
};

figure beast_native(asio::io_context& io, const native_server& server, const native_target& target) {
  std::unique_ptr<beast_client> client;
  try {
    client = std::make_unique<beast_client>(io, server.port);
  } catch (const boost::system::system_error& e) {
    return failed("Beast connect", e.code());
  }
  native_sink sink(target, server.size);
  const auto t0 = clock_type::now();
  const error_code ec = client->get("/big.bin", [&sink](const char* p, std::size_t n) { sink(p, n); });
  sink.finish();
  const double s = seconds_since(t0);
  // The hash is computed from the file, so this has to come before the file is removed.
  const figure f = native_figure(server, s, ec, sink.received(), sink.md5());
  if (target.file) std::remove(target.path.c_str());
  return f;
}

// A blocking loop: one request, then reads of 64 KiB until the body is in.
figure sync_native(const native_server& server, const native_target& target) {
  try {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    trust_test_authority(tls.native_handle());
    asio::ssl::stream<tcp::socket> stream(io, tls);
    stream.set_verify_mode(asio::ssl::verify_peer);
    native_sink sink(target, server.size);
    // Started before the connect, so that the figure includes connection and handshake.
    const auto t0 = clock_type::now();
    stream.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), server.port});
    stream.next_layer().set_option(tcp::no_delay(true));
    stream.handshake(asio::ssl::stream_base::client);
    const std::string head = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    std::vector<char> chunk(1 << 16);
    std::string answer;
    std::size_t end = std::string::npos;
    // Searches everything received so far, so a blank line split between two reads is still found.
    // A connection that closes early makes read_some throw, which ends in the catch below.
    while (end == std::string::npos) {
      answer.append(chunk.data(), stream.read_some(asio::buffer(chunk)));
      end = answer.find("\r\n\r\n");
    }
    const std::size_t length_at = answer.find("Content-Length: ");
    // A match behind the end of the head belongs to the body and does not count. The search is
    // case-sensitive and expects exactly this spelling.
    if (length_at == std::string::npos || length_at > end) return {0, false, "no Content-Length"};
    // 16 is the length of "Content-Length: "; strtoull then stops at the carriage return.
    const std::uint64_t length = std::strtoull(answer.c_str() + length_at + 16, nullptr, 10);
    // The read that completed the head may already contain body bytes. With the blank line at 200
    // and 1000 bytes read, 1000 - 200 - 4 = 796 of them go to the sink.
    sink(answer.data() + end + 4, answer.size() - end - 4);
    while (sink.received() < length) sink(chunk.data(), stream.read_some(asio::buffer(chunk)));
    // The loop above stops by count and not at the end of the stream, since the server may keep
    // the connection open.
    sink.finish();
    const double s = seconds_since(t0);
    const figure f = native_figure(server, s, {}, sink.received(), sink.md5());
    if (target.file) std::remove(target.path.c_str());
    return f;
  } catch (const boost::system::system_error& e) {
    return failed("sync loop", e.code());
  }
}

// Where the client's time goes: the transport under it alone, into a stream
// that only counts, and Beast reading 16 KiB at a time as the transport does.
class discarding_buf : public std::streambuf {
public:
  std::uint64_t count = 0;

protected:
  // Unlike counting_buf this computes no sum, so that almost all the measured time belongs to the
  // transport.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count;
    return traits_type::not_eof(c);
  }
};

figure transport_native(asio::io_context& io, const native_server& server) {
  // A new instance has no connection yet, so the timed exchange includes connecting.
  ours client(io, "https://127.0.0.1:" + std::to_string(server.port));
  discarding_buf counter;
  std::ostream out(&counter);
  long status = 0;
  const auto t0 = clock_type::now();
  const error_code ec = client.exchange("GET", "/big.bin", http_headers(), nullptr, out, status);
  const double s = seconds_since(t0);
  if (ec) return failed("transport", ec);
  // The bytes are gone by now, so only their number can be checked.
  if (counter.count != server.size) return {0, false, "body differs"};
  return {server.size / 1048576.0 / s, true, {}};
}

figure beast16_native(asio::io_context& io, const native_server& server) {
  std::unique_ptr<beast_client> client;
  try {
    // The constructor has connected by the time the clock starts, so this figure is the transfer
    // alone.
    client = std::make_unique<beast_client>(io, server.port, 16 * 1024);
  } catch (const boost::system::system_error& e) {
    return failed("Beast connect", e.code());
  }
  std::uint64_t count = 0;
  const auto t0 = clock_type::now();
  const error_code ec = client->get("/big.bin", [&count](const char*, std::size_t n) { count += n; });
  const double s = seconds_since(t0);
  if (ec) return failed("Beast GET", ec);
  if (count != server.size) return {0, false, "body differs"};
  return {server.size / 1048576.0 / s, true, {}};
}

void run_native(const native_server& server, unsigned rounds, bool client_only = false, bool transport_only = false) {
  asio::io_context io;
  // Keeps run() from returning while no operation is pending between two fetches.
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  // Index 0 is memory and 1 the file. The same index selects the row in `best` and the label when
  // printing.
  const native_target targets[] = {{false, {}}, {true, temporary_file("sarvel-bench-native.bin")}};
  // First index the target; second index 0 for the client, 1 for Beast, 2 for the blocking loop.
  figure best[2][3];
  figure transport, transport2, beast16, beast2;
  for (unsigned round = 0; round < rounds; ++round) {
    if (transport_only) {
      keep_best(transport, transport_native(io, server));
      continue;
    }
    for (int t = 0; t < 2; ++t) {
      keep_best(best[t][0], client_native(server, targets[t]));
      // Leaves after the memory target of index 0, the single figure this mode prints.
      if (client_only) break;
      keep_best(best[t][1], beast_native(io, server, targets[t]));
      keep_best(best[t][2], sync_native(server, targets[t]));
    }
    if (client_only) continue;
    keep_best(transport, transport_native(io, server));
    keep_best(beast16, beast16_native(io, server));
    {
      // The client's pool runs its completions on two threads: under Wine a
      // completion then often wakes the other thread.
      asio::io_context io2;
      auto work2 = asio::make_work_guard(io2);
      // Two threads run one context, so consecutive completions of the same transfer may land on
      // different threads.
      std::thread a([&io2] { io2.run(); }), b([&io2] { io2.run(); });
      keep_best(transport2, transport_native(io2, server));
      keep_best(beast2, beast_native(io2, server, targets[0]));
      // The guard goes first: with it in place neither run() would return, and the joins would
      // wait forever.
      work2.reset();
      a.join();
      b.join();
    }
  }
  // The same order as for the pair above: release the guard, then join. After that the figures are
  // printed with no I/O thread left running.
  work.reset();
  io_thread.join();
  if (client_only) {
    // After a failure the value is still 0, and the reason is appended behind it.
    std::printf("client into memory %.1f MiB/s%s\n", best[0][0].value, best[0][0].ok ? "" : best[0][0].failure.c_str());
    return;
  }
  if (transport_only) {
    std::printf("transport %.1f MiB/s%s\n", transport.value, transport.ok ? "" : transport.failure.c_str());
    return;
  }
  std::printf("\nnginx on 127.0.0.1 (native), HTTPS GET of %.0f MiB, best of %u rounds\n", server.size / 1048576.0,
              rounds);
  for (int t = 0; t < 2; ++t) {
    const char* where = t == 0 ? "into memory" : "into a file";
    const figure& c = best[t][0];
    const figure& b = best[t][1];
    const figure& l = best[t][2];
    // One failure replaces the whole line by states, because a ratio with a missing figure would
    // divide by zero.
    if (!c.ok || !b.ok || !l.ok) {
      std::printf("%-12s client %s   Beast %s   sync loop %s\n", where, c.ok ? "ok" : c.failure.c_str(),
                  b.ok ? "ok" : b.failure.c_str(), l.ok ? "ok" : l.failure.c_str());
      continue;
    }
    std::printf("%-12s client %7.1f MiB/s   Beast %7.1f MiB/s   sync loop %7.1f MiB/s   client/Beast %5.1f%%   "
                "client/sync %5.1f%%\n",
                where, c.value, b.value, l.value, 100.0 * c.value / b.value, 100.0 * c.value / l.value);
  }
  if (transport.ok && beast16.ok && transport2.ok && beast2.ok) {
    std::printf("discarded    transport %7.1f MiB/s (on two threads %5.1f)   Beast with 16 KiB reads %7.1f MiB/s\n",
                transport.value, transport2.value, beast16.value);
    // Sets the client's memory figure against Beast on two threads, as its own pool has two as
    // well. It prints 0 if the client failed, since this branch does not test for that.
    std::printf("two threads  Beast into memory %5.1f MiB/s   client/Beast on two threads %5.1f%%\n", beast2.value,
                best[0][0].ok ? 100.0 * best[0][0].value / beast2.value : 0.0);
  } else {
    std::printf("discarded    transport %s / %s   Beast with 16 KiB reads %s   Beast on two threads %s\n",
                transport.ok ? "ok" : transport.failure.c_str(), transport2.ok ? "ok" : transport2.failure.c_str(),
                beast16.ok ? "ok" : beast16.failure.c_str(), beast2.ok ? "ok" : beast2.failure.c_str());
  }
}

// `a` is the transport here and `b` is Beast, so a percentage above 100 means the transport was
// faster.
void print(const char* what, const char* unit, const figure& a, const figure& b) {
  if (!a.ok || !b.ok) {
    std::printf("%-34s ours %s   Beast %s\n", what, a.ok ? "ok" : a.failure.c_str(), b.ok ? "ok" : b.failure.c_str());
    return;
  }
  std::printf("%-34s ours %9.1f %s   Beast %9.1f %s   ours/Beast %5.1f%%\n", what, a.value, unit, b.value, unit,
              100.0 * a.value / b.value);
}

}  // namespace

int main(int argc, char** argv) {
  // strtoul returns 0 for text that is not a number, so a mistyped size asks for an empty body
  // instead of the default.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t small_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const unsigned rounds = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 2;
  std::string only = argc > 4 ? argv[4] : "";
  // The suffix needs something in front of it: "ours-get" becomes "ours" with get_only set, while
  // "-get" alone has just four characters and stays as it is.
  const bool get_only = only.size() > 4 && only.compare(only.size() - 4, 4, "-get") == 0;
  if (get_only) only.resize(only.size() - 4);

  // "native": only the figures against the native server.
  // "native-client", "native-transport": only the client into memory, or
  // only the transport into a discarding stream (for profiling).
  if (only == "native" || only == "native-client" || only == "native-transport") {
    // These modes need no emulator and no body, so they finish before either is made.
    const auto server = native_server_from_environment();
    if (!server) {
      std::printf("no native server: SARVEL_BENCH_NGINX is not set\n");
      return 1;
    }
    run_native(*server, rounds, only == "native-client", only == "native-transport");
    return 0;
  }

  std::string body(mib << 20, '\0');
  // Takes bits 24 to 31 of the product, which gives the bytes 0x00, 0x9E, 0x3C for i = 0, 1, 2.
  // The content varies but is the same in each run, so a shifted or repeated piece changes the
  // checksum.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 24);
  const std::uint64_t sum = checksum(body.data(), body.size());

  sarvel::test::cloud_emulator emu;
  // Both files are in place before the first client connects, and the body is the very string the
  // results are checked against.
  emu.put_file(big_path, body);
  emu.put_file(small_path, std::string(small_size, 's'));

  // The clients' completions run on one I/O thread of their own.
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });

  results mine, theirs;
  figure theirs16;
  for (unsigned round = 0; round < rounds; ++round) {
    // Within a round the two sides run one after the other, never at once, so they do not compete
    // for the processor or the emulator.
    if (only != "beast") run_ours(io, emu, body, sum, small_count, mine, get_only);
    if (only != "ours") {
      run_beast(io, emu, body, sum, small_count, theirs, get_only);
      // Left out when profiling a single GET, as it would add a second transfer to the profile.
      if (!get_only) run_beast_get16(io, emu, body, sum, theirs16);
    }
  }
  // Without the reset, run() would not return and the join would hang.
  work.reset();
  io_thread.join();

  std::printf("HTTPS on 127.0.0.1, best of %u rounds\n", rounds);
  const std::string big = std::to_string(mib) + " MiB";
  if (!only.empty()) {
    const results& r = only == "ours" ? mine : theirs;
    // With a "-get" mode the PUT and small figures were never measured and print as 0; just the
    // GET then decides the note and the exit code.
    std::printf("%s alone: GET %.1f MiB/s, PUT %.1f MiB/s, %.1f small GETs/s%s\n", only.c_str(), r.get.value,
                r.put.value, r.small.value, r.get.ok && (get_only || (r.put.ok && r.small.ok)) ? "" : " (a step failed)");
    return r.get.ok && (get_only || (r.put.ok && r.small.ok)) ? 0 : 1;
  }
  print(("GET " + big).c_str(), "MiB/s", mine.get, theirs.get);
  print(("GET " + big + ", Beast with 16 KiB reads").c_str(), "MiB/s", mine.get, theirs16);
  print(("PUT " + big).c_str(), "MiB/s", mine.put, theirs.put);
  print((std::to_string(small_count) + " small GETs, one connection").c_str(), "req/s", mine.small, theirs.small);
  // Covers the figures taken against the emulator. The native ones that follow are printed but do
  // not change the exit code.
  const bool ok = mine.get.ok && mine.put.ok && mine.small.ok && theirs.get.ok && theirs.put.ok && theirs.small.ok &&
                  theirs16.ok;
  if (const auto server = native_server_from_environment())
    run_native(*server, rounds);
  else
    std::printf("\nno native server (SARVEL_BENCH_NGINX not set; tools/run-benchmarks starts nginx when installed)\n");
  return ok ? 0 : 1;
}
