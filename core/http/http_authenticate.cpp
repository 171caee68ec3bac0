#include "core/http/http_authenticate.hpp"

#include <cstring>
#include <stdexcept>

namespace sarvel::core::http {

namespace {

struct parse_failure : std::runtime_error {
  parse_failure() : std::runtime_error("bad challenge") {}
};

// Characters are signed: bytes 128-255 count as control characters too.
bool is_control(char c) { return static_cast<signed char>(c) < 32 || c == 127; }

bool is_separator(char c) { return c != '\0' && std::strchr("\t \"(),/:;<=>?@[\\]{}", c) != nullptr; }

}  // namespace

http_authenticate::http_authenticate(const std::string& header) : text_(header) {
  try {
    parse();
    valid_ = true;
  } catch (const std::exception&) {
    valid_ = false;
  }
}

char http_authenticate::current() const {
  if (position_ > text_.size()) throw parse_failure();
  return position_ == text_.size() ? '\0' : text_[position_];
}

void http_authenticate::advance() {
  if (position_ >= text_.size() + 1) throw parse_failure();
  ++position_;
}

std::string http_authenticate::token() {
  const std::size_t start = position_;
  while (!at_end()) {
    const char c = current();
    if (is_control(c) || is_separator(c)) break;
    advance();
  }
  if (position_ == start) throw parse_failure();
  return text_.substr(start, position_ - start);
}

std::string http_authenticate::quoted_string() {
  advance();  // opening quote
  std::string value;
  for (;;) {
    if (at_end()) throw parse_failure();
    char c = current();
    if (c == '"') {
      advance();
      return value;
    }
    if (c == '\\') {
      advance();
      if (at_end()) throw parse_failure();
      c = current();
    }
    value += c;
    advance();
  }
}

void http_authenticate::skip_white_space() {
  for (;;) {
    const char c = current();
    if (c != '\r' && c != ' ' && c != '\t') return;
    if (c == '\r') {
      advance();
      if (current() != '\n') throw parse_failure();
    }
    advance();
    while (current() == ' ' || current() == '\t') advance();
  }
}

void http_authenticate::skip_spaces() {
  while (current() == ' ') advance();
}

void http_authenticate::parse() {
  scheme_ = token();
  skip_spaces();
  for (;;) {
    skip_white_space();
    const std::string name = token();
    if (current() != '=') throw parse_failure();
    advance();
    const std::string value = current() == '"' ? quoted_string() : token();
    parameters_[name] = value;
    if (at_end()) break;
    skip_white_space();
    if (current() != ',') throw parse_failure();
    advance();
  }
  if (scheme_ == "Digest") {
    const auto qop = parameters_.find("qop");
    if (qop != parameters_.end() && !qop->second.empty()) {
      text_ = qop->second;
      position_ = 0;
      skip_white_space();
      qop_options_.insert(token());
      while (!at_end()) {
        skip_white_space();
        if (current() != ',') throw parse_failure();
        advance();
        skip_white_space();
        qop_options_.insert(token());
      }
    }
  }
}

std::string http_authorization::make_header(const std::string& user, const std::string& password,
                                            const std::string&, const std::string&, const std::string&) const {
  return "Basic " + base64_encode(user + ":" + password);
}

std::string base64_encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace sarvel::core::http
