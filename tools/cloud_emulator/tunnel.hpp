#pragma once
// The byte relay behind an accepted CONNECT: client <-> one of the
// emulator's own listeners on 127.0.0.1.
// The whole of Asio before any part of it or of Beast: the emulator's
// sources built on partial Asio headers crashed in the tests (every unit
// must see the same Asio).
#include <boost/asio.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <memory>
#include <string>

namespace sarvel::test {

class tunnel : public std::enable_shared_from_this<tunnel> {
public:
  // `pending`: bytes the client sent after the CONNECT head; they go upstream first.
  tunnel(boost::asio::ip::tcp::socket client, const boost::beast::flat_buffer& pending);
  void start(std::uint16_t port);

private:
  struct direction {
    boost::asio::ip::tcp::socket* from;
    boost::asio::ip::tcp::socket* to;
    // One full socket read per relay step; smaller steps cost a round through
    // the socket layer each, which is what limits throughput under Wine.
    std::array<char, 65536> buffer;
  };
  void on_connected(const boost::system::error_code& ec);
  void on_established(const boost::system::error_code& ec, std::size_t);
  void read(direction& d);
  void on_read(direction& d, const boost::system::error_code& ec, std::size_t n);
  void on_written(direction& d, const boost::system::error_code& ec, std::size_t);
  void close();

  boost::asio::ip::tcp::socket client_;
  boost::asio::ip::tcp::socket upstream_;
  std::string pending_;
  direction up_{&client_, &upstream_, {}};
  direction down_{&upstream_, &client_, {}};
};

}  // namespace sarvel::test
