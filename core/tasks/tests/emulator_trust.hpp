#pragma once
// The core's TLS set-up for tests: the emulator's test authority is trusted
// and the peer is verified against it, as the product verifies the service.
#include "core/http/http_request.hpp"
#include "core/http/tls_types.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>

#include <string>

namespace sarvel::test {

inline sarvel::core::http::prepare_tls_function emulator_trust() {
  const std::string ca_pem = fixtures::ca_cert_pem();
  return [ca_pem](sarvel::core::http::tls_stream* stream) {
    fixtures::trust_authority(SSL_get_SSL_CTX(stream->native_handle()), ca_pem);
    stream->set_verify_mode(boost::asio::ssl::verify_peer);
  };
}

}  // namespace sarvel::test
