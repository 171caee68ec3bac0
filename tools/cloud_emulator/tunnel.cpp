/*
 * Relays bytes between an accepted client socket and a port on 127.0.0.1. Control runs from the
 * upstream connect to a 200 or 502 answer, then sends on the bytes that arrived with the request,
 * then starts two independent read-write loops, one per direction. Each completion handler holds a
 * shared_ptr to the tunnel, so the object lives while an operation is outstanding, and start()
 * needs an object already owned by a shared_ptr. The first error or end of stream closes both
 * sockets, which ends the other loop too.
 */
#include "tools/cloud_emulator/tunnel.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace sarvel::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// upstream_ takes its executor from client_, so client_ must stay declared first. The pending
// bytes are copied, so the caller's buffer need not outlive this call.
tunnel::tunnel(tcp::socket client, const boost::beast::flat_buffer& pending)
    : client_(std::move(client)), upstream_(client_.get_executor()),
      pending_(boost::beast::buffers_to_string(pending.data())) {}

void tunnel::start(std::uint16_t port) {
  upstream_.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                          [self = shared_from_this()](const boost::system::error_code& ec) { self->on_connected(ec); });
}

void tunnel::on_connected(const boost::system::error_code& ec) {
  if (ec) {
    // Static because async_write refers to these bytes until it completes, after this function has
    // returned.
    static const std::string refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    asio::async_write(client_, asio::buffer(refused),
                      [self = shared_from_this()](const boost::system::error_code&, std::size_t) { self->close(); });
    return;
  }
  // Relayed writes must not wait for acknowledgements of earlier ones.
  boost::system::error_code ignored;
  upstream_.set_option(tcp::no_delay(true), ignored);
  static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  asio::async_write(client_, asio::buffer(established),
                    [self = shared_from_this()](const boost::system::error_code& e, std::size_t n) {
                      self->on_established(e, n);
                    });
}

void tunnel::on_established(const boost::system::error_code& ec, std::size_t) {
  if (ec) return close();
  if (pending_.empty()) {
    read(up_);
    read(down_);
    return;
  }
  // Neither loop starts before this write completes; otherwise bytes read later from the client
  // could overtake the pending ones.
  asio::async_write(upstream_, asio::buffer(pending_),
                    [self = shared_from_this()](const boost::system::error_code& e, std::size_t) {
                      if (e) return self->close();
                      self->pending_.clear();
                      self->read(self->up_);
                      self->read(self->down_);
                    });
}

void tunnel::read(direction& d) {
  d.from->async_read_some(asio::buffer(d.buffer),
                          [self = shared_from_this(), &d](const boost::system::error_code& ec, std::size_t n) {
                            self->on_read(d, ec, n);
                          });
}

void tunnel::on_read(direction& d, const boost::system::error_code& ec, std::size_t n) {
  if (ec) return close();
  asio::async_write(*d.to, asio::buffer(d.buffer.data(), n),
                    [self = shared_from_this(), &d](const boost::system::error_code& e, std::size_t m) {
                      self->on_written(d, e, m);
                    });
}

void tunnel::on_written(direction& d, const boost::system::error_code& ec, std::size_t) {
  // The next read waits for the whole write, since both use the direction's single buffer.
  if (ec) return close();
  read(d);
}

void tunnel::close() {
  // Either side ending ends both, as a proxy does.
  boost::system::error_code ignored;
  client_.shutdown(tcp::socket::shutdown_both, ignored);
  client_.close(ignored);
  upstream_.shutdown(tcp::socket::shutdown_both, ignored);
  upstream_.close(ignored);
}

}  // namespace sarvel::test
