// Throughput of the transport over HTTPS on loopback, next to a minimal
// Boost.Beast client doing the same transfers against the same emulator in
// the same run: a large GET, a large PUT, and many small GETs on one
// kept-alive connection.
//
// Usage: bench_http [MiB (256)] [small GETs (10000)] [rounds (2)] [ours|beast|ours-get|beast-get]
// Each figure is the best of its rounds; ours and Beast alternate. The last
// argument runs one side alone, or only its large GET (for profiling).
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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

const char* const small_path = "/bench/small";
const char* const big_path = "/bench/big";
const char* const upload_path = "/bench/up";
constexpr std::size_t small_size = 512;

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
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    sum = checksum(s, static_cast<std::size_t>(n), sum);
    return n;
  }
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
  memory_buf(const char* p, std::size_t n) {
    char* b = const_cast<char*>(p);
    setg(b, b, b + n);
  }
};

void trust_test_authority(SSL_CTX* context) {
  const std::string& pem = sarvel::test::fixtures::ca_cert_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca);
  X509_free(ca);
  BIO_free(bio);
}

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
  ours(asio::io_context& io, const std::string& origin) : io_(io), origin_(origin), request_(boost::make_shared<http_request>(io)) {}

  // Head, optional body from `in`, answer head, answer body into `out`.
  error_code exchange(const std::string& method, const std::string& path, const http_headers& headers,
                      std::istream* in, std::ostream& out, long& status) {
    std::promise<error_code> done;
    auto s = std::make_shared<stream_request>(io_, request_);
    auto answer = std::make_shared<http_headers>();
    auto finish = [&done](const error_code& ec) { done.set_value(ec); };
    auto read_body = [s, &out, finish](const error_code& ec, long) {
      if (ec) return finish(ec);
      s->async_read_body(out, finish);
    };
    auto read_head = [s, answer, read_body, &status](const error_code& ec) {
      if (ec) return read_body(ec, 0);
      s->async_read_response(*answer, [read_body, &status](const error_code& e, long st) {
        status = st;
        read_body(e, st);
      });
    };
    s->async_request(
        method, origin_ + path, headers,
        [s, in, read_head](const error_code& ec) {
          if (ec || !in) return read_head(ec);
          s->async_write_body(*in, read_head);
        },
        connection_, [](tls_stream* stream) {
          trust_test_authority(SSL_get_SSL_CTX(stream->native_handle()));
          stream->set_verify_mode(asio::ssl::verify_peer);
        });
    return done.get_future().get();
  }

  // `count` small GETs chained on the I/O thread, so that no thread hand-off
  // per request is measured.
  error_code small_gets(std::size_t count) {
    std::promise<error_code> done;
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    auto sink = std::make_shared<std::ostringstream>();
    auto headers = std::make_shared<http_headers>();
    *step = [this, step, sink, headers, &done](std::size_t left) {
      if (left == 0) return done.set_value(error_code());
      auto s = std::make_shared<stream_request>(io_, request_);
      auto fail = [&done](const error_code& ec) { done.set_value(ec); };
      s->async_request(
          "GET", origin_ + small_path, http_headers(),
          [s, left, sink, headers, fail, step](const error_code& ec) {
            if (ec) return fail(ec);
            headers->clear();
            s->async_read_response(*headers, [s, left, sink, fail, step](const error_code& e, long) {
              if (e) return fail(e);
              sink->str(std::string());
              s->async_read_body(*sink, [left, sink, fail, step](const error_code& b) {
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
    trust_test_authority(tls_.native_handle());
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // A flat buffer never grows while the parser drains it, and Beast reads
    // only its free room: without room it reads 512 bytes at a time.
    buffer_.reserve(1u << 16);
    stream_.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    stream_.next_layer().set_option(tcp::no_delay(true));
    stream_.handshake(asio::ssl::stream_base::client);
  }

  // The body goes through the chunk buffer, counted and summed.
  error_code get_big(std::uint64_t& count, std::uint64_t& sum) {
    std::promise<error_code> done;
    asio::post(io_, [&] { start_get(done, count, sum); });
    return done.get_future().get();
  }

  error_code put_big(const std::string& body, unsigned& status) {
    std::promise<error_code> done;
    asio::post(io_, [&] {
      put_ = std::make_unique<bhttp::request<bhttp::span_body<const char>>>(bhttp::verb::put, upload_path, 11);
      put_->set(bhttp::field::host, "127.0.0.1");
      put_->body() = boost::span<const char>(body.data(), body.size());
      put_->prepare_payload();
      bhttp::async_write(stream_, *put_, [&](error_code ec, std::size_t) {
        if (ec) return done.set_value(ec);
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
    small_ = std::make_unique<bhttp::request<bhttp::empty_body>>(bhttp::verb::get, small_path, 11);
    small_->set(bhttp::field::host, "127.0.0.1");
    asio::post(io_, [this, count, &done] { next_small(count, done); });
    return done.get_future().get();
  }

private:
  void start_get(std::promise<error_code>& done, std::uint64_t& count, std::uint64_t& sum) {
    get_ = std::make_unique<bhttp::request<bhttp::empty_body>>(bhttp::verb::get, big_path, 11);
    get_->set(bhttp::field::host, "127.0.0.1");
    bhttp::async_write(stream_, *get_, [this, &done, &count, &sum](error_code ec, std::size_t) {
      if (ec) return done.set_value(ec);
      parser_.emplace();
      parser_->body_limit(boost::none);
      read_big(done, count, sum);
    });
  }

  void read_big(std::promise<error_code>& done, std::uint64_t& count, std::uint64_t& sum) {
    parser_->get().body().data = chunk_;
    parser_->get().body().size = chunk_size_;
    bhttp::async_read(stream_, buffer_, *parser_, [this, &done, &count, &sum](error_code ec, std::size_t) {
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) return done.set_value(ec);
      const std::size_t n = chunk_size_ - parser_->get().body().size;
      count += n;
      sum = checksum(chunk_, n, sum);
      if (parser_->is_done()) return done.set_value(error_code());
      read_big(done, count, sum);
    });
  }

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
  asio::ssl::context tls_;
  asio::ssl::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  char chunk_[1 << 16];
  std::size_t chunk_size_;
  std::unique_ptr<bhttp::request<bhttp::empty_body>> get_;
  std::unique_ptr<bhttp::request<bhttp::empty_body>> small_;
  std::unique_ptr<bhttp::request<bhttp::span_body<const char>>> put_;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser_;
  bhttp::response<bhttp::string_body> reply_;
};

// --- the run ----------------------------------------------------------------

struct results {
  figure get, put, small;
};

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
    std::ostringstream small;
    const error_code ec = client.exchange("GET", small_path, http_headers(), nullptr, small, status);
    if (ec) return keep_best(best.get, failed("connect", ec));
  }
  {
    counting_buf counter;
    std::ostream out(&counter);
    const auto t0 = clock_type::now();
    const error_code ec = client.exchange("GET", big_path, http_headers(), nullptr, out, status);
    const double s = seconds_since(t0);
    if (ec) keep_best(best.get, failed("GET", ec));
    else if (counter.count != body.size() || counter.sum != sum) keep_best(best.get, {0, false, "GET: body differs"});
    else keep_best(best.get, {body.size() / 1048576.0 / s, true, {}});
  }
  if (get_only) return;
  {
    memory_buf source(body.data(), body.size());
    std::istream in(&source);
    http_headers headers;
    headers.emplace("Content-Length", std::to_string(body.size()));
    std::ostringstream reply;
    const auto t0 = clock_type::now();
    const error_code ec = client.exchange("PUT", upload_path, headers, &in, reply, status);
    const double s = seconds_since(t0);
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
  std::unique_ptr<beast_client> client;
  try {
    client = std::make_unique<beast_client>(io, emu.https_port());
  } catch (const boost::system::system_error& e) {
    return keep_best(best.get, failed("Beast connect", e.code()));
  }
  {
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
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t small_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const unsigned rounds = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 2;
  std::string only = argc > 4 ? argv[4] : "";
  const bool get_only = only.size() > 4 && only.compare(only.size() - 4, 4, "-get") == 0;
  if (get_only) only.resize(only.size() - 4);

  std::string body(mib << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 24);
  const std::uint64_t sum = checksum(body.data(), body.size());

  sarvel::test::cloud_emulator emu;
  emu.put_file(big_path, body);
  emu.put_file(small_path, std::string(small_size, 's'));

  // The clients' completions run on one I/O thread of their own.
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });

  results mine, theirs;
  figure theirs16;
  for (unsigned round = 0; round < rounds; ++round) {
    if (only != "beast") run_ours(io, emu, body, sum, small_count, mine, get_only);
    if (only != "ours") {
      run_beast(io, emu, body, sum, small_count, theirs, get_only);
      if (!get_only) run_beast_get16(io, emu, body, sum, theirs16);
    }
  }
  work.reset();
  io_thread.join();

  std::printf("HTTPS on 127.0.0.1, best of %u rounds\n", rounds);
  const std::string big = std::to_string(mib) + " MiB";
  if (!only.empty()) {
    const results& r = only == "ours" ? mine : theirs;
    std::printf("%s alone: GET %.1f MiB/s, PUT %.1f MiB/s, %.1f small GETs/s%s\n", only.c_str(), r.get.value,
                r.put.value, r.small.value, r.get.ok && (get_only || (r.put.ok && r.small.ok)) ? "" : " (a step failed)");
    return r.get.ok && (get_only || (r.put.ok && r.small.ok)) ? 0 : 1;
  }
  print(("GET " + big).c_str(), "MiB/s", mine.get, theirs.get);
  print(("GET " + big + ", Beast with 16 KiB reads").c_str(), "MiB/s", mine.get, theirs16);
  print(("PUT " + big).c_str(), "MiB/s", mine.put, theirs.put);
  print((std::to_string(small_count) + " small GETs, one connection").c_str(), "req/s", mine.small, theirs.small);
  const bool ok = mine.get.ok && mine.put.ok && mine.small.ok && theirs.get.ok && theirs.put.ok && theirs.small.ok &&
                  theirs16.ok;
  return ok ? 0 : 1;
}
