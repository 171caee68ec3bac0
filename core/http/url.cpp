#include "core/http/url.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <boost/regex.hpp>

namespace sarvel::core::http {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole-text signed decimal within 32 bits, then 1..65535.
std::uint16_t parse_port(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) throw std::runtime_error("Bad or invalid port number");
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::runtime_error("Bad or invalid port number");
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) throw std::runtime_error("Bad or invalid port number");
  }
  if (negative) value = -value;
  if (value < 1 || value > 65535) throw std::runtime_error("Bad or invalid port number");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

url::url(const std::string& text) {
  try {
    parse(text);
  } catch (const std::runtime_error&) {
    clear();
  }
}

void url::clear() { *this = url(); }

bool url::empty() const {
  return scheme_.empty() && host_.empty() && path_.empty() && query_.empty() && fragment_.empty() && port_ == 0;
}

void url::parse(const std::string& text) {
  clear();
  if (text.empty()) return;
  std::size_t pos = 0;
  const char first = text[0];
  if (first != '/' && first != '.' && first != '?' && first != '#') {
    std::size_t stop = text.find_first_of(":?#/");
    if (stop != std::string::npos && text[stop] == ':') {
      pos = stop + 1;
      if (pos == text.size()) throw std::runtime_error("Scheme must be followed by authority or path");
      scheme_ = lower(text.substr(0, stop));
      if (text[pos] == '/') {
        if (pos + 1 < text.size() && text[pos + 1] == '/') {
          pos += 2;
          const std::size_t start = pos;
          std::size_t end = text.find_first_of("/?#", pos);
          if (end == std::string::npos) end = text.size();
          const std::string authority = text.substr(start, end - start);
          std::string user_info;
          std::string host_port = authority;
          const std::size_t at = authority.rfind('@');
          if (at != std::string::npos) {
            // Text between the previous '@' and the last one is the user info.
            const std::size_t before = authority.rfind('@', at == 0 ? std::string::npos : at - 1);
            const std::size_t from = (at == 0 || before == std::string::npos) ? 0 : before + 1;
            user_info = authority.substr(from, at - from);
            host_port = authority.substr(at + 1);
          }
          std::string port_text;
          bool has_port = false;
          if (!host_port.empty() && host_port[0] == '[') {
            const std::size_t close = host_port.find(']');
            if (close == std::string::npos) throw std::runtime_error("Unterminated IPv6 address");
            host_ = host_port.substr(1, close - 1);
            const std::size_t colon = host_port.find(':', close + 1);
            if (colon != std::string::npos) {
              has_port = true;
              port_text = host_port.substr(colon + 1);
            }
          } else {
            const std::size_t colon = host_port.find(':');
            host_ = host_port.substr(0, colon);
            if (colon != std::string::npos) {
              has_port = true;
              port_text = host_port.substr(colon + 1);
            }
          }
          port_ = (has_port && !port_text.empty()) ? parse_port(port_text) : well_known_port(scheme_);
          host_ = lower(host_);
          const std::size_t colon = user_info.find(':');
          user_ = user_info.substr(0, colon);
          if (colon != std::string::npos) password_ = user_info.substr(colon + 1);
          authority_text_ = authority;
          pos = end;
        }
      }
    } else {
      pos = 0;
    }
  }
  if (pos < text.size() && text[pos] != '?' && text[pos] != '#') {
    std::size_t end = text.find_first_of("?#", pos);
    if (end == std::string::npos) end = text.size();
    path_ = text.substr(pos, end - pos);
    pos = end;
  }
  if (pos < text.size() && text[pos] == '?') {
    std::size_t end = text.find('#', pos);
    if (end == std::string::npos) end = text.size();
    query_ = text.substr(pos, end - pos);
    pos = end;
  }
  if (pos < text.size() && text[pos] == '#') fragment_ = text.substr(pos);
}

std::string url::authority() const {
  if (port_ == well_known_port(scheme_)) return host_;
  return host_ + ":" + port_to_string(port_);
}

std::string url::scheme_and_authority() const {
  std::string result;
  if (!scheme_.empty()) result = scheme_ + ":";
  if (!authority_text_.empty()) result += "//" + authority_text_;
  return result;
}

std::string url::request_target() const { return path_.empty() ? std::string("/") : path_; }

std::string url::request_uri() const { return request_target() + query_ + fragment_; }

url::parameter_map url::query_parameters() const {
  parameter_map result;
  if (query_.empty()) return result;
  static const boost::regex pattern("([^\\?\\&=]+)(\\=+?([^\\&\\#]*))?", boost::regex::perl);
  for (boost::sregex_iterator it(query_.begin(), query_.end(), pattern), end; it != end; ++it) {
    const boost::smatch& m = *it;
    boost::optional<std::string> value;
    if (m[2].matched) value = m[3].str();
    result.emplace(m[1].str(), value);
  }
  return result;
}

std::uint16_t url::well_known_port(const std::string& scheme) {
  static const struct {
    const char* scheme;
    std::uint16_t port;
  } table[] = {{"ftp", 21},   {"ssh", 22},   {"telnet", 23}, {"http", 80},   {"nntp", 119}, {"ldap", 389},
               {"https", 443}, {"rtsp", 554}, {"sip", 5060},  {"sips", 5061}, {"xmpp", 5222}};
  for (const auto& entry : table)
    if (scheme == entry.scheme) return entry.port;
  return 0;
}

std::string port_to_string(std::uint16_t port) { return std::to_string(static_cast<unsigned>(port)); }

std::string strip_webdav_root(const std::string& path) {
  static const std::string root = "/disk/";
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) return path.substr(root.size());
  return std::string();
}

}  // namespace sarvel::core::http
