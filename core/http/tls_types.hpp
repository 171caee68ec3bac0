#pragma once
// The TLS types that the client's interface names, declared without the TLS
// headers: those pull in all of OpenSSL, and every user of the client would
// parse them.
#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>

namespace boost::asio::ssl {
template <typename Stream>
class stream;
class verify_context;
}  // namespace boost::asio::ssl

namespace sarvel::core::http {

typedef boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> tls_stream;
typedef boost::function<void(tls_stream*)> prepare_tls_function;

}  // namespace sarvel::core::http
