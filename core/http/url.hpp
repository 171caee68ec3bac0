#pragma once
// A parsed request address. Parsing never fails loudly: a text that cannot be
// parsed gives an empty value. Nothing is percent-decoded; scheme and host are
// lower-cased.
#include <cstdint>
#include <map>
#include <string>
#include <boost/optional.hpp>

namespace sarvel::core::http {

class url {
public:
  typedef std::map<std::string, boost::optional<std::string>> parameter_map;

  url() = default;
  // Never throws for bad input: the value stays empty.
  explicit url(const std::string& text);

  // Throws std::runtime_error with one of the texts "Scheme must be followed
  // by authority or path", "Unterminated IPv6 address" or "Bad or invalid
  // port number".
  void parse(const std::string& text);

  const std::string& scheme() const { return scheme_; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  const std::string& authority_text() const { return authority_text_; }

  bool empty() const;

  // Host, plus ":" and the port when it is not the scheme's well-known one:
  // the value of the "Host" header.
  std::string authority() const;
  std::string scheme_and_authority() const;
  // The path, "/" when empty; no query.
  std::string request_target() const;
  // What a request line carries: request_target, query and fragment.
  std::string request_uri() const;
  // First occurrence of a name wins; a name without '=' has no value.
  parameter_map query_parameters() const;

  static std::uint16_t well_known_port(const std::string& scheme);

private:
  void clear();

  std::string scheme_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::string host_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::string authority_text_;
};

// Decimal digits in the classic locale (no grouping); also the resolver's
// service name.
std::string port_to_string(std::uint16_t port);

// "/disk/a/b" -> "a/b"; anything not strictly below "/disk/" -> "".
std::string strip_webdav_root(const std::string& path);

}  // namespace sarvel::core::http
