/*
 * One thread runs the io_context from construction to destruction, and the accept loop, the
 * handshakes and the answers run as handlers on it. Each accepted socket becomes a session that
 * its own pending handlers keep alive: handshake, read up to the blank line, write the fixed
 * answer, close. A failed step goes straight to the close. A connection is counted before its
 * handshake, so one whose certificate the client refuses counts too.
 */
#pragma once
// A TLS server on 127.0.0.1 that presents a given certificate chain and
// answers every request head with "200 ok", for tests of what the client's
// pin check accepts. It counts the connections it accepted.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace sarvel::test {

class tls_responder {
public:
  // `chain_pem`: the server's certificate first, then any issuers to send.
  tls_responder(const std::string& chain_pem, const std::string& key_pem)
      : tls_(boost::asio::ssl::context::tls_server),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain(boost::asio::buffer(chain_pem));
    tls_.use_private_key(boost::asio::buffer(key_pem), boost::asio::ssl::context::pem);
    // The first accept is queued before the thread starts, because run() returns at once when the
    // context has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~tls_responder() {
    io_.stop();
    thread_.join();
  }

  // The acceptor was bound to port 0, so the system chose the port and it is read back here.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int connections() const { return connections_.load(); }

private:
  typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_type;

  struct session : std::enable_shared_from_this<session> {
    session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls) : stream(std::move(socket), tls) {}
    void start() {
      // The handlers hold this pointer; without it the session would be freed as soon as accept()
      // drops its own.
      auto self = shared_from_this();
      stream.async_handshake(boost::asio::ssl::stream_base::server, [self](const boost::system::error_code& e) {
        if (e) return self->close();
        boost::asio::async_read_until(self->stream, self->input, "\r\n\r\n",
                                      [self](const boost::system::error_code& r, std::size_t) {
                                        if (r) return self->close();
                                        boost::asio::async_write(
                                            self->stream, boost::asio::buffer(answer()),
                                            [self](const boost::system::error_code&, std::size_t) { self->close(); });
                                      });
      });
    }
    // The text is static because async_write keeps only a view of it until the write has
    // completed.
    static const std::string& answer() {
      static const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      return text;
    }
    void close() {
      boost::system::error_code ignored;
      stream.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      stream.lowest_layer().close(ignored);
    }
    stream_type stream;
    boost::asio::streambuf input;
  };

  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& e, boost::asio::ip::tcp::socket socket) {
      if (e) return;
      ++connections_;
      std::make_shared<session>(std::move(socket), tls_)->start();
      accept();
    });
  }

  // Members are destroyed in reverse order, so sessions still held by queued handlers go with io_
  // while the TLS context their streams were made from still exists.
  boost::asio::ssl::context tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace sarvel::test
