#pragma once
// Loopback ports that nothing listens on: connecting to them is refused at once.
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

namespace sarvel::test {

inline std::uint16_t closed_loopback_port() {
  boost::asio::io_service io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Whether a connection to the port on 127.0.0.1 is refused.
inline bool loopback_port_refuses(std::uint16_t port) {
  boost::asio::io_service io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return error == boost::asio::error::connection_refused;
}

}  // namespace sarvel::test
