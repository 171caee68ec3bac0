#pragma once
// A small blocking client for driving the emulator from tests: plain or TLS,
// one connection for several requests, raw bytes when framing is the point.
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <functional>

namespace sarvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

using response = http::response<http::string_body>;

class test_client {
public:
  // `ca_pem` empty: plain TCP. Otherwise TLS, verified against that authority
  // and, when `host` is set, against that host name.
  explicit test_client(std::uint16_t port, const std::string& ca_pem = {}, const std::string& host = {})
      : tls_ctx_(asio::ssl::context::tls_client), socket_(ioc_) {
    // Beast reads no more than the buffer's free room; reserve it so large
    // bodies arrive in 64 KiB reads instead of 512-byte ones.
    buffer_.reserve(1u << 16);
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
    set_read_timeout(10000);
    if (!ca_pem.empty()) start_tls(ca_pem, host);
  }

  // Runs TLS over the connection as it stands (also after a CONNECT).
  void start_tls(const std::string& ca_pem, const std::string& host = {}) {
    tls_ctx_.add_certificate_authority(asio::buffer(ca_pem));
    tls_ctx_.set_verify_mode(asio::ssl::verify_peer);
    tls_.emplace(socket_, tls_ctx_);
    if (!host.empty()) tls_->set_verify_callback(asio::ssl::host_name_verification(host));
    tls_->handshake(asio::ssl::stream_base::client, handshake_error);
  }

  // A blocking receive gives up after this long, so a broken answer fails
  // the test instead of hanging it.
  void set_read_timeout(DWORD ms) {
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }

  void send_raw(const std::string& bytes) {
    if (tls_)
      asio::write(*tls_, asio::buffer(bytes));
    else
      asio::write(socket_, asio::buffer(bytes));
  }

  void send(http::request<http::string_body> req) {
    req.prepare_payload();
    if (tls_)
      http::write(*tls_, req);
    else
      http::write(socket_, req);
  }

  response receive(beast::error_code& ec, bool head_request = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    if (tls_)
      http::read(*tls_, buffer_, parser, ec);
    else
      http::read(socket_, buffer_, parser, ec);
    return parser.release();
  }

  response exchange(http::verb method, const std::string& target, const std::string& body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = body;
    send(std::move(req));
    beast::error_code ec;
    response r = receive(ec, method == http::verb::head);
    last_error = ec;
    return r;
  }

  // A request with "Expect: 100-continue": its head goes first and its body only
  // after the interim answer; a final answer to the head alone ends it unsent.
  response exchange_continued(http::verb method, const std::string& target, const std::string& body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::expect, "100-continue");
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = body;
    req.prepare_payload();
    http::request_serializer<http::string_body> serializer(req);
    beast::error_code ec;
    on_stream([&](auto& stream) { http::write_header(stream, serializer, ec); });
    response r;
    if (!ec) r = receive(ec);
    if (!ec && r.result() == http::status::continue_) {
      on_stream([&](auto& stream) { http::write(stream, serializer, ec); });
      if (!ec) r = receive(ec);
    }
    last_error = ec;
    return r;
  }

  // A request whose body `produce` fills piece by piece (it returns the count
  // written into the room it is given), so that a large body never sits in memory.
  void send_streamed(http::request<http::buffer_body>& req, std::uint64_t size,
                     const std::function<std::size_t(char*, std::size_t)>& produce, beast::error_code& ec) {
    req.content_length(size);
    req.body().data = nullptr;
    req.body().more = true;
    http::request_serializer<http::buffer_body> serializer(req);
    on_stream([&](auto& stream) { http::write_header(stream, serializer, ec); });
    char chunk[1 << 16];
    for (std::uint64_t left = size; !ec && left > 0;) {
      const std::size_t n = produce(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, left)));
      if (n == 0) {
        ec = http::error::short_read;
        return;
      }
      left -= n;
      req.body().data = chunk;
      req.body().size = n;
      req.body().more = left > 0;
      on_stream([&](auto& stream) { http::write(stream, serializer, ec); });
      if (ec == http::error::need_buffer) ec = {};
    }
  }

  // The answer's head; its body goes to `consume` in the pieces the parser reads.
  http::response_header<> receive_streamed(const std::function<void(const char*, std::size_t)>& consume,
                                           beast::error_code& ec) {
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    char chunk[1 << 16];
    while (!ec && !parser.is_done()) {
      parser.get().body().data = chunk;
      parser.get().body().size = sizeof chunk;
      on_stream([&](auto& stream) { http::read(stream, buffer_, parser, ec); });
      if (ec == http::error::need_buffer) ec = {};
      if (!ec) consume(chunk, sizeof chunk - parser.get().body().size);
    }
    return parser.get().base();
  }

  // Everything until the peer closes (or the read time-out passes).
  std::string read_to_end(beast::error_code& ec) {
    std::string out = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    char chunk[16384];
    for (;;) {
      const std::size_t n = tls_ ? tls_->read_some(asio::buffer(chunk), ec) : socket_.read_some(asio::buffer(chunk), ec);
      out.append(chunk, n);
      if (ec) return out;
    }
  }

  std::string read_exactly(std::size_t n, beast::error_code& ec) {
    std::string out(n, '\0');
    const std::size_t got = tls_ ? asio::read(*tls_, asio::buffer(out), ec) : asio::read(socket_, asio::buffer(out), ec);
    out.resize(got);
    return out;
  }

  beast::error_code handshake_error;
  beast::error_code last_error;

private:
  template <class F>
  void on_stream(F f) {
    if (tls_)
      f(*tls_);
    else
      f(socket_);
  }

  asio::io_context ioc_;
  asio::ssl::context tls_ctx_;
  asio::ip::tcp::socket socket_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  beast::flat_buffer buffer_;
};

}  // namespace sarvel::test
